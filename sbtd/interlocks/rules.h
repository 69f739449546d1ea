// The interlock rule engine.  Every module's csl_adjust hook hands its
// request to interlock_run with the module's rule set: constant tables of
// rules, tried per tag in their listed order, the first that applies
// deciding.  A rule holds
//   - a selector: the requesting port numbers per side (a slot element is
//     "number 0") and the module part its slot must be (0: any part);
//   - a when-test on the request's value and the set operation;
//   - conditions: tests "X.tag admin|oper in lo..hi" on related elements,
//     all of them or any of them, each negatable and possibly logged;
//   - an effect: refuse with a text, accept, adjust (store the request, then
//     set, pin or reset related settings) or restore (reset own and related).
// Hooks keep no state and take no lock: they run under ro_tree_lock (write
// for sets, read for offered values) or on the poller thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

struct element;
struct csldb;
struct csl_entry;

namespace interlock {

// Tags the rule sets speak of (their MIB leaves' numbers).
constexpr uint16_t TAG_OPERATION_TYPE = 227;
constexpr uint16_t TAG_HOMING = 239;
constexpr uint16_t TAG_REDUNDANCY = 240;
constexpr uint16_t TAG_AUTONEG = 271;
constexpr uint16_t TAG_DUPLEX = 272;
constexpr uint16_t TAG_SPEED = 273;
constexpr uint16_t TAG_LOOPBACK = 277;
constexpr uint16_t TAG_ENABLE = 278;
constexpr uint16_t TAG_SELECT_LINK = 279;
constexpr uint16_t TAG_LIN = 280;
constexpr uint16_t TAG_AGING = 281;
constexpr uint16_t TAG_THRESHOLD = 287;
constexpr uint16_t TAG_MDI = 321;
constexpr uint16_t TAG_PROTO = 337;
constexpr uint16_t TAG_PREFERRED = 340;
constexpr uint16_t TAG_SMART_LOOPBACK = 549;
constexpr uint16_t TAG_VLAN_TAG_ACTION = 553;
constexpr uint16_t TAG_I2C_SPEED = 791;
// The PRBS generator and checker rows, indexed by the port's ifIndex.
constexpr uint16_t TAG_GEN_PATTERN = 1068;
constexpr uint16_t TAG_GEN_ACTION = 1071;
constexpr uint16_t TAG_CHECK_PATTERN = 1077;
constexpr uint16_t TAG_CHECK_DURATION = 1079;
constexpr uint16_t TAG_CHECK_ACTION = 1080;
constexpr uint16_t TAG_CHECK_UPDATE_FREQ = 1084;

// Enumeration values shared by the off/on, no/yes and disabled/enabled leaves.
constexpr int32_t V_OFF = 2;  // off, no, disable(d), half, singleCO, mdi
constexpr int32_t V_ON = 3;   // on, yes, enable(d), full, dualCOs, mdix
constexpr int32_t MDI_AUTOSENSE = 4;
constexpr int32_t SPEED_GIGABIT = 4;
constexpr int32_t SPEED_10G = 5;
constexpr int32_t OPTYPE_CONVERTER = 3;
constexpr int32_t OPTYPE_REPEATER = 4;
constexpr int32_t OPTYPE_SWITCH = 5;
constexpr int32_t OPTYPE_REDUNDANT = 12;
constexpr int32_t OPTYPE_CENTRAL_OFFICE = 13;

// ---- references to related elements -------------------------------------------------

enum ref_kind : uint8_t {
    REF_THIS,   // the requesting element itself
    REF_SLOT,   // the slot element of a side
    REF_PORT,   // port `number` of a side
    REF_PORTS,  // actions only: each port of `ports` of a side, in ascending order
};
enum side : uint8_t { LOCAL = 0, REMOTE = 1 };

struct ref {
    ref_kind kind;
    side where;
    int8_t number;
    uint8_t part;    // the module part (slot SNMP id) looked in; 0: the side's slot
    uint16_t ports;  // REF_PORTS: bit n for port n
};

constexpr ref this_elem{REF_THIS, LOCAL, 0, 0, 0};
constexpr ref local_slot{REF_SLOT, LOCAL, 0, 0, 0};
constexpr ref port_on(side s, int n, int part = 0)
{
    return {REF_PORT, s, static_cast<int8_t>(n), static_cast<uint8_t>(part), 0};
}
constexpr ref local_port(int n, int part = 0) { return port_on(LOCAL, n, part); }
constexpr ref remote_port(int n, int part = 0) { return port_on(REMOTE, n, part); }
// Ports of a side given as a mask (ports() and port() below); a port
// beyond 15 reads past `fits`, so such a table does not compile.
constexpr ref ports_on(side s, uint32_t mask, int part = 0)
{
    const uint16_t fits[1] = {static_cast<uint16_t>(mask)};
    return {REF_PORTS, s, 0, static_cast<uint8_t>(part), fits[mask >> 16]};
}
constexpr ref local_ports(uint32_t mask, int part = 0) { return ports_on(LOCAL, mask, part); }
constexpr ref remote_ports(uint32_t mask, int part = 0) { return ports_on(REMOTE, mask, part); }

// ---- conditions ---------------------------------------------------------------------

struct test {
    ref x;
    uint16_t tag;
    bool oper;    // the driver's value (else the stored one), default as fallback
    bool negate;  // "not X.tag ..."; a missing X makes the test false before negation
    bool logged;  // a test that holds logs "Command rejected because ..."
    int32_t lo, hi;
};

constexpr test admin_is(ref x, uint16_t tag, int32_t v) { return {x, tag, false, false, false, v, v}; }
constexpr test admin_is_logged(ref x, uint16_t tag, int32_t v) { return {x, tag, false, false, true, v, v}; }
constexpr test admin_not(ref x, uint16_t tag, int32_t v) { return {x, tag, false, true, false, v, v}; }
constexpr test oper_is(ref x, uint16_t tag, int32_t v) { return {x, tag, true, false, false, v, v}; }
constexpr test oper_is_logged(ref x, uint16_t tag, int32_t v) { return {x, tag, true, false, true, v, v}; }

// ---- actions ------------------------------------------------------------------------

enum action_kind : uint8_t {
    ACT_SET,        // X.tag := value, probed first with the related setter
    ACT_SET_NEW,    // X.tag := the request's value
    ACT_PIN_ADMIN,  // store X's configured value (else its hardware value)
    ACT_PIN_OPER,   // store X's hardware value
    ACT_RESET,      // X's stored entry back to default
};

struct action {
    action_kind kind;
    ref x;
    uint16_t tag;
    int32_t value;
};

constexpr action set(ref x, uint16_t tag, int32_t v) { return {ACT_SET, x, tag, v}; }
constexpr action set_new(ref x, uint16_t tag) { return {ACT_SET_NEW, x, tag, 0}; }
constexpr action pin_admin(ref x, uint16_t tag) { return {ACT_PIN_ADMIN, x, tag, 0}; }
constexpr action pin_oper(ref x, uint16_t tag) { return {ACT_PIN_OPER, x, tag, 0}; }
constexpr action reset(ref x, uint16_t tag) { return {ACT_RESET, x, tag, 0}; }

// ---- rules --------------------------------------------------------------------------

// Port numbers as a mask, bit n for port n; a slot element is bit 0.
constexpr uint32_t ports(int lo, int hi)
{
    uint32_t m = 0;
    for (int n = lo; n <= hi; n++)
        m |= 1u << n;
    return m;
}
constexpr uint32_t port(int n) { return 1u << n; }
constexpr uint32_t SLOT_ELEMENT = 1u << 0;
constexpr int MAX_PORT_NUMBER = 31;

struct selector {
    uint32_t local;   // requesting numbers on the local side
    uint32_t remote;  // ... on the remote side
    uint8_t part;     // the requesting element's slot must be this part (0: any)
};

constexpr selector on_local(uint32_t m, int part = 0) { return {m, 0, static_cast<uint8_t>(part)}; }
constexpr selector on_remote(uint32_t m, int part = 0) { return {0, m, static_cast<uint8_t>(part)}; }
constexpr selector on_either(uint32_t m, int part = 0) { return {m, m, static_cast<uint8_t>(part)}; }
constexpr selector on_side(side s, uint32_t m, int part = 0)
{
    return s == LOCAL ? on_local(m, part) : on_remote(m, part);
}

enum when_kind : uint8_t {
    WHEN_VALUES,             // value in lo..hi, not in a restore
    WHEN_VALUES_OR_RESTORE,  // the same, or a restore
    WHEN_RESTORE,            // in a restore only
    WHEN_ANY,                // any value, not in a restore
    WHEN_ALWAYS,             // every mode, restore included
};

struct when {
    when_kind kind;
    int32_t lo, hi;
};

constexpr when is(int32_t v) { return {WHEN_VALUES, v, v}; }
constexpr when in(int32_t lo, int32_t hi) { return {WHEN_VALUES, lo, hi}; }
constexpr when in_or_restore(int32_t lo, int32_t hi) { return {WHEN_VALUES_OR_RESTORE, lo, hi}; }
constexpr when on_restore{WHEN_RESTORE, 0, 0};
constexpr when any_value{WHEN_ANY, 0, 0};
constexpr when always{WHEN_ALWAYS, 0, 0};

enum effect_kind : uint8_t { EFF_REFUSE, EFF_ACCEPT, EFF_ADJUST, EFF_RESTORE };

constexpr size_t MAX_TESTS = 10;
constexpr size_t MAX_ACTIONS = 10;

struct conditions {
    bool any_of;  // a disjunction; else a conjunction
    uint8_t count;
    test tests[MAX_TESTS];
};

constexpr conditions build_conditions(bool any_of, std::initializer_list<test> tests)
{
    conditions c{any_of, 0, {}};
    for (const test &t : tests)
        c.tests[c.count++] = t;  // beyond MAX_TESTS: not a constant expression
    return c;
}
constexpr conditions all_of(std::initializer_list<test> tests) { return build_conditions(false, tests); }
constexpr conditions any_of(std::initializer_list<test> tests) { return build_conditions(true, tests); }
constexpr conditions if_(test t) { return build_conditions(false, {t}); }
constexpr conditions no_conditions{};

struct rule {
    uint16_t tag;
    selector sel;
    when w;
    conditions cond;
    effect_kind effect;
    const char *text;  // of a refusal
    uint8_t action_count;
    action actions[MAX_ACTIONS];
};

constexpr rule build_rule(uint16_t tag, selector sel, when w, conditions c, effect_kind eff, const char *text,
                          std::initializer_list<action> acts)
{
    rule r{tag, sel, w, c, eff, text, 0, {}};
    for (const action &a : acts)
        r.actions[r.action_count++] = a;  // beyond MAX_ACTIONS: not a constant expression
    return r;
}
constexpr rule refuse(uint16_t tag, selector sel, when w, const char *text, conditions c = no_conditions)
{
    return build_rule(tag, sel, w, c, EFF_REFUSE, text, {});
}
constexpr rule accept(uint16_t tag, selector sel, when w, conditions c = no_conditions)
{
    return build_rule(tag, sel, w, c, EFF_ACCEPT, nullptr, {});
}
constexpr rule adjust(uint16_t tag, selector sel, when w, conditions c, std::initializer_list<action> acts)
{
    return build_rule(tag, sel, w, c, EFF_ADJUST, nullptr, acts);
}
constexpr rule restore(uint16_t tag, selector sel, std::initializer_list<action> resets)
{
    return build_rule(tag, sel, on_restore, no_conditions, EFF_RESTORE, nullptr, resets);
}
// A restore whose conditions are tested in RESTORE_DEFAULT, where the commit flag is set.
constexpr rule restore_if(uint16_t tag, selector sel, conditions c, std::initializer_list<action> resets)
{
    return build_rule(tag, sel, on_restore, c, EFF_RESTORE, nullptr, resets);
}

// Rules made by a generator: up to N of them, in the order added.
template <size_t N>
struct rule_list {
    size_t count;
    rule rules[N];
    constexpr void add(const rule &r) { rules[count++] = r; }  // beyond N: not a constant expression
    constexpr std::span<const rule> list() const { return {rules, count}; }
};

// A rule set: the source name its assertions carry, and its rules as
// consecutive lists (a group's rules, the module's own), tried in order.
struct rule_set {
    const char *src;
    std::span<const std::span<const rule>> lists;
};

// The hook's answer for the request (CSL_NOT_HANDLED, CSL_REFUSED, 0, or a
// related setter's refusal).
int interlock_run(const rule_set &set, element *e, csldb *db, csl_entry *entry, int set_op);

// ---- the autonegotiation group ------------------------------------------------------------

enum an_variant : uint8_t {
    AN_PLAIN,
    AN_WITH_MDI,       // every pin and reset list ends with this port's MDI pinout
    AN_WITHOUT_SPEED,  // Speed is not handled, nor pinned or reset
};

constexpr size_t AN_GROUP_ROWS = 8;

// The group's rules on the selected ports, with up to `extra` rules of the
// module placed before group row `before` (0-based, in the group's order:
// AutoNegotiation 1-3, Duplex 1-2, Speed 1-3).
template <size_t Extra = 0>
using an_group_rules = rule_list<AN_GROUP_ROWS + Extra>;

// The MDI variant's last action: lists that start with a reset (switching
// autonegotiation on, restores) reset the pinout, the others pin it.
constexpr rule an_pins_and_resets(rule r, an_variant v)
{
    if (v == AN_WITH_MDI && r.effect != EFF_REFUSE)
        r.actions[r.action_count++] = r.effect == EFF_ADJUST && r.actions[0].kind != ACT_RESET
                                          ? pin_admin(this_elem, TAG_MDI)
                                          : reset(this_elem, TAG_MDI);
    return r;
}

template <size_t Extra = 0>
constexpr an_group_rules<Extra> an_group(selector sel, an_variant v, size_t before = 0,
                                         std::initializer_list<rule> inserted = {})
{
    const bool speed = v != AN_WITHOUT_SPEED;
    const ref me = this_elem;
    const conditions an_on = if_(admin_is(me, TAG_AUTONEG, V_ON));
    const rule restore_all = speed ? restore(0, sel, {reset(me, TAG_DUPLEX), reset(me, TAG_SPEED), reset(me, TAG_AUTONEG)})
                                   : restore(0, sel, {reset(me, TAG_DUPLEX), reset(me, TAG_AUTONEG)});
    rule group[AN_GROUP_ROWS] = {
        speed ? adjust(TAG_AUTONEG, sel, is(V_OFF), no_conditions, {pin_oper(me, TAG_DUPLEX), pin_oper(me, TAG_SPEED)})
              : adjust(TAG_AUTONEG, sel, is(V_OFF), no_conditions, {pin_oper(me, TAG_DUPLEX)}),
        speed ? adjust(TAG_AUTONEG, sel, is(V_ON), no_conditions, {reset(me, TAG_DUPLEX), reset(me, TAG_SPEED)})
              : adjust(TAG_AUTONEG, sel, is(V_ON), no_conditions, {reset(me, TAG_DUPLEX)}),
        restore_all,
        speed ? adjust(TAG_DUPLEX, sel, in(V_OFF, V_ON), an_on, {set(me, TAG_AUTONEG, V_OFF), pin_oper(me, TAG_SPEED)})
              : adjust(TAG_DUPLEX, sel, in(V_OFF, V_ON), an_on, {set(me, TAG_AUTONEG, V_OFF)}),
        restore_all,
        adjust(TAG_SPEED, sel, in(V_OFF, V_ON), an_on, {set(me, TAG_AUTONEG, V_OFF), pin_oper(me, TAG_DUPLEX)}),
        refuse(TAG_SPEED, sel, in(SPEED_GIGABIT, SPEED_10G), "Gigabit speeds are not supported.\n"),
        restore_all,
    };
    group[2].tag = TAG_AUTONEG;
    group[4].tag = TAG_DUPLEX;
    group[7].tag = TAG_SPEED;
    an_group_rules<Extra> out{0, {}};
    auto take_inserted = [&] {
        for (const rule &r : inserted)
            out.add(r);
    };
    for (size_t i = 0; i < AN_GROUP_ROWS; i++) {
        if (i == before)
            take_inserted();
        if (!speed && group[i].tag == TAG_SPEED)
            continue;
        out.add(an_pins_and_resets(group[i], v));
    }
    if (before >= AN_GROUP_ROWS)
        take_inserted();
    return out;
}

}  // namespace interlock
