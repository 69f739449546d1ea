// The 10G converter module's driver in process against its model: the
// module in slot 4 of the kit's sbt chassis.  The MDIO frames are read back
// from the kit's transaction log, the EDC registers from its model.
#include "sbtd/slots/advanced/vx520_10gqz.h"

#include "libhearth/clock.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "simhw/modules/vx520_10gqz.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the port and slot operations of a module in slot 4 and checks what reached the simulated
// hardware. After start(), a test calls a setter and then compares up to three views: the driver's
// own register copy, the model's registers and the logged bus writes. EDC setters write through at
// once, whereas oper values and counters are looked at after poll_system() has read the module
// again. Tests that inspect frames clear the log first, so that only the step under test is in it.
// The later tests inject bus faults and change the mode switches under the running slot.
constexpr int32_t QZ_SLOT = 4;
constexpr uint32_t QZ_ADDR = 0x23;  // the controller of slot 4

// The module's registers as its manual numbers them.
constexpr uint32_t R_CHILD = 4, R_LINE = 195, R_MODE = 196, R_BUS = 197, R_DATA_LO = 200, R_DATA_HI = 201,
                   R_CMD = 202, R_CTL = 203, R_RDATA = 204, R_TRUNK = 225;
// The two pairs share their numbers, OFF with STOP and ON with START, so the compiler won't notice
// if one is passed where the other is meant.
constexpr int32_t OFF = 2, ON = 3, STOP = 2, START = 3;
constexpr int32_t PROTO_10G_LAN = 39;


using reg_write = std::pair<uint32_t, uint8_t>;

// An SFP in port 1's cage.
const std::string SFP1 = R"(, "pluggables": [)" + kit_sfp(1) + "]";

// The base fixture supplies `m`, the model's block, and `s`, the driver's slot. Writing through
// `m` changes the hardware without the driver knowing; it learns of the change at a poll or an
// explicit refresh.
class Qz10g : public ModuleKitTest<sim_10gqz_block, sim_10gqz_of> {
protected:
    // Both strings are JSON fragments spliced into a larger object, so a fragment that isn't empty
    // starts with a comma, as in `, "mode": 3`.
    void start(const std::string &params = "", const std::string &slot_extra = "")
    {
        start_module(QZ_SLOT, 574, "vx520_10gqz", params, slot_extra);
    }

    // The module's register writes in order, one entry a byte, of the
    // registers in `regs`; 197 keeps only its request bit.
    std::vector<reg_write> writes(std::initializer_list<uint32_t> regs)
    {
        std::vector<reg_write> out;
        for (const sim_log_entry &e : sim_log()) {
            // Keeps successful register writes to this controller only. Failed transfers, reads,
            // other devices and entries with a negative offset can't be credited to a register and
            // are dropped.
            if (e.kind != 'I' || !(e.flags & I2C_F_WRITE) || e.dev != QZ_ADDR || e.result <= 0 || e.offset < 0)
                continue;
            // A block write is spread over consecutive registers: two bytes 0x18 0x80 at offset
            // 200 become (200, 0x18) and (201, 0x80). The result is therefore the same whether the
            // driver writes singly or in blocks.
            for (size_t i = 0; i < e.bytes.size(); i++) {
                uint32_t reg = static_cast<uint32_t>(e.offset) + static_cast<uint32_t>(i);
                for (uint32_t r : regs)
                    if (r == reg)
                        out.emplace_back(reg, reg == R_BUS ? e.bytes[i] & 0x40 : e.bytes[i]);
            }
        }
        return out;
    }

    // The registers that make up an MDIO frame: bus request, low and high data, command, and GO.
    // Their order in the log is kept, so that whole frames can be compared.
    std::vector<reg_write> mdio_writes() { return writes({R_BUS, R_DATA_LO, R_DATA_HI, R_CMD, R_CTL}); }

    // Counts transactions that begin at `reg`, whatever their result. A block read that starts
    // lower and merely passes over the register doesn't count.
    int reads_of(uint32_t reg)
    {
        int n = 0;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && !(e.flags & I2C_F_WRITE) && e.dev == QZ_ADDR && e.offset == static_cast<int32_t>(reg))
                n++;
        return n;
    }

    // Reads the driver's copy without touching the bus, so the value is as old as the last EDC
    // write or poll.
    uint8_t pmem(int32_t at) { return s->pmem->bank[at]; }
    uint8_t edc(uint16_t at) { return static_cast<uint8_t>(m->edc.reg(at)); }

    // The DIP mode switches changed under the running module.
    void set_mode(uint8_t raw)
    {
        // The switches change in the model alone; the refresh below brings them into the driver's
        // image without a whole poll. A failed ASSERT here leaves only this helper, and the
        // calling test goes on.
        m->regs[R_MODE] = raw;
        ASSERT_EQ(bitRegRefreshFunc(s, SW3_F01, 0, 1), 0);
    }
};

TEST_F(Qz10g, PlugInBuildsThePortsAndTheSlotRecord)
{
    start("", SFP1);
    char vendor[51] = {};
    ops(1)->getVendorInfo(port(1), vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "SIMULATED SFP") << "read through the proxy engine";
    EXPECT_EQ(s->nmaxchildren, 3);
    EXPECT_EQ(s->pmem->nregs, QZ10G_PMEM_SIZE);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_NE(s->loader, nullptr) << "the s3an loader session";
    for (int32_t n = 1; n <= 3; n++) {
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(port(n), nullptr) << n;
        EXPECT_EQ(to_port(port(n))->driver, &vx520_10gqz_port_driver) << n;
    }
    EXPECT_EQ(to_port(port(1))->row->code, 125u);
    EXPECT_EQ(to_port(port(2))->row->code, 197u);
    EXPECT_EQ(vx520_10gqz_driver.dip_count, 20);
    EXPECT_STREQ(vx520_10gqz_driver.dip_rows[19].description, "SW2_8:  FPGA Bank 2");

    int32_t v = 0;
    slot_ops()->getMaxLed(s, &v);
    EXPECT_EQ(v, 7);
    // `v` still holds 7 from getMaxLed, so the 3 expected below must come from the oper call; the
    // default and admin selectors are answered with error codes.
    EXPECT_EQ(slot_ops()->getRedundancy(s, &v, GET_OP_DEFAULT), -100);
    EXPECT_EQ(slot_ops()->getRedundancy(s, &v, GET_OP_ADMIN), -94);
    EXPECT_EQ(slot_ops()->getRedundancy(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3) << "redundant mode";
    char text[40];
    slot_ops()->getLedDescription(s, 6, text, sizeof text);
    EXPECT_STREQ(text, "SP");
    slot_ops()->getLedDescription(s, 7, text, sizeof text);
    EXPECT_STREQ(text, "DD");
    // LED 8 is one past the maximum of 7 and is answered with a placeholder text rather than left
    // unset.
    slot_ops()->getLedDescription(s, 8, text, sizeof text);
    EXPECT_STREQ(text, "<unknown LED 8>");
    slot_ops()->getLedColor(s, 1, &v);
    EXPECT_EQ(v, 2);
    slot_ops()->getLedColor(s, 3, &v);
    EXPECT_NE(v, 1) << "port 1's SFP is present";
    slot_ops()->getLedColor(s, 4, &v);
    EXPECT_EQ(v, 1) << "port 2's cage is empty";
}

TEST_F(Qz10g, EdcWriteAndPollReadFollowTheMdioFrames)
{
    start();
    // Drops what the start itself wrote, so that the first entry in the log is the setter's first
    // write.
    sim_log_clear();
    ASSERT_EQ(ops(1)->setPrbsGenAction(port(1), START, SET_OP_COMMIT), 0);
    std::vector<reg_write> w = mdio_writes();
    // The first EDC write of a start is 0x0E into index 24.
    const std::vector<reg_write> golden = {
        {R_BUS, 0x40},     {R_DATA_LO, 0x18}, {R_DATA_HI, 0x80}, {R_CMD, 0x1E}, {R_CTL, 0x40},
        {R_DATA_LO, 0x0E}, {R_DATA_HI, 0x00}, {R_CMD, 0x5E},     {R_CTL, 0x40}, {R_BUS, 0x00},
    };
    // Fatal, since the next line takes golden.size() entries from `w`. The sequence requests the
    // bus, sends address 0x8018 with command 0x1E, sends data 0x000E with command 0x5E, and
    // releases the bus. Each frame is triggered by 0x40 in register 203.
    ASSERT_GE(w.size(), golden.size());
    // Only the front is compared, as the start goes on to write further EDC registers.
    EXPECT_EQ(std::vector<reg_write>(w.begin(), w.begin() + golden.size()), golden);
    EXPECT_EQ(pmem(24), 0x0E);
    // The copy is indexed by a short number and the chip by a 16-bit address: index 24 is 0x18 in
    // page 0x80, hence 0x8018. Index 100 is 0x64 in page 0x83, hence the 0x8364 below.
    EXPECT_EQ(edc(0x8018), 0x0E);
    EXPECT_EQ(edc(0x8364), 0x08) << "generator control: code 0, enabled";

    ASSERT_EQ(ops(1)->setPrbsCheckAction(port(1), START, SET_OP_COMMIT), 0);
    w = mdio_writes();
    bool high_page = false;
    // Looks for a low byte directly followed by its high byte, since 84 alone could also be data.
    // The bound is written `i + 1 < size` because `size - 1` would wrap round on an empty log.
    for (size_t i = 0; i + 1 < w.size(); i++)
        high_page |= w[i] == reg_write{R_DATA_LO, 84} && w[i + 1] == reg_write{R_DATA_HI, 0x83};
    EXPECT_TRUE(high_page) << "index 84 sits in page 0x83";

    // The poll: frames for 0, 26, 50 and 66, each a read command, 35 reads from 66.
    m->edc.regs[0x8A00] = 0x5A;
    sim_log_clear();
    poll_system();
    w = mdio_writes();
    std::vector<std::pair<uint8_t, uint8_t>> frames;
    // Restarts at every low/high pair, so after the loop it holds the GOs of the last frame alone.
    int go_after_last = 0;
    for (size_t i = 0; i + 1 < w.size(); i++) {
        if (w[i].first == R_DATA_LO && w[i + 1].first == R_DATA_HI) {
            frames.emplace_back(w[i].second, w[i + 1].second);
            go_after_last = 0;
        }
        if (w[i] == reg_write{R_CTL, 0x40})
            go_after_last++;
    }
    // The loop stops one entry short because it looks at pairs; a GO in the very last entry is
    // added here.
    if (!w.empty() && w.back() == reg_write{R_CTL, 0x40})
        go_after_last++;
    const std::vector<std::pair<uint8_t, uint8_t>> want = {{0, 0x8A}, {26, 0x80}, {50, 0x80}, {66, 0x83}};
    EXPECT_EQ(frames, want);
    EXPECT_EQ(go_after_last, 36) << "the address frame's GO and 35 reads";
    // Three single reads for indices 0, 26 and 50, and 35 for indices 66 to 100. The block needs
    // only one read command, which is why 0x9E is counted four times and not 38.
    EXPECT_EQ(reads_of(R_RDATA), 38);
    EXPECT_EQ(std::count(w.begin(), w.end(), reg_write{R_CMD, 0x9E}), 4);
    EXPECT_EQ(pmem(0), 0x5A);
}

TEST_F(Qz10g, TimedCheckerAt10GLanWritesItsTicksAndRunsOnceTheCountMoves)
{
    start();
    // The protocol is set first, because the tick count and the longest duration checked below are
    // those of this rate. It is set on port 2 and read back on port 3 as well, since the ports
    // share it.
    ASSERT_EQ(ops(2)->setProto(port(2), PROTO_10G_LAN, SET_OP_COMMIT), 0);
    poll_system();
    EXPECT_EQ(get(ops(2)->getProto, 2, GET_OP_OPER), PROTO_10G_LAN);
    EXPECT_EQ(get(ops(3)->getProto, 3, GET_OP_ADMIN), PROTO_10G_LAN);
    EXPECT_EQ(get(ops(2)->getProto, 2, GET_OP_JUMPER), PROTO_10G_LAN) << "the data-rate switches";
    EXPECT_EQ(read(ops(2)->getPrbsCheckDurationMax, 2), -1) << "no duration stored";
    // SET_OP_CHECK only asks whether the value would be accepted. 6824 seconds is the last one
    // allowed at this rate, and neither call stores anything.
    EXPECT_EQ(ops(2)->setPrbsCheckDuration(port(2), 6825, SET_OP_CHECK), -1);
    EXPECT_EQ(ops(2)->setPrbsCheckDuration(port(2), 6824, SET_OP_CHECK), 0);
    ASSERT_EQ(ops(2)->setPrbsCheckDuration(port(2), 60, SET_OP_COMMIT), 0);
    EXPECT_EQ(read(ops(2)->getPrbsCheckDurationMax, 2), 6824);
    ASSERT_EQ(ops(2)->setPrbsCheckPatternIndex(port(2), 6, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(2)->setPrbsCheckAction(port(2), START, SET_OP_COMMIT), 0);

    // 60 seconds in ticks of 64 bits, highest byte first: 10312000000 / 64 = 161125000 ticks a
    // second, times 60 is 9667500000, or 0x02403A57E0. The bytes go to indices 66 to 70, which are
    // 0x8342 to 0x8346.
    const std::vector<uint8_t> ticks = {0x02, 0x40, 0x3A, 0x57, 0xE0};
    EXPECT_EQ(std::vector<uint8_t>(s->pmem->bank + 66, s->pmem->bank + 71), ticks);
    for (uint16_t i = 0; i < 5; i++)
        EXPECT_EQ(edc(static_cast<uint16_t>(0x8342 + i)), ticks[i]) << i;
    EXPECT_EQ(edc(0x8354), 0x0B) << "code 3, enabled, timed";
    EXPECT_EQ(edc(0x801A) & 0x06, 0) << "checker on the path of ports 2 and 3";
    // A timed checker counts as running only once its elapsed count has moved. Enabling it isn't
    // enough, so the action still reads STOP until the poll below.
    EXPECT_EQ(get(ops(2)->getPrbsCheckAction, 2), STOP) << "elapsed count still 0";
    EXPECT_EQ(get(ops(2)->getPrbsCheckPatternIndex, 2), 6);

    // Each poll now adds one second to the count, so the first one leaves 59 of the 60 seconds.
    // The six polls of the status loop bring it to seven, still well inside the duration.
    m->edc.ticks_per_poll = 161125000;  // one second at 10312 Mb/s
    poll_system();
    EXPECT_EQ(get(ops(2)->getPrbsCheckAction, 2), START);
    EXPECT_EQ(get(ops(1)->getPrbsCheckAction, 1), STOP) << "another port's path";
    EXPECT_EQ(read(ops(2)->getPrbsCheckProgress, 2), 59) << "remaining seconds";
    // Raw status bytes and the value the getter makes of each. The byte is put into the model and
    // needs a poll to reach the driver's copy.
    const struct {
        uint16_t status;
        int32_t want;
    } statuses[] = {{0x00, 2}, {0x01, 4}, {0x11, 3}, {0x19, 5}, {0x0D, 6}, {0x0F, 7}};
    for (const auto &c : statuses) {
        SCOPED_TRACE(c.status);
        m->edc.regs[0x8355] = c.status;
        poll_system();
        EXPECT_EQ(read(ops(2)->getPrbsCheckStatus, 2), c.want);
    }
    EXPECT_EQ(read(ops(1)->getPrbsCheckStatus, 1), 2);
    // All four bytes of the error count at their maximum, which the getter reports as -2 instead
    // of a number.
    m->edc.regs[0x8350] = 0xFF, m->edc.regs[0x8351] = 0xFF, m->edc.regs[0x8352] = 0xFF, m->edc.regs[0x8353] = 0xFF;
    poll_system();
    EXPECT_EQ(read(ops(2)->getPrbsCheckErrors, 2), -2);

    // Storing 0 while the checker runs starts it again without a limit: the control byte goes from
    // 0x0B to 0x2B, with the pattern code and enable bit kept and bit 5 added.
    ASSERT_EQ(ops(2)->setPrbsCheckDuration(port(2), 0, SET_OP_COMMIT), 0);
    EXPECT_EQ(read(ops(2)->getPrbsCheckDurationMax, 2), -1);
    EXPECT_EQ(edc(0x8354), 0x2B) << "restarted untimed";
}

TEST_F(Qz10g, UntimedCheckerCountsTheClockSinceItsStart)
{
    start();
    timespec tod{1000000, 0}, mono{5000, 0};
    // The manual clock has to run before the checker starts, because progress is measured from the
    // time noted at the start.
    clock_manual_start(&tod, &mono);
    ASSERT_EQ(ops(1)->setPrbsCheckAction(port(1), START, SET_OP_COMMIT), 0);
    EXPECT_EQ(edc(0x801A) & 0x06, 0x02) << "checker on port 1's path";
    // The LL suffix matters: 42 * 1000000000 doesn't fit a 32-bit int. No poll follows, as untimed
    // progress comes from the clock and not from the chip's count.
    clock_manual_advance(42LL * 1000000000);
    EXPECT_EQ(read(ops(1)->getPrbsCheckProgress, 1), 42);
    EXPECT_EQ(get(ops(1)->getPrbsCheckAction, 1), START);
    ASSERT_EQ(ops(1)->setPrbsCheckAction(port(1), STOP, SET_OP_COMMIT), 0);
    clock_manual_advance(10LL * 1000000000);
    EXPECT_EQ(read(ops(1)->getPrbsCheckProgress, 1), 42) << "the last progress once stopped";
    clock_manual_stop();
}

TEST_F(Qz10g, PatternIndicesAndCapabilities)
{
    start();
    const struct {
        int32_t index;
        int rc;
    } cases[] = {{2, 0}, {3, 0}, {4, -95}, {5, 0}, {6, 0}, {1, -95}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(ops(2)->setPrbsGenPatternIndex(port(2), c.index, SET_OP_CHECK), c.rc);
        EXPECT_EQ(ops(2)->setPrbsCheckPatternIndex(port(2), c.index, SET_OP_CHECK), c.rc);
    }
    test_octets caps(2, {}, 0xEE);
    ASSERT_EQ(ops(2)->getPrbsGenPatternCaps(port(2), reinterpret_cast<MIB_Array *>(caps.os())), 0);
    // The octets number their bits from the highest: 0x36 is 0011 0110, so bits 2, 3, 5 and 6 are
    // set, exactly the indices accepted in the table above.
    EXPECT_EQ(caps.bytes(), (std::vector<uint8_t>{0x36, 0x00}));
}

TEST_F(Qz10g, LoopbackAndGeneratorExcludeEachOther)
{
    start();
    ASSERT_EQ(ops(2)->setLoopback(port(2), ON, SET_OP_COMMIT), 0);
    poll_system();
    EXPECT_TRUE(m->regs[R_LINE] & 0x10);
    sim_log_clear();
    ASSERT_EQ(ops(2)->setPrbsGenAction(port(2), START, SET_OP_COMMIT), 0);
    EXPECT_FALSE(m->regs[R_LINE] & 0x10) << "loopback switched off";
    // Every EDC access opens with a bus request in register 197. Seeing 195 first therefore shows
    // that the loopback went off before the generator was touched.
    std::vector<reg_write> w = writes({R_LINE, R_BUS});
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front().first, R_LINE) << "before the first EDC access";
    EXPECT_EQ(get(ops(2)->getPrbsGenAction, 2), START);
    EXPECT_EQ(read(ops(2)->getPrbsGenStatus, 2), 4);

    // The setter runs with the thread marked as not being the poller, and the mark is put back
    // before the result is checked. Both tests that look for a refusal message call the setter
    // this way.
    mark_poller_thread(false);
    int rc = ops(2)->setLoopback(port(2), ON, SET_OP_CHECK);
    mark_poller_thread(true);
    EXPECT_EQ(rc, -96);
    EXPECT_NE(module_msg_of(port(2)).find("Loopback not allowed while Pattern Generator/Checker is ON.\n"),
              std::string::npos);
}

TEST_F(Qz10g, ModeSwitchesDecideOperationTypeAndLoopback)
{
    start();
    // The mode bits are low when a switch is ON, so raw 0 means both are ON. That combination is
    // operation type 1, raw 3 is type 4, and either switch alone gives type 12.
    const struct {
        uint8_t raw;
        int32_t type;
    } cases[] = {{0, 1}, {3, 4}, {1, 12}, {2, 12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        set_mode(c.raw);
        // Cleared after the switch change, so that only the two getter calls count. Each call logs
        // the conflict again, hence 2.
        testlog::clear();
        int32_t v = 0;
        slot_ops()->getOperationType(s, &v, GET_OP_OPER);
        EXPECT_EQ(v, c.type);
        slot_ops()->getOperationType(s, &v, GET_OP_OPER);
        EXPECT_EQ(testlog::count("mode1 & mode2 are both ON"), c.type == 1 ? 2 : 0);
        if (c.type == 1) {
            EXPECT_EQ(get(ops(2)->getLoopback, 2), ON);
            EXPECT_EQ(ops(2)->setLoopback(port(2), OFF, SET_OP_CHECK), -95);
        }
    }
}

// One loopback bit serves the module: stored for one port alone, the
// other ports' stored "off" undid it when a fresh module was replayed.
TEST_F(Qz10g, PortsShareTheLoopbackAsTheyShareTheProtocol)
{
    start();
    // The tag tells kid_same_group which setting is asked about; the same two ports may share one
    // setting and not another.
    constexpr uint32_t LOOPBACK = 277, PROTO = 337, NAME = 285;
    const struct {
        const char *name;
        uint8_t mode;
        uint32_t tag;
        int32_t a, b;
        int want;
    } cases[] = {
        {"redundant, trunk ports", 2, LOOPBACK, 2, 3, 1},
        {"redundant, port 1 too", 2, LOOPBACK, 1, 3, 1},
        {"redundant, the protocol", 2, PROTO, 1, 2, 1},
        {"repeater, port 1 out of service", 3, LOOPBACK, 1, 2, 0},
        {"repeater, trunk ports", 3, LOOPBACK, 2, 3, 1},
        {"a name stays the port's", 2, NAME, 2, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_mode(c.mode);
        EXPECT_EQ(s->ops->kid_same_group(s, c.tag, port(c.a), port(c.b)), c.want);
        EXPECT_EQ(s->ops->kid_same_group(s, c.tag, port(c.a), port(c.a)), 1) << "a port is in its own group";
    }
}

TEST_F(Qz10g, RepeaterModeKeepsPort1OutOfService)
{
    start(R"(, "mode": 3)");
    mark_poller_thread(false);
    EXPECT_EQ(ops(1)->setEnable(port(1), ON, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(1)->setProto(port(1), PROTO_10G_LAN, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(1)->setLoopback(port(1), ON, SET_OP_CHECK), -95);
    mark_poller_thread(true);
    std::string msg = module_msg_of(port(1));
    EXPECT_NE(msg.find("Port 1 cannot be enabled in repeater mode.\n"), std::string::npos);
    EXPECT_NE(msg.find("Port 1 cannot be used in repeater mode. Use Port 2 or Port 3 to change\n"), std::string::npos);
    EXPECT_EQ(get(ops(1)->getEnable, 1), OFF);
    EXPECT_EQ(ops(2)->setPrbsGenAction(port(2), START, SET_OP_CHECK), -95);

    test_octets caps(10, {}, 0xEE);
    ASSERT_EQ(ops(2)->getProtoCapabilities(port(2), caps.os(), GET_OP_OPER), 0);
    // Bits count from the highest of the first octet, so octet 4 holds protocols 32 to 39 and its
    // 0x03 stands for 38 and 39, the latter being PROTO_10G_LAN.
    EXPECT_EQ(caps.bytes(), (std::vector<uint8_t>{0x00, 0x0F, 0xC0, 0x00, 0x03, 0x30, 0x38, 0x04, 0x00, 0x00}));
    ASSERT_EQ(ops(1)->getProtoCapabilities(port(1), caps.os(), GET_OP_OPER), 0);
    int bits = 0;
    for (uint8_t b : caps.bytes())
        bits += __builtin_popcount(b);
    EXPECT_EQ(bits, 1) << "only the current protocol";
}

TEST_F(Qz10g, RedundantTrunkSelection)
{
    start(R"(, "mode": 1)");
    // A port that selects its own number gives 4 in the trunk bits, and one that selects the other
    // trunk port gives 6. The order makes the register change at every step, so a setter that did
    // nothing would be noticed.
    const struct {
        int32_t port, value;
        uint8_t trunk;
    } cases[] = {{2, 3, 6}, {2, 2, 4}, {3, 2, 6}, {3, 3, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port * 10 + c.value);
        ASSERT_EQ(ops(c.port)->setSelectLink(port(c.port), c.value, SET_OP_COMMIT), 0);
        EXPECT_EQ(m->regs[R_TRUNK] & 0x07, c.trunk);
        poll_system();
        // Ports 2 and 3 mirror each other, and 5 minus either gives the other. When port 2 selects
        // 3, port 3 must read 2.
        const int32_t other = 5 - c.port, other_value = 5 - c.value;
        EXPECT_EQ(get(ops(c.port)->getSelectLink, c.port, GET_OP_OPER), c.value);
        EXPECT_EQ(get(ops(other)->getSelectLink, other, GET_OP_OPER), other_value);
    }
    EXPECT_EQ(ops(1)->setSelectLink(port(1), 3, SET_OP_CHECK), -95);
}

TEST_F(Qz10g, ConnectionsSelectTheCageOrTheFlashWindow)
{
    start();
    // A cage's code selects 26 minus its index in register 4, so index 0 gives 26 and index 2
    // gives 24. The 0x20 code goes through register 0 instead.
    const struct {
        uint32_t code, reg;
        uint8_t value;
    } cases[] = {{CON_ID_CHILD + 0, R_CHILD, 26}, {CON_ID_CHILD + 2, R_CHILD, 24}, {CON_ID_CHILD + 0x20, 0, 0x41}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        sim_log_clear();
        ASSERT_EQ(con_open(s, c.code), 0);
        // Taken before con_close(), whose own writes would otherwise end the list and hide the
        // value the open left.
        std::vector<reg_write> w = writes({c.reg});
        con_close();
        ASSERT_FALSE(w.empty());
        // The path before closes first: the open's value is the last.
        EXPECT_EQ(w.back().second, c.value);
    }
}

TEST_F(Qz10g, MdioFaults)
{
    start();
    // A busy master is waited for.
    m->busy_reads = 3;
    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), START, SET_OP_COMMIT), 0);
    EXPECT_EQ(edc(0x8364), 0x08);
    m->busy_reads = 0;

    // A stuck error bit is cleared, logged, and the setter fails.
    testlog::clear();
    sim_log_clear();
    m->error_stuck = true;
    // Index 100 is the generator control, 0x8364, and holds 0x08 from the start above. A failed
    // write must not change the copy, or it would claim a state the chip doesn't have.
    uint8_t before = pmem(100);
    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), STOP, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("failed EDC error clear"));
    EXPECT_TRUE(testlog::contains("error in writing to EDC registers!"));
    std::vector<reg_write> w = writes({R_CTL});
    EXPECT_NE(std::find_if(w.begin(), w.end(), [](const reg_write &r) { return r.second & 0x80; }), w.end());
    EXPECT_EQ(pmem(100), before) << "the copy keeps its value";
    m->error_stuck = false;

    // No grant.
    testlog::clear();
    m->grant_never = true;
    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), STOP, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("failed EDC bus grant"));
    m->grant_never = false;
    // The same stop succeeds once the faults are gone, so neither failure left the bus or the
    // driver stuck.
    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), STOP, SET_OP_COMMIT), 0);
    EXPECT_EQ(edc(0x8364), 0x00);
}

TEST_F(Qz10g, Port1sTransmitterReadsAsOperAsItWasSet)
{
    start();
    expect_transmitters_read_back({1});
}

}  // namespace
