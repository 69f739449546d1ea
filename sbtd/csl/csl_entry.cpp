// Stored settings and the config array of one location.
#include "sbtd/csl/csl.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <syslog.h>

namespace {

// Builds, copies and releases stored settings, and keeps those of one location in a growable slot
// array. The operations that handle a value come from its tag's leaf and travel with the entry, so
// an entry is initialised before its value is copied or turned into text. Destroying an entry
// frees its slot for a later insert.
char *csl_dup(const char *text)
{
    char *s = strdup(text);
    SB_ASSERT(s);
    return s;
}

}  // namespace

// ---- entries -------------------------------------------------------------------

const oid_value *csl_entry_init(csl_entry *ent, uint32_t tag)
{
    // This overwrites the old value without releasing it, so an entry that still holds text or an
    // octet string must go through csl_entry_destroy first, as csl_scratch does.
    memset(ent, 0, sizeof *ent);
    ent->tag = tag;
    const oid_entry *oe = oidtree_csl(tag);
    SB_ASSERT(oe);
    if (!oe->leaf.ops) {
        sbmlog(LOG_ERR, nullptr, "%s: NULL ops for %s (%d)", "csl_entry_init", oe->name,
               static_cast<int>(tag));
        SB_ASSERT(oe->leaf.ops);
    }
    ent->v.ops = oe->leaf.ops;
    return oid_initial_value(oe, 0);
}

void csl_entry_init_value(csl_entry *ent, uint32_t tag)
{
    const oid_value *initial = csl_entry_init(ent, tag);
    ent->v.ops->copy(&ent->v.d, initial);
}

void csl_entry_destroy(csl_entry *ent)
{
    // A zeroed or already destroyed entry has no operations, which makes a second destroy
    // harmless.
    if (ent->v.ops)
        ent->v.ops->clear(&ent->v.d);
    ent->flags = 0;
    ent->tag = 0;
    ent->v.ops = nullptr;
    memset(&ent->v.d, 0, sizeof ent->v.d);
}

char *csl_entry_strify(const csl_entry *ent)
{
    if (is_csl_tag_metamib(ent->tag)) {
        const oid_entry *oe = metamib_csl(ent->tag);
        // The value is used as an index, so it must be below enum_count; a larger one, or one
        // without an alias, falls through to to_text.
        if (oe && (oe->leaf.flags & LEAF_ENUMERATED) && oe->leaf.enums &&
            ent->v.d.u32 < oe->leaf.enum_count && oe->leaf.enums[ent->v.d.u32].alias)
            return csl_dup(oe->leaf.enums[ent->v.d.u32].alias);
    }
    return ent->v.ops->to_text(&ent->v.d);
}

char *csl_entry_value_text(const csl_entry *ent)
{
    // Only one-word values can be enumerations; other slots hold pointers.
    if (!is_csl_tag_metamib(ent->tag) && ent->v.ops->storage == oid_uint32_ops.storage) {
        const char *display = convert_enum(ent->tag, ent->v.d.u32, ENUM_TEXT_DISPLAY);
        if (display)
            return csl_dup(display);
    }
    return ent->v.ops->to_text(&ent->v.d);
}

// ---- config arrays ---------------------------------------------------------------

csl_array *csl_alloc_array(void)
{
    return new (std::nothrow) csl_array;
}

void csl_clear_array(csl_array *ary)
{
    for (int32_t i = 0; i < ary->size; i++)
        if (ary->array[i].tag)
            csl_entry_destroy(&ary->array[i]);
}

void csl_free_array(csl_array *ary)
{
    csl_clear_array(ary);
    free(ary->array);
    free(ary->model);
    delete ary;
}

csl_entry *csl_array_find(csl_array *ary, uint32_t tag)
{
    for (int32_t i = 0; i < ary->size; i++)
        if (ary->array[i].tag == tag)
            return &ary->array[i];
    return nullptr;
}

csl_entry *csl_array_insert(csl_array *ary, const csl_entry *ent)
{
    csl_entry *lf = nullptr;
    // The scan ends at the first free slot, so the assertion checks only the tags ahead of it; the
    // caller's own find keeps tags unique.
    for (int32_t i = 0; i < ary->size; i++) {
        if (ary->array[i].tag == 0) {
            lf = &ary->array[i];
            break;
        }
        SB_ASSERT_TEXT(ary->array[i].tag != ent->tag, "ary->array[i].tag != ent->tag");
    }
    if (!lf) {
        size_t n = static_cast<size_t>(ary->size) + CSL_ARRAY_GROW;
        // Growing may move the slots, which leaves entry pointers from earlier finds or inserts
        // stale. An empty array goes from 0 to 5 slots; a full one of 5 goes to 10, and the new
        // setting takes slot 5.
        void *ptr = realloc(ary->array, n * sizeof(csl_entry));
        SB_ASSERT(ptr);
        ary->array = static_cast<csl_entry *>(ptr);
        // Zeroing gives the new slots tag 0, which marks them free.
        memset(&ary->array[ary->size], 0, CSL_ARRAY_GROW * sizeof(csl_entry));
        lf = &ary->array[ary->size];
        ary->size = static_cast<int32_t>(n);
        SB_ASSERT(lf->tag == 0);
    }
    SB_ASSERT(ent->tag);
    SB_ASSERT(ent->v.ops);
    // The source's flags are not copied; the slot's own stay 0.
    lf->tag = ent->tag;
    lf->v.ops = ent->v.ops;
    lf->v.ops->copy(&lf->v.d, &ent->v.d);
    return lf;
}

int csl_unrecorded(const csl_array *ary)
{
    return !ary->model && ary->revision == 0;
}
