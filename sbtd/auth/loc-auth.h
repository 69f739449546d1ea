// The caller's credential and the rights check per location: what the
// calling RPC connection may read or change, and the methods a restricted
// caller may not use; the fault line of the method handlers, which
// holds such a caller to its share of lines.
#pragma once

#include "libtagtree/location.h"

struct sbuf;
struct xmlrpc_env;
struct xmlrpc_value;

// ---- rights per location ------------------------------------------------------------

// Access modes of the rights check.
enum : int {
    LOC_AUTH_READ = 0,
    LOC_AUTH_WRITE = 1,
    LOC_AUTH_EXISTS = 2,
};

// 1 when the calling RPC connection may use the location in `mode`, 0 when
// not (the reasons appended to msg, or a debug line without msg), -1 when
// the caller's credential cannot be read (callers treat it as permission).
// Callers hold ro_tree_lock for reading.
int _server_side_is_loc_authed(const location *loc, int mode, sbuf *msg);
// The rights one user name has through its groups; *has_groups is set to 1
// when its row names at least one group, else 0.  1 or 0.
int user_has_location_access(const char *user, const location *loc, int mode, int *has_groups);
// 1 when the location list in leaf `tag` of the group row covers loc.
int group_lists_location(const location *group_row, const location *loc, int tag);
// Non-zero when the calling connection is a local peer that the kernel
// identified but that may not speak for others (neither root nor the
// daemon's own user).  Such a caller is held to its own user's group rights
// and may not call the debug, maintenance, poll-control, event-posting or
// register methods.
int caller_is_restricted(void);
// For the methods such a caller may not use: when the caller is restricted
// or a tcp peer (whom nothing identifies, whatever it announced), logs the
// refusal (once a minute per user, tcp peers counting as one), puts a
// fault naming `method` into env and answers 1; else 0 and the method goes
// on.
int refuse_restricted_caller(xmlrpc_env *env, const char *method);

// "system.authLoc": [location, mode] -> [result, collected text].
xmlrpc_value *systemAuthLoc(xmlrpc_env *env, xmlrpc_value *params, void *user_data);

// ---- fault line ---------------------------------------------------------------------

// Logs "XML-RPC Fault: <module>:<function>:<line> <text> (<code>)" at
// severity 3 for a handler whose parameters did not parse; for a restricted
// peer at most once a minute (xmlrpc_peer_line_due).
void log_rpc_fault(const char *module, const char *function, int line, const xmlrpc_env *env);
