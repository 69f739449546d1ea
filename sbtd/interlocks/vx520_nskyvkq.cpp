// Interlocks of the nskyvkq service module and its remote unit (ports 1-4
// on both sides; 1-2 trunks, 3-4 user ports, port 4 with link settings):
// port 4's link settings follow its Preferred flag, loopback excludes the
// other end and dualCOs, LIN and the user ports' Threshold are one setting
// of both sides, the user ports' Preferred flags stay complementary, and
// smart loopback all or mac waits for LIN to be disabled.  The slot hook
// turns loopback off when a central office goes dualCOs.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/paired_converters.h"
#include "sbtd/interlocks/preferred_link.h"
#include "sbtd/interlocks/service_modules.h"

using namespace interlock;
using namespace interlock::service;

namespace {

constexpr const char *NSKYV_SRC = "vx520-nskyvkq_pl";

constexpr auto nskyv_link = preferred_link_rules(on_either(PORT_4), PL_HARDWARE_DUPLEX);
constexpr auto nskyv_threshold = threshold_rules(BOTH_SIDES);
constexpr auto local_preferred = preferred_pair(LOCAL, 3, 4);
constexpr auto remote_preferred = preferred_pair(REMOTE, 3, 4);
constexpr auto nskyv_smart = smart_loopback_rules(BOTH_SIDES);

// Loopback as on the paired converters, without their refusals of ports that have none.
constexpr std::span<const rule> nskyv_port_lists[] = {
    nskyv_link.list(),       paired::loopback_remote_trunk, paired::loopback_local_users, lin_on_both_sides,
    nskyv_threshold.list(),  local_preferred.list(),        remote_preferred.list(),      nskyv_smart.list(),
};
constexpr rule_set nskyv_port_set{NSKYV_SRC, nskyv_port_lists};

constexpr rule nskyv_slot_rules[] = {
    adjust(TAG_HOMING, on_local(SLOT_ELEMENT), is(V_ON),
           if_(admin_is(this_elem, TAG_OPERATION_TYPE, OPTYPE_CENTRAL_OFFICE)),
           {set(local_ports(USERS), TAG_LOOPBACK, V_OFF), set(remote_ports(TRUNKS), TAG_LOOPBACK, V_OFF)}),
};
constexpr std::span<const rule> nskyv_slot_lists[] = {nskyv_slot_rules};
constexpr rule_set nskyv_slot_set{NSKYV_SRC, nskyv_slot_lists};

}  // namespace

int nskyv_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(nskyv_port_set, elem, db, ent, set_op);
}

int nskyv_Slot_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(nskyv_slot_set, elem, db, ent, set_op);
}
