// The event queue methods of the daemon: the newest cookie, a starting
// cookie some events back, the long-poll for newer events, the ring's fill
// state, and events posted by the system's other programs.  The handlers
// take no lock of their own; the ring's functions do.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/misc.h"
#include "libwirecall/server.h"
#include "sbtd/csl/events.h"

#include <cstring>

namespace {

// Translates between XML-RPC values and the event ring. Each handler turns away restricted callers
// before it looks at any parameters, and a fault left in env ends the call with a null answer.
// Readers obtain a cookie from one of two methods and hand it to systemGetEvents, while
// systemPostEvent goes the other way and fills an event_record for the queue.
constexpr const char *MODULE = "xmlsrv/eventq-rpc";

// The ring carries other users' audit lines: no restricted caller reads it.
xmlrpc_value *systemGetEventQueueCurrentCookie(xmlrpc_env *env, xmlrpc_value *, void *)
{
    if (refuse_restricted_caller(env, "system.getEventQueueCurrentCookie"))
        return nullptr;
    return xmlrpc_build_value(env, "d", get_event_queue_current_cookie());
}

xmlrpc_value *systemGetEventQueueInfo(xmlrpc_env *env, xmlrpc_value *, void *)
{
    if (refuse_restricted_caller(env, "system.getEventQueueInfo"))
        return nullptr;
    int size = 0;
    int count = 0;
    int capacity = 0;
    sizeof_events(env, &size, &count, &capacity);
    if (env->fault_occurred)
        return nullptr;
    return xmlrpc_build_value(env, "(iii)", size, count, capacity);
}

xmlrpc_value *systemGetEvents(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    if (refuse_restricted_caller(env, "system.getEvents"))
        return nullptr;
    double cookie = 0;
    int max_severity = 0;
    int max_count = 0;
    int flags = 0;
    int timeout_ms = 0;
    // The format demands exactly five items, a double and four integers; a shorter or longer array
    // is a fault.
    xmlrpc_parse_value(env, params, "(diiii)", &cookie, &max_severity, &max_count, &flags, &timeout_ms);
    if (env->fault_occurred) {
        log_rpc_fault(MODULE, __func__, __LINE__, env);
        return nullptr;
    }
    // Slots that never held an event have cookie 0: below it is the same.
    if (cookie < 0)
        cookie = 0;
    // Lives until the return, so it spans the whole of get_events_after, which may block for
    // timeout_ms; parsing stays outside it.
    xmlrpc_wait_scope wait;
    return get_events_after(env, cookie, max_severity, max_count, flags, timeout_ms);
}

xmlrpc_value *systemGetCookieForOffset(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    if (refuse_restricted_caller(env, "system.getCookieForOffset"))
        return nullptr;
    int max_severity = 0;
    int offset = 0;
    xmlrpc_parse_value(env, params, "(ii)", &max_severity, &offset);
    if (env->fault_occurred) {
        log_rpc_fault(MODULE, __func__, __LINE__, env);
        return nullptr;
    }
    return get_cookie_for_offset(env, max_severity, offset);
}

xmlrpc_value *systemPostEvent(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    if (refuse_restricted_caller(env, "system.postEvent"))
        return nullptr;
    xmlrpc_value *event = nullptr;
    xmlrpc_value *attached = nullptr;
    // Faults when params is not an array. An empty array leaves event null and ends in the "no
    // event" fault below; one item leaves attached null, since the second is optional.
    int items = xmlrpc_array_size(env, params);
    if (!env->fault_occurred && items > 0)
        event = xmlrpc_array_get_item(env, params, 0);
    if (!env->fault_occurred && items > 1)
        attached = xmlrpc_array_get_item(env, params, 1);
    event_record ev;
    // Zeroing also terminates the message: strncpy below copies at most sizeof ev.message - 1
    // bytes and adds no NUL to a longer text, so the last byte must already be 0.
    memset(&ev, 0, sizeof ev);
    const char *message = "";
    if (!env->fault_occurred && !event)
        xmlrpc_error(env, "%s/%d: no event", __func__, __LINE__);
    // All seven named members are required, and the closing * lets the struct carry others.
    if (!env->fault_occurred)
        xmlrpc_parse_value(env, event, "{s:i,s:i,s:s,s:i,s:i,s:d,s:s,*}", "subcode", &ev.subcode, "priority",
                           &ev.priority, "ident", &ev.ident, "pid", &ev.pid, "flags", &ev.flags, "timestamp",
                           &ev.timestamp, "message", &message);
    if (env->fault_occurred) {
        log_rpc_fault(MODULE, __func__, __LINE__, env);
        return nullptr;
    }
    strncpy(ev.message, message, sizeof ev.message - 1);
    ev.xml_value = attached;
    // Checked before the reference is taken, so a refused event leaves nothing to release.
    if (check_posted_event(env, &ev) != 0) {
        log_rpc_fault(MODULE, __func__, __LINE__, env);
        return nullptr;
    }
    // The queue consumes the event's reference; the parameters keep theirs.
    if (attached)
        xmlrpc_INCREF(attached);
    queue_event(&ev);
    return xmlrpc_build_value(env, "b", 1);
}

}  // namespace

// Registers every handler with null user data, which is why their third parameter is unnamed.
void eventq_add_methods(void)
{
    xmlrpc_server_add_method_w_doc("system.getEventQueueCurrentCookie", systemGetEventQueueCurrentCookie, nullptr,
                                   "d:", "Get the current event queue cookie");
    xmlrpc_server_add_method_w_doc("system.getEventQueueInfo", systemGetEventQueueInfo, nullptr, ":iii",
                                   "Get interesting info about event queue");
    xmlrpc_server_add_method_w_doc("system.getEvents", systemGetEvents, nullptr, "A:", "Get some events");
    xmlrpc_server_add_method_w_doc("system.getCookieForOffset", systemGetCookieForOffset, nullptr, "A:",
                                   "Get some events");
    xmlrpc_server_add_method_w_doc("system.postEvent", systemPostEvent, nullptr, "b:", "Post an event");
}
