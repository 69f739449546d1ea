// Interlocks of the efrmyv converter (board id 376) and its remote module:
// autonegotiation, duplex and speed of port 4 follow the Preferred port,
// loopback excludes the other end, LIN and Threshold move together, the
// Preferred pair stays complementary, and the local slot's homing and
// redundancy go together.  MDI pinout is not adjustable on this module.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/paired_converters.h"

using namespace interlock;
using namespace interlock::paired;

namespace {

constexpr const char *EFRMYV_SRC = "vx520-efrmyv-376_pl";
// Stands for the element the request is made on, so one rule can serve whichever port its selector
// matches.
constexpr ref me = this_elem;

// Switching AutoNegotiation off needs fixed Duplex and Speed values: with Preferred off they are
// pinned from the admin values, with Preferred on from the operational ones. A Duplex or Speed
// change while AutoNegotiation is on switches it off and pins the other of the two by the same
// choice. Restoring any of the three resets all three, so no half of the group stays behind. The
// eight preferred rows cover both values on ports 3 and 4 of each side, and the partner is the
// other port of the same side.
constexpr rule efrmyv_rules[] = {
    adjust(TAG_AUTONEG, PORT_4, is(V_OFF), if_(admin_is(me, TAG_PREFERRED, V_OFF)),
           {pin_admin(me, TAG_DUPLEX), pin_admin(me, TAG_SPEED)}),
    adjust(TAG_AUTONEG, PORT_4, is(V_OFF), if_(admin_is(me, TAG_PREFERRED, V_ON)),
           {pin_oper(me, TAG_DUPLEX), pin_oper(me, TAG_SPEED)}),
    adjust(TAG_AUTONEG, PORT_4, is(V_ON), no_conditions, {reset(me, TAG_DUPLEX), reset(me, TAG_SPEED)}),
    restore(TAG_AUTONEG, PORT_4, {reset(me, TAG_DUPLEX), reset(me, TAG_SPEED), reset(me, TAG_AUTONEG)}),

    adjust(TAG_DUPLEX, PORT_4, in(V_OFF, V_ON),
           all_of({admin_is(me, TAG_AUTONEG, V_ON), admin_not(me, TAG_PREFERRED, V_ON)}),
           {set(me, TAG_AUTONEG, V_OFF), pin_admin(me, TAG_SPEED)}),
    adjust(TAG_DUPLEX, PORT_4, in(V_OFF, V_ON),
           all_of({admin_is(me, TAG_AUTONEG, V_ON), admin_not(me, TAG_PREFERRED, V_OFF)}),
           {set(me, TAG_AUTONEG, V_OFF), pin_oper(me, TAG_SPEED)}),
    restore(TAG_DUPLEX, PORT_4, {reset(me, TAG_DUPLEX), reset(me, TAG_SPEED), reset(me, TAG_AUTONEG)}),

    adjust(TAG_SPEED, PORT_4, in(V_OFF, V_ON),
           all_of({admin_is(me, TAG_AUTONEG, V_ON), admin_not(me, TAG_PREFERRED, V_ON)}),
           {set(me, TAG_AUTONEG, V_OFF), pin_admin(me, TAG_DUPLEX)}),
    adjust(TAG_SPEED, PORT_4, in(V_OFF, V_ON),
           all_of({admin_is(me, TAG_AUTONEG, V_ON), admin_not(me, TAG_PREFERRED, V_OFF)}),
           {set(me, TAG_AUTONEG, V_OFF), pin_oper(me, TAG_DUPLEX)}),
    refuse(TAG_SPEED, PORT_4, in(SPEED_GIGABIT, SPEED_10G), "Gigabit speeds are not supported.\n"),
    restore(TAG_SPEED, PORT_4, {reset(me, TAG_DUPLEX), reset(me, TAG_SPEED), reset(me, TAG_AUTONEG)}),

    refuse(TAG_MDI, PORT_4, in_or_restore(V_OFF, MDI_AUTOSENSE), TEXT_NO_MDI),

    preferred(local_port(3), local_port(4), on_local(port(3)), V_OFF),
    preferred(local_port(3), local_port(4), on_local(port(3)), V_ON),
    preferred(remote_port(4), remote_port(3), on_remote(port(4)), V_OFF),
    preferred(remote_port(4), remote_port(3), on_remote(port(4)), V_ON),
    preferred(remote_port(3), remote_port(4), on_remote(port(3)), V_OFF),
    preferred(remote_port(3), remote_port(4), on_remote(port(3)), V_ON),
    preferred(local_port(4), local_port(3), on_local(port(4)), V_OFF),
    preferred(local_port(4), local_port(3), on_local(port(4)), V_ON),
};

// Spans only refer to the rule arrays, so those must keep static storage for as long as the sets
// are used. Only efrmyv_rules is defined here; the other lists come in through the included
// headers, so an edit to them can reach beyond this module.
constexpr std::span<const rule> efrmyv_port_lists[] = {efrmyv_rules,           loopback_remote_trunk,
                                                       loopback_not_supported, loopback_local_users,
                                                       lin_on_both_sides,      threshold_rules};
constexpr std::span<const rule> efrmyv_slot_lists[] = {slot_rules};
constexpr rule_set efrmyv_port_set{EFRMYV_SRC, efrmyv_port_lists};
constexpr rule_set efrmyv_slot_set{EFRMYV_SRC, efrmyv_slot_lists};

}  // namespace

// Returns 0 when a rule took the request, a refusal code, or CSL_NOT_HANDLED when no rule matches,
// which leaves the request to the driver.
int efrmyv_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(efrmyv_port_set, elem, db, ent, set_op);
}

// Runs the slot rules alone, so a rule for a slot tag has to go into efrmyv_slot_lists; added to
// the port lists it would not be consulted here.
int efrmyv_Slot_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(efrmyv_slot_set, elem, db, ent, set_op);
}
