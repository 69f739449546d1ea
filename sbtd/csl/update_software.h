// The software-update worker and its lock.  The lock file serialises
// updates across threads and processes; the poller asks it before it
// restarts the module.
#pragma once

// Creates the lock file; a failure stops the daemon.
void updateSwInit(void);
// Runs "update-software" method server file [third] on a worker thread
// (method 0 "tftp", 1 "scp", else "ERROR").  With a third text the worker
// runs quietly and detached and the call answers 0 at once; without one the
// call waits for it.  -1 when the thread could not be made or joined.
int updateSoftware(const char *server, const char *file, const char *third, int method);
// 1 while an update holds the lock, else 0.
int updateSwIsLocked(void);
// Waits until a running update ends.
void updateSwWaitLock(void);
