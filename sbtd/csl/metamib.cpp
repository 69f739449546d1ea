#include "sbtd/csl/metamib.h"

#include "libtagtree/tagtree.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/csl/csl_paths.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t METAMIB_ID_MAX = VAR_METAMIB_LASTONE_ID - 1;  // ids 1..36

std::mutex table_lock;
list_head rows = {&rows, &rows};
int row_count;

bool row_before(const metamib_row *r, uint32_t ifindex, uint32_t id)
{
    return r->ifIndex < ifindex || (r->ifIndex == ifindex && r->id < id);
}

// The row, or none; with the place a new one would take in pos.
metamib_row *find_locked(uint32_t ifindex, uint32_t id, list_head **pos = nullptr)
{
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
    if (v->ops)
        v->ops->clear(&v->d);
    memset(v, 0, sizeof *v);
}

// The holder takes a copy of the value, dropping one of other operations.
void copy_value(csl_value *to, const csl_value *from)
{
    if (to->ops && to->ops != from->ops)
        clear_value(to);
    to->ops = from->ops;
    from->ops->copy(&to->d, &from->d);
}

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
    switch (type) {
    case 3: case 4: case 8: case 9: return v->ops->storage == 3;
    case TYPE_String: case 10: case TYPE_Float: return v->ops->storage == type;
    default: return false;
    }
}

}  // namespace

metamib_row *metamib_table_get_row(uint32_t ifindex, uint32_t id)
{
    table_lock.lock();
    list_head *pos;
    metamib_row *row = find_locked(ifindex, id, &pos);
    if (row)
        return row;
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

int metamib_table_delete_row(uint32_t ifindex, int32_t id)
{
    std::lock_guard<std::mutex> hold(table_lock);
    int removed = 0;
    for (list_head *p = rows.next, *next; p != &rows; p = next) {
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
        e->metamib_slots[d->id] = d;
    }
}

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
        e->metamib_slots[d->id] = nullptr;
    }
}

void metamib_push_row(const metamib_row *record)
{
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
    copy_value(value, v);
    return 0;
}

int metamib_set_value(element *e, uint32_t tag, const csl_value *value, int set_op)
{
    SB_ASSERT_TEXT(is_csl_tag_metamib(tag), "is_csl_tag_metamib(tag)");
    const uint32_t id = metamib_tag_id(tag);
    SB_ASSERT_TEXT(valid_id(id), "id");
    const metamib_var *md = e->metamib_slots[id];
    if (!md || !md->set)
        return CSL_REFUSED;
    metamib_arg arg = {};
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
