// Spanning-tree engine: the role selection machine of an instance
// ("rolesel"): the root vector, the designated vectors and every port's role.
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"

#include "libhearth/hearth.h"

#include <algorithm>
#include <iterator>
#include <syslog.h>

namespace {

// Recomputes the roles of the whole bridge when a port asks with reselect: first the best root
// path among the received vectors, then the vector each STP port would announce, and from both
// each port's selectedRole. Results go out through the port records: updtInfo tells the port
// information machine to adopt the designated vector, and selected tells the port machines that
// the roles are settled. Each step uses the results of the one before, so their order matters.
constexpr const char *rolesel_state_names[] = {"INIT_BRIDGE", "ROLE_SELECTION"};

// A hop through a bridge ages the root times by (MaxAge + 8) / 16, at least 1.
constexpr uint32_t ROLESEL_AGE_ROUNDING = 8;
constexpr uint32_t ROLESEL_AGE_DIVISOR = 16;

bool rolesel_any_reselect(const stpm *s)
{
    for (const stp_port *port = s->ports; port; port = port->next)
        if (port->reselect)
            return true;
    return false;
}

// Step 3: the best root path over the ports with received information.
void rolesel_root_path(stpm *s)
{
    for (stp_port *port = s->ports; port; port = port->next) {
        if (port->adminNonStp || port->infoIs != Received)
            continue;
        if (!STP_VECT_compare_bridge_id(&port->portPrio.design_bridge, &s->BrId))
            continue;  // our own information come back
        stp_vector candidate = port->portPrio;
        // The received cost is the neighbour's distance to the root, so a neighbour announcing 0
        // over a port of cost 20000 gives 20000. Only the copy changes, because rolesel_port_role
        // still compares against portPrio as received.
        candidate.root_path_cost += port->operPCost;
        // rootPrio starts as our own vector, so a path wins only if it beats being root ourselves.
        // On a tie the port found first stays.
        if (STP_VECT_compare_vector(&candidate, &s->rootPrio, 1) >= 0)
            continue;
        s->rootPrio = candidate;
        s->rootTimes = port->portTimes;
        // A MaxAge of 20 gives 28 / 16 = 1 and 40 gives 48 / 16 = 3, while 6 would give 14 / 16 =
        // 0 and is raised to 1.
        uint32_t dm = std::max<uint32_t>(
            1, (s->rootTimes.MaxAge + ROLESEL_AGE_ROUNDING) / ROLESEL_AGE_DIVISOR);
        s->rootTimes.MessageAge = static_cast<uint16_t>(s->rootTimes.MessageAge + dm);
        if (port->roletrns->debug)
            sbmlog(LOG_DEBUG, nullptr, "  UpdtRootPrio: dm=%d rootTimes.MessageAge=%d on port %s\n",
                   static_cast<int>(dm), s->rootTimes.MessageAge, port->port_name);
    }
}

void rolesel_port_role(stpm *s, stp_port *port)
{
    if (port->adminNonStp) {
        STP_rolesel_set_role("Non", s, port, NonStpPort);
        port->learn = port->forward = 1;
        return;
    }
    switch (port->infoIs) {
    case Aged:
        STP_rolesel_set_role("Age", s, port, DesignatedPort);
        port->updtInfo = 1;
        break;
    case Mine:
        STP_rolesel_set_role("Mine", s, port, DesignatedPort);
        // updtInfo is set only on a real change: INFO_UPDATE clears synced and agreed, so setting
        // it on every run would restart the handshake each time.
        if (STP_VECT_compare_vector(&port->portPrio, &port->designPrio, 1) ||
            !STP_times_equal(&port->portTimes, &port->designTimes))
            port->updtInfo = 1;
        break;
    case Received:
        if (s->rootPortId == port->port_id) {
            STP_rolesel_set_role("Rec", s, port, RootPort);
            port->updtInfo = 0;
        } else if (STP_VECT_compare_vector(&port->designPrio, &port->portPrio, 1) < 0) {
            STP_rolesel_set_role("Rec", s, port, DesignatedPort);
            port->updtInfo = 1;
        } else {
            // The segment has a designated port at least as good as ours would be. If it is on
            // another bridge, this port is an alternate path; if it is our own, two of our ports
            // share the segment and this one is the backup.
            bool other = STP_VECT_compare_bridge_id(&port->portPrio.design_bridge, &s->BrId);
            STP_rolesel_set_role("rec", s, port, other ? AlternatePort : BackupPort);
            port->updtInfo = 0;
        }
        break;
    case Disabled:
        STP_rolesel_set_role("Dis", s, port, DisabledPort);
        break;
    default:
        sbmlog(LOG_DEBUG, nullptr, "undef infoIs=%d\n", static_cast<int>(port->infoIs));
        break;
    }
}

void rolesel_select(stpm *s)
{
    // Cleared before any other work, so that a reselect found at the end was raised during this
    // run.
    for (stp_port *port = s->ports; port; port = port->next)
        port->reselect = 0;

    uint16_t old_root_port = s->rootPortId;
    // Starting over from our own vector forgets a root path whose port has since aged. A
    // bridge_port of 0 stands for being root ourselves.
    STP_VECT_create(&s->rootPrio, &s->BrId, 0, &s->BrId, 0, 0);
    s->rootTimes = s->BrTimes;
    s->rootPortId = 0;

    rolesel_root_path(s);

    for (stp_port *port = s->ports; port; port = port->next) {
        if (port->adminNonStp)
            continue;
        // Announces the chosen root and cost with ourselves as designated bridge, so
        // rolesel_root_path must have finished.
        STP_VECT_create(&port->designPrio, &s->rootPrio.root_bridge, s->rootPrio.root_path_cost,
                        &s->BrId, port->port_id, port->port_id);
        port->designTimes = s->rootTimes;
    }

    s->rootPortId = s->rootPrio.bridge_port;
    if (s->rootPortId != old_root_port) {
        if (s->rootPortId) {
            s->newRootTrap = 0;
            sbmlog(LOG_DEBUG, nullptr, "brige %s new root port: %s\n", STP_stpm_trace_name(s),
                   STP_stpm_get_port_name_by_id(s, s->rootPortId));
        } else {
            sbmlog(LOG_DEBUG, nullptr, "brige %s became root\n", STP_stpm_trace_name(s));
            s->newRootTrap = 1;
        }
    }

    for (stp_port *port = s->ports; port; port = port->next)
        rolesel_port_role(s, port);

    for (stp_port *port = s->ports; port; port = port->next) {
        // selected is granted to all ports or to none. With a reselect pending the new roles may
        // already be out of date, and the ROLE_SELECTION check starts another run.
        if (port->reselect) {
            if (port->roletrns->debug)
                sbmlog(LOG_DEBUG, nullptr, "setSelectedBridge: TRUE=reselect on port %s\n",
                       port->port_name);
            return;
        }
    }
    for (stp_port *port = s->ports; port; port = port->next)
        port->selected = 1;
}

void STP_rolesel_enter_state(state_mach *m)
{
    stpm *s = m->owner.instance;
    switch (m->State) {
    case BEGIN:
    case INIT_BRIDGE:
        for (stp_port *port = s->ports; port; port = port->next)
            port->selectedRole = DisabledPort;
        break;
    case ROLE_SELECTION:
        rolesel_select(s);
        break;
    }
}

uint32_t STP_rolesel_check_conditions(state_mach *m)
{
    switch (m->State) {
    case BEGIN:
        return static_cast<uint32_t>(STP_hop_2_state(m, INIT_BRIDGE));
    case INIT_BRIDGE:
        return STP_state_mach_move(m, ROLE_SELECTION);
    case ROLE_SELECTION:
        if (rolesel_any_reselect(m->owner.instance))
            return STP_state_mach_move(m, ROLE_SELECTION);
        return 0;
    default:
        return 0;
    }
}

const char *STP_rolesel_get_state_name(int state)
{
    return STP_state_name(rolesel_state_names, std::size(rolesel_state_names), state);
}

}  // namespace

const stp_mach_ops STP_rolesel_ops = {
    .name = "rolesel",
    .enter_state = STP_rolesel_enter_state,
    .check_conditions = STP_rolesel_check_conditions,
    .get_state_name = STP_rolesel_get_state_name,
};

void STP_rolesel_set_role(const char *label, stpm *s, stp_port *port, uint32_t role)
{
    uint32_t old = port->selectedRole;
    port->selectedRole = role;
    if (role == NonStpPort) {
        // The role transition machine makes no move towards NonStpPort, so role itself is set
        // here; for the other roles only selectedRole changes and that machine follows.
        if (port->role != NonStpPort) {
            port->role = NonStpPort;
            sbmlog(LOG_DEBUG, nullptr, "%s(%s-%s) => %s\n", label, STP_stpm_trace_name(s),
                   port->port_name, stp_role_names[NonStpPort]);
        }
        return;
    }
    if (role > DesignatedPort) {
        sbmlog(LOG_DEBUG, nullptr, "%s-%s:port %s => Unknown (%d ?)\n", label,
               STP_stpm_trace_name(s), port->port_name, static_cast<int>(role));
        return;
    }
    if ((port->roletrns->debug || port->edge->debug || port->sttrans->debug) && old == role)
        sbmlog(LOG_DEBUG, nullptr, "%s(%s-%s) => %s\n", label, STP_stpm_trace_name(s),
               port->port_name, stp_role_names[role]);
}

// Rebuilds the root vector and the stored port vectors around the current BrId. A Received port
// then names us as its designated bridge, so rolesel_root_path skips it while that vector stands.
// No reselect is set here; the result is 1 when at least one port was rewritten, else 0.
int STP_rolesel_update_root_priority(stpm *s)
{
    int reset = 0;
    sbmlog(LOG_DEBUG, nullptr, "%s rootPrio=%s\n", "old", STP_VECT_sprint(&s->rootPrio));
    STP_VECT_create(&s->rootPrio, &s->BrId, 0, &s->BrId, 0, 0);
    sbmlog(LOG_DEBUG, nullptr, "%s rootPrio=%s\n", "new", STP_VECT_sprint(&s->rootPrio));
    for (stp_port *port = s->ports; port; port = port->next) {
        if (port->adminNonStp || (port->infoIs != Received && port->infoIs != Mine))
            continue;
        sbmlog(LOG_DEBUG, nullptr, "old port %s : %s\n", port->port_name,
               STP_VECT_sprint(&port->portPrio));
        STP_VECT_create(&port->portPrio, &s->rootPrio.root_bridge, s->rootPrio.root_path_cost,
                        &s->BrId, port->port_id, port->port_id);
        sbmlog(LOG_DEBUG, nullptr, "old port %s : %s\n", port->port_name,
               STP_VECT_sprint(&port->portPrio));
        reset = 1;
    }
    return reset;
}
