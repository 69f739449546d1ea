// RPC server: method table, listeners, one worker thread per connection.
#pragma once

#include "libwirecall/transport.h"
#include "libwirecall/xmlrpc.h"

// Handlers return a new result value or none and report failure through env.
typedef xmlrpc_value *(*xmlrpc_method)(xmlrpc_env *env, xmlrpc_value *params, void *user_data);

void xmlrpc_server_init(void);
void xmlrpc_server_add_method_w_doc(const char *name, xmlrpc_method handler, void *user_data,
                                    const char *signature, const char *doc);
void xmlrpc_listen_on(xmlrpc_env *env, const char *list);
void xmlrpc_server_run(void);
void xmlrpc_server_stop(void);
void xmlrpc_stop_listening_on(xmlrpc_env *env, const char *address);
void xmlrpc_server_fini(void);

// For handlers: the credential the calling connection holds, parsed with fmt.
// On a local socket a peer other than root or this process's own user holds
// its own user name and no application, whatever it announced.
void xmlrpc_get_credentials(xmlrpc_env *env, const char *fmt, ...);
// For handlers: who the kernel says is calling; -1 off a worker thread.
int xmlrpc_get_peer(xmlrpc_peer *peer);

// Lines a peer can make the server log with every call: each kind is
// written at most once a minute per user (unverified peers count as one;
// users beyond those followed one by one share one such limit), so that no
// caller, nor any number of callers taking turns, can push other lines out
// of the log.
enum xmlrpc_peer_line {
    XMLRPC_LINE_CREDENTIAL,     // a credential announced by a restricted peer, ignored
    XMLRPC_LINE_REFUSED,        // a call refused to a restricted peer
    XMLRPC_LINE_FAULT,          // a restricted peer's call with faulty parameters
    XMLRPC_LINE_NO_CREDENTIAL,  // a call without the credential a check looks for
    XMLRPC_LINE_DENIED_CHANGE,  // the audit line of a change denied to a restricted peer
    XMLRPC_LINE_LOGGED,         // any other line logged while serving a restricted peer
    XMLRPC_LINE_KINDS
};
// Non-zero when the peer's line of `kind` is due now; then it has first
// logged how many lines of that kind were held back since the last one,
// and xmlrpc_caller_line_due lets this thread's next line through.
int xmlrpc_peer_line_due(const xmlrpc_peer *peer, int kind);
// Forgets every peer's lines (tests).
void xmlrpc_peer_lines_forget(void);

// For the program's log hook, asked once per log call: non-zero when a line
// logged now on this thread may be kept.  Off a worker thread and for a
// peer the kernel names as root or this process's own user always; for
// any other peer (local users, tcp) a line a caller's own check let
// through, else one line of XMLRPC_LINE_LOGGED a minute.
int xmlrpc_caller_line_due(void);

// For handlers that wait for something other than their peer (events, the
// write queue): while one of these lives, the thread's clock_cond_timedwait
// ends early with ECANCELED once the peer has gone away or the server
// stops.  Off a worker thread it does nothing.
class xmlrpc_wait_scope {
public:
    xmlrpc_wait_scope();
    ~xmlrpc_wait_scope();
    xmlrpc_wait_scope(const xmlrpc_wait_scope &) = delete;
    xmlrpc_wait_scope &operator=(const xmlrpc_wait_scope &) = delete;

private:
    int old_state = 0;
    bool active = false;
};

// How long the connection of a peer other than root or this process's own
// user (a restricted local peer, any tcp peer) may stay silent before the
// server closes it; a minute unless set.  For connections accepted later.
void xmlrpc_server_set_idle_timeout(int ms);

xmlrpc_value *xmlrpc_call(xmlrpc_env *env, const char *name, xmlrpc_value *params);
