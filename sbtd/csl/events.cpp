// The event ring.  Every log line of the daemon arrives here (through its
// log hook), so nothing in this file may log while holding a lock of its own:
// the repeat report and the multi-line complaint are logged after release.
#include "sbtd/csl/events.h"
#include "sbtd/csl/nvlog.h"

#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/pthread_lock.h"
#include "libwirecall/xmlrpc.h"

#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <syslog.h>

std::atomic<int> enable_audit{0};

namespace {

constexpr uint32_t RING_MASK = EVENT_RING_SLOTS - 1;
constexpr int FACILITY_MASK = 0x3F8;
constexpr int SEVERITY_MASK = 0x7;
constexpr int SEVERITY_DEBUG = 7;
constexpr size_t REPEAT_TEXT = 255;      // characters compared by the repeat check
constexpr int REPEAT_FLUSH_AGE = 10;     // seconds before a pending count is reported
constexpr size_t DUMP_LINE = 306;        // characters of a dumped line
// Bytes of a reply around its result: the array, the status and the text.
constexpr uint64_t REPLY_WRAPPING = 64;
// The ring's own share of the size estimate, the same on every host.
constexpr uint64_t RING_SIZE_ESTIMATE = 49152;

struct event_slot {
    uint32_t cookie;          // 0: never used
    int32_t priority;
    int32_t subcode;
    uint32_t times_received;  // readers that walked past it
    uint32_t time;            // whole seconds of the time stamp
    xmlrpc_value *value;      // owned
};

// The ring, its write index (always on the oldest slot) and the cookie
// counter, guarded by `mu`; `cond` wakes long-polling readers.
struct event_ring {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    event_slot slots[EVENT_RING_SLOTS] = {};
    uint32_t write_index = 0;
    uint32_t next_cookie = 1;
    uint64_t stored = 0;  // events stored so far: the long-poll waits for it to move
    pid_t pid = 0;        // the daemon's, read at the first store

    event_ring() { SB_ASSERT(clock_cond_init(&cond) == 0); }
};

event_ring &ring()
{
    static event_ring r;
    return r;
}

// The event mutexes (the ring's and the repeat state's) this thread holds:
// raising a trap under one of them would deadlock in queue_event.
thread_local int event_mutexes_held = 0;

struct event_locked {
    pthread_locked lock;
    explicit event_locked(pthread_mutex_t *mu) : lock(mu) { event_mutexes_held++; }
    ~event_locked() { event_mutexes_held--; }
    event_locked(const event_locked &) = delete;
    event_locked &operator=(const event_locked &) = delete;
};

// The last stored line, for collapsing repeats.
struct repeat_state {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    int32_t priority = -1;
    char text[REPEAT_TEXT + 1] = "";
    int count = 0;
    time_t first = 0;  // time of day of the first collapsed repeat
};

repeat_state repeats;

std::atomic<bool> debug_filter{true};

time_t now_seconds(void)
{
    struct timespec ts;
    clock_time_of_day(&ts);
    return ts.tv_sec;
}

int severity(int priority)
{
    return priority & SEVERITY_MASK;
}

int facility(int priority)
{
    return priority & FACILITY_MASK;
}

void report_repeats(int priority, int count)
{
    sbmlog(priority, nullptr, "last message repeated %d time%s", count, count == 1 ? "" : "s");
}

// Reports a pending count whose first repeat is more than 10 s away.
void flush_old_repeat(void)
{
    int count = 0, priority = 0;
    {
        event_locked lock(&repeats.mu);
        time_t now = now_seconds();
        if (repeats.count && (now - repeats.first > REPEAT_FLUSH_AGE || now < repeats.first)) {
            count = repeats.count;
            priority = repeats.priority;
            repeats.count = 0;
        }
    }
    if (count)
        report_repeats(priority, count);
}

// True when the event repeats the last line and was dropped.
bool event_repeat_check(const event_record *ev)
{
    int count = 0, priority = 0;
    {
        event_locked lock(&repeats.mu);
        if (ev->priority == repeats.priority && ev->priority != SEVERITY_DEBUG &&
            strncmp(ev->message, repeats.text, REPEAT_TEXT) == 0) {
            if (repeats.count++ == 0)
                repeats.first = now_seconds();
            return true;
        }
        count = repeats.count;
        priority = repeats.priority;
        repeats.count = 0;
        repeats.priority = ev->priority;
        snprintf(repeats.text, sizeof repeats.text, "%s", ev->message);
    }
    if (count)
        report_repeats(priority, count);
    flush_old_repeat();
    return false;
}

xmlrpc_value *build_slot_value(xmlrpc_env *env, const event_record *ev, uint32_t cookie, int32_t pid)
{
    return xmlrpc_build_value(env, "({s:d,s:i,s:i,s:d,s:s,s:i,s:i,s:s})", "cookie", static_cast<double>(cookie),
                              "subcode", ev->subcode, "priority", ev->priority, "timestamp", ev->timestamp,
                              "ident", ev->ident, "flags", ev->flags, "pid", pid, "message", ev->message);
}

// Stores one line; consumes the event's value.
int event_store(event_record *ev)
{
    event_ring &r = ring();
    {
        // The daemon's own lines carry no pid; the ring shows its own.
        event_record logged = *ev;
        logged.xml_value = nullptr;
        if (!logged.pid)
            logged.pid = static_cast<int32_t>(getpid());
        storeInRunningLog(nullptr, &logged);
    }
    {
        event_locked lock(&r.mu);
        uint32_t cookie = r.next_cookie++;
        if (r.pid == 0)
            r.pid = getpid();
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *v = build_slot_value(&env, ev, cookie, ev->pid ? ev->pid : r.pid);
        if (v && ev->xml_value)
            xmlrpc_array_append_item(&env, v, ev->xml_value);
        if (ev->xml_value) {
            xmlrpc_DECREF(ev->xml_value);
            ev->xml_value = nullptr;
        }
        if (env.fault_occurred || !v) {
            if (v)
                xmlrpc_DECREF(v);
            xmlrpc_env_clean(&env);
            return -1;  // the cookie stays consumed
        }
        xmlrpc_env_clean(&env);

        event_slot &s = r.slots[r.write_index];
        r.write_index = (r.write_index + 1) & RING_MASK;
        uint32_t time = static_cast<uint32_t>(ev->timestamp);
        if (!is_simulation() && s.cookie && s.times_received == 0 && s.time != 0)
            fprintf(stderr, "***ALERT*** xmlsrv dropping unreceived event from queue after %.1f seconds\r\n",
                    static_cast<double>(time) - static_cast<double>(s.time));
        if (s.value)
            xmlrpc_DECREF(s.value);
        s = {cookie, ev->priority, ev->subcode, 0, time, v};
        r.stored++;
    }
    pthread_cond_broadcast(&r.cond);
    return 0;
}

void dump_event(const event_record *ev)
{
    char line[DUMP_LINE + 1];
    fprintf(stderr, "%s\n", fmt_event(ev, line, sizeof line, 0));
}

// Stores each non-empty line of the message as an event of its own; only
// the first line may carry the event's value.
int event_store_lines(event_record *ev)
{
    char text[EVENT_MESSAGE_SIZE];
    snprintf(text, sizeof text, "%s", ev->message);
    bool had_value = ev->xml_value != nullptr;
    int rc = 0;
    const char *prev = nullptr;
    char *save = nullptr;
    for (char *line = strtok_r(text, "\n\r", &save); line; line = strtok_r(nullptr, "\n\r", &save)) {
        if (prev && had_value) {
            sbmlog(LOG_ERR, nullptr,
                   "Event contained multiple lines and an xml_value:\nline 1: [%s]\nline 2: [%s]\n", prev, line);
            break;
        }
        event_record one = *ev;
        snprintf(one.message, sizeof one.message, "%s", line);
        ev->xml_value = nullptr;  // taken by the first line
        if (dumping_events())
            dump_event(&one);
        if (event_store(&one) < 0)
            rc = -1;
        prev = line;
    }
    if (ev->xml_value) {  // a text of line ends only: nothing took it
        xmlrpc_DECREF(ev->xml_value);
        ev->xml_value = nullptr;
    }
    return rc;
}

void strip_trailing_space(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
}

bool slot_passes(const event_slot &s, int max_severity, int flags)
{
    int fac = facility(s.priority);
    if (fac == FAC_EVNT)
        return flags & EVENTS_WITH_CONFIG;
    if (severity(s.priority) > max_severity)
        return false;
    return fac != FAC_AUDIT || enable_audit.load() || (flags & EVENTS_WITH_AUDIT);
}

// Appends the values of newer slots that pass the filters, oldest first;
// answers how many were taken.  Called with the ring's mutex held.
int collect_events(xmlrpc_env *env, xmlrpc_value *out, double cookie, int max_severity, int max_count,
                   int flags)
{
    event_ring &r = ring();
    int taken = 0;
    // A count of 0 or less still takes one event.
    int remaining = max_count < 1 ? 1 : max_count;
    // A batch that would not fit in one reply ends early; the reader goes on
    // from the last cookie it got.
    uint64_t room = static_cast<uint64_t>(xmlrpc_limit_get(XMLRPC_LIMIT_MESSAGE)) - REPLY_WRAPPING;
    uint64_t used = xmlrpc_wire_size(out);
    for (uint32_t i = 0; i < EVENT_RING_SLOTS; i++) {
        event_slot &s = r.slots[(r.write_index + i) & RING_MASK];
        if (s.cookie == 0 || !s.value || !(s.cookie > cookie))
            continue;
        bool passes = slot_passes(s, max_severity, flags);
        if (passes) {
            used += xmlrpc_wire_size(s.value);
            if (used > room && taken > 0)
                break;  // the next batch walks this one
        }
        s.times_received++;
        if (!passes)
            continue;
        xmlrpc_array_append_item(env, out, s.value);
        if (env->fault_occurred)
            break;
        taken++;
        if (--remaining < 1)
            break;
    }
    return taken;
}

struct value_ref {
    xmlrpc_value *v;
    ~value_ref()
    {
        if (v)
            xmlrpc_DECREF(v);
    }
    xmlrpc_value *release()
    {
        xmlrpc_value *out = v;
        v = nullptr;
        return out;
    }
};

}  // namespace

bool event_kept(int priority)
{
    return dumping_events() || !debug_filter.load() || severity(priority) != SEVERITY_DEBUG;
}

int queue_event(event_record *ev)
{
    SB_ASSERT(ev);
    SB_ASSERT(ev->ident);
    SB_ASSERT_TEXT(ev->priority >= 0, "ev->priority>=0");
    if (!event_kept(ev->priority)) {
        if (ev->xml_value)
            xmlrpc_DECREF(ev->xml_value);
        ev->xml_value = nullptr;
        return 0;
    }
    if (ev->timestamp == 0) {
        struct timeval tv;
        clock_gettimeofday(&tv);
        ev->timestamp = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
    }
    ev->message[EVENT_MESSAGE_SIZE - 1] = '\0';
    int fac = facility(ev->priority);
    if (fac == FAC_EVNT) {
        flush_old_repeat();
        return event_store(ev);
    }
    if (fac != FAC_TRAP) {
        SB_ASSERT_TEXT(ev->xml_value == nullptr, "ev->xml_value==NULL");
        strip_trailing_space(ev->message);
        if (event_repeat_check(ev))
            return 0;
    }
    if (ev->message[0] == '\0') {
        if (dumping_events())
            dump_event(ev);
        return event_store(ev);
    }
    return event_store_lines(ev);
}

xmlrpc_value *get_events_after(xmlrpc_env *env, double cookie, int max_severity, int max_count, int flags,
                               int timeout_ms)
{
    value_ref out{xmlrpc_build_value(env, "()")};
    if (!out.v)
        return nullptr;
    if (std::isnan(cookie))
        cookie = 0;
    flush_old_repeat();
    event_ring &r = ring();
    event_locked lock(&r.mu);
    if (collect_events(env, out.v, cookie, max_severity, max_count, flags) == 0 && timeout_ms > 0 &&
        !env->fault_occurred) {
        struct timespec deadline;
        clock_deadline(&deadline, timeout_ms);
        uint64_t start = r.stored;
        int rc = 0;
        // Ends with the time-out, or when the caller went away (ECANCELED).
        while (r.stored == start && rc == 0) {
            rc = clock_cond_timedwait(&r.cond, &r.mu, &deadline);
            SB_ASSERT(rc == 0 || rc == ETIMEDOUT || rc == ECANCELED);
        }
        if (r.stored != start)
            collect_events(env, out.v, cookie, max_severity, max_count, flags);
    }
    if (env->fault_occurred)
        return nullptr;
    return out.release();
}

xmlrpc_value *get_cookie_for_offset(xmlrpc_env *env, int max_severity, int n)
{
    flush_old_repeat();
    double answer = 0;
    {
        event_ring &r = ring();
        event_locked lock(&r.mu);
        // Back from the newest to the second-oldest slot.
        for (uint32_t k = 1; k < EVENT_RING_SLOTS; k++) {
            const event_slot &s = r.slots[(r.write_index - k) & RING_MASK];
            if (s.cookie == 0 || facility(s.priority) == FAC_EVNT || severity(s.priority) > max_severity)
                continue;
            answer = static_cast<double>(s.cookie) - 1;
            // Any n of 1 or less stops at the newest qualifying event.
            if (n <= 1)
                break;
            n--;
        }
    }
    return xmlrpc_build_value(env, "d", answer);
}

double get_event_queue_current_cookie(void)
{
    event_ring &r = ring();
    event_locked lock(&r.mu);
    return static_cast<double>(r.next_cookie - 1);
}

void sizeof_events(xmlrpc_env *env, int *size, int *count, int *capacity)
{
    (void)env;  // sizes are read, nothing is built
    event_ring &r = ring();
    event_locked lock(&r.mu);
    uint64_t bytes = RING_SIZE_ESTIMATE;
    int used = 0;
    for (const event_slot &s : r.slots) {
        if (!s.cookie)
            continue;
        used++;
        if (s.value)
            bytes += xmlrpc_wire_size(s.value);
    }
    *size = bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes);
    *count = used;
    *capacity = EVENT_RING_SLOTS;
}

void set_debug_messages(int enable)
{
    debug_filter.store(!enable);
    sbmlog(LOG_DEBUG, nullptr, "%s debug messages.\n", enable ? "enabled" : "disabled");
}

void fini_collected_events(void)
{
    event_ring &r = ring();
    event_locked lock(&r.mu);
    for (event_slot &s : r.slots) {
        if (s.value)
            xmlrpc_DECREF(s.value);
        s = {};
    }
    r.write_index = 0;
    // Nothing reads after shutdown: a ring used again starts as new.
    r.next_cookie = 1;
    event_locked repeat_lock(&repeats.mu);
    repeats.priority = -1;
    repeats.text[0] = '\0';
    repeats.count = 0;
}

int event_mutex_held(void)
{
    return event_mutexes_held;
}
