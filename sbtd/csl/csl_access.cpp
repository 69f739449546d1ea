// Typed reads and writes of single settings by location and tag.  For now
// a read with GET_OP_ADMIN answers the stored value, else the leaf's
// default, and a COMMIT only stores the value; the other operations answer
// CSL_NO_VALUE or CSL_REFUSED until the store asks drivers and interlocks.
#include "sbtd/csl/csl.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

namespace {

// Storage kinds of the value operations.
constexpr uint32_t STORAGE_WORD = 3;
constexpr uint32_t STORAGE_TEXT = 7;
constexpr uint32_t STORAGE_OCTETS = 10;

// The stored value of the tag at the location, else the leaf's default;
// none for a tag without a leaf of that storage kind.
const oid_value *admin_value(const location *loc, uint32_t tag, uint32_t storage)
{
    const oid_entry *leaf = oidtree_csl(tag);
    if (!leaf || !leaf->leaf.ops || leaf->leaf.ops->storage != storage)
        return nullptr;
    const csl_entry *ent = csl_db ? csl_get_entry(loc, tag) : nullptr;
    return ent ? &ent->v.d : oid_initial_value(leaf, 0);
}

}  // namespace

int csl_integer_get(const location *loc, uint32_t tag, int32_t *value, int get_op)
{
    if (get_op != GET_OP_ADMIN)
        return CSL_NO_VALUE;
    const oid_value *v = admin_value(loc, tag, STORAGE_WORD);
    if (!v)
        return -1;
    *value = v->i32;
    return 0;
}

int csl_string_get(const location *loc, uint32_t tag, char **text, int32_t *length, int get_op)
{
    if (get_op != GET_OP_ADMIN)
        return CSL_NO_VALUE;
    const oid_value *v = admin_value(loc, tag, STORAGE_TEXT);
    if (!v)
        return -1;
    uint32_t n = v->s_c.ptr ? v->s_c.len : 0;
    char *copy = static_cast<char *>(malloc(n + 1));
    if (!copy)
        return -1;
    if (n)
        memcpy(copy, v->s_c.ptr, n);
    copy[n] = '\0';
    *text = copy;
    if (length)
        *length = static_cast<int32_t>(n);
    return 0;
}

int csl_octet_string_get(const location *loc, uint32_t tag, MIB_OctetString *buf, int get_op)
{
    if (get_op != GET_OP_ADMIN)
        return CSL_NO_VALUE;
    const oid_value *v = admin_value(loc, tag, STORAGE_OCTETS);
    if (!v)
        return -1;
    uint32_t n = v->os ? v->os->cur_len : 0;
    if (n > buf->max_len)
        return -1;
    if (n)
        memcpy(buf->data, v->os->data, n);
    buf->cur_len = n;
    return 0;
}

int csl_integer_set(const location *loc, uint32_t tag, int32_t value, int set_op, sbuf *msg)
{
    (void)msg;
    const oid_entry *leaf = oidtree_csl(tag);
    if (!leaf || !leaf->leaf.ops || leaf->leaf.ops->storage != STORAGE_WORD)
        return -1;
    if (set_op != SET_OP_COMMIT)
        return CSL_REFUSED;
    csl_array *ary = csl_user_find_or_insert(loc);
    csl_entry *ent = csl_array_find(ary, tag);
    if (!ent) {
        csl_entry fresh;
        csl_entry_init(&fresh, tag);
        fresh.v.d.i32 = value;
        csl_array_insert(ary, &fresh);
        return 0;
    }
    ent->v.d.i32 = value;
    return 0;
}
