// What start-up and the poller share, and the steps that the tests of the
// board's paths call on their own (those must not probe the bus).
#pragma once

#include <cstddef>

// "/var/run" on the board; in simulation the working directory taken at
// start-up, none after shutdown.
extern const char *PidfileDir;
// "<PidfileDir>/<name>" into buf.
void pidfile_path(char *buf, size_t size, const char *name);
// Removes "<PidfileDir>/running".
void unlink_running_file(void);

// Reads a leftover pid file (a crash report on the board; in simulation a
// refusal to start unless its daemon is gone) and writes this process's.
void create_pid_file(void);
// What the poller does last when asked to restart.
void exit_warm_restart(void);
void exit_cold_restart(void);
void exit_upgrade_restart(void);
