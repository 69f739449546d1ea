// Configuration sets and their RPC form.
#include "libtagtree/configset.h"

#include "libhearth/hearth.h"
#include "libwirecall/xmlrpc.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// An empty list and a detached node share this shape: both links point at the node itself. The
// code here relies on it, because walks stop on meeting the head again and list_remove needs no
// test for the ends of a list.
void list_init(config_link *head)
{
    head->next = head->prev = head;
}

// The new node goes between the old last node and the head, so walks see elements in the order
// they were added. The head's prev must be read before the last line overwrites it.
void list_append(config_link *head, config_link *node)
{
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

// Resetting the node to point at itself makes a second removal harmless.
void list_remove(config_link *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    list_init(node);
}

// Only the row's `link` member may be passed here. The row's `items` head has the same type, but
// would give an address that is off by the distance between the two members.
config_row *row_of(config_link *l)
{
    return reinterpret_cast<config_row *>(reinterpret_cast<char *>(l) - offsetof(config_row, link));
}

config_item *item_of(config_link *l)
{
    return reinterpret_cast<config_item *>(reinterpret_cast<char *>(l) - offsetof(config_item, link));
}

// Zeroed memory matters to the free functions: a null link.next tells them that the element was
// never put in a list, and null texts can be freed as they are.
template <typename T>
T *zalloc()
{
    T *p = static_cast<T *>(calloc(1, sizeof(T)));
    SB_ASSERT(p);
    return p;
}

// Keeps absent and empty apart: null stays null, while "" becomes an allocated empty string.
char *dup_text(const char *s)
{
    if (!s)
        return nullptr;
    char *d = strdup(s);
    SB_ASSERT(d);
    return d;
}

// Has to be a macro, so that __func__ and __LINE__ name the place that raised the fault. The ##
// drops the comma when the format has no arguments.
#define CONFIG_FAULT(env, fmt, ...) xmlrpc_error(env, "%s/%d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

}  // namespace

// Makes a new set on each call, unlike get_row and get_item, which first look for an existing
// element. The caller releases it with free_config.
config_set *get_config(const location *loc)
{
    config_set *set = zalloc<config_set>();
    set->loc = *loc;
    list_init(&set->rows);
    return set;
}

// A linear walk in which loccmp decides equality. A -1 word in a chassis.slot.port location
// therefore matches any value, and the first matching row in list order is returned.
config_row *find_row(config_set *set, const location *loc)
{
    for (config_link *l = set->rows.next; l != &set->rows; l = l->next)
        if (loccmp(&row_of(l)->loc, loc) == 0)
            return row_of(l);
    return nullptr;
}

// Finds or creates, so asking twice for one location gives the same row. The set owns the row.
config_row *get_row(config_set *set, const location *loc)
{
    config_row *row = find_row(set, loc);
    if (row)
        return row;
    row = zalloc<config_row>();
    row->loc = *loc;
    // A new row needs a non-zero flag word, since xmlrpc_build_config treats 0 as a bug and
    // xmlrpc_parse_config refuses it.
    row->flags = ITEM_MATCHES_DEFAULT;
    list_init(&row->items);
    list_append(&set->rows, &row->link);
    return row;
}

config_item *find_item(config_row *row, uint32_t tag)
{
    for (config_link *l = row->items.next; l != &row->items; l = l->next)
        if (item_of(l)->tag == tag)
            return item_of(l);
    return nullptr;
}

// Finds or creates like get_row, which keeps a tag unique within its row.
config_item *get_item(config_row *row, uint32_t tag)
{
    config_item *item = find_item(row, tag);
    if (item)
        return item;
    item = zalloc<config_item>();
    item->tag = tag;
    item->flags = ITEM_MATCHES_DEFAULT;
    list_append(&row->items, &item->link);
    return item;
}

int count_items(const config_row *row)
{
    int n = 0;
    for (const config_link *l = row->items.next; l != &row->items; l = l->next)
        n++;
    return n;
}

// Unlinks the item before freeing it, so the row stays walkable. That also lets free_row simply
// take the first item until none is left.
void free_item(config_item *item)
{
    if (!item)
        return;
    if (item->link.next)
        list_remove(&item->link);
    free(item->value);
    free(item->def);
    free(item);
}

void free_row(config_row *row)
{
    if (!row)
        return;
    // Each free_item call moves items.next on, which is what ends this loop. The items have to go
    // before the row, because their links point into it.
    while (row->items.next != &row->items)
        free_item(item_of(row->items.next));
    if (row->link.next)
        list_remove(&row->link);
    free(row);
}

// Frees the set with its rows and their items, so pointers got from find_row or get_item are dead
// afterwards.
void free_config(config_set *set)
{
    if (!set)
        return;
    while (set->rows.next != &set->rows)
        free_row(row_of(set->rows.next));
    free(set);
}

config_row *config_first_row(config_set *set)
{
    return set->rows.next == &set->rows ? nullptr : row_of(set->rows.next);
}

// Reads the link of the row passed in, so a caller that frees rows while walking must fetch the
// next one first.
config_row *config_next_row(config_set *set, config_row *row)
{
    return row->link.next == &set->rows ? nullptr : row_of(row->link.next);
}

config_item *config_first_item(config_row *row)
{
    return row->items.next == &row->items ? nullptr : item_of(row->items.next);
}

config_item *config_next_item(config_row *row, config_item *item)
{
    return item->link.next == &row->items ? nullptr : item_of(item->link.next);
}

// ---- RPC form ------------------------------------------------------------------------------

xmlrpc_value *xmlrpc_build_config(xmlrpc_env *env, const config_set *set)
{
    xmlrpc_value *setloc = xmlrpc_build_loc(env, &set->loc);
    xmlrpc_value *result = setloc ? xmlrpc_build_value(env, "((V))", setloc) : nullptr;
    if (setloc)
        xmlrpc_DECREF(setloc);
    for (const config_link *rl = set->rows.next; result && !env->fault_occurred && rl != &set->rows; rl = rl->next) {
        const config_row *row = row_of(const_cast<config_link *>(rl));
        if (row->flags == 0)
            failure("BUG", "config-set", __LINE__, "row->flags == 0");
        xmlrpc_value *loc = xmlrpc_build_loc(env, &row->loc);
        xmlrpc_value *rv = loc ? xmlrpc_build_value(env, "((Vi))", loc, static_cast<int>(row->flags)) : nullptr;
        if (loc)
            xmlrpc_DECREF(loc);
        for (const config_link *il = row->items.next; rv && !env->fault_occurred && il != &row->items;
             il = il->next) {
            const config_item *item = item_of(const_cast<config_link *>(il));
            if (item->flags == 0)
                failure("BUG", "config-set", __LINE__, "item->flags == 0");
            // Absent texts travel as "", so after a round trip an item with a null value holds an
            // empty string instead. The tag goes out as a signed int and the parser's cast
            // restores the same 32 bits.
            xmlrpc_value *iv = xmlrpc_build_value(env, "(issi)", static_cast<int>(item->tag),
                                                  item->value ? item->value : "", item->def ? item->def : "",
                                                  static_cast<int>(item->flags));
            if (iv) {
                xmlrpc_array_append_item(env, rv, iv);
                xmlrpc_DECREF(iv);
            }
        }
        if (rv) {
            xmlrpc_array_append_item(env, result, rv);
            xmlrpc_DECREF(rv);
        }
    }
    // A fault in any row or item drops the partly built value, so the caller gets either the whole
    // set or null.
    if (result && env->fault_occurred) {
        xmlrpc_DECREF(result);
        result = nullptr;
    }
    return result;
}

config_set *xmlrpc_parse_config(xmlrpc_env *env, xmlrpc_value *value)
{
    if (env->fault_occurred)
        return nullptr;
    // The fault is tested before the count is used, so a value that is no array keeps its own
    // fault instead of being reported as a set without a location.
    int nrows = xmlrpc_array_size(env, value);
    if (env->fault_occurred)
        return nullptr;
    if (nrows < 1) {
        CONFIG_FAULT(env, "a configuration set needs its location");
        return nullptr;
    }
    xmlrpc_value *lv = nullptr;
    location loc;
    xmlrpc_parse_value(env, xmlrpc_array_get_item(env, value, 0), "(V)", &lv);
    if (env->fault_occurred)
        return nullptr;
    xmlrpc_parse_loc(env, lv, &loc);
    if (env->fault_occurred)
        return nullptr;
    // The set takes a copy of the location, which leaves `loc` free to be reused for each row
    // below.
    config_set *set = get_config(&loc);
    for (int r = 1; r < nrows && !env->fault_occurred; r++) {
        xmlrpc_value *rv = xmlrpc_array_get_item(env, value, r);
        int nitems = xmlrpc_array_size(env, rv);
        if (env->fault_occurred)
            break;
        if (nitems < 1) {
            CONFIG_FAULT(env, "row %d has no location", r);
            break;
        }
        int flags = 0;
        xmlrpc_parse_value(env, xmlrpc_array_get_item(env, rv, 0), "(Vi)", &lv, &flags);
        if (env->fault_occurred)
            break;
        xmlrpc_parse_loc(env, lv, &loc);
        if (env->fault_occurred)
            break;
        if (flags == 0) {
            CONFIG_FAULT(env, "row %.*s has flags 0", LOC_TEXT_SIZE, loc.text);
            break;
        }
        // If a location comes twice, the second row lands in the first: its flags replace the
        // earlier ones and its items are merged in.
        config_row *row = get_row(set, &loc);
        row->flags = static_cast<uint32_t>(flags);
        for (int i = 1; i < nitems && !env->fault_occurred; i++) {
            int tag = 0, iflags = 0;
            const char *val = nullptr, *def = nullptr;
            xmlrpc_parse_value(env, xmlrpc_array_get_item(env, rv, i), "(issi)", &tag, &val, &def, &iflags);
            if (env->fault_occurred)
                break;
            if (iflags == 0) {
                CONFIG_FAULT(env, "item %d of row %.*s has flags 0", tag, LOC_TEXT_SIZE, loc.text);
                break;
            }
            // A tag repeated within a row yields the item already there, so the old texts are
            // freed before the new ones are stored and the last occurrence wins. For a new item
            // both frees act on null.
            config_item *item = get_item(row, static_cast<uint32_t>(tag));
            item->flags = static_cast<uint32_t>(iflags);
            free(item->value);
            free(item->def);
            item->value = dup_text(val);
            item->def = dup_text(def);
        }
    }
    // Every break above leaves a fault set, so this one test covers all the ways out of the loops
    // and frees what was built so far.
    if (env->fault_occurred) {
        free_config(set);
        return nullptr;
    }
    return set;
}
