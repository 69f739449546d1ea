// Refusal texts, tests and rule forms that modules of several families
// share: loopback at one end of a line against the other, LIN moved on
// ports by the slot's operation type or on all ports of both sides, and
// the Preferred flag of a pair of user ports kept complementary.
#pragma once

#include "sbtd/interlocks/rules.h"

namespace interlock {

constexpr const char *TEXT_NO_LOOPBACK = "This port does not support loopback.\n";
constexpr const char *TEXT_REMOTE_WHILE_LOCAL = "Can not turn remote loopback on when local loopback is on.\n";
constexpr const char *TEXT_LOCAL_WHILE_REMOTE = "Can not turn local loopback on when remote loopback is on.\n";
constexpr const char *TEXT_DUAL_CO = "Loopback is not allowed in dualCOs configuration.\n";
constexpr const char *TEXT_LIN_IN_SWITCH_MODE = "Adjusting LIN is not supported in switch mode.\n";
constexpr const char *TEXT_GIGABIT_NOT_CONFIGURABLE = "Gigabit speed is not configurable.\n";
constexpr const char *TEXT_NO_MDI = "Adjusting mdi-pinout is not supported in this module.\n";

// "X Loopback oper = 3 (logged)".
constexpr test looped(ref x) { return oper_is_logged(x, TAG_LOOPBACK, V_ON); }

// "local slot OperationType admin = type".
constexpr conditions operating_as(int32_t type) { return if_(admin_is(local_slot, TAG_OPERATION_TYPE, type)); }
// LIN of local ports a and b together, for the requesting local ports, in one operation type.
constexpr rule lin_pair(uint32_t requesting, int32_t type, int a, int b)
{
    return adjust(TAG_LIN, on_local(requesting), in(V_OFF, V_ON), operating_as(type),
                  {set_new(local_port(a), TAG_LIN), set_new(local_port(b), TAG_LIN)});
}

// LIN is one setting of ports 1-4 on both sides: restore first, then the
// values (the two exclude each other, so the order decides nothing).
constexpr selector PORTS_1_4_EITHER = on_either(ports(1, 4));
inline constexpr rule lin_on_both_sides[] = {
    restore(TAG_LIN, PORTS_1_4_EITHER,
            {reset(local_ports(ports(1, 4)), TAG_LIN), reset(remote_ports(ports(1, 4)), TAG_LIN)}),
    adjust(TAG_LIN, PORTS_1_4_EITHER, in(V_OFF, V_ON), no_conditions,
           {set_new(local_ports(ports(1, 4)), TAG_LIN), set_new(remote_ports(ports(1, 4)), TAG_LIN)}),
};

// Preferred of a pair: the partner port takes the other value, then the
// request is stored.
constexpr rule preferred(ref me, ref partner, selector sel, int32_t value, conditions c = no_conditions)
{
    return adjust(TAG_PREFERRED, sel, is(value), c,
                  {set(partner, TAG_PREFERRED, value == V_OFF ? V_ON : V_OFF), set_new(me, TAG_PREFERRED)});
}
// The same with one more action at its end.
constexpr rule preferred_then(ref me, ref partner, selector sel, int32_t value, action then)
{
    rule r = preferred(me, partner, sel, value);
    r.actions[r.action_count++] = then;
    return r;
}

// The four Preferred rules of ports a and b on one side (each port, values
// no then yes), and with `restore_too` the restore of both.
constexpr rule_list<5> preferred_pair(side s, int a, int b, conditions c = no_conditions, bool restore_too = true)
{
    rule_list<5> out{0, {}};
    for (int32_t value : {V_OFF, V_ON}) {
        out.add(preferred(this_elem, port_on(s, b), on_side(s, port(a)), value, c));
        out.add(preferred(this_elem, port_on(s, a), on_side(s, port(b)), value, c));
    }
    if (restore_too)
        out.add(restore(TAG_PREFERRED, on_side(s, port(a) | port(b)),
                        {reset(port_on(s, a), TAG_PREFERRED), reset(port_on(s, b), TAG_PREFERRED)}));
    return out;
}

}  // namespace interlock
