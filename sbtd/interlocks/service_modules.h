// Rules the nskyvkq service module and the rm-ensk remote service unit
// share: Threshold of the user ports, and the smart-loopback actions that
// LIN excludes.  Port 4's link settings: preferred_link.h.
#pragma once

#include "sbtd/interlocks/common_rules.h"

namespace interlock::service {

constexpr uint32_t TRUNKS = ports(1, 2);
constexpr uint32_t USERS = ports(3, 4);
constexpr uint32_t PORT_4 = port(4);

// The module's rules take both sides, the unit's the remote side only.
enum sides : bool { REMOTE_ONLY = false, BOTH_SIDES = true };
constexpr selector on_sides(sides s, uint32_t m) { return s == BOTH_SIDES ? on_either(m) : on_remote(m); }

// Threshold: refused on the trunks, one setting of the user ports.
constexpr rule_list<3> threshold_rules(sides s)
{
    const action set_local = set_new(local_ports(USERS), TAG_THRESHOLD);
    const action set_remote = set_new(remote_ports(USERS), TAG_THRESHOLD);
    const action reset_local = reset(local_ports(USERS), TAG_THRESHOLD);
    const action reset_remote = reset(remote_ports(USERS), TAG_THRESHOLD);
    const selector users = on_sides(s, USERS);
    rule_list<3> out{0, {}};
    out.add(refuse(TAG_THRESHOLD, on_sides(s, TRUNKS), always, "Trunk ports do not support the threshold command.\n"));
    out.add(s == BOTH_SIDES ? adjust(TAG_THRESHOLD, users, any_value, no_conditions, {set_local, set_remote})
                            : adjust(TAG_THRESHOLD, users, any_value, no_conditions, {set_remote}));
    out.add(s == BOTH_SIDES ? restore(TAG_THRESHOLD, users, {reset_local, reset_remote})
                            : restore(TAG_THRESHOLD, users, {reset_remote}));
    return out;
}

// SmartLoopbackAction all (3) on any port and mac (7) on the user ports,
// while this port's LIN is enabled.
constexpr int32_t SMART_LOOPBACK_ALL = 3;
constexpr int32_t SMART_LOOPBACK_MAC = 7;
constexpr rule_list<2> smart_loopback_rules(sides s)
{
    const conditions lin_enabled = if_(admin_is_logged(this_elem, TAG_LIN, V_ON));
    rule_list<2> out{0, {}};
    out.add(refuse(TAG_SMART_LOOPBACK, on_sides(s, ports(1, 4)), is(SMART_LOOPBACK_ALL),
                   "Can not use loopback all when LIN is enabled.\n", lin_enabled));
    out.add(refuse(TAG_SMART_LOOPBACK, on_sides(s, USERS), is(SMART_LOOPBACK_MAC),
                   "Can not use loopback mac when LIN is enabled.\n", lin_enabled));
    return out;
}

}  // namespace interlock::service
