// Spanning-tree engine: the path cost machine ("pcost").  Its states are
// named; it does not move yet.
#include "bridgewd/engine/machines.h"

#include <iterator>

namespace {

constexpr const char *pcost_state_names[] = {
    "AUTO",
    "FORCE",
    "STABLE",
};

void pcost_enter_state(state_mach *) {}

uint32_t pcost_check_conditions(state_mach *)
{
    return 0;
}

const char *pcost_get_state_name(int state)
{
    return STP_state_name(pcost_state_names, std::size(pcost_state_names), state);
}

}  // namespace

const stp_mach_ops STP_pcost_ops = {
    .name = "pcost",
    .enter_state = pcost_enter_state,
    .check_conditions = pcost_check_conditions,
    .get_state_name = pcost_get_state_name,
};
