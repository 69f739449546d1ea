// The 288-port Vitesse cross-connect chassis against the kit's chassis FPGA
// with its four VSC3x40 chips, in process: the chip that makes a
// connection and the one switched off, the input settings of the three
// families, LIN, read-back, set-up and the chips' health in the poll.
// Pins beyond the known first entries of the wiring are taken from the
// table in use, by the row the array's layout gives.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_288_vts_chas.h"
#include "sbtd/chassis/hd_lqd_288chassis.h"
#include "sbtd/core/driver_records.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/vsc3x40.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One write of the chassis FPGA: its first register and the bytes.
struct vts288_write {
    // The log keeps one entry per bus write, so a burst is identified by the register it starts
    // at; the bytes after the first belong to the registers that follow.
    int32_t offset;
    std::vector<uint8_t> bytes;
    // Lets a whole expected sequence be compared with one EXPECT_EQ, so a missing, extra or
    // reordered write fails the test just as a wrong byte does.
    bool operator==(const vts288_write &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when it prints a mismatch, so it has to stay
// in the namespace of the struct. The register is printed in decimal and the bytes in hex: {91,
// {0x12, 0x83}} becomes "91: 12 83". std::dec after each byte keeps the stream's base from leaking
// into the next offset.
std::ostream &operator<<(std::ostream &os, const vts288_write &w)
{
    os << w.offset << ":";
    for (uint8_t b : w.bytes)
        os << " " << std::hex << static_cast<int>(b) << std::dec;
    return os;
}

// Rows count from 0 and lanes from 1, so lane 1 is column 0 and lane 0 must not be passed. The pin
// is looked up through vts288_tables at the time of the call, so expectations follow a table set
// that a test has put in place.
uint8_t out_pin(int row, int lane)
{
    return static_cast<uint8_t>((*vts288_tables->out_pin)[static_cast<size_t>(row)][static_cast<size_t>(lane - 1)]);
}

uint8_t in_pin(int row, int lane)
{
    return static_cast<uint8_t>((*vts288_tables->in_pin)[static_cast<size_t>(row)][static_cast<size_t>(lane - 1)]);
}

// The chip-window writes of a connection on chip c: the connection, its
// input setting v, and the output switched off on chip c2.
std::vector<vts288_write> vts288_connection(int c, uint8_t out, uint8_t in, uint8_t v, int c2, uint8_t out2)
{
    // Register 91 selects and register 93 carries the value, high byte first. The chip sits in the
    // high nibble of the first select byte; the low nibble is 0 for a connection and 6 for an
    // input setting. For chip 1 these are 0x10 and 0x16. An output is switched off by the value
    // 0x07FF, sent as 7, 0xFF.
    return {{91, {static_cast<uint8_t>(c << 4), out}},
            {93, {0, in}},
            {91, {static_cast<uint8_t>(c << 4 | 6), in}},
            {93, {0, v}},
            {91, {static_cast<uint8_t>(c2 << 4), out2}},
            {93, {7, 0xFF}}};
}

// Fixture that holds the simulated FPGA next to the running daemon, so that a test can compare
// what the driver sent, from the bus log, with what the chips then hold, from the model.
class Vts288 : public KitTest {
protected:
    // Board id and revision together pick the chassis driver: 535 with 101 gives the plain one,
    // 535 with 151 the 3140hr one and 556 the 3040 one. Slots 1, 6, 7 and 8 hold modules, so
    // destinations on both chip pairs can be tested.
    void start(uint32_t board_id = 535, uint32_t revision = 101)
    {
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": )" + std::to_string(board_id) +
                  R"(, "revision": )" + std::to_string(revision) + R"(, "slots": 10},
                      "management_slot": 9,
                      "slots": [{"slot": 1, "board_id": 386, "model": "zbt_module"},
                                {"slot": 6, "board_id": 386, "model": "zbt_module"},
                                {"slot": 7, "board_id": 386, "model": "zbt_module"},
                                {"slot": 8, "board_id": 386, "model": "zbt_module"}]})");
        // A fatal failure inside build_kit returns from that function alone; without this check
        // the set-up would go on with a kit that was not built.
        if (HasFatalFailure())
            return;
        fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
        ASSERT_NE(fpga->vts, nullptr);
        start_daemon();
    }

    void TearDown() override
    {
        // A test may have pointed vts288_tables at a set on its own stack, which is gone by now.
        // The board's set is put back before the kit is taken down, so neither the rest of the
        // teardown nor the next test follows a dangling pointer.
        vts288_tables = &vts288_board_tables;
        fpga.reset();
        KitTest::TearDown();
    }

    // Keeps the log's order, which the expectations depend on. An entry matches by its first
    // register alone: a burst that starts at 101 is found by 101 and not by 102, which is why a
    // test for "no write" lists every register a write could start at.
    std::vector<vts288_write> chassis_writes(std::vector<int32_t> offsets)
    {
        std::vector<vts288_write> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.slot == 0 && e.dev == 0x60 &&
                std::find(offsets.begin(), offsets.end(), e.offset) != offsets.end())
                out.push_back({e.offset, e.bytes});
        return out;
    }

    std::vector<vts288_write> chip_writes(void) { return chassis_writes({91, 93}); }

    // Registers 101 to 104 as the model holds them: destination, then source, each with its low
    // byte first. Lanes are numbered from slot 8 downwards, (8 - slot) * 36 + lane - 1, so 7.1 is
    // 36, 2.1 is 216 and 1.1 is 252 (0xFC). A disconnect leaves 0x1FF as the source, read here as
    // 0xFF, 1.
    std::vector<uint8_t> lin(void) { return {fpga->bytes.begin() + 101, fpga->bytes.begin() + 105}; }

    std::shared_ptr<sim_hd_lqd_fpga> fpga;
};

TEST_F(Vts288, ThePlainChassisIsBoundAndSetsUpItsFourChips)
{
    start();
    element *c = chassis_e();
    EXPECT_EQ(to_chassis(c)->row->driver, &hd_lqd_288_vts_chassis_driver);
    const ChassisOps *ops = to_chassis(c)->chassis_ops;
    EXPECT_EQ(ops->lookupXpPort, vts288_lookup);
    EXPECT_EQ(ops->getPsStatus, hd_lqd_288chassis_get_power_supply_status);
    EXPECT_EQ(ops->getFanStatus, hd_lqd_288chassis_get_zbt_fan_status);

    // The daemon's start has already used the bus, so the log is emptied to leave the writes of
    // this one call.
    sim_log_clear();
    EXPECT_EQ(c->ops->hardware_setup(c), 0);
    // Register 0x83 is written on the four chips first, with 9 on chips 0 and 3 and 0 on chips 1
    // and 2. Then 0x8B gets 8 on each chip, while 0x8A gets 2 on chips 1 and 2 alone. The low
    // nibble 2 of the select byte is the second argument of reg() below.
    const std::vector<vts288_write> expected = {
        {3, {1}},           {99, {1}},          {91, {0x02, 0x83}}, {93, {0, 9}},       {91, {0x12, 0x83}},
        {93, {0, 0}},       {91, {0x22, 0x83}}, {93, {0, 0}},       {91, {0x32, 0x83}}, {93, {0, 9}},
        {91, {0x02, 0x8B}}, {93, {0, 8}},       {91, {0x12, 0x8B}}, {93, {0, 8}},       {91, {0x12, 0x8A}},
        {93, {0, 2}},       {91, {0x22, 0x8B}}, {93, {0, 8}},       {91, {0x22, 0x8A}}, {93, {0, 2}},
        {91, {0x32, 0x8B}}, {93, {0, 8}},
    };
    EXPECT_EQ(chassis_writes({3, 99, 91, 93}), expected);
    EXPECT_EQ(fpga->vts->reg(3, 2, 0x8B), 8);
    // Chip 3 gets no write to 0x8A, so the model must still show 0 there.
    EXPECT_EQ(fpga->vts->reg(3, 2, 0x8A), 0);
}

// In these cases destination slot 1 is reached by chips 0 and 1, and slots 6, 7 and 8 by chips 2
// and 3. Within a pair the source decides: slots 1 and 2 use the even chip, slots 6 and 8 the odd
// one. The partner's output for the same lane is then switched off, so that two chips never drive
// one destination. A disconnect has no source and switches off both.
TEST_F(Vts288, ConnectionsAreMadeOnTheChipThatSeesBothEnds)
{
    start();
    struct {
        const char *name;
        int32_t slot;
        int32_t code;
        port_pair pp;
        std::vector<vts288_write> writes;
        std::vector<uint8_t> lin;  // after the last lane
    } cases[] = {
        {"1.2 from 1.1 on chip 0", 1, 386, {.in_slot = 1, .in_port = 1, .out_port = 2, .in_xp = 1, .out_xp = 2},
         vts288_connection(0, 59, 97, 64, 1, out_pin(1, 2)), {0xFD, 0, 0xFC, 0}},
        {"7.1 from 2.1 on chip 2", 7, 386, {.in_slot = 2, .in_port = 1, .out_port = 1, .in_xp = 1, .out_xp = 1},
         vts288_connection(2, out_pin(13, 1), in_pin(3, 1), 64, 3, out_pin(12, 1)), {36, 0, 216, 0}},
        {"1.1 from 6.1 on chip 1", 1, 386, {.in_slot = 6, .in_port = 1, .out_port = 1, .in_xp = 1, .out_xp = 1},
         vts288_connection(1, out_pin(1, 1), in_pin(11, 1), 64, 0, 37), {0xFC, 0, 0x48, 0}},
        {"8.1 from 8.2 on chip 3", 8, 386, {.in_slot = 8, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1},
         vts288_connection(3, out_pin(14, 1), in_pin(14, 2), 64, 2, out_pin(15, 1)), {0, 0, 1, 0}},
        {"6.1 disconnected on chips 2 and 3", 6, 386, {.in_slot = 0, .in_port = 0, .out_port = 1, .out_xp = 1},
         {{91, {0x20, out_pin(11, 1)}}, {93, {7, 0xFF}}, {91, {0x30, out_pin(10, 1)}}, {93, {7, 0xFF}}},
         {72, 0, 0xFF, 1}},
        {"DS3 output lanes run downwards", 1, 533,
         {.in_slot = 6, .in_port = 1, .out_port = 1, .in_xp = 1, .out_xp = 1},
         [] {
             // Card code 533 takes two lanes per port, and its outputs are crossed: input lane 1
             // goes to output lane 2 and input lane 2 to output lane 1. The last lane made is thus
             // 1.1 from 6.2, which is why LIN ends at 0xFC and 72 + 1 = 0x49.
             auto w = vts288_connection(1, out_pin(1, 2), in_pin(11, 1), 64, 0, 59);
             auto second = vts288_connection(1, out_pin(1, 1), in_pin(11, 2), 64, 0, 37);
             w.insert(w.end(), second.begin(), second.end());
             return w;
         }(),
         {0xFC, 0, 0x49, 0}},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *s = slot_at(k.slot);
        ASSERT_NE(s, nullptr);
        // The kit puts a 386 card in each slot; swapping the catalogue row makes the slot behave
        // as the case's card. The row is set in each case because it would otherwise stay from the
        // case before.
        to_slot(s)->row = lookup_slot(k.code, 0);
        sim_log_clear();
        EXPECT_EQ(hd_lqd_chassis_set_xp(s, &k.pp, SET_OP_COMMIT), 1);
        EXPECT_EQ(chip_writes(), k.writes);
        EXPECT_EQ(lin(), k.lin);
        // The model holds what the driver wrote: connection and switch-off.
        for (size_t i = 0; i + 1 < k.writes.size(); i += 2) {
            // Writes come in pairs of select and data, hence the step of two. Select 0x16 splits
            // into chip 1 and low nibble 6, and data 7, 0xFF joins to 0x7FF, the value of an
            // output that is off.
            const auto &sel = k.writes[i].bytes, &data = k.writes[i + 1].bytes;
            EXPECT_EQ(fpga->vts->reg(sel[0] >> 4, sel[0] & 0x0F, sel[1]), data[0] << 8 | data[1]);
        }
    }
}

TEST_F(Vts288, OnlyACommitReachesTheChips)
{
    start();
    element *s1 = slot_at(1);
    const std::vector<uint8_t> lin_before = lin();
    port_pair pp = {.in_slot = 1, .in_port = 1, .out_port = 2, .in_xp = 1, .out_xp = 2};
    sim_log_clear();
    EXPECT_EQ(hd_lqd_288_vts_chas_set_xp(s1, &pp, SET_OP_CACHE), 1);
    // The chip window and the LIN registers are listed one by one, since a burst is matched by its
    // first register only.
    EXPECT_TRUE(chassis_writes({91, 92, 93, 94, 95, 101, 102, 103, 104}).empty());
    EXPECT_EQ(lin(), lin_before);
    element *c = chassis_e();
    // A cached set still updates the element's register copy: 1.2 is 252 + 1 = 0xFD as destination
    // and 1.1 is 0xFC as source. The copy must not be marked for writing, or a later flush could
    // send a connection that was never committed.
    EXPECT_EQ(getReg(c->pout, 101), 0xFDu);
    EXPECT_EQ(getReg(c->pout, 103), 0xFCu);
    EXPECT_EQ(c->pout->dirty[101] & REG_DIRTY_WRITE, 0);
}

// Lanes come from in_xp and out_xp, not from the port numbers: the T1/E1 case has in_port 1 and is
// still refused because in_xp is 19. The value 0x80000000 turns negative as a signed 32-bit
// number, so a check of the upper bound alone would let it through.
TEST_F(Vts288, LanesOutsideTheArrayAreRefusedBeforeAnyWrite)
{
    start();
    struct {
        const char *name;
        int32_t code;
        port_pair pp;
    } cases[] = {
        {"source slot 9", 386, {.in_slot = 9, .in_port = 1, .out_port = 1, .in_xp = 1, .out_xp = 1}},
        {"source lane 37", 386, {.in_slot = 1, .in_port = 37, .out_port = 1, .in_xp = 37, .out_xp = 1}},
        {"destination lane 40", 386, {.in_slot = 1, .in_port = 1, .out_port = 40, .in_xp = 1, .out_xp = 40}},
        // Port 19 of an 18-port card: lanes 37 and 38; the first lane lies
        // inside, and must not be written either.
        {"T1/E1 port 19", 530, {.in_slot = 1, .in_port = 1, .out_port = 18, .in_xp = 19, .out_xp = 18}},
        {"huge stored lane", 386, {.in_slot = 1, .in_port = 1, .out_port = 1, .in_xp = 0x80000000u, .out_xp = 1}},
    };
    element *s1 = slot_at(1);
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        to_slot(s1)->row = lookup_slot(k.code, 0);
        testlog::clear();
        sim_log_clear();
        EXPECT_EQ(hd_lqd_288_vts_chas_set_xp(s1, &k.pp, SET_OP_COMMIT), 0);
        EXPECT_TRUE(chassis_writes({91, 93, 101}).empty());
        EXPECT_TRUE(testlog::contains("lies outside the cross-point array"));
    }
    // Pairs the array does not wire have no row.
    EXPECT_EQ(vts288_out_row(1, 2), -1);
    // The arguments are slot and chip. Slot 5 is a destination of chips 2 and 3, so chip 0 has no
    // row for it, and -1 must be tested before the answer is used as an index.
    EXPECT_EQ(vts288_out_row(5, 0), -1);
    EXPECT_EQ(vts288_in_row(1, 1), -1);
    EXPECT_EQ(vts288_in_row(9, 0), -1);
}

TEST_F(Vts288, ReadBackFindsTheInputOnEitherChip)
{
    start();
    element *c = chassis_e();
    // The known first pins: chip 0 feeds output 37 (io slot 1 lane 1) from
    // input 97 (io slot 1 lane 1).
    fpga->vts->set_reg(0, 0, 37, 97);
    // Only the output lane goes in; the slot is the third argument and the source comes back in
    // the same structure.
    port_pair back = {.out_xp = 1};
    EXPECT_EQ(hd_lqd_288_vts_chas_get_hw_mapping(c, &back, 1), 0);
    EXPECT_EQ(back.in_slot, 1u);
    EXPECT_EQ(back.in_xp, 1u);

    // Connections made by the driver, one on each chip of the pair.
    struct {
        const char *name;
        int32_t slot;
        port_pair pp;
    } made[] = {
        {"7.1 from 2.5 on chip 2, chip 3 off", 7, {.in_slot = 2, .in_port = 5, .out_port = 1, .in_xp = 5, .out_xp = 1}},
        {"1.3 from 8.4 on chip 1, chip 0 off", 1, {.in_slot = 8, .in_port = 4, .out_port = 3, .in_xp = 4, .out_xp = 3}},
    };
    for (auto &k : made) {
        SCOPED_TRACE(k.name);
        port_pair pp = k.pp;
        ASSERT_EQ(hd_lqd_chassis_set_xp(slot_at(k.slot), &pp, SET_OP_COMMIT), 1);
        // A fresh pair with no source, so that the slot and lane checked below can only come from
        // the chips. One chip of the pair is off and holds 0x7FF, which the read has to pass over
        // to find the other.
        back = {.out_xp = k.pp.out_xp};
        EXPECT_EQ(hd_lqd_chassis_get_hw_mapping(c, &back, k.slot), 0);
        EXPECT_EQ(back.in_slot, k.pp.in_slot);
        EXPECT_EQ(back.in_xp, k.pp.in_xp);
    }

    // Pins the tables do not hold leave the pair as it was.
    fpga->vts->set_reg(0, 0, 37, 200);
    fpga->vts->set_reg(1, 0, out_pin(1, 1), SIM_VSC3X40_UNCONNECTED);
    // The 9s are markers: the call answers 0 although it finds no source, so the caller can tell
    // "nothing found" only by the fields being untouched.
    back = {.in_slot = 9, .in_xp = 9, .out_xp = 1};
    EXPECT_EQ(hd_lqd_288_vts_chas_get_hw_mapping(c, &back, 1), 0);
    EXPECT_EQ(back.in_slot, 9u);
    EXPECT_EQ(back.in_xp, 9u);

    // Lanes outside the chassis are refused.
    for (auto [slot, lane] : {std::pair{9, 1}, {1, 37}, {1, 0}, {0, 1}}) {
        SCOPED_TRACE(std::to_string(slot) + "." + std::to_string(lane));
        back = {.out_xp = static_cast<uint32_t>(lane)};
        EXPECT_EQ(hd_lqd_288_vts_chas_get_hw_mapping(c, &back, slot), -1);
    }
}

// The board id is the same as the plain chassis's and the revision alone selects this driver. The
// connection 1.1 to 8.1 gets 128 here as its input setting, where the plain chassis's connections
// above get 64.
TEST_F(Vts288, The3140hrChassisWritesItsListedInputSetting)
{
    start(535, 151);
    EXPECT_EQ(to_chassis(chassis_e())->row->driver, &hd_lqd_288_vts_3140hr_chassis_driver);
    port_pair pp = {.in_slot = 1, .in_port = 1, .out_port = 1, .in_xp = 1, .out_xp = 1};
    sim_log_clear();
    ASSERT_EQ(hd_lqd_chassis_set_xp(slot_at(8), &pp, SET_OP_COMMIT), 1);
    EXPECT_EQ(chip_writes(), vts288_connection(2, out_pin(15, 1), in_pin(1, 1), 128, 3, out_pin(14, 1)));
}

TEST_F(Vts288, InputSettingTablesMatchWholeRowsAndCanBeReplaced)
{
    start(556);
    EXPECT_EQ(to_chassis(chassis_e())->row->driver, &hd_lqd_288_vts_3040_chassis_driver);
    // The arguments are source slot and lane, then destination slot and lane, and all four must
    // match: moving the destination from 8.3 to 8.4 drops the answer from 192 to 64.
    EXPECT_EQ(vts288_lookup(1, 36, 8, 3), 192);
    EXPECT_EQ(vts288_lookup(1, 36, 8, 4), 64);
    EXPECT_EQ(vts288_lookup(1, 1, 8, 1), 64);  // the 3140hr table's row
    EXPECT_EQ(vts288_lookup_3140hr(1, 1, 8, 5), 128);
    EXPECT_EQ(vts288_lookup_3140hr(8, 1, 1, 1), 64);

    // A test's own table: the first equal row counts.
    static constexpr vts288_lookup_row rows[] = {{7, 3, 1, 2, 192}, {7, 3, 1, 2, 128}};
    // A copy of the board's set, so the pin tables stay valid and just the 3040 rows change. The
    // set is local to the test, and TearDown points vts288_tables away from it.
    vts288_table_set mine = vts288_board_tables;
    mine.lookup_3040 = rows;
    vts288_tables = &mine;
    EXPECT_EQ(vts288_lookup_3040(7, 3, 1, 2), 192);
    port_pair pp = {.in_slot = 7, .in_port = 3, .out_port = 2, .in_xp = 3, .out_xp = 2};
    sim_log_clear();
    ASSERT_EQ(hd_lqd_chassis_set_xp(slot_at(1), &pp, SET_OP_COMMIT), 1);
    EXPECT_EQ(chip_writes(), vts288_connection(1, out_pin(1, 2), in_pin(13, 3), 192, 0, 59));
}

TEST_F(Vts288, ThePollReportsChipsThatLostPowerOrTheirSetUp)
{
    start();
    element *c = chassis_e();
    c->ops->set_mark(c);
    struct {
        const char *name;
        // A plain function pointer is enough, because the lambdas capture nothing and work on the
        // chip model they are given. Chips count from 0 here and from 1 in the log, so a fault on
        // chip 3 is reported as XP4.
        void (*fault)(sim_vsc3x40 &);
        const char *line;
        bool mark_kept;
    } cases[] = {
        {"chip 0 answers FF", [](sim_vsc3x40 &v) { v.answers_ff[0] = true; },
         "XP1 is in bad state (0xff) probably because of a power problem. Please check the bottom power supplies\n",
         true},
        {"chip 3 lost its set-up", [](sim_vsc3x40 &v) { v.lose_setup(3); },
         "XP4 is in bad state (default), probably because of a power failure. To recover from this state the system "
         "will restart soon and it will return to the current configuration after the restart.\n",
         false},
        {"chip 1 is dead", [](sim_vsc3x40 &v) { v.dead[1] = true; }, "XP2 does not answer", true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // The mark is bit 0 of FPGA register 98. The lost set-up clears it, so it is set again for
        // each case; otherwise a case that expects it kept would fail after one that dropped it.
        c->ops->set_mark(c);
        k.fault(*fpga->vts);
        testlog::clear();
        hd_lqd_288_vts_chas_poll(c);
        EXPECT_EQ(testlog::count(k.line), 1);
        EXPECT_EQ(testlog::count("XP"), 1);  // the other chips are healthy
        EXPECT_EQ((fpga->bytes[98] & 1) != 0, k.mark_kept);
        // Power, dead and answers_ff are put back and the set-up is written again, so that the
        // next case starts with four healthy chips and its count of "XP" lines is due to its own
        // fault.
        fpga->vts->power_on();
        fpga->vts->dead = {};
        fpga->vts->answers_ff = {};
        EXPECT_EQ(c->ops->hardware_setup(c), 0);
    }
    // Healthy chips say nothing.
    testlog::clear();
    hd_lqd_288_vts_chas_poll(c);
    EXPECT_EQ(testlog::count("XP"), 0);
}

}  // namespace
