// Rules the two paired remote-managed Ethernet converters (efrmyv, grmyv)
// share: Threshold of their ports, the loopback rules (the nskyvkq service
// module has the same), and the slot hook's Homing and Redundancy.  Each
// side has ports 1-4; 3 and 4 are the user ports.
#pragma once

#include "sbtd/interlocks/common_rules.h"

namespace interlock::paired {

constexpr selector PORT_4 = on_either(port(4));
constexpr selector TRUNKS_REMOTE = on_remote(ports(1, 2));
constexpr selector TRUNKS_EITHER = on_either(ports(1, 2));
constexpr selector USERS_LOCAL = on_local(ports(3, 4));
constexpr selector USERS_REMOTE = on_remote(ports(3, 4));

// Threshold moves on the four trunk ports together (LIN: lin_on_both_sides).
constexpr rule threshold_rules[] = {
    restore(TAG_THRESHOLD, TRUNKS_EITHER,
            {reset(local_port(1), TAG_THRESHOLD), reset(local_port(2), TAG_THRESHOLD),
             reset(remote_port(1), TAG_THRESHOLD), reset(remote_port(2), TAG_THRESHOLD)}),
    adjust(TAG_THRESHOLD, TRUNKS_EITHER, any_value, no_conditions,
           {set_new(local_port(1), TAG_THRESHOLD), set_new(local_port(2), TAG_THRESHOLD),
            set_new(remote_port(1), TAG_THRESHOLD), set_new(remote_port(2), TAG_THRESHOLD)}),
    refuse(TAG_THRESHOLD, on_either(ports(3, 4)), always, "User ports do not support the threshold command.\n"),
};

// Loopback rules 1-3 (remote trunk ports), 4-5 (ports without loopback)
// and 6-8 (local user ports); each module adds its own restores between.
constexpr rule loopback_remote_trunk[] = {
    adjust(TAG_LOOPBACK, TRUNKS_REMOTE, is(V_OFF), no_conditions,
           {set_new(remote_port(1), TAG_LOOPBACK), set_new(remote_port(2), TAG_LOOPBACK)}),
    refuse(TAG_LOOPBACK, TRUNKS_REMOTE, is(V_ON), TEXT_REMOTE_WHILE_LOCAL,
           any_of({oper_is_logged(local_port(3), TAG_LOOPBACK, V_ON),
                   oper_is_logged(local_port(4), TAG_LOOPBACK, V_ON)})),
    refuse(TAG_LOOPBACK, TRUNKS_REMOTE, is(V_ON), TEXT_DUAL_CO, if_(admin_is_logged(local_slot, TAG_HOMING, V_ON))),
};
constexpr rule loopback_not_supported[] = {
    refuse(TAG_LOOPBACK, on_local(ports(1, 2)), any_value, TEXT_NO_LOOPBACK),
    refuse(TAG_LOOPBACK, USERS_REMOTE, any_value, TEXT_NO_LOOPBACK),
};
constexpr rule loopback_local_users[] = {
    adjust(TAG_LOOPBACK, USERS_LOCAL, is(V_OFF), no_conditions,
           {set_new(local_port(3), TAG_LOOPBACK), set_new(local_port(4), TAG_LOOPBACK)}),
    refuse(TAG_LOOPBACK, USERS_LOCAL, is(V_ON), TEXT_LOCAL_WHILE_REMOTE,
           any_of({oper_is_logged(remote_port(1), TAG_LOOPBACK, V_ON),
                   oper_is_logged(remote_port(2), TAG_LOOPBACK, V_ON)})),
    refuse(TAG_LOOPBACK, USERS_LOCAL, is(V_ON), TEXT_DUAL_CO, if_(admin_is_logged(local_slot, TAG_HOMING, V_ON))),
};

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
