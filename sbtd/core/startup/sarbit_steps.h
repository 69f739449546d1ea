// Steps of start-up and the exit actions of the poller, on their own for
// the tests of the board's paths (which must not probe the bus).
#pragma once

// Reads a leftover pid file (a crash report on the board; in simulation a
// refusal to start unless its daemon is gone) and writes this process's.
void create_pid_file(void);
// What the poller does last when asked to restart.
void exit_warm_restart(void);
void exit_cold_restart(void);
void exit_upgrade_restart(void);
