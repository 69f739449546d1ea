// The cross-connect chassis descriptors in-process against the kit: the
// wiring tables, the crosspoint writes each route makes, the set-up before
// a test, and the carrier cards' status bits and CDR access engine.
#include "rigsh/qcx-chassis.h"
#include "rigsh/rigsh.h"
#include "rigsh/tests/kit_shell.h"

#include "simhw/chassis.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/hd_lqd_bp_cdr.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/modules/vsc3x40.h"
#include "simhw/simhw.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Checks the wiring tables by arithmetic alone, then drives the chassis code against a simulated
// chassis and compares the I2C log, the chips' registers and the printed text. QcxRig::build()
// describes a chassis as JSON, builds and probes it, detects the model and clears the log; tests
// then call through that model's operations. Expected logs depend on which card or chassis is
// already selected, so steps within a test cannot be reordered freely. qcx_own_ipc calls
// sim_private_ipc() during static initialisation, ahead of the test bodies.
const bool qcx_own_ipc = (sim_private_ipc(), true);
const i2c_driver *const qcx_drivers[] = {&i2c_sim_driver, nullptr};

// The flush pushes stdio's buffered text into the capture. Only one capture may be open at a time,
// so run must not call this function again.
std::string qcx_capture(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    run();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Takes v by value because it sorts. Cell i must then hold i, so a duplicate or a gap shows: 0, 0,
// 2 fails at index 1. The size is compared before the index is used, which keeps a short v in
// bounds.
bool qcx_is_permutation(std::vector<int> v, int n)
{
    std::sort(v.begin(), v.end());
    for (int i = 0; i < n; i++)
        if (static_cast<int>(v.size()) != n || v[static_cast<size_t>(i)] != i)
            return false;
    return true;
}

// ---- the wiring tables -------------------------------------------------------------------

TEST(QcxWiring, EveryChipSeesEachOfItsChannelsOnceOverItsFourSlots)
{
    for (int chip = 0; chip < QCX_XP_CHIPS; chip++) {
        SCOPED_TRACE(chip);
        // The four chips split the chassis by halves. Chips 0 and 2 take inputs from slots 1-4,
        // chips 1 and 3 from 5-8; chips 0 and 1 feed outputs in slots 1-4, chips 2 and 3 in 5-8.
        // Slot 1 to slot 5 thus needs chip 2.
        const int in_first = chip == 0 || chip == 2 ? 1 : 5;
        const int out_first = chip < 2 ? 1 : 5;
        std::vector<int> in, out;
        for (int slot = 0; slot < 4; slot++)
            for (int port = 1; port <= QCX_PORTS; port++) {
                in.push_back(xp_input_channel(chip, in_first + slot, port));
                out.push_back(xp_output_channel(chip, out_first + slot, port));
            }
        EXPECT_TRUE(qcx_is_permutation(in, QCX_XP_OUTPUTS));
        EXPECT_TRUE(qcx_is_permutation(out, QCX_XP_OUTPUTS));
    }
}

TEST(QcxWiring, TheOneChipTablesArePermutationsAndTheCdrsUnique)
{
    struct table_case {
        const char *name;
        const uint8_t (*rows)[QCX_PORTS];
        int slots;
    };
    const table_case cases[] = {
        {"144 8x input", qcx_144_8x_input, 4},   {"144 8x output", qcx_144_8x_output, 4},
        {"144 HS input", qcx_144_hs_input, 4},   {"144 HS output", qcx_144_hs_output, 4},
        {"36 input", &qcx_36_input, 1},          {"36 output", &qcx_36_output, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> v;
        for (int s = 0; s < c.slots; s++)
            v.insert(v.end(), c.rows[s], c.rows[s] + QCX_PORTS);
        EXPECT_TRUE(qcx_is_permutation(v, c.slots * QCX_PORTS));
    }
    // Group, device and channel together name one CDR, so 144 distinct triples for 4 slots of 36
    // ports mean that no two ports share one.
    std::set<std::tuple<int, int, int>> cdrs;
    for (int s = 0; s < QCX_ONE_CHIP_SLOTS; s++)
        for (int p = 0; p < QCX_PORTS; p++) {
            EXPECT_LT(qcx_cdr_channel[s][p], 4);
            EXPECT_GE(qcx_cdr_group[s][p], 8);
            EXPECT_LE(qcx_cdr_group[s][p], 16);
            cdrs.insert({qcx_cdr_group[s][p], qcx_cdr_device[s][p], qcx_cdr_channel[s][p]});
        }
    EXPECT_EQ(cdrs.size(), 144u);
}

TEST(QcxWiring, OnlyTheListedPairsGetTheBoostedInputSetUp)
{
    // Pairs are output first, then input, the other way round from the arguments of
    // xp_input_config_288(). Both count ports across the whole chassis from 1: 253 is slot 8 port
    // 1, as 7 * 36 + 1.
    const std::set<std::pair<int, int>> boosted = {{253, 34}, {253, 35}, {255, 32}, {255, 34}, {255, 35}, {255, 36},
                                                   {256, 32}, {257, 32}, {257, 36}, {261, 32}, {261, 33}, {261, 34},
                                                   {261, 35}, {261, 36}};
    for (int o = 1; o <= 288; o++)
        for (int i = 1; i <= 288; i++) {
            const uint16_t want = boosted.count({o, i}) ? 0xC0 : 0x40;
            ASSERT_EQ(xp_input_config_288(i, o), want) << i << " to " << o;
            ASSERT_EQ(xp_input_config_11x(i, o), 0x40);
        }
}

TEST(QcxWiring, DetectionFindsTheKindsAndNeverTheThreeUnlistedOnes)
{
    struct row_case {
        uint32_t idc, rev;
        const hw_record *desc;
    };
    const row_case rows[] = {
        {535, 101, &vitesse_288_chassis}, {556, 1, &qcx_288_11x_chassis}, {584, 1, &qcx_144_8x_chassis},
        {621, 1, &qcx_144_hs_chassis},    {670, 1, &qcx_36_8x_chassis},   {674, 1, &qcx_36_HS_chassis},
        {468, 1, &qcx_72_3x_chassis},     {465, 1, &qcx_72_4x_chassis},   {469, 1, &qcx_72_5x_chassis},
        {470, 1, &qcx_72_3Rx_chassis},    {385, 1, &qcx_144_3x_chassis},  {446, 1, &qcx_144_4x_chassis},
        {447, 1, &qcx_144_5x_chassis},    {460, 1, &qcx_288_4x_chassis},
    };
    for (const auto &r : rows)
        EXPECT_EQ(hw_match(hw_chassis_list, hw_chassis_count, r.idc, r.rev), r.desc) << r.idc;
    // These three records exist but must stay out of hw_chassis_list, so that hw_match() on that
    // list cannot return them.
    for (const hw_record *never : {&qcx_144_8xx_chassis, &qcx_144_10x_chassis, &qcx_36_8xx_chassis})
        EXPECT_EQ(std::count(hw_chassis_list, hw_chassis_list + hw_chassis_count, never), 0) << never->name;
    EXPECT_EQ(qcx_slot_of(&sfp_clc_stretc_slot)->sfp_access, i2c_proxy_access);
    for (const hw_record *s : {&sfp_cdr_slot, &sfp_cdr_mr_slot, &sfp_slot})
        EXPECT_EQ(qcx_slot_of(s)->sfp_access, i2c_direct_access) << s->name;
    EXPECT_EQ(qcx_chassis_of(&qcx_288_11x_chassis)->input_config, xp_input_config_11x);
    EXPECT_EQ(qcx_chassis_of(&qcx_144_hs_chassis)->input_config, nullptr);
}

// ---- a described chassis ---------------------------------------------------------------------

std::string qcx_chassis_json(int board, int rev, int slots, int card)
{
    // Each slot gets the same card, with one pluggable in port 3 and nowhere else. Tests that
    // expect an SFP to be present therefore ask port 3, and port 7 serves as an empty one.
    std::string j = R"({"chassis": {"kind": "zbt", "board_id": )" + std::to_string(board) +
                    R"(, "revision": )" + std::to_string(rev) + R"(, "slots": )" + std::to_string(slots) +
                    R"(}, "management_slot": 1, "slots": [)";
    for (int s = 1; s <= slots; s++) {
        j += s > 1 ? ", " : "";
        j += R"({"slot": )" + std::to_string(s) + R"(, "board_id": )" + std::to_string(card) +
             R"(, "revision": 3, "pluggables": [{"port": 3}]})";
    }
    return j + "]}";
}

class QcxRig : public testing::Test {
protected:
    hw_system *model = nullptr;
    bool built = false;

    // Tests that loop over several chassis call this between passes, and the flag makes the
    // framework's own call afterwards a no-op. The model is freed before the kit ends.
    void TearDown() override
    {
        if (!built)
            return;
        built = false;
        free_system(&model);
        kit_shell::end();
    }

    void build(int board, int rev, int slots, int card = 448)
    {
        (void)qcx_own_ipc;
        sim_begin();
        // Set straight after sim_begin(), so that a failing ASSERT further down still gets its
        // teardown.
        built = true;
        sim_chassis_desc d;
        std::string error;
        ASSERT_EQ(sim_chassis_parse(qcx_chassis_json(board, rev, slots, card), &d, &error), 0) << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        ASSERT_TRUE(unplaced.empty());
        ASSERT_EQ(i2c_probe(qcx_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        rigsh_register_all();
        ASSERT_EQ(zbt_init(0), 0);  // the hub on the slots' channel
        std::string seen = qcx_capture([&] { EXPECT_EQ(detect_system(&model), 0); });
        ASSERT_NE(model, nullptr) << seen;
        // Drops the set-up traffic. The chassis is not selected at this point, so the first route
        // logs its select.
        sim_log_clear();
    }

    hw_record *chassis(void) { return model->chassis; }
    // Slots and ports count from 1 here and from 0 in the model's arrays.
    hw_record *port(int slot, int n) { return &chassis()->children[slot - 1].ports[n - 1]; }
    int route(hw_record *in, hw_record *out) { return qcx_chassis_of(chassis())->route(chassis(), in, out); }
    static std::vector<std::string> xfers(void) { return kit_shell::transfers(kit_shell::PLAIN); }
    static sim_vsc3x40 *chips(void) { return sim_hd_lqd_fpga_of_chassis()->vts.get(); }
};

TEST_F(QcxRig, RoutesOnThe288PortChassisUseTheChipOfTheirHalves)
{
    build(535, 101, 8);
    // The output in slot 5 and the input in slot 1 meet on chip 2. The first byte of a write holds
    // the chip in its upper four bits and the register page in its lower: 20 14 00 37 connects
    // output 20 to input 55, 26 37 00 40 sets up input 55, and 30 8d 07 ff disconnects output 141
    // of chip 3, which feeds the same port.
    ASSERT_EQ(route(port(1, 1), port(5, 1)), 0);
    EXPECT_EQ(xfers(), (std::vector<std::string>{"60 2 1 [0f]", "60 91 4 [20 14 00 37]", "60 91 4 [26 37 00 40]",
                                                 "60 91 4 [30 8d 07 ff]"}));
    EXPECT_EQ(chips()->reg(2, 0, 20), 55);
    EXPECT_EQ(chips()->reg(2, 6, 0x37), 0x40);
    EXPECT_EQ(chips()->reg(3, 0, 141), SIM_VSC3X40_UNCONNECTED);

    // The chassis stays selected: no second module select.
    sim_log_clear();
    // Slot 6 to slot 2 is the mirror case: chip 1 connects output 125 (7d) to input 9, and chip 0
    // releases output 124 (7c).
    ASSERT_EQ(route(port(6, 2), port(2, 7)), 0);
    EXPECT_EQ(xfers(),
              (std::vector<std::string>{"60 91 4 [10 7d 00 09]", "60 91 4 [16 09 00 40]", "60 91 4 [00 7c 07 ff]"}));
    EXPECT_EQ(chips()->reg(1, 0, 125), 9);

    // A slot-3 port to itself: chip 0 connects, chip 1 lets go.
    sim_log_clear();
    ASSERT_EQ(route(port(3, 5), port(3, 5)), 0);
    const int in = xp_input_channel(0, 3, 5), out0 = xp_output_channel(0, 3, 5), out1 = xp_output_channel(1, 3, 5);
    EXPECT_EQ(chips()->reg(0, 0, out0), in);
    EXPECT_EQ(chips()->reg(1, 0, out1), SIM_VSC3X40_UNCONNECTED);
    // The first bytes tell the order: 00 connects on chip 0, 06 sets up the input, and 10 releases
    // chip 1 last.
    auto log = sim_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].bytes[0], 0x00);
    EXPECT_EQ(log[1].bytes[0], 0x06);
    EXPECT_EQ(log[2].bytes[0], 0x10);

    // No input, or a port numbered 0: the output goes off on both chips of its pair.
    hw_record unplaced = *port(1, 1);
    unplaced.number = 0;
    for (hw_record *none : {static_cast<hw_record *>(nullptr), &unplaced}) {
        sim_log_clear();
        ASSERT_EQ(route(none, port(5, 1)), 0);
        EXPECT_EQ(xfers(), (std::vector<std::string>{"60 91 4 [20 14 07 ff]", "60 91 4 [30 8d 07 ff]"}));
    }
    EXPECT_EQ(chips()->reg(2, 0, 20), SIM_VSC3X40_UNCONNECTED);
}

TEST_F(QcxRig, TheVitesseChassisBoostsTheListedInputsAndThe11GigOneNever)
{
    struct config_case {
        int board, rev, in_port, channel;
        std::string write;
    };
    const config_case cases[] = {
        {535, 101, 34, 74, "60 91 4 [26 4a 00 c0]"},
        {535, 101, 31, 90, "60 91 4 [26 5a 00 40]"},
        {556, 1, 34, 74, "60 91 4 [26 4a 00 40]"},
    };
    // Output 8.1 is chassis port 253, so input 1.34 hits the listed pair 253, 34 and gets c0,
    // while input 31 is unlisted and gets 40. Board 556 gets 40 for the very same pair. Each pass
    // builds its own chassis and so must tear it down.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.write);
        build(c.board, c.rev, 8);
        ASSERT_EQ(route(port(1, c.in_port), port(8, 1)), 0);
        auto x = xfers();
        ASSERT_EQ(x.size(), 4u);
        EXPECT_EQ(x[2], c.write);
        EXPECT_EQ(xp_input_channel(2, 1, c.in_port), c.channel);
        TearDown();
    }
}

TEST_F(QcxRig, SetUpAndDumpOfThe288PortChips)
{
    build(535, 101, 8);
    // After the select, offset 99 gets 0 and then 1 before any chip register is written. Chips 0
    // and 3 then get 09 in register 83 of page 2, while chips 1 and 2 get 00 there and 02 in
    // register 8a.
    ASSERT_EQ(qcx_chassis_of(chassis())->configure(chassis()), 0);
    EXPECT_EQ(xfers(), (std::vector<std::string>{"60 2 1 [0f]", "60 99 1 [00]", "60 99 1 [01]",
                                                 "60 91 4 [02 83 00 09]", "60 91 4 [32 83 00 09]",
                                                 "60 91 4 [12 83 00 00]", "60 91 4 [22 83 00 00]",
                                                 "60 91 4 [12 8a 00 02]", "60 91 4 [22 8a 00 02]", "60 3 1 [00]"}));
    ASSERT_EQ(route(port(1, 1), port(5, 1)), 0);

    sim_log_clear();
    uint16_t v = 0;
    // A register read takes two transfers: chip, page and register go to offset 91, then two bytes
    // come back from offset 95.
    ASSERT_EQ(get_xp_reg(chassis(), 2, 20, &v), 0);
    EXPECT_EQ(v, 55);
    EXPECT_EQ(xfers(), (std::vector<std::string>{"60 91 2 [20 14]", "60 95 2"}));

    std::string out = qcx_capture([&] { dump_xp_regs("after", chassis(), 2); });
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    // One title, 12 rows of 12 outputs, a blank line, and four lines of set-up registers.
    ASSERT_EQ(lines.size(), 1u + 12 + 1 + 4) << out;
    EXPECT_EQ(lines[0], "dump xp[2] regs for chassis 1: after");
    EXPECT_EQ(lines[1].size(), 12u * 8);
    EXPECT_EQ(lines[1].substr(0, 16), "  0<      1<    ");
    // Output 20 is the ninth cell of the second row, which starts at output 12. Cells are 8
    // characters wide, so it begins at character 64.
    EXPECT_EQ(lines[2].substr(64, 8), " 20< 55 ");
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[14], "            SWITCH_SETUP[280]: 000                  SWITCH_CONFIG[281]: 000       ");
    // The labels 283 and 28a are page 2 with the register; the 002 is what configure wrote as 22
    // 8a 00 02.
    EXPECT_EQ(lines[17], "                    GICC[283]: 000                           GOLC[28a]: 002       ");

    out = qcx_capture([&] { show_xp_state(model); });
    for (const char *label : {"dump xp[0] regs for chassis 1: xp0!\n", "dump xp[3] regs for chassis 1: xp3!\n"})
        EXPECT_TRUE(kit_shell::has(out, label)) << label;
}

TEST_F(QcxRig, TheGenericChassisHasNoBackplaneMapping)
{
    build(385, 1, 4);
    const qcx_chassis_ops *ops = qcx_chassis_of(chassis());
    uint16_t v = 0;
    // Route, write and read each print the refusal and return -1, while configure succeeds
    // silently. None of the four touches the bus.
    std::string out = qcx_capture([&] {
        EXPECT_EQ(ops->route(chassis(), port(1, 1), port(2, 1)), -1);
        EXPECT_EQ(ops->write_xp(chassis(), 0, 0, 0), -1);
        EXPECT_EQ(ops->read_xp(chassis(), 0, 0, &v), -1);
        EXPECT_EQ(ops->configure(chassis()), 0);
    });
    const std::string sorry = "Sorry, there is not support for backplane mapping yet\n";
    EXPECT_EQ(out, sorry + sorry + sorry);
    EXPECT_TRUE(xfers().empty());
}

TEST_F(QcxRig, TheOneChipKindsRouteThroughTheirOwnTables)
{
    struct chas_case {
        int board, slots;
        const uint8_t (*in)[QCX_PORTS];
        const uint8_t (*out)[QCX_PORTS];
        int in_slot, in_port, out_slot, out_port;
    };
    const chas_case cases[] = {
        {584, 4, qcx_144_8x_input, qcx_144_8x_output, 2, 7, 4, 30},
        {621, 4, qcx_144_hs_input, qcx_144_hs_output, 4, 36, 1, 1},
        {670, 1, &qcx_36_input, &qcx_36_output, 1, 20, 1, 5},
        {674, 1, &qcx_36_input, &qcx_36_output, 1, 36, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board);
        build(c.board, 1, c.slots);
        const int out = c.out[c.out_slot - 1][c.out_port - 1];
        const int in = c.in[c.in_slot - 1][c.in_port - 1];
        ASSERT_EQ(route(port(c.in_slot, c.in_port), port(c.out_slot, c.out_port)), 0);
        ASSERT_EQ(route(nullptr, port(c.in_slot, c.in_port)), 0);
        // The port that just served as an input has an output too, so the channel to switch off
        // comes from the output table at the input's position.
        const int off = c.out[c.in_slot - 1][c.in_port - 1];
        char first[32], second[32];
        snprintf(first, sizeof first, "60 91 4 [%02x %02x 00 %02x]", out >> 8, out & 0xFF, in);
        snprintf(second, sizeof second, "60 91 4 [%02x %02x 07 ff]", off >> 8, off & 0xFF);
        EXPECT_EQ(xfers(), (std::vector<std::string>{"60 2 1 [0f]", first, second}));
        EXPECT_EQ(chips()->reg(0, 0, out), in);
        TearDown();
    }
}

TEST_F(QcxRig, TheHighSpeedSetUpReleasesAndWritesEveryBackplaneCdr)
{
    build(621, 1, 4);
    auto cdrs = sim_hd_lqd_fpga_of_chassis()->cdrs;
    ASSERT_NE(cdrs, nullptr);
    cdrs->at(10, 0x20)->nack = 1;  // slot 1 port 1's, on its first write
    std::string out;
    // One refused write makes configure return 1 but does not stop it. The address 88 in the text
    // is hexadecimal for 136, which is 128 + 7 * 1 + 1 for channel 1, register 1.
    out = qcx_capture([&] { EXPECT_EQ(qcx_chassis_of(chassis())->configure(chassis()), 1); });
    EXPECT_EQ(out, "Can't write:e0:1e to cdr address: 88, group:a, devid:20, channel:1, port:1.1.1\n");
    auto log = sim_log();
    std::vector<std::string> head;
    for (size_t i = 0; i < 9; i++)
        head.push_back(kit_shell::xfer(log[i], kit_shell::PLAIN));
    EXPECT_EQ(head, (std::vector<std::string>{"60 2 1 [0f]", "60 99 1 [00]", "60 99 1 [01]", "60 91 4 [02 83 00 09]",
                                              "60 3 1 [00]", "60 10 1 [ff]", "60 11 1 [01]", "60 4 1 [0a]",
                                              "20 136 2 [e0 1e]"}));
    // Every CDR write behind the group select of its port.
    const uint8_t regs[] = {1, 2, 3, 6};
    const uint8_t bytes[][2] = {{0xE0, 0x1E}, {0x0D, 0x00}, {0x00, 0x00}, {0xA9, 0x15}};
    // Entry 7 is the first group select, after seven set-up transfers. From there the log must be
    // strict pairs of select and write, even where the group stays the same.
    size_t at = 7;
    int writes = 0;
    for (int s = 0; s < 4; s++)
        for (int p = 0; p < QCX_PORTS; p++)
            for (int r = 0; r < 4; r++) {
                ASSERT_LT(at + 1, log.size());
                const auto &select = log[at], &w = log[at + 1];
                ASSERT_EQ(select.offset, QCX_HUB_CDR_GROUP);
                ASSERT_EQ(select.bytes, std::vector<uint8_t>{qcx_cdr_group[s][p]});
                ASSERT_EQ(w.dev, qcx_cdr_device[s][p]);
                // The channels of a device lie seven registers apart from offset 128: channel 2,
                // register 6 is at 128 + 14 + 6 = 148.
                ASSERT_EQ(w.offset, 128 + 7 * qcx_cdr_channel[s][p] + regs[r]);
                ASSERT_EQ(w.bytes, (std::vector<uint8_t>{bytes[r][0], bytes[r][1]}));
                at += 2;
                writes++;
            }
    // The walk must use up the log: four registers for each of 144 ports make 576 writes, the
    // refused one included.
    EXPECT_EQ(at, log.size());
    EXPECT_EQ(writes, 4 * 144);
}

// ---- carrier cards ---------------------------------------------------------------------------

TEST_F(QcxRig, CdrAccessesGoThroughTheCardsEngine)
{
    build(535, 101, 8);
    sim_vsc8228 *cdr = sim_hd_lqd_card_cdr(1);
    ASSERT_NE(cdr, nullptr);
    // Channels count from 0, so port 5 is channel 4. It shows again in the command byte 84 of the
    // read: 80 plus the channel. The write to port 1 below sends 00.
    cdr->regs[4][0x54] = 0x5A;
    uint8_t v = 0;
    ASSERT_EQ(cdr_read(port(1, 5), 0x54, &v), 0);
    EXPECT_EQ(v, 0x5A);
    EXPECT_EQ(xfers(), (std::vector<std::string>{"60 2 1 [01]", "60 104 1", "60 100 1 [54]", "60 102 1 [84]",
                                                 "60 104 1", "60 103 1"}));

    sim_log_clear();
    // Three busy answers cost three extra status reads, so four follow the command instead of one.
    // There is no select, as card 1 still has the hub. Register 23 and its value go out in one
    // write, 17 c8.
    cdr->busy_reads = 3;
    ASSERT_EQ(cdr_write(port(1, 1), 23, 0xC8), 0);
    EXPECT_EQ(xfers(), (std::vector<std::string>{"60 104 1", "60 100 2 [17 c8]", "60 102 1 [00]", "60 104 1",
                                                 "60 104 1", "60 104 1", "60 104 1"}));
    ASSERT_FALSE(cdr->writes.empty());
    EXPECT_EQ(cdr->writes.back().channel, 0);
    EXPECT_EQ(cdr->writes.back().reg, 23);
    EXPECT_EQ(cdr->writes.back().value, 0xC8);

    // Multi-register values have the highest byte first: 00 00 01 02 is 1 * 256 + 2 = 258.
    const uint8_t counter[] = {0, 0, 1, 2};
    std::copy(std::begin(counter), std::end(counter), &cdr->regs[1][78]);
    EXPECT_EQ(cdr_read_multi(port(1, 2), 78, 4), 258u);
    sim_log_clear();
    // The register number is eight bits wide, so after 255 the second read wraps to 0.
    cdr_read_multi(port(1, 2), 255, 2);
    auto x = xfers();
    EXPECT_EQ(std::count(x.begin(), x.end(), "60 100 1 [ff]"), 1);
    EXPECT_EQ(std::count(x.begin(), x.end(), "60 100 1 [00]"), 1);
}

TEST_F(QcxRig, ACardIsSelectedOnceUntilTheChassisTakesTheHub)
{
    build(535, 101, 8);
    uint8_t v = 0;
    auto selects = [] {
        std::vector<std::string> out;
        for (const auto &s : xfers())
            if (s.rfind("60 2 1", 0) == 0)
                out.push_back(s);
        return out;
    };
    // Two reads on card 2 share one select. The crosspoint read then selects the chassis with 0f,
    // so the presence check has to select card 2 again.
    cdr_read(port(2, 1), 0, &v);
    cdr_read(port(2, 9), 0, &v);
    EXPECT_EQ(selects(), std::vector<std::string>{"60 2 1 [02]"});
    uint16_t xp = 0;
    get_xp_reg(chassis(), 0, 0, &xp);
    sfp_present(port(2, 4));
    EXPECT_EQ(selects(), (std::vector<std::string>{"60 2 1 [02]", "60 2 1 [0f]", "60 2 1 [02]"}));
    EXPECT_EQ(dummy_open(port(2, 4)), 0);
    EXPECT_EQ(chassis()->children[1].mark, port(2, 4));
}

TEST_F(QcxRig, StatusBitsAndTheRegistersClearedBeforeATest)
{
    build(535, 101, 8);
    struct status_case {
        int port, reg;
    };
    // A port's status register is its number plus 7: port 1 is at 8, port 36 at 43.
    for (const status_case c : {status_case{1, 8}, status_case{36, 43}}) {
        sim_log_clear();
        port_status(port(1, c.port));
        EXPECT_EQ(xfers().back(), "60 " + std::to_string(c.reg) + " 1");
    }
    auto card = sim_hd_lqd_card_of_slot(4);
    card->bytes[8 + 3 - 1] |= 0x02;  // signal on port 3
    ASSERT_EQ(zbt_switch_module(4, 0), 0);
    ASSERT_EQ(zbt_write_reg(8 + 7 - 1, 0x08), 0);  // port 7 disabled: its transmitter goes off
    // The card was switched by hand just above, past the model. With the mark cleared, the port
    // calls below do not rely on an older selection.
    chassis()->mark = nullptr;
    EXPECT_NE(sfp_present(port(4, 3)), 0);
    EXPECT_NE(signal_detect(port(4, 3)), 0);
    EXPECT_EQ(port_disabled(port(4, 3)), 0);
    EXPECT_EQ(sfp_present(port(4, 7)), 0);
    EXPECT_NE(port_disabled(port(4, 7)), 0);

    hw_record *slot = &chassis()->children[3];
    sim_log_clear();
    ASSERT_EQ(qcx_slot_of(slot)->configure(slot), 0);
    auto x = xfers();
    // One write to 105, five from 84, nine from 90 and the 36 port registers from 8 to 43 make 51.
    // The groups start at entries 1, 6 and 15.
    ASSERT_EQ(x.size(), 1u + 5 + 9 + 36);
    EXPECT_EQ(x[0], "60 105 1 [aa]");
    EXPECT_EQ(x[1], "60 84 1 [00]");
    EXPECT_EQ(x[6], "60 90 1 [00]");
    EXPECT_EQ(x[15], "60 8 1 [00]");
    EXPECT_EQ(x.back(), "60 43 1 [00]");
    // Presence and signal stay; the written disable goes.
    EXPECT_NE(sfp_present(port(4, 3)), 0);
    EXPECT_NE(signal_detect(port(4, 3)), 0);
    EXPECT_EQ(port_disabled(port(4, 7)), 0);
}

TEST_F(QcxRig, APortsStateShowsItsCdrRegistersAndStatus)
{
    build(535, 101, 8, 449);
    sim_vsc8228 *cdr = sim_hd_lqd_card_cdr(2);
    ASSERT_NE(cdr, nullptr);  // the 449 card has the engine too
    // Port 3 is channel 2, and 117 is 75 in hexadecimal, the register the dump labels CHIP_ID.
    cdr->regs[2][117] = 0x82;
    std::string out = qcx_capture([&] { EXPECT_EQ(show_port_state(port(2, 3)), 0); });
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    // A blank line, the title, 30 lines of registers and three of status. The pluggable in port 3
    // makes the SFP present, while the test sets no signal bit.
    ASSERT_EQ(lines.size(), 1u + 1 + 30 + 3) << out;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "CDR regs for port 1.2.3: show");
    EXPECT_EQ(lines[2], "              CMU_STATUS[00]:  0                       RX_STATUS[01]:  0        ");
    EXPECT_EQ(lines[31], "                 CHIP_ID[75]: 82        ");
    EXPECT_EQ(lines[32], "port 1.2.3: SFP present!");
    EXPECT_EQ(lines[33], "port 1.2.3: no signal detect!");
    EXPECT_EQ(lines[34], "port 1.2.3: enabled!");
    EXPECT_TRUE(kit_shell::has(out, "               PATCHK_UD[3a]:  0                       PATCHK_UD[3b]:  0"));
}

TEST_F(QcxRig, AFailingCdrEngineEndsTheProgram)
{
    build(535, 101, 8);
    testsupport::in_temp_dir here;  // for the crash log
    struct fault_case {
        uint8_t fail_bits;
        bool stuck;
        const char *text;
    };
    // The patterns allow other text, line breaks included, between the message and the BUG line.
    // For the stuck engine only the BUG line is required.
    const fault_case cases[] = {
        {0x04, false, "w cdr fail\n(.|\n)*BUG at <[^>]*qcx-slot.cpp:[0-9]+>"},
        {0x02, false, "w cdr did fail\n(.|\n)*BUG at <[^>]*qcx-slot.cpp:[0-9]+>"},
        {0x00, true, "BUG at <[^>]*qcx-slot.cpp:[0-9]+>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The statement runs in a child process, so the faults set there never reach this
        // process's card and the cases do not affect each other. EXPECT_DEATH reads stderr, hence
        // the dup2() that sends stdout there too.
        EXPECT_DEATH(
            {
                dup2(2, 1);
                sim_vsc8228 *cdr = sim_hd_lqd_card_cdr(1);
                cdr->fail_bits = c.fail_bits;
                cdr->stuck_busy = c.stuck;
                uint8_t v = 0;
                cdr_read(port(1, 1), 0, &v);
            },
            c.text);
    }
}

TEST_F(QcxRig, AShortCrosspointWriteEndsTheProgram)
{
    build(535, 101, 8);
    testsupport::in_temp_dir here;
    // The fault is again set in the child alone. set_xp_reg() does not hand the failed write back
    // to its caller; the process ends instead.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            sim_hd_lqd_fpga_of_chassis()->nack_window_writes = -1;
            set_xp_reg(chassis(), 0, 0, 1);
        },
        "i2c write failed!\n(.|\n)*BUG at <[^>]*qcx-chassis.cpp:[0-9]+>");
}

}  // namespace
