// Rules the nskyvkq service module and the rm-ensk remote service unit
// share: autonegotiation, duplex, speed and MDI pinout of port 4 follow its
// Preferred flag (the unit pins no speed), and the smart-loopback actions
// that LIN excludes.
#pragma once

#include "sbtd/interlocks/common_rules.h"

namespace interlock::service {

constexpr uint32_t TRUNKS = ports(1, 2);
constexpr uint32_t USERS = ports(3, 4);
constexpr uint32_t PORT_4 = port(4);

// The module's rules take both sides, the unit's the remote side only.
enum sides : bool { REMOTE_ONLY = false, BOTH_SIDES = true };
constexpr selector on_sides(sides s, uint32_t m) { return s == BOTH_SIDES ? on_either(m) : on_remote(m); }

// The rule without its pins of Speed (resets stay).
constexpr rule without_speed_pins(rule r)
{
    rule out = r;
    out.action_count = 0;
    for (size_t i = 0; i < r.action_count; i++) {
        const action &a = r.actions[i];
        if (a.tag != TAG_SPEED || (a.kind != ACT_PIN_ADMIN && a.kind != ACT_PIN_OPER))
            out.actions[out.action_count++] = a;
    }
    return out;
}

// Port 4's link settings; the unit pins no speed.
constexpr rule_list<16> port4_link_rules(sides s)
{
    const selector sel = on_sides(s, PORT_4);
    const ref me = this_elem;
    const test an_on = admin_is(me, TAG_AUTONEG, V_ON);
    const conditions not_preferred = all_of({an_on, admin_not(me, TAG_PREFERRED, V_ON)});
    const conditions not_unpreferred = all_of({an_on, admin_not(me, TAG_PREFERRED, V_OFF)});
    const rule restore_all =
        restore(0, sel, {reset(me, TAG_DUPLEX), reset(me, TAG_SPEED), reset(me, TAG_MDI), reset(me, TAG_AUTONEG)});
    auto restore_of = [&](uint16_t tag) {
        rule r = restore_all;
        r.tag = tag;
        return r;
    };
    const rule rules[] = {
        adjust(TAG_AUTONEG, sel, is(V_OFF), if_(admin_is(me, TAG_PREFERRED, V_OFF)),
               {pin_admin(me, TAG_DUPLEX), pin_admin(me, TAG_SPEED), pin_admin(me, TAG_MDI)}),
        adjust(TAG_AUTONEG, sel, is(V_OFF), if_(admin_is(me, TAG_PREFERRED, V_ON)),
               {pin_oper(me, TAG_DUPLEX), pin_admin(me, TAG_SPEED), pin_admin(me, TAG_MDI)}),
        adjust(TAG_AUTONEG, sel, is(V_ON), no_conditions,
               {reset(me, TAG_DUPLEX), reset(me, TAG_SPEED), reset(me, TAG_MDI)}),
        restore_of(TAG_AUTONEG),

        adjust(TAG_DUPLEX, sel, in(V_OFF, V_ON), not_preferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_admin(me, TAG_SPEED), pin_admin(me, TAG_MDI)}),
        adjust(TAG_DUPLEX, sel, in(V_OFF, V_ON), not_unpreferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_admin(me, TAG_SPEED), pin_admin(me, TAG_MDI)}),
        restore_of(TAG_DUPLEX),

        adjust(TAG_SPEED, sel, in(V_OFF, V_ON), not_preferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_admin(me, TAG_DUPLEX), pin_admin(me, TAG_MDI)}),
        adjust(TAG_SPEED, sel, in(V_OFF, V_ON), not_unpreferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_oper(me, TAG_DUPLEX), pin_admin(me, TAG_MDI)}),
        refuse(TAG_SPEED, sel, in(SPEED_GIGABIT, SPEED_10G), TEXT_GIGABIT_NOT_CONFIGURABLE),
        restore_of(TAG_SPEED),

        adjust(TAG_MDI, sel, in(V_OFF, V_ON), not_preferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_admin(me, TAG_DUPLEX), pin_admin(me, TAG_SPEED)}),
        adjust(TAG_MDI, sel, in(V_OFF, V_ON), not_unpreferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_oper(me, TAG_DUPLEX), pin_admin(me, TAG_SPEED)}),
        restore_of(TAG_MDI),
    };
    rule_list<16> out{0, {}};
    for (const rule &r : rules)
        out.add(s == BOTH_SIDES ? r : without_speed_pins(r));
    return out;
}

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
