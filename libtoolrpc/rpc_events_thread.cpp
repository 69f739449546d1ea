// Following sbtd's event stream: the events thread that long-polls
// "system.getEvents" and hands each event to the tool's callback, the
// decoder, and two one-shot readers.  RPC faults follow the layer's fault
// rule, except the connection fault of the long poll, which only starts the
// loop again.
#include "libtoolrpc/toolrpc.h"

#include "libtoolrpc/rpc_env.h"
#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libwirecall/client.h"

#include <fcntl.h>
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr const char MODULE[] = "rpc-events";
constexpr int64_t EVENTS_PAUSE_MS = 1000;  // marker missing, cookie 0, event refused
constexpr int FLAGS_CONFIG = 1;            // configuration-store change events
constexpr int FLAGS_CONFIG_AUDIT = 3;      // and audit events whatever sbtd's switch
constexpr int ALL_SEVERITIES = LOG_DEBUG;
constexpr int RUNNING_MARKER_MAX = 16;     // "%d\n" of any 32-bit pid fits
constexpr int FMT_EVENT_NO_DATE = 1;

// The thread's parameters: the setters may run on any thread.
std::atomic<int32_t> param_priority{0};
std::atomic<int32_t> param_nevents{0};
std::atomic<int32_t> param_wait_ms{0};
std::atomic<int32_t> param_audit{0};
std::atomic<int32_t> param_from_start{0};

std::atomic<pthread_t> event_thread{0};
std::atomic<int32_t> last_sbtd_pid{-1};  // kept for the life of the process

struct events_context {
    event_callback callback;
    void *arg;
};

// The reply of one call, released when the scope ends, also when a
// cancelled thread unwinds.
struct reply_hold {
    xmlrpc_value *v = nullptr;
    reply_hold() = default;
    reply_hold(const reply_hold &) = delete;
    reply_hold &operator=(const reply_hold &) = delete;
    ~reply_hold() { rpc_release(v); }
};

struct fd_hold {
    int fd;
    ~fd_hold()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Waits for sbtd's running marker, a pause at a time: sbtd's pid.
int32_t events_wait_for_sbtd(void)
{
    int32_t pid;
    while (sbtd_running_pid(&pid) < 0)
        clock_pause_ms(EVENTS_PAUSE_MS);
    return pid;
}

void *collect_some_events(void *p)
{
    std::unique_ptr<events_context> ctx(static_cast<events_context *>(p));
    double cookie = 0.0;
    if (!param_from_start.load())
        cookie = rpc_get_event_queue_current_cookie();
    thread_handles_no_signals();
    event_record ev;
    for (;;) {
        rpc_env env;
        const int flags = param_audit.load() ? FLAGS_CONFIG_AUDIT : FLAGS_CONFIG;
        const int32_t pid = events_wait_for_sbtd();
        const int32_t last = last_sbtd_pid.exchange(pid);
        if (pid != last && last != -1)
            cookie = 0.0;  // a new sbtd numbers its events afresh
        reply_hold reply;
        reply.v = xmlrpc_client_call(&env.e, HOST, "system.getEvents", "(diiii)", cookie, param_priority.load(),
                                     param_nevents.load(), flags, param_wait_ms.load());
        // sbtd gone in the long poll: silent, and the marker is looked at again.
        const bool gone = env.e.fault_occurred && env.e.fault_code == XMLRPC_FAULT_NETWORK;
        if (!gone) {
            rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
            int n = xmlrpc_array_size(&env.e, reply.v);
            rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
            for (int i = 0; i < n; i++) {
                xmlrpc_value *item = xmlrpc_array_get_item(&env.e, reply.v, i);
                rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
                decode_event(&env.e, &ev, item);
                if (ctx->callback(&ev, &env.e, ctx->arg)) {
                    // Refused: it comes again with the next call.
                    clock_pause_ms(EVENTS_PAUSE_MS);
                    break;
                }
                if (ev.cookie > cookie)
                    cookie = ev.cookie;
            }
        }
        if (cookie == 0.0)
            clock_pause_ms(EVENTS_PAUSE_MS);
    }
    return nullptr;
}

}  // namespace

const char *sbtd_running_path(void)
{
    return is_simulation() ? "running" : "/var/run/running";
}

int sbtd_running_pid(int32_t *pid)
{
    fd_hold f{open(sbtd_running_path(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        return -1;
    char text[RUNNING_MARKER_MAX + 1];
    ssize_t n = read(f.fd, text, RUNNING_MARKER_MAX);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    // Strictly "%d\n": digits only, within 32 bits; anything else is no marker.
    if (text[0] < '0' || text[0] > '9')
        return -1;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno || v > INT32_MAX || (*end && strcmp(end, "\n") != 0))
        return -1;
    *pid = static_cast<int32_t>(v);
    return 0;
}

void start_events_thread(event_callback callback, const events_thread_params *params, void *arg)
{
    param_priority = params->priority;
    param_nevents = params->nevents;
    param_wait_ms = params->wait_ms;
    param_audit = params->audit;
    param_from_start = params->from_start;
    SB_ASSERT_TEXT(event_thread.load() == 0, "event_thread == 0");
    auto *ctx = new (std::nothrow) events_context{callback, arg};
    SB_ASSERT(ctx);
    pthread_t t;
    int rc = pthread_create(&t, nullptr, collect_some_events, ctx);
    SB_ASSERT(rc == 0);
    event_thread = t;
}

void kill_events_thread(void)
{
    pthread_t t = event_thread.load();
    SB_ASSERT_TEXT(t != 0, "event_thread != 0");
    pthread_cancel(t);
    pthread_join(t, nullptr);
    event_thread = 0;
}

int32_t set_events_thread_priority(int32_t priority)
{
    return param_priority.exchange(priority);
}

int32_t set_events_thread_nevents(int32_t nevents)
{
    return param_nevents.exchange(nevents);
}

void decode_event(xmlrpc_env *env, event_record *ev, xmlrpc_value *item)
{
    decode_event_as(env, ev, item, MODULE);
}

void decode_event_as(xmlrpc_env *env, event_record *ev, xmlrpc_value *item, const char *module)
{
    const char *func = "decode_event";
    xmlrpc_value *first = xmlrpc_array_get_item(env, item, 0);
    rpc_fault_check(env, module, func, __LINE__);
    memset(ev, 0, sizeof *ev);
    int n = xmlrpc_array_size(env, item);
    if (!env->fault_occurred && n > 1)
        ev->xml_value = xmlrpc_array_get_item(env, item, 1);
    rpc_fault_check(env, module, func, __LINE__);
    const char *message = nullptr;
    xmlrpc_parse_value(env, first, "{s:d,s:i,s:i,s:d,s:s,s:i,s:i,s:s,*}", "cookie", &ev->cookie, "subcode",
                       &ev->subcode, "priority", &ev->priority, "timestamp", &ev->timestamp, "ident", &ev->ident,
                       "flags", &ev->flags, "pid", &ev->pid, "message", &message);
    rpc_fault_check(env, module, func, __LINE__);
    size_t len = strnlen(message, sizeof ev->message - 1);
    memcpy(ev->message, message, len);
    ev->message[len] = '\0';
}

double cookie_for_offset(int32_t offset)
{
    rpc_env env;
    reply_hold reply;
    reply.v = xmlrpc_client_call(&env.e, HOST, "system.getCookieForOffset", "(ii)", ALL_SEVERITIES, offset);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    double cookie = -1.0;
    if (rpc_is(reply.v, XMLRPC_TYPE_DOUBLE))
        xmlrpc_parse_value(&env.e, reply.v, "d", &cookie);
    return cookie;
}

int get_running_log_events(double *cookie, char (*rows)[RUNNING_LOG_ROW_SIZE], int count)
{
    rpc_env env;
    reply_hold reply;
    reply.v = xmlrpc_client_call(&env.e, HOST, "system.getEvents", "(diiii)", *cookie, ALL_SEVERITIES, count, 0, 0);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int n = xmlrpc_array_size(&env.e, reply.v);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int written = 0;
    for (int i = 0; i < n && written < count; i++) {
        xmlrpc_value *item = xmlrpc_array_get_item(&env.e, reply.v, i);
        rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
        event_record ev;
        decode_event(&env.e, &ev, item);
        if (ev.cookie > *cookie)
            *cookie = ev.cookie;
        // Asked for with flags 0: sbtd's data, not this layer's invariant.
        if ((ev.priority & LOG_FACMASK) == LOG_EVENT) {
            sbmlog(LOG_WARNING, nullptr, "%s: configuration event %.0f in a log reply skipped\n", __func__,
                   ev.cookie);
            continue;
        }
        fmt_event(&ev, rows[written++], RUNNING_LOG_ROW_SIZE, FMT_EVENT_NO_DATE);
    }
    return written;
}
