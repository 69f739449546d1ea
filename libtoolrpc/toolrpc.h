// The tool RPC client layer: the client side of sbtd's RPC service that
// bridgewd, logrelayd and callcmd carry.  Start-up and the fault rule, the
// commands without a location (rpc_commands.cpp), typed reads and writes of
// managed objects (rpc_get_set.cpp), ':'-separated list values
// (rpc_colon_list.cpp) and the posting of events (rpc_events.cpp).
//
// Every call follows one fault rule (rpc_fault_check): a fault prints one
// line on standard error and ends the program with status 1, whether sbtd
// could not be reached (-504), refused the call or answered in another
// shape.  What the network lost is retried once by libwirecall, never here.
// Exceptions are named at each function.
#pragma once

#include "libhearth/hearth.h"
#include "libhearth/misc.h"
#include "libhearth/netif.h"
#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"
#include "libwirecall/xmlrpc.h"
#include "sbtd/csl/codes.h"

#include <cstdint>

// ---- start-up and the fault rule ------------------------------------------------------

// sbtd's RPC address, transport://address; set by rpc_init before any thread.
extern const char *HOST;

constexpr const char RPC_DEFAULT_HOST[] = "unix://sbtnix";

struct tool_credential {
    const char *app;          // the caller's application; none is sent as ""
    const char *user;         // the user name; none is sent as ""
    int32_t via;              // the caller's access path
    int32_t remotely_authed;  // non-zero when the user was authenticated remotely
};

// HOST from XMLRPC_HOST (else RPC_DEFAULT_HOST), client start-up, then the
// credential {app, $USER, 0, 0}.
void rpc_init(const char *app);
// Closes the cached connections and drops the credential.
void rpc_fini(void);
// Announced to sbtd before the next call of each connection.
void rpc_set_credential(const tool_credential *cred);

// The fault rule, after a call, build or parse that used `env`: returns when
// it holds no fault; else prints the fault line naming `module`, `func` and
// `line`, and exits with status 1.
void rpc_fault_check(xmlrpc_env *env, const char *module, const char *func, int line);

// ---- commands without a location -------------------------------------------------------

// 0 when sbtd answered, -1 when it cannot be reached (nothing printed).
int rpc_ping_noblock(void);
// One of "stop", "start", "warm-reset", "cold-reset", "upgrade-reset".
void rpc_poll_control(const char *word);
// Calls `method` without parameters; the reply is not read.
void do_single_rpc(const char *method);
void rpc_erase_flash(void);
void rpc_erase_startup_config(void);
void rpc_save_config(void);
// The id of a new sync marker behind the queued writes, or -1.
int rpc_sync_start(int kind);
// 1 when the marker is gone, 0 on time-out, -1 on an odd reply.
int rpc_sync_wait(int id, int timeout_ms);
// sbtd's result of erasing the NVRAM log, or -1.
int rpc_erase_nvram_log(void);
// The cookie of sbtd's newest event (0 when none), or -1.0.
double rpc_get_event_queue_current_cookie(void);
// sbtd's result of applying the management IP configuration (-1 on an empty
// reply); its message is appended to `sb` when both exist.
int rpc_ip_interface_update(sbuf *sb);

// ---- sbtd's queues, allocator and interface (rpc_misc.cpp) ------------------------------

// Waits on sbtd's write queue ("server.blockOnWriteQ" with timeout_ms and
// the threshold, 0 when negative) until it answers status 0; a negative
// threshold asks once.  Prints "\r%9d" (the outstanding writes) after each
// answer unless quiet; a fault follows the fault rule (a refused wait is
// never asked again).  The last outstanding count.
int writeq_wait(int timeout_ms, int threshold, int quiet);
// sbtd's allocator report: 0 with a copy of the text in *text_out (the
// caller frees it) and its length; -1 on a fault other than -504, whose
// text goes to *fault_out (a copy the caller frees) when given.
int rpc_server_mallinfo(char **text_out, size_t *length_out, char **fault_out);
// 1 when the location's user is the only super-user in the store.
int rpc_is_last_super_user(const location *loc);
// The management interface (mode 1: the stored settings, else the live
// ones) into *info_out: sbtd's result, or -1 when no reply came.
int rpc_get_if_info(ip_interface *info_out, int mode);
// 1 when the store holds settings for the location.
int rpc_csl_config_exists(const location *loc);

// ---- typed reads and writes -------------------------------------------------------------

// The set mark: 1 once a set reached sbtd.  get_rpc_set_mark returns and clears it.
void set_rpc_set_mark(void);
void clear_rpc_set_mark(void);
int get_rpc_set_mark(void);

// The calling thread's last set failure, kept by the configuration store's
// helpers that every tool links: takes over `text` (malloc'ed).
void SysLastSetFailureSet(char *text);

// Reads answer sbtd's result (0, a negative store code, or -1 when the
// location may not be read); a message from sbtd is logged at LOG_ERR.

// The value is written whatever the result.
int rpcGetInteger(const location *loc, uint32_t tag, int32_t *outValue, int mode);
// A copy of the text (the caller frees it) when the result is 0, else none.
int rpcGetString(const location *loc, uint32_t tag, char **out, int mode);
// At most size - 1 characters, the rest zero-filled, whatever the result.
int saferRpcGetString(const location *loc, uint32_t tag, char *buf, int size, int mode);
// At most ma->max_len bytes; more is logged as truncated.
int rpcGetOctetString(const location *loc, uint32_t tag, MIB_OctetString *ma, int mode);

// Writes answer sbtd's result (0 done, -1 refused).  sbtd's message goes to
// *msg_out as a copy the caller frees, or to the last set failure when
// msg_out is none.
int rpcSetInteger_verbose(const location *loc, uint32_t tag, int32_t value, int mode, char **msg_out);
// Sends the first `length` bytes of `text` (none: "", 0).
int rpcSetString_verbose(const location *loc, uint32_t tag, const char *text, int length, int mode,
                         char **msg_out);
// Sends the record's first cur_len bytes (none: no bytes).
int rpcSetOctetString_verbose(const location *loc, uint32_t tag, const MIB_OctetString *ma, int mode,
                              char **msg_out);
// Restores the location's defaults (and its children's when `children`).
int rpc_restore_defaults_verbose(const location *loc, int children, char **msg_out);
// Always -1: sbtd takes no 64-bit integers.  No call, no set mark.
int rpcSetLongLong_verbose(const location *loc, uint32_t tag, int64_t value, int mode, char **msg_out);
// Picks the setter by the tag's value type; -1 for kinds without one.
int rpcSetOidValueData_verbose(const location *loc, uint32_t tag, const oid_value *value, int mode,
                               char **msg_out);

// A port's zone source; ifIndex = chassis * 100000 + slot * 1000 + port.
struct zone_pair {
    int32_t source;  // 0 removes the port's source
    int32_t port;
};
// Sets every port's source in one commit: sbtd's result; its message is
// appended to `sb` when given.
int rpc_setcheck_zone(const zone_pair *pairs, int n, sbuf *sb);

// Reads the value and renders it with oid_value_data_to_buf(flags): that
// function's result, or -1 (also for a value that is not set).
int rpc_to_buf(const location *loc, uint32_t tag, char *buf, int size, int mode, int flags);

// ---- ':'-separated lists -----------------------------------------------------------------

struct colon_string_iter {
    int32_t index;  // calls made before this one
    int32_t count;  // non-empty items of the list walked
    uint32_t tag;
    void *arg;
};
typedef int (*colon_string_fn)(const char *item, colon_string_iter *it);

// Character index of the first whole item equal to `item`, or -1.
int colon_strstr(const char *list, const char *item);
// Non-empty items of the list.
int colon_string_count(const char *list);
// Add (add non-zero) or remove one item and write the list back: the
// write's result, or -1.  An emptied list writes `fallback`, or without one
// restores the default.
int _rpcAddDelColonString(const location *loc, uint32_t tag, const char *item, int add, const char *fallback);
int rpcAddDelColonString(const location *loc, uint32_t tag, const char *item, int add);
int rpcDelColonString(const location *loc, uint32_t tag, const char *item, const char *fallback);
// Calls fn for each non-empty item of the current value, last item first;
// the sum of its results.
int rpcForeachColonString(const char *loc_text, uint32_t table, uint32_t tag, colon_string_fn fn, void *arg);
// The same over the items of the leaf's default list that the current value lacks.
int rpcForeachColonStringNo(const char *loc_text, uint32_t table, uint32_t tag, colon_string_fn fn, void *arg);

// ---- events ------------------------------------------------------------------------------

// Posts one event ("system.postEvent"): 0, or -1 on any fault (nothing
// printed).  The time stamp becomes now, pid 0 the tool's own; the record's
// XML value reference is passed on and cleared.
int post_event(event_record *ev);
// The tools' log hook: each line of the text (split at LF and CR) posted as
// an event of priority `level`, "\n"-ended, at most 255 characters.
void tool_log_post(int level, sbuf *collector, const char *fmt, va_list ap) SB_PRINTF(3, 0);

// The configuration-store change events (syslog LOCAL1).
constexpr int LOG_EVENT = FAC_EVNT;

// sbtd's running marker, "running" in the working directory in simulation.
const char *sbtd_running_path(void);
// sbtd's pid from its running marker: 0, or -1 when there is no marker or
// its text is not strictly "%d\n" with a pid that fits 32 bits.
int sbtd_running_pid(int32_t *pid);

// The events thread's parameters, copied at its start.
struct events_thread_params {
    int32_t priority;    // highest severity delivered; configuration events come whatever theirs
    int32_t nevents;     // most events one call returns
    int32_t wait_ms;     // how long sbtd holds a call open when nothing is new
    int32_t audit;       // non-zero: audit events even while sbtd's audit switch is off
    int32_t from_start;  // 0: after sbtd's newest event at the start; else every event sbtd holds
};

// Called on the events thread once per event: 0 goes on, any other value
// ends the batch; the event then comes again after a pause.  The record's
// ident and xml_value live until the batch ends: a callback that keeps the
// value takes a reference.
typedef int (*event_callback)(event_record *ev, xmlrpc_env *env, void *arg);

// Starts the one events thread; a second start stops ("event_thread == 0").
void start_events_thread(event_callback callback, const events_thread_params *params, void *arg);
// Cancels and joins the running events thread; a new one may start after.
void kill_events_thread(void);
// Replace one parameter from the thread's next call on; the old value.
int32_t set_events_thread_priority(int32_t priority);
int32_t set_events_thread_nevents(int32_t nevents);

// Decodes one item [structure, optional value] of "system.getEvents"; the
// value is taken without a reference, the message cut to 255 characters.
void decode_event(xmlrpc_env *env, event_record *ev, xmlrpc_value *item);
// The same with fault lines that name `module` (a program's own source).
void decode_event_as(xmlrpc_env *env, event_record *ev, xmlrpc_value *item, const char *module);
// The cookie before the offset-th event back (severities up to 7, no
// configuration events); -1.0 for an empty or odd reply.
double cookie_for_offset(int32_t offset);

constexpr int RUNNING_LOG_ROW_SIZE = 306;
// One call for at most `count` events after *cookie, each written without
// its date into the next row; *cookie becomes the largest seen.  The rows
// written.
int get_running_log_events(double *cookie, char (*rows)[RUNNING_LOG_ROW_SIZE], int count);
