// The check of events that clients post: nothing a client sends may reach
// the ring's assertions or stop the daemon.
#include "sbtd/csl/events.h"

#include "libwirecall/xmlrpc.h"

namespace {

// The relay passes on syslog priorities up to 1023 (facility 127).
constexpr int POST_PRIORITY_MAX = 1023;
constexpr int FACILITY_MASK = 0x3F8;
constexpr int POSTED_PID_UNKNOWN = -1;
// Time stamps the target's 32-bit time of day can hold.
constexpr double POST_TIMESTAMP_MAX = 2147483647.0;

}  // namespace

int check_posted_event(xmlrpc_env *env, event_record *ev)
{
    // A syslog line "<11>: text" has an empty ident, which is one.
    if (!ev->ident) {
        xmlrpc_error(env, "%s/%d: an event needs an ident", __func__, __LINE__);
        return -1;
    }
    if (ev->priority < 0 || ev->priority > POST_PRIORITY_MAX) {
        xmlrpc_error(env, "%s/%d: event priority %d outside 0-%d", __func__, __LINE__, ev->priority,
                     POST_PRIORITY_MAX);
        return -1;
    }
    int facility = ev->priority & FACILITY_MASK;
    if (ev->xml_value && facility != FAC_TRAP && facility != FAC_EVNT) {
        xmlrpc_error(env, "%s/%d: only trap and configuration events carry a value", __func__, __LINE__);
        return -1;
    }
    ev->message[EVENT_MESSAGE_SIZE - 1] = '\0';
    // Not a time (NaN, negative, beyond the clock): stamped on arrival.
    if (!(ev->timestamp >= 0 && ev->timestamp <= POST_TIMESTAMP_MAX))
        ev->timestamp = 0;
    if (ev->pid == 0)
        ev->pid = POSTED_PID_UNKNOWN;
    return 0;
}
