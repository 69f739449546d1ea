// Interlock support: staging changes in the config arrays, testing related
// values and finding related elements.
#include "sbtd/csl/interlock.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/csl/csl_paths.h"

#include <syslog.h>

namespace {

element *child_with_id(element *parent, int32_t id)
{
    for (list_head *p = parent->children.next; p != &parent->children; p = p->next) {
        element *c = list_entry(p, element, siblings);
        if (c->id == id)
            return c;
    }
    return nullptr;
}

// The module of the first remote link among the element's children.
element *remote_module_below(element *e)
{
    for (list_head *p = e->children.next; p != &e->children; p = p->next) {
        element *c = list_entry(p, element, siblings);
        if (c->remote_link)
            return c->remote_link->parent;
    }
    return nullptr;
}

// Gives the module on side `remote`. The other side is reached through the remote link of a child
// of the start, or else of a child of one of its physical siblings. With snmp_id set, the half
// whose portmap_variant equals it is picked from that module and its physical siblings; nullptr
// when there is none.
element *csl_find_module_slot(element *start, int32_t remote, int32_t snmp_id)
{
    element *me = nullptr;
    if (start->loc.remote == remote) {
        me = start;
    } else {
        me = remote_module_below(start);
        for (list_head *p = start->phy_siblings.next; !me && p != &start->phy_siblings; p = p->next)
            me = remote_module_below(list_entry(p, element, phy_siblings));
    }
    // An snmp_id of 0 takes whichever half was reached. It returns ahead of the assertion, so a
    // chassis may be the start as long as snmp_id is 0.
    if (!me || !snmp_id)
        return me;
    SB_ASSERT_TEXT(me->type == ELEMENT_SLOT, "me->type == ELEMENT_SLOT");
    if (to_slot(me)->portmap_variant == snmp_id)
        return me;
    for (list_head *p = me->phy_siblings.next; p != &me->phy_siblings; p = p->next) {
        element *s = list_entry(p, element, phy_siblings);
        if (s->type == ELEMENT_SLOT && to_slot(s)->portmap_variant == snmp_id)
            return s;
    }
    return nullptr;
}

element *csl_find_module_child(element *start, int32_t remote, int32_t snmp_id, int32_t number)
{
    element *module = csl_find_module_slot(start, remote, snmp_id);
    return module ? child_with_id(module, number) : nullptr;
}

// Calls fn for every child of e's parent and of each remote module linked
// from one of them; for a root, for e alone.
template <typename Fn>
void for_each_all_rm(element *e, Fn fn)
{
    element *parent = e->parent;
    if (!parent || parent == e) {
        fn(e);
        return;
    }
    for (list_head *p = parent->children.next; p != &parent->children; p = p->next) {
        element *c = list_entry(p, element, siblings);
        fn(c);
        if (!c->remote_link || !c->remote_link->parent)
            continue;
        // Two children linked into the same remote module make its children be visited twice. The
        // staging calls bear that: a second equal insert changes nothing and a second removal sets
        // the same flags.
        element *rp = c->remote_link->parent;
        for (list_head *q = rp->children.next; q != &rp->children; q = q->next)
            fn(list_entry(q, element, siblings));
    }
}

}  // namespace

int csl_insert(element *e, csldb *, const csl_entry *entry)
{
    csl_array *ary = csl_copy_find_or_insert(e);
    csl_entry *stored = csl_array_find(ary, entry->tag);
    if (!stored) {
        stored = csl_array_insert(ary, entry);
    } else {
        if (stored->v.ops->compare(&stored->v.d, &entry->v.d) == 0)
            return 0;
        // The old value is released through its own operations before they are replaced; the new
        // ones need not fit the old data.
        stored->v.ops->clear(&stored->v.d);
        stored->v.ops = entry->v.ops;
        stored->v.ops->copy(&stored->v.d, &entry->v.d);
        // A new value overrules an earlier csl_remove of the same tag; with the mark left on, the
        // entry would still be due to go back to its default.
        stored->flags &= ~CSL_ENTRY_TO_DEFAULT;
    }
    stored->flags |= CSL_ENTRY_CHANGED;
    return 1;
}

int csl_insert_int(element *e, csldb *db, uint32_t tag, int32_t value)
{
    csl_entry ent = {};
    ent.tag = tag;
    ent.v.ops = &oid_int32_ops;
    ent.v.d.i32 = value;
    return csl_insert(e, db, &ent);
}

// A failed read of the configured value falls through to the operational one, except for
// NOT_IN_CSL, which stages nothing. When both reads fail nothing is staged either, and no error is
// reported.
void csl_insert_admin(element *e, csldb *db, uint32_t tag)
{
    csl_entry ent;
    csl_entry_init_value(&ent, tag);
    int r = csl_get_setting(e, &ent, GET_OP_ADMIN);
    if (r == 0)
        csl_insert(e, db, &ent);
    else if (r != NOT_IN_CSL && csl_get_setting(e, &ent, GET_OP_OPER) == 0)
        csl_insert(e, db, &ent);
    ent.v.ops->clear(&ent.v.d);
}

void csl_insert_oper(element *e, csldb *db, uint32_t tag)
{
    csl_entry ent;
    csl_entry_init_value(&ent, tag);
    if (csl_get_setting(e, &ent, GET_OP_OPER) == 0)
        csl_insert(e, db, &ent);
    ent.v.ops->clear(&ent.v.d);
}

void csl_remove(element *e, csldb *, uint32_t tag)
{
    csl_entry *stored = csl_array_find(csl_copy_find_or_insert(e), tag);
    if (stored)
        stored->flags |= CSL_ENTRY_CHANGED | CSL_ENTRY_TO_DEFAULT;
}

void csl_insert_all_rm(element *e, csldb *db, const csl_entry *entry)
{
    for_each_all_rm(e, [&](element *x) { csl_insert(x, db, entry); });
}

void csl_insert_int_all_rm(element *e, csldb *db, uint32_t tag, int32_t value)
{
    for_each_all_rm(e, [&](element *x) { csl_insert_int(x, db, tag, value); });
}

void csl_remove_all_rm(element *e, csldb *db, uint32_t tag)
{
    for_each_all_rm(e, [&](element *x) { csl_remove(x, db, tag); });
}

// GET_OP_ADMIN looks in the store, GET_OP_OPER asks the element. With neither a value nor a
// default the answer is 0, the same as for a value out of range.
int csl_check_int(element *e, csldb *, uint32_t tag, int32_t lo, int32_t hi, int warn, int get_op)
{
    if (get_op != GET_OP_ADMIN && get_op != GET_OP_OPER)
        failure("BUG", __FILE__, __LINE__, "BUG");
    csl_entry val;
    csl_entry_init_value(&val, tag);
    const csl_entry *from = nullptr;
    if (get_op == GET_OP_ADMIN)
        from = csl_get_entry(&e->loc, tag);
    else if (csl_get_setting(e, &val, GET_OP_OPER) == 0)
        from = &val;
    if (!from)
        from = csl_get_default(tag, e);
    if (!from) {
        val.v.ops->clear(&val.v.d);
        return 0;
    }
    // `from` may point at a stored entry or a default, which are not released here; copying into
    // val lets the one clear at the end serve every source. A value read from the element already
    // lies in val.
    if (from != &val)
        val.v.ops->copy(&val.v.d, &from->v.d);

    csl_entry bound = {};
    bound.tag = tag;
    bound.v.ops = &oid_int32_ops;
    bound.v.d.i32 = lo;
    // Both bounds are inclusive: with lo 1 and hi 4, a value of 4 compares above 1 and equal to 4
    // and gives 1, while 5 fails the second test and gives 0.
    bool in_range = val.v.ops->compare(&val.v.d, &bound.v.d) >= 0;
    bound.v.d.i32 = hi;
    in_range = in_range && val.v.ops->compare(&val.v.d, &bound.v.d) <= 0;
    if (in_range && warn)
        csl_warn_rejected(e, &val, 0, nullptr);
    val.v.ops->clear(&val.v.d);
    return in_range;
}

int32_t csl_get_default_int(element *e, uint32_t tag)
{
    const csl_entry *ent = csl_get_default(tag, e);
    SB_STOP_IF(!ent);
    return ent->v.d.i32;
}

// A tag whose leaf has LEAF_PORT_IFINDEX asks for a port whatever `type` says. For example, port 2
// asking for a port with number 0 and remote 1 goes to its slot, over a remote link to the far
// slot, and to child 2 there. A pair of kinds without a case below gives nullptr.
element *get_element_ptr(element *e, uint32_t type, int32_t number, int32_t remote, int32_t snmp_id, uint32_t tag)
{
    const oid_entry *leaf = oidtree_csl(tag);
    element *found = nullptr;
    uint32_t want = type;
    if (leaf && (leaf->leaf.flags & LEAF_PORT_IFINDEX))
        want = ELEMENT_PORT;
    if (want == ELEMENT_PORT && leaf && (leaf->leaf.flags & LEAF_PORT_IFINDEX) && number == 0) {
        found = csl_find_module_child(e->parent, remote, snmp_id, e->id);
    } else if (want == e->type) {
        found = csl_find_module_child(e->parent, remote, snmp_id, number ? number : e->id);
    } else if (e->type == ELEMENT_SLOT && want == ELEMENT_PORT) {
        found = csl_find_module_child(e, remote, snmp_id, number ? number : 1);
    } else if (e->type == ELEMENT_SLOT && want == ELEMENT_CHASSIS) {
        found = csl_find_module_slot(e->parent, remote, snmp_id);
    } else if (e->type == ELEMENT_CHASSIS && want == ELEMENT_SLOT) {
        found = csl_find_module_child(e, remote, snmp_id, number ? number : 1);
    } else if (e->type == ELEMENT_PORT && want == ELEMENT_SLOT) {
        found = csl_find_module_slot(e->parent, remote, snmp_id);
    }
    // A miss is logged when a half was named; with snmp_id 0 it is silent, so callers have to test
    // for nullptr.
    if (!found && snmp_id)
        sbmlog(LOG_DEBUG, nullptr, "%s: Couldn't find other element %s.%d.%d %s\n", e->loc.text,
               get_table_name(want), snmp_id, number, remote ? "remote" : "local");
    return found;
}

// A default or a hardware value does not count here, while an entry marked to go back to its
// default still does as long as it lies in the array.
int csl_has_tag(element *e, csldb *, uint32_t tag)
{
    csl_array *ary = csl_find_loc(&e->loc);
    return ary && csl_array_find(ary, tag) ? 1 : 0;
}

int csl_has_val(element *e, csldb *, const csl_entry *entry)
{
    csl_array *ary = csl_find_loc(&e->loc);
    const csl_entry *stored = ary ? csl_array_find(ary, entry->tag) : nullptr;
    return stored && stored->v.ops->compare(&stored->v.d, &entry->v.d) == 0 ? 1 : 0;
}
