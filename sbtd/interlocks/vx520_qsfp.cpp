// Interlocks of the eight-port QSFP module (local only).  As a 40G
// repeater ports 1-4 and 5-8 are lane groups and all eight ports loop and
// run LIN together; as a 4x10G multiplexer port n is paired with port n+4.
// Groups and pairs keep their PRBS, loopback, enable and LIN settings equal;
// loopback on stops the PRBS generator and checker and is refused while
// LIN is enabled; a generator started or stopped turns loopback off in its
// group.  Protocol and I2C speed are one setting of all eight ports.
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"

using namespace interlock;

namespace {

constexpr const char *QSFP_SRC = "vx520-qsfp_pl";
constexpr int32_t OPTYPE_REPEATER_40G = 37;
constexpr int32_t OPTYPE_MUX_4X10G = 38;
constexpr int32_t PRBS_STOP = 2;

constexpr test repeater = admin_is(local_slot, TAG_OPERATION_TYPE, OPTYPE_REPEATER_40G);
constexpr test mux = admin_is(local_slot, TAG_OPERATION_TYPE, OPTYPE_MUX_4X10G);
constexpr test lin_not_enabled = admin_not(this_elem, TAG_LIN, V_ON);

constexpr uint32_t LOW_GROUP = ports(1, 4);
constexpr uint32_t HIGH_GROUP = ports(5, 8);
constexpr uint32_t ALL = ports(1, 8);

// "set tag := the new value on the group" for a group's ports on a repeater.
constexpr rule group_set(uint16_t tag, uint32_t group, when w)
{
    return adjust(tag, on_local(group), w, if_(repeater), {set_new(local_ports(group), tag)});
}
constexpr rule group_restore(uint16_t tag, uint32_t group)
{
    return restore_if(tag, on_local(group), if_(repeater), {reset(local_ports(group), tag)});
}

// ---- the PRBS generator rows -----------------------------------------------------------

constexpr rule gen_action(uint32_t group)
{
    return adjust(TAG_GEN_ACTION, on_local(group), any_value, if_(repeater),
                  {set_new(local_ports(group), TAG_GEN_ACTION), set(local_ports(group), TAG_LOOPBACK, V_OFF)});
}

constexpr rule prbs_gen_rules[] = {
    group_set(TAG_GEN_PATTERN, HIGH_GROUP, any_value),
    group_set(TAG_GEN_PATTERN, LOW_GROUP, any_value),
    gen_action(HIGH_GROUP),
    gen_action(LOW_GROUP),
};

// ---- the PRBS checker rows ---------------------------------------------------------------

constexpr rule prbs_check_rules[] = {
    group_set(TAG_CHECK_PATTERN, HIGH_GROUP, any_value),
    group_set(TAG_CHECK_PATTERN, LOW_GROUP, any_value),
    group_set(TAG_CHECK_ACTION, HIGH_GROUP, any_value),
    group_set(TAG_CHECK_ACTION, LOW_GROUP, any_value),

    group_restore(TAG_CHECK_DURATION, HIGH_GROUP),
    group_set(TAG_CHECK_DURATION, HIGH_GROUP, any_value),
    group_restore(TAG_CHECK_DURATION, LOW_GROUP),
    group_set(TAG_CHECK_DURATION, LOW_GROUP, any_value),

    group_restore(TAG_CHECK_UPDATE_FREQ, HIGH_GROUP),
    group_set(TAG_CHECK_UPDATE_FREQ, HIGH_GROUP, any_value),
    group_restore(TAG_CHECK_UPDATE_FREQ, LOW_GROUP),
    group_set(TAG_CHECK_UPDATE_FREQ, LOW_GROUP, any_value),
};

// ---- the ports -----------------------------------------------------------------------------

// The multiplexer's pairs, in the order their rules are tried.
constexpr uint32_t PAIRS[] = {port(3) | port(7), port(2) | port(6), port(4) | port(8), port(1) | port(5)};

// Loopback on the ports given, and on (3) stops generator and checker there.
constexpr rule loopback_off(uint32_t on, test type)
{
    return adjust(TAG_LOOPBACK, on_local(on), is(V_OFF), if_(type), {set_new(local_ports(on), TAG_LOOPBACK)});
}
constexpr rule loopback_on(uint32_t on, test type)
{
    return adjust(TAG_LOOPBACK, on_local(on), is(V_ON), all_of({type, lin_not_enabled}),
                  {set_new(local_ports(on), TAG_LOOPBACK), set(local_ports(on), TAG_GEN_ACTION, PRBS_STOP),
                   set(local_ports(on), TAG_CHECK_ACTION, PRBS_STOP)});
}
constexpr rule lin_set(uint32_t on, test type)
{
    return adjust(TAG_LIN, on_local(on), in(V_OFF, V_ON), if_(type), {set_new(local_ports(on), TAG_LIN)});
}
constexpr rule lin_restore(uint32_t on, test type)
{
    return restore_if(TAG_LIN, on_local(on), if_(type), {reset(local_ports(on), TAG_LIN)});
}
constexpr rule all_ports_set(uint16_t tag)
{
    return adjust(tag, on_local(ALL), any_value, no_conditions, {set_new(local_ports(ALL), tag)});
}
constexpr rule all_ports_restore(uint16_t tag) { return restore(tag, on_local(ALL), {reset(local_ports(ALL), tag)}); }

constexpr auto qsfp_port_rules = [] {
    rule_list<32> out{0, {}};
    for (uint32_t pair : PAIRS) {
        out.add(loopback_off(pair, mux));
        out.add(loopback_on(pair, mux));
    }
    out.add(loopback_off(ALL, repeater));
    out.add(loopback_on(ALL, repeater));
    // Whatever the operation type.
    out.add(refuse(TAG_LOOPBACK, on_local(ALL), is(V_ON), " Can't turn loopback on when LIN is enabled.\n",
                   if_(admin_is_logged(this_elem, TAG_LIN, V_ON))));

    out.add(group_set(TAG_ENABLE, HIGH_GROUP, in(V_OFF, V_ON)));
    out.add(group_restore(TAG_ENABLE, HIGH_GROUP));
    out.add(group_set(TAG_ENABLE, LOW_GROUP, in(V_OFF, V_ON)));
    out.add(group_restore(TAG_ENABLE, LOW_GROUP));

    for (uint32_t pair : PAIRS) {
        out.add(lin_set(pair, mux));
        out.add(lin_restore(pair, mux));
    }
    out.add(lin_set(ALL, repeater));
    out.add(lin_restore(ALL, repeater));

    for (uint16_t tag : {TAG_PROTO, TAG_I2C_SPEED}) {
        out.add(all_ports_set(tag));
        out.add(all_ports_restore(tag));
    }
    return out;
}();

constexpr std::span<const rule> prbs_gen_lists[] = {prbs_gen_rules};
constexpr std::span<const rule> prbs_check_lists[] = {prbs_check_rules};
constexpr std::span<const rule> port_lists[] = {qsfp_port_rules.list()};
constexpr rule_set prbs_gen_set{QSFP_SRC, prbs_gen_lists};
constexpr rule_set prbs_check_set{QSFP_SRC, prbs_check_lists};
constexpr rule_set port_set{QSFP_SRC, port_lists};

}  // namespace

int qsfp_PrbsGen_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(prbs_gen_set, elem, db, ent, set_op);
}

int qsfp_PrbsCheck_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(prbs_check_set, elem, db, ent, set_op);
}

int qsfp_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return interlock_run(port_set, elem, db, ent, set_op);
}
