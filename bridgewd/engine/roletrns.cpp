// Spanning-tree engine: the port role transitions machine ("roletrns"):
// blocks alternate and backup ports and brings root and designated ports to
// forwarding, by the forward delay or by proposal and agreement.
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"

#include "libhearth/hearth.h"

#include <iterator>
#include <syslog.h>

namespace {

// Brings each port to the role that role selection chose and opens or closes it through learn and
// forward. Ports rest in BLOCKED_PORT, ROOT_PORT or DESIGNATED_PORT; most other states carry out
// one step and lead back to one of these. Ports influence each other through the instance's list:
// a root port sets sync and reRoot on all of them, then watches synced and rrWhile for the
// answers. After initialisation nothing moves until selected is set and updtInfo is clear.
constexpr const char *roletrns_state_names[] = {
    "INIT_PORT",          "BLOCK_PORT",        "BLOCKED_PORT",       "BACKUP_PORT",
    "ROOT_PROPOSED",      "ROOT_AGREED",       "REROOT",             "ROOT_PORT",
    "REROOTED",           "ROOT_LEARN",        "ROOT_FORWARD",       "DESIGNATED_PROPOSE",
    "DESIGNATED_SYNCED",  "DESIGNATED_RETIRED", "DESIGNATED_PORT",   "DESIGNATED_LISTEN",
    "DESIGNATED_LEARN",   "DESIGNATED_FORWARD",
};

uint32_t rt_forward_delay(const stp_port *port)
{
    return port->owner->rootTimes.ForwardDelay;
}

uint32_t rt_hello_time(const stp_port *port)
{
    return port->owner->rootTimes.HelloTime;
}

// The calling port is left out because its own synced is tested separately. A bridge with no other
// STP port counts as synced.
bool rt_all_synced(const stp_port *port)
{
    for (const stp_port *p = port->owner->ports; p; p = p->next)
        if (p->port_index != port->port_index && !p->adminNonStp && !p->synced)
            return false;
    return true;
}

// ROOT_PORT keeps rrWhile full and it runs down after the role is lost, so a nonzero value on
// another port can mark a recent root port that may still forward.
bool rt_rerooted(const stp_port *port)
{
    for (const stp_port *p = port->owner->ports; p; p = p->next)
        if (p->port_index != port->port_index && p->rrWhile)
            return false;
    return true;
}

bool rt_rstp_version(const stp_port *port)
{
    return port->owner->ForceVersion >= STP_FORCE_RSTP;
}

uint32_t rt_check_root_port(state_mach *m, stp_port *port)
{
    if (!port->forward && !port->reRoot)
        return STP_state_mach_move(m, REROOT);
    // A proposal is passed on before it is answered. ROOT_PROPOSED sets sync on every port,
    // designated ports close unless they are edge or agreed ports, and ROOT_AGREED follows once
    // all others are synced. Agreeing earlier could let the neighbour open its port while a loop
    // is still possible.
    if (!rt_all_synced(port)) {
        if (port->proposed && !port->synced)
            return STP_state_mach_move(m, ROOT_PROPOSED);
    } else if (port->proposed || !port->synced) {
        return STP_state_mach_move(m, ROOT_AGREED);
    }
    // Either the timer has run out or the RSTP shortcut applies. With a ForwardDelay of 15 the
    // timer path takes 15 seconds to learn and, because ROOT_LEARN reloads fdWhile, 15 more to
    // forward; the shortcut waits for neither.
    bool quick = !port->fdWhile || (rt_rerooted(port) && !port->rbWhile && rt_rstp_version(port));
    if (quick && port->learn && !port->forward)
        return STP_state_mach_move(m, ROOT_FORWARD);
    if (quick && !port->learn)
        return STP_state_mach_move(m, ROOT_LEARN);
    if (port->reRoot && port->forward)
        return STP_state_mach_move(m, REROOTED);
    // Re-entering ROOT_PORT refills rrWhile whenever it has ticked, so the countdown starts from
    // the full delay when the port stops being root.
    if (port->rrWhile != rt_forward_delay(port))
        return STP_state_mach_move(m, ROOT_PORT);
    return 0;
}

uint32_t rt_check_designated_port(state_mach *m, stp_port *port)
{
    if (!port->forward && !port->agreed && !port->proposing && !port->operEdge)
        return STP_state_mach_move(m, DESIGNATED_PROPOSE);
    if (!port->rrWhile && port->reRoot)
        return STP_state_mach_move(m, DESIGNATED_RETIRED);
    // A port that is already closed, has an agreement or is an edge port counts as synced without
    // closing. The last case only clears a sync request that reached a synced port.
    if ((!port->learning && !port->forwarding && !port->synced) ||
        (port->agreed && !port->synced) || (port->operEdge && !port->synced) ||
        (port->sync && port->synced))
        return STP_state_mach_move(m, DESIGNATED_SYNCED);
    bool ready = (!port->fdWhile || port->agreed || port->operEdge) &&
                 (!port->rrWhile || !port->reRoot) && !port->sync;
    if (ready && port->learn && !port->forward)
        return STP_state_mach_move(m, DESIGNATED_FORWARD);
    if (ready && !port->learn)
        return STP_state_mach_move(m, DESIGNATED_LEARN);
    // The port closes for a sync, or when it was root recently and another port takes over. Once
    // learning and forwarding have dropped, the DESIGNATED_SYNCED test above marks it synced.
    if (((port->sync && !port->synced) || (port->reRoot && port->rrWhile)) && !port->operEdge &&
        (port->learn || port->forward))
        return STP_state_mach_move(m, DESIGNATED_LISTEN);
    return 0;
}

void STP_roletrns_enter_state(state_mach *m)
{
    stp_port *port = m->owner.port;
    stpm *s = port->owner;
    if (m->debug)
        STP_port_trace_flags(m->State == INIT_PORT || m->State == BEGIN ? "after init"
                                                   : m->get_state_name(static_cast<int>(m->State)),
                             port);
    switch (m->State) {
    case BEGIN:
    case INIT_PORT:
        port->selectedRole = port->role = DisabledPort;
        port->reselect = 1;
        port->synced = 0;
        port->sync = 1;
        port->reRoot = 1;
        port->rrWhile = port->fdWhile = rt_forward_delay(port);
        port->rbWhile = 0;
        // State is BLOCK_PORT from here on, so the nested call runs that entry, clears learn and
        // forward, and goes no deeper.
        STP_state_mach_settle(m, BLOCK_PORT);
        STP_roletrns_enter_state(m);
        break;
    case BLOCK_PORT:
        // Taking over selectedRole ends the role-change test in STP_roletrns_check_conditions,
        // which would otherwise fire again.
        port->role = port->selectedRole;
        port->learn = port->forward = 0;
        break;
    case BLOCKED_PORT:
        port->fdWhile = rt_forward_delay(port);
        port->synced = 1;
        port->rrWhile = 0;
        port->sync = port->reRoot = 0;
        break;
    case BACKUP_PORT:
        // A HelloTime of 2 gives 4 seconds. While this runs, a former backup port that becomes
        // root cannot use the shortcut in rt_check_root_port.
        port->rbWhile = 2 * rt_hello_time(port);
        STP_state_mach_follow(m, BLOCKED_PORT);
        break;
    case ROOT_PROPOSED:
        for (stp_port *p = s->ports; p; p = p->next)
            p->sync = 1;
        port->proposed = 0;
        STP_state_mach_follow(m, ROOT_PORT);
        break;
    case ROOT_AGREED:
        port->sync = 0;
        port->proposed = 0;
        port->synced = 1;
        port->newInfo = 1;
        if (port->transmit->debug || port->edge->debug)
            sbmlog(LOG_DEBUG, nullptr, "ROOT_AGREED %s\n", port->port_name);
        STP_state_mach_follow(m, ROOT_PORT);
        break;
    case REROOT:
        for (stp_port *p = s->ports; p; p = p->next)
            p->reRoot = 1;
        STP_state_mach_follow(m, ROOT_PORT);
        break;
    case ROOT_PORT:
        port->role = RootPort;
        port->rrWhile = rt_forward_delay(port);
        break;
    case REROOTED:
        port->reRoot = 0;
        STP_state_mach_follow(m, ROOT_PORT);
        break;
    case ROOT_LEARN:
        port->fdWhile = rt_forward_delay(port);
        port->learn = 1;
        STP_state_mach_follow(m, ROOT_PORT);
        break;
    case ROOT_FORWARD:
        port->fdWhile = 0;
        port->forward = 1;
        STP_state_mach_follow(m, ROOT_PORT);
        break;
    case DESIGNATED_PROPOSE:
        port->proposing = 1;
        port->lnkWhile = STP_EDGE_DELAY;
        port->newInfo = 1;
        if (port->transmit->debug || port->edge->debug)
            sbmlog(LOG_DEBUG, nullptr, "DESIGNATED_PROPOSE %s\n", port->port_name);
        STP_state_mach_follow(m, DESIGNATED_PORT);
        break;
    case DESIGNATED_SYNCED:
        port->rrWhile = 0;
        port->synced = 1;
        port->sync = 0;
        STP_state_mach_follow(m, DESIGNATED_PORT);
        break;
    case DESIGNATED_RETIRED:
        port->reRoot = 0;
        STP_state_mach_follow(m, DESIGNATED_PORT);
        break;
    case DESIGNATED_PORT:
        port->role = DesignatedPort;
        break;
    case DESIGNATED_LISTEN:
        port->forward = port->learn = 0;
        port->fdWhile = rt_forward_delay(port);
        STP_state_mach_follow(m, DESIGNATED_PORT);
        break;
    case DESIGNATED_LEARN:
        port->learn = 1;
        port->fdWhile = rt_forward_delay(port);
        STP_state_mach_follow(m, DESIGNATED_PORT);
        break;
    case DESIGNATED_FORWARD:
        port->forward = 1;
        port->fdWhile = 0;
        STP_state_mach_follow(m, DESIGNATED_PORT);
        break;
    }
}

uint32_t STP_roletrns_check_conditions(state_mach *m)
{
    stp_port *port = m->owner.port;
    if (m->State == BEGIN)
        return STP_state_mach_move(m, INIT_PORT);

    // A role change goes before whatever the old state waits for. It is held back while updtInfo
    // is set, because the port information machine has yet to adopt the vector behind the new
    // role.
    if (port->role != port->selectedRole && port->selected && !port->updtInfo) {
        switch (port->selectedRole) {
        case RootPort:
            return STP_state_mach_move(m, ROOT_PORT);
        case DesignatedPort:
            return STP_state_mach_move(m, DESIGNATED_PORT);
        case DisabledPort:
        case AlternatePort:
        case BackupPort:
            return STP_state_mach_move(m, BLOCK_PORT);
        default:
            return 0;  // a non-STP role is set by role selection itself
        }
    }

    switch (m->State) {
    case INIT_PORT:
    case BLOCK_PORT:
        // BLOCKED_PORT reports the port as synced, so it must wait until learning and forwarding
        // have really stopped.
        if (port->selected && !port->updtInfo && !port->learning && !port->forwarding)
            return STP_state_mach_move(m, BLOCKED_PORT);
        return 0;
    case BLOCKED_PORT:
        if (!port->selected || port->updtInfo || port->adminNonStp)
            return 0;
        // Re-entering the state refills fdWhile after a tick, so a port leaving it starts with a
        // full delay, and also answers a sync or reRoot set by a root port.
        if (port->fdWhile != rt_forward_delay(port) || port->sync || port->reRoot ||
            !port->synced)
            return STP_state_mach_move(m, BLOCKED_PORT);
        if (port->rbWhile != 2 * rt_hello_time(port) && port->role == BackupPort)
            return STP_state_mach_move(m, BACKUP_PORT);
        return 0;
    case ROOT_PORT:
        if (!port->selected || port->updtInfo)
            return 0;
        return rt_check_root_port(m, port);
    case DESIGNATED_PORT:
        if (!port->selected || port->updtInfo)
            return 0;
        return rt_check_designated_port(m, port);
    default:
        return 0;
    }
}

const char *STP_roletrns_get_state_name(int state)
{
    return STP_state_name(roletrns_state_names, std::size(roletrns_state_names), state);
}

}  // namespace

const stp_mach_ops STP_roletrns_ops = {
    .name = "roletrns",
    .enter_state = STP_roletrns_enter_state,
    .check_conditions = STP_roletrns_check_conditions,
    .get_state_name = STP_roletrns_get_state_name,
};
