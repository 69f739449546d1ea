// Bit tables: the compile cache, row finding, reading and writing the
// registers behind a function, and refreshing them from the hardware.
#include "sbtd/core/bits.h"
#include "sbtd/core/bits_rows.h"

#include "sbtd/core/lasting.h"
#include "sbtd/core/ops.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <syslog.h>

// The names come from the same SBT_BIT_FUNCS list, so a name's position follows the list;
// reordering the list moves both together.
#define SBT_BIT_FUNC_NAME(name) #name,
const char *const bit_func_names[N_NAMED_BIT_FUNCS] = {SBT_BIT_FUNCS(SBT_BIT_FUNC_NAME)};
#undef SBT_BIT_FUNC_NAME

// Which row kinds answer a request, tried in order; -1 ends a list.
const int8_t bit_preference[BIT_OPS][BIT_REQ_KINDS][BIT_KINDS + 1] = {
    // wr
    {{5, 1, -1}, {5, 1, -1}, {5, 1, -1}, {5, 1, -1}, {-1}},
    // rd
    {{7, 3, -1},
     {5, 1, 4, 0, 6, 2, 7, 3, -1},
     {6, 2, 7, 3, -1},
     {4, 0, 5, 1, 6, 2, 7, 3, -1},
     {4, 0, 5, 1, 6, 2, 7, 3, -1}},
    // wru
    {{-1}, {-1}, {-1}, {-1}, {-1}},
    // rdu
    {{7, 3, -1}, {-1}, {6, 2, 7, 3, -1}, {4, 0, 5, 1, 6, 2, 7, 3, -1}, {4, 0, 5, 1, 6, 2, 7, 3, -1}},
};

namespace {

// The process-wide cache, sorted by source table address.
struct bit_cache {
    BitTableCache **array = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

// Starts empty with a null array. cache_find searches it by halves, so an insertion has to leave
// it sorted.
bit_cache cache;

constexpr uint8_t BIT_CACHE_FREED_FILL = 0xFE;

// Functions an element answers even when it is not manageable.
constexpr uint32_t ALWAYS_ACCESSIBLE[] = {
    22, 25, 26, 29, 30, 31, 35, 36, 38, 40, 78, 79, 90, 91, 92, 93, 124, 125, 126,
    127, 128, 129, 131, 132, 133, 134, 135, 141, 142};
constexpr uint32_t ALWAYS_ACCESSIBLE_BELOW = 20;  // 0-19 as well

bool table_before(const BitTableCache *a, const BitEntry *table)
{
    // std::less gives a total order even for pointers into unrelated tables, which a plain < does
    // not promise. The sort in bitTableCompile has to use the same order.
    return std::less<const BitEntry *>()(a->table, table);
}

BitTableCache *cache_find(const BitEntry *table)
{
    BitTableCache **end = cache.array + cache.count;
    BitTableCache **it = std::lower_bound(cache.array, end, table, table_before);
    // lower_bound gives the first record not before the table, which may be a different one, so
    // the address is compared again. An empty cache gives `end` and so null.
    return it != end && (*it)->table == table ? *it : nullptr;
}

int mark_present(element *, const BitEntry *ent, void *ctx)
{
    auto *rec = static_cast<BitTableCache *>(ctx);
    // The check has to come before `present` is indexed: a function number beyond the array would
    // write past it.
    SB_ASSERT_SRC(BITS_SRC, ent->func < N_BIT_FUNCS);
    // A row for every function makes every function worth a walk.
    if (ent->func == FUNC_ANY)
        memset(rec->present, 1, sizeof rec->present);
    rec->present[ent->func] = 1;
    return 0;
}

bool matches(const BitEntry *ent, uint32_t func, int32_t idx)
{
    // FUNC_ANY is a wildcard on both sides: a row with it serves every function, and a request
    // with it takes rows of every function.
    if (ent->func != func && ent->func != FUNC_ANY && func != FUNC_ANY)
        return false;
    // A strided row needs `max`, since without it the number of places it covers would be
    // unbounded.
    if (ent->flags & (BIT_STRIDE_BIT | BIT_STRIDE_REG))
        SB_BUG_SRC(BITS_SRC, ent->max == 0);
    // Worked cases as idx/max: 0/0 takes every index, 0/4 takes 0 to 4, 5/8 takes 5 to 8, and 5/0
    // takes 5 alone.
    return idx == ent->idx || (ent->idx == 0 && (ent->max == 0 || idx <= ent->max)) ||
           (ent->max != 0 && ent->idx <= idx && idx <= ent->max);
}

// A row cancels its kinds for the request instead of answering it.
bool clears(const BitEntry *ent, bool write)
{
    return bitIsntSupported(ent) || (write && bit_is_const(ent));
}

// State of one walk for bitTableFind: the request, and for each row kind the last matching row, or
// null when there is none or it was cancelled.
struct find_all {
    uint32_t func;
    int32_t idx;
    bool write;
    const BitEntry *cand[BIT_KINDS];
};

int take_candidate(element *, const BitEntry *ent, void *ctx)
{
    auto *f = static_cast<find_all *>(ctx);
    if (!matches(ent, f->func, f->idx))
        return 0;
    // Later rows overwrite earlier ones, so the last match in table order wins. A cancelling row
    // stores null, which a still later row can fill again; this is how a table can follow a shared
    // one and then override parts of it.
    const BitEntry *now = clears(ent, f->write) ? nullptr : ent;
    if (ent->flags & BIT_ANY_KIND) {
        for (uint32_t k = 0; k <= BIT_KIND_PJUMPER; k++)
            f->cand[k] = now;
    } else {
        f->cand[bit_kind(ent)] = now;
    }
    return 0;
}

struct find_kind {
    uint32_t func;
    int32_t idx;
    uint32_t kind;
    const BitEntry *found;
};

int take_kind(element *, const BitEntry *ent, void *ctx)
{
    auto *f = static_cast<find_kind *>(ctx);
    if (!matches(ent, f->func, f->idx))
        return 0;
    // The test is on bits: a row matches when its kind contains the requested kind's bits, even if
    // it has further ones. As in take_candidate, the last match decides.
    if ((ent->flags & BIT_ANY_KIND) || (bit_kind(ent) & f->kind) == f->kind)
        f->found = clears(ent, false) ? nullptr : ent;
    return 0;
}

// The last row of exactly this kind's bits (or any kind) for a read.
const BitEntry *bit_find_kind(element *e, uint32_t func, int32_t idx, uint32_t kind)
{
    // Needs a non-null e->bits, which bitGet has checked before it calls here.
    find_kind f = {func, idx, kind, nullptr};
    bitForEach(e, e->bits->table, take_kind, &f);
    return f.found;
}

uint32_t swap_bytes(uint32_t v, int32_t width)
{
    // 16 bits: 0x1234 becomes 0x3412 and anything above bit 15 is dropped. Widths other than 16
    // and 32 come back unchanged, so BIT_SWAP has no effect on 8-bit registers.
    if (width == 16)
        return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
    if (width == 32)
        return __builtin_bswap32(v);
    return v;
}

uint32_t field_mask(uint32_t bits)
{
    // Shifting a 32-bit value by 32 is undefined in C++, so a full-width field is handled apart. A
    // 4-bit field gives 0xF.
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Expects a supported row with an image behind it, and does not test whether the register lies
// inside that image; bitGet asks bit_row_in_image first.
uint32_t row_read(element *e, const BitEntry *ent, int32_t idx)
{
    SB_BUG_SRC(BITS_SRC, bitIsntSupported(ent));
    if (bit_is_const(ent))
        return ent->value;
    Regs *regp = bit_row_image(e, ent);
    SB_BUG_SRC(BITS_SRC, !regp);
    bit_place p = bit_row_place(ent, regp, idx);
    uint32_t bits = bit_field_width(ent);
    // BIT_INVERT applies to single bits alone, and BIT_SWAP to wider fields alone.
    if (bits == 1) {
        int b = getRegBit(regp, p.reg, p.bit);
        return (ent->flags & BIT_INVERT) ? !b : b;
    }
    uint32_t v = getReg(regp, p.reg);
    // The swap comes before the shift, so a swapped row numbers its bits in the swapped value:
    // 0x1234 becomes 0x3412, and a 4-bit field at bit 8 reads 4.
    if (ent->flags & BIT_SWAP)
        v = swap_bytes(v, regp->width);
    v = p.bit >= 32 ? 0 : v >> p.bit;
    return v & field_mask(bits);
}

struct refresh_bank {
    Regs *image;
};

// Marks the row's register for a read: false when it lies outside the
// image (a table another element's image was sized for), which is an
// answer, never a fault.
bool mark_read(Regs *regp, const bit_place &p, const BitEntry *ent)
{
    // A single bit beyond the width lies in a following register.
    int32_t rn = p.reg;
    // For example register 2, bit 18 at width 16 means register 3. The width test keeps the
    // division from running with zero.
    if (bit_field_width(ent) == 1 && regp->width > 0)
        rn += p.bit / regp->width;
    if (rn < 0 || rn >= regp->nregs)
        return false;
    // The mark is added to the others, so a pending write of the same register keeps its own mark.
    regp->dirty[rn] |= REG_DIRTY_READ;
    return true;
}

int mark_bank_row(element *e, const BitEntry *ent, void *ctx)
{
    auto *r = static_cast<refresh_bank *>(ctx);
    // Constants and unsupported rows have no register to read, and rows of another image belong to
    // another bank's refresh.
    if (bit_is_const(ent) || bitIsntSupported(ent) || bit_row_image(e, ent) != r->image)
        return 0;
    bool stride = ent->flags & (BIT_STRIDE_BIT | BIT_STRIDE_REG);
    // Without stride and `max` the row is one place, and index 0 makes bit_row_place return it
    // unmoved.
    if (!stride && ent->max == 0) {
        mark_read(r->image, bit_row_place(ent, r->image, 0), ent);
        return 0;
    }
    // Indexes count from 1, as index 0 would just give the base place again. A place outside the
    // image is skipped, since the result of mark_read is ignored.
    for (int32_t i = ent->idx ? ent->idx : 1; i <= ent->max; i++)
        mark_read(r->image, bit_row_place(ent, r->image, i), ent);
    return 0;
}

// Counts the lookup; true when the table has a row for the function.
bool bit_lookup_counts(BitTableCache *rec, uint32_t func)
{
    // The counters are statistics and order nothing between threads, hence relaxed. Each lookup
    // adds to chk and to one of sup and unsup. `present` is indexed unchecked, so callers must
    // have ruled out func >= N_BIT_FUNCS.
    rec->chk.fetch_add(1, std::memory_order_relaxed);
    if (!rec->present[func]) {
        rec->unsup.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    rec->sup.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace

// ---- rows ----------------------------------------------------------------------------

Regs *bit_row_image(element *e, const BitEntry *ent)
{
    // A row for any kind names no single image, so callers have to be ready for null.
    if (ent->flags & BIT_ANY_KIND)
        return nullptr;
    uint32_t kind = bit_kind(ent);
    // The pmem bit is tested first: a kind that carries it lives in pmem whatever its other bits
    // say.
    if (kind & BIT_KIND_PMEM)
        return e->pmem;
    if (kind == BIT_KIND_ADMIN)
        return e->pout;
    // An element without a pin image has its remaining kinds read from pout. The result is null
    // when it has neither.
    return e->pin ? e->pin : e->pout;
}

bit_place bit_row_place(const BitEntry *ent, const Regs *regp, int32_t idx)
{
    bit_place p = {static_cast<int32_t>(ent->reg), static_cast<int32_t>(ent->bit)};
    // Index 0 means the row's own place, with no stride applied.
    if (idx == 0)
        return p;
    int32_t offset;
    if (ent->flags & BIT_REVERSE) {
        SB_BUG_SRC(BITS_SRC, ent->max == 0);
        // Reversed rows count down from `max`: with max 8, index 1 is offset 7 and index 8 is
        // offset 0.
        offset = ent->max - idx;
    } else if (ent->idx) {
        // max 0 on a row with idx covers that index alone.
        int32_t last = ent->max ? ent->max : ent->idx;
        SB_ASSERT_SRC_TEXT(BITS_SRC, idx >= ent->idx && idx <= last, "idx >= ent->idx && idx <= ent->max");
        offset = idx - ent->idx;
    } else {
        // A row without idx is numbered from 1, so index 1 sits at the base place.
        offset = idx - 1;
    }
    int32_t step = offset * static_cast<int32_t>(bit_stride_of(ent));
    if (ent->flags & BIT_STRIDE_REG) {
        // With both strides, register and bit advance by the same step: stride 1 and offset 3 from
        // register 0, bit 0 give register 3, bit 3. The bit wraps within the width without a
        // further carry into the register.
        p.reg += step;
        if (ent->flags & BIT_STRIDE_BIT)
            p.bit = (step + p.bit) % regp->width;
    } else if (ent->flags & BIT_STRIDE_BIT) {
        // With the bit stride alone the overflow carries into the next registers: register 2, bit
        // 14, stride 2 and offset 3 at width 16 give 14 + 6 = 20, so register 3, bit 4.
        int32_t total = step + p.bit;
        p.reg += total / regp->width;
        p.bit = total % regp->width;
    }
    return p;
}

uint32_t bit_row_value(element *e, const BitEntry *ent, int32_t idx)
{
    return row_read(e, ent, idx);
}

namespace {

std::atomic<int> bit_rows_outside{0};  // conditions logged and not yet ended

// Whether the row's register lies in the element's image.  A slot whose board
// id changed under it can carry one driver's bit table over another's image:
// its rows are refused, said once, never asserted on.
bool bit_row_in_image(element *e, uint32_t func, const BitEntry *ent, int32_t idx)
{
    // No row and a constant row both pass, as neither touches a register. The SLOT_LIN case in
    // bitGet relies on this when its jumper or admin row is absent.
    if (!ent || bit_is_const(ent))
        return true;
    const Regs *regp = bit_row_image(e, ent);
    bool ok = regp != nullptr;
    if (ok && !bitIsntSupported(ent)) {
        bit_place p = bit_row_place(ent, regp, idx);
        // A single bit beyond the width lies in a following register.
        int32_t rn = p.reg;
        if (bit_field_width(ent) == 1 && regp->width > 0 && p.bit >= 0)
            rn += p.bit / regp->width;
        // A wider field is judged by its own register, since row_read takes it from that one
        // alone.
        ok = p.reg >= 0 && rn < regp->nregs;
    }
    // Every read passes here: the condition's key is built only while one holds.
    if (ok && bit_rows_outside.load(std::memory_order_relaxed) == 0)
        return true;
    const std::string row = "row " + std::to_string(func);
    // The key is the element's location and the function, without the index. The counter moves
    // just when lasting_condition returns true, so it counts conditions, not refused accesses.
    if (lasting_condition(std::string(e->loc.text) + " bit " + row, !ok, row + " outside the register image")) {
        if (ok) {
            bit_rows_outside--;
            sbmlog(LOG_NOTICE, nullptr, "%s: row %u is in the register image again\n", e->loc.text, func);
        } else {
            bit_rows_outside++;
            sbmlog(LOG_ERR, nullptr, "%s: row %u lies outside the register image: refused\n", e->loc.text, func);
        }
    }
    return ok;
}

}  // namespace

// ---- the cache -------------------------------------------------------------------------

BitTableCache *bitTableCompile(const BitEntry *table, const char *model)
{
    if (!table)
        return nullptr;
    // A table already known is shared, and `model` is ignored then. The caller gets a reference of
    // its own, to be given back through freeBitTableCache.
    if (BitTableCache *found = cache_find(table)) {
        found->refcount++;
        return found;
    }
    // The memory comes from calloc and the record is constructed in place, because
    // freeBitTableCache releases it with free; new and delete must not be mixed in here.
    void *mem = calloc(1, sizeof(BitTableCache));
    SB_ASSERT_SRC(BITS_SRC, mem);
    auto *rec = new (mem) BitTableCache();
    stat_rec_init(&rec->stat, model ? model : "<unknown>");
    rec->table = table;
    rec->refcount = 1;  // the cache's own
    // No element exists at this point. Null is fine because mark_present does not look at it.
    bitForEach(nullptr, table, mark_present, rec);

    if (cache_find(table)) {
        sbmlog(LOG_ERR, nullptr, "already added %p!\n", static_cast<const void *>(table));
        exit(1);
    }
    if (cache.count == cache.capacity) {
        // Capacity grows 0, 2, 6, 14, so repeated additions seldom reallocate.
        int32_t places = 2 * (cache.count + 1);
        void *grown = realloc(cache.array, static_cast<size_t>(places) * sizeof(BitTableCache *));
        BitTableCache **array = static_cast<BitTableCache **>(grown);
        SB_ASSERT_SRC_TEXT(BITS_SRC, array, "l->array");
        cache.array = array;
        cache.capacity = places;
    }
    cache.array[cache.count++] = rec;
    // The sort moves pointers, not records, so a record pointer held by an element stays valid.
    std::sort(cache.array, cache.array + cache.count, [](const BitTableCache *a, const BitTableCache *b) {
        return std::less<const BitEntry *>()(a->table, b->table);
    });
    // A new record leaves with a count of 2, one for the cache and one for the caller, so the last
    // element letting go does not free it while the cache still lists it.
    rec->refcount++;
    return rec;
}

void freeBitTableCache(BitTableCache *rec)
{
    if (!rec)
        return;
    if (--rec->refcount >= 1)
        return;
    // The statistics are closed before the fill overwrites them. The fill makes a use of the
    // record after its release show up as odd values.
    stat_rec_fini(&rec->stat);
    memset(static_cast<void *>(rec), BIT_CACHE_FREED_FILL, sizeof *rec);
    free(rec);
}

void finiBitTableCache(void)
{
    // Records still held by an element stay valid until it lets go.
    BitTableCache **array = cache.array;
    int32_t count = cache.count;
    // The cache is emptied before the records are released, so a later bitTableCompile starts a
    // fresh array and cannot find a released record.
    cache = bit_cache();
    for (int32_t i = 0; i < count; i++)
        freeBitTableCache(array[i]);
    free(array);
}

int bitTableStats(sbuf *out)
{
    sbprintf(out, "There are %d tables in the cache\n", static_cast<int>(cache.count));
    for (int32_t i = 0; i < cache.count; i++) {
        const BitTableCache *rec = cache.array[i];
        char name[BIT_TABLE_NAME_SIZE];
        if (!btrace_find_data(rec->table, name, sizeof name))
            snprintf(name, sizeof name, "<unknown>");
        // The ref shown includes the cache's own reference, so 1 means that nobody else holds the
        // table.
        sbprintf(out, "table %s(%p) cache %p chk:%d, sup:%d, unsup:%d ref:%d\n", name,
                 static_cast<const void *>(rec->table), static_cast<const void *>(rec),
                 static_cast<int>(rec->chk.load(std::memory_order_relaxed)),
                 static_cast<int>(rec->sup.load(std::memory_order_relaxed)),
                 static_cast<int>(rec->unsup.load(std::memory_order_relaxed)), static_cast<int>(rec->refcount));
    }
    return 0;
}

// ---- lookups -----------------------------------------------------------------------------

int bitForEach(element *e, const BitEntry *table, bit_foreach_fn fn, void *ctx)
{
    for (const BitEntry *ent = table; ent && ent->func != FUNC_END; ent++) {
        // A follow row is replaced by the rows of the other table, at that position in the order;
        // the walk then goes on behind it. A non-zero result ends the whole walk, nested levels
        // included. Tables must not follow each other in a circle, or the recursion does not end.
        int rc = (ent->flags & BIT_FOLLOW) ? bitForEach(e, ent->follow, fn, ctx) : fn(e, ent, ctx);
        if (rc)
            return rc;
    }
    return 0;
}

const BitEntry *bitTableFind(element *e, uint32_t func, int32_t idx, int op, int kind)
{
    BitTableCache *rec = e->bits;
    if (!rec)
        return nullptr;
    bool bad_call = op < 0 || op >= BIT_OPS || kind < 0 || kind >= BIT_REQ_KINDS;
    if (bad_call)
        sbmlog(LOG_ERR, nullptr, "Bad call to bitTableFind:%d/%d\n", op, kind);
    // `op` and `kind` index bit_preference below, so a bad pair must not get past this point.
    SB_BUG_SRC(BITS_SRC, bad_call);
    if (func >= N_BIT_FUNCS || idx < 0)
        return nullptr;
    stat_rec_start(&rec->stat);
    find_all f = {func, idx, op == BIT_OP_WR || op == BIT_OP_WRU, {}};
    bitForEach(e, rec->table, take_candidate, &f);
    const BitEntry *found = nullptr;
    // The first kind in the preference list that has a candidate wins: with the list 4, 0, 5, 1
    // and candidates for 0 and 1, the row of kind 0 is returned. Table order decides within a
    // kind, this list between kinds.
    for (const int8_t *k = bit_preference[op][kind]; *k >= 0 && !found; k++)
        found = f.cand[*k];
    stat_rec_record(&rec->stat);
    return found;
}

int bitGet(element *e, uint32_t func, int32_t idx, uint32_t *value, int get_op)
{
    SB_ASSERT_SRC(BITS_SRC, func != FUNC_END);
    if (func >= N_BIT_FUNCS)
        return -1;
    // Accessibility does not refuse the read by itself; it selects the RD or the RDU preference
    // lists, which may still hold a row.
    int accessible = bit_accessible(e, func);
    // `present` spares the walk through the table for a function it has no row for. `*value` stays
    // untouched on this and the other -1 returns.
    if (!e->bits || !bit_lookup_counts(e->bits, func))
        return -1;
    const BitEntry *ent = bitTableFind(e, func, idx, accessible ? BIT_OP_RD : BIT_OP_RDU, get_op);
    if (!ent)
        return -1;
    uint32_t kind = bit_kind(ent);
    // True when the best row found is of a kind from ADMIN to DEFAULT, meaning the table offers no
    // direct operating state for this request.
    bool no_oper_row = !(ent->flags & BIT_ANY_KIND) && kind >= BIT_KIND_ADMIN && kind <= BIT_KIND_DEFAULT;
    if (func == SLOT_LIN && accessible && get_op == GET_OP_OPER && no_oper_row) {
        // The line is in force when the jumper and the setting both allow it.
        const BitEntry *jumper = bit_find_kind(e, func, idx, BIT_KIND_JUMPER);
        const BitEntry *admin = bit_find_kind(e, func, idx, BIT_KIND_ADMIN);
        if (!jumper && !admin)
            return -1;
        // A missing row counts as 1 below, so it does not block the line: jumper 1 without a
        // setting gives 1, jumper 0 with setting 1 gives 0. With neither row there is nothing to
        // combine, hence the -1 above.
        if (!bit_row_in_image(e, func, jumper, idx) || !bit_row_in_image(e, func, admin, idx))
            return -1;
        *value = (jumper ? row_read(e, jumper, idx) : 1) & (admin ? row_read(e, admin, idx) : 1);
        return 0;
    }
    if (!bit_row_in_image(e, func, ent, idx))
        return -1;
    *value = row_read(e, ent, idx);
    return 0;
}

namespace {

// Depth of the open bit_hold_scope objects, so scopes may nest. Being per thread, a scope on one
// thread does not make another thread's writes held.
thread_local int bit_holding;

// Functions a setting's write may pass through that are no state of it:
// engines, handshakes, selects, strobes and the mark, which the module
// moves on its own; and the drivers' private ones, whose kind is theirs.
bool bit_holds_state(uint32_t func)
{
    // The two ends of the number range are cut off first; the switch names the exceptions in
    // between.
    if (func <= I2C_CHILD_SELECT || func >= PRIVATE_BIT)
        return false;
    switch (func) {
    case SLOT_RESET:
    case SLOT_RESET1:
    case SLOT_RESET2:
    case SLOT_PAGE_SELECT:
    case SLOT_ENABLE_I2C:
    case SLOT_TOGGLE_ACTION:
    case PORT_SFP_CHANGED:
    case PORTS_SFP_CHANGED:
    case PORT_MRESTART:
    case PORT_RESTARTED:
    case PORT_PHY_RESET:
    case PORT_PHY_MDEN:
    case PORT_PHY_MDIO:
    case PORT_PHY_MDC:
    case PORT_ENABLE_I2C:
    case PORT_ENABLE_I2C_2:
    case PORT_ERROR_UPDATE:
    case PORT_MDI_REQ:
    case PORT_THRESHOLD_ADDRESS:
        return false;
    default:
        return true;
    }
}

}  // namespace

bit_hold_scope::bit_hold_scope()
{
    bit_holding++;
}

bit_hold_scope::~bit_hold_scope()
{
    bit_holding--;
}

int bitSet(element *e, uint32_t func, int32_t idx, uint32_t value, int set_op)
{
    if (func >= N_BIT_FUNCS)
        return -1;
    // The WRU lists in bit_preference are empty, so a write to a function that is not accessible
    // finds no row and ends in -1.
    int op = bit_accessible(e, func) ? BIT_OP_WR : BIT_OP_WRU;
    if (!e->bits || !bit_lookup_counts(e->bits, func))
        return -1;
    const BitEntry *ent = bitTableFind(e, func, idx, op, set_op);
    if (!ent || bit_is_const(ent))
        return -1;
    // These two requests only ask whether a write would find a row; they return before any
    // register is touched or its place is checked.
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return 0;
    SB_BUG_SRC(BITS_SRC, bitIsntSupported(ent));
    if (!bit_row_in_image(e, func, ent, idx))
        return -1;
    Regs *regp = bit_row_image(e, ent);
    SB_BUG_SRC(BITS_SRC, !regp);
    bit_place p = bit_row_place(ent, regp, idx);
    uint32_t bits = bit_field_width(ent);
    // A bit is held only for a committed write to pout inside a hold scope. Held bits are what the
    // bank transfer in banks.cpp restores when a module has lost them.
    const bool hold = bit_holding > 0 && set_op == SET_OP_COMMIT && regp == e->pout && bit_holds_state(func);
    if (bits == 1) {
        // For a single bit, any non-zero value counts as on; BIT_INVERT turns that round.
        bool on = (ent->flags & BIT_INVERT) ? !value : value;
        if (on)
            setRegBit(regp, p.reg, p.bit);
        else
            clrRegBit(regp, p.reg, p.bit);
        if (hold)
            holdRegBit(regp, p.reg, static_cast<int32_t>(p.bit));
        return 0;
    }
    uint32_t mask = p.bit >= 32 ? 0 : field_mask(bits) << p.bit;
    // The mask is in the row's bit order while the hold refers to the register as stored, so a
    // swapped row needs its mask swapped too.
    if (hold)
        holdRegMask(regp, p.reg, (ent->flags & BIT_SWAP) ? swap_bytes(mask, regp->width) : mask);
    uint32_t shifted = p.bit >= 32 ? 0 : value << p.bit;
    uint32_t v = getReg(regp, p.reg);
    if (ent->flags & BIT_SWAP)
        v = swap_bytes(v, regp->width);
    // Bits outside the field are kept and excess bits of the value are cut: writing 5 to a 4-bit
    // field at bit 8 of 0x1234 uses mask 0x0F00 and gives 0x1534. A swapped register is turned
    // before this and turned back after it.
    v = (v & ~mask) | (shifted & mask);
    if (ent->flags & BIT_SWAP)
        v = swap_bytes(v, regp->width);
    setReg(regp, p.reg, v & width_mask(regp->width));
    return 0;
}

// ---- refreshing from the hardware ------------------------------------------------------------

int bitRegRefreshFunc(element *e, uint32_t func, int32_t idx, int sync)
{
    int op = bit_accessible(e, func) ? BIT_OP_RD : BIT_OP_RDU;
    bool marked = false;
    bool in = false, out = false, mem = false;
    // Each request kind may pick a different row, even in a different image, so all of them are
    // tried and the images touched are noted for the sync below.
    for (int kind = 0; kind < BIT_REQ_KINDS; kind++) {
        const BitEntry *ent = bitTableFind(e, func, idx, op, kind);
        if (!ent || bit_is_const(ent) || bitIsntSupported(ent))
            continue;
        Regs *regp = bit_row_image(e, ent);
        if (!regp || !bit_row_in_image(e, func, ent, idx) || !mark_read(regp, bit_row_place(ent, regp, idx), ent))
            continue;
        marked = true;
        in |= regp == e->pin;
        out |= regp == e->pout;
        mem |= regp == e->pmem;
    }
    // One marked register is enough for success; -1 means that no row of the function leads to a
    // register.
    int rc = marked ? 0 : -1;
    // Without `sync` the marks stay set, so one later transfer can serve several functions.
    if (!sync)
        return rc;
    // Only images with a new mark are transferred. The results are ORed, so a failure in one bank
    // is kept while the others are still read.
    if (in)
        rc |= ll_bank_sync(e, e->pin, LL_SYNC_REFRESH_ONLY | BIT_BANK_PIN);
    if (out)
        rc |= ll_bank_sync(e, e->pout, LL_SYNC_REFRESH_ONLY | BIT_BANK_POUT);
    if (mem)
        rc |= ll_bank_sync(e, e->pmem, LL_SYNC_REFRESH_ONLY | BIT_BANK_PMEM);
    return rc;
}

int bitRegRefreshBank(element *e, uint32_t bank)
{
    Regs *image = bank == BIT_BANK_PIN ? e->pin : bank == BIT_BANK_POUT ? e->pout : bank == BIT_BANK_PMEM ? e->pmem : nullptr;
    // An unknown bank code and an image the element lacks both end here.
    if (!image)
        return -1;
    if (e->bits) {
        refresh_bank r = {image};
        bitForEach(e, e->bits->table, mark_bank_row, &r);
    }
    // ll_bank_sync reads the marked runs and clears their marks, but for an OPSLO_SBT element it
    // calls generic_reg_read without looking at them. Without a bit table, just the marks set
    // earlier are served.
    return ll_bank_sync(e, image, bank | LL_SYNC_REFRESH_ONLY);
}

// ---- access ----------------------------------------------------------------------------------

int bit_always_accessible(uint32_t func)
{
    if (func < ALWAYS_ACCESSIBLE_BELOW)
        return 1;
    return std::find(std::begin(ALWAYS_ACCESSIBLE), std::end(ALWAYS_ACCESSIBLE), func) != std::end(ALWAYS_ACCESSIBLE);
}

int bit_accessible(element *e, uint32_t func)
{
    // Asked first, so these functions do not depend on the manageable state and need no call into
    // the driver.
    if (bit_always_accessible(func))
        return 1;
    if (e->flags & ELEM_MANAGEABLE_CACHED)
        return (e->flags & ELEM_MANAGEABLE) ? 1 : 0;
    // Without a cached state the driver is asked on each call. A missing member, zero and a
    // negative result all mean not accessible.
    return e->ops && e->ops->get_manageable && e->ops->get_manageable(e) > 0;
}
