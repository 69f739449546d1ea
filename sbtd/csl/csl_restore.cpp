// Type locking and the plug-in restore: which module a config array was
// made for, what happens to its settings when a module comes up, how a
// location is configured ahead of its module, and how defaults are restored
// on request.
//
// Everything here runs under the write lock of ro_tree_lock; the COMMITs it
// issues reach the hardware through the write queue.
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/csl/shims.h"

#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/version_record.h"
#include "sbtd/auth/loc-auth.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <syslog.h>

namespace {

constexpr uint32_t TAG_SLOT_CLEAR_TYPE = 244;
constexpr int32_t CLEAR_TYPE_CLEAR = 3;
constexpr uint32_t TAG_PORT_ZONE_IFINDEX = 348;

constexpr int LOCK_NONE = 0;
constexpr int LOCK_SLOT = 1;
constexpr int LOCK_PORT = 2;

constexpr uint32_t IFINDEX_CHASSIS = 100000;
constexpr uint32_t IFINDEX_SLOT = 1000;
constexpr uint32_t IFINDEX_SLOTS = 100;

int csl_lock_level(const element *e)
{
    if (csl_type_locking != CSL_TYPE_LOCKING_ENABLED)
        return LOCK_NONE;
    return e->type == ELEMENT_SLOT ? LOCK_SLOT : e->type == ELEMENT_PORT ? LOCK_PORT : LOCK_NONE;
}

const char *text_or(const char *text, const char *none)
{
    return text ? text : none;
}

// The name of a leaf for the restore's lines: a meta-MIB node has no enum name.
const char *leaf_name(const oid_entry *leaf)
{
    const uint32_t tag = leaf->leaf.tag;
    if (is_csl_tag_metamib(tag))
        return leaf->pname ? leaf->pname : leaf->name;
    return get_enum_name(tag);
}

// Removes the stored entry of a tag: true when there was one.
bool csl_drop_entry(const location *loc, uint32_t tag)
{
    csl_entry *stored = csl_get_entry(loc, tag);
    if (!stored)
        return false;
    csl_entry_destroy(stored);
    return true;
}

// A value text for the restore's lines; secrets never in the clear, and a
// caller's text with line breaks kept on its line.
struct value_text {
    std::string text;
    explicit value_text(const csl_entry *ent, bool raw)
    {
        if (tag_is_secret(ent->tag)) {
            text = SECRET_MASK;
            return;
        }
        char *t = raw ? ent->v.ops->to_text(&ent->v.d) : csl_entry_value_text(ent);
        text = t ? log_text(t) : SECRET_MASK;
        free(t);
    }
    const char *c_str() const { return text.c_str(); }
};

// The value to restore of a leaf, in the entry: the hardware's own for a
// configured module that keeps its values, else the stored one or the
// default.  False when the leaf is skipped.
bool restore_value(element *e, int configured, const oid_entry *leaf, csl_entry *ent, bool *dropped)
{
    const uint32_t tag = ent->tag;
    if (!configured || !(e->flags & ELEM_KEEPS_CONFIG) || (leaf->leaf.flags & LEAF_PLUGIN_PUSH))
        return csl_getting(e, &e->loc, ent, GET_OP_ADMIN, nullptr) == 0;
    int r;
    if (is_csl_tag_metamib(tag)) {
        r = metamib_get_value(e, tag, &ent->v, GET_OP_ADMIN);
        if (r == CSL_NO_VALUE) {
            sbmlog(7, nullptr, "%s: skipping restore of unsupported METAMIB object %s (push HWadmin?)\n",
                   e->loc.text, leaf_name(leaf));
            return false;
        }
    } else {
        r = csl_get_setting(e, ent, GET_OP_ADMIN);
    }
    if (r == NOT_IN_CSL) {
        sbmlog(7, nullptr, "%s: %s: GET_OP_ADMIN driver returns NOT_IN_CSL.\n", e->loc.text, leaf_name(leaf));
        return false;
    }
    if (r == 0) {
        if (!oid_value_eq_ns(leaf, &ent->v.d))
            *dropped = csl_drop_entry(&e->loc, tag);
        return true;
    }
    if (csl_get_setting(e, ent, GET_OP_OPER) != 0)
        return false;
    *dropped = csl_drop_entry(&e->loc, tag);
    return true;
}

void restore_leaf(element *e, int configured, const oid_entry *leaf, csl_entry *ent)
{
    const char *where = e->loc.text;
    const char *name = leaf_name(leaf);
    bool dropped = false;
    if (!restore_value(e, configured, leaf, ent, &dropped))
        return;
    if (oid_value_eq_ns(leaf, &ent->v.d)) {
        if (dropped)
            sbmlog(7, nullptr, "%s: %s: GET_OP_ADMIN matches ns value, removed\n", where, name);
        return;
    }
    if (csl_flush_setting(e, ent, SET_OP_SUPPORTED, nullptr) != 0) {
        if (dropped)
            sbmlog(7, nullptr, "%s: %s: SET_OP_SUPPORTED '%s' failed, removed\n", where, name,
                   value_text(ent, false).c_str());
        return;
    }
    if (!configured || (leaf->leaf.flags & LEAF_PLUGIN_PUSH)) {
        sbmlog(7, nullptr, "%s %s COMMIT for %s value=%s", "csl_restore_settings", where, name,
               value_text(ent, true).c_str());
        csl_flush_setting(e, ent, SET_OP_COMMIT, nullptr);
    } else if (e->flags & ELEM_KEEPS_CONFIG) {
        const csl_entry *d = csl_get_default(ent->tag, e);
        if (d && ent->v.ops->compare(&d->v.d, &ent->v.d) != 0) {
            csl_array *ary = csl_user_find_or_insert(&e->loc);
            csl_drop_entry(&e->loc, ent->tag);
            csl_array_insert(ary, ent);
            sbmlog(7, nullptr, "%s: %s: '%s' inserted\n", where, name, value_text(ent, false).c_str());
        } else if (dropped) {
            sbmlog(7, nullptr, "%s: %s: GET_OP_ADMIN '%s' matches default, removed\n", where, name,
                   value_text(ent, false).c_str());
        }
    } else if (dropped) {
        sbmlog(7, nullptr, "%s: %s: restore not allowed, removed\n", where, name);
    }
}

void restore_row_leaf(element *e, int configured, const oid_entry *leaf)
{
    if ((leaf->leaf.flags & LEAF_RESTORE_MASK) != LEAF_RESTORE_MATCH)
        return;
    csl_entry ent;
    csl_entry_init_value(&ent, leaf->leaf.tag);
    restore_leaf(e, configured, leaf, &ent);
    ent.v.ops->clear(&ent.v.d);
}

// An element's settings are every column of its row: its own table's, those
// of the entries extending it and those of the tables indexed by its
// ifIndex, which the store keeps at the element's location; then its
// meta-MIB variables.
template <typename F>
void for_each_row_leaf(const oid_entry *table, F f)
{
    for (const oid_entry *const *item = table->items; item && *item; item++)
        f(*item);
    for (const oid_entry *const *var = metamib_all_children(table); var && *var; var++)
        f(*var);
}

// Applies the stored settings of an element coming up, or adopts the values
// of a configured module that keeps its own.
void csl_restore_settings(element *e, int configured)
{
    const oid_entry *table = oidtree_table(e->loc.table);
    SB_ASSERT_TEXT(table, "table");
    for_each_row_leaf(table, [&](const oid_entry *leaf) { restore_row_leaf(e, configured, leaf); });
}

// Drops the zone mapping of a port array whose source lies in a slot that
// got a new module.
void csl_unmap_zone(csl_array *port_ary, void *arg)
{
    const location *slot_loc = static_cast<const location *>(arg);
    const csl_entry *zone = csl_array_find(port_ary, TAG_PORT_ZONE_IFINDEX);
    if (!zone)
        return;
    const uint32_t ifindex = zone->v.d.u32;
    if (ifindex / IFINDEX_CHASSIS != slot_loc->idx[0] || (ifindex / IFINDEX_SLOT) % IFINDEX_SLOTS != slot_loc->idx[1])
        return;
    location source;
    loc_from_ifindex(&source, ifindex);
    const location port_loc = port_ary->loc;
    sbmlog(6, nullptr, "Removing zone mapping %s -> %s because %s is a new slot.\n", source.text, port_loc.text,
           slot_loc->text);
    csl_integer_set(&port_loc, TAG_PORT_ZONE_IFINDEX, 0, SET_OP_COMMIT, nullptr);
}

void csl_restore_element_defaults(element *e, sbuf *message, int with_children)
{
    SB_ASSERT_TEXT(e, "obj");
    if (with_children)
        for (list_head *p = e->children.next; p != &e->children; p = p->next)
            csl_restore_element_defaults(list_entry(p, element, siblings), message, 1);
    if (const oid_entry *table = oidtree_table(e->loc.table))
        for_each_row_leaf(table, [&](const oid_entry *leaf) {
            SB_ASSERT_TEXT(leaf->leaf.tag, "oe->leaf.tag");
            csl_entry ent;
            if (csl_pickup_config(e, &e->loc, leaf, &ent, GET_OP_DEFAULT) != 1)
                return;
            csl_hl_setting(&e->loc, &ent, SET_OP_RESTORE_DEFAULT, nullptr);
            ent.v.ops->clear(&ent.v.d);
        });
    restore_table_defaults(&e->loc, e, message, 0);
    if (message)
        sbprintf(message, "Restored defaults for %s.\n", e->loc.text);
}

struct restore_walk {
    const location *loc;
    int with_children;
    sbuf *message;
};

void restore_array(csl_array *ary, void *arg)
{
    const auto *w = static_cast<const restore_walk *>(arg);
    const bool below = w->with_children ? loccmp_or_child(w->loc, &ary->loc) == 0
                                        : loccmp_or_base(w->loc, &ary->loc) == 0;
    if (!below || !_server_side_is_loc_authed(&ary->loc, LOC_AUTH_WRITE, w->message))
        return;
    if (!csl_is_csp_loc(&ary->loc)) {
        csl_remove_config(ary);
        return;
    }
    if (w->message)
        sbprintf(w->message, "Removed configuration for %.*s.\n", LOC_TEXT_SIZE, ary->loc.text);
    // The record stays while its element is there: it still names the module.
    if (csl_ro_element(&ary->loc))
        csl_clear_array(ary);
    else
        csl_remove_config(ary);
}

}  // namespace

void csl_set_this_object(csl_array *ary, element *e)
{
    SB_ASSERT_TEXT(e->type, "obj->type");
    ary->type = e->type;
    free(ary->model);
    ary->model = e->model_name ? strdup(e->model_name) : nullptr;
    ary->revision = static_cast<uint32_t>(element_rev(e));
}

int csl_match_slot(csl_array *ary, element *e)
{
    if (csl_lock_level(e) == LOCK_PORT) {
        element *parent = e->parent;
        if (!parent || parent == e)
            return 0;
        csl_array *parent_ary = csl_find_loc(&parent->loc);
        return parent_ary ? csl_match_slot(parent_ary, parent) : 0;
    }
    // A record without a model name is matched by its type alone.
    const bool same = (ary->type == e->type &&
                       (!ary->model || (e->model_name && strcasecmp(ary->model, e->model_name) == 0))) ||
                      maybe_it_was_renamed(ary, e);
    if (same) {
        if (lasting_condition(std::string(e->loc.text) + " type differs", false))
            sbmlog(7, nullptr, "csl_match_slot: %s matches its configuration again\n", e->loc.text);
        return 0;
    }
    // Asked many times a pass: said once while another type stands there.
    if (lasting_condition(std::string(e->loc.text) + " type differs", true, "configuration type mismatch", 7))
        sbmlog(7, nullptr, "csl_match_slot failed: csl[%d:%d:%s] detected[%d:%d:%s]\n", static_cast<int>(ary->type),
               static_cast<int>(ary->revision), text_or(ary->model, ""), static_cast<int>(e->type),
               static_cast<int>(element_rev(e)), text_or(e->model_name, ""));
    return 1;
}

int csl_element_locked(element *e)
{
    if (is_unknown(e))
        return 1;
    csl_array *ary = csl_find_loc(&e->loc);
    if (!ary || csl_unrecorded(ary))
        return 0;
    return csl_match_slot(ary, e);
}

int csl_configure_object(const location *loc, const char *name, uint32_t revision)
{
    // A wildcard would record its model on whichever array it meets.
    if (is_wildcard_loc(loc) || (csl_is_csp_loc(loc) && ro_tree && !sane_location(ro_tree, loc)))
        return CSL_BAD_LOCATION;
    csl_array *ary = csl_find_loc(loc);
    if (!ary) {
        // Only a place an element can stand keeps a record ahead of its
        // module; a call that records nothing adds nothing to the store.
        if (!((name && *name) || revision) || !csl_is_csp_loc(loc))
            return csl_ro_element(loc) ? 0 : CSL_NO_ELEMENT;
        ary = csl_add_config(loc);
        ary->type = loc->table;
    }
    if (revision) {
        if (ary->revision && ary->revision != revision)
            return CSL_TYPE_MISMATCH;
        ary->revision = revision;
    }
    if (name && *name) {
        if (!ary->model) {
            ary->model = strdup(name);
            SB_ASSERT(ary->model);
        } else if (strcasecmp(ary->model, name) != 0) {
            return CSL_TYPE_MISMATCH;
        }
    }
    return csl_ro_element(loc) ? 0 : CSL_NO_ELEMENT;
}

namespace {

struct settings_walk {
    const location *loc;
    bool held;
};

// Whether the store holds a setting at loc or below it: a record that
// holds none but its model keeps nothing for anyone.
bool holds_settings(const location *loc)
{
    settings_walk w = {loc, false};
    csl_list_for_each_table(
        TABLE_ANY,
        [](csl_array *ary, void *arg) {
            auto *walk = static_cast<settings_walk *>(arg);
            if (walk->held || loccmp_or_child(walk->loc, &ary->loc) != 0)
                return;
            for (int32_t i = 0; i < ary->size && !walk->held; i++)
                walk->held = ary->array[i].tag != 0;
        },
        &w);
    return w.held;
}

}  // namespace

bool over_a_modules_configuration(element *e)
{
    element *s = e->type == ELEMENT_PORT ? e->parent : e;
    if (!s || s->type != ELEMENT_SLOT || !span_owner(s))
        return false;
    const csl_array *ary = csl_find_loc(&s->loc);
    return ary && !csl_unrecorded(ary) && ary->model &&
           (!s->model_name || strcasecmp(ary->model, s->model_name) != 0);
}

namespace {

// Settings kept for a port the module that came into the slot does not
// have were taken while the slot was empty: the module cannot hold them, as
// it would refuse them now, so each is said and dropped.
void csl_drop_past_ports(element *slot)
{
    csl_list_for_each_table(
        TABLE_ANY,
        [](csl_array *ary, void *arg) {
            const element *s = static_cast<const element *>(arg);
            location at;
            if (loc_row_element(&ary->loc, &at) != 1 || at.table != TABLE_PORT || at.remote != s->loc.remote ||
                loc_chassis(&at) != loc_chassis(&s->loc) || loc_slot(&at) != loc_slot(&s->loc) ||
                loc_port(&at) <= s->nmaxchildren)
                return;
            sbmlog(LOG_WARNING, nullptr, "%s: %s has no port %d: the settings kept for it are dropped\n",
                   ary->loc.text, text_or(s->model_name, "the module"), static_cast<int>(loc_port(&at)));
            csl_remove_config(ary);
        },
        slot);
}

}  // namespace

void csl_plugged_in(element *e, int configured, int restore)
{
    SB_ASSERT_TEXT(e->flags & ELEM_PLUGGED_IN, "obj->plugged_in");
    SB_ASSERT_TEXT(csl_type_locking != 0, "csl_type_locking == 0");
    SB_ASSERT_TEXT(csl_type_locking == CSL_TYPE_LOCKING_DISABLED || csl_type_locking == CSL_TYPE_LOCKING_ENABLED,
                   "csl_type_locking != LOCK_ENUM(disabled) && csl_type_locking != LOCK_ENUM(enabled)");
    if (is_unknown(e)) {
        sbmlog(7, nullptr, "%s: CSL: unknown slot plugged in, ignoring it!\n", e->loc.text);
        return;
    }
    csl_array *ary = csl_find_loc(&e->loc);
    if (!ary) {
        csl_set_this_object(csl_add_config(&e->loc), e);
    } else if (csl_unrecorded(ary)) {
        csl_set_this_object(ary, e);
        sbmlog(7, nullptr, "%s: CSL: new slot plugged in, generic config found, using it!\n", e->loc.text);
    } else if (csl_match_slot(ary, e)) {
        // A wide module's virtual slot (or its port) standing where a module
        // of its own was: that module's configuration is kept for its return.
        if (over_a_modules_configuration(e)) {
            element *s = e->type == ELEMENT_PORT ? e->parent : e;
            if (e == s && model_is_virtual_slot(ary->model) && !holds_settings(&s->loc)) {
                // Only the record of another wide module's virtual slot that
                // stood there first (at start-up, before the nearer module's
                // own): nothing in it to keep.  A module's own record stays,
                // empty or not: it holds the slot's type for its return.
                sbmlog(LOG_DEBUG, nullptr, "%s: the record of %s holds no setting: taken by %s\n", e->loc.text,
                       text_or(ary->model, "<unknown>"), text_or(e->model_name, ""));
                csl_purge_config(&e->loc);
                csl_set_this_object(csl_add_config(&e->loc), e);
            } else {
                sbmlog(e->type == ELEMENT_SLOT ? LOG_NOTICE : LOG_DEBUG, nullptr,
                       "%s: virtual slot %s over the configuration of %s: kept for its module\n", e->loc.text,
                       text_or(e->model_name, ""), text_or(ary->model, "<unknown>"));
                return;
            }
        } else {
            switch (csl_lock_level(e)) {
            case LOCK_SLOT:
                sbmlog(3, nullptr, "%s: Different type plugged in <%s != %s>, type locked: not configuring\n",
                       e->loc.text, text_or(ary->model, "<unknown>"), text_or(e->model_name, ""));
                return;
            case LOCK_PORT:
                return;
            default:
                sbmlog(3, nullptr, "%s: Different type plugged in <%s != %s>, purging old config.\n", e->loc.text,
                       text_or(ary->model, "<unknown>"), text_or(e->model_name, ""));
                csl_purge_config(&e->loc);
                csl_set_this_object(csl_add_config(&e->loc), e);
                break;
            }
        }
    }
    if (e->type == ELEMENT_SLOT)
        csl_drop_past_ports(e);
    if (!restore)
        return;
    csl_restore_settings(e, configured);
    csl_restore_tables(e, configured);
}

void csl_purge_config(const location *loc)
{
    csl_list_for_each_table(
        TABLE_ANY,
        [](csl_array *ary, void *arg) {
            if (loccmp_or_child(static_cast<const location *>(arg), &ary->loc) != 0)
                return;
            sbmlog(7, nullptr, "Removing CSL config for %s\n", ary->loc.text);
            csl_remove_config(ary);
        },
        const_cast<location *>(loc));
    if (loc->table == TABLE_SLOT)
        csl_list_for_each_table(TABLE_PORT, csl_unmap_zone, const_cast<location *>(loc));
}

int csl_restore_defaults(const location *loc, element *e, sbuf *message, int with_children)
{
    SB_ASSERT_TEXT(loc, "loc");
    if (!e)
        e = csl_ro_element(loc);
    if (e)
        csl_restore_element_defaults(e, message, with_children);
    restore_walk w = {loc, with_children, message};
    csl_list_for_each_table(TABLE_ANY, restore_array, &w);
    return 0;
}

// ---- set shims ------------------------------------------------------------------------

int tqsTorvSysLockTypesShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    if (set_op == SET_OP_COMMIT) {
        csl_type_locking = entry->v.d.i32;
        if (csl_type_locking == CSL_TYPE_LOCKING_DISABLED && ro_tree) {
            list_head *slots = &ro_tree->slot_list;
            for (list_head *p = slots->next; p != slots; p = p->next) {
                element *s = list_entry(p, element, type_link);
                const bool manageable = (s->flags & ELEM_MANAGEABLE_CACHED)
                                            ? (s->flags & ELEM_MANAGEABLE) != 0
                                            : s->ops && s->ops->get_manageable && s->ops->get_manageable(s) == 1;
                // A virtual slot over a configuration kept for its module
                // is no lock: that configuration waits for its module.
                if (!manageable || !csl_element_locked(s) || over_a_modules_configuration(s))
                    continue;
                if (csl_integer_set(&s->loc, TAG_SLOT_CLEAR_TYPE, CLEAR_TYPE_CLEAR, SET_OP_COMMIT, message) != 0)
                    sbmlog(3, nullptr, "%s: clear type failed?\n", s->loc.text);
            }
        }
    }
    return csl_setting(nullptr, loc, entry, set_op, message);
}

int tqsTorvSlotClearTypeShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    element *s = csl_ro_element(loc);
    if (s && (s->flags & ELEM_PLUGGED_IN) && csl_flush_setting(s, entry, set_op, message) != 0)
        return csl_setting(nullptr, loc, entry, set_op, message);
    if (set_op == SET_OP_COMMIT)
        csl_purge_config(loc);
    return csl_setting(nullptr, loc, entry, set_op, message);
}
