// The 3G repeater module's driver in process against its model: the module
// in slot 4 of the kit's sbt chassis.  The private register device behind
// the proxy engine is read back from the model, the order of the poll's
// transfers from the kit's transaction log.
#include "sbtd/slots/advanced/vx520_fjw3g_3r.h"

#include "libhearth/clock.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "simhw/modules/vx520_fjw3g_3r.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the 3G repeater module's driver against a simulated module and checks both what it answers
// and what it puts on the bus. start() builds the kit, prepares the model, starts the daemon and
// polls once; the tests then commit settings and follow them from the driver's register images to
// the model. The module has ordinary registers and a private device behind a proxy engine, and
// changes for the private device wait for a poll. Other tests inject transfer faults, read the
// transaction log for the order of the writes, or start the module with switches that make it
// unmanaged.
constexpr int32_t FJ_SLOT = 4;
constexpr uint32_t FJ_ADDR = 0x23;  // the controller of slot 4
constexpr uint32_t PEM_ADDR = 0x58;
// Chassis 1, slot 4 gives 104000, so port 3 has ifIndex 104003.
constexpr int32_t IFINDEX_BASE = 100000 + FJ_SLOT * 1000;

// The module's registers and the driver's private bit functions.
constexpr uint32_t R_CHANGED = 8, R_PORT1 = 24, R_CONTROL = 209, R_XP = 213, R_MARK = 251;
// Both bits are in the port's own register. Port p's is at R_PORT1 + p - 1, so port 3's is
// register 26.
constexpr uint8_t PORT_TXDIS_BIT = 0x20, PORT_SD_BIT = 0x08;
constexpr uint32_t F_XP_SELECT = 239, F_SELECT_CHANGED = 256;
constexpr uint32_t CON_DEVICE = 0x1001;
// The on/off settings of this driver use these numbers; 0 and 1 do not mean off and on here.
constexpr int32_t OFF = 2, ON = 3;

// A value can be seen in two places on each side. out() and pm() read the driver's images of the
// ordinary registers and of the private device, while m->regs and m->device are the model's
// contents. A commit to the private device shows in pm() at once and in m->device after a poll.
class Fjw3gModule : public ModuleKitTest<sim_fjw3g_block, sim_fjw3g_of> {
protected:
    // The module with its model's parameters and pluggables; `before` runs
    // on the model before the daemon first sees it.
    void start(const std::string &params = "", const std::string &pluggables = "",
               const std::function<void(sim_fjw3g_block *)> &before = {})
    {
        // With no pluggables the member is left out altogether; otherwise the list is closed here
        // and joined to the slot's JSON.
        std::string extra = pluggables.empty() ? "" : R"(, "pluggables": [)" + pluggables + "]";
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 4, "board_id": 436, "model": {"name": "vx520_fjw3g_3r")" +
                  params + "}" + extra + "}]}");
        // A fatal assertion inside a helper returns from that helper alone. Without this test
        // start() would go on with a kit that was not built.
        if (HasFatalFailure())
            return;
        m = sim_fjw3g_of(FJ_SLOT);
        ASSERT_NE(m, nullptr);
        if (before)
            before(m);
        // The daemon starts after `before` has run, so the driver's set-up already meets the
        // faults that a test placed in the model.
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(FJ_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        // One poll is done before a test begins, so tests start from a module that has been
        // plugged in and polled.
        poll_system();
    }

    // Reads the driver's image of the private device, which can be ahead of the device until the
    // next poll.
    uint8_t pm(int32_t at) { return s->pmem->bank[at]; }
    uint8_t out(int32_t at) { return static_cast<uint8_t>(getReg(s->pout, at)); }
    // Port p's two-bit zone register in the private image.
    uint32_t zone_reg(int32_t p) { return (pm(FJW3G_PMEM_ZONES) >> (2 * (p - 1))) & 3; }
    // The value starts as 0xDEAD, so a read that succeeds without storing a result does not pass
    // for a real 0 or 1.
    uint32_t field(uint32_t func, int32_t idx = 0, int get_op = GET_OP_ADMIN)
    {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(bitGet(s, func, idx, &v, get_op), 0) << func;
        return v;
    }
    int32_t slot_get(csl_get_int_fn fn, int get_op)
    {
        // The return code is dropped here; a getter that stores nothing shows up as -12345 in the
        // caller's comparison.
        int32_t v = -12345;
        fn(s, &v, get_op);
        return v;
    }
    int32_t led(int n)
    {
        int32_t c = -1;
        slot_ops()->getLedColor(s, n, &c);
        return c;
    }
    // The pairs' cross-point select in force, as the module reads it back.
    void set_xp_select(uint32_t x)
    {
        // The order matters: the commit changes the image, the flush writes it to the module, and
        // the refresh reads it back. Only then can the operating value equal x.
        ASSERT_EQ(bitSet(s, F_XP_SELECT, 0, x, SET_OP_COMMIT), 0);
        ASSERT_EQ(generic_reg_flush(s), 0);
        ASSERT_EQ(bitRegRefreshFunc(s, F_XP_SELECT, 0, 1), 0);
        ASSERT_EQ(field(F_XP_SELECT, 0, GET_OP_OPER), x);
    }
    // Keeps the I2C transfers of one device and one direction that moved data. Failed attempts
    // have no positive result and are left out, so retries do not appear twice.
    std::vector<sim_log_entry> log_of(uint32_t dev, bool write)
    {
        std::vector<sim_log_entry> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && e.dev == dev && ((e.flags & I2C_F_WRITE) != 0) == write && e.result > 0)
                out.push_back(e);
        return out;
    }
};

// Port 2's transmit fault is placed in the model before the daemon starts, so its recovery belongs
// to the set-up. The log must name port 2 and must not name port 1, whose pluggable is sound.
TEST_F(Fjw3gModule, PlugInBuildsFourSfpPortsTheRecordAndTheCaches)
{
    start("", kit_sfp(1) + "," + kit_sfp(2), [](sim_fjw3g_block *b) { b->cages[1]->tx_fail = true; });
    EXPECT_EQ(s->nmaxchildren, 4);
    EXPECT_EQ(s->pmem->nregs, FJW3G_PMEM_SIZE);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_EQ(s->flags & (ELEM_DETECT_BANK | ELEM_KEEPS_CONFIG | ELEM_XP_MAPPING),
              ELEM_DETECT_BANK | ELEM_KEEPS_CONFIG | ELEM_XP_MAPPING);
    for (int32_t n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        ASSERT_NE(port(n), nullptr);
        EXPECT_EQ(to_port(port(n))->row->code, 125u);
        EXPECT_EQ(port(n)->i2c_speed, ELEM_SPEED_25);
        EXPECT_EQ(port(n)->ops->csl_adjust, fjw3g_3r_Port_csl_adjust);
        // Not redundant, enabled: each port's cached zone follows its zone register.
        EXPECT_EQ(field(253, n), 1u);
        // The two-bit register counts zones from 0 and the cached zone counts from 1, so register
        // values 0 to 3 stand for zones 1 to 4.
        EXPECT_EQ(field(252, n), zone_reg(n) + 1);
    }
    char vendor[51] = {};
    ops(1)->getVendorInfo(port(1), vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "SIMULATED SFP");
    EXPECT_EQ(field(254), 2u) << "not redundant";
    EXPECT_EQ(vx520_fjw3g_3r_driver.dip_count, 12);
    EXPECT_STREQ(vx520_fjw3g_3r_driver.dip_rows[10].description, "SW2_3: Redundancy");
    EXPECT_EQ(field(241), 1u);
    EXPECT_TRUE(testlog::contains("Port " + std::string(ll_name(s)) + ".2 SFP TX FAIL recovered during initialization"));
    EXPECT_FALSE(testlog::contains(std::string(ll_name(s)) + ".1 SFP TX FAIL"));

    int32_t v = 0;
    slot_ops()->getMaxLed(s, &v);
    EXPECT_EQ(v, 9);
    char text[40];
    // LED 1 is the power LED. Port n then has LED 2n for diagnostics and LED 2n + 1 for the
    // pluggable, so port 4 ends at 9, the maximum, and 10 has no name.
    const std::vector<std::pair<int, const char *>> names = {
        {1, "Power"}, {2, "Digital Diagnostics"}, {3, "SFP Present"}, {9, "SFP Present"}, {10, "<unknown LED 10>"}};
    for (const auto &[n, name] : names) {
        slot_ops()->getLedDescription(s, n, text, sizeof text);
        EXPECT_STREQ(text, name) << n;
    }
    EXPECT_EQ(slot_get(slot_ops()->getOperationType, GET_OP_OPER), 4);
}

TEST_F(Fjw3gModule, TxFailPulsesTxDisableAtSetUp)
{
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4}, "management_slot": 1,
                  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                            {"slot": 4, "board_id": 436, "pluggables": [)" +
              kit_sfp(3) + "]}]}");
    m = sim_fjw3g_of(FJ_SLOT);
    ASSERT_NE(m, nullptr);
    // Index 2 is the cage of port 3. The fault has to be there before start_daemon(), because the
    // pulse is sent while the module is set up.
    m->cages[2]->tx_fail = true;
    start_daemon(false);
    std::vector<uint8_t> port3;
    // A write may cover several registers, so one counts if port 3's register, 26, lies inside it.
    // A write that starts at 24 has that register's byte at index 26 - 24 = 2.
    for (const sim_log_entry &e : log_of(FJ_ADDR, true))
        if (e.offset <= static_cast<int32_t>(R_PORT1 + 2) &&
            e.offset + static_cast<int32_t>(e.bytes.size()) > static_cast<int32_t>(R_PORT1 + 2))
            port3.push_back(e.bytes[R_PORT1 + 2 - e.offset] & PORT_TXDIS_BIT);
    // The pulse is a write with the disable bit set, directly followed among port 3's writes by
    // one with it clear. Finding both in any order would not prove that the transmitter was
    // switched off and on again.
    std::vector<uint8_t> pulse = {PORT_TXDIS_BIT, 0};
    EXPECT_NE(std::search(port3.begin(), port3.end(), pulse.begin(), pulse.end()), port3.end());
}

TEST_F(Fjw3gModule, ZoneIfIndexSetsTheZoneRegisterAndTheEnable)
{
    start();
    // Zone 3 is stored as 2 in the register, and the same commit enables the port. The
    // administrative read answers from the image at once; the device has the value after the poll.
    ASSERT_EQ(ops(1)->setZoneIfIndex(port(1), IFINDEX_BASE + 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(zone_reg(1), 2u);
    EXPECT_EQ(field(PORT_ENABLE, 1), 1u);
    EXPECT_EQ(get(ops(1)->getZoneIfIndex, 1, GET_OP_ADMIN), IFINDEX_BASE + 3);
    poll_system();
    EXPECT_EQ(m->device[FJW3G_PMEM_ZONES] & 3, 2) << "written to the device";
    EXPECT_EQ(get(ops(1)->getZoneIfIndex, 1, GET_OP_OPER), IFINDEX_BASE + 3);
    EXPECT_EQ(m->regs[R_PORT1] & PORT_TXDIS_BIT, 0);

    // Zone 0 has no code in the two-bit register, where 0 means zone 1. It is expressed by
    // disabling the port, which sets the transmit disable bit at the poll.
    ASSERT_EQ(ops(1)->setZoneIfIndex(port(1), 0, SET_OP_COMMIT), 0);
    poll_system();
    EXPECT_EQ(m->regs[R_PORT1] & PORT_TXDIS_BIT, PORT_TXDIS_BIT) << "zone 0 disables the port";
    EXPECT_EQ(get(ops(1)->getZoneIfIndex, 1, GET_OP_ADMIN), 0);
    EXPECT_EQ(get(ops(1)->getZoneIfIndex, 1, GET_OP_OPER), 0) << "a disabled port forwards from no zone";

    // Refusals: another chassis, another slot, a zone past the ports.
    const struct {
        // Zone 5 shows the difference between the two operations: the support query accepts it
        // because the ifIndex names this module, and the check refuses it with -1 because there
        // are four ports. A foreign chassis or slot is refused before that.
        const char *name;
        int32_t ifindex;
        int set_op;
        int rc;
    } cases[] = {
        {"chassis 2", 200000 + FJ_SLOT * 1000 + 1, SET_OP_CHECK, CSL_REFUSED},
        {"slot 3", 100000 + 3 * 1000 + 1, SET_OP_CHECK, CSL_REFUSED},
        {"negative", -5, SET_OP_CHECK, CSL_REFUSED},
        {"zone 5", IFINDEX_BASE + 5, SET_OP_SUPPORTED, 0},
        {"zone 5 checked", IFINDEX_BASE + 5, SET_OP_CHECK, -1},
        {"zone 4 checked", IFINDEX_BASE + 4, SET_OP_CHECK, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ops(2)->setZoneIfIndex(port(2), c.ifindex, c.set_op), c.rc);
    }
    EXPECT_EQ(get(ops(2)->getZoneIfIndex, 2, GET_OP_DEFAULT), IFINDEX_BASE + 1) << "the pair partner";
}

// The chassis number is changed under the running driver to show that ifIndexes are built from the
// slot's location. With chassis 2 the module owns 204003 and refuses 104003.
TEST_F(Fjw3gModule, ChassisTwoModuleReadsBackItsOwnIfIndex)
{
    start();
    const uint32_t chassis = s->loc.idx[0];
    s->loc.idx[0] = 2;
    const int32_t own = 200000 + FJ_SLOT * 1000 + 3;
    EXPECT_EQ(ops(1)->setZoneIfIndex(port(1), IFINDEX_BASE + 3, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(ops(1)->setZoneIfIndex(port(1), own, SET_OP_COMMIT), 0);
    EXPECT_EQ(get(ops(1)->getZoneIfIndex, 1, GET_OP_ADMIN), own);
    // The location is put back so that the kit is taken down with the chassis it was built with.
    s->loc.idx[0] = chassis;
}

TEST_F(Fjw3gModule, LoopbackAndRedundancyDriveTheZoneRegisters)
{
    start();
    // Zone register value 1 is zone 2, the port itself. Both cross-point bits are set while the
    // loopback is on.
    ASSERT_EQ(ops(2)->setLoopback(port(2), ON, SET_OP_COMMIT), 0);
    EXPECT_EQ(zone_reg(2), 1u) << "a looped port forwards to itself";
    EXPECT_EQ((out(R_XP) >> 3) & 3, 3);
    ASSERT_EQ(ops(2)->setLoopback(port(2), OFF, SET_OP_COMMIT), 0);

    // Select 2 has the low bit clear, so port 1 is active in pair 1-2, and the high bit set, so
    // port 4 is active in pair 3-4. It must be in force before redundancy is turned on, since the
    // zones written then follow from it.
    set_xp_select(2);
    ASSERT_EQ(slot_ops()->setRedundancy(s, 1, SET_OP_CHECK), CSL_REFUSED);
    ASSERT_EQ(slot_ops()->setRedundancy(s, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(field(254), 3u);
    // Ports 1 and 2 take zone 4, stored as 3, and ports 3 and 4 take zone 1, stored as 0: each
    // pair receives from the active port of the other.
    const uint32_t want[] = {3, 3, 0, 0};
    for (int32_t p = 1; p <= 4; p++)
        EXPECT_EQ(zone_reg(p), want[p - 1]) << p;
    EXPECT_EQ((out(R_XP) >> 3) & 3, 0) << "redundant without loopback";
    EXPECT_EQ(out(R_CONTROL) & 0x80, 0) << "BLKXPSEL clear";
    EXPECT_EQ(slot_get(slot_ops()->getOperationType, GET_OP_OPER), 12);
    EXPECT_EQ(slot_get(slot_ops()->getRedundancy, GET_OP_ADMIN), 3);

    // A loopback overrides the pair's shared zone for this port: port 4 goes to itself, stored as
    // 3. The cross-point bits and BLKXPSEL, clear without a loopback, are now set.
    ASSERT_EQ(ops(4)->setLoopback(port(4), ON, SET_OP_COMMIT), 0);
    EXPECT_EQ(zone_reg(4), 3u);
    EXPECT_EQ((out(R_XP) >> 3) & 3, 3);
    EXPECT_EQ(out(R_CONTROL) & 0x80, 0x80) << "BLKXPSEL with a loopback";
    int32_t lb = 0;
    EXPECT_EQ(ops(4)->getLoopback(port(4), &lb, GET_OP_ADMIN), 0);
    EXPECT_EQ(lb, ON);
}

TEST_F(Fjw3gModule, ProtocolWritesTheRateRowAndThePollClearsTheChangeBit)
{
    start();
    EXPECT_EQ(ops(1)->setProto(port(1), 99, SET_OP_SUPPORTED), CSL_REFUSED);
    ASSERT_EQ(ops(1)->setProto(port(1), 33, SET_OP_COMMIT), 0);
    const int32_t r = FJW3G_PMEM_RATE;
    // 0x85 is the row's value 0x05 with the change bit 0x80 on top. The bit stays until the poll
    // has written the row, and then 0x05 remains in both the image and the device.
    EXPECT_EQ(pm(r), 0x85);
    EXPECT_EQ(pm(r + 1), 6);
    EXPECT_EQ(pm(r + 10), 64);
    EXPECT_EQ(pm(r + 6), 144);
    EXPECT_EQ(pm(r + 2), 240);
    EXPECT_EQ(pm(r + 3), 132);
    EXPECT_EQ(pm(4), 2);
    EXPECT_EQ(out(R_MARK) & 0x0F, 1);
    EXPECT_EQ(get(ops(1)->getProto, 1, GET_OP_ADMIN), 33);
    EXPECT_EQ(get(ops(1)->getSpeed, 1, GET_OP_ADMIN), 3);
    EXPECT_EQ(get(ops(2)->getProto, 2, GET_OP_ADMIN), 2) << "untouched port: no row";
    EXPECT_EQ(get(ops(2)->getProto, 2, GET_OP_DEFAULT), 2);
    poll_system();
    EXPECT_EQ(pm(r), 0x05);
    EXPECT_EQ(m->device[r], 0x05);
    EXPECT_EQ(m->device[r + 2], 240);
    EXPECT_EQ(get(ops(1)->getProto, 1, GET_OP_OPER), 33);

    ASSERT_EQ(ops(2)->setProto(port(2), 35, SET_OP_COMMIT), 0);
    EXPECT_EQ(get(ops(2)->getSpeed, 2, GET_OP_ADMIN), 4);
    // The rows are 16 bytes apart, so port 2's begins at r + 16. The commit has filled the image
    // but has not touched the device yet.
    EXPECT_EQ(m->device[r + 16], 0) << "written at the next poll";
}

// The poll's transfers must come in a fixed order: ordinary registers, private device write,
// private device read, strobe on, strobe off, then the change bits. The searches are chained, each
// starting where the previous one matched.
TEST_F(Fjw3gModule, PollWritesRefreshesStrobesThenClearsTheChangeBits)
{
    start();
    ASSERT_EQ(ops(1)->setProto(port(1), 35, SET_OP_COMMIT), 0);
    // Two change bits are raised in the model, so the poll has something to acknowledge. Writing
    // the same 0x05 back clears them.
    m->regs[R_CHANGED] = 0x05;
    sim_log_clear();
    poll_system();
    const std::vector<sim_log_entry> log = sim_log();
    // A miss returns log.size(), and a search that starts there misses as well. One missing step
    // therefore breaks a comparison below instead of being skipped.
    auto find = [&log](size_t from, const std::function<bool(const sim_log_entry &)> &pred) {
        for (size_t i = from; i < log.size(); i++)
            if (log[i].kind == 'I' && log[i].result > 0 && pred(log[i]))
                return i;
        return log.size();
    };
    auto write_to = [](uint32_t dev) {
        return [dev](const sim_log_entry &e) { return e.dev == dev && (e.flags & I2C_F_WRITE); };
    };
    // This looks for the write that starts at port 1's rate row, which the protocol commit above
    // has made pending.
    const size_t pmem_write = find(0, [](const sim_log_entry &e) {
        return e.dev == PEM_ADDR && (e.flags & I2C_F_WRITE) && e.offset == FJW3G_PMEM_RATE;
    });
    const size_t pmem_read = find(pmem_write, [](const sim_log_entry &e) {
        return e.dev == PEM_ADDR && !(e.flags & I2C_F_WRITE);
    });
    // The strobe is a one-byte write to offset 0, first 1 and then 0. Comparing the whole byte
    // list keeps longer writes that pass over offset 0 from matching.
    const size_t strobe_on = find(pmem_read, [](const sim_log_entry &e) {
        return e.dev == PEM_ADDR && (e.flags & I2C_F_WRITE) && e.offset == 0 && e.bytes == std::vector<uint8_t>{1};
    });
    const size_t strobe_off = find(strobe_on, [](const sim_log_entry &e) {
        return e.dev == PEM_ADDR && (e.flags & I2C_F_WRITE) && e.offset == 0 && e.bytes == std::vector<uint8_t>{0};
    });
    const size_t changed = find(strobe_off, [](const sim_log_entry &e) {
        return e.dev == FJ_ADDR && (e.flags & I2C_F_WRITE) && e.offset == static_cast<int32_t>(R_CHANGED) &&
               e.bytes.size() == 1 && e.bytes[0] == 0x05;
    });
    EXPECT_LT(find(0, write_to(FJ_ADDR)), pmem_write) << "the registers' bank first";
    EXPECT_LT(pmem_write, pmem_read);
    EXPECT_LT(pmem_read, strobe_on);
    EXPECT_LT(strobe_on, strobe_off);
    EXPECT_LT(strobe_off, changed);
    ASSERT_LT(changed, log.size());
    EXPECT_EQ(m->regs[R_CHANGED], 0) << "the change bits written back clear";
    EXPECT_EQ(m->device[0] & 1, 0);
}

// The engine's windows and a cage never answer together: the poll opens
// the device through the connection layer, which closes it before a port's
// path selects a cage, and again before any path it opens elsewhere.
TEST_F(Fjw3gModule, ThePollsPortPathsMeetTheEngineOff)
{
    start("", kit_sfp(1) + "," + kit_sfp(2));
    constexpr uint32_t R_ACTIVE = 0, R_CAGE = 4;
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        // Both as the module holds them before the poll.
        uint8_t regs[2] = {m->regs[R_ACTIVE], m->regs[R_CAGE]};
        // The log is emptied after the two registers were copied, so replaying its writes onto
        // that copy follows the module's state through the poll.
        sim_log_clear();
        poll_system();
        int cage_selects = 0, both = 0;
        for (const sim_log_entry &x : sim_log()) {
            if (x.kind != 'I' || x.dev != FJ_ADDR || !(x.flags & I2C_F_WRITE) || x.result <= 0)
                continue;
            // One transfer can span both registers, so its bytes are applied one by one, with
            // index 0 for the engine and 1 for the cage.
            for (size_t i = 0; i < x.bytes.size(); i++) {
                const int64_t at = x.offset + static_cast<int64_t>(i);
                if (at == R_ACTIVE || at == R_CAGE)
                    regs[at == R_CAGE] = x.bytes[i];
            }
            // Values 24 to 27 count as a selected cage, and bit 0 of the other register as the
            // engine running. The test is made after the whole transfer, so a write that changes
            // both registers is judged by its final state.
            const bool cage = regs[1] >= 24 && regs[1] < 28;
            cage_selects += cage;
            both += cage && (regs[0] & 1);
        }
        // Without this check the zero below would also hold for a poll that never reached a cage.
        EXPECT_GT(cage_selects, 0) << "the ports' paths select their cages";
        EXPECT_EQ(both, 0);
        // Another slot's path after the poll leaves the engine off.
        element *nm = slot_at(1);
        ASSERT_NE(nm, nullptr);
        // Opening a path in slot 1 goes through the connection layer, which has to close what the
        // poll left open in slot 4.
        ASSERT_EQ(con_open(nm, CON_ID_REGS), 0);
        con_close();
        EXPECT_EQ(m->regs[R_ACTIVE] & 1, 0);
    }
}

TEST_F(Fjw3gModule, PrivateDeviceFlushesRetryOnTheManualClock)
{
    start();
    testclock::manual clock;
    const int64_t t0 = clock_monotonic_ms();
    testlog::clear();
    // Each failed flush try costs its two transfer attempts.
    sim_nack(TARGET_BACKPLANE, FJ_ADDR, 6);
    // Six refused transfers at two per try make tries 1 to 3 fail, and the fourth succeeds. The
    // clock has then advanced 300 ms, which is 100 ms for each failed try.
    EXPECT_EQ(vx520_fjw3g_3r_slot_con_open(s, CON_DEVICE), 0);
    EXPECT_EQ(clock_monotonic_ms() - t0, 300);
    for (int t = 1; t <= 3; t++)
        EXPECT_TRUE(testlog::contains("reg_flush fail try #" + std::to_string(t))) << t;
    EXPECT_TRUE(testlog::contains("reg_flush ok try #4"));
    EXPECT_FALSE(testlog::contains("try #5"));
    EXPECT_EQ(vx520_fjw3g_3r_slot_con_close(s, CON_DEVICE), 0);
    EXPECT_EQ(vx520_fjw3g_3r_slot_con_open(s, 0x1002), 0) << "another device of kind 1";
    sim_faults_clear(TARGET_BACKPLANE, FJ_ADDR);

    testlog::clear();
    // 1000 refusals are far more than the 20 that ten tries use up, so the open runs out of tries
    // and plug-in returns -1.
    sim_nack(TARGET_BACKPLANE, FJ_ADDR, 1000);
    con_init();  // the direct calls above went round the connection layer
    EXPECT_EQ(vx520_fjw3g_3r_slot_plugin(s), -1);
    EXPECT_TRUE(testlog::contains("con_open failed"));
    EXPECT_TRUE(testlog::contains("reg_flush fail try #10"));
    sim_faults_clear(TARGET_BACKPLANE, FJ_ADDR);
    EXPECT_EQ(generic_reg_flush(s), 0);
    EXPECT_EQ(m->regs[0] & 1, 0) << "the next flush after a failed open leaves the engine off";

    testlog::clear();
    // Here the module's own registers answer and only the private device is dead. Plug-in
    // therefore gets past the open and fails at the refresh of the bank, while a poll tolerates
    // the same fault and returns 0.
    m->device_nacks = -1;
    EXPECT_EQ(vx520_fjw3g_3r_slot_plugin(s), -1);
    EXPECT_TRUE(testlog::contains("bitRegRefreshBank failed"));
    EXPECT_EQ(vx520_fjw3g_3r_slot_poll(s), 0) << "a dead device is logged, the poll goes on";
    m->device_nacks = 0;
    // The direct refresh needs the engine prepared, so the path is opened before it and closed
    // after it.
    ASSERT_EQ(vx520_fjw3g_3r_slot_con_open(s, CON_DEVICE), 0);
    EXPECT_EQ(bitRegRefreshBank(s, BIT_BANK_PMEM), 0) << "the device answers again";
    EXPECT_EQ(vx520_fjw3g_3r_slot_con_close(s, CON_DEVICE), 0);
}

TEST_F(Fjw3gModule, LinkLocksOnAMappedPairAndLogsAMismatchOnce)
{
    start("", kit_sfp(1) + "," + kit_sfp(2));
    // Ports 1 and 2 forward to each other, 3 and 4 likewise.
    for (int32_t p = 1; p <= 4; p++)
        ASSERT_EQ(ops(p)->setZoneIfIndex(port(p), IFINDEX_BASE + (p % 2 ? p + 1 : p - 1), SET_OP_COMMIT), 0) << p;
    ASSERT_EQ(ops(1)->setProto(port(1), 35, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(2)->setProto(port(2), 35, SET_OP_COMMIT), 0);
    poll_system();
    EXPECT_EQ(read(ops(1)->getLink, 1), PORT_LINK_NO_SIGNAL);
    // With the zones mutual and the protocols equal, signal detect is the one condition still
    // lacking for a lock.
    m->regs[R_PORT1] |= PORT_SD_BIT;
    poll_system();
    EXPECT_EQ(read(ops(1)->getLink, 1), PORT_LINK_LOCK);
    // Bit 1 belongs to port 2. Port 1 keeps its own signal but drops from lock to signal detect,
    // because the lock also depends on the port it is mapped with.
    m->device[48] = 0x02;  // port 2 lost its PLL
    poll_system();
    EXPECT_EQ(read(ops(1)->getLink, 1), PORT_LINK_SIGNAL_DETECT);
    m->device[48] = 0;

    const std::string line =
        "Slot " + std::string(ll_name(s)) + " port 1 is mapped with 2 but not all ports have the same protocol setting.";
    testlog::clear();
    ASSERT_EQ(ops(2)->setProto(port(2), 33, SET_OP_COMMIT), 0);
    poll_system();
    // Two reads in the same mismatched state must give one log line, or the log would fill as the
    // link is read again and again.
    read(ops(1)->getLink, 1);
    read(ops(1)->getLink, 1);
    EXPECT_EQ(testlog::count(line), 1);
    // Equal protocols bring the lock back and end the first mismatch. The next one is new and is
    // logged again, and since the log is not cleared in between the count goes to 2.
    ASSERT_EQ(ops(2)->setProto(port(2), 35, SET_OP_COMMIT), 0);
    poll_system();
    EXPECT_EQ(read(ops(1)->getLink, 1), PORT_LINK_LOCK);
    ASSERT_EQ(ops(2)->setProto(port(2), 33, SET_OP_COMMIT), 0);
    poll_system();
    read(ops(1)->getLink, 1);
    EXPECT_EQ(testlog::count(line), 2) << "logged again after a change";
}

TEST_F(Fjw3gModule, SelectLinkInRedundantModeReachesTheCrossPointAtThePoll)
{
    start();
    EXPECT_EQ(ops(1)->setSelectLink(port(1), ON, SET_OP_COMMIT), CSL_REFUSED) << "not redundant";
    ASSERT_EQ(slot_ops()->setRedundancy(s, 3, SET_OP_COMMIT), 0);
    poll_system();
    ASSERT_EQ(ops(1)->setSelectLink(port(1), ON, SET_OP_COMMIT), 0);
    // Turning port 3 off makes its partner, port 4, the active one. Both choices are merely noted
    // as pending here and reach the cross-point at the poll, which then clears the flag.
    ASSERT_EQ(ops(3)->setSelectLink(port(3), OFF, SET_OP_COMMIT), 0);
    EXPECT_EQ(field(F_SELECT_CHANGED), 1u);
    EXPECT_EQ(get(ops(1)->getSelectLink, 1, GET_OP_ADMIN), ON);
    poll_system();
    EXPECT_EQ(field(F_SELECT_CHANGED), 0u);
    // The field has one bit per pair: the low bit clear selects port 1, the high bit set selects
    // port 4, together binary 10.
    EXPECT_EQ((m->regs[R_CONTROL] >> 1) & 3, 2) << "port 1 and port 4 active";
    EXPECT_EQ(get(ops(1)->getSelectLink, 1, GET_OP_OPER), ON);
    EXPECT_EQ(get(ops(2)->getSelectLink, 2, GET_OP_OPER), OFF);
    EXPECT_EQ(get(ops(4)->getSelectLink, 4, GET_OP_OPER), ON);
    EXPECT_EQ(get(ops(1)->getSelectLink, 1, GET_OP_DEFAULT), 1);
    int32_t v = 0;
    // An unknown kind of read is answered with an error code, not with a default value.
    EXPECT_EQ(ops(1)->getSelectLink(port(1), &v, 7), CSL_BAD_ARGUMENT);
}

TEST_F(Fjw3gModule, ProxyTargetStopsAtTheDeviceEnd)
{
    start();
    // Each byte holds its own offset, so the bytes read back show where in the device they came
    // from.
    for (uint32_t i = 0; i < SIM_FJW3G_DEVICE_SIZE; i++)
        m->device[i] = static_cast<uint8_t>(i);
    uint8_t buf[16];
    memset(buf, 0xEE, sizeof buf);
    char vendor[51] = {};
    ops(4)->getVendorInfo(port(4), vendor, sizeof vendor);  // leaves cage 4 selected
    // Reading the vendor data left a cage selected. Opening the device has to clear that
    // selection, because a cage and the engine must not answer together.
    ASSERT_EQ(con_open(s, CON_DEVICE), 0) << "the engine prepared";
    EXPECT_EQ(m->regs[4], 0) << "no cage in the way of the device";
    const uint32_t before = m->device_transfers;
    // Offset 300 lies past the device's end. The request reports all 16 bytes as done, yet no
    // transfer takes place and the buffer keeps its 0xEE.
    i2c_cmd beyond = {0, 0, 300, 16, TARGET_PROXY, buf};
    EXPECT_EQ(generic_i2c(s, &beyond), 16);
    EXPECT_EQ(m->device_transfers, before);
    EXPECT_EQ(buf[0], 0xEE) << "memory-only registers keep their bytes";
    // This read straddles the end: from 250 only 256 - 250 = 6 bytes exist. It returns 6, fills
    // the buffer with 250 to 255 and leaves the seventh byte alone.
    i2c_cmd tail = {0, 0, 250, 16, TARGET_PROXY, buf};
    EXPECT_EQ(generic_i2c(s, &tail), 6);
    EXPECT_EQ(m->device_transfers, before + 1);
    EXPECT_EQ(buf[0], 250);
    EXPECT_EQ(buf[5], 255);
    EXPECT_EQ(buf[6], 0xEE);
    EXPECT_EQ(vx520_fjw3g_3r_slot_con_close(s, CON_DEVICE), 0);
}

TEST_F(Fjw3gModule, GroupsAndLedColours)
{
    start("", kit_sfp(1) + "," + kit_sfp(2));
    const ElementOps *eo = s->ops;
    // Tag 279 groups ports by pair. Tag 280 follows the default rule until the module is
    // redundant, and then ports 1 and 4 belong together even across the pairs.
    EXPECT_EQ(eo->kid_same_group(s, 279, port(1), port(2)), 1);
    EXPECT_EQ(eo->kid_same_group(s, 279, port(3), port(4)), 1);
    EXPECT_EQ(eo->kid_same_group(s, 279, port(2), port(3)), 0);
    EXPECT_EQ(eo->kid_same_group(s, 280, port(1), port(4)), default_slot_kid_same_group(s, 280, port(1), port(4)));
    ASSERT_EQ(slot_ops()->setRedundancy(s, 3, SET_OP_COMMIT), 0);
    ASSERT_EQ(generic_reg_flush(s), 0);
    EXPECT_EQ(eo->kid_same_group(s, 280, port(1), port(4)), 1);

    m->regs[R_PORT1] |= PORT_SD_BIT;
    poll_system();
    // The signal bit is read back into the driver's registers before the LEDs are asked for. The
    // diagnostics bits are then set by hand, port 1 yellow, port 2 green and port 3 neither.
    ASSERT_EQ(bitRegRefreshFunc(s, PORT_SD, 1, 1), 0);
    ASSERT_EQ(bitSet(s, PORT_DD_LED_GREEN, 1, 0, SET_OP_COMMIT), 0);
    ASSERT_EQ(bitSet(s, PORT_DD_LED_YELLOW, 1, 1, SET_OP_COMMIT), 0);
    ASSERT_EQ(bitSet(s, PORT_DD_LED_GREEN, 2, 1, SET_OP_COMMIT), 0);
    ASSERT_EQ(bitSet(s, PORT_DD_LED_GREEN, 3, 0, SET_OP_COMMIT), 0);
    ASSERT_EQ(bitSet(s, PORT_DD_LED_YELLOW, 3, 0, SET_OP_COMMIT), 0);
    // Port 1 has yellow diagnostics and a signal: amber, green. Port 2 has green diagnostics and a
    // pluggable without signal: green, amber. Port 3 has neither diagnostics nor pluggable, so
    // both its LEDs are off.
    const int32_t want[] = {VX520_LED_GREEN, VX520_LED_AMBER, VX520_LED_GREEN, VX520_LED_GREEN,
                            VX520_LED_AMBER, VX520_LED_OFF,   VX520_LED_OFF};
    for (int n = 1; n <= 7; n++)
        EXPECT_EQ(led(n), want[n - 1]) << "LED " << n;
}

TEST_F(Fjw3gModule, UnmanagedModuleAnswersFromItsSwitches)
{
    // 210 bit 6 unmanaged, protocol switches at row 6 (100 Mb/s); 211 bit 2
    // redundant, cross-point select 1.
    start(R"(, "dip1": 70, "dip2": 5)");
    // 70 is 64 + 6, bit 6 plus row 6, and 5 is 4 + 1, the redundancy bit plus select 1. The
    // operating answer therefore comes from the switches, since an unmanaged module has no
    // administrative setting.
    EXPECT_EQ(slot_get(slot_ops()->getRedundancy, GET_OP_OPER), 3);
    int32_t v = 0;
    // The administrative read says that there is no value, but it still stores 1 for a caller that
    // ignores the code.
    EXPECT_EQ(slot_ops()->getRedundancy(s, &v, GET_OP_ADMIN), CSL_NO_VALUE);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(slot_get(slot_ops()->getOperationType, GET_OP_OPER), 12);
    // The settings belong to the switches now, so redundancy, protocol and enable are all refused
    // at the check.
    EXPECT_EQ(slot_ops()->setRedundancy(s, 2, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ops(1)->setProto(port(1), 33, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ops(1)->setEnable(port(1), ON, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(get(ops(1)->getProto, 1, GET_OP_OPER), 33);
    EXPECT_EQ(get(ops(1)->getProto, 1, GET_OP_JUMPER), 33);
    EXPECT_EQ(get(ops(1)->getSpeed, 1, GET_OP_OPER), 3);
    EXPECT_EQ(get(ops(1)->getSpeed, 1, GET_OP_JUMPER), 1);
    // x = 1 redundant: ports 1-2 to zone 4, ports 3-4 to zone 2; port 3 active.
    EXPECT_EQ(get(ops(1)->getZoneIfIndex, 1, GET_OP_JUMPER), IFINDEX_BASE + 4);
    EXPECT_EQ(get(ops(3)->getZoneIfIndex, 3, GET_OP_JUMPER), IFINDEX_BASE + 2);
    EXPECT_EQ(get(ops(3)->getSelectLink, 3, GET_OP_OPER), ON);
    EXPECT_EQ(get(ops(1)->getSelectLink, 1, GET_OP_OPER), OFF);
}

}  // namespace
