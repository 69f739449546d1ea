// The 40G QSFP module's driver in process against its model: the module in
// slot 4 of the kit's sbt chassis.  Window and master traffic is read back
// from the kit's transaction log, EDC registers from the model's lanes.
#include "sbtd/slots/advanced/vx520_qsfp.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "simhw/chassis.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/vx520_qsfp.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t QS_SLOT = 4;
constexpr uint32_t QS_WINDOW = 0x58;
// Numbers of the slot's own registers, held in m->regs, unlike the master registers 217 to 221,
// which are reached through the window's address. Port 5 has register 24, while port 1 has 28.
constexpr uint32_t R_WINDOW = 0, R_PAGE = 5, R_PORT5 = 24, R_PROTO = 203;
constexpr int32_t STOP = 2, START = 3, ON = 3, OFF = 2;
constexpr int64_t SECOND_NS = 1000000000LL;

using window_write = std::pair<uint32_t, uint8_t>;


// A QSFP whose upper page 0 holds 0x40 + i at byte 128 + i and page 3 0x30.
std::string qsfp_desc(int port)
{
    // The page 0 pattern starts again after 64 bytes because of the mask: index 0 and index 64
    // both give 0x40, index 96 gives 0x60 and index 127 gives 0x7F. The area and cache checks
    // further down rely on these values. The buffer just fits two digits, the space and the
    // terminator.
    std::string page0, page3, lower;
    char b[4];
    for (int i = 0; i < 128; i++) {
        snprintf(b, sizeof b, "%02X ", 0x40 + (i & 0x3F));
        page0 += b;
        page3 += "30 ";
        lower += "0D ";
    }
    return R"({"port": )" + std::to_string(port) + R"(, "model": "qsfp", "lower": ")" + lower +
           R"(", "pages": {"0": ")" + page0 + R"(", "3": ")" + page3 + "\"}}";
}

// There is no SetUp here: a test calls start() first, because the model's parameters differ from
// test to test. After that the slot, the model and the port helpers of the base class can be used.
class Qsfp40 : public ModuleKitTest<sim_qsfp40_block, sim_qsfp40_of> {
protected:
    // Both strings are pasted into JSON objects that already have members, so a non-empty one
    // begins with a comma, as in `, "mode": 2`. Setting QS_ECHO in the environment echoes the test
    // log.
    void start(const std::string &params = "", const std::string &slot_extra = "")
    {
        testlog::set_echo(getenv("QS_ECHO") != nullptr);
        start_module(QS_SLOT, 676, "vx520_qsfp", params, slot_extra);
    }

    void TearDown() override
    {
        // Done here and not in the tests, so that the real clock also comes back when a failed
        // ASSERT leaves a test early.
        clock_manual_stop();
        KitTest::TearDown();
    }

    void manual_clock(void)
    {
        // The monotonic clock starts at 5000 s. The checker test finds this number again as the
        // persisted start, so changing it means changing the values expected there.
        timespec tod{1000000, 0}, mono{5000, 0};
        clock_manual_start(&tod, &mono);
    }

    // A QSFP put into a cage of the running module.
    void fill_cage(int cage)
    {
        sim_pluggable_desc d;
        std::string error;
        // A cage serves four ports and its pluggable is described under the first of them: cage 1
        // under port 1, cage 2 under port 5.
        ASSERT_EQ(sim_pluggable_parse(qsfp_desc(cage == 1 ? 1 : 5), &d, &error), 0) << error;
        ASSERT_EQ(sim_pluggable_check(&d, &error), 0) << error;
        ASSERT_EQ(m->cages[static_cast<size_t>(cage - 1)]->change(&d, false, &error), 0) << error;
    }

    // The writes to the window's master registers (first..last), one entry a byte.
    std::vector<window_write> window_writes(uint32_t first, uint32_t last)
    {
        // Splitting bursts into one entry a byte makes the result independent of how the driver
        // groups its writes. Failed writes and transfers without an offset are left out.
        std::vector<window_write> out;
        for (const sim_log_entry &e : sim_log()) {
            if (e.kind != 'I' || !(e.flags & I2C_F_WRITE) || e.dev != QS_WINDOW || e.result <= 0 || e.offset < 0)
                continue;
            for (size_t i = 0; i < e.bytes.size(); i++) {
                uint32_t reg = static_cast<uint32_t>(e.offset) + static_cast<uint32_t>(i);
                if (reg >= first && reg <= last)
                    out.emplace_back(reg, e.bytes[i]);
            }
        }
        return out;
    }

    // Points into the driver's mirror, where port 3's block starts two lane sizes after port 1's.
    // edc() below reads the model's register instead, so comparing the two shows whether the
    // mirror follows the hardware.
    uint8_t *lane(int32_t port) { return s->pmem->bank + QSFP_PMEM_LANE + QSFP_LANE_SIZE * (port - 1); }
    uint16_t edc(int32_t port, int reg)
    {
        return m->lanes[static_cast<size_t>(port - 1)].regs[static_cast<size_t>(reg)];
    }
    // Runs the slot's poll operation alone, so a test can step through the driver's states one at
    // a time, where poll_system() runs a whole pass.
    void slot_poll(void) { ASSERT_EQ(s->ops->poll(s), 0); }

    double cookie = 0;

    void mark_events(void) { cookie = ringtest::current(); }

    // The events since mark_events() whose text holds `text`.
    int events(const std::string &text) { return ringtest::count_after(cookie, text); }

    // Returns 0 with *v set to 1 when the port reports a change, and -1 when there is none. The
    // odd start value shows up if the operation leaves *v alone.
    int changed(int32_t n, int32_t *v)
    {
        *v = -12345;
        return ops(n)->getChanged(port(n), v);
    }
};

TEST_F(Qsfp40, PlugInBuildsEightLanePortsAndTheSlotRecord)
{
    start();
    EXPECT_EQ(s->nmaxchildren, 8);
    EXPECT_EQ(s->pmem->nregs, QSFP_PMEM_SIZE);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_NE(s->loader, nullptr) << "the s3an loader session";
    for (int32_t n = 1; n <= 8; n++) {
        ASSERT_NE(port(n), nullptr) << n;
        EXPECT_EQ(to_port(port(n))->driver, &vx520_qsfp_port_driver) << n;
        EXPECT_EQ(to_port(port(n))->row->code, 219u) << n;
        // The trap records are 20 bytes a port with this big-endian field at offset 12, so port
        // 3's is at QSFP_PMEM_TRAPS + 52.
        EXPECT_EQ(get_be32(s->pmem->bank + QSFP_PMEM_TRAPS + 20 * (n - 1) + 12), 2u) << "checker state " << n;
    }
    EXPECT_EQ(vx520_qsfp_driver.dip_count, 16);
    EXPECT_STREQ(vx520_qsfp_driver.dip_rows[15].description, "SW2_8: Mode 2");
    EXPECT_EQ(m->regs[206] & 0x0D, 0x0D) << "protocol override set at hardware set-up";

    int32_t v = 0;
    slot_ops()->getMaxLed(s, &v);
    EXPECT_EQ(v, 17);
    char text[64];
    // LED 1 belongs to the module and each port has two more, DD at 2n and SP at 2n + 1. Port 8
    // therefore has 16 and 17, which is also the maximum, and 18 must be answered as unknown.
    const struct {
        int led;
        const char *text;
    } leds[] = {{1, "PWR/NMS"}, {2, "DD"}, {3, "SP"}, {16, "DD"}, {17, "SP"}, {18, "<unknown LED 18>"}};
    for (const auto &c : leds) {
        SCOPED_TRACE(c.led);
        slot_ops()->getLedDescription(s, c.led, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    slot_ops()->getLedColor(s, 1, &v);
    EXPECT_EQ(v, 2);
    slot_ops()->getLedColor(s, 3, &v);
    EXPECT_EQ(v, 1) << "no pluggable in cage 1";
    slot_ops()->getHardwareRevision(s, text, sizeof text);
    EXPECT_NE(std::string(text).find("Firmware: 0x0102"), std::string::npos) << text;
}

TEST_F(Qsfp40, PageByteTableSelectsEachWindow)
{
    start();
    // The page is not a plain copy of the sub-id: 16 selects page 17, 35 selects 32, and 32
    // selects page 0x70 with another window value. The last two cases are refused and must leave
    // the window shut and the page at its old 0x11.
    const struct {
        uint32_t sub;
        int rc;
        uint8_t window, page;
    } cases[] = {
        {0, 0, 1, 0x82},  {3, 0, 1, 0x82},  {4, 0, 1, 0x80},   {7, 0, 1, 0x80},  {15, 0, 1, 16},
        {16, 0, 1, 17},   {254, 0, 1, 255}, {35, 0, 1, 32},    {86, 0, 1, 83},   {32, 0, 0x41, 0x70},
        {20, -1, 0, 0x11}, {8, -1, 0, 0x11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sub);
        // The model's registers and the driver's output image are both reset, so that neither
        // carries the previous case's page into this one.
        m->regs[R_WINDOW] = 0;
        m->regs[R_PAGE] = 0x11;
        setReg(s->pout, R_WINDOW, 0);
        setReg(s->pout, R_PAGE, 0x11);
        EXPECT_EQ(s->ops->con_open(s, QSFP_CON_PAGE | c.sub), c.rc);
        EXPECT_EQ(m->regs[R_WINDOW], c.window);
        EXPECT_EQ(m->regs[R_PAGE], c.page);
    }
    ASSERT_EQ(s->ops->con_open(s, QSFP_CON_PAGE | 16), 0);
    EXPECT_EQ(s->ops->con_close(s, QSFP_CON_PAGE | 16), 0);
    EXPECT_EQ(m->regs[R_WINDOW], 0) << "closing shuts the window";
    // Set in the model behind the driver's back: if the connection wrote a page after all, 0x33
    // would be gone.
    m->regs[R_PAGE] = 0x33;
    EXPECT_EQ(s->ops->con_open(s, QSFP_CON_NO_PAGE), 0);
    EXPECT_EQ(m->regs[R_PAGE], 0x33) << "kind 1 selects nothing";
    con_fini();
}

TEST_F(Qsfp40, EdcWritesGoThroughTheCagesMdioMaster)
{
    start();
    ASSERT_EQ(con_open(s, QSFP_CON_PAGE | 16), 0);  // page 17: cage 1
    // Cleared after the open, so that the log starts with the EDC access itself and not with the
    // page selection.
    sim_log_clear();
    ASSERT_EQ(vx520_qsfp_edc_access_write(s, 1, 30, 0x1234), 0);
    // Register 217 takes the high byte and 218 the low one, for the address as for the data. EDC
    // register 30 goes out as address 0x101E in MMD 30, then 0x1234 as 0x34 and 0x12. Register 221
    // is the control: 0x47 follows the loaded address, 0x4F the loaded data, and the final 0 ends
    // the access.
    const std::vector<window_write> golden = {{221, 0x46}, {220, 0},    {217, 0x10}, {218, 0x1E},
                                              {219, 30},   {221, 0x47}, {221, 0x46}, {218, 0x34},
                                              {217, 0x12}, {221, 0x4F}, {221, 0}};
    EXPECT_EQ(window_writes(217, 221), golden);
    EXPECT_EQ(edc(1, 30), 0x1234);
    // The mirror has one byte for a register, so of 0x1234 it keeps 0x34.
    EXPECT_EQ(lane(1)[30], 0x34) << "the low byte cached";

    sim_log_clear();
    ASSERT_EQ(vx520_qsfp_edc_access_write(s, 2, 5, 0x00AB), 0);
    std::vector<window_write> w = window_writes(217, 221);
    // Port 2 is in the same cage, so the page opened above still serves. The size is asserted
    // before indexing, and w[1] shows the port's place within the cage, 1 instead of 0.
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(w[1], window_write(220, 1));
    EXPECT_EQ(w[2], window_write(217, 0x80));
    EXPECT_EQ(w[3], window_write(218, 0x05));
    EXPECT_EQ(w[4], window_write(219, 1)) << "register 5: MMD 1 address 0x8005";
    EXPECT_EQ(edc(2, 5), 0xAB);
    con_fini();
}

TEST_F(Qsfp40, MasterFaultsEndTheirWaitsWithTheirLines)
{
    start();
    manual_clock();
    // `lines` is the exact number of messages in one failed write: 12 for an ignored or refused
    // bus request, 1 for a master that stays busy.
    const struct {
        const char *name;
        bool ignore, refuse, busy;
        const char *line;
        int lines;
    } cases[] = {
        {"grant ignored", true, false, false, "bus request ignored (02)", 12},
        {"grant refused", false, true, false, "bus request error (04)", 12},
        {"busy for ever", false, false, true, "GO busy error", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All three flags are assigned in each round, which also takes back the previous case's
        // fault.
        m->mdio[0].ignore_requests = c.ignore;
        m->mdio[0].refuse_requests = c.refuse;
        m->mdio[0].busy_forever = c.busy;
        ASSERT_EQ(con_open(s, QSFP_CON_PAGE | 16), 0);
        testlog::clear();
        EXPECT_EQ(vx520_qsfp_edc_access_write(s, 1, 100, 0), -1);
        EXPECT_EQ(testlog::count(c.line), c.lines);
        EXPECT_TRUE(testlog::contains("edc_reg_address error"));
        con_fini();
    }
    // A fresh master drops the faults and whatever state they left. The write must then succeed,
    // which shows that the driver keeps no error of its own.
    m->mdio[0] = sim_qsfp40_master{};
    ASSERT_EQ(con_open(s, QSFP_CON_PAGE | 16), 0);
    EXPECT_EQ(vx520_qsfp_edc_access_write(s, 1, 100, 0), 0) << "the master is well again";
    con_fini();
}

TEST_F(Qsfp40, VendorPageOnOnePollThresholdsOnTheNextThenPortsReportTheChange)
{
    start();
    fill_cage(1);
    int32_t v = 0;
    // The first poll fetches page 0 into the mirror and sets bit 0 of the cage flags, the second
    // fetches page 3 and sets bit 1. The ports report nothing until both are in.
    slot_poll();
    const uint8_t *cage1 = s->pmem->bank + QSFP_PMEM_CAGE;
    EXPECT_EQ(cage1[0], 0x40);
    EXPECT_EQ(cage1[127], 0x40 + 63);
    EXPECT_EQ(s->pmem->bank[QSFP_PMEM_CAGE_FLAGS], 0x01) << "vendor data read";
    EXPECT_EQ(s->pmem->bank[QSFP_PMEM_THRESH], 0) << "thresholds not yet";
    EXPECT_EQ(changed(1, &v), -1);

    slot_poll();
    EXPECT_EQ(s->pmem->bank[QSFP_PMEM_CAGE_FLAGS], 0x03);
    EXPECT_EQ(s->pmem->bank[QSFP_PMEM_THRESH], 0x30);
    // The slot's poll also polls one port, whose pluggable layer takes its
    // change at once; the others still hold theirs.
    uint8_t pending = s->pmem->bank[QSFP_PMEM_CHANGED];
    EXPECT_EQ(pending & 0xF0, 0);
    EXPECT_GE(__builtin_popcount(pending), 3);
    // A port whose bit is still set answers once with 1 and then with -1. The port already polled
    // has lost its bit and answers -1 straight away.
    for (int32_t n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        if (pending & (1 << (n - 1))) {
            EXPECT_EQ(changed(n, &v), 0);
            EXPECT_EQ(v, 1);
        }
        EXPECT_EQ(changed(n, &v), -1) << "once";
    }
    EXPECT_EQ(changed(5, &v), -1) << "cage 2 is empty";
    EXPECT_EQ(m->cages[0]->pluggable->pages[0][127 - 127], 0x40) << "page select back to 0";

    uint8_t buf[200];
    // Asking for more than an area holds gives the area's size: 200 becomes 128 for the lower page
    // and 96 for the upper one. The vendor area starts at index 96 of page 0, hence 0x60.
    const struct {
        int area, length, want;
        uint8_t first;
    } areas[] = {
        {SG_AREA_BASE, 64, 64, 0x40},    {SG_AREA_EXT, 32, 32, 0x40},  {SG_AREA_VENDOR, 32, 32, 0x60},
        {SG_AREA_DIAG, 200, 128, 0x0D},  {SG_AREA_QSFP_UPPER, 200, 96, 0x30},
        {SG_AREA_PAGE_SELECT, 1, 0, 0},  // mended: nothing moved answers 0
    };
    poll_system();  // the port poll reads the lower page
    for (const auto &a : areas) {
        SCOPED_TRACE(a.area);
        memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(ops(2)->getPluggablesData(port(2), a.area, 0, buf, a.length), a.want);
        if (a.want) {
            EXPECT_EQ(buf[0], a.first);
        }
    }
    char vendor[51] = {};
    ops(3)->getVendorInfo(port(3), vendor, sizeof vendor);
    EXPECT_NE(vendor[0], 0) << "the pluggable ports read the cached pages";
}

// A port is identified from its own cage's pages only: the slot reads one
// page a poll, and until both of a cage's are in, its block holds zeros
// that would identify a part with no bit rate: its ports show no part yet.
TEST_F(Qsfp40, APortIsIdentifiedOnlyFromItsOwnCagesPages)
{
    start();
    fill_cage(1);
    fill_cage(2);
    testlog::clear();
    // Two cages with two pages each need four reads at one page a poll, so six passes leave room
    // for the ports to follow.
    for (int pass = 1; pass <= 6; pass++) {
        SCOPED_TRACE(pass);
        poll_system();
        const uint8_t flags = s->pmem->bank[QSFP_PMEM_CAGE_FLAGS];
        for (int32_t n : {1, 5}) {
            // Cage 1 owns flag bits 0 and 1, cage 2 bits 2 and 3. Presence is compared with the
            // flags on every pass, so a port that shows its part too early fails as well as one
            // that never shows it.
            const uint8_t both = n == 1 ? 0x03 : 0x0C;
            int32_t present = -1;
            ASSERT_EQ(ops(n)->getPresent(port(n), &present), 0);
            EXPECT_EQ(present, (flags & both) == both ? 1 : 0) << "port " << n;
        }
    }
    EXPECT_EQ(s->pmem->bank[QSFP_PMEM_CAGE_FLAGS], 0x0F);
    EXPECT_FALSE(testlog::contains("doesn't seem to support any bit rate"));
    EXPECT_FALSE(testlog::contains("marking changed"));
    for (int32_t n : {1, 5}) {
        char vendor[51] = {};
        ops(n)->getVendorInfo(port(n), vendor, sizeof vendor);
        EXPECT_NE(vendor[0], 0) << "port " << n;
    }
}

TEST_F(Qsfp40, ModeAndProtocolFromTheDipSwitches)
{
    start(R"(, "mode": 2, "protocol": 1)");
    int32_t v = 0;
    slot_ops()->getOperationType(s, &v, GET_OP_OPER);
    EXPECT_EQ(v, 38);
    EXPECT_EQ(get(ops(1)->getProto, 1, GET_OP_JUMPER), 41) << "the first entry of DIP code 1";
    EXPECT_EQ(m->regs[R_PROTO] & 0x3F, 3) << "its value applied at set-up";
    EXPECT_EQ(get(ops(1)->getProto, 1, GET_OP_OPER), 41);

    test_octets caps(16, {}, 0xEE);
    ASSERT_EQ(ops(1)->getProtoCapabilities(port(1), caps.os(), GET_OP_OPER), 0);
    ASSERT_EQ(caps.cur_len(), 10u);
    // Capability bits count from the most significant one: 39 is byte 4, mask 0x01, and 71 is byte
    // 8, mask 0x01. Ten bytes hold the numbers 0 to 79.
    EXPECT_EQ(caps.data()[39 / 8] & (0x80 >> (39 % 8)), 0x80 >> (39 % 8)) << "39 in the multiplexer table";
    EXPECT_EQ(caps.data()[71 / 8] & (0x80 >> (71 % 8)), 0) << "71 is the repeater's";

    // Switches set to no mode: said once when seen, once when right again,
    // however often the type is asked and the module polled meanwhile.
    m->regs[201] = 0x01 | 0x10;  // managed, F7 on, F8 off
    testlog::clear();
    for (int i = 0; i < 3; i++) {
        poll_system();
        slot_ops()->getOperationType(s, &v, GET_OP_OPER);
        EXPECT_EQ(v, 1);
    }
    EXPECT_EQ(testlog::count("SW2-F7/F8 should NOT be On/Off."), 1);
    EXPECT_EQ(testlog::count("is NOT OPERATIONAL."), 1);
    m->regs[201] = 0x01 | 0x20;
    for (int i = 0; i < 2; i++)
        poll_system();
    EXPECT_EQ(testlog::count("DIP-switch setting at 1.4 is supported again."), 1);
    // The log was not cleared after the switches were set right, so this count spans both phases:
    // recovery must not repeat the complaint.
    EXPECT_EQ(testlog::count("Unsupported DIP-switch setting"), 1);
}

TEST_F(Qsfp40, ProtocolSetWaitsForTheConfigurationAndRefusesForeignIds)
{
    start();
    manual_clock();
    EXPECT_EQ(ops(1)->setProto(port(1), 39, SET_OP_CHECK), -95) << "not in the repeater table";
    ASSERT_EQ(ops(1)->setProto(port(1), 72, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->regs[R_PROTO] & 0x3F, 37);
    // With a configuration that never ends the setter gives up after ten progress lines and
    // returns -1. It waits before it writes, so the register still holds 37, the value for
    // protocol 72.
    m->config_forever = true;
    testlog::clear();
    EXPECT_EQ(ops(1)->setProto(port(1), 71, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("set failed, speed-check-busy"));
    EXPECT_EQ(testlog::count("Protocol config in progress ..."), 10);
    EXPECT_EQ(m->regs[R_PROTO] & 0x3F, 37) << "nothing written";
}

// Was: each poll waited up to 5 s for a protocol configuration in progress
// (the slowest the model allows shows it for 1,000 reads after a write).
// A poll waits about a second; the module's reads go on at a later pass.
TEST_F(Qsfp40, AConfigurationInProgressHoldsAPassAboutASecond)
{
    start(R"(, "config_reads": 1000)");
    manual_clock();
    // Puts the model into the state just after a protocol write, with 1,000 reads to go, without
    // making a write.
    m->config_left = m->config_reads;
    int passes = 0;
    // The limit of 200 passes ends the loop if the driver stops reading, and the check after it
    // then fails.
    for (; m->config_left > 0 && passes < 200; passes++) {
        const int64_t t0 = clock_monotonic_ms();
        poll_system();
        EXPECT_LE(clock_monotonic_ms() - t0, 1500) << "pass " << passes;
    }
    EXPECT_EQ(m->config_left, 0u);
    EXPECT_GT(passes, 5) << "the wait went on over passes";
    testlog::clear();
    poll_system();
    EXPECT_FALSE(testlog::contains("Protocol config in progress")) << "reads again once configured";
}

TEST_F(Qsfp40, GeneratorStartAndStopWriteTheEdc)
{
    start();
    // Port 5 is port 1's partner here. Its loopback is switched on first, so that there is
    // something for the generator's start to clear.
    ASSERT_EQ(ops(5)->setLoopback(port(5), ON, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->regs[R_PORT5] & 0x40, 0x40);
    ASSERT_EQ(ops(1)->setPrbsGenPatternIndex(port(1), 5, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(1)->setPrbsGenAction(port(1), START, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->regs[R_PORT5] & 0x40, 0) << "the partner's loopback cleared";
    EXPECT_EQ(edc(1, 23), 8);
    EXPECT_EQ(edc(1, 21), 0x2E);
    // Worked through: 0x34 & 0xCB is 0x00, and with 0x14 set the register reads 0x14. Stopping
    // brings back 0x34.
    EXPECT_EQ(edc(1, 18), 0x14) << "(0x34 & 0xCB) | 0x14 after set-up";
    EXPECT_EQ(edc(1, 101), 0);
    EXPECT_EQ(edc(1, 100), 0x13);
    EXPECT_EQ(get(ops(1)->getPrbsGenAction, 1), START);
    EXPECT_EQ(get(ops(1)->getPrbsGenPatternIndex, 1), 5);
    EXPECT_EQ(read(ops(1)->getPrbsGenStatus, 1), 4);
    ASSERT_EQ(ops(1)->setPrbsGenAction(port(1), STOP, SET_OP_COMMIT), 0);
    EXPECT_EQ(edc(1, 100), 0);
    EXPECT_EQ(edc(1, 18), 0x34);
    EXPECT_EQ(edc(1, 23), 2);
    EXPECT_EQ(get(ops(1)->getPrbsGenPatternIndex, 1), 1) << "disabled";
    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), 4, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(1)->setPrbsGenPatternIndex(port(1), 7, SET_OP_CHECK), -95);

    test_octets pattern_caps(4, {}, 0xEE);
    ASSERT_EQ(ops(1)->getPrbsGenPatternCaps(port(1), pattern_caps.os()), 0);
    EXPECT_EQ(pattern_caps.cur_len(), 2u);
    // 0x3E with bits counted from the most significant one offers the patterns 2 to 6, which
    // agrees with index 7 being refused above.
    EXPECT_EQ(pattern_caps.data()[0], 0x3E);

    manual_clock();
    m->config_forever = true;
    testlog::clear();
    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), START, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("Pattern-gen start failed. Module is busy."));
}

TEST_F(Qsfp40, UntimedCheckerCountsFromItsPersistedStart)
{
    start(R"(, "ticks_per_scan": 1000)");
    manual_clock();
    ASSERT_EQ(ops(2)->setPrbsCheckPatternIndex(port(2), 4, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(2)->setPrbsCheckAction(port(2), START, SET_OP_COMMIT), 0);
    EXPECT_EQ(edc(2, 84), 0x52) << "pattern 2 | 0x50: continuous";
    EXPECT_EQ(edc(2, 26), 2);
    // Page 255 keeps three arrays with one entry a port: 4-byte update intervals from 0, 4-byte
    // durations from 32 and 8-byte start times from 64. Port 2's start is thus at 64 + 8, and its
    // value is the manual clock's 5000 s.
    EXPECT_EQ(get_be64(m->persist.data() + 64 + 8), 5000u) << "the start on page 255";
    slot_poll();
    EXPECT_EQ(get(ops(2)->getPrbsCheckAction, 2), START);
    clock_manual_advance(125 * SECOND_NS);
    EXPECT_EQ(read(ops(2)->getPrbsCheckProgress, 2), 125);

    // The port plugged in again reads its start back from page 255.
    ASSERT_EQ(port(2)->ops->plugin(port(2)), 0);
    EXPECT_EQ(read(ops(2)->getPrbsCheckProgress, 2), 125);

    // A start beyond now (the card rebooted) is re-based (mended).
    put_be64(m->persist.data() + 64 + 8, 9000);
    testlog::clear();
    ASSERT_EQ(port(2)->ops->plugin(port(2)), 0);
    EXPECT_TRUE(testlog::contains("re-based"));
    EXPECT_EQ(get_be64(m->persist.data() + 64 + 8), 5125u);
    clock_manual_advance(10 * SECOND_NS);
    EXPECT_EQ(read(ops(2)->getPrbsCheckProgress, 2), 10);

    ASSERT_EQ(ops(2)->setPrbsCheckAction(port(2), STOP, SET_OP_COMMIT), 0);
    EXPECT_EQ(edc(2, 84), 0);
    EXPECT_EQ(edc(2, 26), 6);
    clock_manual_advance(10 * SECOND_NS);
    EXPECT_EQ(read(ops(2)->getPrbsCheckProgress, 2), 10) << "the last progress once stopped";
}

TEST_F(Qsfp40, TimedCheckerAt40GWritesItsTicksAndReportsStatusAndErrors)
{
    start();
    EXPECT_EQ(read(ops(3)->getPrbsCheckDurationMax, 3), -1) << "no duration stored";
    EXPECT_EQ(ops(3)->setPrbsCheckDuration(port(3), 6825, SET_OP_CHECK), -1);
    EXPECT_EQ(ops(3)->setPrbsCheckDuration(port(3), 6824, SET_OP_CHECK), 0);
    ASSERT_EQ(ops(3)->setPrbsCheckDuration(port(3), 3600, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(m->persist.data() + 32 + 8), 3600u) << "on page 255";
    EXPECT_EQ(read(ops(3)->getPrbsCheckDurationMax, 3), 6824);
    EXPECT_EQ(get(ops(3)->getPrbsCheckDuration, 3), 3600);
    EXPECT_EQ(get(ops(3)->getPrbsCheckDuration, 3, GET_OP_DEFAULT), -12345);
    ASSERT_EQ(ops(3)->setPrbsCheckAction(port(3), START, SET_OP_COMMIT), 0);
    // The duration in ticks, high byte first: 3600 s at 161,125,000 ticks a second is
    // 580,050,000,000, or 0x870DAC9880.
    const uint16_t ticks[] = {0x87, 0x0D, 0xAC, 0x98, 0x80};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(edc(3, 66 + i), ticks[i]) << i;
    EXPECT_EQ(edc(3, 84), 0x10) << "timed, pattern 0";
    EXPECT_EQ(edc(3, 85), 0) << "the rate code";

    // A scan now uses up one second of ticks, so a single poll moves the progress from 0 to 1.
    m->ticks_per_scan = 161125000;  // one second at 10312 Mb/s
    m->lanes[2].regs[86] = 0x10;
    slot_poll();
    EXPECT_EQ(get(ops(3)->getPrbsCheckAction, 3), START);
    EXPECT_EQ(read(ops(3)->getPrbsCheckProgress, 3), 1);
    const struct {
        uint16_t status;
        int32_t want;
    } statuses[] = {{0x10, 3}, {0x00, 4}, {0x02, 5}, {0x04, 6}, {0x08, 5}};
    for (const auto &c : statuses) {
        SCOPED_TRACE(c.status);
        m->lanes[2].regs[86] = c.status;
        slot_poll();
        EXPECT_EQ(read(ops(3)->getPrbsCheckStatus, 3), c.want);
    }
    // With all four error bytes at 0xFF the count is full and no longer a number to report, so the
    // getter answers -2.
    m->lanes[2].regs[86] = 0;
    for (int r = 80; r <= 83; r++)
        m->lanes[2].regs[static_cast<size_t>(r)] = 0xFF;
    slot_poll();
    EXPECT_EQ(read(ops(3)->getPrbsCheckErrors, 3), -2);

    // A failed results read keeps the mirror (mended).
    m->lanes[2].regs[80] = 0;
    m->results_nack = true;
    testlog::clear();
    slot_poll();
    EXPECT_TRUE(testlog::contains("PEM read failed"));
    EXPECT_EQ(lane(3)[80], 0xFF);
    m->results_nack = false;

    // The timer runs out: idle, the checker stopped.
    m->lanes[2].set_counter(0);
    slot_poll();
    EXPECT_EQ(read(ops(3)->getPrbsCheckStatus, 3), 2);
    EXPECT_EQ(edc(3, 84), 0) << "stopped";
    EXPECT_EQ(get(ops(3)->getPrbsCheckAction, 3), STOP);
}

TEST_F(Qsfp40, SettersRefuseBadValuesAndUnmanagedSlots)
{
    // On an unmanaged slot the DIP switches rule: getters answer from them and setters return -95,
    // even in the check phase. The generator's action reads 1, neither START nor STOP.
    start(R"(, "managed": 0, "lin": 1)");
    EXPECT_EQ(get(ops(1)->getLIN, 1, GET_OP_ADMIN), ON) << "the DIP switch";
    EXPECT_EQ(get(ops(1)->getLoopback, 1, GET_OP_OPER), OFF);
    EXPECT_EQ(ops(1)->setLIN(port(1), ON, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(1)->setPrbsCheckAction(port(1), START, SET_OP_CHECK), -95);
    EXPECT_EQ(get(ops(1)->getPrbsGenAction, 1), 1);
    EXPECT_EQ(get(ops(1)->getProto, 1, GET_OP_ADMIN), 71) << "the DIP protocol";
}

TEST_F(Qsfp40, LinLoopbackAndI2cSpeedOnAManagedSlot)
{
    start();
    // A value outside the setting's range gives -98, unlike the -95 for something the module does
    // not support.
    EXPECT_EQ(ops(2)->setLIN(port(2), 5, SET_OP_CHECK), -98);
    ASSERT_EQ(ops(2)->setLoopback(port(2), ON, SET_OP_COMMIT), 0);
    EXPECT_EQ(get(ops(2)->getLoopback, 2, GET_OP_OPER), ON);
    ASSERT_EQ(ops(2)->setLIN(port(2), ON, SET_OP_COMMIT), 0);
    EXPECT_EQ(get(ops(2)->getLIN, 2, GET_OP_OPER), ON);
    EXPECT_EQ(get(ops(2)->getLoopback, 2, GET_OP_OPER), OFF) << "LIN clears the loopback";

    EXPECT_EQ(get(ops(1)->getI2CSpeed, 1, GET_OP_DEFAULT), 3);
    EXPECT_EQ(get(ops(1)->getI2CSpeed, 1, GET_OP_OPER), 3) << "code 0 read at plug-in";
    EXPECT_EQ(ops(1)->setI2CSpeed(port(1), 1, SET_OP_CHECK), -95);
    // The port's speed value and the code in the register differ: speed 2 is written as 3, and the
    // code 0 found at plug-in reads as speed 3.
    ASSERT_EQ(ops(1)->setI2CSpeed(port(1), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->i2c_regs[201], 3);
    EXPECT_EQ(get(ops(1)->getI2CSpeed, 1, GET_OP_ADMIN), 2);
}

// Each port has its own control register (ports 1-4 at 28-31, 5-8 at
// 24-27): the driver writes a port's LIN, loopback or enable into its own
// register alone, in either cage.  (On a repeater the store's rules set the
// other ports of a group too, each through its own port.)
TEST_F(Qsfp40, APortsSettingMovesItsOwnRegisterAlone)
{
    start();
    // Port 3 maps to register 30 and port 6 to 25.
    auto reg_of = [](int32_t p) { return static_cast<size_t>(p <= 4 ? 27 + p : R_PORT5 + p - 5); };
    struct {
        const char *name;
        int32_t port;
        // PortOps holds function pointers, so this is a pointer to such a member. It lets one loop
        // call a different setter in each case.
        int (*PortOps::*set)(element *, int32_t, int);
        uint8_t bit;
    } cases[] = {
        {"LIN on port 1", 1, &PortOps::setLIN, 0x80},
        {"loopback on port 3", 3, &PortOps::setLoopback, 0x40},
        {"enable on port 2", 2, &PortOps::setEnable, 0x20},
        {"enable on port 6", 6, &PortOps::setEnable, 0x20},
        {"LIN on port 8", 8, &PortOps::setLIN, 0x80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew in each round, because the settings of earlier cases stay in the registers.
        uint8_t before[8];
        for (int32_t p = 1; p <= 8; p++)
            before[p - 1] = m->regs[reg_of(p)];
        ASSERT_EQ((ops(c.port)->*c.set)(port(c.port), ON, SET_OP_COMMIT), 0);
        // The flush needs the register connection open. It sends whatever the setter left in the
        // output image, so that the model can be compared.
        con_open(s, CON_ID_REGS);
        EXPECT_EQ(generic_reg_flush(s), 0);
        con_close();
        for (int32_t p = 1; p <= 8; p++)
            EXPECT_EQ(m->regs[reg_of(p)], p == c.port ? before[p - 1] | c.bit : before[p - 1]) << "port " << p;
    }
}

TEST_F(Qsfp40, AHiddenLinkFlapIsReportedOnceFromTheLatch)
{
    start("", R"(, "pluggables": [)" + qsfp_desc(1) + "]");
    poll_system();
    ASSERT_EQ(read(ops(1)->getLink, 1), 4);
    // The link itself stays up and the latch alone remembers the drop. Two polls follow, so that a
    // latch left set would show as a second pair of events.
    m->regs[9] = 0x10;  // port 1's receive latch
    mark_events();
    poll_system();
    poll_system();
    EXPECT_EQ(events("Port 1.4.1 Link Down"), 1);
    EXPECT_EQ(events("Port 1.4.1 Link Changed"), 1);
    EXPECT_EQ(m->regs[9], 0) << "the latch cleared";
    m->rx_los[0] = true;
    poll_system();
    EXPECT_EQ(read(ops(1)->getLink, 1), 2);
}

TEST_F(Qsfp40, PrbsTrapsAndTheStatusUpdateInterval)
{
    start(R"(, "ticks_per_scan": 1000)");
    manual_clock();
    mark_events();
    ASSERT_EQ(ops(6)->setPrbsGenAction(port(6), START, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(6)->setPrbsGenAction(port(6), STOP, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(6)->setPrbsGenAction(port(6), STOP, SET_OP_COMMIT), 0);
    EXPECT_EQ(events("Port 1.4.6 prbs Generator Started"), 1);
    EXPECT_EQ(events("Port 1.4.6 prbs Generator Stopped"), 1) << "not again while stopped";

    ASSERT_EQ(ops(6)->setPrbsCheckUpdateFreq(port(6), 1, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(m->persist.data() + 4 * 5), 1u) << "on page 255";
    ASSERT_EQ(ops(6)->setPrbsCheckAction(port(6), START, SET_OP_COMMIT), 0);
    EXPECT_EQ(events("Port 1.4.6 prbs Checker Started"), 1);
    m->lanes[5].regs[86] = 0x10;
    slot_poll();
    int32_t v = 0;
    // The sync event belongs to the change of state, not to the reading, so asking three times
    // must still log it once.
    for (int i = 0; i < 3; i++)
        ops(6)->getPrbsCheckStatus(port(6), &v);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(events("Port 1.4.6 prbs Checker Sync In"), 1) << "once";
    // Progress is read every 30 s but the interval is one minute, so six reads give three updates.
    // The event is raised while the progress is read, as nothing else runs in this loop.
    for (int minute = 0; minute < 3; minute++) {
        clock_manual_advance(30 * SECOND_NS);
        ops(6)->getPrbsCheckProgress(port(6), &v);
        clock_manual_advance(30 * SECOND_NS);
        ops(6)->getPrbsCheckProgress(port(6), &v);
    }
    EXPECT_EQ(v, 180);
    EXPECT_EQ(events("Port 1.4.6 prbs Checker Status Update"), 3) << "one a minute";
    ASSERT_EQ(ops(6)->setPrbsCheckAction(port(6), STOP, SET_OP_COMMIT), 0);
    EXPECT_EQ(events("Port 1.4.6 prbs Checker Stopped"), 1);
}

}  // namespace
