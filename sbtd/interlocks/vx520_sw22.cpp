// Interlocks of the sw22 switch module (local only): autonegotiation,
// duplex, speed and MDI pinout of ports 1 and 4 go together; port 4 is not
// switched in redundant mode; LIN moves in the port groups of the slot's
// operation type.
#include "sbtd/interlocks/common_rules.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/switch_mdi.h"

using namespace interlock;

namespace {

constexpr const char *SW22_SRC = "vx520-sw22_pl";
constexpr selector SW22_AN_PORTS = on_local(port(1) | port(4));

constexpr auto sw22_an = an_group(SW22_AN_PORTS, AN_WITH_MDI);

constexpr rule sw22_rules[] = {
    switches::mdi_rule(SW22_AN_PORTS),
    // Disabling port 4 is refused in redundant mode too.
    refuse(TAG_ENABLE, on_local(port(4)), in(V_OFF, V_ON), "tqsTorvPort 4 can not be enabled in redundant mode.\n",
           if_(admin_is_logged(local_slot, TAG_REDUNDANCY, V_ON))),

    lin_pair(ports(2, 3), OPTYPE_REPEATER, 2, 3),
    lin_pair(ports(1, 2), OPTYPE_CONVERTER, 1, 2),
    refuse(TAG_LIN, on_local(ports(1, 4)), in(V_OFF, V_ON), TEXT_LIN_IN_SWITCH_MODE,
           if_(admin_is_logged(local_slot, TAG_OPERATION_TYPE, OPTYPE_SWITCH))),
    lin_pair(ports(3, 4), OPTYPE_CONVERTER, 3, 4),
    lin_pair(port(1) | port(4), OPTYPE_REPEATER, 1, 4),
    adjust(TAG_LIN, on_local(ports(1, 3)), in(V_OFF, V_ON), operating_as(OPTYPE_REDUNDANT),
           {set_new(local_port(1), TAG_LIN), set_new(local_port(2), TAG_LIN), set_new(local_port(3), TAG_LIN)}),
};

constexpr std::span<const rule> sw22_lists[] = {sw22_an.list(), sw22_rules};
constexpr rule_set sw22_set{SW22_SRC, sw22_lists};

}  // namespace

int sw22_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(sw22_set, elem, db, ent, set_op);
}
