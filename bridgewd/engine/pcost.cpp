// Spanning-tree engine: the path cost machine ("pcost"): keeps operPCost
// from the configured cost or the link speed.
#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"

#include "libhearth/hearth.h"

#include <algorithm>
#include <iterator>
#include <syslog.h>

namespace {

// Derives operPCost from adminPCost or, when that is 0, from the link speed. AUTO and FORCE each
// compute a cost and pass on to STABLE, where the check function compares the speeds and costs to
// see whether another computation is due. Entering STABLE also sets reselect and clears selected,
// so a new cost leads to a new choice of roles.
constexpr const char *pcost_state_names[] = {"AUTO", "FORCE", "STABLE"};

// Cost by link speed: the first row whose top speed (Mb/s) is not exceeded.
struct pcost_row {
    uint32_t max_speed;
    uint32_t cost;
};

// Rows must stay in ascending order of speed, because the first match wins. A speed of 100 costs
// 200000, while 101 falls to the next row and costs 20000.
constexpr pcost_row pcost_table[] = {
    {9, 20000000},   {10, 2000000},   {100, 200000},   {1000, 20000},
    {10000, 2000},   {100000, 200},   {1000000, 20},   {10000000, 2},
};
constexpr uint32_t PCOST_FASTEST = 1;

uint32_t pcost_by_speed(uint32_t speed)
{
    for (const pcost_row &row : pcost_table)
        if (speed <= row.max_speed)
            return row.cost;
    return PCOST_FASTEST;
}

void STP_pcost_enter_state(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
        // Settling first changes the state, so the call below runs the STABLE case instead of
        // returning to this one.
        STP_state_mach_settle(m, PCOST_STABLE);
        STP_pcost_enter_state(m);
        break;
    case PCOST_AUTO: {
        int factor = 1;
        port->operSpeed = static_cast<uint32_t>(
            stp_out().get_port_oper_speed(static_cast<int>(port->port_index), &factor));
        if (m->debug)
            sbmlog(LOG_DEBUG, nullptr, "port %s: AUTO:operSpeed=%lu; old usedSpeed=%lu\n",
                   port->port_name, static_cast<unsigned long>(port->operSpeed),
                   static_cast<unsigned long>(port->usedSpeed));
        // Makes the two speeds equal, which keeps STABLE from asking for AUTO again until
        // operSpeed changes.
        port->usedSpeed = port->operSpeed;
        uint32_t cost = pcost_by_speed(port->usedSpeed);
        if (m->debug)
            sbmlog(LOG_DEBUG, nullptr, "port %s: usedSpeed=%lu lret=%ld / %ld\n",
                   port->port_name, static_cast<unsigned long>(port->usedSpeed),
                   static_cast<long>(cost), static_cast<long>(factor));
        // Speed 1000 with factor 2 gives 20000 / 2 = 10000. The lower bound of 1 matters at the
        // fast end: 2 / 4 would be 0. A factor of 0 or less leaves the cost undivided.
        if (factor > 0)
            cost = std::max<uint32_t>(1, cost / static_cast<uint32_t>(factor));
        port->operPCost = cost;
        STP_state_mach_follow(m, PCOST_STABLE);
        break;
    }
    case PCOST_FORCE:
        port->operPCost = port->adminPCost;
        // A value no real link speed has, so that when adminPCost goes back to 0, STABLE sees a
        // difference and recomputes the cost from the speed.
        port->usedSpeed = ~0u;
        STP_state_mach_settle(m, PCOST_STABLE);
        STP_pcost_enter_state(m);
        break;
    case PCOST_STABLE:
        port->reselect = 1;
        port->selected = 0;
        break;
    }
}

uint32_t STP_pcost_check_conditions(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
        // AUTO comes first even with a configured cost. With adminPCost=5000 and a speed cost of
        // 20000, STABLE then finds the two unequal and moves to FORCE; once operPCost is 5000, it
        // rests.
        return STP_state_mach_move(m, PCOST_AUTO);
    case PCOST_AUTO:
    case PCOST_FORCE:
        return STP_state_mach_move(m, PCOST_STABLE);
    case PCOST_STABLE:
        if (!port->adminPCost && port->operSpeed != port->usedSpeed)
            return STP_state_mach_move(m, PCOST_AUTO);
        if (port->adminPCost && port->adminPCost != port->operPCost)
            return STP_state_mach_move(m, PCOST_FORCE);
        return 0;
    default:
        return 0;
    }
}

const char *STP_pcost_get_state_name(int state)
{
    return STP_state_name(pcost_state_names, std::size(pcost_state_names), state);
}

}  // namespace

const stp_mach_ops STP_pcost_ops = {
    .name = "pcost",
    .enter_state = STP_pcost_enter_state,
    .check_conditions = STP_pcost_check_conditions,
    .get_state_name = STP_pcost_get_state_name,
};
