// The T1/E1 converter commands in-process against the converter model in
// slot 1 with CPE-A behind trunk 2 and CPE-B behind trunk 3: what they print
// and every transfer the backplane saw.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/t1e1qz.h"

#include "kit_shell.h"
#include "libhearth/hearth.h"
#include "simhw/chassis.h"
#include "simhw/modules/vx520_t1e1qz.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The comma expression turns a call made for its side effect into an initialiser, so
// sim_private_ipc() runs during static initialisation, ahead of the fixtures. start() names the
// constant in a void cast so that it counts as used.
const bool qz_own_ipc = (sim_private_ipc(), true);

// The null entry ends the list. With the simulated driver as its single candidate, i2c_probe
// cannot settle on real hardware.
const i2c_driver *const qz_drivers[] = {&i2c_sim_driver, nullptr};

// Every transfer as "dev offset len" and, for writes, the bytes.
std::vector<std::string> qz_transfers(void)
{
    return kit_shell::transfers(kit_shell::PLAIN);
}

// The dump the commands print of 256 bytes.
std::string qz_hexdump(const uint8_t *bytes)
{
    // hexdump appends to a buffer that sbuf owns, so the text is copied out by its length before
    // sbfree releases it. The label "read", the offset 0 and the length QZ_REGS have to match what
    // the commands pass, since the result is compared character for character.
    sbuf sb = {};
    hexdump(&sb, "read", 0, bytes, QZ_REGS);
    std::string s(sb.buf, static_cast<size_t>(sb.len));
    sbfree(&sb);
    return s;
}

// The lines of text, one string each.
std::vector<std::string> qz_lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline still counts as a line and runs to the end of the text.
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        // When end is already text.size() this steps past it and ends the loop. Text that ends in
        // a newline therefore gives no empty last element, and empty text gives an empty vector.
        at = end + 1;
    }
    return out;
}

// One row of a command table: the label for failure traces, the line as typed, the complete
// expected output, and the complete expected transfers in order. An empty xfers is a check of its
// own: nothing may reach the backplane.
struct qz_case {
    const char *name;
    std::string line;
    std::string out;
    std::vector<std::string> xfers;
};

// Fixture with the converter in slot 1 and both far modules present. The tests type commands
// through the shell, then compare the output and the transfer log, or change the model's registers
// directly through m.
class QzCmds : public testing::Test {
protected:
    sim_t1e1qz_block *m = nullptr;

    void SetUp() override { start(R"(, "far2": 1, "far3": 1)"); }

    // Builds the simulated chassis from JSON and brings the shell up on it. params is spliced in
    // right after the model's name, so it is either empty or starts with a comma. A failed ASSERT
    // here leaves start early, and googletest then skips the test body because a fatal failure was
    // recorded during SetUp.
    void start(const std::string &params)
    {
        (void)qz_own_ipc;
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        ASSERT_EQ(sim_chassis_parse(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                                        "management_slot": 4,
                                        "slots": [{"slot": 4, "board_id": 457, "revision": 1},
                                                  {"slot": 1, "board_id": 559,
                                                   "model": {"name": "vx520_t1e1qz")" +
                                        params + "}}]}",
                                    &d, &error),
                  0)
            << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
        m = sim_t1e1qz_of(1);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(i2c_probe(qz_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        i2c_flags = I2C_F_100;
        // Tracing off keeps the i2cw trace out of the output, so the tables can compare exact
        // text. TearDown sets it back to 1.
        debug_print = 0;
        // The chosen slot outlives a single command, so it is dropped here and again in TearDown.
        // Otherwise a slot set by an earlier test would let commands through that should answer
        // "qz-slot first".
        t1e1qz_forget_slot();
        rigsh_register_all();
        // Cleared last, so transfers made while probing and registering do not show up in a test's
        // expectations.
        sim_log_clear();
    }
    void TearDown() override
    {
        t1e1qz_forget_slot();
        debug_print = 1;
        kit_shell::end();
    }

    static std::string type(const std::string &line) { return kit_shell::type({line}); }

    // Runs the rows in order against the same shell and model. State carries over from row to row,
    // such as the slot set by qz-slot, while the transfer log is cleared before each row.
    static void run(const std::vector<qz_case> &cases)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            sim_log_clear();
            EXPECT_EQ(type(c.line), c.out);
            EXPECT_EQ(qz_transfers(), c.xfers);
        }
    }

    // The decode lines of qz-regs 1 LOC (the CO's own registers).
    std::vector<std::string> decode(int loc)
    {
        std::string out = type("qz-regs 1 " + std::to_string(loc));
        size_t at = out.find("FPGA REGS decode:\n");
        EXPECT_NE(at, std::string::npos) << out;
        // 18 is the length of "FPGA REGS decode:\n", so the lines start just after that heading.
        // Without the heading the test is marked failed and an empty vector comes back, which
        // keeps substr away from npos.
        return at == std::string::npos ? std::vector<std::string>{} : qz_lines(out.substr(at + 18));
    }
};

// The same chassis with neither far2 nor far3 given, for the answers when a CPE cannot be reached.
class QzNoFar : public QzCmds {
protected:
    void SetUp() override { start(""); }
};

// Compares whole lines, not substrings, so the column padding inside an expected line is checked
// as well.
bool has(const std::vector<std::string> &lines, const std::string &line)
{
    for (const auto &l : lines)
        if (l == line)
            return true;
    return false;
}

// The device address is 0x20 plus the slot minus one: slot 1 gives 20 and slot 16 gives 2f.
// Numbers are decimal, and a word with trailing letters or an 0x prefix is refused and echoed as
// typed.
TEST_F(QzCmds, SlotTakesOneToSixteenAndKeepsTheOldOneOtherwise)
{
    // Order matters: the first row needs no slot set yet, and the refused rows come after "qz-slot
    // 1" so that the check below the table can tell whether they disturbed it.
    run({
        {"before any slot nothing goes out", "qz-epr 1", "qz-slot first: no T1E1-QZ slot set\n", {}},
        {"slot 16 is 2f", "qz-slot 16", "setting QZ slot=2f\n", {}},
        {"slot 1 is 20", "qz-slot 1", "setting QZ slot=20\n", {}},
        {"17 is out of range", "qz-slot 17", "qz-slot [1-16] - slot out of range (17))\n", {}},
        {"0 is out of range", "qz-slot 0", "qz-slot [1-16] - slot out of range (0))\n", {}},
        {"a word that is no number", "qz-slot 3x", "qz-slot [1-16] - slot out of range (3x))\n", {}},
        {"a hexadecimal word", "qz-slot 0x3", "qz-slot [1-16] - slot out of range (0x3))\n", {}},
        {"no slot", "qz-slot", "qz-slot [1-16](T1E1-QZ slot number))\nargc != 2 (1)\n", {}},
        {"two slots", "qz-slot 1 2", "qz-slot [1-16](T1E1-QZ slot number))\nargc != 2 (3)\n", {}},
    });
    // The refused slots left slot 1 in place.
    sim_log_clear();
    std::string out = type("qz-spi 1");
    EXPECT_EQ(out.substr(0, out.find('\n')), "pem-select: 20 0 1 10");
    // The pattern of a bank read: a two-byte write to the slot device selects the route, 256 bytes
    // are read from device 59, and two zero bytes clear the route. Device 20 shows that slot 1 is
    // still in force.
    EXPECT_EQ(qz_transfers(), (std::vector<std::string>{"20 0 2 [01 10]", "59 0 256", "20 0 2 [00 00]"}));
}

// A valid slot is set first, so the refusals come from the argument checks and not from the
// missing-slot check. The counts printed as argc include the command word, which is why "qz-epr 1
// 2" reports 3.
TEST_F(QzCmds, BadArgumentsAreRefusedWithoutATransfer)
{
    type("qz-slot 1");
    const std::string regs_usage = "argc < 2, error\nusage: qz-regs CARD# LOC#\n[CARD#] 1=CO, 2=CPE-A, 3=CPE-B\n"
                                   "[LOC#] 0=slot, 1=port1, 2=port2, 3=port3, 4=port4,5=dip-switches,6=remote\n";
    const std::string card_line = "[CARD] 1=CO, 2=CPE-A, 3=CPE-B\n";
    run({
        {"sfp port 1", "qz-sfp 2 1", "qz-sfp - port out of range (1)\n", {}},
        {"sfp port 4", "qz-sfp 2 4", "qz-sfp - port out of range (4)\n", {}},
        {"card 4", "qz-epr 4", "qz-epr - card out of range (4)\n" + card_line, {}},
        {"card 0", "qz-spi 0", "qz-spi - card out of range (0)\n" + card_line, {}},
        {"sfp without port", "qz-sfp 2", "argc < 3, error\n", {}},
        {"epr without card", "qz-epr", "argc < 2, error\n", {}},
        {"spi without card", "qz-spi", "argc < 2, error\n", {}},
        {"epr with a port", "qz-epr 1 2", "qz-epr\nargc != 2 (3)\n", {}},
        {"sfp with too much", "qz-sfp 2 2 2", "qz-sfp\nargc != 3 (4)\n", {}},
        {"regs alone", "qz-regs", regs_usage, {}},
        {"regs LOC 7", "qz-regs 1 7", "qz-regs - port out of range (7)\n", {}},
        {"regs LOC -1", "qz-regs 2 -1", "qz-regs - port out of range (-1)\n", {}},
        {"regs too much", "qz-regs 1 0 0", "qz-regs\nargc != 3 (4)\n", {}},
        {"regs card 5", "qz-regs 5", "qz-regs - card out of range (5)\n" + card_line, {}},
    });
}

// Reads four kinds of bank on different cards and checks that each dump holds that bank's own
// bytes and that the route is closed afterwards.
TEST_F(QzCmds, BanksAreSelectedDumpedAndCleared)
{
    std::vector<uint8_t> a0(256);
    // 7 is odd, so i * 7 + 3 modulo 256 gives 256 different values (3, 10, 17 and so on). A
    // shifted or repeated read would therefore change the dump.
    for (size_t i = 0; i < a0.size(); i++)
        a0[i] = static_cast<uint8_t>(i * 7 + 3);
    sim_pluggable_desc sfp;
    sfp.port = 3;
    sfp.a0 = a0;
    std::string error;
    // far[0] is CPE-A and far[1] is CPE-B. Cage index 1 is the one for port 3, matching sfp.port
    // above.
    ASSERT_EQ(m->far[1].cages[1]->change(&sfp, false, &error), 0) << error;
    // A falling pattern, ff fe fd and so on, which differs from the cage's, so reading the wrong
    // bank cannot pass.
    for (size_t i = 0; i < m->spi.size(); i++)
        m->far[0].spi[i] = static_cast<uint8_t>(255 - i);
    type("qz-slot 1");

    // The route byte holds the card in bits 7-6 (0 for the CO, 1 for CPE-A, 3 for CPE-B) and the
    // bank in bits 5-3 (0 and 1 for SFP ports 2 and 3, 2 for SPI, 3 for EEPROM, 4 for registers).
    // CPE-B's port 3 is 11 001 000, or c8; CPE-A's registers are 01 100 000, or 60.
    run({
        {"CPE-B's port-3 cage", "qz-sfp 3 3",
         "pem-select: 20 0 1 c8\n59 offset 0 count 256: ok (256):\n" + qz_hexdump(a0.data()),
         {"20 0 2 [01 c8]", "59 0 256", "20 0 2 [00 00]"}},
        {"the CO's own EEPROM", "qz-epr 1",
         "pem-select: 20 0 1 18\n59 offset 0 count 256: ok (256):\n" + qz_hexdump(m->eeprom.data()),
         {"20 0 2 [01 18]", "59 0 256", "20 0 2 [00 00]"}},
        {"CPE-A's SPI area", "qz-spi 2",
         "pem-select: 20 0 1 50\n59 offset 0 count 256: ok (256):\n" + qz_hexdump(m->far[0].spi.data()),
         {"20 0 2 [01 50]", "59 0 256", "20 0 2 [00 00]"}},
        {"CPE-A's register file, no decode", "qz-regs 2",
         "pem-select: 20 0 1 60\n59 offset 0 count 256: ok (256):\n" + qz_hexdump(m->far[0].regs->bytes.data()),
         {"20 0 2 [01 60]", "59 0 256", "20 0 2 [00 00]"}},
    });
    EXPECT_FALSE(m->route_open);

    // The CO's registers: no selection before the read of the slot device.
    sim_log_clear();
    std::string out = type("qz-regs 1 0");
    // The two zero bytes are still written at the end, even though no route was opened.
    EXPECT_EQ(qz_transfers(), (std::vector<std::string>{"20 0 256", "20 0 2 [00 00]"}));
    EXPECT_EQ(out.substr(0, out.find('\n')), "20 offset 0 count 256: ok (256):");
    EXPECT_NE(out.find("FPGA REGS decode:\n== reg 0 ==(00)\ncard_select:                co\n"), std::string::npos)
        << out;

    // With debug-print on, the selection shows the i2cw trace before the
    // pem-select line, and the clear's after the dump.
    debug_print = 1;
    out = type("qz-epr 1");
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    EXPECT_EQ(out.rfind("5: i2cw\nflags: ", 0), 0u) << out;
    EXPECT_NE(out.find("20 count 2 offset 0: ok (2)\npem-select: 20 0 1 18\n"), std::string::npos) << out;
    // 28 is the length of the expected last line with its newline, so this compares the tail of
    // the output.
    EXPECT_EQ(out.substr(out.size() - 28), "20 count 2 offset 0: ok (2)\n");
}

// Checks that the model takes a route written without an offset (-1) just as it takes the
// commands' write at offset 0. i2c_access answers with the byte count on success and -1 on
// failure.
TEST_F(QzCmds, TheDriversRouteOpensTheSameView)
{
    // {0x01, route} without offset, as the driver writes it.
    i2c_cmd open = {I2C_F_100 | I2C_F_WRITE, 0x20, -1, 2, TARGET_BACKPLANE, nullptr};
    uint8_t route[2] = {0x01, 0x18};
    open.data = route;
    ASSERT_EQ(i2c_access(&open), 2);
    uint8_t got[4] = {};
    i2c_cmd read = {I2C_F_100, 0x59, 0, sizeof got, TARGET_BACKPLANE, got};
    ASSERT_EQ(i2c_access(&read), 4);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(m->eeprom.begin(), m->eeprom.begin() + 4));
    uint8_t close[1] = {0x00};
    i2c_cmd shut = {I2C_F_100 | I2C_F_WRITE, 0x20, -1, 1, TARGET_BACKPLANE, close};
    ASSERT_EQ(i2c_access(&shut), 1);
    // A single zero byte was enough to close the route, so the same read that worked above now
    // fails.
    EXPECT_EQ(i2c_access(&read), -1);
}

// A failed read still prints a full dump of 256 zero bytes, with "failed (-1)" in the heading, and
// the route is cleared all the same.
TEST_F(QzNoFar, AMissingFarModuleOrUnknownRouteShowsAFailedZeroDump)
{
    uint8_t zeros[QZ_REGS] = {};
    type("qz-slot 1");
    std::string out = type("qz-epr 3");
    EXPECT_EQ(out, "pem-select: 20 0 1 d8\n59 offset 0 count 256: failed (-1):\n" + qz_hexdump(zeros));
    EXPECT_FALSE(m->route_open);
    out = type("qz-sfp 2 2");
    EXPECT_EQ(out, "pem-select: 20 0 1 40\n59 offset 0 count 256: failed (-1):\n" + qz_hexdump(zeros));
    // A route no bank answers to.
    sim_log_clear();
    // 0x20 is card 0 with bank 4. The model opens no view on device 59 for it, and qz-regs 1
    // accordingly reads the CO's registers straight from device 20.
    type("i2cw 20 0 01 20");
    uint8_t byte = 0;
    i2c_cmd read = {I2C_F_100, 0x59, 0, 1, TARGET_BACKPLANE, &byte};
    EXPECT_EQ(i2c_access(&read), -1);
}

// The same raw bytes are decoded twice, with only register 199 changed in between, because the
// line settings take their meaning from the E1 or T1 selection. Bits 4-2 of 0x94 are 101, that is
// 5: "120-high" under E1, but without a name under T1, where it prints as "5:invalid".
TEST_F(QzCmds, DecodeShowsTheFieldsAsTabled)
{
    type("qz-slot 1");
    m->set_reg(199, 0x02);  // E1
    m->set_reg(208, 0x94);
    m->set_reg(209, 0x00);
    std::vector<std::string> e1 = decode(1);
    for (const char *line : {"== reg 26 ==", "rj1_admin_gain:             26dB",
                             "rj1_admin_short_haul:       long haul",
                             "rj1_admin_line_build_out:   120-high", "rj1_admin_data_select:      normal",
                             "rj1_admin_err_ctr_reg_sel:  CV+EXZ", "rj1_admin_encoding:         hdb3",
                             "== reg 213 =="}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has(e1, line));
    }
    m->set_reg(199, 0x00);  // T1
    std::vector<std::string> t1 = decode(1);
    for (const char *line : {"rj1_admin_line_build_out:   5:invalid", "rj1_admin_err_ctr_reg_sel:  BPV+EXZ",
                             "rj1_admin_encoding:         b8zs"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has(t1, line));
    }
    // Port 4 reads its own registers.
    m->set_reg(210, 0xC0);
    m->set_reg(137, 0x20);
    std::vector<std::string> rj4 = decode(4);
    EXPECT_TRUE(has(rj4, "== reg 210 ==")) << testing::PrintToString(rj4);
    EXPECT_TRUE(has(rj4, "rj4_admin_gain:             32dB"));
    EXPECT_TRUE(has(rj4, "rj4_los:                    orange"));
    // The sum is 37. Checking the exact count catches a field that is added, dropped or printed
    // twice, which the has() checks would miss.
    EXPECT_EQ(rj4.size(), 5u + 2 + 2 + 2 * (5 + 9));
}

// 0xDA is 11 011 010 in binary: card 3, bank 3, and bit 1 for device 59. This is the same card and
// bank layout that the route bytes use.
TEST_F(QzCmds, DecodeOfTheSlotNamesEveryCardAndBank)
{
    type("qz-slot 1");
    m->regs[0] = 0xDA;  // card 3, bank 3 (epr), pem 59 on
    m->set_reg(198, 0x20);
    m->set_reg(207, 0x01);
    m->set_reg(254, 0x0A);
    std::vector<std::string> lines = decode(0);
    // min keeps the range inside lines when fewer than six came back, so a short decode shows up
    // as a mismatch rather than an overrun.
    std::vector<std::string> head(lines.begin(), lines.begin() + std::min<size_t>(6, lines.size()));
    EXPECT_EQ(head, (std::vector<std::string>{"== reg 0 ==(da)", "card_select:                cpe-b",
                                              "mem_bank_select:            epr", "loader_enable:              disabled",
                                              "pem_59_enable:              enabled",
                                              "pem_58_enable:              disabled"}));
    for (const char *line : {"id_code_1                   0", "get_fo_select_link:         1=sfp2",
                             "sfp2/CPE-A RM:              1=ok", "sfp3/CPE-B RM:              0=not ok",
                             "== reg 253-255 ==", "alignment:                  0a", "version:                    00"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has(lines, line));
    }
    // 0x38 is 00 111 000, so the bank field is 7. Values without a name are printed as the number
    // followed by ":invalid".
    m->regs[0] = 0x38;  // bank 7 has no name
    lines = decode(0);
    EXPECT_TRUE(has(lines, "mem_bank_select:            7:invalid"));
}

// Covers the locations the other decode tests leave out: SFP ports 2 and 3, the switches and the
// remote registers.
TEST_F(QzCmds, DecodeOfPortsSwitchesAndRemote)
{
    type("qz-slot 1");
    m->set_reg(199, 0x46);  // CO, AMI, E1
    m->set_reg(201, 0x01);
    m->set_reg(202, 0x81);  // loopback asked and shown
    std::vector<std::string> dip = decode(5);
    for (const char *line : {"sw1_dual_remote:            single", "sw1_co_select:              co",
                             "sw1_encoding:               ami", "sw1_t1_or_e1:               e1",
                             "sw3_mode:                   dual converter"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has(dip, line));
    }
    std::vector<std::string> sfp2 = decode(2);
    // Register 202 closes the port-2 decode, so the last four lines are its header and three
    // fields. 0x81 sets the two loopback bits and leaves the override between them clear.
    EXPECT_EQ(std::vector<std::string>(sfp2.end() - 4, sfp2.end()),
              (std::vector<std::string>{"== reg 202 ==", "sfp2_get_remote_lpbk_en     enable",
                                        "sfp2_override_enable:       disable", "sfp2_set_remote_lpbk_en:    enable"}));
    std::vector<std::string> sfp3 = decode(3);
    EXPECT_EQ(sfp3.front(), "== reg 25 ==");
    // Port 3 reports its loopback as disabled although port 2's is on, so the two ports read
    // different registers.
    EXPECT_EQ(sfp3.back(), "sfp3_set_remote_lpbk_en:    disable");

    std::vector<std::string> rem = decode(6);
    // Guards the three indexed lines that follow.
    ASSERT_GE(rem.size(), 3u);
    EXPECT_EQ(rem[0], "Warning: T1/E1 dependent settings use CO dipsw T1/E1 selection");
    EXPECT_EQ(rem[1], "== reg 226 ==");
    EXPECT_EQ(rem[2], "rem_rj1_admin_gain:             none");
    EXPECT_TRUE(has(rem, "rem_rj1_admin_override_enable:  disable"));
    std::vector<std::string> headers;
    for (const auto &l : rem)
        if (l.rfind("== reg ", 0) == 0)
            headers.push_back(l);
    // The headers alone are compared, so the ten remote registers from 226 to 235 must appear once
    // each and in ascending order.
    EXPECT_EQ(headers, (std::vector<std::string>{"== reg 226 ==", "== reg 227 ==", "== reg 228 ==", "== reg 229 ==",
                                                 "== reg 230 ==", "== reg 231 ==", "== reg 232 ==", "== reg 233 ==",
                                                 "== reg 234 ==", "== reg 235 =="}));
}

}  // namespace
