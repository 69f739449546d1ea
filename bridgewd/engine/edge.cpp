// Spanning-tree engine: the bridge detection machine ("edge").  Its states are
// named; it does not move yet.
#include "bridgewd/engine/machines.h"

#include <iterator>

namespace {

constexpr const char *edge_state_names[] = {
    "EDGE",
    "NOT_EDGE",
};

void edge_enter_state(state_mach *) {}

uint32_t edge_check_conditions(state_mach *)
{
    return 0;
}

const char *edge_get_state_name(int state)
{
    return STP_state_name(edge_state_names, std::size(edge_state_names), state);
}

}  // namespace

const stp_mach_ops STP_edge_ops = {
    .name = "edge",
    .enter_state = edge_enter_state,
    .check_conditions = edge_check_conditions,
    .get_state_name = edge_get_state_name,
};
