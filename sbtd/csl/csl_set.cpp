// The store's set path: validation, the module interlock, shims, storing,
// and applying a setting to an element, a system object or a table row.
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/metamib.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "libtagtree/table_index.h"
#include "libtagtree/tablecache.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/csl/commit_watch.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/magic_tables.h"
#include "sbtd/csl/tagmap.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/loader.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

int csl_defaults_from = CSL_DEFAULTS_FROM_DIPSWITCHES;
int csl_type_locking = CSL_TYPE_LOCKING_DISABLED;

namespace {

// The value as text for the user; secrets never in the clear.
std::string value_text(const csl_entry *ent)
{
    if (tag_is_secret(ent->tag))
        return SECRET_MASK;
    // Shown in log lines: a caller's text may hold line breaks.
    char *text = csl_entry_value_text(ent);
    std::string s = log_text(text ? text : "");
    free(text);
    return s;
}

bool is_plugged(const element *e)
{
    return e && (e->flags & ELEM_PLUGGED_IN);
}

// Ids of chassis, slot and port that a location addressing one must carry:
// each level it names is a real, positive number and `remote` is 0 or 1.
bool csl_location_possible(const location *loc)
{
    int levels = loc->table == TABLE_CHASSIS ? 1 : loc->table == TABLE_SLOT ? 2 : 3;
    for (int i = 0; i < levels; i++)
        if (static_cast<int32_t>(loc->idx[i]) < 1)
            return false;
    if (loc->remote != 0 && loc->remote != 1)
        return false;
    return !ro_tree || sane_location(ro_tree, loc);
}

// Refuses what may reach the store from a client before anything runs.
int csl_check_set_request(const location *loc, const csl_entry *entry, int set_op)
{
    switch (set_op) {
    case SET_OP_SUPPORTED:
    case SET_OP_CHECK:
    case SET_OP_COMMIT:
    case SET_OP_RESTORE_DEFAULT:
        break;
    default:
        sbmlog(LOG_WARNING, nullptr, "csl_hl_setting: %s: set operation %d refused\n", loc->text, set_op);
        return CSL_BAD_ARGUMENT;
    }
    const oid_entry *leaf = entry->tag ? oidtree_csl(entry->tag) : nullptr;
    if (!leaf || !leaf->leaf.ops || !entry->v.ops || entry->v.ops->storage != leaf->leaf.ops->storage) {
        sbmlog(LOG_WARNING, nullptr, "csl_hl_setting: %s: tag %u refused: no such setting\n", loc->text,
               entry->tag);
        return CSL_BAD_ARGUMENT;
    }
    return 0;
}

// The columns a client may set are the schema's configurable ones; the
// others are the system's own report (states, counters, log rows, files).
int csl_check_settable(const location *loc, const oid_entry *leaf, int set_op, sbuf *message)
{
    if (leaf->leaf.flags & LEAF_CONFIGURABLE)
        return 0;
    if (set_op != SET_OP_SUPPORTED)
        sbmlog(LOG_WARNING, message, "%s: %s is read-only\n", loc->text, leaf->name);
    return CSL_REFUSED;
}

// Each index word of a row lies in its index column's range, and an
// enumerated index column names one of its values: a row past them is one
// no client can ever read.
int csl_check_row_index(const location *loc, const oid_entry *leaf, int set_op, sbuf *message)
{
    int word = 0;
    const oid_entry *column = nullptr;
    if (!csl_row_index_in_range(loc, &word, &column)) {
        if (set_op != SET_OP_SUPPORTED)
            sbmlog(LOG_WARNING, message, "%s: no row of %s: index %u is outside %s\n", loc->text, leaf->name,
                   loc->idx[word], column->name);
        return CSL_BAD_LOCATION;
    }
    return 0;
}

// A meta-MIB variable is set through its settable view (variant 1; the
// request check has already found its leaf, so the id is 1-36) at the
// chassis, slot or port whose element offers it.
int csl_check_metamib_request(const location *loc, uint32_t tag)
{
    if (metamib_tag_variant(tag) != METAMIB_VALUE) {
        sbmlog(LOG_WARNING, nullptr, "csl_hl_setting: %s: %s is read-only\n", loc->text, get_enum_name(tag));
        return CSL_REFUSED;
    }
    if (!csl_is_csp_loc(loc)) {
        sbmlog(LOG_WARNING, nullptr, "csl_hl_setting: %s: no element for %s\n", loc->text, get_enum_name(tag));
        return CSL_BAD_LOCATION;
    }
    return 0;
}

// True when a request for the tag may name this location: one of the
// tag's own table (a scalar's is the system's), or a chassis, slot or port
// for a column of a table indexed by an ifIndex (the element it names) or
// a tag a driver member serves (whose kind the location check matches).
// A tag no driver serves belongs to its own table alone.  Meta-MIB tags
// are checked on their own.
bool csl_location_of_tag(const oid_entry *leaf, const location *loc)
{
    uint32_t own = oid_row_table(leaf);
    if (own == 0)
        own = TABLE_SYS;
    if (own == loc->table)
        return true;
    if (!csl_is_csp_loc(loc))
        return false;
    const csl_map_kind kind = csl_tag_kind(leaf->leaf.tag);
    return (leaf->leaf.flags & LEAF_PORT_IFINDEX) || (kind != CSL_MAP_NOOP && kind != CSL_MAP_UNMAPPED);
}

// A row of a table with more than one index keyed by an element (an
// ifIndex, or a slot for the service module's maps): an element holds it.
bool csl_row_held_by_element(const location *loc)
{
    if (csl_is_csp_loc(loc))
        return false;
    if (csl_magic_table(loc))
        return true;
    const oid_entry *t = oidtree_table(loc->table);
    return t && t->nidx > 1 && t->idx_type == TYPE_IfIndex;
}

// Whether the element the row's first indexes name can be there and is of
// a kind that holds such rows.  An empty position of a chassis that is
// there keeps a row for its module's plug-in, as it keeps a setting of the
// slot itself; a plugged module of another kind holds none; a column no
// driver member serves has no element of its kind anywhere.  Outside the
// magic tables a column with a shim of its own is left to the shim.
bool csl_row_element_fits(const location *loc, uint32_t tag)
{
    location base;
    const oid_entry *t = oidtree_table(loc->table);
    if (t && t->idx_type == TYPE_IfIndex)
        loc_from_ifindex(&base, loc->idx[0]);
    else
        loc_extract_base_location(loc, &base);
    if (!csl_is_csp_loc(&base) || !csl_location_possible(&base))
        return false;
    location chassis = base;
    chassis.table = TABLE_CHASSIS;
    chassis.idx[1] = chassis.idx[2] = 0;
    loc_s_update(&chassis);
    if (!csl_ro_element(&chassis))
        return false;
    const magic_table *mt = magic_table_of(loc->table);
    const csl_info_entry *info = csl_lookup_info_entry(tag);
    if (!mt && info && info->set)
        return true;
    const csl_map_kind kind = csl_tag_kind(tag);
    if (!mt && (kind == CSL_MAP_NOOP || kind == CSL_MAP_UNMAPPED))
        return false;
    element *e = csl_ro_element(&base);
    if (!is_plugged(e))
        return true;
    if (mt)
        return e->type == mt->base && csl_table_supported(e, loc->table);
    return csl_tag_fits(e, tag);
}

// The SNMP user table keeps its row under one text, the user name or engine
// id its index starts with: 1 to 32 octets, no control characters.  A row
// under any other text is one no user can ever hold.
constexpr uint32_t TABLE_USM_USER = 25;
constexpr size_t USM_INDEX_MAX = 32;

bool usm_user_index_ok(const location *loc)
{
    const char *text = reinterpret_cast<const char *>(loc->idx);
    size_t n = strnlen(text, sizeof loc->idx);
    if (n < 1 || n > USM_INDEX_MAX)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// A row of a table the daemon publishes as rows alone (its firmware
// files, its time zones), which no client creates and no element holds:
// one the table does not hold names nothing.
bool csl_row_names_nothing(const location *loc)
{
    const oid_entry *t = csl_is_csp_loc(loc) ? nullptr : oidtree_table(loc->table);
    if (!t || t->row_status || t->idx_type == TYPE_IfIndex || !table_cache_has_table(loc->table))
        return false;
    table_cache *tc = get_table(loc->table);
    if (!tc)
        return false;
    const bool missing = !tc->hasLocs && csl_find_row_by_index(tc, loc) < 0;
    put_table(tc);
    return missing;
}

// Refuses a chassis, slot or port location that cannot exist, or that
// does not serve the tag, before anything is stored.  A probe (what a
// location offers: a default picked up for a module the published tree
// does not show yet) is refused without a line.
int csl_check_set_location(const location *loc, uint32_t tag, sbuf *message, bool probe)
{
    if (csl_row_names_nothing(loc)) {
        sbmlog(LOG_WARNING, message, "%s: no such row of %s\n", loc->text, get_enum_name(tag));
        return CSL_BAD_LOCATION;
    }
    if (loc->table == TABLE_USM_USER && !usm_user_index_ok(loc)) {
        std::string shown = log_text(std::string_view(loc->text, strnlen(loc->text, LOC_TEXT_SIZE)));
        sbmlog(LOG_WARNING, message, "%s: no SNMP user name or engine id, no row of %s\n", shown.c_str(),
               get_enum_name(tag));
        return CSL_BAD_LOCATION;
    }
    if (csl_row_held_by_element(loc) && !csl_row_element_fits(loc, tag)) {
        sbmlog(LOG_WARNING, message, "%s: no element here holds a row of %s\n", loc->text, get_enum_name(tag));
        return CSL_BAD_LOCATION;
    }
    if (csl_magic_table(loc)) {
        // A row whose slot or port cannot exist would be stored for ever.
        location base;
        loc_extract_base_location(loc, &base);
        if (!csl_location_possible(&base)) {
            if (!probe)
                sbmlog(LOG_WARNING, message, "%s: no such location for %s\n", loc->text, get_enum_name(tag));
            return CSL_BAD_LOCATION;
        }
        return 0;
    }
    if (!csl_is_csp_loc(loc))
        return 0;
    if (!csl_location_possible(loc)) {
        if (!probe)
            sbmlog(LOG_WARNING, message, "%s: no such location for %s\n", loc->text, get_enum_name(tag));
        return CSL_BAD_LOCATION;
    }
    // A meta-MIB variable is offered by the element itself, not by the map.
    if (!is_csl_tag_metamib(tag) && !csl_tag_fits_table(tag, loc->table)) {
        sbmlog(LOG_WARNING, message, "%s: %s cannot be set here\n", loc->text, get_enum_name(tag));
        return CSL_REFUSED;
    }
    return 0;
}

// Where a request for the tag at `loc_in` acts, decided once for the whole
// set path: refused (CSL_REFUSED, told to the caller) at a location of
// another table, whatever the tag's kind, so that nothing of it is stored,
// applied or audited there.
int csl_resolve_set_location(const location *loc_in, uint32_t tag, int set_op, location *loc, sbuf *message)
{
    if (!is_csl_tag_metamib(tag) && !csl_location_of_tag(oidtree_csl(tag), loc_in)) {
        // A probe of what a location offers is no request worth a line.
        if (set_op != SET_OP_SUPPORTED)
            sbmlog(LOG_WARNING, message, "%s: %s cannot be set here\n", loc_in->text, get_enum_name(tag));
        return CSL_REFUSED;
    }
    if (csl_element_location(tag, loc_in, loc) == loc_in)
        *loc = *loc_in;
    else
        sbmlog(LOG_DEBUG, nullptr, "csl_set(%s): converted IfIndex %d to %s\n", get_enum_name(tag),
               static_cast<int>(loc_in->idx[0]), loc->text);
    const bool probe = set_op == SET_OP_SUPPORTED;
    return csl_check_set_location(loc, tag, probe ? nullptr : message, probe);
}

// True when the flushed entry is the request itself, which is not reported.
bool is_the_request(const csl_entry *req, const element *req_elem, int req_op, const csl_entry *apply, int op,
                    const element *e)
{
    if (apply->tag != req->tag || op != req_op || e != req_elem)
        return false;
    return op != SET_OP_COMMIT || req->v.ops->compare(&apply->v.d, &req->v.d) == 0;
}

// Applies every entry an interlock marked changed, in database order.
void csl_flush_changed(const csl_entry *req, element *req_elem, int req_op, sbuf *message)
{
    list_head *next;
    for (list_head *p = csl_db->list.next; p != &csl_db->list; p = next) {
        next = p->next;
        csl_array *ary = list_entry(p, csl_array, list);
        const location loc = ary->loc;
        element *e = csl_ro_element(&loc);
        for (int32_t i = 0; i < ary->size; i++) {
            csl_entry *slot = &ary->array[i];
            if (!slot->tag || !(slot->flags & CSL_ENTRY_CHANGED))
                continue;
            slot->flags &= ~CSL_ENTRY_CHANGED;
            const uint32_t tag = slot->tag;
            const bool to_default = slot->flags & CSL_ENTRY_TO_DEFAULT;
            const csl_entry *apply = slot;
            int op = SET_OP_COMMIT;
            if (to_default) {
                apply = csl_get_default(tag, e);
                csl_entry_destroy(slot);
                op = SET_OP_RESTORE_DEFAULT;
            }
            if (apply && is_plugged(e)) {
                int r = csl_flush_setting(e, apply, SET_OP_COMMIT, message);
                if (!is_the_request(req, req_elem, req_op, apply, op, e))
                    csl_warn_adjusted(&loc, apply, r, op, message);
            } else if (apply && !csl_is_csp_loc(&loc)) {
                csl_commit_system(&loc, apply, SET_OP_COMMIT, message);
                if (csl_find_loc(&loc) != ary)
                    break;  // the row went with its delete value or a refusing hook
            }
            const oid_entry *leaf = oidtree_csl(tag);
            if (!to_default && slot->tag == tag && leaf && (leaf->leaf.flags & LEAF_NOT_STORED))
                csl_entry_destroy(slot);
        }
    }
}

// What the element refuses of a COMMIT's value when asked at SUPPORTED and
// then CHECK, before the COMMIT stores, queues or sends anything: the
// poller applies the job later, where no refusal reaches the caller.  0
// when the element takes the value or nothing applies it.
int csl_commit_refusal(element *e, const csl_way &way, const location *loc, csl_array *ary, const csl_entry *entry,
                       sbuf *message)
{
    int r = 0;
    if (is_plugged(e)) {
        if (way.kind == csl_way::NONE)
            return 0;
        r = csl_set_value(e, way, entry, SET_OP_SUPPORTED);
        if (r == 0)
            r = csl_set_value(e, way, entry, SET_OP_CHECK);
        if (r)
            handle_set_messages(e, get_enum_name(entry->tag), SET_OP_COMMIT, message, r);
        else
            elem_msg_free(e);  // a probe's text is not the COMMIT's
    } else if (csl_magic_table(loc)) {
        r = csl_flush_table(entry, loc, ary, SET_OP_SUPPORTED, message);
        if (r == 0)
            r = csl_flush_table(entry, loc, ary, SET_OP_CHECK, message);
    }
    return r;
}

// What the element's interlock, or the element under a request the
// interlock takes, refuses of a COMMIT when asked at SUPPORTED and then
// CHECK: at COMMIT the interlock stores and sends what it marked before a
// related setter's refusal ends it.  A request it leaves is asked on the
// generic path.
int csl_adjust_refusal(element *e, const location *loc, csl_entry *entry, sbuf *message)
{
    int r = CSL_NOT_HANDLED;
    for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK}) {
        r = e->ops->csl_adjust(e, csl_db, entry, op);
        if (r != 0 && r != CSL_NOT_HANDLED) {
            handle_set_messages(e, get_enum_name(entry->tag), SET_OP_COMMIT, message, r);
            return r;
        }
    }
    elem_msg_free(e);
    return r == 0 ? csl_commit_refusal(e, csl_way_of(e, entry->tag), loc, csl_find_loc(loc), entry, message) : 0;
}

// Runs the element's interlock; CSL_NOT_HANDLED when the generic path goes on.
int csl_run_adjust(element *e, const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    if (set_op == SET_OP_COMMIT) {
        if (int r = csl_adjust_refusal(e, loc, entry, message))
            return r;
    }
    csl_entry req = {};
    req.tag = entry->tag;
    req.v.ops = entry->v.ops;
    req.v.ops->copy(&req.v.d, &entry->v.d);
    int r = e->ops->csl_adjust(e, csl_db, entry, set_op);
    if (r == CSL_NOT_HANDLED) {
        if (set_op != SET_OP_SUPPORTED)
            elem_msg_free(e);
    } else {
        if (set_op == SET_OP_COMMIT || set_op == SET_OP_RESTORE_DEFAULT)
            csl_flush_changed(&req, e, set_op, message);
        handle_set_messages(e, get_enum_name(req.tag), set_op, message, r);
    }
    req.v.ops->clear(&req.v.d);
    return r;
}

// The value to a plugged element the way already found: asked at SUPPORTED
// and CHECK, queued for the poller and cached at COMMIT.
int csl_flush_by(element *e, const csl_way &way, const csl_entry *entry, int set_op, sbuf *message)
{
    const uint32_t tag = entry->tag;
    if (way.kind == csl_way::NONE)
        return 0;
    SB_ASSERT_TEXT(e->flags & ELEM_PLUGGED_IN, "obj->plugged_in");
    int r;
    switch (set_op) {
    case SET_OP_SUPPORTED:
    case SET_OP_CHECK:
        r = csl_set_value(e, way, entry, set_op);
        break;
    case SET_OP_COMMIT:
        csl_add_writeq_entry(e, entry);
        r = csl_set_value(e, way, entry, SET_OP_CACHE);
        break;
    default:
        sbmlog(LOG_WARNING, nullptr, "WARNING: for tag=%d unknown set_op=%d, ignoring\n", static_cast<int>(tag),
               set_op);
        return -1;
    }
    handle_set_messages(e, get_enum_name(tag), set_op, message, r);
    return r;
}

}  // namespace

int csl_is_csp_loc(const location *loc)
{
    return loc->table == TABLE_CHASSIS || loc->table == TABLE_SLOT || loc->table == TABLE_PORT;
}

const location *csl_element_location(uint32_t tag, const location *loc, location *out)
{
    const oid_entry *leaf = is_csl_tag_metamib(tag) ? nullptr : oidtree_csl(tag);
    if (csl_is_csp_loc(loc) || !leaf || !(leaf->leaf.flags & LEAF_PORT_IFINDEX))
        return loc;
    loc_from_ifindex(out, loc->idx[0]);
    return out;
}

element *csl_ro_element(const location *loc)
{
    if (!ro_tree || !csl_is_csp_loc(loc))
        return nullptr;
    return GetElementAt(ro_tree, loc);
}

bool csl_row_index_in_range(const location *loc, int *word, const oid_entry **column)
{
    const oid_entry *t = csl_is_csp_loc(loc) ? nullptr : oidtree_table(loc->table);
    const oid_entry *const *index = oid_table_index(loc->table);
    if (!t || !index)
        return true;
    if (!oid_table_index_words_numbers(t))
        return true;  // a text or an address: its words are no numbers of a column
    // Every word its table indexes by, whatever nidx a client claims.
    for (int i = 0; index[i] && i < LOC_IDX_WORDS; i++) {
        const oid_entry *col = index[i];
        oid_value v = {};
        v.u32 = loc->idx[i];
        bool in = true;
        if (col->range && col->leaf.ops)
            in = col->leaf.ops->compare(&v, &col->range[0]) >= 0 && col->leaf.ops->compare(&v, &col->range[1]) <= 0;
        if (col->leaf.type == TYPE_Enum)
            in = in && v.u32 < col->leaf.enum_count && col->leaf.enums[v.u32].name;
        if (!in) {
            if (word)
                *word = i;
            if (column)
                *column = col;
            return false;
        }
    }
    return true;
}

namespace {

int hl_setting(const location *loc_in, csl_entry *entry, int set_op, sbuf *message, bool client)
{
    int r = csl_check_set_request(loc_in, entry, set_op);
    if (r == 0 && is_csl_tag_metamib(entry->tag))
        r = csl_check_metamib_request(loc_in, entry->tag);
    if (r)
        return r;
    const uint32_t tag = entry->tag;
    const oid_entry *leaf = oidtree_csl(tag);
    if (client && !is_csl_tag_metamib(tag)) {
        r = csl_check_settable(loc_in, leaf, set_op, message);
        if (r)
            return r;
    }

    if ((set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT) && oid_value_data_validate(tag, &entry->v.d) != 0) {
        std::string text = value_text(entry);
        const char *fmt = "%s: %s: invalid value '%s'";
        if (message)
            sbprintf(message, fmt, loc_in->text, get_enum_pname(tag), text.c_str());
        else
            sbmlog(LOG_ERR, nullptr, fmt, loc_in->text, get_enum_pname(tag), text.c_str());
        return CSL_REFUSED;
    }

    location loc;
    r = csl_resolve_set_location(loc_in, tag, set_op, &loc, message);
    if (r == 0 && client && !is_csl_tag_metamib(tag))
        r = csl_check_row_index(loc_in, leaf, set_op, message);
    if (r)
        return r;
    element *e = csl_ro_element(&loc);
    // A text an earlier request left in the element's buffer is not this
    // request's answer (a probe holds only the read lock: it leaves it).
    if (e && set_op != SET_OP_SUPPORTED)
        elem_msg_free(e);

    if (e && e->ops && e->ops->csl_adjust) {
        r = csl_run_adjust(e, &loc, entry, set_op, message);
        if (r != CSL_NOT_HANDLED)
            return r;
    }

    const csl_info_entry *info = csl_lookup_info_entry(tag);
    if (info && info->set)
        return info->set(&loc, entry, set_op, message);
    if (leaf->leaf.flags & LEAF_STICKY)
        return cslShimStickySet(&loc, entry, set_op, message);
    // An action is kept nowhere: without a module to carry it out it would
    // answer done and do nothing.
    if ((leaf->leaf.flags & LEAF_NOT_STORED) && csl_is_csp_loc(&loc) && !is_plugged(e) &&
        set_op != SET_OP_RESTORE_DEFAULT) {
        if (set_op != SET_OP_SUPPORTED)
            sbmlog(LOG_WARNING, message, "%s: no module here carries out %s\n", loc.text, get_enum_name(tag));
        return CSL_REFUSED;
    }
    return csl_setting(e, &loc, entry, set_op, message);
}

}  // namespace

int csl_hl_setting(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    return hl_setting(loc, entry, set_op, message, true);
}

int csl_own_integer_set(const location *loc, uint32_t tag, int32_t value)
{
    const oid_entry *leaf = tag && !is_csl_tag_metamib(tag) ? oidtree_csl(tag) : nullptr;
    if (!leaf || !leaf->leaf.ops || leaf->leaf.ops->storage != oid_int32_ops.storage)
        return CSL_BAD_ARGUMENT;
    csl_entry ent = {};
    ent.tag = tag;
    ent.v.ops = leaf->leaf.ops;
    ent.v.d.i32 = value;
    return hl_setting(loc, &ent, SET_OP_COMMIT, nullptr, false);
}

int csl_set_generic(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    const oid_entry *leaf = oidtree_csl(entry->tag);
    if (leaf && (leaf->leaf.flags & LEAF_STICKY))
        return cslShimStickySet(loc, entry, set_op, message);
    return csl_setting(csl_ro_element(loc), loc, entry, set_op, message);
}

int csl_setting(element *e, const location *loc, const csl_entry *entry, int set_op, sbuf *message)
{
    SB_ASSERT_TEXT(set_op != SET_OP_CACHE, "set_op != SET_OP_CACHE");
    const uint32_t tag = entry->tag;
    csl_array *ary = csl_find_loc(loc);
    const bool created = !ary && (set_op == SET_OP_COMMIT || set_op == SET_OP_RESTORE_DEFAULT);
    if (created)
        ary = csl_add_config(loc);

    const csl_way way = is_plugged(e) ? csl_way_of(e, tag) : csl_way();
    bool record = false;
    if (e && ary) {
        if (!is_unknown(e) && csl_unrecorded(ary)) {
            record = set_op == SET_OP_COMMIT;
        } else if (is_unknown(e) || csl_match_slot(ary, e)) {
            if (set_op == SET_OP_SUPPORTED)
                return CSL_REFUSED;
            sbmlog(LOG_WARNING, message, "Tried to set %s for %s, but locked out for config due to type mismatch\n",
                   get_enum_name(tag), loc->text);
            return CSL_REFUSED;
        }
    }
    if (set_op == SET_OP_COMMIT) {
        if (int r = csl_commit_refusal(e, way, loc, ary, entry, message)) {
            if (created)
                csl_remove_config(ary);
            return r;
        }
    }
    if (record)
        csl_set_this_object(ary, e);

    const csl_entry *apply = entry;
    int op = set_op;
    if (set_op == SET_OP_COMMIT || set_op == SET_OP_RESTORE_DEFAULT) {
        csl_entry *stored = csl_array_find(ary, tag);
        if (stored)
            csl_entry_destroy(stored);
        if (set_op == SET_OP_RESTORE_DEFAULT) {
            apply = csl_get_default(tag, e);
            op = SET_OP_COMMIT;
        } else {
            const oid_entry *leaf = oidtree_csl(tag);
            if (!leaf) {
                sbmlog(LOG_WARNING, nullptr, "%s: no oidtree entry for %s\n", "csl_setting", get_enum_name(tag));
                return 0;
            }
            if (!(leaf->leaf.flags & LEAF_NOT_STORED))
                csl_array_insert(ary, entry);
        }
    }
    if (!apply)
        return 0;
    if (is_plugged(e))
        return csl_flush_by(e, way, apply, op, message);
    if (csl_magic_table(loc))
        return csl_flush_table(apply, loc, ary, op, message);
    if (!csl_is_csp_loc(loc))
        return csl_commit_system(loc, apply, op, message);
    return 0;
}

int csl_flush_setting(element *e, const csl_entry *entry, int set_op, sbuf *message)
{
    return csl_flush_by(e, csl_way_of(e, entry->tag), entry, set_op, message);
}

csl_way csl_way_of(element *e, uint32_t tag)
{
    csl_way way;
    if (is_csl_tag_metamib(tag)) {
        way.kind = csl_way::METAMIB;
    } else if (csl_tag_fits(e, tag)) {
        way.member = get_set_op(e, tag);
        if (way.member)
            way.kind = csl_way::MEMBER;
    }
    return way;
}

namespace {

// A module that answers as its loader would take a setting's writes as
// the loader's: refused, with a text for the caller or a line of the job.
int csl_refuse_while_loading(element *e, uint32_t tag, int set_op)
{
    if (!in_poller())
        sbprintf(&e->msg, "Slot is loading, setting refused until the load has ended.\n");
    else if (set_op == SET_OP_COMMIT)
        sbmlog(LOG_WARNING, nullptr, "%s: slot is loading, %s not written\n", e->loc.text, get_enum_name(tag));
    return CSL_REFUSED_NOW;
}

// A load is what brings a module found in its loader back: its request
// goes to the driver, which refuses a second load itself.
bool csl_is_firmware_load(uint32_t tag)
{
    static const uint32_t chassis_load = find_csl_from_name("tqsTorvChassisFirmwareLoad");
    static const uint32_t slot_load = find_csl_from_name("tqsTorvSlotFirmwareLoad");
    return tag == chassis_load || tag == slot_load;
}

}  // namespace

int csl_set_value(element *e, const csl_way &way, const csl_entry *entry, int set_op)
{
    const uint32_t tag = entry->tag;
    switch (way.kind) {
    case csl_way::METAMIB:
        return metamib_set_value(e, tag, &entry->v, set_op);
    case csl_way::MEMBER: {
        const csl_value_ops *ops = get_value_ops(tag);
        SB_ASSERT_TEXT(ops, "ops");
        if ((set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT) && loader_holds_module(e) &&
            !csl_is_firmware_load(tag))
            return csl_refuse_while_loading(e, tag, set_op);
        // What a setting the plug-in restores writes is held: a module put
        // in afresh without a mark to tell it loses it, and its read-back
        // writes it again.
        const oid_entry *leaf = set_op == SET_OP_COMMIT ? oidtree_csl(tag) : nullptr;
        if (leaf && (leaf->leaf.flags & LEAF_RESTORE_MASK) == LEAF_RESTORE_MATCH) {
            bit_hold_scope hold;
            return ops->set(e, way.member, &entry->v, set_op);
        }
        return ops->set(e, way.member, &entry->v, set_op);
    }
    case csl_way::NONE:
        break;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: %s - no set function for %s\n", "csl_set_value", e->loc.text,
           get_enum_name(tag));
    return -1;
}

int csl_add_writeq_entry(element *e, const csl_entry *entry)
{
    writeq_entry *job = alloc_writeq_entry();
    SB_ASSERT(job);
    SB_ASSERT_TEXT(entry->v.ops, "csl->v.ops");
    job->loc = e->loc;
    job->ent.tag = entry->tag;
    job->ent.v.ops = entry->v.ops;
    entry->v.ops->copy(&job->ent.v.d, &entry->v.d);
    job->run = csl_writeq_commit;
    commit_watch_add(job);
    return queue_writeq_entry(job);
}

int csl_writeq_commit(writeq_entry *job)
{
    element *e = poller_tree ? GetElementAt(poller_tree, &job->loc) : nullptr;
    const char *name = get_enum_name(job->ent.tag);
    if (!e) {
        sbmlog(LOG_WARNING, nullptr, "WARNING: no element at %s while processing CSL set request for %s(%d)\n",
               job->loc.text, name, static_cast<int>(job->ent.tag));
        commit_watch_report(job, -1);
        return -1;
    }
    // The setting stays stored for the module's return.
    if (module_gone(e)) {
        commit_watch_report(job, -1);
        return -1;
    }
    int r = csl_set_value(e, csl_way_of(e, job->ent.tag), &job->ent, SET_OP_COMMIT);
    handle_set_messages(e, name, SET_OP_COMMIT, nullptr, r);
    if (r != 0)
        module_left(e);
    commit_watch_report(job, r);
    return r;
}

int csl_commit_system(const location *loc, const csl_entry *entry, int set_op, sbuf *message)
{
    if (set_op != SET_OP_COMMIT)
        return 0;
    const uint32_t tag = entry->tag;
    csl_array *ary = nullptr;
    if (loc->table != TABLE_SYS) {
        const oid_entry *leaf = oidtree_csl(tag);
        SB_ASSERT_TEXT(leaf, "oe");
        if (!(leaf->leaf.flags & LEAF_NOT_STORED)) {
            uint32_t delete_value = table_delete_value(tag);
            if (delete_value == 0)
                return 0;
            ary = csl_find_loc(loc);
            if (entry->v.d.u32 == delete_value) {
                if (ary)
                    csl_remove_config(ary);
                ary = nullptr;
            }
        }
    }
    char *text = entry->v.ops->to_text(&entry->v.d);
    csl_sys_hook_fn hook = nullptr;
    for (const csl_sys_hook *h = csl_sys_hooks_first; h->hook && !hook; h++)
        if (h->tag == tag)
            hook = h->hook;
    if (!hook && !is_nfs() && !is_simulation())
        for (const csl_sys_hook *h = csl_sys_hooks_second; h->hook && !hook; h++)
            if (h->tag == tag)
                hook = h->hook;
    if (hook && hook(loc, entry, text, ary, message) != 0) {
        free(text);
        if (ary)
            csl_remove_config(ary);  // a row whose creation the hook refuses is not kept
        return CSL_REFUSED;
    }
    queue_csl_event(loc, tag, text, ary);
    free(text);
    return 0;
}

// ---- messages ---------------------------------------------------------------------------

void handle_set_messages(element *e, const char *name, int set_op, sbuf *message, int result)
{
    // A probe runs under the read lock beside other readers: the element's
    // buffer is left to the set that holds the write lock.
    if (set_op == SET_OP_SUPPORTED)
        return;
    if (message) {
        const char *text = e->msg.len ? e->msg.buf : nullptr;
        if (result != 0)
            sbprintf(message, "%s: setting %s failed: %s", e->loc.text, name,
                     text ? text : "not supported or bad value.\n");
        else if (text)
            sbprintf(message, "%s: %s: %s", e->loc.text, name, text);
    }
    elem_msg_free(e);
}

void csl_warn_adjusted(const location *loc, const csl_entry *entry, int result, int op, sbuf *message)
{
    std::string text;
    if (op == SET_OP_RESTORE_DEFAULT)
        text = "removed";
    else if (op == SET_OP_COMMIT)
        text = value_text(entry);
    else
        return;
    sbmlog(LOG_INFO, message, "%s: Auto-adjusted %s -> %s %s\n", loc->text, get_enum_name(entry->tag), text.c_str(),
           result ? "Failed" : "Ok");
}

void csl_warn_rejected(element *e, const csl_entry *entry, int adjusted, sbuf *message)
{
    std::string text = value_text(entry);
    if (adjusted)
        sbmlog(LOG_INFO, message, "%s: %s -> %s rejected\n", e->loc.text, get_enum_name(entry->tag), text.c_str());
    else
        sbmlog(LOG_INFO, message, "Command rejected because %s: %s is %s\n", e->loc.text, get_enum_name(entry->tag),
               text.c_str());
}

// ---- typed sets -------------------------------------------------------------------------

namespace {

// An entry of the tag's leaf on the stack, or a refusal for a tag without
// one (a client may send any number) or of another storage kind.
int typed_entry(csl_entry *ent, uint32_t tag, uint32_t storage)
{
    const oid_entry *leaf = tag && !is_csl_tag_metamib(tag) ? oidtree_csl(tag) : nullptr;
    if (!leaf || !leaf->leaf.ops) {
        sbmlog(LOG_WARNING, nullptr, "csl: tag %u refused: no such setting\n", tag);
        return CSL_BAD_ARGUMENT;
    }
    if (leaf->leaf.ops->storage != storage)
        return -1;
    *ent = {};
    ent->tag = tag;
    ent->v.ops = leaf->leaf.ops;
    return 0;
}

}  // namespace

int csl_integer_set(const location *loc, uint32_t tag, int32_t value, int set_op, sbuf *message)
{
    csl_entry ent;
    int r = typed_entry(&ent, tag, oid_int32_ops.storage);
    if (r)
        return r;
    ent.v.d.i32 = value;
    return csl_hl_setting(loc, &ent, set_op, message);
}

int csl_string_set(const location *loc, uint32_t tag, const char *text, int32_t length, int set_op, sbuf *message)
{
    csl_entry ent;
    int r = typed_entry(&ent, tag, oid_string_ops.storage);
    if (r)
        return r;
    // The value ends at `length` whether or not the caller's text does.
    std::string copy = text && length > 0 ? std::string(text, strnlen(text, static_cast<size_t>(length))) : "";
    ent.v.d.s_c.ptr = copy.data();
    ent.v.d.s_c.len = static_cast<uint32_t>(copy.size());
    return csl_hl_setting(loc, &ent, set_op, message);
}

int csl_octet_string_set(const location *loc, uint32_t tag, const MIB_OctetString *value, int set_op, sbuf *message)
{
    csl_entry ent;
    int r = typed_entry(&ent, tag, oid_octet_string_ops.storage);
    if (r)
        return r;
    ent.v.d.os = const_cast<MIB_OctetString *>(value);  // read only: the store copies
    return csl_hl_setting(loc, &ent, set_op, message);
}
