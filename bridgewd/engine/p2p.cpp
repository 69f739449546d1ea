// Spanning-tree engine: the point-to-point machine ("p2p").  Its states are
// named; it does not move yet.
#include "bridgewd/engine/machines.h"

#include <iterator>

namespace {

constexpr const char *p2p_state_names[] = {
    "INIT",
    "RECOMPUTE",
    "STABLE",
};

void p2p_enter_state(state_mach *) {}

uint32_t p2p_check_conditions(state_mach *)
{
    return 0;
}

const char *p2p_get_state_name(int state)
{
    return STP_state_name(p2p_state_names, std::size(p2p_state_names), state);
}

}  // namespace

const stp_mach_ops STP_p2p_ops = {
    .name = "p2p",
    .enter_state = p2p_enter_state,
    .check_conditions = p2p_check_conditions,
    .get_state_name = p2p_get_state_name,
};
