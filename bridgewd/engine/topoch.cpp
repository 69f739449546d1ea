// Spanning-tree engine: the topology change machine ("topoch"): detects and
// propagates topology changes, flushes learned addresses and answers
// notifications.
#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"

#include "libhearth/hearth.h"

#include <iterator>
#include <syslog.h>

namespace {

// Looked up by state number, so the order has to follow the state constants.
constexpr const char *topoch_state_names[] = {
    "INIT",        "INACTIVE",     "TCACTIVE",     "DETECTED", "NOTIFIED_TC",
    "PROPAGATING", "ACKNOWLEDGED", "NOTIFIED_TCN", "TCFLUSH",
};

bool tc_active_role(const stp_port *port)
{
    return port->role == RootPort || port->role == DesignatedPort;
}

bool tc_traced(const stp_port *port)
{
    return port->topoch->debug || port->edge->debug;
}

void tc_set_tc_while(state_mach *m, const char *state)
{
    stp_port *port = m->owner.port;
    port->tcWhile = STP_topoch_new_tc_while(m);
    if (tc_traced(port))
        sbmlog(LOG_DEBUG, nullptr, "%s: tcWhile=%d on port %s\n", state,
               static_cast<int>(port->tcWhile), port->port_name);
}

// Runs the actions of the state just entered. The short-lived states do their work and then pass
// on towards INACTIVE or TCACTIVE, the two states where STP_topoch_check_conditions waits for
// events.
void STP_topoch_enter_state(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
    case TOPOCH_INIT:
        port->tcWhile = 0;
        port->tcAck = port->tcProp = port->tc = 0;
        STP_state_mach_settle(m, INACTIVE);
        // This second call runs the INACTIVE actions, which also clear the received flags.
        // TCACTIVE has no actions here, so the states that settle there need no such call.
        STP_topoch_enter_state(m);
        break;
    case INACTIVE:
        // These are the five flags that make INACTIVE re-enter itself; one left set would trigger
        // that move again at each check.
        port->tcProp = port->tc = port->rcvdTcAck = port->rcvdTcn = port->rcvdTc = 0;
        break;
    case DETECTED:
        tc_set_tc_while(m, "DETECTED");
        STP_topoch_flush(m, "DETECTED", 0);
        // Left set, tc would send TCACTIVE straight back to DETECTED.
        port->tc = 0;
        port->newInfo = 1;
        STP_state_mach_settle(m, TCACTIVE);
        break;
    case NOTIFIED_TC:
        // One pass answers both kinds of notification, so both flags are cleared together.
        port->rcvdTc = port->rcvdTcn = 0;
        // The transmit machine puts tcAck into the next Config BPDU and clears it after sending.
        if (port->role == DesignatedPort)
            port->tcAck = 1;
        STP_topoch_flush(m, "NOTIFIED_TC", 1);
        STP_state_mach_settle(m, TCACTIVE);
        break;
    case PROPAGATING:
        port->tcWhile = STP_topoch_new_tc_while(m);
        if (tc_traced(port))
            sbmlog(LOG_DEBUG, nullptr, "PROPAGATING: tcWhile=%d on port %s helloWhen=%d\n",
                   static_cast<int>(port->tcWhile), port->port_name,
                   static_cast<int>(port->helloWhen));
        port->tcProp = 0;
        port->newInfo = 1;
        STP_state_mach_settle(m, TCACTIVE);
        break;
    case ACKNOWLEDGED:
        // With tcWhile at 0 the transmit machine no longer sends TCNs from a root port.
        port->tcWhile = 0;
        if (tc_traced(port))
            sbmlog(LOG_DEBUG, nullptr, "ACKNOWLEDGED: tcWhile=%d on port %s\n",
                   static_cast<int>(port->tcWhile), port->port_name);
        port->rcvdTcAck = 0;
        STP_state_mach_settle(m, TCACTIVE);
        break;
    case NOTIFIED_TCN:
        tc_set_tc_while(m, "NOTIFIED_TCN");
        // NOTIFIED_TC does the flushing and acknowledging, so a TCN differs from a received TC
        // only in starting tcWhile first.
        STP_state_mach_follow(m, NOTIFIED_TC);
        break;
    case TCFLUSH:
        STP_topoch_flush(m, "TCFLUSH", 1);
        STP_state_mach_follow(m, TOPOCH_INIT);
        break;
    }
}

uint32_t STP_topoch_check_conditions(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
        return STP_state_mach_move(m, TOPOCH_INIT);
    case INACTIVE:
        if (tc_active_role(port) && port->forward && !port->operEdge)
            return STP_state_mach_move(m, DETECTED);
        // Re-entering INACTIVE discards these flags, so that stale events are not acted on once
        // the port takes an active role.
        if (port->rcvdTc || port->rcvdTcn || port->rcvdTcAck || port->tc || port->tcProp)
            return STP_state_mach_move(m, INACTIVE);
        return 0;
    case TCACTIVE:
        // The order of these tests is the priority: losing the active role comes before any
        // pending event, and TCN comes before TC because its path handles both.
        if (!tc_active_role(port))
            return STP_state_mach_move(m, TCFLUSH);
        if (port->tc)
            return STP_state_mach_move(m, DETECTED);
        if (port->rcvdTcn)
            return STP_state_mach_move(m, NOTIFIED_TCN);
        if (port->rcvdTc)
            return STP_state_mach_move(m, NOTIFIED_TC);
        if (port->tcProp && !port->operEdge)
            return STP_state_mach_move(m, PROPAGATING);
        if (port->rcvdTcAck)
            return STP_state_mach_move(m, ACKNOWLEDGED);
        return 0;
    default:
        return 0;
    }
}

const char *STP_topoch_get_state_name(int state)
{
    return STP_state_name(topoch_state_names, std::size(topoch_state_names), state);
}

}  // namespace

const stp_mach_ops STP_topoch_ops = {
    .name = "topoch",
    .enter_state = STP_topoch_enter_state,
    .check_conditions = STP_topoch_check_conditions,
    .get_state_name = STP_topoch_get_state_name,
};

uint32_t STP_topoch_new_tc_while(state_mach *m)
{
    const stp_port *port = m->owner.port;
    const stp_times &t = port->owner->rootTimes;
    // With a HelloTime of 2 the result is 4; otherwise a MaxAge of 20 and a ForwardDelay of 15
    // give 35. The times are those of the current root, not the port's own settings.
    if (port->sendRSTP && port->operPointToPointMac)
        return 2u * t.HelloTime;
    return uint32_t{t.MaxAge} + t.ForwardDelay;
}

// Marks the other ports for propagation and asks for learned addresses to be flushed. With ports
// 1, 2 and 3, where 3 is an edge port, a call from port 1 without include_self sets tcProp on 2
// and 3 but flushes only port 2.
void STP_topoch_flush(state_mach *m, const char *reason, int include_self)
{
    stp_port *port = m->owner.port;
    stpm *s = port->owner;
    port_bitmap ports{};
    // Without a port bitmap the set stays empty: nothing is flushed, but tcProp is still set
    // below.
    if (s->ports_bmp)
        ports = *s->ports_bmp;
    if (!include_self)
        stp_bmp_clear(&ports, static_cast<int>(port->port_index));

    for (stp_port *p = s->ports; p; p = p->next) {
        if (p == port) {
            if (include_self && p->operEdge)
                stp_bmp_clear(&ports, static_cast<int>(p->port_index));
            continue;
        }
        // Edge ports get the mark too; in TCACTIVE it causes no move while operEdge holds.
        p->tcProp = 1;
        if (p->operEdge)
            stp_bmp_clear(&ports, static_cast<int>(p->port_index));
    }

    if (m->debug)
        sbmlog(LOG_DEBUG, nullptr, "%s (%s, %s, %s, '%s')\n", "clearFDB\n", port->port_name,
               STP_stpm_trace_name(s), "other ports", reason);
    if (!stp_bmp_is_empty(&ports))
        stp_out().flush_lt(&ports, s->tags, reason);
}
