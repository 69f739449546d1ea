// The daemon's event ring: the last 2048 events (log lines, traps, committed
// system settings, audit lines and posted events), read by cookie with a
// long-poll; repeated lines collapsed; audit lines of setting changes.  Also
// the services of the management server that the ring and the audit lines
// use, each in an object of its own so that a program or test can supply
// its own.
#pragma once

#include "libhearth/misc.h"

#include <atomic>
#include <cstdint>

struct csl_array;
struct location;
struct xmlrpc_env;
struct xmlrpc_value;
union oid_value;

constexpr int EVENT_RING_SLOTS = 2048;

// Reader flags of get_events_after.
constexpr int EVENTS_WITH_CONFIG = 1 << 0;  // configuration events too
constexpr int EVENTS_WITH_AUDIT = 1 << 1;   // audit lines even when auditing is off

constexpr int EVENT_SUBCODE_CSL = 1;

// ---- the ring --------------------------------------------------------------------

// Stores the event (built zero-filled by the caller; its ident and a
// non-negative priority are required) and consumes its xml_value in every
// case.  0, or -1 when a slot's value could not be built.
int queue_event(event_record *ev);
// The event of a committed system setting; secret values are masked.
int queue_csl_event(const location *loc, uint32_t tag, const char *text, const csl_array *ary);
// An RPC array of the stored values of events newer than `cookie` that pass
// the filters; waits up to `timeout_ms` for a first new event when none is
// there.  A NaN cookie reads as 0.
xmlrpc_value *get_events_after(xmlrpc_env *env, double cookie, int max_severity, int max_count, int flags,
                               int timeout_ms);
// The cookie after which the n newest events of at most that severity follow.
xmlrpc_value *get_cookie_for_offset(xmlrpc_env *env, int max_severity, int n);
double get_event_queue_current_cookie(void);
void sizeof_events(xmlrpc_env *env, int *size, int *count, int *capacity);
// Lets severity-7 events into the ring (non-zero) or keeps them out (0).
void set_debug_messages(int enable);
// Whether an event of this priority enters the ring now: severity-7 ones
// only while events are dumped or debug messages are let in.
bool event_kept(int priority);
void fini_collected_events(void);

// Audit lines reach readers who do not ask for them only while this is set.
extern std::atomic<int> enable_audit;

// ---- audit lines -------------------------------------------------------------------

void auditf(const location *loc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The same for a credential captured earlier (none: unknown), for lines
// written on a thread other than the caller's connection.
struct user_credential;
void auditf_cred(const location *loc, const user_credential *cred, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void audit_csl(const location *loc, uint32_t tag, const oid_value *value, int set_op);
// While one lives, what this thread changes for no client (a driver setting
// a stored value back to what its hardware does) is audited as the
// daemon's own rather than an unknown user's.
struct audit_as_daemon {
    audit_as_daemon();
    ~audit_as_daemon();
    audit_as_daemon(const audit_as_daemon &) = delete;
    audit_as_daemon &operator=(const audit_as_daemon &) = delete;
};
// The text that stands for a secret tag's value, or none for other tags.
const char *csl_secret_mask(uint32_t tag);

// ---- checks of posted events ----------------------------------------------------------

// Checks an event a client posts before it is queued: refuses (-1, a fault
// in env) a missing or empty ident, a priority outside 0-191 and a value on
// an event that is neither a trap nor a configuration event; terminates the
// message at 255 characters, turns pid 0 into -1 and a time stamp that is
// no time (NaN, negative, beyond 2^31 - 1 s) into 0, so the ring stamps it.
// 0 when it may be queued.
int check_posted_event(xmlrpc_env *env, event_record *ev);

// ---- services of the management server ---------------------------------------------------

// Non-zero when events are also printed on standard error.
int dumping_events(void);
// Overrides the answer of dumping_events (-1: back to the default).
void set_dumping_events(int on);

// The calling RPC connection's credential; the texts belong to the connection.
struct user_credential {
    const char *app;
    const char *user;
    int32_t via;
    int32_t remotely_authed;
};
// 0, or -1 when there is none.
int get_user_credential(user_credential *cred);

// The RPC form of a config array; none gives the empty form.
xmlrpc_value *xmlize_csl_array(xmlrpc_env *env, const csl_array *ary);

// Non-zero while the calling thread holds one of the event queue's mutexes.
int event_mutex_held(void);
