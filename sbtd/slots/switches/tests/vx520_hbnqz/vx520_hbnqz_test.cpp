// The GbE switch module's driver in process against its model: the module
// in slot 4 of the kit's sbt chassis.  The ZBT bus traffic is read back
// from the model's command log and the kit's transaction log.
#include "sbtd/slots/switches/vx520_hbnqz.h"

#include "libtagtree/tagtree.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/interlock.h"
#include "sbtd/interlocks/driver_entries.h"
#include "sbtd/interlocks/rules.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/metamib.h"
#include "simhw/modules/vx520_hbnqz.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t HB_SLOT = 4;
constexpr uint32_t HB_ADDR = 0x23;  // the controller of slot 4

// The module's registers as its manual numbers them.
constexpr uint32_t R_AGING = 10, R_MAC = 82, R_COUNTER_SELECT = 171, R_MODE = 234, R_PE_DEVID = 206,
                   R_PE_OFFSET = 207, R_ZBT_CMD = 209, R_ZBT_ADDR = 210, R_ZBT_RDATA = 216, R_SFP3_CTL = 198;
// The raw values the port setters and getters use for a two-state setting.
constexpr int32_t OFF = 2, ON = 3;

using bytes = std::vector<uint8_t>;

// Laid over the start of the buffer that getStats fills, by memcpy. Bit k of valid tells whether
// counter[k] was filled in.
struct stats_record {
    uint64_t valid;
    uint64_t counter[64];
};

// Runs the driver against the simulated module in HB_SLOT. The tests change the model's registers
// behind the driver's back and compare them with what the driver reads or writes.
class Hbnqz : public ModuleKitTest<sim_hbnqz_block, sim_hbnqz_of> {
protected:
    // The meta-MIB rows outlive the tree: each test starts without them.
    void TearDown() override
    {
        ModuleKitTest::TearDown();
        metamib_fini();
    }

    // Both strings are JSON fragments that are appended to existing members, so each begins with a
    // comma, as in the mode 0 and pluggables cases below.
    void start(const std::string &params = "", const std::string &slot_extra = "")
    {
        start_module(HB_SLOT, 568, "vx520_hbnqz", params, slot_extra);
    }

    // The module device's I2C transfers in order (writes, or reads).
    std::vector<sim_log_entry> transfers(bool writes)
    {
        std::vector<sim_log_entry> out;
        // A positive result is required, so transfers that failed on the bus are left out of the
        // list.
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && e.dev == HB_ADDR && e.result > 0 && bool(e.flags & I2C_F_WRITE) == writes)
                out.push_back(e);
        return out;
    }

    // Returns a copy, so a later register change does not alter a result already taken.
    bytes regs(uint32_t first, uint32_t n) { return bytes(m->regs.begin() + first, m->regs.begin() + first + n); }

    int32_t slot_get(csl_get_int_fn fn, int get_op = GET_OP_OPER)
    {
        // The getter's return code is dropped here, so a getter that leaves the value alone shows
        // up as -12345.
        int32_t v = -12345;
        fn(s, &v, get_op);
        return v;
    }
};

// Checks the element tree first, then the answers of the slot operations, and last what plug-in
// wrote into the module.
TEST_F(Hbnqz, PlugInBuildsFourPortsAndTheSlotRecord)
{
    start();
    EXPECT_EQ(s->nmaxchildren, 4);
    EXPECT_EQ(s->pmem->nregs, HBNQZ_PMEM_SIZE);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_NE(s->loader, nullptr) << "the s3an loader session";
    // The outer ports are copper and the inner two SFP, which the codes 1, 125, 125, 1 below
    // repeat.
    const port_driver *want[] = {&vx520_hbnqz_rj45_port_driver, &vx520_hbnqz_sfp_port_driver,
                                 &vx520_hbnqz_sfp_port_driver, &vx520_hbnqz_rj45_port_driver};
    const uint32_t codes[] = {1, 125, 125, 1};
    for (int32_t n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        ASSERT_NE(port(n), nullptr);
        EXPECT_EQ(to_port(port(n))->driver, want[n - 1]);
        EXPECT_EQ(to_port(port(n))->row->code, codes[n - 1]);
    }
    // Must hold before the rows are indexed, as rows 0 and 29 are the first and last of the
    // thirty.
    ASSERT_EQ(vx520_hbnqz_driver.dip_count, 30);
    EXPECT_STREQ(vx520_hbnqz_driver.dip_rows[0].description, "SW1_8: Loopback 2");
    EXPECT_STREQ(vx520_hbnqz_driver.dip_rows[29].description, "SW3_1: Port 1 MDI/MDI-X");
    EXPECT_STREQ(vx520_hbnqz_driver.dip_rows[29].silkscreen, "F30");

    EXPECT_EQ(slot_get(slot_ops()->getReset), 2);
    EXPECT_EQ(slot_get(slot_ops()->getCountersState), 2);
    EXPECT_EQ(slot_get(slot_ops()->getOperationType), 5) << "switch mode by default";
    int32_t v = 0;
    EXPECT_EQ(slot_ops()->getRedundancy(s, &v, GET_OP_DEFAULT), -100);
    // The value is set although the call returns -94, so the return code and the value are checked
    // apart.
    EXPECT_EQ(slot_ops()->getRedundancy(s, &v, GET_OP_OPER), -94);
    EXPECT_EQ(v, 1);
    slot_ops()->getMaxLed(s, &v);
    EXPECT_EQ(v, 11);
    const char *names[] = {"PWR/NMS", "LNK/ACT", "FDX", "DD", "SPD", "SP", "DD", "SPD", "SP", "LNK/ACT", "FDX",
                           "<unknown LED 12>"};
    // Runs one past the highest LED, 11, to see the text given for an unknown number.
    for (int led = 1; led <= 12; led++) {
        SCOPED_TRACE(led);
        char text[40] = {};
        slot_ops()->getLedDescription(s, led, text, sizeof text);
        EXPECT_STREQ(text, names[led - 1]);
    }
    slot_ops()->getLedColor(s, 1, &v);
    EXPECT_EQ(v, 2);
    slot_ops()->getLedColor(s, 12, &v);
    EXPECT_EQ(v, 1);

    // Plug-in of a fresh module: the MAC address last byte first.
    EXPECT_EQ(regs(R_MAC, 6), (bytes{s->eeprom[10], s->eeprom[9], s->eeprom[8], s->eeprom[7], s->eeprom[6],
                                     s->eeprom[5]}));
    EXPECT_EQ(regs(R_MAC, 6), (bytes{0x00, 0x38, 0x02, 0x42, 0x53, 0x02})) << "the kit's MAC 02 53 42 02 38 00";
    // Sub-addresses 0, 6 and 7 are the switch ports of ports 1, 2 and 3. The plug-in retry test at
    // the end looks at the last of this list, 3.
    for (uint32_t sub : {0u, 6u, 7u, 1u, 2u, 3u}) {
        SCOPED_TRACE(sub);
        EXPECT_EQ(m->zbt_get(1, sub, 121), 0x80u);
    }
    EXPECT_EQ(m->zbt_get(2, 0, 0xD0), 3u) << "the VLAN table cleared";
    // 4094 is 0xFFE: register 78 holds the low byte 0xFE, and the low four bits of register 79
    // hold the 0xF above it.
    EXPECT_EQ(regs(78, 2), (bytes{0xFE, 0xEF})) << "the management VLAN 4094 without an EEPROM item";
}

// An unsupported setting lasts until the switches move: the passes log it
// once when it starts and once when it ends, however often the mode is asked.
TEST_F(Hbnqz, ModeFollowsRegister234AndAnUnsupportedSettingIsLoggedAtStartAndEnd)
{
    start();
    const std::string loc = s->loc.text;
    struct {
        uint8_t raw;
        int32_t type;
        int started, ended;
    } cases[] = {{0, 3, 0, 0}, {1, 12, 0, 0}, {2, 4, 0, 0}, {3, 5, 0, 0},
                 {5, 5, 1, 0}, {7, 5, 0, 0},  {3, 5, 0, 1}};
    // The cases run in order on one module and each builds on the one before. Setting 5 starts the
    // unsupported state, 7 continues it without a new message, and the final 3 ends it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        // Cleared for each case, so the counts below are those of this step alone.
        testlog::clear();
        m->regs[R_MODE] = c.raw;
        // Two passes are made so that a message repeated on every pass would be counted twice and
        // fail the test.
        poll_system();
        poll_system();
        EXPECT_EQ(slot_get(slot_ops()->getOperationType), c.type);
        EXPECT_EQ(slot_get(slot_ops()->getOperationType), c.type);
        EXPECT_EQ(testlog::count("Module at " + loc + " is NOT OPERATIONAL."), c.started);
        EXPECT_EQ(testlog::count("DIP-switch setting at " + loc + " is supported again."), c.ended);
        // A set bit stands for OFF: 5 is binary 101, so Mode0 and Mode2 are OFF and Mode1 is ON,
        // as the text says.
        if (c.raw == 5) {
            EXPECT_TRUE(testlog::contains("Mode0, Mode1, Mode2 should NOT be OFF,ON,OFF."));
        }
    }
}

TEST_F(Hbnqz, ZbtReadWritesTheAddressThenCommandFiveAndReadsFourBytes)
{
    start();
    m->zbt_set(1, 6, 87, 0x12345678);
    // Drops the traffic of plug-in, so the two writes counted below belong to this read alone.
    sim_log_clear();
    uint32_t v = 0;
    ASSERT_EQ(hbnqz_zbt_read(s, 1, 6, 87, &v), 0);
    EXPECT_EQ(v, 0x12345678u);
    std::vector<sim_log_entry> w = transfers(true);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].offset, static_cast<int32_t>(R_ZBT_ADDR));
    // The address is (1 << 12 | 6 << 8 | 87) << 1, which is 0x1657 doubled, 0x2CAE, sent low byte
    // first.
    EXPECT_EQ(w[0].bytes, (bytes{0xAE, 0x2C}));
    EXPECT_EQ(w[1].offset, static_cast<int32_t>(R_ZBT_CMD));
    EXPECT_EQ(w[1].bytes, bytes{5});
    std::vector<sim_log_entry> r = transfers(false);
    ASSERT_FALSE(r.empty());
    // Only the last transfer is looked at, as other reads may come before the data.
    EXPECT_EQ(r.back().offset, static_cast<int32_t>(R_ZBT_RDATA));
    EXPECT_EQ(r.back().len, 4u);

    // All 24 bytes differ, so a lost or swapped byte shows in the comparison.
    const uint8_t record[HBNQZ_ZBT_LONG_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    ASSERT_EQ(hbnqz_zbt_long_write(s, record), 0);
    ASSERT_EQ(m->long_writes.size(), 1u);
    EXPECT_EQ(bytes(m->long_writes[0].begin(), m->long_writes[0].end()), bytes(record, record + sizeof record));
    EXPECT_EQ(m->zbt_log.back().cmd, 65);
}

TEST_F(Hbnqz, SpeedChangeRestartsThePhyWithCommand17ThenCommand1)
{
    start();
    // The PHY restart depends on auto-negotiation being on, so it is switched on first; the second
    // half of the test shows the other case.
    ASSERT_EQ(ops(2)->setAutoNegotiation(port(2), ON, SET_OP_COMMIT), 0);
    // Gives the PHY's control register a known content, so the value written back can be worked
    // out.
    m->phy_regs[4][0] = 0x0140;
    m->zbt_log.clear();
    ASSERT_EQ(ops(2)->setSpeed(port(2), 4, SET_OP_COMMIT), 0);
    ASSERT_EQ(m->zbt_log.size(), 2u);
    EXPECT_EQ(m->zbt_log[0].cmd, 17);
    EXPECT_EQ(m->zbt_log[0].bytes, (bytes{0x02, 0x62, 0x00, 0x00, 0x80, 0x04}));
    EXPECT_EQ(m->zbt_log[1].cmd, 1);
    // The 0x0140 read before comes back with 0x1200 added, which enables and restarts
    // auto-negotiation: 0x1340, low byte first as 0x40, 0x13.
    EXPECT_EQ(m->zbt_log[1].bytes, (bytes{0x02, 0x62, 0x40, 0x01 | 0x12, 0x80, 0x00}));
    EXPECT_EQ(m->phy_restarts[4], 1);

    // Without auto-negotiation the PHY is left alone.
    ASSERT_EQ(ops(3)->setAutoNegotiation(port(3), OFF, SET_OP_COMMIT), 0);
    // Cleared after the auto-negotiation change, so the empty log below speaks for the speed
    // change only.
    m->zbt_log.clear();
    ASSERT_EQ(ops(3)->setSpeed(port(3), 4, SET_OP_COMMIT), 0);
    EXPECT_TRUE(m->zbt_log.empty());
    EXPECT_TRUE(m->regs[R_SFP3_CTL] & 0x04) << "198.2 := 1";
}

TEST_F(Hbnqz, ZbtBusBusyForEverGivesUpAfter2500Reads)
{
    start();
    m->zbt_busy_forever = true;
    // Plug-in has polled the bus already, so the count starts again from here.
    m->zbt_busy_polls = 0;
    testlog::clear();
    uint32_t v = 0;
    EXPECT_EQ(hbnqz_zbt_read(s, 1, 0, 80, &v), -1);
    EXPECT_EQ(m->zbt_busy_polls, 2500u);
    EXPECT_TRUE(testlog::contains("zbt_check_busy(start): Slot " + std::string(s->loc.text) +
                                  " ZBT bus is still busy."));
    // The bus must answer as not busy again, or the next failure would come from the busy limit
    // and not from the refused transfer.
    m->zbt_busy_forever = false;
    sim_nack(TARGET_BACKPLANE, HB_ADDR, 100);
    EXPECT_EQ(hbnqz_zbt_read(s, 1, 0, 80, &v), -1) << "a failed refresh";
    // Removes the first fault before the second is set, so each call fails for one reason.
    sim_faults_clear(TARGET_BACKPLANE, HB_ADDR);
    sim_short(TARGET_BACKPLANE, HB_ADDR, 1, 100);
    const uint8_t data[HBNQZ_ZBT_DATA] = {};
    EXPECT_EQ(hbnqz_zbt_write(s, 1, 0, 80, data), -1) << "a short address write";
    sim_faults_clear(TARGET_BACKPLANE, HB_ADDR);
}

// A check must leave the registers alone and a commit must write them; the row in the meta-MIB
// table is looked at after a pass of the poller.
TEST_F(Hbnqz, AgingTimerAtCommitWritesBits3To42AndThePollPushesIt)
{
    start();
    csl_value v = {&oid_int32_ops, {}};
    v.d.i32 = 300;
    const uint32_t tag = metamib_tag(27, METAMIB_VALUE);
    ASSERT_EQ(metamib_set_value(s, tag, &v, SET_OP_CHECK), 0);
    EXPECT_EQ(regs(R_AGING, 5), bytes(5, 0)) << "nothing before the commit";
    ASSERT_EQ(metamib_set_value(s, tag, &v, SET_OP_COMMIT), 0);
    // Low byte first this is 0x00DF847580, or 3750000000, which is 300 times 12500000.
    EXPECT_EQ(regs(R_AGING, 5), (bytes{0x80, 0x75, 0x84, 0xDF, 0x00}));
    poll_system();
    metamib_row *row = metamib_table_get_row(element_ifindex(s), 27);
    // The row is held from here until metamib_table_put_row, so it must be given back once the
    // checks on it are done.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->jumper.d.i32, 300);
    EXPECT_EQ(row->oper.d.i32, 300);
    EXPECT_EQ(row->admin.d.i32, 300);
    metamib_table_put_row(row);
    v.d.i32 = 100000;
    // At 12500000 counts a unit, 100000 makes 1250000000000, more than 2^40, which is
    // 1099511627776.
    EXPECT_EQ(metamib_set_value(s, tag, &v, SET_OP_CHECK), -98) << "beyond the 40-bit field";
}

TEST_F(Hbnqz, AgingTimerNeedsAManagedSwitch)
{
    start(R"(, "mode": 0)");
    csl_value v = {&oid_int32_ops, {}};
    v.d.i32 = 300;
    // Makes sure the mode parameter took effect; otherwise the refusal below would prove nothing
    // about the mode.
    ASSERT_EQ(slot_get(slot_ops()->getOperationType), 3);
    EXPECT_EQ(s->metamib_slots[27], nullptr) << "no variable outside switch mode";
    EXPECT_EQ(metamib_set_value(s, metamib_tag(27, METAMIB_VALUE), &v, SET_OP_COMMIT), -95);
}

// Follows the counters from the model's latches through the poll into the driver's store, then
// into the statistics record, and last through clearing and a timeout.
TEST_F(Hbnqz, CountersFromVersion113GoThroughTheCounterEngine)
{
    start();
    // Port 1 (switch port 0): L1 100, L2 150, L0 80 latch shifted by 8.
    auto &c = m->counters[0];
    // The latches run backwards: counter k sits in entry 7 - k, so c0 is entry 7 and c7 is entry
    // 0.
    c[7] = 100 << 8;  // c0 = L1
    c[6] = 150 << 8;  // c1 = L2
    c[5] = 80 << 8;   // c2 = L0
    c[4] = 7;         // c3 = L6, not shifted
    c[3] = 40 << 8;   // c4 = L3
    c[2] = 50 << 8;   // c5 = L4
    c[1] = 500 << 8;  // c6 = L5
    c[0] = 9;         // c7 = L7, not shifted
    // Entry 7 of switch port 6 is counter 0 of port 2; shifted right by 8, 0x1234 must read as
    // 0x12.
    m->counters[6][7] = 0x1234;
    sim_log_clear();
    poll_system();
    std::vector<uint8_t> selects;
    for (const sim_log_entry &e : transfers(true))
        if (e.offset == static_cast<int32_t>(R_COUNTER_SELECT))
            selects.push_back(e.bytes[0]);
    // Four ports with eight counters each.
    ASSERT_EQ(selects.size(), 32u);
    // The select byte is the counter number times 8 plus the switch port: 7 * 8 + 0 is 0x38, and 7
    // * 8 + 6 is 0x3E.
    EXPECT_EQ(selects[0], 0x38) << "port 1, counter 7";
    EXPECT_EQ(selects[8], 0x3E) << "port 2 (switch port 6), counter 7";
    // The last select of port 2: counter 0 and switch port 6.
    EXPECT_EQ(selects[15], 0x06);
    EXPECT_EQ(hbnqz_counter(s, 2, 0), 0x12u) << "shifted right by 8";
    EXPECT_EQ(hbnqz_counter(s, 1, 3), 7u) << "counter 4 is not shifted";
    EXPECT_EQ(hbnqz_stored_version(s), 113u);

    // The model's register is changed directly, so the driver's copy of the link bit must be
    // refreshed before getStats can see it.
    m->regs[26] |= 0x02;  // port 1 linked
    ASSERT_EQ(bitRegRefreshFunc(s, PORT_LINK, 1, 1), 0);
    uint8_t buf[PORT_STATS_SIZE];
    // A nonzero fill shows whether getStats clears the counters it does not supply; counter[1] is
    // checked for 0 below.
    memset(buf, 0xAA, sizeof buf);
    ASSERT_EQ(ops(1)->getStats(port(1), buf), 0);
    stats_record st;
    memcpy(&st, buf, sizeof st);
    uint64_t valid = 0;
    // The ten counters that must be marked valid; comparing the whole word also catches an extra
    // bit.
    for (int k : {0, 2, 3, 29, 31, 32, 60, 61, 62, 63})
        valid |= uint64_t{1} << k;
    EXPECT_EQ(st.valid, valid);
    EXPECT_EQ(st.counter[0], 7u);
    EXPECT_EQ(st.counter[2], 150u);
    // The difference would be 150 - (100 + 80), which is below zero, so it is held at 0 and does
    // not wrap.
    EXPECT_EQ(st.counter[3], 0u) << "L2 < L1 + L0";
    EXPECT_EQ(st.counter[60], 100u);
    EXPECT_EQ(st.counter[61], 80u);
    EXPECT_EQ(st.counter[29], 9u);
    EXPECT_EQ(st.counter[31], 500u);
    EXPECT_EQ(st.counter[32], 410u);
    // 410 is L5 less L3 and L4: 500 - 40 - 50.
    EXPECT_EQ(st.counter[62], 50u);
    EXPECT_EQ(st.counter[63], 40u);
    EXPECT_EQ(st.counter[1], 0u);

    // Takes the link away again, since statistics are given only for a linked port.
    m->regs[26] &= static_cast<uint8_t>(~0x02);
    ASSERT_EQ(bitRegRefreshFunc(s, PORT_LINK, 1, 1), 0);
    EXPECT_EQ(ops(1)->getStats(port(1), buf), -94) << "not linked";

    // Clearing: the four ports' switch registers, then the engine.
    ASSERT_EQ(slot_ops()->setCountersState(s, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->counter_clears, 1);
    EXPECT_EQ(m->counters[6][7], 0u);
    // State 2 is what getCountersState reports, but it cannot be set; only the clearing value 3
    // was accepted above.
    EXPECT_EQ(slot_ops()->setCountersState(s, 2, SET_OP_COMMIT), -95);

    // With the engine stuck, the pass must still come to an end and leave the message.
    m->counter_never_ready = true;
    testlog::clear();
    poll_system();
    EXPECT_TRUE(testlog::contains("counter_check_ready: port counter is not ready."));
}

TEST_F(Hbnqz, CountersUpTo112ComeFromTheSwitchRegisters)
{
    start(R"(, "version": 112)");
    // Each register holds its own number, so the value read back names the register it came from:
    // counter k is register 87 - k.
    for (uint32_t r = 80; r <= 87; r++)
        m->zbt_set(1, 7, r, r);
    poll_system();
    EXPECT_EQ(hbnqz_counter(s, 3, 0), 87u) << "c0 from register 87";
    EXPECT_EQ(hbnqz_counter(s, 3, 7), 80u);
    // The counter engine's clear is not used for this version; the port is cleared through its own
    // switch register instead.
    EXPECT_EQ(m->counter_clears, 0);
    ASSERT_EQ(ops(3)->setCountersState(port(3), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->zbt_get(1, 7, 87), 0u) << "(1, 7, 82) := {1, 1, 1, 1} clears the port";
    EXPECT_EQ(m->zbt_get(1, 6, 82), 0u) << "and no other";
}

// Port 4 is the protection port in this mode. Its setters are tried with a check only, so the
// refusals cannot alter the registers looked at later.
TEST_F(Hbnqz, RedundantModeLocksTheProtectionPort)
{
    start(R"(, "mode": 1)");
    ASSERT_EQ(slot_get(slot_ops()->getOperationType), 12);
    EXPECT_EQ(slot_get(slot_ops()->getRedundancy), 3);
    EXPECT_TRUE(m->regs[27] & 0x20) << "port 4 disabled at set-up";
    EXPECT_EQ(m->regs[200], 0x23);
    EXPECT_EQ(ops(4)->setEnable(port(4), ON, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(4)->setSpeed(port(4), 3, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(4)->setLoopback(port(4), ON, SET_OP_CHECK), -95);
    // The getter still answers for the locked port and reads it as switched off.
    EXPECT_EQ(get(ops(4)->getEnable, 4, GET_OP_OPER), OFF);
    EXPECT_EQ(ops(4)->setCountersState(port(4), 3, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(2)->setEnable(port(2), ON, SET_OP_CHECK), -95) << "SFP ports refuse when redundant";
    EXPECT_EQ(get(ops(2)->getEnable, 2, GET_OP_OPER), ON);
    EXPECT_EQ(ops(1)->setSpeed(port(1), 3, SET_OP_CHECK), 0) << "port 1 is not the protection port";

    // The active link: 237 := 6 for port 2 standby.
    ASSERT_EQ(ops(2)->setSelectLink(port(2), 2, SET_OP_COMMIT), 0);
    // The three bits from bit 2 choose the active link. Set-up left 0x23, where they are 0;
    // standby on port 2 makes them 6, and standby on port 3 makes them 4.
    EXPECT_EQ((m->regs[200] >> 2) & 7, 6);
    ASSERT_EQ(ops(3)->setSelectLink(port(3), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ((m->regs[200] >> 2) & 7, 4);
    EXPECT_EQ(ops(1)->setSelectLink(port(1), 2, SET_OP_CHECK), -95);
}

TEST_F(Hbnqz, SpeedValuesByPortKind)
{
    start();
    struct {
        const char *name;
        int32_t port, value, rc;
        uint32_t reg;
        uint8_t mask, bits;
    } cases[] = {
        {"10 Mb/s on port 2", 2, 2, -95, 0, 0, 0},
        {"1000 Mb/s on port 3", 3, 4, 0, 198, 0x04, 0x04},
        {"100 Mb/s on port 3", 3, 3, 0, 198, 0x04, 0x00},
        {"10 Mb/s on port 1", 1, 2, 0, 195, 0x30, 0x00},
        {"100 Mb/s on port 4", 4, 3, 0, 196, 0x30, 0x10},
        {"1000 Mb/s on port 1", 1, 4, 0, 195, 0x30, 0x20},
        {"other", 1, 1, -95, 0, 0, 0},
    };
    // On the copper ports the speed goes into bits 4 and 5 as the value less 2: 10 Mb/s is 0x00,
    // 100 Mb/s 0x10 and 1000 Mb/s 0x20.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ops(c.port)->setSpeed(port(c.port), c.value, SET_OP_COMMIT), c.rc);
        // The refused rows carry register 0, so there is no register to compare for them.
        if (c.reg) {
            EXPECT_EQ(m->regs[c.reg] & c.mask, c.bits);
        }
    }
    // The last accepted speed for port 1 was 4; the refused value 1 that followed must not have
    // replaced it.
    EXPECT_EQ(get(ops(1)->getSpeed, 1, GET_OP_ADMIN), 4);
    EXPECT_EQ(get(ops(1)->getSpeed, 1, GET_OP_JUMPER), 4) << "jumper field 0";
}

TEST_F(Hbnqz, LoopbackFollowsTheModeAndYieldsToLin)
{
    start(R"(, "mode": 0)");
    ASSERT_EQ(ops(1)->setLIN(port(1), ON, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(1)->setLoopback(port(1), ON, SET_OP_CHECK), -96);
    // LIN is still on for port 1, yet the answer is -98 and not -96: a value out of range is
    // reported ahead of the conflict with LIN.
    EXPECT_EQ(ops(1)->setLoopback(port(1), 4, SET_OP_CHECK), -98);
    // Port 3 has no LIN set, so the same request goes through there.
    ASSERT_EQ(ops(3)->setLoopback(port(3), ON, SET_OP_COMMIT), 0);
    EXPECT_TRUE(m->regs[194] & 0x20) << "converter port 3 uses loopback B (194.5)";
    EXPECT_FALSE(m->regs[194] & 0x10);
    EXPECT_EQ(get(ops(3)->getLoopback, 3, GET_OP_OPER), ON);
    // The admin view does not follow the committed loopback here, unlike the oper view just above.
    EXPECT_EQ(get(ops(3)->getLoopback, 3, GET_OP_ADMIN), 1);
    EXPECT_EQ(ops(1)->setLIN(port(1), ON, SET_OP_CHECK), 0);
    EXPECT_EQ(get(ops(2)->getLIN, 2, GET_OP_JUMPER), ON) << "LIN switch A off reads on";
}

// The counterpart of the converter test above: LIN is refused here, and flow control, MDI pinout
// and the auto-negotiation octets can be used.
TEST_F(Hbnqz, SwitchModeRefusesLinAndOffersFlowControl)
{
    start();
    EXPECT_EQ(ops(1)->setLIN(port(1), ON, SET_OP_CHECK), -95);
    EXPECT_EQ(get(ops(1)->getLIN, 1, GET_OP_OPER), 1);
    EXPECT_EQ(get(ops(1)->getFlowControl, 1, GET_OP_JUMPER), ON);
    ASSERT_EQ(ops(1)->setFlowControl(port(1), OFF, SET_OP_COMMIT), 0);
    EXPECT_EQ(get(ops(1)->getFlowControl, 1, GET_OP_ADMIN), OFF);
    ASSERT_EQ(ops(1)->setMDIPinout(port(1), 3, SET_OP_COMMIT), 0);
    EXPECT_TRUE(m->regs[195] & 0x08);
    // Value 4 is refused, where 3 was taken and set bit 3 of register 195.
    EXPECT_EQ(ops(1)->setMDIPinout(port(1), 4, SET_OP_CHECK), -95);

    test_octets ad(4), ed(4);
    EXPECT_EQ(ops(1)->getAutoNegAd(port(1), ad.os(), GET_OP_ADMIN), -94);
    ASSERT_EQ(ops(1)->getAutoNegAd(port(1), ad.os(), GET_OP_OPER), 0);
    EXPECT_EQ(ad.cur_len(), 1u);
    EXPECT_EQ(ad.data()[0], 1) << "set-up: half duplex (5) and 10 Mb/s (3), no pause";
    ASSERT_EQ(ops(2)->getAutoNegEditable(port(2), ed.os(), GET_OP_OPER), 0);
    EXPECT_EQ(ed.data()[0], 0x40);
    ASSERT_EQ(ops(1)->getAutoNegEditable(port(1), ed.os(), GET_OP_OPER), 0);
    EXPECT_EQ(ed.data()[0], 0x7F);
    // A buffer with no room is not an error: the call returns 0 and leaves the length at 0.
    test_octets none(0);
    ASSERT_EQ(ops(1)->getAutoNegEditable(port(1), none.os(), GET_OP_OPER), 0);
    EXPECT_EQ(none.cur_len(), 0u);
}

TEST_F(Hbnqz, PluggableAreasGoThroughTheProxyEngine)
{
    start("", R"(, "pluggables": [)" + kit_sfp(3, true) + "]");
    char vendor[51] = {};
    ops(3)->getVendorInfo(port(3), vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "SIMULATED SFP") << "read through the proxy engine";
    uint8_t buf[128] = {};
    // The cage must be selected before its data is read; register 4 shows the selection.
    ASSERT_EQ(con_open(port(3), 0), 0) << "the poller's path to the cage";
    EXPECT_EQ(m->regs[4], 25) << "port 3's cage selected";
    sim_log_clear();
    EXPECT_EQ(ops(3)->getPluggablesData(port(3), 3, 0, buf, 16), 16);
    const std::vector<uint8_t> a2 = kit_sfp_bytes(true).a2;
    EXPECT_EQ(bytes(buf, buf + 16), bytes(a2.begin(), a2.begin() + 16)) << "the A2 page from its start";
    std::vector<uint8_t> devids, offsets;
    // One transfer can write several registers in a row, so each byte is matched by the transfer's
    // offset plus its place in it.
    for (const sim_log_entry &e : transfers(true))
        for (size_t i = 0; i < e.bytes.size(); i++) {
            if (e.offset + static_cast<int32_t>(i) == static_cast<int32_t>(R_PE_DEVID))
                devids.push_back(e.bytes[i]);
            if (e.offset + static_cast<int32_t>(i) == static_cast<int32_t>(R_PE_OFFSET))
                offsets.push_back(e.bytes[i]);
        }
    // The 7-bit address 0x51 moved up by one bit is 0xA2, and the read bit makes it 0xA3.
    EXPECT_EQ(devids, bytes{0xA3}) << "0x51, read";
    EXPECT_EQ(offsets, bytes{0});
    // Taken before the loop, so an area that returned 0 but still started a read would be noticed.
    uint32_t commands = m->pe_commands;
    for (int page : {4, 5, 6, 7, -1}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(ops(3)->getPluggablesData(port(3), page, 0, buf, 16), 0);
    }
    EXPECT_EQ(m->pe_commands, commands) << "nothing read for the areas the module does not serve";
}

TEST_F(Hbnqz, RestoringGigabitOnHalfDuplexCopperInsertsFullDuplex)
{
    start();
    // This setting is global, so it is kept here and put back at the end. The loop uses only
    // EXPECT checks, which do not leave the test early, so a failed case still reaches that line.
    const int saved = csl_defaults_from;
    csl_defaults_from = CSL_DEFAULTS_FROM_DIPSWITCHES;  // the DIP switches' 1000 Mb/s full duplex
    struct {
        const char *name;
        int32_t port;
        uint32_t duplex_admin;
        int set_op;
        bool inserted;
    } cases[] = {
        // One port a case: what the store stages stays until its flush.
        {"port 1 at half duplex", 1, 0, SET_OP_RESTORE_DEFAULT, true},
        {"port 4 at full duplex already", 4, 1, SET_OP_RESTORE_DEFAULT, false},
        {"an SFP port", 2, 0, SET_OP_RESTORE_DEFAULT, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Held for the length of one case and released before the next takes it.
        ro_tree_write_locked lock;
        element *p = port(c.port);
        // Sets the starting duplex the adjustment will find: 0 is half and 1 is full.
        bitSet(s, PORT_DUPLEX, c.port, c.duplex_admin, SET_OP_COMMIT);
        csl_entry ent = {};
        ent.tag = interlock::TAG_SPEED;
        ent.v.ops = &oid_int32_ops;
        // Speed value 4 is 1000 Mb/s, the speed that makes full duplex necessary on copper.
        ent.v.d.i32 = 4;
        vx520_hbnqz_port_csl_adjust(p, nullptr, &ent, c.set_op);
        int32_t v = 0;
        // Counts as inserted only if the store has a duplex entry and its value is 3, full duplex;
        // a missing entry makes this false.
        bool stored = csl_integer_get(&p->loc, interlock::TAG_DUPLEX, &v, GET_OP_ADMIN) == 0 && v == 3;
        EXPECT_EQ(stored, c.inserted);
    }
    csl_defaults_from = saved;
}

// A failing switch write at plug-in leaves the module unplugged; the next
// pass plugs it in once the bus answers.
class HbnqzPlugIn : public KitTest {};

// Builds the kit by hand, because the fault must be in place between building the model and
// starting the daemon, which plugs the module in.
TEST_F(HbnqzPlugIn, AFailedSwitchWriteIsTriedAgainAtTheNextPass)
{
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                  "management_slot": 1,
                  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                            {"slot": 4, "board_id": 568, "model": {"name": "vx520_hbnqz"}}]})");
    sim_hbnqz_block *m = sim_hbnqz_of(HB_SLOT);
    ASSERT_NE(m, nullptr);
    // Set before start_daemon, so the first switch write of plug-in already meets a busy bus.
    m->zbt_busy_forever = true;
    testlog::clear();
    start_daemon(false);
    element *s = slot_at(HB_SLOT);
    // Either outcome will do: no element for the slot yet, or one that is not marked as plugged
    // in.
    EXPECT_TRUE(!s || !(s->flags & ELEM_PLUGGED_IN));
    EXPECT_TRUE(testlog::contains("switch set-up failed"));
    m->zbt_busy_forever = false;
    poll_system();
    // Looked up again, as the earlier pointer may be null or no longer the slot's element after
    // the pass.
    s = slot_at(HB_SLOT);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);
    // Shows that the switch writes were really made on the second attempt, not only that the flag
    // was set.
    EXPECT_EQ(m->zbt_get(1, 3, 121), 0x80u);
}

TEST_F(Hbnqz, APortsTransmitterReadsAsOperAsItWasSet)
{
    start();
    // Covers the copper and the SFP ports alike, as the two kinds have different port drivers.
    expect_transmitters_read_back({1, 2, 3, 4});
}

}  // namespace
