// The NVRAM log: two text files on flash that the system-log daemon writes
// and this daemon reads and erases, under a lock file the two share.
#pragma once

// Deletes the older and then the newer log file under the lock.  A file
// that is not there is no error.  0, or -1 (logged) when the lock cannot
// be taken or a file cannot be deleted; the newer file is then kept.
int clearNvramLog(void);
