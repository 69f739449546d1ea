// Rules the two paired remote-managed Ethernet converters (efrmyv, grmyv)
// share: LIN and Threshold of their ports, and the slot hook's Homing and
// Redundancy.  Each side has ports 1-4; 3 and 4 are the user ports.
#pragma once

#include "sbtd/interlocks/rules.h"

namespace interlock::paired {

constexpr const char *TEXT_NO_LOOPBACK = "This port does not support loopback.\n";
constexpr const char *TEXT_REMOTE_WHILE_LOCAL = "Can not turn remote loopback on when local loopback is on.\n";
constexpr const char *TEXT_LOCAL_WHILE_REMOTE = "Can not turn local loopback on when remote loopback is on.\n";
constexpr const char *TEXT_DUAL_CO = "Loopback is not allowed in dualCOs configuration.\n";

constexpr selector PORT_4 = on_either(port(4));
constexpr selector TRUNKS_REMOTE = on_remote(ports(1, 2));
constexpr selector TRUNKS_EITHER = on_either(ports(1, 2));
constexpr selector USERS_LOCAL = on_local(ports(3, 4));
constexpr selector USERS_REMOTE = on_remote(ports(3, 4));

// LIN moves on all eight ports together; Threshold on the four trunk ports.
constexpr rule shared_port_rules[] = {
    restore(TAG_LIN, on_either(ports(1, 4)),
            {reset(local_port(1), TAG_LIN), reset(local_port(2), TAG_LIN), reset(local_port(3), TAG_LIN),
             reset(local_port(4), TAG_LIN), reset(remote_port(1), TAG_LIN), reset(remote_port(2), TAG_LIN),
             reset(remote_port(3), TAG_LIN), reset(remote_port(4), TAG_LIN)}),
    adjust(TAG_LIN, on_either(ports(1, 4)), in(V_OFF, V_ON), no_conditions,
           {set_new(local_port(1), TAG_LIN), set_new(local_port(2), TAG_LIN), set_new(local_port(3), TAG_LIN),
            set_new(local_port(4), TAG_LIN), set_new(remote_port(1), TAG_LIN), set_new(remote_port(2), TAG_LIN),
            set_new(remote_port(3), TAG_LIN), set_new(remote_port(4), TAG_LIN)}),
    restore(TAG_THRESHOLD, TRUNKS_EITHER,
            {reset(local_port(1), TAG_THRESHOLD), reset(local_port(2), TAG_THRESHOLD),
             reset(remote_port(1), TAG_THRESHOLD), reset(remote_port(2), TAG_THRESHOLD)}),
    adjust(TAG_THRESHOLD, TRUNKS_EITHER, any_value, no_conditions,
           {set_new(local_port(1), TAG_THRESHOLD), set_new(local_port(2), TAG_THRESHOLD),
            set_new(remote_port(1), TAG_THRESHOLD), set_new(remote_port(2), TAG_THRESHOLD)}),
    refuse(TAG_THRESHOLD, on_either(ports(3, 4)), always, "User ports do not support the threshold command.\n"),
};

// Loopback rules 1-3 (remote trunk ports) and 4-8; each module adds its own restores between.
constexpr rule loopback_remote_trunk[] = {
    adjust(TAG_LOOPBACK, TRUNKS_REMOTE, is(V_OFF), no_conditions,
           {set_new(remote_port(1), TAG_LOOPBACK), set_new(remote_port(2), TAG_LOOPBACK)}),
    refuse(TAG_LOOPBACK, TRUNKS_REMOTE, is(V_ON), TEXT_REMOTE_WHILE_LOCAL,
           any_of({oper_is_logged(local_port(3), TAG_LOOPBACK, V_ON),
                   oper_is_logged(local_port(4), TAG_LOOPBACK, V_ON)})),
    refuse(TAG_LOOPBACK, TRUNKS_REMOTE, is(V_ON), TEXT_DUAL_CO, if_(admin_is_logged(local_slot, TAG_HOMING, V_ON))),
};
constexpr rule loopback_local_users[] = {
    refuse(TAG_LOOPBACK, on_local(ports(1, 2)), any_value, TEXT_NO_LOOPBACK),
    refuse(TAG_LOOPBACK, USERS_REMOTE, any_value, TEXT_NO_LOOPBACK),
    adjust(TAG_LOOPBACK, USERS_LOCAL, is(V_OFF), no_conditions,
           {set_new(local_port(3), TAG_LOOPBACK), set_new(local_port(4), TAG_LOOPBACK)}),
    refuse(TAG_LOOPBACK, USERS_LOCAL, is(V_ON), TEXT_LOCAL_WHILE_REMOTE,
           any_of({oper_is_logged(remote_port(1), TAG_LOOPBACK, V_ON),
                   oper_is_logged(remote_port(2), TAG_LOOPBACK, V_ON)})),
    refuse(TAG_LOOPBACK, USERS_LOCAL, is(V_ON), TEXT_DUAL_CO, if_(admin_is_logged(local_slot, TAG_HOMING, V_ON))),
};

// Preferred rules 1-8 of the pair, one per port, side and value: the
// partner port takes the other value, then the request is stored.
constexpr rule preferred(ref me, ref partner, selector sel, int32_t value)
{
    return adjust(TAG_PREFERRED, sel, is(value), no_conditions,
                  {set(partner, TAG_PREFERRED, value == V_OFF ? V_ON : V_OFF), set_new(me, TAG_PREFERRED)});
}
// The same with one more action at its end.
constexpr rule preferred_then(ref me, ref partner, selector sel, int32_t value, action then)
{
    rule r = preferred(me, partner, sel, value);
    r.actions[r.action_count++] = then;
    return r;
}

// The slot hook: local slot only.
constexpr selector LOCAL_SLOT = on_local(SLOT_ELEMENT);
constexpr rule slot_rules[] = {
    adjust(TAG_HOMING, LOCAL_SLOT, is(V_ON), no_conditions,
           {set(local_port(3), TAG_LOOPBACK, V_OFF), set(local_port(4), TAG_LOOPBACK, V_OFF),
            set(remote_port(1), TAG_LOOPBACK, V_OFF), set(remote_port(2), TAG_LOOPBACK, V_OFF),
            set(this_elem, TAG_REDUNDANCY, V_ON)}),
    restore(TAG_REDUNDANCY, LOCAL_SLOT, {reset(this_elem, TAG_HOMING)}),
    adjust(TAG_REDUNDANCY, LOCAL_SLOT, is(V_OFF), no_conditions, {set(this_elem, TAG_HOMING, V_OFF)}),
};

}  // namespace interlock::paired
