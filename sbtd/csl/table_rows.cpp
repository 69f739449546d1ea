/*
 * Treats a row as untyped bytes and reaches each column by looking its name up in the schema and
 * adding the leaf's offset to the row pointer. The name index is built on the first lookup and
 * shared by later ones. Values come from the caller, from the store under the leaf's tag, or from
 * a driver function, and text is cut to the size the leaf gives.
 */
#include "sbtd/csl/table_rows.h"

#include "sbtd/csl/csl_paths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace {

std::unordered_map<std::string_view, const oid_entry *> *leaves_by_name;
std::once_flag leaves_once;

// The keys are views into the leaves' own names, so those names must outlive the map. emplace
// keeps an existing entry, so if two tags share a name the lower tag wins.
void index_leaves()
{
    leaves_by_name = new std::unordered_map<std::string_view, const oid_entry *>;
    for (uint32_t tag = 1; tag <= CSL_TAG_MAX; tag++) {
        const oid_entry *leaf = oidtree_csl(tag);
        if (leaf && leaf->name)
            leaves_by_name->emplace(leaf->name, leaf);
    }
}

}  // namespace

const oid_entry *column_leaf(const char *name)
{
    std::call_once(leaves_once, index_leaves);
    auto it = leaves_by_name->find(name);
    SB_ASSERT_TEXT(it != leaves_by_name->end() && it->second->offset >= 0, name);
    return it->second;
}

uint8_t *column(void *row, const char *name)
{
    return static_cast<uint8_t *>(row) + column_leaf(name)->offset;
}

void col_u32(void *row, const char *name, uint32_t value)
{
    // memcpy spares the row any alignment demand, but it writes four bytes whatever the leaf's
    // size, so the column must be that wide.
    memcpy(column(row, name), &value, sizeof value);
}

uint32_t col_value(const void *row, const char *name)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(row) + column_leaf(name)->offset, sizeof v);
    return v;
}

void col_text(void *row, const char *name, const char *text, size_t max)
{
    const oid_entry *leaf = column_leaf(name);
    // A max of 0 means the whole column. With a 32-byte column and max 64, max becomes 32 and at
    // most 31 bytes of text are copied.
    if (leaf->size && (max == 0 || max > leaf->size))
        max = leaf->size;
    if (max == 0)
        return;
    char *dst = reinterpret_cast<char *>(static_cast<uint8_t *>(row) + leaf->offset);
    size_t n = text ? strnlen(text, max - 1) : 0;
    // memmove allows text that already lies in the same row. A null text gives n = 0 and so an
    // empty string.
    if (n)
        memmove(dst, text, n);
    dst[n] = '\0';
}

MIB_OctetString *col_octets(void *row, const char *name)
{
    return reinterpret_cast<MIB_OctetString *>(column(row, name));
}

void col_stored_int(void *row, const char *name, const location *loc, int get_op)
{
    int32_t v;
    if (csl_integer_get(loc, column_leaf(name)->leaf.tag, &v, get_op) == 0)
        col_u32(row, name, static_cast<uint32_t>(v));
}

void col_stored_text(void *row, const char *name, const location *loc, size_t max, int get_op)
{
    char *text = nullptr;
    if (csl_string_get(loc, column_leaf(name)->leaf.tag, &text, nullptr, get_op) == 0)
        col_text(row, name, text, max);
    free(text);
}

void col_stored_octets(void *row, const char *name, const location *loc, int get_op)
{
    // The column shows as much of the value as its room in the row holds.
    const oid_entry *leaf = column_leaf(name);
    // The value is fetched into a temporary so that a failed read leaves the column untouched.
    std::unique_ptr<MIB_OctetString, decltype(&free)> value(MIB_Array_malloc(leaf->size / 3), free);
    if (!value || csl_octet_string_get(loc, leaf->leaf.tag, value.get(), get_op) != 0)
        return;
    MIB_OctetString *col = col_octets(row, name);
    // The column's max_len must be set before this call: at 0, nothing is copied and cur_len
    // becomes 0.
    const uint32_t n = std::min({value->cur_len, oid_row_octet_room(leaf), col->max_len});
    if (n)
        memcpy(col->data, value->data, n);
    col->cur_len = n;
}

void col_get_int(void *row, const char *name, csl_get_int_fn fn, element *e, int get_op)
{
    int32_t v = 0;
    if (fn && fn(e, &v, get_op) == 0)
        col_u32(row, name, static_cast<uint32_t>(v));
}

void col_get_uint(void *row, const char *name, csl_get_uint_fn fn, element *e, int get_op)
{
    uint32_t v = 0;
    if (fn && fn(e, &v, get_op) == 0)
        col_u32(row, name, v);
}

void col_get_octets(void *row, const char *name, csl_get_octets_fn fn, element *e, int get_op)
{
    if (fn)
        fn(e, col_octets(row, name), get_op);
}

void col_read(void *row, const char *name, port_read_fn fn, element *e)
{
    int32_t v = 0;
    if (fn && fn(e, &v) == 0)
        col_u32(row, name, static_cast<uint32_t>(v));
}

void col_slot_read(void *row, const char *name, slot_read_fn fn, element *e)
{
    if (!fn)
        return;
    // Starts from the column's present value, because fn's result is not checked: if fn writes
    // nothing, the same value goes back.
    int32_t v;
    memcpy(&v, column(row, name), sizeof v);
    fn(e, &v);
    col_u32(row, name, static_cast<uint32_t>(v));
}

void col_text_fn(void *row, const char *name, text_fn fn, element *e, int size)
{
    const oid_entry *leaf = column_leaf(name);
    if (!fn || size <= 0)
        return;
    if (leaf->size && static_cast<uint32_t>(size) > leaf->size)
        size = static_cast<int>(leaf->size);
    char *dst = reinterpret_cast<char *>(static_cast<uint8_t *>(row) + leaf->offset);
    fn(e, dst, size);
    // Ends the text even if fn filled the whole buffer; for size 32 that is byte 31.
    dst[size - 1] = '\0';
}

void make_location(location *loc, uint32_t table, std::initializer_list<uint32_t> idx)
{
    loc_init(loc, table);
    int i = 0;
    // Index words beyond LOC_IDX_WORDS are dropped silently.
    for (uint32_t v : idx)
        if (i < LOC_IDX_WORDS)
            loc->idx[i++] = v;
    loc_s_update(loc);
}

bool element_present(const element *e)
{
    return (e->flags & (ELEM_PRESENT | ELEM_PLUGGED_IN)) == (ELEM_PRESENT | ELEM_PLUGGED_IN);
}
