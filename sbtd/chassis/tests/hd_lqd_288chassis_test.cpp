// The 288-port three-stage chassis against the kit's chassis FPGA model of
// board 460, in process: chip writes of direct and routed connections,
// routing with rearrangement on prepared link use, read-back after a
// restart, chip health, supplies and fans.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_288chassis.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "simhw/chassis.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/simhw.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using xp288_writes = std::vector<std::vector<uint8_t>>;

// One lane per port: the port number doubles as the cross-point lane. The destination slot is not
// part of the pair; it is given by the slot element passed to the set call.
port_pair xp288_pair(uint32_t in_slot, uint32_t in_port, uint32_t out_port)
{
    return {.in_slot = in_slot, .in_port = in_port, .out_port = out_port, .in_xp = in_port, .out_xp = out_port};
}

// The counts of a copy as its route records and the prepared link use
// `extra` give them.
xp288_copy xp288_recount(const xp288_copy &c, const xp288_copy &extra)
{
    // Recomputes from scratch the counts that the driver keeps up step by step, so a link taken
    // twice or never given back shows as a difference. Starting from `extra` keeps the link use
    // that no route record explains.
    xp288_copy n = extra;
    for (uint32_t o = 1; o <= XP288_LANES; o++) {
        const xp288_route_rec &r = c.route[o];
        n.route[o] = r;
        // Input 0 means the lane has no route. Connections made inside one edge chip are in this
        // state too, as they use no middle chip and no links.
        if (!r.input)
            continue;
        // Middle chips are numbered 3 and 4, giving load[0] and load[1]. Bundles and links count
        // from 1 in the record and from 0 in the arrays, hence the other subtractions.
        n.load[r.middle - 3]++;
        n.fanout[r.input]++;
        n.link1_use[r.bundle1 - 1][r.link1 - 1]++;
        n.link2_use[r.bundle2 - 1][r.link2 - 1]++;
    }
    return n;
}

class Xp288Chassis : public KitTest {
protected:
    // The routing state belongs to the process and not to the chassis object, so it is emptied
    // before the kit is built, and again after the daemon's start so that nothing from the
    // start-up counts as a route.
    void SetUp() override
    {
        xp288_reset();
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 460, "revision": 1, "slots": 10},
                      "management_slot": 9,
                      "slots": [{"slot": 1, "board_id": 386}, {"slot": 2, "board_id": 386},
                                {"slot": 3, "board_id": 386}, {"slot": 5, "board_id": 386},
                                {"slot": 7, "board_id": 386}, {"slot": 9, "board_id": 457}]})");
        if (HasFatalFailure())
            return;
        fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
        start_daemon();
        ASSERT_EQ(to_chassis(chassis_e())->row->driver, &hd_lqd_288chassis_modular_driver);
        xp288_reset();
        sim_log_clear();
        testlog::clear();
    }

    void TearDown() override
    {
        // One test replaces the wiring with a copy on its own stack; the pointer goes back to the
        // board's wiring before the kit is taken down.
        xp288_tables = &xp288_board_wiring;
        xp288_reset();
        fpga.reset();
        KitTest::TearDown();
    }

    // Writes of the FPGA's chip window (93-95) and of the LIN registers.
    xp288_writes writes_at(int32_t first, int32_t last)
    {
        // Failed bus writes are left out by the test on the result. Only the bytes are returned,
        // so the range of first registers has to tell the kinds of write apart.
        xp288_writes out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == 0x60 && e.result >= 0 && e.offset >= first &&
                e.offset <= last)
                out.push_back(e.bytes);
        return out;
    }
    // A chip write is three bytes: the chip's register, the chip's index in the high nibble, and
    // the value. {105, 0x50, 107} connects output pin 105 of chip 6 to its input pin 107.
    xp288_writes window_writes(void) { return writes_at(93, 95); }
    xp288_writes lin_writes(void) { return writes_at(101, 104); }

    int set(int32_t slot, port_pair pp)
    {
        // The pair is taken by value, so the driver may change its copy without affecting the
        // caller. The slot is the destination, and the answer is 1 for success and 0 for a refused
        // request.
        return hd_lqd_288chassis_set_xp(slot_at(slot), &pp, SET_OP_COMMIT);
    }

    // Chip c (1-6) register.
    uint8_t chip(int c, uint32_t reg) { return fpga->chip_reg(c - 1, reg); }
    // Changes the model directly, so it leaves no entry in the bus log and the driver's routing
    // state does not know of it.
    void poke(int c, uint32_t reg, uint8_t v) { fpga->chips[c - 1]->bytes[reg] = v; }

    // Link use that no route holds, in both copies.
    void prepare(const xp288_copy &extra)
    {
        // Both copies get the same content: the tests expect working and committed to agree
        // between requests, and a difference at the start would look like a request half done.
        xp288_state &s = xp288_state_of_system();
        s.working = s.committed = extra;
    }

    std::shared_ptr<sim_hd_lqd_fpga> fpga;
};

TEST_F(Xp288Chassis, GoldenChipWritesOfDirectRoutedSharedAndDroppedConnections)
{
    // A reference to the live state, so the checks below see each request's result without
    // fetching it again.
    const xp288_state &s = xp288_state_of_system();
    element *ce = chassis_e();

    // 1.1 -> 2.1 on edge chip 6 alone.
    EXPECT_EQ(set(2, xp288_pair(1, 1, 1)), 1);
    EXPECT_EQ(window_writes(), (xp288_writes{{105, 0x50, 107}}));
    // LIN uses the numbering (8 - slot) * 36 + lane - 1, low byte first: 2.1 is 216 (0xD8) and 1.1
    // is 252 (0xFC). Route records count upwards instead, (slot - 1) * 36 + lane, so 2.1 is record
    // 37. That record stays empty, because the direct connection needs no route.
    EXPECT_EQ(lin_writes(), (xp288_writes{{0xD8, 0x00, 0xFC, 0x00}}));
    EXPECT_EQ(s.committed.route[37].input, 0u);

    // With optimisation off the same pair goes through middle chip 3.
    ce->flags |= XP_OPT_OFF;
    sim_log_clear();
    EXPECT_EQ(set(2, xp288_pair(1, 1, 1)), 1);
    // The path is written from source to destination: chip 6 puts input pin 107 on a link output,
    // chip 3 passes it on, and chip 6 connects output pin 105 to the incoming link at pin 0. The
    // last write replaces the direct connection, so the output moves over once the path behind it
    // is complete.
    EXPECT_EQ(window_writes(), (xp288_writes{{1, 0x50, 107}, {75, 0x20, 97}, {105, 0x50, 0}}));
    EXPECT_EQ(s.committed.route[37].middle, 3);
    EXPECT_TRUE(testlog::contains("Port: 1.2.1 OPTIMIZATION OFF"));
    EXPECT_EQ(chip(6, 105), 0);

    // The next route takes middle chip 4.
    sim_log_clear();
    EXPECT_EQ(set(2, xp288_pair(1, 2, 2)), 1);
    xp288_writes w = window_writes();
    // Fatal on purpose, since the lines below index three writes.
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], (std::vector<uint8_t>{0, 0x50, 143}));
    EXPECT_EQ(w[1][1], 0x30);
    EXPECT_EQ(w[2], (std::vector<uint8_t>{109, 0x50, 1}));
    EXPECT_EQ(s.committed.route[38].middle, 4);

    // A second output of input 1.1 on the same edge chip shares the path.
    EXPECT_EQ(set(2, xp288_pair(1, 1, 3)), 1);
    // The record has to match that of lane 37 in middle chip, bundles and links. The input is
    // levelled here and is checked through fanout[1] below, which counts both outputs.
    xp288_route_rec shared = s.committed.route[39];
    shared.input = s.committed.route[37].input;
    EXPECT_EQ(shared, s.committed.route[37]);
    EXPECT_EQ(s.committed.link1_use[0][0], 2u);
    EXPECT_EQ(s.committed.link2_use[0][0], 2u);
    EXPECT_EQ(s.committed.fanout[1], 2u);

    // A disconnect frees the links and writes no LIN source.
    sim_log_clear();
    EXPECT_EQ(set(2, xp288_pair(0, 0, 1)), 1);
    // Output pin 105 is set to 0xFF and the link pins are left alone, because lane 2.3 still uses
    // the same path. For the same reason the link count falls from 2 to 1 and not to 0.
    EXPECT_EQ(window_writes(), (xp288_writes{{105, 0x50, 0xFF}}));
    EXPECT_EQ(lin_writes(), (xp288_writes{{0xD8, 0x00, 0xFF, 0x01}}));
    EXPECT_EQ(s.committed.link1_use[0][0], 1u);
    EXPECT_EQ(s.committed.route[37].input, 0u);

    // The source it already has: only LIN.
    sim_log_clear();
    EXPECT_EQ(set(2, xp288_pair(1, 2, 2)), 1);
    EXPECT_TRUE(window_writes().empty());
    EXPECT_EQ(lin_writes(), (xp288_writes{{0xD9, 0x00, 0xFD, 0x00}}));
    // After a request that changes no chip the two copies must still be equal, and the counts must
    // be what the remaining routes add up to.
    EXPECT_EQ(s.working, s.committed);
    EXPECT_EQ(xp288_recount(s.committed, {}), s.committed);
}

TEST_F(Xp288Chassis, AFullBundleSendsTheRouteToTheOtherMiddleChip)
{
    xp288_copy extra{};
    for (uint32_t &use : extra.link1_use[0])  // bundle (3, 6)
        use = 1;
    prepare(extra);
    // With no load on either side chip 3 would be the first choice, as in the golden test. Its
    // bundle from edge chip 6 has no free link, so route 73, (3 - 1) * 36 + 1, has to go through
    // chip 4.
    EXPECT_EQ(set(3, xp288_pair(1, 1, 1)), 1);
    const xp288_state &s = xp288_state_of_system();
    EXPECT_EQ(s.committed.route[73].middle, 4);
    EXPECT_EQ(window_writes()[1][1], 0x30);
    EXPECT_EQ(xp288_recount(s.committed, extra), s.committed);
}

TEST_F(Xp288Chassis, ARearrangementMovesARouteToFreeAPath)
{
    // Bundle (3, 6) full but for link 1, which 1.1 -> 5.1 takes; bundle
    // (4, 5) full in the second stage.
    xp288_copy extra{};
    // Starts at 1 so that index 0, which is link 1, stays free. Second-stage bundles come in pairs
    // by destination chip: index 2 is (3, 5) and index 3, filled next, is (4, 5).
    for (uint32_t l = 1; l < XP288_LINKS; l++)
        extra.link1_use[0][l] = 1;
    for (uint32_t &use : extra.link2_use[3])
        use = 1;
    prepare(extra);
    ASSERT_EQ(set(5, xp288_pair(1, 1, 1)), 1);
    const xp288_state &s = xp288_state_of_system();
    ASSERT_EQ(s.committed.route[145].middle, 3);

    // 1.2 -> 3.1 finds no free path until 5.1's route moves to chip 4.
    EXPECT_EQ(set(3, xp288_pair(1, 2, 1)), 1);
    EXPECT_TRUE(testlog::contains("Alt"));
    const xp288_route_rec &moved = s.committed.route[145], &added = s.committed.route[73];
    EXPECT_EQ(moved.middle, 4);
    EXPECT_EQ(added.middle, 3);
    EXPECT_EQ(added.link1, 1u);
    // Both records must have their to_write flag cleared; one left set would mean a change that
    // was planned but not sent to the chips.
    EXPECT_EQ(moved.to_write + added.to_write, 0);
    EXPECT_EQ(s.working, s.committed);
    EXPECT_EQ(xp288_recount(s.committed, extra), s.committed);

    // The chips hold both paths.
    const xp288_wiring &t = xp288_board_wiring;
    EXPECT_EQ(chip(6, t.link_out_pin[0][0]), t.in_pin[1]);  // 1.2 on link 1 of bundle (3, 6)
    EXPECT_EQ(chip(6, t.link_out_pin[1][0]), t.in_pin[0]);  // 1.1 on link 1 of bundle (4, 6)
    // Each middle chip must join the first-stage link to the second-stage bundle of the right
    // destination: index 2 leads from chip 3 to chip 5 for 3.1, and index 5 from chip 4 to chip 2
    // for 5.1.
    EXPECT_EQ(chip(3, t.mid_out_pin[2][0]), t.mid_in_pin[0][0]);
    EXPECT_EQ(chip(4, t.mid_out_pin[5][0]), t.mid_in_pin[1][0]);
    EXPECT_EQ(chip(5, t.out_pin[72]), t.link_in_pin[2][0]);
    EXPECT_EQ(chip(2, t.out_pin[144]), t.link_in_pin[5][0]);
}

TEST_F(Xp288Chassis, AnImpossibleRequestEndsWithinTheBudgetAndChangesNothing)
{
    // Bundle (4, 6) full; 36 routes from io slot 1 fill bundle (3, 6), and
    // each could make room for another only by moving a third.
    xp288_copy extra{};
    for (uint32_t &use : extra.link1_use[1])
        use = 1;
    prepare(extra);
    // These routes can use only chip 3, because bundle (4, 6) is full, and after 36 of them bundle
    // (3, 6) is full as well. The request from 2.1 also enters on edge chip 6, so no move can free
    // a link for it.
    for (uint32_t p = 1; p <= XP288_LANES / 8; p++)
        ASSERT_EQ(set(3, xp288_pair(1, p, p)), 1) << p;
    const xp288_state &s = xp288_state_of_system();
    // A copy and not a reference, since the state it is compared with is the live one.
    const xp288_copy before = s.committed;
    sim_log_clear();
    testlog::clear();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(set(5, xp288_pair(2, 1, 1)), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(testlog::contains("Alt1"));
    // Limits the search by its count of attempts, which does not depend on the machine. The
    // elapsed time is recorded as a test property and not checked.
    EXPECT_LE(s.attempts, XP288_ROUTE_BUDGET + 2);
    EXPECT_EQ(s.committed, before);
    EXPECT_EQ(s.working, before);
    EXPECT_TRUE(window_writes().empty());
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("attempts", std::to_string(s.attempts));
}

TEST_F(Xp288Chassis, AFailedLaneLeavesNoLaneOfThePortConnected)
{
    // Bundles (3, 1) and (4, 1) have one free second-stage link each: an
    // XFP port in io slot 7 gets lanes 1 and 2, never lane 3.
    xp288_copy extra{};
    // Index 0 stays free in both bundles that lead to chip 1. One lane can then go through chip 3
    // and one through chip 4, and the third finds neither.
    for (uint32_t l = 1; l < XP288_LINKS; l++)
        extra.link2_use[6][l] = extra.link2_use[7][l] = 1;
    prepare(extra);
    to_slot(slot_at(7))->row = lookup_slot(451, 0);
    const xp288_wiring &t = xp288_board_wiring;
    // Values that no step of this test would leave there. Finding 0xFF at the end proves that the
    // outputs were written as disconnected, and not just that they were never touched.
    poke(1, t.out_pin[216], 0x11);
    poke(1, t.out_pin[217], 0x11);
    EXPECT_EQ(set(7, xp288_pair(1, 1, 1)), 0);
    EXPECT_TRUE(testlog::contains("Alt1"));
    const xp288_state &s = xp288_state_of_system();
    // Records 217 to 220 are the four lanes of the port in slot 7, (7 - 1) * 36 + 1 onwards. Lanes
    // 1 and 2 had found paths, and these must be given back when lane 3 fails, links included, so
    // that the state equals the prepared one.
    for (uint32_t g = 217; g <= 220; g++) {
        SCOPED_TRACE(g);
        EXPECT_EQ(s.committed.route[g].input, 0u);
    }
    EXPECT_EQ(s.committed, extra);
    EXPECT_EQ(s.working, extra);
    EXPECT_EQ(chip(1, t.out_pin[216]), 0xFF);
    EXPECT_EQ(chip(1, t.out_pin[217]), 0xFF);
}

TEST_F(Xp288Chassis, AReadBackRebuildsTheRoutingState)
{
    element *ce = chassis_e();
    ASSERT_EQ(set(3, xp288_pair(1, 1, 1)), 1);
    ASSERT_EQ(set(3, xp288_pair(1, 2, 2)), 1);
    ASSERT_EQ(set(2, xp288_pair(1, 3, 3)), 1);  // on chip 6 alone
    const xp288_state &s = xp288_state_of_system();
    const xp288_copy before = s.committed;

    // Acts as a restart: the driver's state is gone while the model's chips keep their
    // connections. The state has to be rebuilt from the chip contents, one output lane per call.
    xp288_reset();
    struct {
        int32_t slot;
        uint32_t lane, in_slot, in_xp;
    } lanes[] = {{3, 1, 1, 1}, {3, 2, 1, 2}, {2, 3, 1, 3}};
    for (const auto &l : lanes) {
        SCOPED_TRACE(l.lane);
        port_pair pp{};
        pp.out_xp = l.lane;
        EXPECT_EQ(hd_lqd_288chassis_get_hw_mapping(ce, &pp, l.slot), 0);
        EXPECT_EQ(pp.in_slot, l.in_slot);
        EXPECT_EQ(pp.in_xp, l.in_xp);
    }
    // The lane on chip 6 alone is reported with its source but adds no record, so the rebuilt
    // state has the same two routes as before.
    EXPECT_EQ(s.committed, before);
    EXPECT_EQ(s.working, before);

    port_pair again{};
    again.out_xp = 1;
    // A second read of a lane that already has its record is logged and still answers 0. Counting
    // its links again would break the counts that later routing relies on.
    EXPECT_EQ(hd_lqd_288chassis_get_hw_mapping(ce, &again, 3), 0);
    EXPECT_TRUE(testlog::contains("was already updated"));
    again.out_xp = 1;
    EXPECT_EQ(hd_lqd_288chassis_get_hw_mapping(ce, &again, 9), -1);
}

TEST_F(Xp288Chassis, AReadBackOfBadChipContentsAnswersNotConnected)
{
    element *ce = chassis_e();
    ASSERT_EQ(set(3, xp288_pair(1, 1, 1)), 1);
    const xp288_wiring &t = xp288_board_wiring;
    // Copied, because the state is reset at the start of each case.
    const xp288_route_rec r = xp288_state_of_system().committed.route[73];
    ASSERT_EQ(r.middle, 3);
    xp288_wiring unknown = t;  // the middle chip's input is in no bundle
    // 999 does not fit in a byte, so nothing a chip can hold will match this entry. The case that
    // uses this wiring pokes the value the chip already has; the table alone makes it unknown.
    unknown.mid_in_pin[r.bundle1 - 1][r.link1 - 1] = 999;

    struct {
        const char *name;
        int chip;
        uint32_t reg;
        uint8_t value;
        const xp288_wiring *tables;
    } cases[] = {
        {"output pin reads 0xFF", 5, t.out_pin[72], 0xFF, &t},
        {"middle pin of 200", 3, t.mid_out_pin[r.bundle2 - 1][r.link2 - 1], 200, &t},
        {"link position unknown", 3, t.mid_out_pin[r.bundle2 - 1][r.link2 - 1],
         static_cast<uint8_t>(t.mid_in_pin[r.bundle1 - 1][r.link1 - 1]), &unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        xp288_reset();
        const uint8_t kept = chip(c.chip, c.reg);
        poke(c.chip, c.reg, c.value);
        xp288_tables = c.tables;
        port_pair pp{};
        // Markers that the call must leave alone: it answers 0 even when the path cannot be
        // followed, and the untouched fields say that no source was found.
        pp.in_slot = 77;
        pp.in_xp = 78;
        pp.out_xp = 1;
        EXPECT_EQ(hd_lqd_288chassis_get_hw_mapping(ce, &pp, 3), 0);
        EXPECT_EQ(pp.in_slot, 77u);
        EXPECT_EQ(pp.in_xp, 78u);
        // A path that breaks off halfway must not leave a partial record or a link count behind.
        EXPECT_EQ(xp288_state_of_system().committed, xp288_copy{});
        xp288_tables = &xp288_board_wiring;
        poke(c.chip, c.reg, kept);
    }
}

TEST_F(Xp288Chassis, SetUpHealthSuppliesAndFans)
{
    element *ce = chassis_e();
    EXPECT_EQ(fpga->bytes[3], 1);
    EXPECT_EQ(fpga->bytes[96], 15);
    for (int c = 1; c <= 6; c++)
        EXPECT_EQ(chip(c, 0xBA), 0x47) << c;

    poke(2, 0xBA, 0xFF);
    // Sets the mark by hand. A chip that reads 0xFF is taken as a power problem and keeps the
    // mark; one that reads 0x2E has fallen back to its default state, and the poll clears the
    // mark.
    fpga->bytes[98] = 1;
    hd_lqd_288chassis_poll(ce);
    EXPECT_TRUE(testlog::contains("XP2 is in bad state (0xff) probably because of a power problem"));
    EXPECT_EQ(fpga->bytes[98] & 1, 1);
    // Chip 2 is made healthy again before chip 3 is changed, so the second poll has just the one
    // fault that may clear the mark.
    poke(2, 0xBA, 0x47);
    poke(3, 0xBA, 0x2E);
    hd_lqd_288chassis_poll(ce);
    EXPECT_TRUE(testlog::contains("XP3 is in bad state (default), probably because of a power failure."));
    EXPECT_EQ(fpga->bytes[98] & 1, 0);

    fpga->bytes[88] = 0x05;
    fpga->bytes[89] = 0x10;
    // The pokes above changed the model; the registers are read over the bus before the status
    // functions are asked, so that the element has the new values.
    ASSERT_EQ(con_open(ce, CON_ID_REGS), 0);
    ASSERT_EQ(generic_reg_read(ce), 0);
    con_close();
    const ChassisOps *ops = to_chassis(ce)->chassis_ops;
    std::vector<int32_t> ps, fans;
    for (int n = 1; n <= 5; n++) {
        int32_t v = 0;
        ops->getPsStatus(ce, n, &v);
        ps.push_back(v);
    }
    // The numbers 0 and 9 answer 1, which none of the fans 1 to 8 gives here; likewise 5 is the
    // one supply number answered with 6.
    for (int n = 0; n <= 9; n++) {
        int32_t v = 0;
        ops->getFanStatus(ce, n, &v);
        fans.push_back(v);
    }
    EXPECT_EQ(ps, (std::vector<int32_t>{7, 7, 8, 8, 6}));
    EXPECT_EQ(fans, (std::vector<int32_t>{1, 2, 3, 3, 3, 3, 3, 3, 3, 1}));
}

}  // namespace
