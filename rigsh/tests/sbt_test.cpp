// The sbt group in-process against the kit: the frames each command puts on
// the backplane and what it prints, on the default chassis.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/sbt.h"

#include "kit_shell.h"
#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs sim_private_ipc() during static initialisation, ahead of the first sim_begin(). SetUp
// mentions the variable only so that it counts as used.
const bool sbt_own_ipc = (sim_private_ipc(), true);

const i2c_driver *const sbt_sim_drivers[] = {&i2c_sim_driver, nullptr};

// Every transfer as "dev offset len flags" and, for writes, the bytes.
std::vector<std::string> sbt_transfers(void)
{
    return kit_shell::transfers(kit_shell::WITH_FLAGS);
}

// One command line and what it must cause. `xfers` is compared in every case, so an empty list
// states that the command must not touch the bus.
struct sbt_case {
    const char *name;
    std::string line;
    std::string out;                  // all it printed (empty: not checked)
    std::vector<std::string> xfers;   // every transfer, oldest first
};

// Ends in a space so that a case can append the frame bytes. The -1 is the offset field of a
// transfer that carries no register offset.
const std::string SEL = "70 -1 2 f3 ";  // a frame write to the chassis
const std::string RD = "70 -1 2 f2";    // a frame read of the chassis

class SbtFrames : public testing::Test {
protected:
    void SetUp() override
    {
        (void)sbt_own_ipc;
        sim_begin();
        sim_chassis_desc d;
        sim_chassis_default(&d);
        // sim_chassis_build() needs somewhere to report to, but the list is not checked here.
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        ASSERT_EQ(i2c_probe(sbt_sim_drivers), 0);
        debug_print = 1;
        rigsh_register_all();
        // Building and probing may leave entries in the log; the tests should see only their own
        // commands.
        sim_log_clear();
    }
    void TearDown() override { kit_shell::end(); }

    static std::string type(const std::string &line) { return kit_shell::type({line}); }

    // The log is cleared for each case but the devices are not reset, so bank selections and pout
    // values carry over to later cases.
    void run(const std::vector<sbt_case> &cases)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            sim_log_clear();
            std::string out = type(c.line);
            if (!c.out.empty()) {
                EXPECT_EQ(out, c.out);
            }
            EXPECT_EQ(sbt_transfers(), c.xfers);
        }
    }
};

TEST_F(SbtFrames, CommandsPutTheirFramesOnTheBackplane)
{
    // Arguments are hexadecimal, so "idc 140" means 0x140 and lies past 0x7f. A pout frame holds
    // its value in the low 12 bits, which is why fff is the limit: abc for bank 2 goes out as 1a
    // bc. "pin 70 2" reads twice, once as the readback of the mode-0 select and once for the pins.
    run({
        {"mode-1 select of bank 4", "bank-sel 70 4 1", "", {SEL + "[c0 00]"}},
        {"mode-0 select reads pout back", "bank-sel 70 1", "", {SEL + "[a0 00]", RD}},
        {"bank above 4 is no access", "bank-sel 70 5", "", {}},
        {"pin with a bank selects it first", "pin 70 2", "", {SEL + "[90 00]", RD, RD}},
        {"pin alone reads pin only", "pin 70", "", {RD}},
        {"pout to bank 2", "pout 70 abc 2", "4: pout\n[ 0a bc ]\n70 pout write 2 ok\n", {SEL + "[1a bc]"}},
        {"pout bank 5", "pout 70 1 5", "4: pout\nbad number 5: hexadecimal, 0-4\n", {}},
        {"pout bank -1", "pout 70 1 -1", "4: pout\nbad number -1: hexadecimal, 0-4\n", {}},
        {"pout value past 12 bits", "pout 70 1400 1", "4: pout\nbad number 1400: hexadecimal, 0-fff\n", {}},
        {"bank-sel mode past 2 bits", "bank-sel 70 0 5", "bad number 5: hexadecimal, 0-3\n", {}},
        {"idc of an id past 7 bits", "idc 140", "bad number 140: hexadecimal, 0-7f\n", {}},
        {"sbt with no banks prints the header", "sbt 70 0", "DID Bk  ID:RV  PIN POUT \n", {SEL + "[40 00]", RD}},
        {"sbt with five banks prints nothing", "sbt 70 5", "", {}},
        {"idc of a missing device", "idc 40", "0x40: ff\n", {"40 -1 2 f3 [40 00]"}},
    });
}

TEST_F(SbtFrames, AnswersAndFailuresPrintTheirLines)
{
    std::string out = type("idc 23");
    EXPECT_EQ(out, "0x23: fe\n");
    out = type("pin 70");
    // Only the start is compared, as the pin value depends on the chassis. The -1 stands for no
    // bank given.
    EXPECT_EQ(out.rfind("0x70.-1: ", 0), 0u) << out;

    // A missing device: the row keeps its defaults and names both failures.
    out = type("sbt 40");
    // A failed select does not end the row: the pin read is still tried, and the line is printed
    // with all bits set in the fields that were not read.
    EXPECT_EQ(out, "DID Bk  ID:RV  PIN POUT \n"
                   "40 bank sel 0 failed\n"
                   "[ 00 00 ]\n40 pin read -1 failed\n"
                   "0x40.0: ff:ff ffff fff pout fail pin fail\n");
    out = type("pin 40 1");
    EXPECT_EQ(out, "40 bank sel 1 failed\n0x40.1: ffff\n");
    out = type("pout 40 1 0");
    EXPECT_EQ(out, "4: pout\n[ 00 01 ]\n40 pout write 0 failed\n");

    // pout then reads back what pout wrote; the revision is the low nibble
    // of byte 0 moved up.
    type("pout 70 123 1");
    uint8_t rev = 0;
    uint16_t pout = 0;
    ASSERT_EQ(sbt_pout_read(0x70, &rev, &pout, 1), 0);
    // The shell reads "123" as hexadecimal, so the value matches 0x123.
    EXPECT_EQ(pout, 0x123);
    EXPECT_EQ(rev, 0x10);  // chassis revision 1
    // Bank 4 can be selected, as the frame cases show, but has no pout to read back. Bank 5 is
    // refused by the select itself.
    EXPECT_EQ(sbt_pout_read(0x70, &rev, &pout, 4), -1);
    EXPECT_EQ(sbt_dev_bank_sel(0x70, 5, 1), -1);
}

TEST_F(SbtFrames, EepromSelectFollowsTheModuleKind)
{
    // The answer has three values: 1, 0, and -1 when the device does not answer. Since -1 counts
    // as true in C, a caller has to compare it and not just test it.
    EXPECT_EQ(is_asbt(0x23), 1);
    EXPECT_EQ(is_asbt(0x21), 0);
    EXPECT_EQ(is_asbt(0x40), -1);

    sim_log_clear();
    ASSERT_EQ(i2c_eeprom_select(0x23, 1), 0);
    // For this kind the select is a one-byte write of 01 to register 3, with no bank frame as its
    // last transfer.
    EXPECT_EQ(sbt_transfers().back(), "23 3 1 f1 [01]");

    // An sbt module: bank-0 pout bit 10 brings its EEPROM to 0x54.
    uint8_t byte = 0;
    // Used as a probe for the EEPROM: i2c_access() returns the length, 1, when something answers
    // at 0x54 and -1 when nothing does.
    i2c_cmd rd = {.flags = 0, .dev = 0x54, .offset = 0, .len = 1, .target = TARGET_BACKPLANE, .data = &byte};
    // Deselecting 0x23 first, and seeing 0x54 silent, ties the later answer to module 0x21 alone.
    ASSERT_EQ(i2c_eeprom_select(0x23, 0), 0);
    EXPECT_EQ(i2c_access(&rd), -1);
    ASSERT_EQ(i2c_eeprom_select(0x21, 1), 0);
    uint16_t pout = 0;
    // The revision pointer may be null when only pout is wanted. Bit 10 is 0x400.
    ASSERT_EQ(sbt_pout_read(0x21, nullptr, &pout, 0), 0);
    EXPECT_EQ(pout & 0x400, 0x400);
    EXPECT_EQ(i2c_access(&rd), 1);
    ASSERT_EQ(i2c_eeprom_select(0x21, 0), 0);
    EXPECT_EQ(i2c_access(&rd), -1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(i2c_eeprom_select(0x40, 1), -1);
    // Selecting on an absent device reports through its return value only and must stay quiet on
    // stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SbtFrames, DevidTestFailsOnAnyAnsweringId)
{
    const std::string ranges[] = {"TESTING 0x0 - 0xf\n", "TESTING 0x10 - 0x1f\n", "TESTING 0x60 - 0x6f\n"};
    EXPECT_EQ(type("i2cdevidtest"), ranges[0] + ranges[1] + ranges[2] + "test passed\n");
    // Three ranges of 16 ids, one transfer each. Ids 0x20 to 0x5f are not tried.
    EXPECT_EQ(sbt_transfers().size(), 48u);

    // One id in the first range and one in the last show that the scan goes on after a hit and
    // reports each of them.
    sim_attach(sim_target(TARGET_BACKPLANE), 0x60, sim_regfile(256));
    sim_attach(sim_target(TARGET_BACKPLANE), 0x03, sim_regfile(256));
    EXPECT_EQ(type("i2cdevidtest"),
              ranges[0] + "*** DEVID 0x3\n" + ranges[1] + ranges[2] + "*** DEVID 0x60\ntest FAILED\n");
}

// An XFP's A0 page whose live values change on every read; byte 5 changes
// at read `change_at`, read `fail_at` fails, read `stop_at` raises the
// operator's interrupt (0: never).
struct sbt_xfp_page : sim_memory {
    int reads = 0, change_at = 0, fail_at = 0, stop_at = 0;
    sbt_xfp_page() : sim_memory(256, 1, 8, true) {}
    int read(const sim_xfer &x, uint8_t *out) override
    {
        ++reads;
        // Each of these bytes grows by 97 to 112, modulo 256, so it differs from the read before.
        // xfp-test has to leave them out of its comparison or it would fail on its second read.
        for (uint32_t i = 96; i <= 111; i++)
            bytes[i] = static_cast<uint8_t>(bytes[i] + i + 1);
        // The flip stays in the page: 0xff becomes 0xee, which gives the "@5 ff != ee" line.
        if (reads == change_at)
            bytes[5] ^= 0x11;
        if (reads == stop_at)
            raise(SIGINT);
        if (reads == fail_at)
            return -1;
        return sim_memory::read(x, out);
    }
};

TEST_F(SbtFrames, XfpTestStopsOnADifferenceOrTheOperator)
{
    auto page = std::make_shared<sbt_xfp_page>();
    sim_attach(sim_target(TARGET_BACKPLANE), 0x50, page);

    page->stop_at = 120;
    std::string out = type("xfp-test");
    EXPECT_EQ(page->reads, 120);
    EXPECT_EQ(out.find("diff"), std::string::npos) << out;
    EXPECT_NE(out.find("first read"), std::string::npos);
    // The printed count rises by two per read, so 120 reads reach 240 and pass two hundreds. The
    // same rule gives "<8 times>" for a change at read 4.
    EXPECT_NE(out.find("\n.."), std::string::npos) << out;  // counts 100 and 200
    EXPECT_EQ(sbt_transfers().back(), "50 0 128 f10");

    *page = sbt_xfp_page();
    // Assigning a fresh page into the same object resets the counters and bytes while the device
    // attached at 0x50 stays the same.
    page->change_at = 4;
    out = type("xfp-test");
    EXPECT_EQ(page->reads, 4);
    EXPECT_NE(out.find("diff: @5 ff != ee\n"), std::string::npos) << out;
    EXPECT_NE(out.find("failing data"), std::string::npos);
    EXPECT_NE(out.find("last read"), std::string::npos);
    EXPECT_NE(out.find(" <8 times> 1 failed, later!\n"), std::string::npos) << out;

    *page = sbt_xfp_page();
    page->fail_at = 3;
    out = type("xfp-test");
    // A failure after the first read takes a different path from one on the first read, which
    // prints the device and the length in hexadecimal: 80 is 128 bytes.
    EXPECT_NE(out.find("i2c access failed!\nxfp_test:"), std::string::npos) << out;
    EXPECT_NE(out.find(" <6 times> 1 failed, later!\n"), std::string::npos) << out;

    *page = sbt_xfp_page();
    page->fail_at = 1;
    out = type("xfp-test");
    EXPECT_NE(out.find("i2c access error: devid 50, len 80\nxfp_test:"), std::string::npos) << out;
    EXPECT_NE(out.find(" <2 times> i2c_access_with_error(&rd) failed, later!\n"), std::string::npos) << out;

    // The shell goes on after the interrupt.
    EXPECT_EQ(type("idc 23"), "0x23: fe\n");
}

}  // namespace
