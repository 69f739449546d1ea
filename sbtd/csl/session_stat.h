// One process's line of /proc/<pid>/stat as the session-origin walk reads
// it.  Any local user names its own processes, so the line is outside input.
#pragma once

#include <cstddef>
#include <sys/types.h>

constexpr size_t SESSION_STAT_READ = 256;  // bytes of the stat file read

// Reads the terminated first bytes of a stat line (changed in place): the
// origin when the command names a known daemon, 1 (console) for a parent id
// below 2, 0 after logging an unreadable line, else -1 with the parent's id
// in *ppid.
int session_stat_parse(char *text, pid_t *ppid);
