// The poller's methods: poll control, the timing records, the write-queue
// and sync waits, and the per-location rights check offered to clients.
// The handlers take no lock of their own: the poller, the write queue and
// the timing registry lock inside their functions.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/byteorder.h"
#include "libhearth/timing.h"
#include "libwirecall/server.h"
#include "sbtd/startup/startup.h"
#include "sbtd/csl/writeq.h"

#include <cstring>

namespace {

constexpr const char *MODULE = "xmlsrv/pollerd-rpc";
// The longest a caller may hold its worker in one wait; clients that wait
// longer ask again.
constexpr int WAIT_LONGEST_MS = 60 * 1000;

// A timing record as clients read it: 80 bytes, big-endian.  Bytes 0-7 and
// 40-79 hold the record's private state in the daemon; they go out as zeros.
constexpr size_t STAT_WIRE_SIZE = 80;
// The four values lie back to back, eight bytes each, from byte 8 up to byte 39. Clients depend on
// the order max, min, avg, count.
constexpr size_t STAT_WIRE_MAX = 8;
constexpr size_t STAT_WIRE_MIN = 16;
constexpr size_t STAT_WIRE_AVG = 24;
constexpr size_t STAT_WIRE_COUNT = 32;

struct poll_command {
    const char *word;
    int action;
};

// Words are matched whole and with case by strcmp, so "Stop" finds no entry.
constexpr poll_command POLL_COMMANDS[] = {
    {"stop", POLL_STOP},
    {"start", POLL_START},
    {"warm-reset", POLL_WARM_RESET},
    {"cold-reset", POLL_COLD_RESET},
    {"upgrade-reset", POLL_UPGRADE_RESET},
};

// Carries the fault state and the growing list through the single void pointer that
// stat_rec_iterate passes to its callback.
struct poll_stats_walk {
    xmlrpc_env *env;
    xmlrpc_value *list;
};

// The callback returns nothing and so cannot end the walk. After a fault it leaves at once for
// each remaining record, which keeps the first fault in env.
void poll_stat_cb(stat_rec *rec, void *ctx)
{
    auto *walk = static_cast<poll_stats_walk *>(ctx);
    if (walk->env->fault_occurred)
        return;
    uint8_t bytes[STAT_WIRE_SIZE] = {};
    put_be64(bytes + STAT_WIRE_MAX, rec->max);
    put_be64(bytes + STAT_WIRE_MIN, rec->min);
    put_be64(bytes + STAT_WIRE_AVG, rec->avg);
    put_be64(bytes + STAT_WIRE_COUNT, rec->count);
    // The format makes a pair of a string and a base64 block, the latter taking a pointer and a
    // length. A record without a name goes out with an empty one, since "s" needs a real string.
    xmlrpc_value *item = xmlrpc_build_value(walk->env, "(s6)", rec->name ? rec->name : "", bytes, sizeof bytes);
    if (item) {
        xmlrpc_array_append_item(walk->env, walk->list, item);
        // The list took its own reference when the item was appended, so the one from the build is
        // dropped here. Without this each record would leak an item per call.
        xmlrpc_DECREF(item);
    }
    if (walk->env->fault_occurred)
        log_rpc_fault(MODULE, __func__, __LINE__, walk->env);
}

xmlrpc_value *systemGetPollStats(xmlrpc_env *env, xmlrpc_value *, void *)
{
    xmlrpc_value *list = xmlrpc_build_value(env, "()");
    if (!list)
        return nullptr;
    poll_stats_walk walk = {env, list};
    stat_rec_iterate(poll_stat_cb, &walk);
    // A list cut short by a fault is released and not returned. With no records at all the caller
    // gets an empty array.
    if (env->fault_occurred) {
        xmlrpc_DECREF(list);
        return nullptr;
    }
    return list;
}

// Limits from above only: 90000 becomes 60000, while 5000, 0 and negative values pass through as
// they are.
int bounded_wait_ms(int ms)
{
    return ms > WAIT_LONGEST_MS ? WAIT_LONGEST_MS : ms;
}

xmlrpc_value *systemResetPollStats(xmlrpc_env *env, xmlrpc_value *, void *)
{
    if (refuse_restricted_caller(env, "system.resetPollStats"))
        return nullptr;
    stat_rec_iterate([](stat_rec *rec, void *) { stat_rec_reset(rec); }, nullptr);
    // The answer is an empty base64 value: the pointer goes with a length of 0.
    return xmlrpc_build_value(env, "6", "", static_cast<size_t>(0));
}

xmlrpc_value *serverPollControl(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    // The rights check comes before the parameters are parsed, so a refused caller cannot reach
    // poll_ctl whatever it sent.
    if (refuse_restricted_caller(env, "server.pollControl"))
        return nullptr;
    const char *word = nullptr;
    // word points into params and is no copy: it is not freed here and must not be kept after the
    // call.
    xmlrpc_parse_value(env, params, "(s)", &word);
    if (env->fault_occurred)
        return nullptr;
    for (const poll_command &c : POLL_COMMANDS) {
        if (strcmp(word, c.word) == 0) {
            poll_ctl(c.action);
            break;
        }
    }
    // A word that is not in the table triggers no action and gets the same true, so the answer
    // does not prove that something was done.
    return xmlrpc_build_value(env, "b", 1);
}

xmlrpc_value *serverPing(xmlrpc_env *env, xmlrpc_value *, void *)
{
    return xmlrpc_build_value(env, "i", 1);
}

xmlrpc_value *serverBlockOnWriteQ(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    if (refuse_restricted_caller(env, "server.blockOnWriteQ"))
        return nullptr;
    // The order is timeout first, then threshold; syncWait takes its timeout second.
    int timeout_ms = 0;
    int threshold = 0;
    xmlrpc_parse_value(env, params, "(ii)", &timeout_ms, &threshold);
    if (env->fault_occurred)
        return nullptr;
    int outstanding = 0;
    int rc;
    {
        // The inner braces end the wait scope as soon as the wait returns, so parsing and building
        // the answer stay outside it. Work added here should stay limited to the wait itself.
        xmlrpc_wait_scope wait;
        rc = block_on_writeq(bounded_wait_ms(timeout_ms), threshold, &outstanding);
    }
    return xmlrpc_build_value(env, "(ii)", rc, outstanding);
}

xmlrpc_value *syncStart(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    if (refuse_restricted_caller(env, "sync.start"))
        return nullptr;
    int kind = 0;
    xmlrpc_parse_value(env, params, "(i)", &kind);
    if (env->fault_occurred) {
        log_rpc_fault(MODULE, __func__, __LINE__, env);
        return nullptr;
    }
    // The client gets the result of sync_add as it is and passes it back as the first parameter of
    // sync.wait.
    return xmlrpc_build_value(env, "i", sync_add(kind));
}

xmlrpc_value *syncWait(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    if (refuse_restricted_caller(env, "sync.wait"))
        return nullptr;
    int id = 0;
    int timeout_ms = 0;
    xmlrpc_parse_value(env, params, "(ii)", &id, &timeout_ms);
    if (env->fault_occurred) {
        log_rpc_fault(MODULE, __func__, __LINE__, env);
        return nullptr;
    }
    int done;
    {
        xmlrpc_wait_scope wait;
        done = sync_wait(id, bounded_wait_ms(timeout_ms));
    }
    return xmlrpc_build_value(env, "i", done);
}

}  // namespace

// The names here must agree with those the handlers pass to refuse_restricted_caller. The two
// methods without that check in this file are system.getPollStats and server.ping.
void pollerd_add_methods(void)
{
    xmlrpc_server_add_method_w_doc("system.getPollStats", systemGetPollStats, nullptr, "A:", "Get Polling Stats");
    xmlrpc_server_add_method_w_doc("system.resetPollStats", systemResetPollStats, nullptr, "s:A",
                                   "Reset Polling Stats");
    xmlrpc_server_add_method_w_doc("server.pollControl", serverPollControl, nullptr, "b:b",
                                   "Starts or stops polling");
    xmlrpc_server_add_method_w_doc("server.ping", serverPing, nullptr, ":i",
                                   "A simple question, to connect or not to connect.");
    xmlrpc_server_add_method_w_doc("server.blockOnWriteQ", serverBlockOnWriteQ, nullptr, "s:A",
                                   "Block waiting for writeq to be processed");
    xmlrpc_server_add_method_w_doc("sync.start", syncStart, nullptr, "", "Sync checkpoint");
    xmlrpc_server_add_method_w_doc("sync.wait", syncWait, nullptr, "", "Wait for sync to finish");
    xmlrpc_server_add_method_w_doc("system.authLoc", systemAuthLoc, nullptr, "is:Vi",
                                   "Get auth permission for location.");
}
