// Spanning-tree engine: the port information machine ("info").  Its states are
// named; it does not move yet.
#include "bridgewd/engine/machines.h"

#include <iterator>

namespace {

constexpr const char *info_state_names[] = {
    "DISABLED",
    "ENABLED",
    "AGED",
    "UPDATE",
    "CURRENT",
    "RECEIVE",
    "SUPERIOR",
    "REPEAT",
    "AGREEMENT",
};

void info_enter_state(state_mach *) {}

uint32_t info_check_conditions(state_mach *)
{
    return 0;
}

const char *info_get_state_name(int state)
{
    return STP_state_name(info_state_names, std::size(info_state_names), state);
}

}  // namespace

const stp_mach_ops STP_info_ops = {
    .name = "info",
    .enter_state = info_enter_state,
    .check_conditions = info_check_conditions,
    .get_state_name = info_get_state_name,
};
