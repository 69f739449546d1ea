// Spanning-tree engine: the port state transition machine ("sttrans"):
// applies the learn and forward requests to the switch port.
#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"

#include <iterator>

namespace {

constexpr const char *sttrans_state_names[] = {"DISCARDING", "LEARNING", "FORWARDING"};

void sttrans_set_state(stp_port *port, int state, const char *reason)
{
    stp_out().set_port_state(static_cast<int>(port->port_index), port->owner->tags, state,
                             reason);
}

void STP_sttrans_enter_state(state_mach *m)
{
    // learn and forward are the requests; learning and forwarding record what has been applied.
    stp_port *port = m->owner.port;
    switch (m->State) {
    case DISCARDING:
        // Both are cleared because FORWARDING can fall straight back to this state.
        port->learning = port->forwarding = 0;
        sttrans_set_state(port, STP_PORT_BLOCKING, "Discard");
        break;
    case LEARNING:
        port->learning = 1;
        sttrans_set_state(port, STP_PORT_LEARNING, "Lern");
        break;
    case FORWARDING:
        // A port that starts forwarding signals a topology change, unless it is an edge port.
        port->tc = !port->operEdge;
        port->forwarding = 1;
        sttrans_set_state(port, STP_PORT_FORWARDING, "Forw");
        break;
    }
}

uint32_t STP_sttrans_check_conditions(state_mach *m)
{
    // Only decides the move and raises tcTrap; the switch is touched in STP_sttrans_enter_state.
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
        return STP_state_mach_move(m, DISCARDING);
    case DISCARDING:
        if (port->learn)
            return STP_state_mach_move(m, LEARNING);
        return 0;
    case LEARNING:
        // Tested before learn, so a set forward wins even when learn has been cleared.
        if (port->forward) {
            // Stays set until stpm_send_traps collects it at the end of a tick.
            port->tcTrap = !port->operEdge;
            return STP_state_mach_move(m, FORWARDING);
        }
        if (!port->learn)
            return STP_state_mach_move(m, DISCARDING);
        return 0;
    case FORWARDING:
        // Clearing learn alone does not leave this state. With forward cleared and learn still
        // set, the port goes to DISCARDING first and the recheck then takes it to LEARNING.
        if (!port->forward) {
            port->tcTrap = !port->operEdge;
            return STP_state_mach_move(m, DISCARDING);
        }
        return 0;
    default:
        return 0;
    }
}

const char *STP_sttrans_get_state_name(int state)
{
    return STP_state_name(sttrans_state_names, std::size(sttrans_state_names), state);
}

}  // namespace

const stp_mach_ops STP_sttrans_ops = {
    .name = "sttrans",
    .enter_state = STP_sttrans_enter_state,
    .check_conditions = STP_sttrans_check_conditions,
    .get_state_name = STP_sttrans_get_state_name,
};
