// Spanning-tree engine: the topology change machine ("topoch").  Its states are
// named; it does not move yet.
#include "bridgewd/engine/machines.h"

#include <iterator>

namespace {

constexpr const char *topoch_state_names[] = {
    "INIT",
    "INACTIVE",
    "TCACTIVE",
    "DETECTED",
    "NOTIFIED_TC",
    "PROPAGATING",
    "ACKNOWLEDGED",
    "NOTIFIED_TCN",
    "TCFLUSH",
};

void topoch_enter_state(state_mach *) {}

uint32_t topoch_check_conditions(state_mach *)
{
    return 0;
}

const char *topoch_get_state_name(int state)
{
    return STP_state_name(topoch_state_names, std::size(topoch_state_names), state);
}

}  // namespace

const stp_mach_ops STP_topoch_ops = {
    .name = "topoch",
    .enter_state = topoch_enter_state,
    .check_conditions = topoch_check_conditions,
    .get_state_name = topoch_get_state_name,
};
