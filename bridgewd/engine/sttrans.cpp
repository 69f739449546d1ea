// Spanning-tree engine: the port state transition machine ("sttrans").  Its states are
// named; it does not move yet.
#include "bridgewd/engine/machines.h"

#include <iterator>

namespace {

constexpr const char *sttrans_state_names[] = {
    "DISCARDING",
    "LEARNING",
    "FORWARDING",
};

void sttrans_enter_state(state_mach *) {}

uint32_t sttrans_check_conditions(state_mach *)
{
    return 0;
}

const char *sttrans_get_state_name(int state)
{
    return STP_state_name(sttrans_state_names, std::size(sttrans_state_names), state);
}

}  // namespace

const stp_mach_ops STP_sttrans_ops = {
    .name = "sttrans",
    .enter_state = sttrans_enter_state,
    .check_conditions = sttrans_check_conditions,
    .get_state_name = sttrans_get_state_name,
};
