// The store's get path: stored values, defaults (the module's jumpers,
// its driver, the leaf), hardware values; the available-settings probe;
// the store's start and end.
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/metamib.h"

#include "libhearth/hearth.h"
#include "libtagtree/mib_octet.h"
#include "libtagtree/table_index.h"
#include "libtagtree/tablecache.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/csl/sys_helpers.h"
#include "sbtd/csl/tagmap.h"

#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <string>
#include <cstring>
#include <syslog.h>

namespace {

const char *const get_op_names[] = {"GET_OP_DEFAULT", "GET_OP_ADMIN", "GET_OP_JUMPER", "GET_OP_OPER"};

// Made by csl_init, or by the first default asked for before it (tests
// that build their own database); deleted by csl_fini.
std::mutex scratch_mu;
pthread_key_t scratch_key;
bool scratch_key_made;

void csl_scratch_free(void *cell)
{
    auto *ent = static_cast<csl_entry *>(cell);
    csl_entry_destroy(ent);
    free(ent);
}

void csl_scratch_key_create(void)
{
    std::lock_guard<std::mutex> lock(scratch_mu);
    if (scratch_key_made)
        return;
    if (pthread_key_create(&scratch_key, csl_scratch_free) != 0)
        failure("BUG", __FILE__, __LINE__, "BUG");
    scratch_key_made = true;
}

csl_entry *csl_scratch(void)
{
    csl_scratch_key_create();
    auto *ent = static_cast<csl_entry *>(pthread_getspecific(scratch_key));
    if (!ent) {
        ent = static_cast<csl_entry *>(calloc(1, sizeof *ent));
        if (!ent || pthread_setspecific(scratch_key, ent) != 0)
            failure("BUG", __FILE__, __LINE__, "BUG");
    } else {
        csl_entry_destroy(ent);
    }
    return ent;
}

// A name for the broken-driver line: the element's own, or "<unknown>".
std::string element_name(element *e)
{
    const char *text = nullptr;
    int32_t length = 0;
    if (e->ops && e->ops->getName && e->ops->getName(e, &text, &length, GET_OP_OPER) == 0 && text)
        return std::string(text, length > 0 ? static_cast<size_t>(length) : strlen(text));
    return "<unknown>";
}

bool get_op_served(int get_op)
{
    return get_op == GET_OP_DEFAULT || get_op == GET_OP_ADMIN || get_op == GET_OP_OPER;
}

constexpr int NO_SUCH_ROW = -2;

}  // namespace

int csl_find_row_by_index(const table_cache *tc, const location *loc)
{
    const oid_entry *t = oidtree_table(loc->table);
    const oid_entry *const *index = oid_table_index(loc->table);
    if (!t || !index || !index[0])
        return -1;
    if (!oid_table_index_words_numbers(t) && t->idx_type != TYPE_IpAddr)
        return -1;
    int words = 0;
    for (; index[words]; words++) {
        const oid_entry *col = index[words];
        // The words a client sends count, whatever nidx it claims.
        if (words >= LOC_IDX_WORDS || col->offset < 0 || oid_row_table(col) != loc->table ||
            static_cast<uint64_t>(col->offset) + sizeof(uint32_t) > tc->entsize)
            return -1;
    }
    for (int r = 0; r < tc->count; r++) {
        const uint8_t *row = tc->rows + static_cast<size_t>(r) * tc->entsize;
        int i = 0;
        for (; i < words; i++) {
            oid_value v = {};
            oid_row_value(index[i], row, &v);
            if (v.u32 != loc->idx[i])
                break;
        }
        if (i == words)
            return r;
    }
    return -1;
}

namespace {

// A column nobody sets (a module's type, a loader's status) is the
// daemon's own report, which no driver member serves: its value is the one
// the last pass published in the row at `loc`.  0; NO_SUCH_ROW when the
// table is published and holds no such row; -1 when it tells nothing.
int csl_published_get(const location *loc, const oid_entry *leaf, csl_entry *entry)
{
    const uint32_t table = oid_row_table(leaf);
    if (leaf->offset < 0 || table != loc->table || !table_cache_has_table(table))
        return -1;
    table_cache *tc = get_table(table);
    if (!tc)
        return -1;
    const int row = tc->hasLocs && tc->locs ? find_table_row_eq(tc, loc) : csl_find_row_by_index(tc, loc);
    // The column's bytes: a text's room, an octet string's header and
    // bytes (three characters of its room each), else the plain value.
    uint32_t width = leaf->leaf.ops ? leaf->leaf.ops->value_size : 0;
    if (leaf->leaf.type == TYPE_String || leaf->leaf.type == TYPE_Oid)
        width = leaf->size;
    else if (leaf->leaf.type == TYPE_OctetString)
        width = static_cast<uint32_t>(sizeof(MIB_OctetString)) + leaf->size / 3;
    const bool fits = row >= 0 && static_cast<uint64_t>(leaf->offset) + width <= tc->entsize;
    if (fits) {
        oid_value view;
        oid_row_value(leaf, tc->rows + static_cast<size_t>(row) * tc->entsize, &view);
        entry->v.ops->clear(&entry->v.d);
        entry->v.ops->copy(&entry->v.d, &view);
    }
    put_table(tc);
    return fits ? 0 : row < 0 ? NO_SUCH_ROW : -1;
}

// The daemon's own report of an element the tree does not hold.
bool no_such_element(const location *loc)
{
    return ro_tree && csl_is_csp_loc(loc) && !csl_ro_element(loc);
}

}  // namespace

int csl_hl_getting(const location *loc, csl_entry *entry, int get_op, sbuf *message)
{
    if (!get_op_served(get_op)) {
        sbmlog(LOG_WARNING, nullptr, "csl_hl_getting: %s: get selector %d refused\n", loc->text, get_op);
        return -1;
    }
    const oid_entry *leaf = entry->tag ? oidtree_csl(entry->tag) : nullptr;
    if (!leaf || !leaf->leaf.ops || !entry->v.ops || entry->v.ops->storage != leaf->leaf.ops->storage) {
        sbmlog(LOG_WARNING, nullptr, "csl_hl_getting: %s: tag %u refused: no such setting\n", loc->text, entry->tag);
        return -1;
    }
    // A row of an ifIndex-indexed table reads where a set of it stores.
    location at;
    const location *where = loc->table == oid_row_table(leaf) ? csl_element_location(entry->tag, loc, &at) : loc;
    const csl_info_entry *info = csl_lookup_info_entry(entry->tag);
    if (info && info->get)
        return info->get(where, entry, get_op, message);
    // An action column of a table the daemon publishes (a loader's stop,
    // its acknowledge) is never stored: it reads as its row shows it.
    // What does not exist has no report: an error, not a default.
    const bool action = (leaf->leaf.flags & LEAF_NOT_STORED) && !csl_is_csp_loc(loc);
    if ((!(leaf->leaf.flags & LEAF_CONFIGURABLE) || action) && get_op != GET_OP_DEFAULT) {
        const int r = csl_published_get(loc, leaf, entry);
        if (r == 0)
            return 0;
        // An element's row may lag its plug-in by a pass: the element answers.
        const bool row_gone = r == NO_SUCH_ROW && !csl_is_csp_loc(loc);
        if (row_gone || no_such_element(loc)) {
            if (message)
                sbprintf(message, "%s: no %s here: %s reads nothing\n", loc->text, row_gone ? "row" : "element",
                         leaf->name);
            return -1;
        }
    }
    return csl_getting(csl_ro_element(where), where, entry, get_op, message);
}

int csl_get_generic(const location *loc, csl_entry *entry, int get_op, sbuf *message)
{
    return csl_getting(csl_ro_element(loc), loc, entry, get_op, message);
}

int csl_getting(element *e, const location *loc, csl_entry *entry, int get_op, sbuf *message)
{
    SB_ASSERT_TEXT(entry, "ent");
    const uint32_t tag = entry->tag;
    const csl_entry *found = nullptr;
    switch (get_op) {
    case GET_OP_OPER:
        if (e && csl_get_setting(e, entry, GET_OP_OPER) == 0)
            return 0;
        [[fallthrough]];
    case GET_OP_ADMIN:
        found = csl_get_entry(loc, tag);
        if (found)
            break;
        [[fallthrough]];
    case GET_OP_DEFAULT:
        if (!e)
            e = csl_ro_element(loc);
        found = csl_get_default(tag, e);
        if (!found)
            return -1;
        break;
    default:
        return -1;
    }
    SB_ASSERT_TEXT(found->v.ops, "val->v.ops");
    SB_ASSERT_TEXT(entry->v.ops, "ent->v.ops");
    if (found->v.ops->storage != entry->v.ops->storage) {
        sbmlog(LOG_WARNING, nullptr, "%s: %s: get '%s': type mismatch!\n", "csl_getting", loc->text,
               get_enum_name(tag));
        if (message)
            sbprintf(message, "%s: get '%s': type mismatch!\n", loc->text, get_enum_name(tag));
        return -1;
    }
    found->v.ops->copy(&entry->v.d, &found->v.d);
    return 0;
}

int csl_get_setting(element *e, csl_entry *entry, int get_op)
{
    const uint32_t tag = entry->tag;
    if (is_csl_tag_metamib(tag)) {
        int r = metamib_get_value(e, tag, &entry->v, get_op);
        const oid_entry *node = metamib_csl(tag);
        if (r == CSL_NO_VALUE && (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER) && node) {
            sbmlog(LOG_WARNING, nullptr, "%s: FIXME: making up ns value for %s %s %s\n", "csl_get_setting",
                   e->loc.text, node->pname ? node->pname : node->name, get_op_names[get_op]);
            entry->v.ops->copy(&entry->v.d, oid_initial_value(node, 1));
            return 0;
        }
        return r;
    }
    csl_member member = csl_tag_fits(e, tag) ? get_get_op(e, tag) : csl_member();
    const csl_value_ops *ops = get_value_ops(tag);
    if (member && ops) {
        if (entry->v.ops->storage == oid_octet_string_ops.storage && !entry->v.d.os) {
            // The member fills an octet string in place: give it room.
            const oid_entry *leaf = oidtree_csl(tag);
            entry->v.d.os = MIB_Array_malloc(leaf && leaf->size ? leaf->size : 1);
            SB_ASSERT(entry->v.d.os);
        }
        return ops->get(e, member, &entry->v, get_op);
    }
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    sbmlog(LOG_WARNING, nullptr, "%s: (get)setting %d %d not compatable with device %s, ignoring\n", e->loc.text,
           get_op, static_cast<int>(tag), e->model_name ? e->model_name : "");
    return -1;
}

csl_entry *csl_get_default(uint32_t tag, element *e)
{
    const oid_entry *leaf = oidtree_csl(tag);
    SB_ASSERT_TEXT(leaf, "oe");
    csl_entry *scratch = csl_scratch();
    csl_entry_init_value(scratch, tag);
    if (!e)
        return scratch;

    if (csl_defaults_from == CSL_DEFAULTS_FROM_DIPSWITCHES && csl_get_setting(e, scratch, GET_OP_JUMPER) == 0) {
        if (!oid_value_eq_ns(leaf, &scratch->v.d))
            return scratch;
        std::string parent = e->parent && e->parent != e ? element_name(e->parent) : "no parent";
        sbmlog(LOG_ERR, nullptr, "%s: %s broken %s driver (see bug 3460)\n", element_name(e).c_str(), parent.c_str(),
               get_enum_name(tag));
    }
    int r = csl_get_setting(e, scratch, GET_OP_DEFAULT);
    if (r == 0)
        return scratch;
    if (r != CSL_NO_VALUE && r != CSL_NO_DEFAULT)
        sbmlog(LOG_WARNING, nullptr, "WARNING: '%s' (%d)@%s failed (%d) to get default!\n", get_enum_name(tag),
               static_cast<int>(tag), e->loc.text, r);

    SB_ASSERT_TEXT(scratch->v.ops, "entry->v.ops");
    if (leaf->leaf.flags & LEAF_NO_DEFAULT) {
        scratch->v.ops->clear(&scratch->v.d);
        return nullptr;
    }
    // A column no client sets keeps its default: the probe asks what a client may set.
    if ((leaf->leaf.flags & LEAF_CONFIGURABLE) && !oid_value_eq_ns(leaf, &scratch->v.d) &&
        csl_hl_setting(&e->loc, scratch, SET_OP_SUPPORTED, nullptr) != 0)
        scratch->v.ops->copy(&scratch->v.d, oid_initial_value(leaf, 1));
    return scratch;
}

int csl_pickup_config(element *e, const location *loc, const oid_entry *leaf, csl_entry *entry, int get_op)
{
    SB_ASSERT_TEXT(leaf, "oe");
    csl_entry_init(entry, leaf->leaf.tag);
    const uint32_t flags = leaf->leaf.flags;
    if (!(flags & LEAF_CONFIGURABLE) || (flags & LEAF_NOT_STORED) || (flags & LEAF_NOT_LISTED))
        return 0;
    csl_entry_init_value(entry, leaf->leaf.tag);
    if (csl_getting(e, loc, entry, get_op, nullptr) != 0) {
        entry->v.ops->clear(&entry->v.d);
        return 0;
    }
    if (csl_setting(e, loc, entry, SET_OP_SUPPORTED, nullptr) == 0)
        return 1;
    entry->v.ops->clear(&entry->v.d);
    return 0;
}

void csl_init(void)
{
    csl_scratch_key_create();
    csl_defaults_from = CSL_DEFAULTS_FROM_DIPSWITCHES;
    csl_type_locking = CSL_TYPE_LOCKING_DISABLED;
    csl_db = csldb_alloc();
    SB_ASSERT(csl_db);
    csldb_init();
    SysErrInit();
}

void csl_fini(void)
{
    csl_list_for_each_table(TABLE_ANY, [](csl_array *ary, void *) { csl_remove_config(ary); }, nullptr);
    csldb_free(csl_db);
    csl_db = nullptr;
    std::lock_guard<std::mutex> lock(scratch_mu);
    if (scratch_key_made) {
        void *cell = pthread_getspecific(scratch_key);
        if (cell) {
            csl_scratch_free(cell);
            pthread_setspecific(scratch_key, nullptr);
        }
        pthread_key_delete(scratch_key);
        scratch_key_made = false;
    }
    csldb_fini();
    SysErrFini();
}
