/*
 * Keeps a list of variables per interface, each row holding its last pushed jumper, oper and admin
 * values and a status text, and connects it with the elements and the store. An element registers
 * its variables with metamib_add_rows, which creates empty rows and fills its slots;
 * metamib_push_row later fills in the values. Reads are answered from the list under table_lock,
 * while sets bypass the list and go through the slot to the element's set function. The table
 * writer renders the list as text columns, then asks the element and the store for the rest. The
 * admin shim goes the other way: it parses a client's text into a typed value and passes it to the
 * store's setting path.
 */
#include "sbtd/csl/metamib.h"

#include "libtagtree/tagtree.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/shims.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Ids index metamib_slots directly, and id 0 ends a metamib_var list, so valid ids start at 1.
constexpr uint32_t METAMIB_ID_MAX = VAR_METAMIB_LASTONE_ID - 1;  // ids 1..36

// Held while the list is walked or changed. It is not recursive, and it does not cover the
// elements' metamib_slots.
std::mutex table_lock;
// Circular list whose head points to itself when empty, kept sorted by ifIndex and then id, with
// one row per pair.
list_head rows = {&rows, &rows};
int row_count;

// Strict order of the list: with rows (1,5) and (2,3), a search for (1,7) passes the first and
// stops at the second.
bool row_before(const metamib_row *r, uint32_t ifindex, uint32_t id)
{
    return r->ifIndex < ifindex || (r->ifIndex == ifindex && r->id < id);
}

// The row, or none; with the place a new one would take in pos.
metamib_row *find_locked(uint32_t ifindex, uint32_t id, list_head **pos = nullptr)
{
    // The sort order lets the walk end at the first row not before the key. When nothing matches,
    // pos is that row, or the list head when the key sorts last, so inserting before it keeps the
    // order in both cases. On a match pos is left unset.
    list_head *p = rows.next;
    for (; p != &rows; p = p->next) {
        metamib_row *r = list_entry(p, metamib_row, link);
        if (row_before(r, ifindex, id))
            continue;
        if (r->ifIndex == ifindex && r->id == id)
            return r;
        break;
    }
    if (pos)
        *pos = p;
    return nullptr;
}

void clear_value(csl_value *v)
{
    // Null ops means no value is held. Zeroing afterwards makes a second clear harmless.
    if (v->ops)
        v->ops->clear(&v->d);
    memset(v, 0, sizeof *v);
}

// The holder takes a copy of the value, dropping one of other operations.
void copy_value(csl_value *to, const csl_value *from)
{
    if (to->ops && to->ops != from->ops)
        clear_value(to);
    // from->ops must be set, so callers test it first. When both sides share the same ops the old
    // contents are not cleared here; replacing them is left to the copy operation.
    to->ops = from->ops;
    from->ops->copy(&to->d, &from->d);
}

// The row must already be unlinked, since its memory goes away here together with its three values
// and text.
void free_row(metamib_row *r)
{
    clear_value(&r->jumper);
    clear_value(&r->oper);
    clear_value(&r->admin);
    sbfree(&r->text);
    free(r);
}

const char *feature_name(uint32_t id)
{
    // The fallback keeps a null pointer out of the %s arguments of the log calls.
    const char *name = metamib_id_name(static_cast<int>(id));
    return name ? name : "?";
}

bool valid_id(uint32_t id)
{
    return id >= 1 && id <= METAMIB_ID_MAX;
}

// Whether a value of this storage kind fits a variable of the type.
bool is_oid_value_compat(const csl_value *v, uint32_t type)
{
    // Types 3, 4, 8 and 9 share storage kind 3, which is why metamib_set_value reads them all
    // through d.u32. The other accepted types need a storage kind equal to the type itself, and an
    // unknown type fits nothing. The value's ops must be set.
    switch (type) {
    case 3: case 4: case 8: case 9: return v->ops->storage == 3;
    case TYPE_String: case 10: case TYPE_Float: return v->ops->storage == type;
    default: return false;
    }
}

}  // namespace

// Finds or creates the row and returns with table_lock still held, so the caller may use the row
// until it calls metamib_table_put_row. Calling another function that takes the lock before that
// would deadlock.
metamib_row *metamib_table_get_row(uint32_t ifindex, uint32_t id)
{
    table_lock.lock();
    list_head *pos;
    metamib_row *row = find_locked(ifindex, id, &pos);
    if (row)
        return row;
    // Zeroed memory gives a new row null ops in all three values, which readers take as no value
    // yet.
    row = static_cast<metamib_row *>(calloc(1, sizeof(metamib_row)));
    SB_ASSERT(row);
    row->ifIndex = ifindex;
    row->id = id;
    list_add_before(&row->link, pos);
    row_count++;
    return row;
}

void metamib_table_put_row(metamib_row *)
{
    table_lock.unlock();
}

// An id of -1 removes every row of the interface; another id removes at most one. Returns how many
// went, with 0 meaning nothing matched.
int metamib_table_delete_row(uint32_t ifindex, int32_t id)
{
    std::lock_guard<std::mutex> hold(table_lock);
    int removed = 0;
    for (list_head *p = rows.next, *next; p != &rows; p = next) {
        // Taken before the row is freed, because p cannot be followed afterwards.
        next = p->next;
        metamib_row *r = list_entry(p, metamib_row, link);
        if (r->ifIndex != ifindex || (id != -1 && r->id != static_cast<uint32_t>(id)))
            continue;
        list_del(&r->link);
        free_row(r);
        row_count--;
        removed++;
    }
    return removed;
}

int metamib_count_v(void)
{
    return row_count;
}

void metamib_fini(void)
{
    std::lock_guard<std::mutex> hold(table_lock);
    while (!list_empty(&rows)) {
        metamib_row *r = list_entry(rows.next, metamib_row, link);
        list_del(&r->link);
        free_row(r);
    }
    row_count = 0;
}

// The list ends at the entry with id 0, and a null list adds nothing. A row that already exists,
// for instance because a push came first, is kept with its values.
void metamib_add_rows(element *e, const metamib_var *list)
{
    const uint32_t ifindex = element_ifindex(e);
    for (const metamib_var *d = list; d && d->id; d++) {
        SB_ASSERT_TEXT(valid_id(d->id), "id");
        metamib_row *row = metamib_table_get_row(ifindex, d->id);
        sbmlog(LOG_DEBUG, nullptr, "%s: %s: adding %s\n", "metamib_add_rows", e->loc.text, feature_name(d->id));
        metamib_table_put_row(row);
        if (e->metamib_slots[d->id])
            sbmlog(LOG_ERR, nullptr, "%s: duplicate variable %s!\n", e->loc.text, feature_name(d->id));
        // The slot keeps a pointer into the caller's list, so that list must outlive the
        // registration. For a duplicate id the later entry wins.
        e->metamib_slots[d->id] = d;
    }
}

// Clearing the slots along with the rows makes later sets on this element return CSL_REFUSED.
void metamib_delete_all_rows(element *e)
{
    int n = metamib_table_delete_row(element_ifindex(e), -1);
    if (n)
        sbmlog(LOG_DEBUG, nullptr, "%s: %s: deleted %d rows\n", "metamib_delete_all_rows", e->loc.text, n);
    memset(e->metamib_slots, 0, sizeof e->metamib_slots);
}

void metamib_delete_rows(element *e, const metamib_var *list)
{
    const uint32_t ifindex = element_ifindex(e);
    for (const metamib_var *d = list; d && d->id; d++) {
        SB_ASSERT_TEXT(valid_id(d->id), "id");
        if (metamib_table_delete_row(ifindex, static_cast<int32_t>(d->id)))
            sbmlog(LOG_DEBUG, nullptr, "%s: %s: deleted %s\n", "metamib_delete_rows", e->loc.text, feature_name(d->id));
        // Cleared even when no row was found, so the variable stops being settable either way.
        e->metamib_slots[d->id] = nullptr;
    }
}

// Merges a record into the table, creating the row when missing. Only the parts the record carries
// replace the stored ones: a record with just an oper value leaves jumper, admin and text as they
// were. The values are copied, so the record stays the caller's.
void metamib_push_row(const metamib_row *record)
{
    // A bad id is logged and dropped here, where registration asserts on it instead.
    if (!valid_id(record->id)) {
        sbmlog(LOG_ERR, nullptr, "%s: %u: no such variable %u\n", "metamib_push_row",
               static_cast<unsigned>(record->ifIndex), static_cast<unsigned>(record->id));
        return;
    }
    metamib_row *row = metamib_table_get_row(record->ifIndex, record->id);
    if (record->jumper.ops)
        copy_value(&row->jumper, &record->jumper);
    if (record->oper.ops)
        copy_value(&row->oper, &record->oper);
    if (record->admin.ops)
        copy_value(&row->admin, &record->admin);
    if (record->text.len > 0) {
        sbfree(&row->text);
        sbprintf(&row->text, "%s", record->text.buf);
    }
    metamib_table_put_row(row);
}

// Answers from the pushed rows without asking the element. A missing row, an unhandled get_op and
// a value not yet pushed all give CSL_NO_VALUE.
int metamib_get_value(element *e, uint32_t tag, csl_value *value, int get_op)
{
    SB_ASSERT_TEXT(is_csl_tag_metamib(tag), "is_csl_tag_metamib(tag)");
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    std::lock_guard<std::mutex> hold(table_lock);
    const metamib_row *row = find_locked(element_ifindex(e), metamib_tag_id(tag));
    if (!row)
        return CSL_NO_VALUE;
    const csl_value *v = get_op == GET_OP_JUMPER ? &row->jumper
                         : get_op == GET_OP_ADMIN ? &row->admin
                         : get_op == GET_OP_OPER  ? &row->oper
                                                  : nullptr;
    if (!v || !v->ops)
        return CSL_NO_VALUE;
    // Copied while the lock is held, since a push or delete could change the row afterwards. The
    // holder's ops must be null or valid on entry, because copy_value may clear the old contents.
    copy_value(value, v);
    return 0;
}

int metamib_set_value(element *e, uint32_t tag, const csl_value *value, int set_op)
{
    SB_ASSERT_TEXT(is_csl_tag_metamib(tag), "is_csl_tag_metamib(tag)");
    const uint32_t id = metamib_tag_id(tag);
    SB_ASSERT_TEXT(valid_id(id), "id");
    // The slot decides whether the variable is settable: no registration or no set function means
    // refusal. The list of rows is not consulted or updated.
    const metamib_var *md = e->metamib_slots[id];
    if (!md || !md->set)
        return CSL_REFUSED;
    metamib_arg arg = {};
    // A probe without a value asks whether the variable can be set at all. Enumerated variables
    // must be probed with a concrete value, since support is decided per value.
    if (!value && set_op == SET_OP_SUPPORTED) {
        SB_ASSERT_TEXT(md->type != TYPE_Enum, "md->type != TYPE_Enum");
        return md->set(e, arg, SET_OP_SUPPORTED);
    }
    SB_ASSERT_TEXT(value && is_oid_value_compat(value, md->type), "is_oid_value_compat(v, md->type)");
    switch (md->type) {
    case 3: case 4: case 8: case 9: arg.word = value->d.u32; break;
    case TYPE_String: arg.text = value->d.s_c.ptr; break;
    case 10: arg.os = value->d.os; break;
    case TYPE_Float: arg.f = value->d.f; break;
    default: SB_ASSERT_TEXT(false, "BUG");
    }
    return md->set(e, arg, set_op);
}

const char *metamib_set_op_name(int set_op)
{
    // Indexed directly by set_op, so the names must stay in the numeric order of the SET_OP
    // values.
    static const char *const names[] = {"SET_OP_SUPPORTED", "SET_OP_CHECK", "SET_OP_CACHE", "SET_OP_COMMIT",
                                        "SET_OP_RESTORE_DEFAULT"};
    SB_ASSERT_TEXT(set_op >= SET_OP_SUPPORTED && set_op <= SET_OP_RESTORE_DEFAULT, "set_op");
    return names[set_op];
}

// ---- the table metaMibVariable ----------------------------------------------------------------

namespace {

constexpr int METAMIB_TEXT_MAX = 128;  // characters of a column text
constexpr int TEXT_FORM_DISPLAY = 2;   // jumper and oper columns
constexpr int TEXT_FORM_RANGE = 3;     // range ends of the caps text

void put_text(char *column, const char *text)
{
    snprintf(column, METAMIB_TEXT_MAX + 1, "%s", text);
}

// A read-back value as the column shows it.
void value_column(char *column, const oid_entry *oper_leaf, const csl_value *v)
{
    column[0] = '\0';
    // Both the jumper and oper columns are rendered by the oper leaf. Without a value a string
    // column reads N/A and other types stay empty.
    if (v->ops)
        oid_value_data_to_buf(oper_leaf->leaf.tag, column, METAMIB_TEXT_MAX + 1, &v->d, TEXT_FORM_DISPLAY);
    else if (oper_leaf->leaf.type == TYPE_String)
        put_text(column, "N/A");
}

// What the element's set function accepts, asked with SET_OP_SUPPORTED.
std::string metamib_caps(element *e, const oid_entry *leaf)
{
    const uint32_t tag = leaf->leaf.tag;
    std::string caps;
    char buf[METAMIB_TEXT_MAX + 1];
    if (leaf->leaf.flags & LEAF_ENUMERATED) {
        // The index serves as both probed value and name position, and 0 is not offered. With
        // names a, b and c at 1 to 3 and an element that refuses 2, the result is "a,c".
        for (uint32_t i = 1; i < leaf->leaf.enum_count; i++) {
            csl_value probe = {leaf->leaf.ops, {}};
            probe.d.u32 = i;
            if (metamib_set_value(e, tag, &probe, SET_OP_SUPPORTED) != 0 || !leaf->leaf.enums[i].name)
                continue;
            if (!caps.empty())
                caps += ",";
            caps += leaf->leaf.enums[i].name;
        }
    } else if (leaf->range) {
        if (metamib_set_value(e, tag, nullptr, SET_OP_SUPPORTED) == 0) {
            char lo[METAMIB_TEXT_MAX + 1], hi[METAMIB_TEXT_MAX + 1];
            oid_value_data_to_buf(tag, lo, sizeof lo, &leaf->range[0], TEXT_FORM_RANGE);
            oid_value_data_to_buf(tag, hi, sizeof hi, &leaf->range[1], TEXT_FORM_RANGE);
            caps = std::string(lo) + "," + hi;
        }
    } else if (leaf->size) {
        if (metamib_set_value(e, tag, nullptr, SET_OP_SUPPORTED) == 0) {
            snprintf(buf, sizeof buf, "%zd", static_cast<ssize_t>(leaf->size));
            caps = buf;
        }
    } else {
        sbmlog(LOG_ERR, nullptr, "%s: can't generate caps", leaf->name);
    }
    // Cut to the column width, so a long list may end inside a name.
    return caps.substr(0, METAMIB_TEXT_MAX);
}

// The stored value of the settable view, rendered; false when none.
bool stored_column(char *column, const location *loc, uint32_t tag, int get_op)
{
    csl_value v = {};
    // On failure the column is left untouched, so the caller's preset N/A or empty text stays.
    if (csl_oid_value_get(loc, &v, tag, get_op) != 0)
        return false;
    oid_value_data_to_buf(tag, column, METAMIB_TEXT_MAX + 1, &v.d, 0);
    // The value fetched from the store belongs to this function and is released once rendered.
    if (v.ops)
        v.ops->clear(&v.d);
    return true;
}

// Caps, Admin and Default: they ask the element and the store, so they are
// filled without the table lock.
void fill_settable_columns(metamib_variable_row *out)
{
    SB_ASSERT_TEXT(!is_csl_tag_metamib(out->id), "!is_csl_tag_metamib(ID)");
    const oid_entry *oper_leaf = metamib_csl(metamib_tag(out->id, METAMIB_OPER));
    const char *na = oper_leaf && oper_leaf->leaf.type == TYPE_String ? "N/A" : "";
    put_text(out->admin, na);
    put_text(out->def, na);
    const oid_entry *leaf = metamib_csl(metamib_tag(out->id, METAMIB_VALUE));
    if (!leaf)
        return;
    location loc;
    loc_from_ifindex(&loc, out->ifindex);
    element *e = ro_tree ? GetElementAt(ro_tree, &loc) : nullptr;
    out->caps[0] = '\0';
    if (e && (leaf->leaf.flags & LEAF_CONFIGURABLE))
        put_text(out->caps, metamib_caps(e, leaf).c_str());
    if (leaf->leaf.flags & LEAF_NOT_STORED)
        return;
    // Empty caps mean the element is absent or accepts nothing, so the admin column keeps its
    // preset text. The default below does not depend on the element.
    if (out->caps[0])
        stored_column(out->admin, &loc, leaf->leaf.tag, GET_OP_ADMIN);
    stored_column(out->def, &loc, leaf->leaf.tag, GET_OP_DEFAULT);
}

}  // namespace

int metamib_write_table_v(void *table_rows, int max)
{
    auto *out = static_cast<metamib_variable_row *>(table_rows);
    int n = 0;
    {
        std::lock_guard<std::mutex> hold(table_lock);
        for (list_head *p = rows.next; p != &rows; p = p->next) {
            // Rows that do not fit are left out and logged; those written follow the list order.
            if (n >= max) {
                sbmlog(LOG_ERR, nullptr, "%s: table isn't big enough to hold us (%d>%d)", "metamib_write_table_v",
                       max + 1, max);
                break;
            }
            const metamib_row *r = list_entry(p, metamib_row, link);
            metamib_variable_row *o = &out[n++];
            memset(o, 0, sizeof *o);
            o->ifindex = r->ifIndex;
            o->id = r->id;
            const oid_entry *oper_leaf = metamib_csl(metamib_tag(r->id, METAMIB_OPER));
            if (oper_leaf) {
                value_column(o->jumper, oper_leaf, &r->jumper);
                value_column(o->oper, oper_leaf, &r->oper);
            }
            put_text(o->status, r->text.len > 0 ? r->text.buf : "");
        }
    }
    // Runs after the lock's scope has ended, because a call back into metamib_get_value would
    // block on table_lock. It needs only the ifindex and id already copied out, so rows deleted
    // meanwhile do no harm.
    for (int i = 0; i < n; i++)
        fill_settable_columns(&out[i]);
    return 0;
}

int metaMibVariableAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    const char *func = "metaMibVariableAdminShimSet";
    // The table row's index is the pair of ifindex and variable id. The set itself is addressed to
    // the interface's own location, while messages to the client name the table row.
    location eloc;
    loc_from_ifindex(&eloc, loc->idx[0]);
    const uint32_t id = loc->idx[1];
    // The row index comes from the client: an id with bit 30 or out of
    // range names no variable.
    if (!valid_id(id)) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: ID %d is invalid", func, eloc.text, static_cast<int>(id));
        if (message)
            sbprintf(message, "%s: ID %d is invalid", loc->text, static_cast<int>(id));
        return CSL_REFUSED;
    }
    const uint32_t tag = metamib_tag(id, METAMIB_VALUE);
    const oid_entry *leaf = metamib_csl(tag);
    if (!leaf) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: ID %d tag %d is invalid", func, eloc.text, static_cast<int>(id),
               static_cast<int>(tag & ~CSL_TAG_METAMIB));
        if (message)
            sbprintf(message, "%s: ID %d not writable", loc->text, static_cast<int>(id));
        return CSL_REFUSED;
    }
    std::string text;
    // Bounded by the stored length, so the text need not be terminated; a null pointer leaves it
    // empty.
    if (entry->v.d.s_c.ptr)
        text.assign(entry->v.d.s_c.ptr, strnlen(entry->v.d.s_c.ptr, entry->v.d.s_c.len));
    const char *pname = leaf->pname ? leaf->pname : leaf->name;
    csl_entry ent;
    csl_entry_init(&ent, tag);
    if (oid_value_parse_buf(&ent.v.d, tag, text.c_str(), ENUM_TEXT_NAME, message) < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s %s \"%s\"=\"%s\": %s", func, eloc.text, metamib_set_op_name(set_op), pname,
               text.c_str(), message && message->len ? message->buf : "");
        return CSL_REFUSED;
    }
    // The parsed value is rendered back just for the log, showing how the client's text was
    // understood.
    char back[METAMIB_TEXT_MAX + 1];
    oid_value_data_to_buf(tag, back, sizeof back, &ent.v.d, 0);
    sbmlog(LOG_DEBUG, nullptr, "%s: %s->%s %s \"%s\"=\"%s\"->\"%s\"", func, loc->text, eloc.text,
           metamib_set_op_name(set_op), pname, text.c_str(), back);
    int r = csl_hl_setting(&eloc, &ent, set_op, message);
    // A text value points into `text`; only an octet string is the entry's own.
    if (ent.v.ops && ent.v.ops->storage == oid_octet_string_ops.storage)
        ent.v.ops->clear(&ent.v.d);
    return r;
}
