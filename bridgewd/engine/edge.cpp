// Spanning-tree engine: the bridge detection machine ("edge"): keeps
// operEdge, turning a silent proposing RSTP port into an edge port.
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"

#include <iterator>

namespace {

// Keeps operEdge in step with a machine of two states. The check function reads the port's flags
// and picks the next state, and the enter function writes operEdge to match. The check reads
// operEdge back as well, so clearing that flag from outside the machine also takes the port out of
// EDGE.
constexpr const char *edge_state_names[] = {"EDGE", "NOT_EDGE"};

void STP_edge_enter_state(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
        port->operEdge = port->adminEdge;
        break;
    case EDGE:
        port->operEdge = 1;
        break;
    case NOT_EDGE:
        port->operEdge = 0;
        break;
    }
}

uint32_t STP_edge_check_conditions(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
        if (port->adminEdge)
            return STP_state_mach_move(m, EDGE);
        // Unlike every other move out of Begin, this one is traced.
        STP_state_mach_trace_line(m, BEGIN, NOT_EDGE, STP_SEP_CHECK);
        m->State = NOT_EDGE;
        m->changeState = 1;
        return 1;
    case EDGE:
        // An enabled port stays an edge until operEdge is cleared; a disabled one also needs
        // adminEdge to stay.
        if ((!port->portEnabled && !port->adminEdge) || !port->operEdge)
            return STP_state_mach_move(m, NOT_EDGE);
        return 0;
    case NOT_EDGE:
        // While the port is down, adminEdge is enough. Otherwise, with autoEdge, sendRSTP and
        // proposing all set, lnkWhile=1 still returns 0 and lnkWhile=0 moves to EDGE.
        if ((!port->portEnabled && port->adminEdge) ||
            (!port->lnkWhile && port->autoEdge && port->sendRSTP && port->proposing))
            return STP_state_mach_move(m, EDGE);
        return 0;
    default:
        return 0;
    }
}

const char *STP_edge_get_state_name(int state)
{
    return STP_state_name(edge_state_names, std::size(edge_state_names), state);
}

}  // namespace

const stp_mach_ops STP_edge_ops = {
    .name = "edge",
    .enter_state = STP_edge_enter_state,
    .check_conditions = STP_edge_check_conditions,
    .get_state_name = STP_edge_get_state_name,
};
