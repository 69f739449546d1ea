// The telecom carrier cards against their models in the kit's cross-connect
// chassis: the 18-port T1/E1 card's bus grant, chip selects, LIU requests,
// set-up and its own poll; the LIU windows of the 36-port T1/E1 and DS3/E3
// cards and their set-ups.
#include "sbtd/chassis/hd_lqd_liu.h"
#include "sbtd/core/driver_records.h"
#include "simhw/modules/hd_lqd_telecom.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the telecom card drivers against register models of the cards and checks both ends: what
// the model holds afterwards and which transfers the simulator logged on the way. A test calls
// start() first, because that builds the chassis, fetches the slot 1 model and lets the daemon set
// the cards up. It then calls the driver functions directly on the slot's element, with the log
// cleared just before the access under test so that set-up traffic does not count. Faults are
// switched on in the model or the simulator between calls, and stay until they are used up or
// reset.
constexpr uint32_t T1E1_FPGA = 0x30;
constexpr uint32_t CARD_BLOCK = 0x60;

// (offset, byte) of each one-byte write to a device since the log was
// cleared, and the offsets it was read at.
struct telecom_traffic {
    std::vector<std::pair<int32_t, uint8_t>> writes;
    std::vector<int32_t> reads;
};

// A block write of n bytes turns into n pairs with rising offsets, while a read is recorded once
// by its start offset, whatever its length. `lowest` hides traffic to lower registers, so that a
// test can look at the LIU window alone. The result of a transfer is not looked at, so failed ones
// are listed too.
telecom_traffic telecom_traffic_of(uint32_t dev, int32_t lowest = 0)
{
    telecom_traffic t;
    for (const sim_log_entry &e : sim_log()) {
        if (e.kind != 'I' || e.dev != dev || e.offset < lowest)
            continue;
        if (e.flags & I2C_F_WRITE) {
            for (size_t i = 0; i < e.bytes.size(); i++)
                t.writes.emplace_back(e.offset + static_cast<int32_t>(i), e.bytes[i]);
        } else {
            t.reads.push_back(e.offset);
        }
    }
    return t;
}

using byte_writes = std::vector<std::pair<int32_t, uint8_t>>;

class HdLqdTelecomSlot : public KitTest {
protected:
    // Chassis 384 with a 530 card in slot 1 (bus register `bus` at power-up),
    // a 564 card in slot 2 and the management module in slot 3; or a 533
    // card in slot 2 with ds3.
    void start(uint32_t bus = 0, bool ds3 = false)
    {
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3,
                      "slots": [{"slot": 1, "board_id": 530, "model": {"name": "hd_lqd_t1e1_card", "bus": )" +
                  std::to_string(bus) + R"(}}, {"slot": 2, "board_id": )" + (ds3 ? "533" : "564") +
                  R"(}, {"slot": 3, "board_id": 457}]})");
        // A fatal assertion inside a helper only leaves that helper, so a failed build has to be
        // looked for here before the model is used.
        if (HasFatalFailure())
            return;
        t1e1 = sim_telecom_fpga<sim_t1e1_fpga>(1);
        ASSERT_NE(t1e1, nullptr);
        start_daemon();
    }

    // The daemon starts again on a fresh tree; the store stays.
    void restart_daemon(void)
    {
        // Both trees are dropped and the poller's is built again from nothing, so element pointers
        // taken before this call must not be used after it; the caller looks its slot up again.
        destroySbtnixTree(ro_tree);
        ro_tree = nullptr;
        free_poller_tree_root(0);
        free_element_tree(poller_tree);
        poller_tree = alloc_element_tree();
        con_init();
        poll_system();
    }

    // Null until start() has run. The tests use it unchecked, which is why they wrap start() in
    // ASSERT_NO_FATAL_FAILURE.
    sim_t1e1_fpga *t1e1 = nullptr;
};

TEST_F(HdLqdTelecomSlot, T1e1CardIsSetUpAtEveryStart)
{
    ASSERT_NO_FATAL_FAILURE(start(0x32));
    element *card = slot_at(1);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(to_slot(card)->row->driver, &hd_lqd_t1e1_slot_driver);
    EXPECT_EQ(to_slot(card)->row->ports, 18);
    EXPECT_EQ(card->main_devid, T1E1_FPGA);
    // The card powered up with 0x32. Bits 4 and 5 are kept, bits 0-1 go from 10 to 01, and bits
    // 6-7 of the bus handshake are clear again, which leaves 0x31.
    EXPECT_EQ(t1e1->bytes[195], 0x31);  // granted, released, bits 0-1 := 01
    EXPECT_EQ(t1e1->bytes[203], 2);
    // Two LIU registers for each of 18 ports make 36 writes; the second set-up further down brings
    // the count to 72.
    EXPECT_EQ(t1e1->liu_writes, 36);
    EXPECT_EQ(t1e1->ignored, 0);
    for (int p = 0; p < 18; p++) {
        SCOPED_TRACE(p + 1);
        EXPECT_EQ(t1e1->liu[p][0], 200);
        EXPECT_EQ(t1e1->liu[p][2], 128);
    }
    // No mark to read: the card is set up again, and the poller does not
    // call it unconfigured at every pass.
    publish_copy();
    int mark = 0;
    EXPECT_NE(card->ops->get_mark(card, &mark), 0);
    poll_system();
    poll_system();
    EXPECT_FALSE(testlog::contains("is not configured yet"));
    // Wiping port 5's register in the model makes the 200 seen after the restart proof of a second
    // set-up, not a leftover of the first.
    t1e1->liu[4][0] = 0;
    restart_daemon();
    element *again = slot_at(1);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->flags & ELEM_PLUGGED_IN) << std::hex << again->flags;
    EXPECT_EQ(t1e1->liu[4][0], 200);
    EXPECT_EQ(t1e1->liu_writes, 72);
}

TEST_F(HdLqdTelecomSlot, T1e1LiuAccessSelectsOneChipAndWaitsForTheFpga)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *card = slot_at(1);
    ASSERT_NE(card, nullptr);
    // Two busy answers show up below as three reads of register 221, two busy and one done, before
    // the data is fetched from 222.
    t1e1->busy_reads = 2;
    t1e1->liu[11][5] = 0x5A;
    // The caller has to take the bus before an LIU access: the access functions do not touch
    // register 195 themselves, as the write lists below show.
    ASSERT_EQ(hd_lqd_t1e1_slot_set_bus_state(card, 1), 0);

    sim_log_clear();
    uint8_t v = 0;
    ASSERT_EQ(hd_lqd_t1e1_liu_read_reg(card, 12, 5, &v), 0);
    EXPECT_EQ(v, 0x5A);
    telecom_traffic t = telecom_traffic_of(T1E1_FPGA);
    // Registers 204-206 carry one active-low select bit per port, and all are set to 0xFF first so
    // that two chips are not selected at once. Port 12 has index 11, which is register 204 + 11 /
    // 8 = 205 and bit 3, hence 0xF7. The request byte for reading register 5 is 5 * 2 + 1 = 0x0B,
    // and the write to 221 starts it.
    EXPECT_EQ(t.writes, (byte_writes{{204, 0xFF}, {205, 0xFF}, {206, 0xFF}, {205, 0xF7}, {219, 0x0B}, {221, 0x01}}));
    EXPECT_EQ(t.reads, (std::vector<int32_t>{221, 221, 221, 222}));

    sim_log_clear();
    ASSERT_EQ(hd_lqd_t1e1_liu_write_reg(card, 17, 5, 0xA5), 0);
    EXPECT_EQ(t1e1->liu[16][5], 0xA5);
    t = telecom_traffic_of(T1E1_FPGA);
    // Port 17 has index 16, so bit 0 of register 206 is cleared. A write request for register 5 is
    // 5 * 2 = 0x0A, and the data must be in 220 before 221 starts the access.
    EXPECT_EQ(t.writes, (byte_writes{{204, 0xFF}, {205, 0xFF}, {206, 0xFF}, {206, 0xFE}, {219, 0x0A}, {220, 0xA5},
                                     {221, 0x01}}));

    // An access that never ends, and the release.
    t1e1->busy_stuck = true;
    testlog::clear();
    EXPECT_EQ(hd_lqd_t1e1_liu_read_reg(card, 1, 5, &v), -1);
    EXPECT_TRUE(testlog::contains("Error FPGA is busy (at 1.1)"));
    EXPECT_EQ(hd_lqd_t1e1_liu_write_reg(card, 1, 5, 1), -1);
    // The read and write paths log different texts and neither contains the other, so one clearing
    // of the log serves both checks.
    EXPECT_TRUE(testlog::contains("Error T1/E1 FPGA is busy (at 1.1)"));
    EXPECT_EQ(hd_lqd_t1e1_slot_set_bus_state(card, 0), 0);
    EXPECT_EQ(t1e1->bytes[195] & 0xC0, 0);
    EXPECT_EQ(t1e1->ignored, 0);
}

TEST_F(HdLqdTelecomSlot, T1e1BusThatIsNeverGrantedStopsTheAccess)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *card = slot_at(1);
    ASSERT_NE(card, nullptr);
    // Taken before the fault so that the refused set-up can be shown to have written no LIU
    // register.
    const int writes = t1e1->liu_writes;
    t1e1->never_grant = true;
    testlog::clear();
    sim_log_clear();
    EXPECT_EQ(hd_lqd_t1e1_slot_set_bus_state(card, 1), -1);
    EXPECT_TRUE(testlog::contains("Bus is busy (at 1.1)"));
    EXPECT_EQ(telecom_traffic_of(T1E1_FPGA, 195).reads.size(), 101u);  // the read-back and 100 tries
    EXPECT_EQ(hd_lqd_t1e1_slot_hardware_setup(card), -1);
    EXPECT_EQ(t1e1->liu_writes, writes);

    // Granted, then never released.
    t1e1->never_grant = false;
    t1e1->never_release = true;
    // The request has to succeed first; only then does the failing release below test the other
    // half of the handshake.
    ASSERT_EQ(hd_lqd_t1e1_slot_set_bus_state(card, 1), 0);
    testlog::clear();
    EXPECT_EQ(hd_lqd_t1e1_slot_set_bus_state(card, 0), -1);
    EXPECT_TRUE(testlog::contains("Can't release Bus (at 1.1)"));
}

TEST_F(HdLqdTelecomSlot, T1e1PollWritesRunsAndReadsTheWholeFile)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *card = slot_at(1);
    ASSERT_NE(card, nullptr);
    setReg(card->pout, 5, 0x11);
    setReg(card->pout, 6, 0x22);
    setReg(card->pout, 9, 0x33);
    sim_log_clear();
    ASSERT_EQ(hd_lqd_t1e1_slot_poll(card), 0);
    // The poll's own transfers end with the read-back; the ports' follow.
    std::vector<std::pair<int32_t, uint32_t>> writes, reads;
    for (const sim_log_entry &e : sim_log()) {
        if (e.kind != 'I' || e.dev != T1E1_FPGA)
            continue;
        ((e.flags & I2C_F_WRITE) ? writes : reads).emplace_back(e.offset, e.len);
        if (!(e.flags & I2C_F_WRITE))
            break;
    }
    // Neighbouring changed registers go out as one transfer: 5 and 6 form a run of two, and the
    // unchanged 7 and 8 end it, so 9 goes alone.
    EXPECT_EQ(writes, (std::vector<std::pair<int32_t, uint32_t>>{{5, 2}, {9, 1}}));
    EXPECT_EQ(reads, (std::vector<std::pair<int32_t, uint32_t>>{{0, 256}}));
    EXPECT_EQ(t1e1->bytes[6], 0x22);

    // A short run is logged, and kept in the image until it is written.
    setReg(card->pout, 5, 0x44);
    setReg(card->pout, 6, 0x55);
    sim_short(1, T1E1_FPGA, 1, 1);
    testlog::clear();
    ASSERT_EQ(hd_lqd_t1e1_slot_poll(card), 0);
    // The logged range excludes its end: 5-7 means registers 5 and 6, of which one byte got
    // through. The poll still answers 0, because its read-back worked.
    EXPECT_TRUE(testlog::contains("1.1 0x30 pout[5-7] w fail ret=1"));
    EXPECT_EQ(getReg(card->pout, 6), 0x55u);
    ASSERT_EQ(hd_lqd_t1e1_slot_poll(card), 0);
    EXPECT_EQ(t1e1->bytes[5], 0x44);
    EXPECT_EQ(t1e1->bytes[6], 0x55);

    // A short read-back skips the ports.
    sim_short(1, T1E1_FPGA, 10, 1);
    EXPECT_EQ(hd_lqd_t1e1_slot_poll(card), -1);
}

TEST_F(HdLqdTelecomSlot, T1e1PollTakesTheHardwareWhilePluggingInOrUnmanageable)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *card = slot_at(1);
    ASSERT_NE(card, nullptr);
    const uint32_t flags = card->flags;

    card->flags &= ~ELEM_PLUGGED_IN;
    // Changed behind the driver's back: the value can reach the output image only by being copied
    // from the hardware.
    t1e1->bytes[100] = 0x77;
    testlog::clear();
    ASSERT_EQ(hd_lqd_t1e1_slot_poll(card), 0);
    EXPECT_TRUE(testlog::contains("1.1 just plugged in, updating local cache"));
    EXPECT_EQ(getReg(card->pout, 100), 0x77u);

    // Not manageable: a pending write that failed is dropped for the
    // hardware's byte.
    card->flags = (flags | ELEM_MANAGEABLE_CACHED) & ~ELEM_MANAGEABLE;
    setReg(card->pout, 7, 0x66);
    sim_short(1, T1E1_FPGA, 0, 1);
    testlog::clear();
    ASSERT_EQ(hd_lqd_t1e1_slot_poll(card), 0);
    EXPECT_TRUE(testlog::contains("1.1 not manageable, updating local cache"));
    EXPECT_EQ(getReg(card->pout, 7), t1e1->bytes[7]);
    // The write mark has to go along with the value, or a later poll would still send a byte for
    // this register.
    EXPECT_EQ(card->pout->dirty[7] & REG_DIRTY_WRITE, 0);
    card->flags = flags;
}

TEST_F(HdLqdTelecomSlot, ThirtySixPortLiuWindowAndSetUp)
{
    ASSERT_NO_FATAL_FAILURE(start());
    publish_copy();
    element *card = slot_at(2);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(to_slot(card)->row->driver, &hd_lqd_36t1e1_slot_driver);
    auto *m = sim_telecom_fpga<sim_36t1e1_fpga>(2);
    ASSERT_NE(m, nullptr);
    // This card's LIU functions count ports from 0, so these are the first and the last of the 36.
    for (int i : {0, 35}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m->liu[i][0], 200);
        EXPECT_EQ(m->liu[i][3], 8);
        EXPECT_EQ(m->bytes[16 + i], 1);
    }
    EXPECT_EQ(m->bytes[5], 0xFF);
    EXPECT_EQ(m->bytes[6], 3);

    m->liu[3][4] = 0x9C;
    sim_log_clear();
    uint8_t v = 0;
    ASSERT_EQ(hd_lqd_36t1e1_liu_read_reg(card, 3, 4, &v), 0);
    EXPECT_EQ(v, 0x9C);
    // Register 4 goes to offset 100, then 0x80 | port to offset 102, which is 0x83 for port 3.
    EXPECT_EQ(telecom_traffic_of(CARD_BLOCK, 100).writes, (byte_writes{{100, 4}, {102, 0x83}}));
    ASSERT_EQ(hd_lqd_36t1e1_write_liu_reg(card, 35, 4, 0x12), 0);
    EXPECT_EQ(m->liu[35][4], 0x12);
    EXPECT_EQ(hd_lqd_36t1e1_write_liu_reg(card, 36, 4, 0x12), -1);
    m->fail_data_reads = 1;
    EXPECT_EQ(hd_lqd_36t1e1_liu_read_reg(card, 3, 4, &v), -1);
    sim_nack(1, CARD_BLOCK, 100);
    EXPECT_EQ(hd_lqd_36t1e1_write_liu_reg(card, 1, 4, 0x12), -1);
    sim_faults_clear(1, CARD_BLOCK);
    EXPECT_EQ(m->errors, 0);
}

TEST_F(HdLqdTelecomSlot, Ds3LiuWindowStrobesTheRightChipAndChannel)
{
    ASSERT_NO_FATAL_FAILURE(start(0, true));
    element *card = slot_at(2);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(to_slot(card)->row->driver, &hd_lqd_ds3_slot_driver);
    auto *m = sim_telecom_fpga<sim_ds3_fpga>(2);
    ASSERT_NE(m, nullptr);
    // Eighteen ports on chips of four channels fill four chips and leave two channels on the
    // fifth, where the loop has to stop.
    for (int chip = 0; chip < 5; chip++)
        for (int ch = 0; ch < 4 && chip * 4 + ch < 18; ch++)
            EXPECT_EQ(m->liu[chip][ch][0], 5) << chip << "/" << ch;
    EXPECT_EQ(m->bytes[3], 1);

    // Ports count from 1 here: chip is (port - 1) / 4 and channel (port - 1) % 4, so port 7 is
    // chip 1, channel 2. The select byte is not simply channel + 1: channels 0 to 3 use 1, 2, 5
    // and 6.
    struct {
        const char *name;
        int32_t port;
        uint8_t chip, select;
        int channel;
    } const cases[] = {
        {"port 7", 7, 1, 5, 2},
        {"port 18", 18, 4, 2, 1},
        {"port 1", 1, 0, 1, 0},
        {"port 12", 12, 2, 6, 3},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        sim_log_clear();
        ASSERT_EQ(hd_lqd_ds3_liu_write_reg(card, k.port, 3, 0x18), 0);
        EXPECT_EQ(m->liu[k.chip][k.channel][3], 0x18);
        const uint8_t w = static_cast<uint8_t>(k.chip | 0x10), r = static_cast<uint8_t>(k.chip | 0x20);
        // The chip number with 0x10 added comes before the data, and the bare chip number ends the
        // access. For port 7 register 103 thus sees 0x11 and then 0x01; a read follows 0x11 with
        // 0x21 before it takes the byte from 102.
        EXPECT_EQ(telecom_traffic_of(CARD_BLOCK, 100).writes,
                  (byte_writes{{100, k.select}, {101, 3}, {103, w}, {102, 0x18}, {103, k.chip}}));
        m->liu[k.chip][k.channel][6] = 0x42;
        sim_log_clear();
        uint8_t v = 0;
        ASSERT_EQ(hd_lqd_ds3_liu_read_reg(card, k.port, 6, &v), 0);
        EXPECT_EQ(v, 0x42);
        telecom_traffic t = telecom_traffic_of(CARD_BLOCK, 100);
        EXPECT_EQ(t.writes, (byte_writes{{100, k.select}, {101, 6}, {103, w}, {103, r}}));
        EXPECT_EQ(t.reads, (std::vector<int32_t>{102}));
    }
    EXPECT_EQ(m->errors, 0);
    uint8_t v = 0;
    EXPECT_EQ(hd_lqd_ds3_liu_read_reg(card, 19, 0, &v), -1);
    EXPECT_EQ(hd_lqd_ds3_liu_write_reg(card, 0, 0, 1), -1);
}

}  // namespace
