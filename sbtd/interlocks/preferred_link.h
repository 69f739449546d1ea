// Autonegotiation, duplex, speed and MDI pinout of a port that follow its
// Preferred flag (grmyv, nskyvkq, rm-ensk): with autonegotiation on, a
// fixed duplex, speed or pinout turns it off and pins the other settings,
// at the driver's configured values, or for the preferred port partly at
// the values the hardware runs; autonegotiation on resets them.
#pragma once

#include "sbtd/interlocks/common_rules.h"

namespace interlock {

enum preferred_link_variant : uint8_t {
    PL_HARDWARE_DUPLEX,  // the preferred port's duplex is pinned at the hardware's (nskyvkq)
    PL_HARDWARE_SPEED,   // and with a fixed duplex or pinout its speed too (grmyv)
    PL_NO_SPEED_PINS,    // speed is never pinned; resets stay (rm-ensk)
};

// The rule without its pins of Speed.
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

constexpr rule_list<14> preferred_link_rules(selector sel, preferred_link_variant v)
{
    const ref me = this_elem;
    const test an_on = admin_is(me, TAG_AUTONEG, V_ON);
    const conditions not_preferred = all_of({an_on, admin_not(me, TAG_PREFERRED, V_ON)});
    const conditions not_unpreferred = all_of({an_on, admin_not(me, TAG_PREFERRED, V_OFF)});
    const action preferred_speed = v == PL_HARDWARE_SPEED ? pin_oper(me, TAG_SPEED) : pin_admin(me, TAG_SPEED);
    auto restore_of = [&](uint16_t tag) {
        return restore(tag, sel,
                       {reset(me, TAG_DUPLEX), reset(me, TAG_SPEED), reset(me, TAG_MDI), reset(me, TAG_AUTONEG)});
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
               {set(me, TAG_AUTONEG, V_OFF), preferred_speed, pin_admin(me, TAG_MDI)}),
        restore_of(TAG_DUPLEX),

        adjust(TAG_SPEED, sel, in(V_OFF, V_ON), not_preferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_admin(me, TAG_DUPLEX), pin_admin(me, TAG_MDI)}),
        adjust(TAG_SPEED, sel, in(V_OFF, V_ON), not_unpreferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_oper(me, TAG_DUPLEX), pin_admin(me, TAG_MDI)}),
        refuse(TAG_SPEED, sel, in(SPEED_GIGABIT, SPEED_10G), TEXT_GIGABIT_NOT_CONFIGURABLE),
        restore_of(TAG_SPEED),

        // Adjusted like Duplex; autoSense (4) is left to the driver.
        adjust(TAG_MDI, sel, in(V_OFF, V_ON), not_preferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_admin(me, TAG_DUPLEX), pin_admin(me, TAG_SPEED)}),
        adjust(TAG_MDI, sel, in(V_OFF, V_ON), not_unpreferred,
               {set(me, TAG_AUTONEG, V_OFF), pin_oper(me, TAG_DUPLEX), preferred_speed}),
        restore_of(TAG_MDI),
    };
    rule_list<14> out{0, {}};
    for (const rule &r : rules)
        out.add(v == PL_NO_SPEED_PINS ? without_speed_pins(r) : r);
    return out;
}

}  // namespace interlock
