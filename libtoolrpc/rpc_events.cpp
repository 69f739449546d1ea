// Posting events to sbtd: one event per call, and the tools' log lines as
// events.  Faults here are never printed and never end the program: a log
// line that cannot reach sbtd is lost.
#include "libtoolrpc/toolrpc.h"

#include "libtoolrpc/rpc_env.h"
#include "libwirecall/client.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> own_pid{0};  // fetched at the first post

// A log line of at most this many characters, the "\n" included.
constexpr int LOG_LINE_MAX = EVENT_MESSAGE_SIZE - 1;

// Set while this thread posts, so that a line logged on the way is dropped
// instead of posted again and again.
thread_local bool posting;

}  // namespace

int post_event(event_record *ev)
{
    SB_ASSERT(ev);
    SB_ASSERT(ev->ident);
    if (!own_pid.load(std::memory_order_relaxed))
        own_pid.store(static_cast<int>(getpid()), std::memory_order_relaxed);
    struct timeval now;
    gettimeofday(&now, nullptr);
    ev->timestamp = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;

    char message[EVENT_MESSAGE_SIZE];
    size_t n = strnlen(ev->message, sizeof message - 1);
    memcpy(message, ev->message, n);
    message[n] = '\0';
    xmlrpc_value *xml = ev->xml_value;
    ev->xml_value = nullptr;  // passed on whatever happens

    rpc_env env;
    xmlrpc_value *params = xmlrpc_build_value(
        &env.e, "({s:i,s:i,s:s,s:i,s:i,s:d,s:s})", "subcode", ev->subcode, "priority", ev->priority, "ident",
        ev->ident, "pid", ev->pid ? ev->pid : own_pid.load(std::memory_order_relaxed), "flags", ev->flags,
        "timestamp", ev->timestamp, "message", message);
    if (!env.e.fault_occurred && xml)
        xmlrpc_array_append_item(&env.e, params, xml);
    rpc_release(xml);
    if (env.e.fault_occurred) {
        rpc_release(params);
        return -1;
    }
    xmlrpc_value *r = xmlrpc_client_call_params(&env.e, HOST, "system.postEvent", params);
    rpc_release(params);
    rpc_release(r);
    return env.e.fault_occurred ? -1 : 0;
}

void tool_log_post(int level, sbuf *collector, const char *fmt, va_list ap)
{
    sbuf text;
    vsbprintf(&text, fmt, ap);
    if (collector)
        sbprintf(collector, "%s", text.buf);
    if (posting || !HOST) {
        sbfree(&text);
        return;
    }
    posting = true;
    const char *ident = mlog_get_ident();
    for (const char *line = text.buf; *line;) {
        size_t len = strcspn(line, "\r\n");
        if (len) {
            event_record ev;
            memset(&ev, 0, sizeof ev);
            ev.priority = level;
            ev.ident = ident && *ident ? ident : program_invocation_short_name;
            int shown = static_cast<int>(std::min<size_t>(len, LOG_LINE_MAX - 1));
            snprintf(ev.message, sizeof ev.message, "%.*s\n", shown, line);
            post_event(&ev);
        }
        line += len;
        if (*line)
            line++;
    }
    posting = false;
    sbfree(&text);
}
