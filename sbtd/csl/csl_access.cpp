// Typed reads of single settings by location and tag, through the store's
// get path.  Each answers the get's result and touches its outputs only
// on success.
#include "sbtd/csl/csl_paths.h"

#include "libhearth/hearth.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// An entry for the tag, or -1 for a tag without a leaf of that storage kind.
int typed_get_entry(csl_entry *ent, uint32_t tag, uint32_t storage)
{
    const oid_entry *leaf = tag && !is_csl_tag_metamib(tag) ? oidtree_csl(tag) : nullptr;
    if (!leaf || !leaf->leaf.ops || leaf->leaf.ops->storage != storage)
        return -1;
    csl_entry_init(ent, tag);
    return 0;
}

void release(csl_entry *ent)
{
    ent->v.ops->clear(&ent->v.d);
}

}  // namespace

int csl_integer_get(const location *loc, uint32_t tag, int32_t *value, int get_op, sbuf *message)
{
    csl_entry ent;
    if (typed_get_entry(&ent, tag, oid_int32_ops.storage))
        return -1;
    int r = csl_hl_getting(loc, &ent, get_op, message);
    if (r == 0)
        *value = ent.v.d.i32;
    return r;
}

int csl_string_get(const location *loc, uint32_t tag, char **text, int32_t *length, int get_op)
{
    csl_entry ent;
    if (typed_get_entry(&ent, tag, oid_string_ops.storage))
        return -1;
    int r = csl_hl_getting(loc, &ent, get_op, nullptr);
    if (r != 0) {
        release(&ent);
        return r;
    }
    uint32_t n = ent.v.d.s_c.ptr ? ent.v.d.s_c.len : 0;
    char *copy = static_cast<char *>(malloc(n + 1));
    if (copy) {
        if (n)
            memcpy(copy, ent.v.d.s_c.ptr, n);
        copy[n] = '\0';
        *text = copy;
        if (length)
            *length = static_cast<int32_t>(n);
    }
    release(&ent);
    return copy ? 0 : -1;
}

int csl_string_get_r(const location *loc, uint32_t tag, char *buf, int size, int get_op)
{
    if (size > 0)
        buf[0] = '\0';
    char *text = nullptr;
    int r = csl_string_get(loc, tag, &text, nullptr, get_op);
    if (r == 0) {
        if (text[0] && size > 0)
            snprintf(buf, static_cast<size_t>(size), "%s", text);
        free(text);
    }
    return r;
}

int csl_octet_string_get(const location *loc, uint32_t tag, MIB_OctetString *buf, int get_op, sbuf *message)
{
    csl_entry ent;
    if (typed_get_entry(&ent, tag, oid_octet_string_ops.storage))
        return -1;
    // The store may replace a value too small for what it holds, so the get
    // fills an octet string of its own and the caller's takes what fits.
    const oid_entry *leaf = oidtree_csl(tag);
    ent.v.d.os = MIB_Array_malloc(std::max(buf->max_len, leaf->size));
    if (!ent.v.d.os)
        return -1;
    int r = csl_hl_getting(loc, &ent, get_op, message);
    if (r == 0) {
        uint32_t n = ent.v.d.os ? ent.v.d.os->cur_len : 0;
        if (n > buf->max_len) {
            r = -1;
        } else {
            if (n)
                memcpy(buf->data, ent.v.d.os->data, n);
            buf->cur_len = n;
        }
    }
    release(&ent);
    return r;
}

int csl_generic_get(const location *loc, uint32_t tag, char **text, int32_t *length, int get_op)
{
    const oid_entry *leaf = tag && !is_csl_tag_metamib(tag) ? oidtree_csl(tag) : nullptr;
    if (!leaf || !leaf->leaf.ops)
        return -1;
    csl_entry ent;
    csl_entry_init(&ent, tag);
    int r = csl_hl_getting(loc, &ent, get_op, nullptr);
    if (r == 0 && (text || length)) {
        char *s = ent.v.ops->to_text(&ent.v.d);
        if (length)
            *length = s ? static_cast<int32_t>(strlen(s)) : 0;
        if (text)
            *text = s;
        else
            free(s);
    }
    release(&ent);
    return r;
}

int csl_oid_value_get(const location *loc, csl_value *value, uint32_t tag, int get_op, sbuf *message)
{
    const oid_entry *leaf = tag ? oidtree_csl(tag) : nullptr;
    if (!leaf || !leaf->leaf.ops)
        return -1;
    csl_entry ent;
    csl_entry_init(&ent, tag);
    int r = csl_hl_getting(loc, &ent, get_op, message);
    if (r == 0)
        *value = ent.v;  // the caller owns it now
    else
        release(&ent);
    return r;
}
