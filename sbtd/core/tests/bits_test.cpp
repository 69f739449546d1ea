// Bit tables: the preference order, row finding, the index arithmetic,
// reads and writes in the register images, the compile cache and the
// listing.
#include "sbtd/core/bits.h"

#include "tree_fixture.h"
#include "testlog.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/csl/codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Tables with external names, so the listing and the statistics name them.
extern const BitEntry bits_test_nested[];
extern const BitEntry bits_test_golden[];
// Not const like the others, because KindsAnswerInThePreferenceOrder rewrites its last eight
// places while it runs.
extern BitEntry bits_test_pref[];
extern const BitEntry bits_test_rows[];

// One row covers indices 1 to 4 of register 2, a bit further for each index, so index 1 is bit 0
// and index 4 is bit 3. The listing shows the range as 1-4 and the step as [+1].
const BitEntry bits_test_nested[] = {
    {.func = PORT_LINK, .reg = 2, .bit = 0, .idx = 1, .max = 4, .flags = BIT_KIND_OPER | BIT_STRIDE_BIT, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// Small table for the two listing tests, with a row each for inversion, a constant, a followed
// table and a wide field. The KILL on SLOT_MODE cancels the admin kind only: an admin read falls
// back to the operational row at 3.4, while a write finds no row at all. The listing test expects
// both, so changing a row here changes its texts.
const BitEntry bits_test_golden[] = {
    {.func = SLOT_RESET, .reg = 1, .bit = 3, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN | BIT_INVERT, .value = 0},
    {.func = SLOT_PWR_LED, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_ANY_KIND | BIT_CONST, .value = 12},
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = bits_test_nested},
    {.func = SLOT_MODE, .reg = 3, .bit = 4, .idx = 0, .max = 0, .flags = BIT_KIND_OPER | bit_width(3), .value = 0},
    {.func = SLOT_MODE, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN | BIT_KILL, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// One row of every kind for SLOT_RESET, then eight places that either
// cancel a kind or name another function.
BitEntry bits_test_pref[] = {
#define PREF_ROW(k) {.func = SLOT_RESET, .reg = k, .bit = 0, .idx = 0, .max = 0, .flags = k, .value = 0},
    PREF_ROW(0) PREF_ROW(1) PREF_ROW(2) PREF_ROW(3) PREF_ROW(4) PREF_ROW(5) PREF_ROW(6) PREF_ROW(7)
#undef PREF_ROW
#define FILLER {.func = PORT_LINK, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
    FILLER FILLER FILLER FILLER FILLER FILLER FILLER FILLER
#undef FILLER
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

const BitEntry bits_test_rows[] = {
    // an admin row cancelled by a later KILL of its kind
    {.func = SLOT_LOOPBACK, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = SLOT_LOOPBACK, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN | BIT_KILL, .value = 0},
    // only an operational row
    {.func = PORT_LINKED, .reg = 0, .bit = 1, .idx = 0, .max = 0, .flags = BIT_KIND_OPER, .value = 0},
    // a writable admin row
    {.func = SLOT_RESET, .reg = 1, .bit = 2, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    // an always accessible admin row
    {.func = SLOT_PWR_LED, .reg = 1, .bit = 0, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    // register stride over indices 1-4, from register 2
    {.func = PORT_ENABLE, .reg = 2, .bit = 5, .idx = 0, .max = 4, .flags = BIT_KIND_ADMIN | BIT_STRIDE_REG, .value = 0},
    // reverse rows over indices 1-4, bits counting down
    {.func = PORT_LOOPBACK, .reg = 0, .bit = 0, .idx = 1, .max = 4,
     .flags = BIT_KIND_ADMIN | BIT_REVERSE | BIT_STRIDE_BIT, .value = 0},
    // a 3-bit field at shift 4
    {.func = SLOT_MODE, .reg = 3, .bit = 4, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN | bit_width(3), .value = 0},
    // a byte-swapped 16-bit field in pmem (16-bit registers)
    {.func = SLOT_THRESHOLD, .reg = 1, .bit = 0, .idx = 0, .max = 0,
     .flags = BIT_KIND_PADMIN | BIT_SWAP | bit_width(16), .value = 0},
    // a field shifted out of its register reads 0
    {.func = FPGA_VERSION, .reg = 0, .bit = 40, .idx = 0, .max = 0, .flags = BIT_KIND_OPER | bit_width(4), .value = 0},
    // a constant of every kind
    {.func = SLOT_TDM_IF, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_ANY_KIND | BIT_CONST, .value = 7},
    // the line: jumper and admin rows, no operational one
    {.func = SLOT_LIN, .reg = 4, .bit = 0, .idx = 0, .max = 0, .flags = BIT_KIND_JUMPER, .value = 0},
    {.func = SLOT_LIN, .reg = 4, .bit = 1, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    // a private function
    {.func = 250, .reg = 5, .bit = 0, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

namespace {

// Each test gets a chassis with one slot whose three register images are plain memory. In the
// tables here, operational and jumper rows read pin, admin rows use pout and the PADMIN row uses
// pmem. A test picks its table with use() and then works through the slot.
class BitsTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // The test of rows outside the image counts log lines, so lines left by earlier tests must
        // not be included.
        testlog::clear();
        c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        s = add(c, ELEMENT_SLOT, 1, 8);
        s->pin = reallocRegs(nullptr, 8, 8);
        s->pout = reallocRegs(nullptr, 8, 8);
        // Registers of 16 bits, since the byte-swapped SLOT_THRESHOLD field fills a whole one; the
        // other two images have 8-bit registers.
        s->pmem = reallocRegs(nullptr, 4, 16);
        manageable(true);
    }

    // Sets the cached mark together with the state, so the access check is answered from the flags
    // and does not ask the slot's get_manageable member.
    void manageable(bool yes)
    {
        s->flags |= ELEM_MANAGEABLE_CACHED;
        s->flags = yes ? (s->flags | ELEM_MANAGEABLE) : (s->flags & ~ELEM_MANAGEABLE);
    }

    void use(const BitEntry *table) { s->bits = bitTableCompile(table, "TESTMODULE"); }

    // Register images and their dirty bytes, to see that nothing moved.
    std::string images() const
    {
        // For each image the register bytes come first, then one dirty byte per register. With the
        // sizes from SetUp that is 16 bytes for pin, 16 for pout and 12 for pmem. Including the
        // dirty bytes also catches a call that only marks a register.
        std::string out;
        for (const Regs *r : {s->pin, s->pout, s->pmem}) {
            out.append(reinterpret_cast<const char *>(r->bank), r->nregs * r->width / 8);
            out.append(reinterpret_cast<const char *>(r->dirty), r->nregs);
        }
        return out;
    }

    element *c = nullptr;
    element *s = nullptr;
};

// Finds the order by elimination. The table starts with a row of every kind; the kind that answers
// is noted and cancelled with a KILL row, and the lookup is repeated until nothing answers. For
// the first case kind 5 answers, then kind 1, then none, which gives {5, 1}.
TEST_F(BitsTest, KindsAnswerInThePreferenceOrder)
{
    use(bits_test_pref);
    struct Case {
        int op;
        int kind;
        std::vector<int> order;
    };
    // In every list, kind k + 4 comes directly before kind k. Reads fall back through further
    // kinds while writes accept only 5 and 1, and an empty list means that the first lookup
    // already finds nothing.
    const Case cases[] = {
        {BIT_OP_WR, 0, {5, 1}},
        {BIT_OP_WR, 3, {5, 1}},
        {BIT_OP_WR, 4, {}},
        {BIT_OP_RD, 0, {7, 3}},
        {BIT_OP_RD, 1, {5, 1, 4, 0, 6, 2, 7, 3}},
        {BIT_OP_RD, 2, {6, 2, 7, 3}},
        {BIT_OP_RD, 3, {4, 0, 5, 1, 6, 2, 7, 3}},
        {BIT_OP_RD, 4, {4, 0, 5, 1, 6, 2, 7, 3}},
        {BIT_OP_WRU, 1, {}},
        {BIT_OP_RDU, 0, {7, 3}},
        {BIT_OP_RDU, 1, {}},
        {BIT_OP_RDU, 2, {6, 2, 7, 3}},
        {BIT_OP_RDU, 3, {4, 0, 5, 1, 6, 2, 7, 3}},
        {BIT_OP_RDU, 4, {4, 0, 5, 1, 6, 2, 7, 3}},
    };
    // Places 0 to 7 hold the rows of kinds 0 to 7, so 8 is the first filler. It is copied before
    // the loop overwrites it, and put back after each case so that the next one starts with no
    // kind cancelled.
    const BitEntry filler = bits_test_pref[8];
    for (const Case &cs : cases) {
        SCOPED_TRACE(std::to_string(cs.op) + "/" + std::to_string(cs.kind));
        // Cancel each answering kind in turn to find the next.
        std::vector<int> order;
        // The bound keeps the writes inside the filler places: if a KILL had no effect, the same
        // kind would be noted again and the comparison would fail, instead of the loop running on
        // past the table.
        for (int i = 0; i < BIT_KINDS; i++) {
            const BitEntry *row = bitTableFind(s, SLOT_RESET, 0, cs.op, cs.kind);
            if (!row)
                break;
            int k = static_cast<int>(row->flags & BIT_KIND_MASK);
            order.push_back(k);
            // Written into the table after it was compiled, so the test relies on lookups reading
            // the rows themselves. The KILL goes behind the rows of all kinds, as it has to follow
            // the row it cancels.
            bits_test_pref[8 + i] = {.func = SLOT_RESET, .reg = 0, .bit = 0, .idx = 0, .max = 0,
                                     .flags = static_cast<uint32_t>(k) | BIT_KILL, .value = 0};
        }
        for (int i = 0; i < BIT_KINDS; i++)
            bits_test_pref[8 + i] = filler;
        EXPECT_EQ(cs.order, order);
    }
}

TEST_F(BitsTest, ReadsAndWritesFollowTheRows)
{
    use(bits_test_rows);
    setReg(s->pout, 1, 0x04);  // SLOT_RESET admin on
    setReg(s->pin, 0, 0x02);   // PORT_LINKED on
    __setReg(s->pin, 4, 0x01);  // SLOT_LIN jumper on, admin off
    // The admin row of SLOT_LIN is bit 1 of this register. Setting only bit 0 leaves the setting
    // off, and would show up if the wrong bit were read.
    __setReg(s->pout, 4, 0x01);
    uint32_t v = 0;

    EXPECT_EQ(-1, bitGet(s, SLOT_LOOPBACK, 0, &v, GET_OP_ADMIN)) << "KILL after admin";
    EXPECT_EQ(-1, bitSet(s, SLOT_LOOPBACK, 0, 1, SET_OP_COMMIT)) << "KILL after admin";
    // A default read accepts only kinds 7 and 3 and has no fallback to the operational row, unlike
    // an admin read.
    EXPECT_EQ(-1, bitGet(s, PORT_LINKED, 0, &v, GET_OP_DEFAULT)) << "DEFAULT with only an oper row";
    ASSERT_EQ(0, bitGet(s, PORT_LINKED, 0, &v, GET_OP_OPER));
    EXPECT_EQ(1u, v);
    ASSERT_EQ(0, bitGet(s, SLOT_TDM_IF, 0, &v, GET_OP_JUMPER));
    EXPECT_EQ(7u, v) << "constant";
    EXPECT_EQ(-1, bitSet(s, SLOT_TDM_IF, 0, 1, SET_OP_COMMIT)) << "constants are never written";
    EXPECT_EQ(-1, bitGet(s, 287, 0, &v, GET_OP_OPER));
    EXPECT_EQ(-1, bitSet(s, 5000, 0, 1, SET_OP_COMMIT));
    EXPECT_EQ(-1, bitGet(s, PORT_SD, 0, &v, GET_OP_OPER)) << "absent function";
    ASSERT_EQ(0, bitGet(s, 250, 0, &v, GET_OP_ADMIN));

    // SLOT_RESET is on at this point and the probes pass 0, so a probe that really wrote would
    // clear bit 2 and change the snapshot.
    std::string before = images();
    EXPECT_EQ(0, bitSet(s, SLOT_RESET, 0, 0, SET_OP_SUPPORTED));
    EXPECT_EQ(0, bitSet(s, SLOT_RESET, 0, 0, SET_OP_CHECK));
    EXPECT_EQ(before, images()) << "probes change nothing";
    // Refused although the row is writable: the commit on the next line succeeds with the same
    // arguments.
    EXPECT_EQ(-1, bitSet(s, SLOT_RESET, 0, 0, SET_OP_RESTORE_DEFAULT));
    EXPECT_EQ(0, bitSet(s, SLOT_RESET, 0, 0, SET_OP_COMMIT));
    EXPECT_EQ(0x00u, getReg(s->pout, 1));

    // The line is the jumper AND the setting when no operational row exists.
    ASSERT_EQ(0, bitGet(s, SLOT_LIN, 0, &v, GET_OP_OPER));
    EXPECT_EQ(0u, v);
    // 0x03 adds bit 1, the admin setting. The jumper bit in pin is still 1, so 1 AND 1 gives 1,
    // where 1 AND 0 gave 0 before.
    __setReg(s->pout, 4, 0x03);
    ASSERT_EQ(0, bitGet(s, SLOT_LIN, 0, &v, GET_OP_OPER));
    EXPECT_EQ(1u, v);

    // A 3-bit field at shift 4 written with 9 keeps the other bits.
    __setReg(s->pout, 3, 0x8F);
    // The field is bits 4 to 6. 9 is binary 1001, cut to three bits it is 001, which lands as
    // 0x10; the other bits of 0x8F stay, giving 0x9F. Reading back therefore returns 1, not 9.
    ASSERT_EQ(0, bitSet(s, SLOT_MODE, 0, 9, SET_OP_COMMIT));
    EXPECT_EQ(0x9Fu, getReg(s->pout, 3));
    EXPECT_EQ(REG_DIRTY_WRITE, s->pout->dirty[3]);
    ASSERT_EQ(0, bitGet(s, SLOT_MODE, 0, &v, GET_OP_ADMIN));
    EXPECT_EQ(1u, v);

    // A swapped 16-bit field: bytes exchanged around the value.
    ASSERT_EQ(0, bitSet(s, SLOT_THRESHOLD, 0, 0x1234, SET_OP_COMMIT));
    EXPECT_EQ(0x3412u, getReg(s->pmem, 1));
    ASSERT_EQ(0, bitGet(s, SLOT_THRESHOLD, 0, &v, GET_OP_ADMIN));
    EXPECT_EQ(0x1234u, v);

    // All bits of the register are set, so the 0 expected below can come only from the handling of
    // the shift. Shifting a 32-bit value by 40 is undefined in C++, so the code has to treat that
    // case itself.
    __setReg(s->pin, 0, 0xFF);
    ASSERT_EQ(0, bitGet(s, FPGA_VERSION, 0, &v, GET_OP_OPER));
    EXPECT_EQ(0u, v) << "shift of 32 or more";
}

TEST_F(BitsTest, IndicesMoveRegistersAndBits)
{
    use(bits_test_rows);
    struct Place {
        const char *name;
        uint32_t func;
        int32_t idx;
        int reg;  // -1: no row for the index
        int bit;
    };
    // PORT_ENABLE starts at register 2 and counts from index 1, so index 4 is 2 + 3 = 5. Its row
    // begins at index 0, which is accepted and shares register 2 with index 1. PORT_LOOPBACK
    // counts back from its max: index 4 is bit 4 - 4 = 0 and index 1 is bit 4 - 1 = 3. Its row
    // begins at 1, so index 0 has no place.
    const Place places[] = {
        {"stride index 0 is the base register", PORT_ENABLE, 0, 2, 5},
        {"stride index 1 counts from the start", PORT_ENABLE, 1, 2, 5},
        {"stride index 4", PORT_ENABLE, 4, 5, 5},
        {"stride index 5 is beyond max", PORT_ENABLE, 5, -1, 0},
        {"reverse index 4 is offset 0", PORT_LOOPBACK, 4, 0, 0},
        {"reverse index 1 is offset 3", PORT_LOOPBACK, 1, 0, 3},
        {"reverse index 0 is outside the row", PORT_LOOPBACK, 0, -1, 0},
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.name);
        // Each place starts from cleared registers, because the check below compares the whole
        // register and a bit left by the previous place would fail it. Both functions have plain
        // admin rows, so pmem is not involved.
        for (Regs *r : {s->pin, s->pout})
            for (int i = 0; i < r->nregs; i++)
                __setReg(r, i, 0);
        int rc = bitSet(s, p.func, p.idx, 1, SET_OP_COMMIT);
        if (p.reg < 0) {
            EXPECT_EQ(-1, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(1u << p.bit, getReg(s->pout, p.reg));
    }
}

TEST_F(BitsTest, NotManageableLeavesOnlyTheAlwaysAccessibleFunctions)
{
    use(bits_test_rows);
    manageable(false);
    uint32_t v = 0;
    EXPECT_EQ(-1, bitSet(s, SLOT_RESET, 0, 1, SET_OP_COMMIT));
    EXPECT_EQ(-1, bitGet(s, SLOT_RESET, 0, &v, GET_OP_ADMIN));
    // An operational read still answers while the slot is not manageable; the admin read of
    // SLOT_RESET above does not.
    EXPECT_EQ(0, bitGet(s, PORT_LINKED, 0, &v, GET_OP_OPER));
    EXPECT_EQ(0, bitSet(s, SLOT_PWR_LED, 0, 1, SET_OP_COMMIT)) << "always accessible";
    EXPECT_EQ(1, bit_always_accessible(SLOT_PWR_LED));
    EXPECT_EQ(0, bit_always_accessible(SLOT_RESET));
    EXPECT_EQ(0, bit_always_accessible(250));
    // A number far beyond the function codes must get a plain 0, just like the private function
    // 250.
    EXPECT_EQ(0, bit_always_accessible(100000));

    // Without a cached value the element's own member answers.
    s->flags &= ~ELEM_MANAGEABLE_CACHED;
    // The slot's members are const, so a local copy is changed and the slot pointed at it. The
    // saved pointer has to be put back before the test returns, or the slot would keep a pointer
    // to a dead local. The checks in between are EXPECT, so a failure still reaches that line.
    const ElementOps *saved = s->ops;
    ElementOps ops = *saved;
    ops.get_manageable = always_manageable;
    s->ops = &ops;
    EXPECT_EQ(1, bit_accessible(s, SLOT_RESET));
    // Takes effect at once because the slot points at this copy. The answer has to change from 1
    // to 0, so the check before must not have left a cached value behind.
    ops.get_manageable = never_manageable;
    EXPECT_EQ(0, bit_accessible(s, SLOT_RESET));
    s->ops = saved;
}

TEST_F(BitsTest, RefreshMarksTheRegistersBehindAFunction)
{
    use(bits_test_rows);
    // Index 3 of the strided row is register 2 + 2 = 4. With 0 as the last argument the register
    // is only marked for reading; 1 asks for the transfer as well.
    EXPECT_EQ(0, bitRegRefreshFunc(s, PORT_ENABLE, 3, 0));
    EXPECT_EQ(REG_DIRTY_READ, s->pout->dirty[4]);
    EXPECT_EQ(-1, bitRegRefreshFunc(s, SLOT_TDM_IF, 0, 0)) << "a constant has no register";
    EXPECT_EQ(-1, bitRegRefreshFunc(s, PORT_SD, 0, 0));
    // No bank transfer exists yet, so a sync fails.
    EXPECT_EQ(-1, bitRegRefreshFunc(s, PORT_LINKED, 0, 1));
    // The mark is set before the transfer is tried and stays after it fails.
    EXPECT_EQ(REG_DIRTY_READ, s->pin->dirty[0]);

    // Fails like the sync above, yet the marks are set. The strided PORT_ENABLE row marks all of
    // its registers, 2 to 5, and SLOT_RESET adds register 1. No row uses register 6, so it stays
    // clean.
    EXPECT_EQ(-1, bitRegRefreshBank(s, BIT_BANK_POUT));
    for (int reg : {1, 2, 3, 4, 5})
        EXPECT_EQ(REG_DIRTY_READ, s->pout->dirty[reg] & REG_DIRTY_READ) << reg;
    EXPECT_EQ(0, s->pout->dirty[6]);
    EXPECT_EQ(-1, bitRegRefreshBank(s, 2)) << "no such bank";
}

TEST_F(BitsTest, TablesAreCompiledOncePerTable)
{
    use(bits_test_rows);
    element *other = add(c, ELEMENT_SLOT, 2, 8);
    other->bits = bitTableCompile(bits_test_rows, "OTHER");
    EXPECT_EQ(s->bits, other->bits);
    // One reference belongs to the cache and one to each of the two slots. The count also depends
    // on slots of earlier tests having given theirs back. The module name does not matter: the
    // same table under another name shares the entry.
    EXPECT_EQ(3, s->bits->refcount);
    EXPECT_EQ(nullptr, bitTableCompile(nullptr, "NONE"));
    EXPECT_TRUE(s->bits->present[SLOT_LIN]);
    EXPECT_FALSE(s->bits->present[PORT_SD]);

    // The nested table's functions are present in the table that follows it.
    BitTableCache *golden = bitTableCompile(bits_test_golden, "GOLDEN");
    EXPECT_TRUE(golden->present[PORT_LINK]);
    freeBitTableCache(golden);
    // Freeing drops the caller's reference only; the entry stays in the cache with the cache's
    // own.
    EXPECT_EQ(1, golden->refcount);

    uint32_t v;
    // Each bitGet adds one to this counter, whether the function is present or not, so the two
    // calls below add 2.
    uint32_t chk = s->bits->chk;
    bitGet(s, PORT_SD, 0, &v, GET_OP_OPER);
    bitGet(s, PORT_LINKED, 0, &v, GET_OP_OPER);
    EXPECT_EQ(chk + 2, s->bits->chk.load());
    sbuf out;
    bitTableStats(&out);
    // Copied before sbfree releases the buffer; the listing tests do the same.
    std::string text = out.buf;
    sbfree(&out);
    EXPECT_NE(std::string::npos, text.find(" tables in the cache\n"));
    EXPECT_NE(std::string::npos, text.find(" ref:3\n"));
}

TEST_F(BitsTest, TheListingNamesRowsWithMarkup)
{
    btrace_init();
    use(bits_test_golden);
    // The SLOT_RESET row is inverted, so a cleared bit 3 reads as 1, the value in its rd lines
    // below.
    __setReg(s->pout, 1, 0x00);
    sbuf out;
    const char *words[] = {"SLOT_(RESET|PWR_LED)"};
    ASSERT_EQ(0, bitTableSprint(s, 0, 1, words, &out));
    std::string got = out.buf;
    sbfree(&out);
    const std::string E = "\033[";
    // One line per row and operation that finds it. "~1.3" is the inverted bit 3 of register 1,
    // and a constant shows its value in place of a register. The admin row of SLOT_RESET has no
    // default or jumper line because those reads do not accept its kind. The constant answers all
    // five reads and has no write line.
    std::string want = E + "+_;(Num) Bit\tType\tIDX\tReg/Bit#\tTable\tOp    Val" + E + "-_;\n" +
                       E + "cG;( 34) SLOT_RESET\t" + E + "cY;admin\t" + E + "cW;x\t" + E + "cW;~1.3\t" + E +
                       "cC;bits_test_golden\twr/sup\n" +
                       E + "cG;( 34) SLOT_RESET\t" + E + "cY;admin\t" + E + "cW;x\t" + E + "cW;~1.3\t" + E +
                       "cC;bits_test_golden\twr/cmt\n" +
                       E + "cG;( 34) SLOT_RESET\t" + E + "cY;admin\t" + E + "cW;x\t" + E + "cW;~1.3\t" + E +
                       "cC;bits_test_golden\trd/adm 1\n" +
                       E + "cG;( 34) SLOT_RESET\t" + E + "cY;admin\t" + E + "cW;x\t" + E + "cW;~1.3\t" + E +
                       "cC;bits_test_golden\trd/op  1\n" +
                       E + "cG;( 34) SLOT_RESET\t" + E + "cY;admin\t" + E + "cW;x\t" + E + "cW;~1.3\t" + E +
                       "cC;bits_test_golden\trd/sup 1\n" +
                       E + "cG;( 35) SLOT_PWR_LED\t" + E + "cY;any\t" + E + "cW;x\t" + E + "cM; = " + E + "cW;0xc\t" +
                       E + "cC;bits_test_golden\trd/def 12\n" +
                       E + "cG;( 35) SLOT_PWR_LED\t" + E + "cY;any\t" + E + "cW;x\t" + E + "cM; = " + E + "cW;0xc\t" +
                       E + "cC;bits_test_golden\trd/adm 12\n" +
                       E + "cG;( 35) SLOT_PWR_LED\t" + E + "cY;any\t" + E + "cW;x\t" + E + "cM; = " + E + "cW;0xc\t" +
                       E + "cC;bits_test_golden\trd/jp  12\n" +
                       E + "cG;( 35) SLOT_PWR_LED\t" + E + "cY;any\t" + E + "cW;x\t" + E + "cM; = " + E + "cW;0xc\t" +
                       E + "cC;bits_test_golden\trd/op  12\n" +
                       E + "cG;( 35) SLOT_PWR_LED\t" + E + "cY;any\t" + E + "cW;x\t" + E + "cM; = " + E + "cW;0xc\t" +
                       E + "cC;bits_test_golden\trd/sup 12\n";
    EXPECT_EQ(want, got);
}

TEST_F(BitsTest, TheListingTakesFiltersFromTheClient)
{
    btrace_init();
    use(bits_test_golden);
    struct Case {
        const char *name;
        // -1 lists every index.
        int32_t idx;
        // The words narrow the listing together: a function by name pattern or number, a direction
        // such as rd, and an operation such as cmt.
        std::vector<const char *> words;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // "3.4 x 3" means register 3, shift 4, three bits. A function, direction, operation and index
    // that are all given produce a "[Not found]" line, while looser filters that match nothing
    // just leave the rows out. The last case passes if the call returns at all, since counting on
    // from INT32_MAX would overflow.
    const Case cases[] = {
        {"every index lists a strided row once", -1, {"PORT_LINK", "rd", "op"}, {"1-4\t", "[+1]", "rd/op  0"}, {"rdu"}},
        {"a nested row names its table", -1, {"PORT_LINK"}, {"bits_test_nested"}, {}},
        {"KILL and a 3-bit field", 0, {"SLOT_MODE", "rd"}, {"3.4 x 3", "rd/adm 0"}, {"SLOT_RESET", "rdu"}},
        {"everything fixed and nothing found", 0, {"SLOT_MODE", "wr", "cmt"}, {"( 78) SLOT_MODE\t[Not found]"}, {}},
        {"a number beyond the functions selects nothing", -1, {"5000"}, {}, {"SLOT", "PORT"}},
        {"a negative number selects nothing", -1, {"-7"}, {}, {"SLOT", "PORT"}},
        {"a private function by number", 0, {"250"}, {}, {"SLOT"}},
        {"a pattern that does not compile filters nothing", 0, {"(", "rd"}, {"SLOT_RESET", "SLOT_MODE"}, {}},
        {"an index below -1 lists nothing", -5, {}, {}, {"SLOT"}},
        {"the largest index ends its listing", INT32_MAX, {"PORT_LINK"}, {}, {}},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        sbuf out;
        ASSERT_EQ(0, bitTableSprint(s, cs.idx, static_cast<int>(cs.words.size()), cs.words.data(), &out));
        std::string got = out.buf;
        sbfree(&out);
        for (const std::string &p : cs.present)
            EXPECT_NE(std::string::npos, got.find(p)) << p << "\n" << got;
        for (const std::string &a : cs.absent)
            EXPECT_EQ(std::string::npos, got.find(a)) << a << "\n" << got;
    }
}

// A board id that changed under a running slot left the new driver's table
// over the old driver's shorter image: the daemon stopped on its first read.
TEST_F(BitsTest, RowsOutsideTheImageAreRefusedAndSaidOnce)
{
    use(bits_test_rows);
    // Two registers remain: SLOT_RESET in register 1 is still inside.
    s->pout = reallocRegs(s->pout, 2, 8);  // SLOT_MODE's register 3 is beyond it
    // Taken after the image was shortened, since its length depends on the number of registers.
    const std::string before = images();
    uint32_t v = 0;
    // Nine refused calls in all, three of each sort, must leave a single log line.
    for (int pass = 0; pass < 3; pass++) {
        EXPECT_EQ(-1, bitGet(s, SLOT_MODE, 0, &v, GET_OP_ADMIN));
        EXPECT_EQ(-1, bitSet(s, SLOT_MODE, 0, 1, SET_OP_COMMIT));
        // Was: a refresh of the row (a configured mark's read) stopped the
        // daemon.
        EXPECT_EQ(-1, bitRegRefreshFunc(s, SLOT_MODE, 0, 0));
    }
    EXPECT_EQ(before, images()) << "nothing written";
    EXPECT_EQ(1, testlog::count("lies outside the register image"));
    ASSERT_EQ(0, bitGet(s, SLOT_RESET, 0, &v, GET_OP_ADMIN)) << "rows inside it still read";

    // The refusal is remembered until the row fits again. The next read then succeeds and logs the
    // return once, which also needs the compiled table to have stayed valid while the image
    // changed.
    s->pout = reallocRegs(s->pout, 8, 8);
    EXPECT_EQ(0, bitGet(s, SLOT_MODE, 0, &v, GET_OP_ADMIN));
    EXPECT_EQ(1, testlog::count("is in the register image again"));
}

// Unknown function numbers are answered with -1, but an operation out of range or FUNC_END, the
// mark that closes every table, stops the process. The death checks run in a child process, and
// the patterns accept any line number.
TEST_F(BitsTest, MisuseStops)
{
    use(bits_test_rows);
    uint32_t v;
    EXPECT_DEATH(bitTableFind(s, SLOT_RESET, 0, 4, 0), "BUG at <bits:[0-9]+>");
    EXPECT_DEATH(bitGet(s, FUNC_END, 0, &v, GET_OP_OPER), "Assertion failed at <bits:[0-9]+>: func != FUNC_END");
}

}  // namespace
