// Interlocks of the hbnqz module (four local ports; 1 and 4 gigabit, 2
// and 3 100 Mbit/s): gigabit runs with autonegotiation on and full duplex,
// 100 Mbit/s on ports 2 and 3 without autonegotiation, 10 gigabit is
// refused, LIN moves in the port groups of the slot's operation type, and
// VLAN tags are ignored on all four ports at once.
#include "sbtd/interlocks/common_rules.h"
#include "sbtd/interlocks/interlocks.h"

using namespace interlock;

namespace {

constexpr const char *HBNQZ_SRC = "vx520-hbnqz_pl";
constexpr int32_t SPEED_100M = 3;
// The only action that spreads to the other ports; the rule tests for this value, so another
// action stays on the port where it was set.
constexpr int32_t VLAN_TAG_IGNORE = 4;
// Stands for the port being changed, which lets one rule serve several ports: a change on port 4
// adjusts port 4 and leaves port 1 alone.
constexpr ref me = this_elem;
// A union of two single ports; ports(1, 4) would be a range and take in 2 and 3.
constexpr selector GIGABIT_PORTS = on_local(port(1) | port(4));
constexpr selector FAST_PORTS = on_local(ports(2, 3));
constexpr selector ALL_PORTS = on_local(ports(1, 4));

// The gigabit coupling works from both ends. With port 1 at gigabit, autonegotiation off drops the
// speed to SPEED_100M, and duplex off does the same; setting gigabit again turns on whichever of
// the two is off. These conditions read the configured value, but the refusal on ports 2 and 3
// reads the operational speed. Each LIN restore must cover the same ports as its set rule:
// restoring port 1 resets 1 and 2 on a converter, 1 and 4 on a repeater.
constexpr rule hbnqz_rules[] = {
    adjust(TAG_AUTONEG, GIGABIT_PORTS, is(V_OFF), if_(admin_is(me, TAG_SPEED, SPEED_GIGABIT)),
           {set(me, TAG_SPEED, SPEED_100M), set(me, TAG_DUPLEX, V_ON), pin_admin(me, TAG_MDI)}),
    refuse(TAG_AUTONEG, FAST_PORTS, is(V_ON), "Change speed to 1Gbps before turning AutoNegotiation on.\n",
           if_(oper_is_logged(me, TAG_SPEED, SPEED_100M))),

    adjust(TAG_DUPLEX, GIGABIT_PORTS, is(V_OFF), if_(admin_is(me, TAG_SPEED, SPEED_GIGABIT)),
           {set(me, TAG_SPEED, SPEED_100M)}),

    adjust(TAG_SPEED, GIGABIT_PORTS, is(SPEED_GIGABIT), if_(admin_is(me, TAG_AUTONEG, V_OFF)),
           {set(me, TAG_AUTONEG, V_ON)}),
    adjust(TAG_SPEED, GIGABIT_PORTS, is(SPEED_GIGABIT), if_(admin_is(me, TAG_DUPLEX, V_OFF)),
           {set(me, TAG_DUPLEX, V_ON)}),
    refuse(TAG_SPEED, GIGABIT_PORTS, is(SPEED_10G), "10Gigabit speed is not supported.\n"),
    restore(TAG_SPEED, GIGABIT_PORTS, {reset(me, TAG_SPEED)}),
    adjust(TAG_SPEED, FAST_PORTS, is(SPEED_100M), if_(admin_is(me, TAG_AUTONEG, V_ON)),
           {set(me, TAG_AUTONEG, V_OFF)}),

    // The pairs: converter (1, 2) and (3, 4), repeater (1, 4) and (2, 3).
    lin_pair(ports(1, 2), OPTYPE_CONVERTER, 1, 2),
    lin_pair(ports(3, 4), OPTYPE_CONVERTER, 3, 4),
    adjust(TAG_LIN, ALL_PORTS, in(V_OFF, V_ON), operating_as(OPTYPE_REDUNDANT),
           {set_new(local_ports(ports(1, 4)), TAG_LIN)}),
    refuse(TAG_LIN, ALL_PORTS, in(V_OFF, V_ON), TEXT_LIN_IN_SWITCH_MODE,
           if_(admin_is_logged(local_slot, TAG_OPERATION_TYPE, OPTYPE_SWITCH))),
    lin_pair(port(1) | port(4), OPTYPE_REPEATER, 1, 4),
    lin_pair(ports(2, 3), OPTYPE_REPEATER, 2, 3),
    restore_if(TAG_LIN, on_local(ports(1, 2)), operating_as(OPTYPE_CONVERTER),
               {reset(local_ports(ports(1, 2)), TAG_LIN)}),
    restore_if(TAG_LIN, on_local(ports(3, 4)), operating_as(OPTYPE_CONVERTER),
               {reset(local_ports(ports(3, 4)), TAG_LIN)}),
    restore_if(TAG_LIN, ALL_PORTS, operating_as(OPTYPE_REDUNDANT), {reset(local_ports(ports(1, 4)), TAG_LIN)}),
    restore_if(TAG_LIN, on_local(port(1) | port(4)), operating_as(OPTYPE_REPEATER),
               {reset(local_ports(port(1) | port(4)), TAG_LIN)}),
    restore_if(TAG_LIN, on_local(ports(2, 3)), operating_as(OPTYPE_REPEATER),
               {reset(local_ports(ports(2, 3)), TAG_LIN)}),

    adjust(TAG_VLAN_TAG_ACTION, ALL_PORTS, is(VLAN_TAG_IGNORE), no_conditions,
           {set_new(local_ports(ports(1, 4)), TAG_VLAN_TAG_ACTION)}),
};

// A single list suffices because the autonegotiation rules are written out above, not taken from
// an_group.
constexpr std::span<const rule> hbnqz_lists[] = {hbnqz_rules};
constexpr rule_set hbnqz_set{HBNQZ_SRC, hbnqz_lists};

}  // namespace

// The operation type is only read here as a condition. No rule reacts to a change of it, so ports
// regrouped by a new type keep their LIN values until LIN is next set or restored.
int hbnqz_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(hbnqz_set, elem, db, ent, set_op);
}
