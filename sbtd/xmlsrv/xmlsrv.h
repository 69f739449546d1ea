// The management daemon's face to its clients: the program's switches, the
// paths of the programs it runs, and the registration of its method
// groups.
#pragma once

#include "libtagtree/location.h"

#include <cstddef>

struct sbuf;
struct xmlrpc_env;
struct xmlrpc_value;

// ---- the program's switches and paths ------------------------------------------

// Non-zero when the daemon runs "cli -l" before serving (and the poller
// waits for "server.pollControl" "start").
int spawned_CLI(void);
// Sets both switches (the second is the event ring's dumping_events); only
// main calls it, before any thread exists.
void set_daemon_switches(int spawn, int dump);

// Writes the path of the suite's program `name` into buf.  On the board
// "/usr/bin/<name>" (cut to size); in simulation the working directory, "/"
// and the name.  In simulation size must exceed 64 + strlen(name) (else the
// program stops); when the working directory does not fit, buf is left
// empty and a line is logged.  Callers run nothing from an empty path.
void path_to_sbtnix_exe(const char *name, char *buf, size_t size);
// The same with the board's or the simulation's rule chosen by the caller.
void sbtnix_exe_path(const char *name, char *buf, size_t size, int simulation);

// ---- method groups, registered by main in this order ----------------------------

void debug_add_methods(void);
void eventq_add_methods(void);
void csl_add_methods(void);
void pollerd_add_methods(void);
void system_add_methods(void);

// The rights per location live with the credential check.
#include "sbtd/auth/loc-auth.h"

// ---- configuration methods ------------------------------------------------------------

struct csl_array;
// The step of "system.getCslList" for one array; ctx is the handler's walk.
void get_csl_list_callback(csl_array *ary, void *ctx);
