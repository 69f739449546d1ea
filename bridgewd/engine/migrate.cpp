// Spanning-tree engine: the port protocol migration machine ("migrate").  Its states are
// named; it does not move yet.
#include "bridgewd/engine/machines.h"

#include <iterator>

namespace {

constexpr const char *migrate_state_names[] = {
    "INIT",
    "SEND_RSTP",
    "SENDING_RSTP",
    "SEND_STP",
    "SENDING_STP",
};

void migrate_enter_state(state_mach *) {}

uint32_t migrate_check_conditions(state_mach *)
{
    return 0;
}

const char *migrate_get_state_name(int state)
{
    return STP_state_name(migrate_state_names, std::size(migrate_state_names), state);
}

}  // namespace

const stp_mach_ops STP_migrate_ops = {
    .name = "migrate",
    .enter_state = migrate_enter_state,
    .check_conditions = migrate_check_conditions,
    .get_state_name = migrate_get_state_name,
};
