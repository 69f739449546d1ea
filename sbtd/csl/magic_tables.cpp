// The magic tables: their descriptors, the set path of a row column, the
// row jobs, the restores of rows, the rows of a configuration listing, and
// the filling of the table cache from the elements' rows.
// The rows of the service module's map tables are slot rows; the channel
// monitor's channel rows are port rows.
#include "sbtd/csl/magic_tables.h"

#include "libtagtree/configset.h"
#include "libtagtree/tablecache.h"
#include "sbtd/core/element.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/service_rows.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/shims.h"
#include "sbtd/csl/table_rows.h"
#include "sbtd/csl/write_table.h"
#include "sbtd/csl/writeq.h"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr uint32_t TABLE_FLOW_CFG = 29;
constexpr uint32_t TABLE_VID_MAP = 30;
constexpr uint32_t TABLE_DSCP_MAP = 31;
constexpr uint32_t TABLE_TAG_PRIO_MAP = 32;
constexpr uint32_t TABLE_OSA_CHANNEL = 45;
constexpr uint32_t TABLE_OSA_SPECTRUM = 44;
constexpr uint32_t IFINDEX_PER_CHASSIS = 100000;

// Counts in 4-byte words, so word 2 is bytes 8 to 11. The memcpy is needed because rows lie in
// plain byte buffers, which promise no alignment for a uint32_t.
uint32_t word(const void *row, int i)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(row) + 4 * i, sizeof v);
    return v;
}

void set_word(void *row, int i, uint32_t v)
{
    memcpy(static_cast<uint8_t *>(row) + 4 * i, &v, sizeof v);
}

// The column's place comes from the tag tree, so the row layout must agree with the leaf's offset.
// Four bytes are written whatever the leaf's type, which limits this to 32-bit columns.
void set_column(void *row, uint32_t tag, uint32_t v)
{
    const oid_entry *leaf = oidtree_csl(tag);
    SB_ASSERT(leaf && leaf->offset >= 0);
    memcpy(static_cast<uint8_t *>(row) + leaf->offset, &v, sizeof v);
}

uint32_t column_of(const void *row, uint32_t tag)
{
    const oid_entry *leaf = oidtree_csl(tag);
    SB_ASSERT(leaf && leaf->offset >= 0);
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(row) + leaf->offset, sizeof v);
    return v;
}

// The key words of a row: its location's index words, in order.
void key_to_location(const void *row, location *loc, uint32_t table, int nkey, uint32_t chassis)
{
    loc_init(loc, table);
    for (int i = 0; i < nkey; i++)
        loc->idx[i] = word(row, i);
    loc->nidx = nkey;
    // Chassis 1 is the local one and 2 upwards are remotely managed; the flag is derived from the
    // row's key because a row has no column for it.
    loc->remote = chassis >= 2;
    // Comes last, when the index words, their count and the remote flag are all in place.
    loc_s_update(loc);
}

// The location must carry at least nkey index words; its table and remote flag are not kept in the
// row.
void location_to_key(const location *loc, void *row, int nkey)
{
    for (int i = 0; i < nkey; i++)
        set_word(row, i, loc->idx[i]);
}

// Compares word by word as unsigned numbers, the first difference deciding: {1, 2, 10} comes
// before {1, 3, 0}. A byte-wise memcmp would order differently on a little-endian host.
int compare_key(const void *a, const void *b, int nkey)
{
    for (int i = 0; i < nkey; i++) {
        uint32_t x = word(a, i), y = word(b, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Lays the stored values of the listed tags over the row. Columns that are not stored keep what
// the row already held, so the caller has to fill the row first.
void stored_to_row(const csl_array *ary, void *row, std::initializer_list<uint32_t> tags)
{
    for (int32_t i = 0; i < ary->size; i++) {
        const csl_entry *ent = &ary->array[i];
        for (uint32_t tag : tags)
            if (ent->tag == tag)
                set_column(row, tag, ent->v.d.u32);
    }
}

// The reverse of stored_to_row: each listed column becomes an entry, stored or not before. An old
// entry of the tag is destroyed first, so that the array does not end up with two of them.
void row_to_stored(const void *row, csl_array *ary, std::initializer_list<uint32_t> tags)
{
    for (uint32_t tag : tags) {
        if (csl_entry *old = csl_array_find(ary, tag))
            csl_entry_destroy(old);
        csl_entry ent;
        csl_entry_init(&ent, tag);
        ent.v.d.u32 = column_of(row, tag);
        csl_array_insert(ary, &ent);
    }
}

// Asserts the slot type before the cast; the result may be null, which the callers below test for.
const SlotOps *slot_ops_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type == type");
    return to_slot(e)->slot_ops;
}

// A slot driver's map-table members: apply, size and read of one table.
template <typename Row>
struct slot_map_ops {
    int (*SlotOps::*set)(element *, const Row *, int);
    int (*SlotOps::*size)(element *, int);
    int (*SlotOps::*table)(element *, Row *);
    int (*refuses)(element *, const Row *, int);  // the default member: the module has no such table
};

// One function serves the four map tables, M naming the driver members to use. A missing member,
// or one that is still the default, answers CSL_REFUSED without a call to the driver, and that is
// how a module without the table is told from one that rejects a row.
template <typename Row, const slot_map_ops<Row> &M>
int slot_apply(element *e, const void *row, int set_op)
{
    const SlotOps *ops = slot_ops_of(e);
    auto set = ops ? ops->*M.set : nullptr;
    if (!set || set == M.refuses)
        return CSL_REFUSED;
    // The driver checks ranges and room at SUPPORTED and CHECK too, so that
    // a refusal reaches the user before the store commits.
    Row r;
    if (row)
        memcpy(&r, row, sizeof r);
    // A null row is passed on here and asks whether the table is supported at all;
    // csl_table_supported relies on it.
    if (set_op == SET_OP_SUPPORTED)
        return set(e, row ? &r : nullptr, set_op);
    // Set operations other than these, and a check or commit without a row, succeed without
    // reaching the driver.
    if ((set_op != SET_OP_CHECK && set_op != SET_OP_COMMIT) || !row)
        return 0;
    return set(e, &r, set_op);
}

// A driver without the member, or one answering a negative number, counts as having no rows, so
// callers may use the result as a size.
template <typename Row, const slot_map_ops<Row> &M>
int slot_count(element *e, int get_op)
{
    const SlotOps *ops = slot_ops_of(e);
    auto size = ops ? ops->*M.size : nullptr;
    int n = size ? size(e, get_op) : 0;
    return n > 0 ? n : 0;
}

// The driver fills a typed buffer, since the caller's bytes need not be aligned for Row; the
// buffer starts zeroed. Without the member the caller's rows stay untouched.
template <typename Row, const slot_map_ops<Row> &M>
void slot_read(element *e, void *rows, int count, int)
{
    const SlotOps *ops = slot_ops_of(e);
    auto table = ops ? ops->*M.table : nullptr;
    if (!table || count <= 0)
        return;
    std::vector<Row> tmp(static_cast<size_t>(count));
    table(e, tmp.data());
    memcpy(rows, tmp.data(), sizeof(Row) * static_cast<size_t>(count));
}

// ---- flow configuration (29) ---------------------------------------------------------------

constexpr slot_map_ops<flow_cfg_row> flow_ops = {&SlotOps::setFlowCfgRow, &SlotOps::getFlowCfgSize,
                                                 &SlotOps::getFlowCfgTable, default_slot_set_flowcfg};
constexpr slot_map_ops<vid_map_row> vid_ops = {&SlotOps::setVidMapRow, &SlotOps::getVidMapSize,
                                               &SlotOps::getVidMapTable, default_slot_set_vidmap};
constexpr slot_map_ops<cos_dscp_map_row> dscp_ops = {&SlotOps::setCoSDscpMapRow, &SlotOps::getCoSDscpMapSize,
                                                     &SlotOps::getCoSDscpMapTable, default_slot_set_dscpmap};
constexpr slot_map_ops<cos_tag_prio_map_row> prio_ops = {&SlotOps::setCoSTagPrioMapRow,
                                                         &SlotOps::getCoSTagPrioMapSize,
                                                         &SlotOps::getCoSTagPrioMapTable, default_slot_set_tagmap};

void flow_set_status(void *row, uint32_t status)
{
    set_column(row, 525, status);
}
void flow_to_location(const void *row, location *loc)
{
    // The key is four words, and the first of them is the chassis number that decides the remote
    // flag.
    key_to_location(row, loc, TABLE_FLOW_CFG, 4, word(row, 0));
}
void flow_key(const location *loc, void *row)
{
    location_to_key(loc, row, 4);
}
void flow_array_to_row(const csl_array *ary, void *row)
{
    location_to_key(&ary->loc, row, 4);
    stored_to_row(ary, row, {525, 527, 529});
}
// Column 529 is laid over a row by flow_array_to_row but not written back here, so after a commit
// in csl_flush_table the array holds 525 and 527 alone.
void flow_row_to_array(const void *row, csl_array *ary)
{
    row_to_stored(row, ary, {525, 527});
}
int flow_compare(const void *a, const void *b)
{
    return compare_key(a, b, 4);
}

// ---- VLAN id map (30), CoS-DSCP map (31), CoS tag-priority map (32) -------------------------

void vid_set_status(void *row, uint32_t status)
{
    set_column(row, 536, status);
}
void dscp_set_status(void *row, uint32_t status)
{
    set_column(row, 542, status);
}
// The three maps share one key layout of three words, the first being the chassis; the table
// number T is all that differs between their locations.
template <uint32_t T>
void map_to_location(const void *row, location *loc)
{
    key_to_location(row, loc, T, 3, word(row, 0));
}
void map_key(const location *loc, void *row)
{
    location_to_key(loc, row, 3);
}
int map_compare(const void *a, const void *b)
{
    return compare_key(a, b, 3);
}
void vid_array_to_row(const csl_array *ary, void *row)
{
    location_to_key(&ary->loc, row, 3);
    stored_to_row(ary, row, {536, 535});
}
void vid_row_to_array(const void *row, csl_array *ary)
{
    row_to_stored(row, ary, {536, 535});
}
void dscp_array_to_row(const csl_array *ary, void *row)
{
    location_to_key(&ary->loc, row, 3);
    stored_to_row(ary, row, {542, 541});
}
void dscp_row_to_array(const void *row, csl_array *ary)
{
    row_to_stored(row, ary, {542, 541});
}
void prio_array_to_row(const csl_array *ary, void *row)
{
    location_to_key(&ary->loc, row, 3);
    stored_to_row(ary, row, {547});
}
// This table has no status column, so the one stored value, 547, is the whole of a row besides its
// key.
void prio_row_to_array(const void *row, csl_array *ary)
{
    row_to_stored(row, ary, {547});
}

// ---- channel monitor rows (45) -------------------------------------------------------------

void osa_row_key(const location *loc, void *row)
{
    location_to_key(loc, row, 2);
}
int osa_row_compare(const void *a, const void *b)
{
    return compare_key(a, b, 2);
}
void osa_read_rows(element *e, void *rows, int count, int)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type == type");
    const osa_record *osa = to_port(e)->osa;
    if (!osa || !osa->channels || count <= 0)
        return;
    // The caller's count may differ from the channels present now, so the smaller one bounds the
    // copy; rows beyond it are left as the caller set them.
    int n = std::min(count, osa->nchannels);
    memcpy(rows, osa->channels, sizeof(OsaChannelRow) * static_cast<size_t>(n));
}
// The selector is ignored: operational, configured and default counts are the same number, that of
// the channels in the port's record.
int osa_count_rows(element *e, int)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type == type");
    const osa_record *osa = to_port(e)->osa;
    return osa && osa->channels && osa->nchannels > 0 ? osa->nchannels : 0;
}
int osa_apply_row(element *e, const void *row, int set_op)
{
    const PortOps *ops = to_port(e)->port_ops;
    if (!ops || !ops->setChannelRow || ops->setChannelRow == default_port_set_channel_row)
        return CSL_REFUSED;
    // The refusal above comes first, so a null row at SUPPORTED still tells whether the port has
    // this table: 0 when its driver has a setter of its own. Unlike in slot_apply, a null row does
    // not reach the driver.
    if (!row || (set_op != SET_OP_SUPPORTED && set_op != SET_OP_CHECK && set_op != SET_OP_COMMIT))
        return 0;
    OsaChannelRow r;
    memcpy(&r, row, sizeof r);
    return ops->setChannelRow(e, &r, set_op);
}
void osa_array_to_row(const csl_array *ary, void *row)
{
    location_to_key(&ary->loc, row, 2);
    stored_to_row(ary, row, {877, 878, 880, 881});
}
// The first key word is an interface index whose hundred-thousands give the chassis: 100101 /
// 100000 is 1, a local row, and 200101 / 100000 is 2, a remote one.
void osa_row_to_location(const void *row, location *loc)
{
    key_to_location(row, loc, TABLE_OSA_CHANNEL, 2, word(row, 0) / IFINDEX_PER_CHASSIS);
}
void osa_row_to_array(const void *row, csl_array *ary)
{
    row_to_stored(row, ary, {877, 878, 880, 881});
}

// The descriptors that the functions below work from. NO_ROW_STATUS_TAG and a null set_row_status
// go together: some callers test the tag and others the pointer, so a new table must set both or
// neither. Table numbers must differ, as magic_table_of takes the first match, and `base` must be
// the element type that the row functions cast to.
constexpr magic_table magic_tables[] = {
    {TABLE_FLOW_CFG, 525, ELEMENT_SLOT, flow_set_status, flow_to_location, flow_key, flow_array_to_row,
     flow_row_to_array, slot_apply<flow_cfg_row, flow_ops>, slot_count<flow_cfg_row, flow_ops>,
     slot_read<flow_cfg_row, flow_ops>, flow_compare},
    {TABLE_VID_MAP, 536, ELEMENT_SLOT, vid_set_status, map_to_location<TABLE_VID_MAP>, map_key, vid_array_to_row,
     vid_row_to_array, slot_apply<vid_map_row, vid_ops>, slot_count<vid_map_row, vid_ops>,
     slot_read<vid_map_row, vid_ops>, map_compare},
    {TABLE_DSCP_MAP, 542, ELEMENT_SLOT, dscp_set_status, map_to_location<TABLE_DSCP_MAP>, map_key,
     dscp_array_to_row, dscp_row_to_array, slot_apply<cos_dscp_map_row, dscp_ops>,
     slot_count<cos_dscp_map_row, dscp_ops>, slot_read<cos_dscp_map_row, dscp_ops>, map_compare},
    {TABLE_TAG_PRIO_MAP, NO_ROW_STATUS_TAG, ELEMENT_SLOT, nullptr, map_to_location<TABLE_TAG_PRIO_MAP>, map_key,
     prio_array_to_row, prio_row_to_array, slot_apply<cos_tag_prio_map_row, prio_ops>,
     slot_count<cos_tag_prio_map_row, prio_ops>, slot_read<cos_tag_prio_map_row, prio_ops>, map_compare},
    {TABLE_OSA_CHANNEL, NO_ROW_STATUS_TAG, ELEMENT_PORT, nullptr, osa_row_to_location, osa_row_key,
     osa_array_to_row, osa_row_to_array, osa_apply_row, osa_count_rows, osa_read_rows, osa_row_compare},
};

// A row job: the head, then the descriptor and the row.
struct row_record {
    // The row follows the head in the same allocation, so its size is fixed when the record is
    // made and one free releases both.
    const magic_table *mt;
    uint8_t row[];
};

// Installed as the job's free hook; clearing priv makes a second call harmless.
void free_row_record(writeq_entry *job)
{
    free(job->priv);
    job->priv = nullptr;
}

// The location is tested against the tree before the lookup, so an index outside the tree gives
// nullptr, as does a missing tree.
element *element_at(element_tree *tree, const location *loc)
{
    if (!tree || !sane_location(tree, loc))
        return nullptr;
    return GetElementAt(tree, loc);
}

}  // namespace

// nullptr means an ordinary table; csl_magic_table uses just that as its test.
const magic_table *magic_table_of(uint32_t table)
{
    for (const magic_table &mt : magic_tables)
        if (mt.table == table)
            return &mt;
    return nullptr;
}

uint32_t magic_row_size(const magic_table *mt)
{
    const oid_entry *t = oidtree_table(mt->table);
    SB_ASSERT(t);
    return t->row_size;
}

// Builds a job holding one full row, from a stored array or from a bare location. The row is
// filled in layers: the cached row if there is one, else an initial row marked not in service,
// then the stored columns and the key on top. The caller owns the job until it queues it or frees
// it.
writeq_entry *csl_make_row_record(const magic_table *mt, const location *loc, const csl_array *ary)
{
    SB_BUG(!loc && !ary);
    const uint32_t size = magic_row_size(mt);
    writeq_entry *job = alloc_writeq_entry();
    row_record *rec = static_cast<row_record *>(calloc(1, sizeof(row_record) + size));
    SB_ASSERT(job && rec);
    rec->mt = mt;
    job->priv = rec;
    job->free_hook = free_row_record;
    job->run = csl_row_job;
    const location *at = ary ? &ary->loc : loc;
    // The job carries the location of the element, not of the row: csl_apply_row looks the element
    // up by it, and the row's own index is in its key words.
    loc_extract_base_location(at, &job->loc);
    bool from_cache = false;
    if (ary) {
        if (table_cache *tc = get_table(mt->table)) {
            if (tc->count > 0) {
                // The copy below takes `size` bytes from an entry of the cache, so the two sizes
                // have to agree.
                SB_BUG(tc->entsize != size);
                int i = find_table_row_eq(tc, at);
                if (i >= 0) {
                    memcpy(rec->row, tc->rows + static_cast<size_t>(i) * tc->entsize, size);
                    from_cache = true;
                }
            }
            // Released after the copy is made; the job keeps no pointer into the cache.
            put_table(tc);
        }
    }
    // Without a cached row the columns start from their initial values. Not in service keeps a
    // half-filled new row from passing as active until a status is stored or set.
    if (!from_cache) {
        init_row(mt->table, rec->row, 0);
        if (mt->set_row_status)
            mt->set_row_status(rec->row, ROW_NOT_IN_SERVICE);
    }
    // Has to follow the filling above, which would otherwise overwrite the stored values and the
    // key.
    if (ary)
        mt->array_to_row(ary, rec->row);
    else
        mt->location_to_row(loc, rec->row);
    return job;
}

// Points into the record, so it is valid until the record is freed; after queueing, the record is
// no longer the caller's.
void *csl_row_of(writeq_entry *record)
{
    return static_cast<row_record *>(record->priv)->row;
}

// Runs one row through its table's apply function on the given tree. The answer is 0, the driver's
// failure code, or -1 when the element or its module is not there; a missing element is logged at
// commit and passes silently in the earlier phases.
int csl_apply_row(writeq_entry *record, element_tree *tree, int set_op, sbuf *message)
{
    row_record *rec = static_cast<row_record *>(record->priv);
    const char *name = get_table_name(rec->mt->table);
    element *e = element_at(tree, &record->loc);
    if (!e) {
        if (set_op == SET_OP_COMMIT)
            sbmlog(LOG_WARNING, nullptr, "WARNING: no element at %s while processing CSL table set request for %s\n",
                   record->loc.text, name);
        return -1;
    }
    const bool commit = set_op == SET_OP_COMMIT;
    // The row stays stored for the module's return.
    if (commit && module_gone(e))
        return -1;
    int r = rec->mt->apply(e, rec->row, set_op);
    handle_set_messages(e, name, set_op, message, r);
    // A commit that fails is followed up with module_left, whatever the code; a failed check
    // leaves the element's state alone.
    if (commit && r != 0)
        module_left(e);
    return r;
}

// Works on the poller's tree and has no message buffer, so a failure here does not reach whoever
// made the setting.
int csl_row_job(writeq_entry *job)
{
    return csl_apply_row(job, poller_tree, SET_OP_COMMIT, nullptr);
}

int csl_magic_table(const location *loc)
{
    return magic_table_of(loc->table) != nullptr;
}

// The type is compared before apply is called because the slot functions assert it; the null row
// turns the call into a mere question.
int csl_table_supported(element *e, uint32_t table)
{
    const magic_table *mt = magic_table_of(table);
    return mt && e && e->type == mt->base && mt->apply(e, nullptr, SET_OP_SUPPORTED) == 0;
}

// Handles one column of a row in each phase of a set. The column is merged into a full row, since
// drivers take rows and not columns. Before commit the row is offered to the driver and thrown
// away; at commit it is written back to the store and queued for the poller.
int csl_flush_table(const csl_entry *entry, const location *loc, csl_array *ary, int set_op, sbuf *message)
{
    const magic_table *mt = magic_table_of(loc->table);
    SB_ASSERT(mt);
    location base;
    loc_extract_base_location(loc, &base);
    element_tree *tree = in_poller() ? poller_tree : ro_tree;
    // A row of an absent element stays stored for its plug-in.
    if (!element_at(tree, &base))
        return 0;

    writeq_entry *record = csl_make_row_record(mt, loc, ary);
    void *row = csl_row_of(record);
    const oid_entry *leaf = oidtree_csl(entry->tag);
    // The new value goes on last, over cached and stored ones: before commit the array may not
    // hold it yet, or there may be no array at all. A tag of another table has no place in this
    // row and is skipped.
    if (leaf && leaf->offset >= 0 && oid_row_table(leaf) == mt->table)
        set_column(row, entry->tag, entry->v.d.u32);

    if (set_op != SET_OP_COMMIT) {
        int r = 0;
        if (mt->status_tag != NO_ROW_STATUS_TAG && entry->tag != mt->status_tag) {
            // Other columns are checked only against a stored active row;
            // a row without a status is the element's own and always asked.
            csl_entry *status = ary ? csl_array_find(ary, mt->status_tag) : nullptr;
            // For example, a column set on a row whose stored status is not ROW_ACTIVE is accepted
            // here without asking the driver; the row is judged as a whole when its status is set.
            if (!status || status->v.d.u32 != ROW_ACTIVE) {
                free_writeq_entry(record);
                return 0;
            }
        }
        r = csl_apply_row(record, ro_tree, set_op, message);
        free_writeq_entry(record);
        return r;
    }

    SB_ASSERT_TEXT(ary, "a");
    // The array is rebuilt from the merged row, so it gains the columns that came from the cache
    // or the initial values. This has to precede queueing, which hands over the record that `row`
    // points into.
    csl_clear_array(ary);
    mt->row_to_array(row, ary);
    queue_writeq_entry(record);
    // The job queued above has its own copy of the row, so the module is still told of the destroy
    // although the stored row goes now.
    if (entry->tag == mt->status_tag && entry->v.d.u32 == ROW_DESTROY)
        csl_remove_config(ary);
    // Done after the store has its final state, so that a destroyed row is already gone from it.
    write_a_table(ro_tree, mt->table);
    return 0;
}

namespace {

struct rows_of_base {
    const magic_table *mt;
    const location *base;
};

// A row belongs to an element when its location, cut back to the element's, equals the given one.
bool row_belongs(const csl_array *ary, const location *base)
{
    location b;
    loc_extract_base_location(&ary->loc, &b);
    return loccmp(&b, base) == 0;
}

// The element's rows of one selector, read whole.
std::vector<uint8_t> element_rows(const magic_table *mt, element *e, int get_op, int *n)
{
    *n = mt->count(e, get_op);
    std::vector<uint8_t> rows(magic_row_size(mt) * static_cast<size_t>(std::max(*n, 0)));
    if (*n > 0)
        mt->read(e, rows.data(), *n, get_op);
    return rows;
}

}  // namespace

// The callback removes the very array it is handed, so the list walk must bear losing its current
// member. The count lets callers tell whether anything was kept.
int csl_drop_row_under(const magic_table *mt, const location *base)
{
    struct drop_walk {
        rows_of_base of;
        int dropped;
    } w = {{mt, base}, 0};
    csl_list_for_each_table(
        mt->table,
        [](csl_array *ary, void *arg) {
            auto *w = static_cast<drop_walk *>(arg);
            if (row_belongs(ary, w->of.base)) {
                csl_remove_config(ary);
                w->dropped++;
            }
        },
        &w);
    return w.dropped;
}

int csl_queue_element_rows(const magic_table *mt, element *e, int get_op, uint32_t status)
{
    int n;
    std::vector<uint8_t> rows = element_rows(mt, e, get_op, &n);
    const size_t size = magic_row_size(mt);
    for (int i = 0; i < n; i++) {
        const uint8_t *row = rows.data() + size * static_cast<size_t>(i);
        location loc;
        mt->row_to_location(row, &loc);
        writeq_entry *record = csl_make_row_record(mt, &loc, nullptr);
        // The element's row replaces everything the new record was filled with. The status is set
        // after this copy, which would otherwise overwrite it; a table without a status column
        // queues the row as it is and `status` has no effect.
        memcpy(csl_row_of(record), row, size);
        if (mt->set_row_status)
            mt->set_row_status(csl_row_of(record), status);
        queue_writeq_entry(record);
    }
    return std::max(n, 0);
}

// Brings store and module into line in one of two directions. With `configured` 0 the stored rows
// are applied to the module; otherwise the stored rows are dropped and replaced by the module's
// own configured rows, less those that equal a default row.
void csl_restore_tables(element *e, int configured)
{
    for (const magic_table &mt : magic_tables) {
        if (mt.base != e->type)
            continue;
        rows_of_base of = {&mt, &e->loc};
        // Rows taken while the module was away that it holds none of, as it
        // would refuse them now: said and dropped.
        if (!csl_table_supported(e, mt.table)) {
            if (const int dropped = csl_drop_row_under(&mt, &e->loc))
                sbmlog(LOG_WARNING, nullptr, "%s: %s holds no rows of %s: the %d kept for it are dropped\n",
                       e->loc.text, e->model_name ? e->model_name : "the element", get_table_name(mt.table),
                       dropped);
            continue;
        }
        if (!configured) {
            csl_list_for_each_table(
                mt.table,
                [](csl_array *ary, void *arg) {
                    const rows_of_base *of = static_cast<const rows_of_base *>(arg);
                    if (!row_belongs(ary, of->base))
                        return;
                    writeq_entry *record = csl_make_row_record(of->mt, nullptr, ary);
                    // Applied at once and not queued, because the result decides whether the
                    // stored row is kept.
                    const int r = csl_apply_row(record, poller_tree, SET_OP_COMMIT, nullptr);
                    free_writeq_entry(record);
                    // A row the module refuses (not one it cannot take now)
                    // would read back for ever and never be in force.
                    if (r == CSL_REFUSED) {
                        sbmlog(LOG_WARNING, nullptr, "%s: refused by the module that came: the row kept for it is "
                                                     "dropped\n", ary->loc.text);
                        csl_remove_config(ary);
                    }
                },
                &of);
            continue;
        }
        csl_drop_row_under(&mt, &e->loc);
        const size_t size = magic_row_size(&mt);
        int nadmin, ndefault;
        std::vector<uint8_t> admin = element_rows(&mt, e, GET_OP_ADMIN, &nadmin);
        std::vector<uint8_t> defaults = element_rows(&mt, e, GET_OP_DEFAULT, &ndefault);
        // Runs backwards because erasing a row shifts the later ones, which are done by then. With
        // rows A, B, C and default B, C is kept, B is cut out at index 1, and A is still found at
        // index 0.
        for (int i = nadmin - 1; i >= 0; i--) {
            const uint8_t *row = admin.data() + size * static_cast<size_t>(i);
            for (int k = 0; k < ndefault; k++) {
                // Compares whole rows, status included: a row with the key of a default but one
                // other column is kept as configuration.
                if (memcmp(row, defaults.data() + size * static_cast<size_t>(k), size) == 0) {
                    admin.erase(admin.begin() + static_cast<ptrdiff_t>(size * static_cast<size_t>(i)),
                                admin.begin() + static_cast<ptrdiff_t>(size * static_cast<size_t>(i + 1)));
                    nadmin--;
                    break;
                }
            }
        }
        for (int i = 0; i < nadmin; i++) {
            const uint8_t *row = admin.data() + size * static_cast<size_t>(i);
            location loc;
            mt.row_to_location(row, &loc);
            csl_array *ary = csl_user_find_or_insert(&loc);
            if (!ary)
                continue;
            // Two rows with one location leave the later one's columns alone in the array.
            csl_clear_array(ary);
            mt.row_to_array(row, ary);
        }
    }
}

// Table 0 means all the tables that hang on the location's kind. The answer is the number of
// stored rows dropped plus one for each table whose present rows differ from the defaults, so
// three dropped rows and one differing table give 4. It is -1 when a named table does not lie
// there.
int restore_table_defaults(const location *loc, element *e, sbuf *message, uint32_t table)
{
    SB_ASSERT_TEXT(loc, "loc");
    if (!e)
        e = csl_ro_element(loc);
    int tables = 0, changed = 0;
    for (const magic_table &mt : magic_tables) {
        if ((table && mt.table != table) || mt.base != loc->table)
            continue;
        tables++;
        // Stored rows go even when the element is absent, so they are not applied once its module
        // comes.
        changed += csl_drop_row_under(&mt, loc);
        if (!e)
            continue;
        int noper = 0, ndefault = 0;
        // The rows are compared as bytes in the order the element gives them, so the same rows in
        // another order count as a change too.
        if (element_rows(&mt, e, GET_OP_OPER, &noper) != element_rows(&mt, e, GET_OP_DEFAULT, &ndefault) ||
            noper != ndefault)
            changed++;
        // The element loses its present rows, then gets its default rows.
        csl_queue_element_rows(&mt, e, GET_OP_OPER, ROW_DESTROY);
        csl_queue_element_rows(&mt, e, GET_OP_DEFAULT, ROW_CREATE_AND_GO);
    }
    if (!tables && table) {
        if (message)
            sbprintf(message, "%.*s: no rows of table %u lie there\n", LOC_TEXT_SIZE, loc->text, table);
        return -1;
    }
    return changed;
}

namespace {

// Takes ownership of `text`, which may be null, and frees what the slot held.
void replace_text(char **slot, char *text)
{
    free(*slot);
    *slot = text;
}

// One leaf of the location's own row.  With an element its administrative
// value and default; without one only what is stored.
void settings_add_leaf(config_row *row, element *e, const location *loc, const oid_entry *leaf,
                       csl_array *stored_ary)
{
    const uint32_t tag = leaf->leaf.tag;
    const csl_entry *stored = stored_ary ? csl_array_find(stored_ary, tag) : nullptr;
    if (!e) {
        if (!stored || !stored->v.ops)
            return;
        config_item *item = get_item(row, tag);
        replace_text(&item->value, csl_entry_strify(stored));
        // Assigned and not or-ed: without an element there is no default to compare with, so a
        // matches-default mark must not survive.
        item->flags = ITEM_SET_BY_USER;
        return;
    }
    csl_entry admin, def;
    if (csl_pickup_config(e, loc, leaf, &admin, GET_OP_ADMIN) != 1)
        return;
    // A leaf without a default is left out of the listing; the configured value already picked up
    // has to be released on the way out.
    if (csl_pickup_config(e, loc, leaf, &def, GET_OP_DEFAULT) != 1) {
        admin.v.ops->clear(&admin.v.d);
        return;
    }
    config_item *item = get_item(row, tag);
    replace_text(&item->value, csl_entry_strify(&admin));
    replace_text(&item->def, csl_entry_strify(&def));
    // Set by user means stored, not different: a stored 5 with a default of 5 ends up with both
    // flags.
    if (stored)
        item->flags |= ITEM_SET_BY_USER;
    if (admin.v.ops->compare(&admin.v.d, &def.v.d) == 0)
        item->flags |= ITEM_MATCHES_DEFAULT;
    else
        item->flags &= ~ITEM_MATCHES_DEFAULT;
    admin.v.ops->clear(&admin.v.d);
    def.v.ops->clear(&def.v.d);
}

// The element's default rows, each item its own default.
void settings_add_default_rows(config_set *set, const magic_table *mt, element *e)
{
    int n;
    std::vector<uint8_t> rows = element_rows(mt, e, GET_OP_DEFAULT, &n);
    const size_t size = magic_row_size(mt);
    for (int i = 0; i < n; i++) {
        const uint8_t *row = rows.data() + size * static_cast<size_t>(i);
        location loc;
        mt->row_to_location(row, &loc);
        config_row *crow = get_row(set, &loc);
        // A scratch array, used so that row_to_array splits the row into the same columns a stored
        // row would have.
        csl_array *columns = csl_alloc_array();
        SB_ASSERT(columns);
        mt->row_to_array(row, columns);
        for (int32_t k = 0; k < columns->size; k++) {
            const csl_entry *ent = &columns->array[k];
            if (!ent->tag)
                continue;
            config_item *item = get_item(crow, ent->tag);
            // The items must be new: two default rows with one location, or a call after the
            // stored rows were added, would trip these assertions.
            SB_ASSERT_TEXT(!item->value, "item->set");
            SB_ASSERT_TEXT(!item->def, "item->def");
            SB_ASSERT_TEXT(!(item->flags & ITEM_SET_BY_USER), "item->flags & ITEM_SET_BY_USER");
            SB_ASSERT_TEXT(item->flags & ITEM_MATCHES_DEFAULT, "item->flags & ITEM_MATCHES_DEFAULT");
            item->value = csl_entry_strify(ent);
            // A copy of its own, because value and default are freed separately.
            item->def = item->value ? strdup(item->value) : nullptr;
        }
        csl_free_array(columns);
    }
}

struct settings_walk {
    config_set *set;
    const location *base;
};

// A stored row over whatever default row shares its location.
void csl_settings_add_row(csl_array *ary, void *arg)
{
    const settings_walk *w = static_cast<const settings_walk *>(arg);
    if (!row_belongs(ary, w->base))
        return;
    config_row *crow = find_row(w->set, &ary->loc);
    // A row with no default counterpart is the user's as a whole; one laid over a default row is
    // marked item by item.
    if (!crow) {
        crow = get_row(w->set, &ary->loc);
        crow->flags = ITEM_SET_BY_USER;
    }
    for (int32_t i = 0; i < ary->size; i++) {
        const csl_entry *ent = &ary->array[i];
        if (!ent->tag || !ent->v.ops)
            continue;
        config_item *item = get_item(crow, ent->tag);
        item->flags |= ITEM_SET_BY_USER;
        replace_text(&item->value, csl_entry_strify(ent));
        // An item new in this row has no default and so cannot match one. Text is compared without
        // regard to case, so "On" stored over a default "on" still matches.
        if (!item->def || !item->value || strcasecmp(item->def, item->value) != 0)
            item->flags &= ~ITEM_MATCHES_DEFAULT;
    }
}

}  // namespace

config_set *csl_get_settings(const location *loc)
{
    // The location comes from a client: a table without leaves has no settings.
    const oid_entry *table = oidtree_table(loc->table);
    if (!table)
        return nullptr;
    element *present = csl_ro_element(loc);
    // A locked element is treated as absent for its own leaves, which then show what is stored;
    // its default rows are still listed through `present`.
    element *e = present && !csl_element_locked(present) ? present : nullptr;
    config_set *set = get_config(loc);
    config_row *row = get_row(set, loc);
    csl_array *stored = csl_find_loc(loc);
    for (const oid_entry *const *link = table->children; link && *link; link = oid_next_child_all(link, table)) {
        SB_ASSERT_TEXT((*link)->leaf.tag, "oe->leaf.tag");
        settings_add_leaf(row, e, loc, *link, stored);
    }
    for (const magic_table &mt : magic_tables) {
        if (mt.base != loc->table)
            continue;
        // A type-locked module still shows the rows it starts with.
        if (present)
            settings_add_default_rows(set, &mt, present);
        settings_walk w = {set, loc};
        // Has to come after the default rows: the stored values are laid over them and compared
        // with their defaults. The caller receives the finished set.
        csl_list_for_each_table(mt.table, csl_settings_add_row, &w);
    }
    return set;
}

int32_t csl_count_table_rows(element_tree *tree, uint32_t table)
{
    const magic_table *mt = magic_table_of(table);
    if (!mt || !tree)
        return 0;
    // Summed in 64 bits and capped, so that many elements cannot turn the 32-bit answer negative.
    int64_t n = 0;
    for (element *e : type_list(tree, mt->base))
        n += mt->count(e, GET_OP_OPER);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// Fills the parallel arrays `locs` and `rows`, entry i of one describing entry i of the other,
// with room for `count` rows. The answer is the number filled, which can be smaller than `count`.
int32_t csl_populate_table(element_tree *tree, uint32_t table, location *locs, void *rows, int32_t count)
{
    const magic_table *mt = magic_table_of(table);
    if (!mt || !tree)
        return 0;
    const size_t size = magic_row_size(mt);
    uint8_t *out = static_cast<uint8_t *>(rows);
    int32_t done = 0;
    for (element *e : type_list(tree, mt->base)) {
        int n = mt->count(e, GET_OP_OPER);
        if (n <= 0)
            continue;
        if (n > count - done) {
            // The driver answered more rows than when they were counted.
            sbmlog(LOG_WARNING, nullptr, "%s: %s: %d rows do not fit, %d left\n", "csl_populate_table", e->loc.text,
                   n, count - done);
            n = count - done;
            if (n <= 0)
                break;
        }
        std::vector<uint8_t> mine(size * static_cast<size_t>(n));
        mt->read(e, mine.data(), n, GET_OP_OPER);
        // Pointers are sorted instead of the rows, so each row is copied once. The order holds
        // within one element; between elements it is that of type_list.
        std::vector<const uint8_t *> order(static_cast<size_t>(n));
        for (int i = 0; i < n; i++)
            order[static_cast<size_t>(i)] = mine.data() + size * static_cast<size_t>(i);
        std::stable_sort(order.begin(), order.end(),
                         [mt](const uint8_t *a, const uint8_t *b) { return mt->compare(a, b) < 0; });
        for (const uint8_t *r : order) {
            uint8_t *dst = out + size * static_cast<size_t>(done);
            memcpy(dst, r, size);
            location *loc = &locs[done];
            mt->row_to_location(dst, loc);
            // Stored values are shown over the element's operational ones; columns that are not
            // stored keep what the driver reported.
            if (const csl_array *ary = csl_find_loc(loc))
                mt->array_to_row(ary, dst);
            done++;
        }
    }
    return done;
}

int tqsOsaPortAttenuationShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    element *e = csl_ro_element(loc);
    if (e) {
        SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type == TABLE(tqsTorvPort)");
        // A new attenuation invalidates every measurement of the port.
        if (to_port(e)->osa && set_op == SET_OP_COMMIT) {
            // The record is emptied before the two tables are written, so that neither is filled
            // from the old measurements. This happens at commit alone: a check must not cost the
            // port its rows.
            osa_clear_rows(to_port(e)->osa);
            write_a_table(ro_tree, TABLE_OSA_CHANNEL);
            write_a_table(ro_tree, TABLE_OSA_SPECTRUM);
        }
    }
    // Runs for an absent element too, with a null pointer, so the setting is still handled by the
    // common path.
    return csl_setting(e, loc, entry, set_op, message);
}
