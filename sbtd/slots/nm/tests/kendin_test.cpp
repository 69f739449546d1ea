// The switch chip driver on the chip model (the management module's record
// over the kit's SPI bus): names, link decoding, the indirect tables and
// their lock frame, counter accumulation, and the faults of the chip.
#include "sbtd/slots/nm/nm_kendin.h"

#include "libhearth/clock.h"
#include "simhw/modules/kendin.h"
#include "simhw/simhw.h"
#include "simhw/simswitch.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the switch chip driver against a software chip and checks its answers together with the
// SPI traffic it causes. The fixture starts a new simulation for each test, finds the chip and
// empties the logs, so a test's log begins with its own first access. Tests preset chip registers,
// tables or read failures, call the driver through the shared nm_kdn record or directly, then
// compare results with the chip's state. A test that needs other hooks or debug flags changes a
// copy of nm_kdn, so later tests still find the shared record as it was.
const bool own_ipc = (sim_private_ipc(), true);

class Kendin : public ::testing::Test {
protected:
    // Not owned by the fixture: SetUp looks it up again for each test, after simsw_test_begin has
    // started the simulation it belongs to.
    sim_kendin *chip = nullptr;
    void SetUp() override
    {
        (void)own_ipc;
        simsw_test_begin();
        chip = sim_kendin_find();
        ASSERT_NE(chip, nullptr);
        // The logs are cleared last, so that accesses made while the simulation starts cannot
        // appear in the exact SPI sequences the tests compare.
        sim_log_clear();
        testlog::clear();
    }
    void TearDown() override { simsw_end(); }

    // Stores straight into the model's bytes, without an SPI transfer, so presetting a register
    // adds no entry to the log that spi() reads.
    void poke(int reg, uint8_t v) { chip->bytes[static_cast<size_t>(reg)] = v; }
    // The SPI requests since the log was cleared: "W118/3", "R0/1", "P1000", "P2000".
    static std::vector<std::string> spi(void)
    {
        std::vector<std::string> out;
        for (const sim_log_entry &e : sim_log()) {
            if (e.kind != 'S')
                continue;
            // The poll flags are tested before the direction: an entry carrying one is shown as a
            // poll, whatever its offset and length. P1000 stands for the pause that opens a lock
            // frame, P2000 for the resume that closes it.
            if (e.flags & (SPI_F_PAUSE_POLL | SPI_F_RESUME_POLL)) {
                out.push_back(e.flags & SPI_F_PAUSE_POLL ? "P1000" : "P2000");
                continue;
            }
            out.push_back(std::string(e.flags & SPI_F_WRITE ? "W" : "R") + std::to_string(e.offset) + "/" +
                          std::to_string(e.len));
        }
        return out;
    }
    static int count(const std::vector<std::string> &v, const std::string &what)
    {
        return static_cast<int>(std::count(v.begin(), v.end(), what));
    }
};


TEST(KendinNames, TablesEndInUnknown)
{
    // The last valid indexes are 31 here and 9 for the global counters; the first index past each
    // end and -1 must both give "unknown" instead of reading outside the table. Global indexes 0
    // to 4 are the Tx losses of ports 1 to 5, and 5 to 9 their Rx losses.
    const std::pair<int, const char *> counters[] = {
        {0, "Rx Low Priority Byte"}, {9, "Rx Control 8808 Pkts"}, {28, "Tx Total Colision"},
        {31, "Tx Multiple Collision"}, {32, "unknown"}, {-1, "unknown"}};
    for (const auto &[n, name] : counters)
        EXPECT_STREQ(kdn_counter_name(n), name) << n;
    const std::pair<int, const char *> globals[] = {
        {0, "Port 1 Tx Lost Pkts"}, {4, "Port 5 Tx Lost Pkts"}, {5, "Port 1 Rx Lost Pkts"},
        {9, "Port 5 Rx Lost Pkts"}, {10, "unknown"}, {-1, "unknown"}};
    for (const auto &[n, name] : globals)
        EXPECT_STREQ(kdn_global_counter_name(n), name) << n;
    EXPECT_STREQ(kdn_state2name(4), "unknown");
    EXPECT_EQ(kdn_port_base(5), 80);
}

TEST(KendinDeathTest, TheGenericBlockAccessIsABug)
{
    uint8_t b[1];
    // The call runs in a child process that has to die with "BUG" on its standard error, so the
    // test program itself survives both checks.
    EXPECT_DEATH(kdn_read(&nm_kdn, 0, 1, b), "BUG");
    EXPECT_DEATH(kdn_write(&nm_kdn, 0, 1, b), "BUG");
}

TEST_F(Kendin, DetectStartAndGenericAnswers)
{
    EXPECT_EQ(nm_kdn.detect(&nm_kdn), 1);
    EXPECT_EQ(nm_kdn.started(&nm_kdn), 0);
    EXPECT_EQ(nm_kdn.start(&nm_kdn), 0);
    EXPECT_EQ(nm_kdn.started(&nm_kdn), 1);
    EXPECT_EQ(kdn_open(&nm_kdn), 0);
    EXPECT_EQ(kdn_close(&nm_kdn), 0);
    // This is the generic function, which refuses. The record's own reset hook is a different one
    // that pulses a processor pin and answers 0.
    EXPECT_EQ(kdn_reset(&nm_kdn), -1);
    poke(0, 0x94);
    EXPECT_EQ(nm_kdn.detect(&nm_kdn), 0);
}

TEST_F(Kendin, LinkStatesDecodeControlAndStatus)
{
    struct row {
        const char *name;
        uint8_t c5, c6, st;
        int state;
    };
    // Power-down (0x08) or transmit disable (0x40) in c6 wins over a good link, and then status
    // bit 0x20 must be set. With c5 bit 0x80 clear and status bit 0x40 set, the highest ability
    // common to both low halves decides: 0x06 & 0x0F leaves bits 1 and 2, so state 2. Otherwise c5
    // bit 0x40 gives the speed and 0x20 the duplex: 0x5F has the first but not the second, again
    // state 2.
    const row rows[] = {
        {"powered down with a good link", 0x1F, 0x08, 0x6F, -2},
        {"transmit disabled", 0x1F, 0x40, 0x6F, -2},
        {"no link", 0x1F, 0x00, 0x4F, -1},
        {"negotiated, common 10 full only", 0x1F, 0x00, 0x62, 1},
        {"negotiated, common 100 half and 10 full", 0x06, 0x00, 0x6F, 2},
        {"negotiated, nothing in common", 0x0C, 0x00, 0x63, -1},
        {"forced c5 0xFF", 0xFF, 0x00, 0x20, 3},
        {"forced 10 half", 0x80, 0x00, 0x6F, 0},
        {"negotiating, not done: the forced bits", 0x5F, 0x00, 0x20, 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        poke(16 * 2 + 12, r.c5);
        poke(16 * 2 + 13, r.c6);
        chip->set_status(2, r.st);
        EXPECT_EQ(kdn_get_port_link(&nm_kdn, 2), r.state);
        EXPECT_EQ(nm_kdn.get_port_link(&nm_kdn, 2), r.state);  // user port 2 is chip port 2
    }
}

TEST_F(Kendin, DebugFlagsTraceToStandardError)
{
    // The copy shares the chip but has its own debug word. Bit 0x2 traces the link query and
    // leaves kdn_start silent; bit 0x1 traces kdn_start.
    kdn_device sw = nm_kdn;
    sw.debug = 0x2;
    chip->set_status(4, 0x6F);
    testing::internal::CaptureStderr();
    kdn_get_port_link(&sw, 4);
    kdn_start(&sw);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/kdn_get_port_link("), std::string::npos) << err;
    EXPECT_NE(err.find("port 4 100BT/full"), std::string::npos) << err;
    EXPECT_EQ(err.find("start"), std::string::npos) << err;
    sw.debug = 0x1;
    testing::internal::CaptureStderr();
    kdn_start(&sw);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/kdn_start("), std::string::npos);
}

TEST_F(Kendin, AutoNegotiationCompleteIsOnWhileNegotiating)
{
    struct row {
        uint8_t c5, st;
        int done;
    };
    // A clear bit 0x80 in c5 is enough for the answer 1, even with status 0. With that bit set,
    // status bit 0x40 decides: 0x40 gives 1, 0x20 gives 0.
    const row rows[] = {{0x1F, 0x00, 1}, {0x9F, 0x40, 1}, {0x9F, 0x20, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.c5 * 256 + r.st);
        poke(16 * 3 + 12, r.c5);
        chip->set_status(3, r.st);
        EXPECT_EQ(nm_kdn.port_aneg_complete(&nm_kdn, 3), r.done);
    }
}

TEST_F(Kendin, SfpPortsAskTheCageFirst)
{
    // User port 1 is chip port 5 behind FPGA register 18.
    uint8_t cage = 0x03;
    // The hook captures cage by reference, so the later assignment changes what the driver reads
    // without a new hook. With 0x03 the link query answers -1 and leaves the chip alone; with 0x01
    // it goes on to registers 92 to 94, which are 16 * 5 + 12 and the two after it.
    sim_fpga_hook(18, 18, [&](uint32_t, unsigned) -> uint32_t { return cage; }, [](uint32_t, unsigned, uint32_t) {});
    poke(16 * 5 + 12, 0x9F);
    chip->set_status(5, 0x00);
    sim_log_clear();
    EXPECT_EQ(nm_kdn.get_port_link(&nm_kdn, 1), -1);
    EXPECT_EQ(nm_kdn.port_aneg_complete(&nm_kdn, 1), 0);  // the chip's answer
    EXPECT_EQ(spi(), (std::vector<std::string>{"R92/1", "R94/1"}));

    cage = 0x01;
    poke(16 * 5 + 12, 0xFF);
    chip->set_status(5, 0x20);
    sim_log_clear();
    EXPECT_EQ(nm_kdn.port_aneg_complete(&nm_kdn, 1), 1);
    EXPECT_TRUE(spi().empty());
    EXPECT_EQ(nm_kdn.get_port_link(&nm_kdn, 1), 3);
    EXPECT_EQ(spi(), (std::vector<std::string>{"R92/1", "R93/1", "R94/1"}));
}

TEST_F(Kendin, TableOperationsRunInsideTheLockFrame)
{
    const uint8_t vlan[3] = {0x12, 0x34, 0x56};
    ASSERT_EQ(nm_kdn.write_vlan_entry(&nm_kdn, 0x105, vlan), 0);
    // Data first, then the set-up: write, table 1, address 0x105.
    EXPECT_EQ(spi(), (std::vector<std::string>{"P1000", "W118/3", "W110/1", "W111/1", "P2000", "R0/1"}));
    EXPECT_EQ(chip->vlan_table[0x105], (std::array<uint8_t, 3>{0x12, 0x34, 0x56}));
    // Register 110 holds the table number shifted left by two and the upper address bits: 1 * 4 +
    // (0x105 >> 8) = 0x05. Register 111 takes the low address byte, also 0x05.
    EXPECT_EQ(chip->reg(110), 0x05);
    EXPECT_EQ(chip->reg(111), 0x05);

    uint8_t back[3] = {};
    sim_log_clear();
    ASSERT_EQ(nm_kdn.read_vlan_entry(&nm_kdn, 0x105, back), 0);
    EXPECT_EQ(spi(), (std::vector<std::string>{"P1000", "W110/1", "W111/1", "R118/3", "P2000", "R0/1"}));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(vlan, vlan + 3));
    // A read adds 0x10 to the same set-up byte. Here the set-up must come before the data
    // registers are read, the reverse of a write, because it is what makes the chip fill them.
    EXPECT_EQ(chip->reg(110), 0x15);

    const uint8_t entry[8] = {0x00, 0x70, 0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    ASSERT_EQ(nm_kdn.write_static_mac_entry(&nm_kdn, 1, entry), 0);
    ASSERT_EQ(nm_kdn.delete_static_mac_entry(&nm_kdn, 1), 0);
    // The first byte starts as 1, so eight zeros can come only from the deleted entry. Deleting is
    // a write of eight zero bytes, as the second record shows.
    uint8_t got[8] = {1};
    ASSERT_EQ(nm_kdn.read_static_mac_entry(&nm_kdn, 1, got), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(chip->records,
              (std::vector<std::string>{"static 1 00700180c2000000", "static 1 0000000000000000"}));
    // Entry numbers end at 1023; 1024 is refused with -1.
    EXPECT_EQ(nm_kdn.write_static_mac_entry(&nm_kdn, 1024, entry), -1);
}

TEST_F(Kendin, DynamicEntriesAreReadUntilReadyAtMost101Times)
{
    chip->dynamic_table[7] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct row {
        int busy, result, reads;
    };
    // The limit counts the successful read too: 100 busy answers and one ready answer make 101
    // reads and succeed, while 101 busy answers use up the limit and fail.
    const row rows[] = {{0, 0, 1}, {100, 0, 101}, {101, -1, 101}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.busy);
        chip->dyn_busy_reads = r.busy;
        sim_log_clear();
        uint8_t entry[9] = {};
        EXPECT_EQ(nm_kdn.read_dyn_mac_entry(&nm_kdn, 7, entry), r.result);
        EXPECT_EQ(count(spi(), "R112/9"), r.reads);
        if (r.result == 0) {
            EXPECT_EQ(std::vector<uint8_t>(entry, entry + 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        }
    }
}

TEST_F(Kendin, CountersNeedTheirValidBitWithinThreeReads)
{
    chip->counters[1][13] = 0x12345;  // port 2, Rx unicast
    struct row {
        int invalid, result, reads;
    };
    const row rows[] = {{0, 0, 1}, {2, 0, 3}, {3, -1, 3}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.invalid);
        // Counter addresses advance by 32 per port, so counter 13 of port 2 is at (2 - 1) * 32 +
        // 13 = 45.
        chip->invalid_address = 13 + 32;
        chip->invalid_reads = r.invalid;
        sim_log_clear();
        testlog::clear();
        uint32_t value = 0;
        EXPECT_EQ(nm_kdn.read_port_counter(&nm_kdn, 13, 2, &value), r.result);
        EXPECT_EQ(count(spi(), "R117/4"), r.reads);
        EXPECT_EQ(testlog::count("Unable to read switch port 2 counter 13!\n"), r.result ? 1 : 0);
        if (r.result == 0) {
            // The valid bit, 0x40000000, stays in the value handed back; callers have to remove it
            // before they use the count.
            EXPECT_EQ(value, 0x40012345u);
        }
    }
    chip->globals[6] = 0xBEEF;
    uint32_t value = 0;
    // The low byte of 0x106 selects globals[6]. The value comes back without a valid bit, so the
    // check made on port counters cannot be applied to it.
    ASSERT_EQ(nm_kdn.read_global_counter(&nm_kdn, 0x106, &value), 0);
    EXPECT_EQ(value, 0xBEEFu);
}

TEST_F(Kendin, AFailedLockOrUnlockFailsTheAccess)
{
    kdn_device sw = nm_kdn;
    uint8_t entry[3];
    sw.lock = [](kdn_device *) { return 1; };
    // After a refused lock the driver must neither touch the chip nor unlock, since it does not
    // hold the frame.
    sw.unlock = [](kdn_device *) {
        ADD_FAILURE() << "unlocked without the lock";
        return 0;
    };
    EXPECT_EQ(kdn_read_vlan_entry(&sw, 1, entry), -1);
    EXPECT_TRUE(spi().empty());
    sw = nm_kdn;
    sw.unlock = [](kdn_device *d) {
        nm_kdn_unlock(d);  // the bus released, the answer a failure
        return 1;
    };
    EXPECT_EQ(kdn_read_vlan_entry(&sw, 1, entry), -1);
}

TEST_F(Kendin, PortStatesKeepTheOtherBitsAndNeedARead)
{
    poke(16 * 3 + 2, 0xF8);
    // The rows run in sequence on one register, each starting from the value the row before left.
    // Only the low three bits move: forwarding gives 6, learning 0, blocking and disabled 1, while
    // the upper 0xF8 stays.
    const std::pair<kdn_port_op, uint8_t> rows[] = {{kdn_set_port_forwarding, 0xFE},
                                                    {kdn_set_port_learning, 0xF8},
                                                    {kdn_set_port_blocking, 0xF9},
                                                    {kdn_set_port_disabled, 0xF9}};
    for (const auto &[op, reg] : rows) {
        EXPECT_EQ(op(&nm_kdn, 3), 0);
        EXPECT_EQ(chip->reg(16 * 3 + 2), reg);
        EXPECT_EQ(nm_kdn.get_port_forwarding(&nm_kdn, 3), reg == 0xFE);
    }
    EXPECT_EQ(kdn_bs_protection(&nm_kdn, 3, 1), 0);
    EXPECT_EQ(chip->reg(16 * 3), 0x80);

    // A read that moves nothing writes nothing.
    chip->short_transfers = 1;
    // With no byte moved there is no old value to merge the new bits into, so the driver must stop
    // after the read of register 50 and leave 0xF9 in place.
    chip->short_moved = 0;
    sim_log_clear();
    EXPECT_EQ(kdn_set_port_forwarding(&nm_kdn, 3), -1);
    EXPECT_EQ(spi(), std::vector<std::string>{"R50/1"});
    EXPECT_EQ(chip->reg(16 * 3 + 2), 0xF9);
    chip->short_transfers = 1;
    EXPECT_EQ(kdn_clear_lt(&nm_kdn), -1);
    EXPECT_EQ(nm_kdn.detect(&nm_kdn), 1);
    chip->short_transfers = 1;
    EXPECT_EQ(nm_kdn.detect(&nm_kdn), 0);  // the fixed answer of a failed read
}

TEST_F(Kendin, ClearingTheLearningTableWaits800Microseconds)
{
    // The exact comparison with 800000 ns below needs a clock that moves only under the test's
    // control; real time would add scheduling delay.
    testclock::manual clk;
    chip->dynamic_table[3] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    poke(3, 0x40);
    timespec before, after;
    clock_monotonic(&before);
    ASSERT_EQ(nm_kdn.clear_lt(&nm_kdn), 0);
    clock_monotonic(&after);
    EXPECT_EQ((after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec), 800000);
    std::vector<uint8_t> writes;
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'S' && (e.flags & SPI_F_WRITE) && e.offset == 3)
            writes.push_back(e.bytes.at(0));
    // Bit 0x02 is set for the wait and then taken back, and the 0x40 already in register 3
    // survives both writes.
    EXPECT_EQ(writes, (std::vector<uint8_t>{0x42, 0x40}));
    EXPECT_EQ(chip->dynamic_table[3], (std::array<uint8_t, 9>{}));
    EXPECT_EQ(chip->records, std::vector<std::string>{"flush"});
}

// ---- accumulation -----------------------------------------------------------------------

TEST_F(Kendin, AccumulationAddsValidReadingsIntoTheStatisticsRecord)
{
    const int port = 2;
    for (int n = 0; n < 32; n++)
        chip->counters[port - 1][n] = 100 + n;
    kdn_port_stats stats = {};
    stats.counter[29] = 1000;
    // All bits start set, so the final mask proves that accumulation clears stale bits before it
    // marks the counters it has filled.
    stats.valid = ~0ull;
    ASSERT_EQ(nm_kdn.accumulate_port_stats(&nm_kdn, port, &stats), 0);
    // Some slots collect two chip counters: slot 29 takes counters 0 and 1 on top of its old 1000,
    // giving 1201, and slot 0 takes 20 and 21. That is why 22 port counter reads fill 20 slots;
    // slots 19 and 48 come from the two global counters.
    const std::pair<int, uint64_t> want[] = {
        {29, 1000 + 100 + 101}, {0, 120 + 121}, {32, 113}, {33, 112}, {34, 111}, {47, 110}, {50, 107},
        {51, 108}, {53, 102},   {54, 104},      {55, 105}, {3, 126},  {4, 125},  {5, 124},  {18, 123},
        {25, 122}, {22, 130},   {23, 131},      {24, 129}, {20, 127}, {19, 0},   {48, 0}};
    uint64_t valid = 0;
    for (const auto &[k, v] : want) {
        EXPECT_EQ(stats.counter[k], v) << k;
        valid |= 1ull << k;
    }
    EXPECT_EQ(stats.valid, valid);
    // One lock frame around all, the chip detected first.
    std::vector<std::string> log = spi();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "P1000");
    EXPECT_EQ(log[1], "R0/1");
    EXPECT_EQ(count(log, "R117/4"), 22);
    EXPECT_EQ(count(log, "R119/4"), 2);
}

TEST_F(Kendin, LostCountsWrapIntoTheHighWord)
{
    const int port = 3;
    kdn_port_stats stats = {};
    stats.counter[19] = 0xABCD00000000ull;  // the high word is cleared
    // The chip's lost count is 16 bits wide. When 0x0005 follows 0xFFF0 the reading has gone
    // backwards, so 0x10000 is carried and the total becomes 0x00010005; the larger 0x0010 then
    // replaces just the low half.
    const std::pair<uint16_t, uint64_t> steps[] = {{0xFFF0, 0x0000FFF0}, {0x0005, 0x00010005}, {0x0010, 0x00010010}};
    for (const auto &[count, low] : steps) {
        SCOPED_TRACE(count);
        chip->globals[port - 1] = count;
        // The Rx loss of a port lies five entries after its Tx loss. The reading is taken over and
        // not added, so slot 48 stays 7 through all three rounds.
        chip->globals[5 + port - 1] = 7;
        ASSERT_EQ(kdn_acc_port_stats(&nm_kdn, port, &stats), 0);
        EXPECT_EQ(stats.counter[19], low);
        EXPECT_EQ(stats.counter[48], 7u);
        EXPECT_TRUE(stats.valid & (1ull << 19));
    }
}

TEST_F(Kendin, ACounterThatNeverTurnsValidStopsTheAccumulation)
{
    chip->counters[0][0] = 5;
    chip->counters[0][12] = 9;
    chip->invalid_address = 13;  // port 1, Rx unicast: read after 0, 1, 20, 21
    chip->invalid_reads = 3;
    kdn_port_stats stats = {};
    EXPECT_EQ(kdn_acc_port_stats(&nm_kdn, 1, &stats), -1);
    EXPECT_EQ(testlog::count("Unable to read switch port 1 counter 13!\n"), 1);
    EXPECT_EQ(testlog::lines().back().level, 3);
    EXPECT_EQ(stats.counter[29], 5u);
    // What was added before the failure stays, with its valid bits: slot 29 from counters 0 and 1,
    // slot 0 from 20 and 21. A caller that gets -1 may therefore hold a partly updated record.
    EXPECT_EQ(stats.valid, (1ull << 29) | (1ull << 0));
    EXPECT_EQ(stats.counter[33], 0u);  // never read
    EXPECT_EQ(spi().back(), "R0/1");   // unlocked
}

TEST_F(Kendin, AReadingWithoutTheValidBitAddsNothingAndReadingGoesOn)
{
    // Static because the replacement hook is a plain function pointer, so its lambda cannot
    // capture; cleared first in case the test is repeated in one process.
    static std::vector<int> read;
    read.clear();
    kdn_device sw = nm_kdn;
    sw.read_port_counter = [](kdn_device *, int counter, int, uint32_t *value) {
        read.push_back(counter);
        *value = counter == 12 ? 0x3FFFFFFF : (KDN_COUNTER_VALID | 1);
        return 0;
    };
    kdn_port_stats stats = {};
    stats.counter[33] = 77;
    ASSERT_EQ(kdn_acc_port_stats(&sw, 4, &stats), 0);
    EXPECT_EQ(read, (std::vector<int>{0, 1, 20, 21, 13, 12, 11, 10, 7, 8, 2, 4, 5, 26, 25, 24, 23, 22, 30, 31, 29, 27}));
    EXPECT_EQ(stats.counter[33], 77u);
    EXPECT_FALSE(stats.valid & (1ull << 33));
    EXPECT_EQ(stats.counter[34], 1u);
    EXPECT_EQ(stats.counter[29], 2u);
    EXPECT_TRUE(stats.valid & (1ull << 34));
}

TEST_F(Kendin, AccumulationNeedsTheChip)
{
    poke(0, 0xFF);
    kdn_port_stats stats = {};
    stats.valid = 1;
    EXPECT_EQ(kdn_acc_port_stats(&nm_kdn, 1, &stats), -1);
    EXPECT_EQ(stats.valid, 0u);
    // The first read of register 0 is the detection and the second belongs to the unlock, so the
    // frame is closed even when the chip is absent. The valid mask has been cleared by then.
    EXPECT_EQ(spi(), (std::vector<std::string>{"P1000", "R0/1", "P2000", "R0/1"}));
}

}  // namespace
