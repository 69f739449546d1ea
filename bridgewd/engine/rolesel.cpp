// Spanning-tree engine: the role selection machine of an instance ("rolesel").  Its states are
// named; it does not move yet.
#include "bridgewd/engine/machines.h"

#include <iterator>

namespace {

constexpr const char *rolesel_state_names[] = {
    "INIT_BRIDGE",
    "ROLE_SELECTION",
};

void rolesel_enter_state(state_mach *) {}

uint32_t rolesel_check_conditions(state_mach *)
{
    return 0;
}

const char *rolesel_get_state_name(int state)
{
    return STP_state_name(rolesel_state_names, std::size(rolesel_state_names), state);
}

}  // namespace

const stp_mach_ops STP_rolesel_ops = {
    .name = "rolesel",
    .enter_state = rolesel_enter_state,
    .check_conditions = rolesel_check_conditions,
    .get_state_name = rolesel_get_state_name,
};
