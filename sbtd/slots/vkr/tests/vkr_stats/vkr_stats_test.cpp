// The service modules' port statistics: the portStats record built from the
// Ethernet counters cached in a port's oper block, and the model's counters
// through the dispatcher and the table writer into the portStats rows.
#include "sbtd/slots/vkr/vkr_common.h"

#include "sbtd/slots/vkr/tests/vkr_kit.h"
#include "kit_fixture.h"
#include "libhearth/byteorder.h"
#include "libtagtree/tablecache.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/tests/table_check.h"
#include "sbtd/csl/write_table.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "simhw/modules/vkr_module.h"
#include "tempdir.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// The demarcation module's SFP ports talk to module ports 3 and 4.
int sfp_port_num(element *port, uint8_t *out)
{
    *out = static_cast<uint8_t>(port->id + 2);
    return 0;
}
const VkrEntries sfp_entries = {.get_port_num = sfp_port_num};
constexpr uint32_t SFP_ENTRIES = 9;

// Runs vkr_port_get_stats without a daemon: the slot's state record is a plain byte vector, and
// the port reaches it only through its parent pointer. Tests cache counters in the record, call
// get(), then read the answer with head(), counter() and valid().
class VkrStats : public ::testing::Test {
protected:
    // Zero-filled, so a counter that a test has not cached has neither a value nor its valid mark.
    std::vector<uint8_t> mem = std::vector<uint8_t>(VKR_STATE_SIZE);
    Regs regs = {};
    element slot = {}, port = {};
    uint8_t record[PORT_STATS_SIZE];

    void SetUp() override
    {
        regs.bank = mem.data();
        regs.nregs = VKR_STATE_SIZE;
        regs.width = 8;
        slot.type = ELEMENT_SLOT;
        slot.pmem = &regs;
        slot.flags = ELEM_STATE_IN_PMEM;
        // The record holds big-endian words. This one selects the set of entry functions for the
        // slot, so it must be written before the first get().
        put_be32(mem.data() + VKR_ST_ENTRIES, VKR_ENTRIES_COMMON);
        port.type = ELEMENT_PORT;
        port.parent = &slot;
        port.id = 1;
        // A non-zero fill: a byte the call fails to write shows up as 0xA5 instead of passing for
        // a zero counter.
        memset(record, 0xA5, sizeof record);
    }

    uint8_t *oper(uint32_t p = 1) { return mem.data() + vkr_port_oper_at(p); }
    // Caches a Group 5 counter by attribute, valid.
    void cache(uint32_t attr, uint64_t value, uint32_t p = 1)
    {
        cache_counter(vkr_eth_counter_of(attr), value, p);
    }
    // The value and the valid mark are stored separately, so a test can leave a value behind whose
    // mark is off.
    void cache_counter(uint32_t n, uint64_t value, uint32_t p = 1, bool valid = true)
    {
        vkr_eth_set_counter(oper(p), n, value);
        vkr_eth_set_valid(oper(p), n, valid);
    }

    // A failed ASSERT leaves only this helper, not the calling test, so the checks after it still
    // run on whatever the record holds.
    void get() { ASSERT_EQ(vkr_port_get_stats(&port, record), 0); }
    bytes head() { return bytes(record, record + 8); }
    // The record is one 8-byte validity word followed by 64 big-endian counters of 8 bytes.
    // Counter 12, for example, starts at 8 + 8 x 12 = 104.
    uint64_t counter(uint32_t n) { return get_be64(record + 8 + 8 * n); }
    bool valid(uint32_t n) { return get_be64(record) >> n & 1; }
    // Looks at the values only, not at the validity bits: the two sums are marked valid even when
    // they are 0.
    bool all_zero_but(std::initializer_list<uint32_t> filled)
    {
        for (uint32_t n = 0; n < 64; n++)
            if (std::find(filled.begin(), filled.end(), n) == filled.end() && counter(n) != 0)
                return false;
        return true;
    }
};

TEST_F(VkrStats, NoCounterAnsweredGivesTheTwoSumsOnly)
{
    get();
    // Read as one 64-bit number this is 0x80000004, bits 31 and 2. Those are the transmitted and
    // received sums, which count as valid even with nothing to add.
    EXPECT_EQ(head(), (bytes{0, 0, 0, 0, 0x80, 0, 0, 0x04}));
    EXPECT_EQ(bytes(record + 8, record + PORT_STATS_SIZE), bytes(512, 0));
}

TEST_F(VkrStats, TransmittedFramesSumTheValidCastCounters)
{
    cache(0x05, 7);
    cache_counter(vkr_eth_counter_of(0x06), 99, 1, false);  // a stale value of an invalid counter
    get();
    // 0x0C is bits 2 and 3: the sum and the one valid counter. The invalid 99 must reach neither
    // the sum nor counter 4.
    EXPECT_EQ(head(), (bytes{0, 0, 0, 0, 0x80, 0, 0, 0x0C}));
    EXPECT_EQ(counter(2), 7u);
    EXPECT_EQ(counter(3), 7u);
    EXPECT_EQ(counter(4), 0u);
    EXPECT_EQ(counter(5), 0u);

    // With carry into the high word; the received side alike.
    cache(0x05, 0xFFFFFFFF);
    // 0xFFFFFFFF + 1 + 0x100000000 gives 0x200000000, which comes out wrong if the 32-bit halves
    // are added without the carry.
    cache(0x06, 1);
    cache(0x07, 0x100000000);
    cache(0x19, 1);
    // 0x1a stays uncached, so the received sum is 1 + 2 = 3 and counter 33 stays invalid between
    // its valid neighbours 32 and 34.
    cache(0x1b, 2);
    get();
    EXPECT_EQ(counter(2), 0x200000000u);
    EXPECT_EQ(counter(31), 3u);
    EXPECT_TRUE(valid(2) && valid(31) && valid(32) && valid(34) && !valid(33));
}

TEST_F(VkrStats, HighWordFirstAndValidityWordsInOrder)
{
    cache(0x04, uint64_t{1} << 32 | 2);
    cache(0x19, 5);
    get();
    EXPECT_EQ(bytes(record + 8, record + 16), (bytes{0, 0, 0, 1, 0, 0, 0, 2}));
    EXPECT_EQ(counter(0), (uint64_t{1} << 32) + 2);
    // Rx unicast is counter 32: bit 0 of the first word.
    EXPECT_EQ(head(), (bytes{0, 0, 0, 0x01, 0x80, 0, 0, 0x05}));
}

TEST_F(VkrStats, EthMax1522FillsItsOwnCounters)
{
    cache_counter(VKR_ETH_TX_1024_1522, 11);
    cache_counter(VKR_ETH_RX_1024_1522, 22);
    get();
    // Offset 104 is counter 12, read here by its raw place so that the layout is checked apart
    // from the counter() helper.
    EXPECT_EQ(get_be64(record + 104), 11u);
    EXPECT_EQ(counter(41), 22u);
    EXPECT_TRUE(valid(12) && valid(41));
    EXPECT_FALSE(valid(11) || valid(40));
}

// Every counter from its object, as the record's table gives it.
TEST_F(VkrStats, EachCounterFromItsObject)
{
    struct source {
        uint32_t n, attr;
    };
    // Pairs of record counter and attribute number. The sums 2 and 31 are left out because they
    // have no object of their own.
    const source sources[] = {
        {0, 4},   {1, 54},  {3, 5},   {4, 6},   {5, 7},   {6, 8},   {7, 9},   {8, 10},  {9, 11},  {10, 12},
        {11, 13}, {13, 14}, {14, 52}, {15, 15}, {16, 16}, {17, 17}, {18, 20}, {19, 21}, {20, 55}, {21, 56},
        {22, 57}, {23, 58}, {24, 59}, {25, 60}, {26, 23}, {27, 61}, {28, 65}, {29, 24}, {30, 62}, {32, 25},
        {33, 26}, {34, 27}, {35, 28}, {36, 29}, {37, 30}, {38, 31}, {39, 32}, {40, 33}, {42, 34}, {43, 53},
        {44, 35}, {45, 36}, {46, 37}, {47, 40}, {48, 41}, {50, 42}, {51, 63}, {52, 43}, {53, 44}, {54, 45},
        {55, 46}, {56, 64}, {57, 47}, {63, 39},
    };
    // A distinct value for each attribute, so two swapped counters cannot pass for each other.
    for (uint32_t attr = 0x04; attr <= 0x41; attr++)
        cache(attr, 1000 + attr);
    get();
    uint64_t want_valid = uint64_t{1} << 2 | uint64_t{1} << 31;
    for (const source &s : sources) {
        SCOPED_TRACE(s.n);
        EXPECT_EQ(counter(s.n), 1000u + s.attr);
        want_valid |= uint64_t{1} << s.n;
    }
    EXPECT_EQ(get_be64(record), want_valid);
    EXPECT_EQ(counter(2), 3000u + 5 + 6 + 7);
    // Counters that no attribute fills. 12 and 41 belong to the other EthMax and are cached by
    // counter number instead.
    for (uint32_t n : {12u, 41u, 49u, 58u, 59u, 60u, 61u, 62u})
        EXPECT_EQ(counter(n), 0u) << n;
}

TEST_F(VkrStats, DemarcationSfpPortReadsItsModulePort)
{
    ASSERT_EQ(vkr_register_entries(SFP_ENTRIES, &sfp_entries), 0);
    put_be32(mem.data() + VKR_ST_ENTRIES, SFP_ENTRIES);
    // Element port 1 maps to module port 1 + 2 = 3, so 33 is the right answer and 11 would mean
    // that the element's own number was used.
    cache(0x04, 33, 3);
    cache(0x04, 11, 1);
    get();
    EXPECT_EQ(counter(0), 33u);
    EXPECT_TRUE(all_zero_but({0}));
}

TEST_F(VkrStats, PortWithoutBlockAnswersNoValueAndAClearedRecord)
{
    // Numbers below and above the record's ten port blocks.
    for (int32_t id : {0, 11, 255}) {
        SCOPED_TRACE(id);
        port.id = id;
        // Filled again on each round, so the zeros must come from this call and not from the one
        // before.
        memset(record, 0xA5, sizeof record);
        EXPECT_EQ(vkr_port_get_stats(&port, record), CSL_NO_VALUE);
        EXPECT_EQ(bytes(record, record + PORT_STATS_SIZE), bytes(PORT_STATS_SIZE, 0));
    }
    port.id = 1;
    regs.nregs = VKR_STATE_SIZE - 1;  // not a whole record
    EXPECT_EQ(vkr_port_get_stats(&port, record), CSL_NO_VALUE);
}

// ---- end to end --------------------------------------------------------------------------

constexpr int32_t VKR_SLOT = vkr_kit::SLOT;
constexpr uint32_t PORT_INDEX = 103001;

// Kept at namespace scope because the kit's elements hold pointers to them; as locals they would
// go out of scope while still pointed to.
ElementOps vkr_stats_link_ops;
PortOps vkr_stats_port_ops;

// Drives the whole path on a running kit: the poll request, the module's answer, the cached
// counters, and the row the table writer stores.
class VkrStatsTable : public KitTest {
protected:
    testsupport::in_temp_dir dir;
    std::unique_ptr<testclock::manual> clock;
    element *s = nullptr;

    void SetUp() override
    {
        build_kit(vkr_kit::CHASSIS);
        ASSERT_FALSE(HasFatalFailure());
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        vkr_kit::settle(sim_vkr_of_slot(vkr_kit::SLOT));
        // The table cache is set up anew, so the test begins without rows from the daemon's start.
        fini_tablecache();
        init_tablecache();
        s = slot_at(VKR_SLOT);
        ASSERT_NE(s, nullptr);
        vkr_kit::take_slot(s, &vkr_stats_link_ops);
        s->flags |= ELEM_STATE_IN_PMEM;
        put_be32(s->pmem->bank + VKR_ST_ENTRIES, VKR_ENTRIES_COMMON);
        s->pmem->bank[VKR_ST_PORT_COUNT] = 4;
        clock = std::make_unique<testclock::manual>();
    }

    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the clock and the table cache go before the kit
        // they were laid over.
        clock.reset();
        fini_tablecache();
        KitTest::TearDown();
    }
};

// The model seeds every counter of port p as p x 1000 + attribute, under
// EthMax 1518, and port 1's TxMcastFrames as not available.
TEST_F(VkrStatsTable, ModelCountersReachThePortStatsRows)
{
    sim_vkr_module *m = sim_vkr_of_slot(VKR_SLOT);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(SIM_VKR_NOT_AVAILABLE_ATTR, 0x06u);
    m->set(0x05000003, PORT_INDEX + 1, 1522);  // port 2's EthMax
    element *ports[2] = {port_at(VKR_SLOT, 1), port_at(VKR_SLOT, 2)};
    ASSERT_TRUE(ports[0] && ports[1]);
    // A copy of the port's own operations with just getStats replaced. Both ports share it, and
    // the original table is left unchanged.
    vkr_stats_port_ops = *to_port(ports[0])->port_ops;
    vkr_stats_port_ops.getStats = vkr_port_get_stats;
    for (element *port : ports) {
        to_port(port)->port_ops = &vkr_stats_port_ops;
        ASSERT_EQ(vkrSendPortPoll(port), 0);
    }
    // One answer for each of the two polls. The events must be processed before the table is
    // written, since the rows are built from the cached counters.
    ASSERT_EQ(vkrProcessAllEvents(s), 2);
    ASSERT_EQ(write_a_table(poller_tree, TABLE_PORT_STATS), 0);
    auto stats = table_check::read_table(TABLE_PORT_STATS);
    auto row_of = [&](element *port) -> const uint8_t * {
        for (size_t i = 0; i < stats.rows.size(); i++)
            if (loccmp(&stats.locs[i], &port->loc) == 0)
                return stats.rows[i].data();
        return nullptr;
    };
    auto bits = [](std::initializer_list<uint32_t> ns) {
        uint64_t v = 0;
        for (uint32_t n : ns)
            v |= uint64_t{1} << n;
        return v;
    };
    // Counters with no source under either EthMax, so their bits are clear in both rows.
    const uint64_t never = bits({49, 58, 59, 60, 61, 62});

    const uint8_t *row = row_of(ports[0]);
    ASSERT_NE(row, nullptr) << "no row of " << ports[0]->loc.text;
    auto at = [&row](uint32_t n) { return get_be64(row + 8 + 8 * n); };
    // Besides those, 4 is clear for the unavailable multicast counter, and 12 and 41 because this
    // port runs under EthMax 1518.
    EXPECT_EQ(get_be64(row), ~(never | bits({4, 12, 41})));
    EXPECT_EQ(at(0), 1004u);
    EXPECT_EQ(at(2), 1005u + 1007);  // multicast not available
    EXPECT_EQ(at(4), 0u);
    EXPECT_EQ(at(11), 1013u);
    EXPECT_EQ(at(29), 1051u);  // RxAllOctets, answered after RxGoodOctets
    EXPECT_EQ(at(31), 1025u + 1026 + 1027);
    EXPECT_EQ(at(63), 1039u);

    // The at lambda holds row by reference, so from here on it reads the second port's row.
    row = row_of(ports[1]);
    ASSERT_NE(row, nullptr) << "no row of " << ports[1]->loc.text;
    EXPECT_EQ(get_be64(row), ~(never | bits({11, 40})));
    EXPECT_EQ(at(2), 2005u + 2006 + 2007);
    // Attribute 13 again, which port 1 showed in counter 11: the EthMax decides which of the two
    // counters it fills, and the other stays 0.
    EXPECT_EQ(at(12), 2013u);
    EXPECT_EQ(at(41), 2033u);
    EXPECT_EQ(at(11), 0u);
}

}  // namespace
