// Spanning-tree engine: the point-to-point machine ("p2p"): keeps
// operPointToPointMac from the configuration or the link's duplex.
#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"

#include <iterator>

namespace {

// Recomputes operPointToPointMac on request. Setting p2p_recompute is the request: the machine
// rests in STABLE, goes to RECOMPUTE when it sees the flag, and settles back in STABLE with the
// flag cleared. Changing the configured value or the duplex has no effect here until the flag is
// raised, as STP_port_init does.
constexpr const char *p2p_state_names[] = {"INIT", "RECOMPUTE", "STABLE"};

// adminPointToPointMac.
constexpr uint32_t P2P_FORCE_TRUE = 0;
// Any value other than these two takes the answer from the duplex: with 2, a get_duplex result of
// 1 gives operPointToPointMac=1.
constexpr uint32_t P2P_FORCE_FALSE = 1;

void STP_p2p_enter_state(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
    case P2P_INIT:
        // The value is not computed here; the flag makes the check in STABLE ask for it.
        port->p2p_recompute = 1;
        STP_state_mach_settle(m, P2P_STABLE);
        break;
    case P2P_RECOMPUTE:
        if (port->adminPointToPointMac == P2P_FORCE_TRUE)
            port->operPointToPointMac = 1;
        else if (port->adminPointToPointMac == P2P_FORCE_FALSE)
            port->operPointToPointMac = 0;
        else
            port->operPointToPointMac =
                stp_out().get_duplex(static_cast<int>(port->port_index)) ? 1 : 0;
        // Left set, the flag would send STABLE back to RECOMPUTE at every check.
        port->p2p_recompute = 0;
        STP_state_mach_settle(m, P2P_STABLE);
        break;
    }
}

uint32_t STP_p2p_check_conditions(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
    case P2P_INIT:
        return STP_state_mach_move(m, P2P_STABLE);
    case P2P_STABLE:
        if (port->p2p_recompute)
            return STP_state_mach_move(m, P2P_RECOMPUTE);
        return 0;
    default:
        return 0;
    }
}

const char *STP_p2p_get_state_name(int state)
{
    return STP_state_name(p2p_state_names, std::size(p2p_state_names), state);
}

}  // namespace

const stp_mach_ops STP_p2p_ops = {
    .name = "p2p",
    .enter_state = STP_p2p_enter_state,
    .check_conditions = STP_p2p_check_conditions,
    .get_state_name = STP_p2p_get_state_name,
};
