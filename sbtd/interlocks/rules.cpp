// The interlock rule engine: one walk over a module's rule tables per
// request, in the order selector, when-test, conditions, effect.
#include "sbtd/interlocks/rules.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/interlock.h"
#include "sbtd/interlocks/slotcsl.h"

namespace interlock {
namespace {

// What a set operation asks of the rules.
struct modes {
    bool check;
    bool commit;
    bool restore;
};

modes modes_of(int set_op)
{
    switch (set_op) {
    case SET_OP_CHECK:
        return {true, false, false};
    case SET_OP_COMMIT:
        return {false, true, false};
    case SET_OP_RESTORE_DEFAULT:
        return {false, true, true};
    default:
        return {false, false, false};  // SUPPORTED, and anything a caller should not have sent
    }
}

// One request as the rules see it.
struct request {
    const rule_set &set;
    element *e;
    csldb *db;
    csl_entry *entry;
    int set_op;
    modes m;
};

bool lists_tag(const rule_set &set, uint32_t tag)
{
    for (std::span<const rule> list : set.lists)
        for (const rule &r : list)
            if (r.tag == tag)
                return true;
    return false;
}

bool selects(const request &q, const selector &sel)
{
    const element *e = q.e;
    uint32_t mask = e->loc.remote == LOCAL ? sel.local : e->loc.remote == REMOTE ? sel.remote : 0;
    int32_t number = e->type == ELEMENT_PORT ? e->id : 0;
    if (number < 0 || number > MAX_PORT_NUMBER || !(mask & (1u << number)))
        return false;
    return slotcsl::_is_snmp_id(e->parent, sel.part, q.set.src);
}

bool when_holds(const request &q, const when &w)
{
    int32_t v = q.entry->v.d.i32;  // the leaf's enumeration number or integer
    bool in_range = v >= w.lo && v <= w.hi;
    switch (w.kind) {
    case WHEN_VALUES:
        return !q.m.restore && in_range;
    case WHEN_VALUES_OR_RESTORE:
        return q.m.restore || in_range;
    case WHEN_RESTORE:
        return q.m.restore;
    case WHEN_ANY:
        return !q.m.restore;
    case WHEN_ALWAYS:
        return true;
    }
    return false;
}

element *resolve(const request &q, const ref &x, uint16_t tag)
{
    switch (x.kind) {
    case REF_THIS:
        return q.e;
    case REF_SLOT:
        return get_element_ptr(q.e, ELEMENT_SLOT, 0, x.where, x.part, tag);
    case REF_PORT:
        return get_element_ptr(q.e, ELEMENT_PORT, x.number, x.where, x.part, tag);
    case REF_PORTS:
        break;  // actions only
    }
    return nullptr;
}

// Every test runs, also once the outcome is known: logged tests report.
bool conditions_hold(const request &q, const conditions &c)
{
    bool all = true, any = false;
    for (size_t i = 0; i < c.count; i++) {
        const test &t = c.tests[i];
        element *x = resolve(q, t.x, t.tag);
        bool holds = x && csl_check_int(x, q.db, t.tag, t.lo, t.hi, t.logged, t.oper ? GET_OP_OPER : GET_OP_ADMIN);
        if (t.negate)
            holds = !holds;
        all = all && holds;
        any = any || holds;
    }
    return c.any_of ? any : all;
}

// The value a "the new value" action stores: the request's, or in a
// restore the tag's default, computed only here.
int32_t new_value(const request &q)
{
    return q.m.restore ? csl_get_default_int(q.e, q.entry->tag) : q.entry->v.d.i32;
}

// 0, or the related setter's refusal that ends the hook.
int run_action_on(const request &q, const action &a, element *x)
{
    switch (a.kind) {
    case ACT_SET:
    case ACT_SET_NEW: {
        int32_t v = a.kind == ACT_SET ? a.value : new_value(q);
        int r = slotcsl::_check_set(x, a.tag, v);
        if (r)
            return r;
        if (q.m.commit)
            csl_insert_int(x, q.db, a.tag, v);
        return 0;
    }
    case ACT_PIN_ADMIN:
        if (q.m.commit)
            csl_insert_admin(x, q.db, a.tag);
        return 0;
    case ACT_PIN_OPER:
        if (q.m.commit)
            csl_insert_oper(x, q.db, a.tag);
        return 0;
    case ACT_RESET:
        if (q.m.commit)
            csl_remove(x, q.db, a.tag);
        return 0;
    }
    return 0;
}

// An action on a set of ports runs on each, lowest first, until one refuses.
int run_action(const request &q, const action &a)
{
    if (a.x.kind != REF_PORTS) {
        element *x = resolve(q, a.x, a.tag);
        return x ? run_action_on(q, a, x) : 0;
    }
    for (int n = 1; n <= MAX_PORT_NUMBER; n++) {
        if (!(a.x.ports & (1u << n)))
            continue;
        element *x = resolve(q, port_on(a.x.where, n, a.x.part), a.tag);
        int res = x ? run_action_on(q, a, x) : 0;
        if (res)
            return res;
    }
    return 0;
}

int run_actions(const request &q, const rule &r)
{
    for (size_t i = 0; i < r.action_count; i++) {
        int res = run_action(q, r.actions[i]);
        if (res)
            return res;  // what was marked so far stays for the caller's flush
    }
    return 0;
}

int apply(const request &q, const rule &r)
{
    switch (r.effect) {
    case EFF_REFUSE:
        // The poller and the startup restore have no one to read a text.
        if ((q.set_op == SET_OP_CHECK || q.set_op == SET_OP_COMMIT) && !in_poller())
            sbprintf(&q.e->msg, "%s", r.text);
        return CSL_REFUSED;
    case EFF_ACCEPT:
        if (q.m.commit)
            csl_insert(q.e, q.db, q.entry);
        return 0;
    case EFF_ADJUST:
        if (q.m.commit)
            csl_insert(q.e, q.db, q.entry);
        return run_actions(q, r);
    case EFF_RESTORE:
        if (q.m.commit)
            csl_remove(q.e, q.db, q.entry->tag);
        run_actions(q, r);  // resets only: never refuse
        return 0;
    }
    return CSL_NOT_HANDLED;
}

}  // namespace

int interlock_run(const rule_set &set, element *e, csldb *db, csl_entry *entry, int set_op)
{
    if (!lists_tag(set, entry->tag))
        return CSL_NOT_HANDLED;
    if (set_op == SET_OP_SUPPORTED && !slotcsl::_is_manageable(e))
        return CSL_REFUSED;
    const request q{set, e, db, entry, set_op, modes_of(set_op)};
    for (std::span<const rule> list : set.lists) {
        for (const rule &r : list) {
            if (r.tag != entry->tag || !selects(q, r.sel) || !when_holds(q, r.w))
                continue;
            if (r.cond.count && (!(q.m.check || q.m.commit) || !conditions_hold(q, r.cond)))
                continue;
            return apply(q, r);
        }
    }
    return CSL_NOT_HANDLED;
}

}  // namespace interlock
