// The management daemon's face to its clients: the program's switches and
// the registration of its method groups.
#pragma once

#include "libtagtree/location.h"

#include <cstddef>

struct sbuf;
struct xmlrpc_env;
struct xmlrpc_value;

// ---- the program's switches ---------------------------------------------------

// Non-zero when the daemon runs "cli -l" before serving (and the poller
// waits for "server.pollControl" "start").
int spawned_CLI(void);
// Sets both switches (the second is the event ring's dumping_events); only
// main calls it, before any thread exists.
void set_daemon_switches(int spawn, int dump);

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
