// Spanning-tree engine: the port role transitions machine ("roletrns").  Its states are
// named; it does not move yet.
#include "bridgewd/engine/machines.h"

#include <iterator>

namespace {

constexpr const char *roletrns_state_names[] = {
    "INIT_PORT",
    "BLOCK_PORT",
    "BLOCKED_PORT",
    "BACKUP_PORT",
    "ROOT_PROPOSED",
    "ROOT_AGREED",
    "REROOT",
    "ROOT_PORT",
    "REROOTED",
    "ROOT_LEARN",
    "ROOT_FORWARD",
    "DESIGNATED_PROPOSE",
    "DESIGNATED_SYNCED",
    "DESIGNATED_RETIRED",
    "DESIGNATED_PORT",
    "DESIGNATED_LISTEN",
    "DESIGNATED_LEARN",
    "DESIGNATED_FORWARD",
};

void roletrns_enter_state(state_mach *) {}

uint32_t roletrns_check_conditions(state_mach *)
{
    return 0;
}

const char *roletrns_get_state_name(int state)
{
    return STP_state_name(roletrns_state_names, std::size(roletrns_state_names), state);
}

}  // namespace

const stp_mach_ops STP_roletrns_ops = {
    .name = "roletrns",
    .enter_state = roletrns_enter_state,
    .check_conditions = roletrns_check_conditions,
    .get_state_name = roletrns_get_state_name,
};
