// The zyk group in-process against the 10G converter model in slots 1 and
// 2 (devices 0x20 and 0x21) on the manual clock: the EDC registers through
// the MDIO master, the EDC EEPROM written, read and compared from S-record
// images, the reference clock sweep, the counter and the timer, and the
// bounded waits.  The images come from an independent S-record tool:
//   srec_cat x.bin -binary -o zyk-100.s -motorola -address-length=4 -obs=16
//            -disable=header -disable=data-count -execution-start-address=0
// (zyk-100-s0.s with -header="edc image"), x.bin holding zykt_byte(i) for
// 0x100 bytes (zyk-90.s: 0x90 bytes).
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/zyk.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/vx520_10gqz.h"
#include "simhw/simhw.h"
#include "testsupport/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The list ends in a null pointer, and with the simulator driver as its sole entry the probe in
// SetUp must answer 0, the value it asserts.
const i2c_driver *const zykt_drivers[] = {&i2c_sim_driver, nullptr};

constexpr uint32_t ZYKT_DEV = 0x20;

// What the images hold: 11 22 33 44, then (7i + 3) & 0xff.
uint8_t zykt_byte(uint32_t i)
{
    static const uint8_t first[4] = {0x11, 0x22, 0x33, 0x44};
    // From index 4 on the value steps by 7 and wraps at a byte: index 6 gives 45 = 0x2d, index 14
    // gives 101 = 0x65. The tests below rely on both.
    return i < 4 ? first[i] : static_cast<uint8_t>((i * 7 + 3) & 0xFF);
}

// The EEPROM byte at a of an image: each group of four reversed.
uint8_t zykt_eeprom_byte(uint32_t a)
{
    // Flipping the two low address bits reverses each group of four: address 0 holds image byte 3
    // (0x44), address 5 holds image byte 6 (0x2d).
    return zykt_byte(a ^ 3u);
}

std::string zykt_fixture(const char *name)
{
    // A file that cannot be opened yields an empty string rather than an error, so a wrong data
    // directory shows up later as failed image tests. Binary mode keeps the length equal to the
    // file size that the compare command prints.
    std::ifstream in(std::string(RIGSH_EDC_DATA) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void zykt_put(const std::string &name, const std::string &text)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // command opens the file. An existing file of that name is replaced.
    std::ofstream(name, std::ios::binary) << text;
}

// Module register traffic of device 0x20 as "rr=vv" (writes) and "rr?"
// (one-byte reads).
std::vector<std::string> zykt_regs(bool with_reads)
{
    std::vector<std::string> out;
    char text[16];
    for (const sim_log_entry &e : sim_log()) {
        // Failed transfers, other devices and transfers of more than one byte are dropped. Block
        // data moved through another device address therefore never appears in the lists the tests
        // compare.
        if (e.kind != 'I' || e.dev != ZYKT_DEV || e.result <= 0 || e.len != 1)
            continue;
        if (e.flags & I2C_F_WRITE)
            snprintf(text, sizeof text, "%02x=%02x", e.offset, e.bytes[0]);
        else if (with_reads)
            snprintf(text, sizeof text, "%02x?", e.offset);
        else
            continue;
        out.push_back(text);
    }
    return out;
}

long zykt_count(const std::vector<std::string> &log, const std::string &what)
{
    return std::count(log.begin(), log.end(), what);
}

// The EEPROM addresses the master was given, in order ("d3.d2").
std::vector<std::string> zykt_blocks(void)
{
    std::vector<std::string> out;
    std::string lo;
    // The low address byte arrives in d2 before the high one in d3, so the pair is complete, and
    // is recorded, at d3. A start address of 0x1f0 comes out as "01.f0".
    for (const std::string &w : zykt_regs(false)) {
        if (w.rfind("d2=", 0) == 0)
            lo = w.substr(3);
        else if (w.rfind("d3=", 0) == 0)
            out.push_back(w.substr(3) + "." + lo);
    }
    return out;
}

// Unlike zykt_regs this counts transfers to every device, of any length and whether or not they
// succeeded, so a result of 0 proves that a refused command line left the bus alone.
size_t zykt_i2c_transfers(void)
{
    auto log = sim_log();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const sim_log_entry &e) {
        return e.kind == 'I';
    }));
}

// An S3 record of 16 bytes at address, checksum and all.
std::string zykt_s3(uint32_t address, uint8_t fill)
{
    // The leading 0x15 is the S-record byte count: 4 address bytes, 16 data bytes and 1 checksum
    // byte. The array also has 21 elements, but those are the count byte, the address and the
    // data; the checksum is appended after the loop.
    uint8_t rec[21] = {0x15, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                       static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    std::fill(rec + 5, rec + 21, fill);
    unsigned sum = 0;
    std::string line = "S3";
    char hex[4];
    for (uint8_t b : rec) {
        sum += b;
        snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    // The checksum is the ones' complement of the low byte of the sum over count, address and
    // data. For address 0 filled with 0xA5 the sum is 21 + 16 * 165 = 2661 = 0xA65, so the record
    // ends in 9A.
    snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return line + hex + "\n";
}

// Gives each test a freshly built chassis, a manual clock, the three image files in the working
// directory and an empty bus log. Tests type command lines through kit_shell, then judge them by
// the printed text, by the state of the model behind m and by the logged register traffic.
class Zyk : public testing::Test {
protected:
    void SetUp() override
    {
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        ASSERT_EQ(sim_chassis_parse(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                                        "slots": [{"slot": 1, "board_id": 574, "model": "vx520_10gqz"},
                                                  {"slot": 2, "board_id": 574, "model": "vx520_10gqz"}]})",
                                    &d, &error),
                  0)
            << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        // A failed ASSERT leaves SetUp at once; the test body is then skipped but TearDown still
        // runs, which is why TearDown checks what was really set up.
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
        ASSERT_EQ(i2c_probe(zykt_drivers), 0);
        // Many tests compare the whole output of a command, and trace lines would break those
        // comparisons. TearDown sets the flag back to 1.
        debug_print = 0;
        rigsh_register_all();
        timespec tod{1000000, 0}, mono{5000, 0};
        // With the manual clock the ten second limits and the four hour timer run cost no real
        // time, and elapsed times can be checked to the millisecond.
        clock_manual_start(&tod, &mono);
        sim_clock_follow(true);
        started = true;
        m = sim_10gqz_of(1);
        ASSERT_NE(m, nullptr);
        for (const char *f : {"zyk-100.s", "zyk-100-s0.s", "zyk-90.s"})
            zykt_put(f, zykt_fixture(f));
        // Clearing last leaves only the traffic of the test's own command in the log; several
        // tests index it from the front.
        sim_log_clear();
    }
    void TearDown() override
    {
        // The hook may capture a local of the test body by reference, and that local is gone by
        // now, so the hook has to go before anything else can call it.
        if (m)
            m->on_frame_read = nullptr;
        // Two tests end a command with SIGINT, and a stop left pending must not carry over into
        // the next test.
        rigsh_stop_clear();
        if (clock_manual_running())
            clock_manual_stop();
        if (started)
            kit_shell::end();
        debug_print = 1;
    }

    // Checks the first n EEPROM bytes from address 0 and says nothing about what lies beyond, so
    // tests look at address n separately to catch an overrun.
    bool holds_image(uint32_t n)
    {
        for (uint32_t a = 0; a < n; a++)
            if (m->edc_eeprom[a] != zykt_eeprom_byte(a))
                return false;
        return true;
    }

    // As a member this is constructed before SetUp and destroyed after TearDown, so it spans every
    // use of the relative file names.
    testsupport::in_temp_dir here;
    // Set from slot 1, the block that answers as device 0x20. It stays null if SetUp fails early,
    // and the fixture does not delete it.
    sim_10gqz_block *m = nullptr;
    bool started = false;
};

// ---- the EDC EEPROM -------------------------------------------------------------------

TEST_F(Zyk, WriteProgramsWholeBlocksWithoutAnEmptyOne)
{
    // Both files must leave the same EEPROM contents and the same traffic, so the text of the S0
    // header must not be programmed as data.
    for (const char *file : {"zyk-100.s", "zyk-100-s0.s"}) {
        SCOPED_TRACE(file);
        // The second pass would otherwise succeed on what the first one had written, so contents,
        // transfer count and log all start over for each file.
        std::fill(m->edc_eeprom.begin(), m->edc_eeprom.end(), 0xFF);
        m->ee_transfers = 0;
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(std::string("zyk-edc-w 20 ") + file);
        EXPECT_EQ(r.answer, 0);
        EXPECT_EQ(r.out, " DONE!  \n");
        EXPECT_TRUE(holds_image(0x100));
        EXPECT_EQ(m->edc_eeprom[0x100], 0xFF) << "nothing past the image";
        EXPECT_EQ(std::vector<uint8_t>(m->edc_eeprom.begin(), m->edc_eeprom.begin() + 4),
                  (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
        // 0x100 bytes make two blocks of 0x80, at 0x00 and 0x80.
        EXPECT_EQ(m->ee_transfers, 2u);
        EXPECT_EQ(zykt_blocks(), (std::vector<std::string>{"00.00", "00.80"}));

        std::vector<std::string> log = zykt_regs(false);
        ASSERT_GE(log.size(), 6u);
        // The order matters here: the I2C address (d1) and the size (d4, d5) are in place before
        // the block address is given. The read and compare tests see d1=a5 instead of a4, the low
        // bit being the I2C read flag.
        EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 7),
                  (std::vector<std::string>{"cb=2a", "04=05", "00=01", "d1=a4", "d4=80", "d5=00", "d2=00"}));
        EXPECT_EQ(m->ee_enable, 0x2A);
        EXPECT_EQ(zykt_count(log, "d6=81"), 2);
        // The empty last block only sets the size.
        auto last_size = std::find(log.rbegin(), log.rend(), "d4=00");
        ASSERT_NE(last_size, log.rend());
        // Walking backwards, the range from rbegin to last_size holds the writes made after that
        // size of 0. No d6=81 among them means no transfer was started for it.
        EXPECT_EQ(std::count(log.rbegin(), last_size, "d6=81"), 0);
        EXPECT_EQ(log.back(), "00=00");
        EXPECT_EQ(m->regs[0], 0) << "PEM closed";
    }
}

TEST_F(Zyk, WriteEndsWithAShortBlock)
{
    kit_shell::typed r = kit_shell::type_line("zyk-edc-w 20 zyk-90.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(holds_image(0x90));
    EXPECT_EQ(m->edc_eeprom[0x90], 0xFF);
    // 0x90 bytes split into 0x80 and a rest of 0x10, so the last block goes out with d4=10.
    EXPECT_EQ(m->ee_transfers, 2u);
    std::vector<std::string> log = zykt_regs(false);
    auto size = std::find(log.begin(), log.end(), "d4=10");
    ASSERT_NE(size, log.end());
    EXPECT_EQ(*(size + 1), "d2=80") << "the size before the block";
    // Counting from the short size onwards leaves out the start of the full block, so exactly one
    // start belongs to the short one.
    EXPECT_EQ(std::count(size, log.end(), "d6=81"), 1);
}

TEST_F(Zyk, WriteStopsAtABlockTheWindowRefused)
{
    std::fill(m->edc_eeprom.begin(), m->edc_eeprom.end(), 0xFF);
    m->ee_transfers = 0;
    // The window takes single bytes but no block.
    sim_short(TARGET_BACKPLANE, 0x58, 1, -1);
    kit_shell::typed r = kit_shell::type_line("zyk-edc-w 20 zyk-100.s");
    sim_faults_clear(TARGET_BACKPLANE, 0x58);
    EXPECT_EQ(r.answer, -1);
    EXPECT_TRUE(kit_shell::has(r.out, " -- WR FAIL\n")) << r.out;
    EXPECT_FALSE(kit_shell::has(r.out, "DONE")) << r.out;
    EXPECT_EQ(m->ee_transfers, 0u) << "no block reached the EEPROM";
    EXPECT_TRUE(std::all_of(m->edc_eeprom.begin(), m->edc_eeprom.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(zykt_regs(false).back(), "00=00") << "PEM closed";
}

TEST_F(Zyk, WriteClearsTheExtentOrStopsAtTheLimit)
{
    // 0x55 is neither the 0 that clearing writes nor the 0xFF other tests fill with, so a byte
    // that was touched cannot be mistaken for one that was not.
    std::fill(m->edc_eeprom.begin(), m->edc_eeprom.end(), 0x55);
    kit_shell::typed r = kit_shell::type_line("zyk-edc-w 20 zyk-100.s clear");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, " DONE!  \n");
    EXPECT_TRUE(std::all_of(m->edc_eeprom.begin(), m->edc_eeprom.begin() + 0x100, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(m->edc_eeprom[0x100], 0x55);

    m->ee_transfers = 0;
    // The last argument is a limit in hex: 0x80 bytes allow one of the two blocks. Address 0x80
    // keeps the 0 from the clear above, where the image would have put byte 0x83, which is 0x98.
    r = kit_shell::type_line("zyk-edc-w 20 zyk-100.s 80");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(m->ee_transfers, 1u);
    EXPECT_TRUE(holds_image(0x80));
    EXPECT_EQ(m->edc_eeprom[0x80], 0);
}

TEST_F(Zyk, CompareAfterWritePassesWithAndWithoutHeader)
{
    ASSERT_EQ(kit_shell::type_line("zyk-edc-w 20 zyk-100.s").answer, 0);
    const std::string text = zykt_fixture("zyk-100-s0.s");
    for (const char *file : {"zyk-100.s", "zyk-100-s0.s"}) {
        SCOPED_TRACE(file);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(std::string("zyk-edc-cmp 20 ") + file);
        EXPECT_EQ(r.answer, 0);
        // The printed size is the length of the S-record text in decimal, not the 0x100 bytes it
        // encodes, so it differs between the two files.
        const std::string size = std::to_string(zykt_fixture(file).size());
        EXPECT_EQ(r.out, std::string("Using file ") + file + " (size=" + size +
                             ") to read and compare to devid 20 edc\n PASSED!  \n");
        std::vector<std::string> log = zykt_regs(false);
        // The compare reads the EEPROM back in the same two blocks the write used.
        EXPECT_EQ(zykt_blocks(), (std::vector<std::string>{"00.00", "00.80"}));
        EXPECT_EQ(log[3], "d1=a5");
        EXPECT_EQ(log[log.size() - 2], "d4=80") << "the bytes compared in the last block";
        EXPECT_EQ(log.back(), "00=00");
    }
}

TEST_F(Zyk, CompareNamesTheFirstDifferenceAndLeavesThePemOn)
{
    ASSERT_EQ(kit_shell::type_line("zyk-edc-w 20 zyk-100.s").answer, 0);
    m->edc_eeprom[5] ^= 0xFF;  // image byte 6, digits end at 12 + 2 * 6 + 2
    kit_shell::typed r = kit_shell::type_line("zyk-edc-cmp 20 zyk-100.s");
    EXPECT_EQ(r.answer, -1);
    // Image byte 6 is 0x2d and inverted reads d2. The record starts with 12 characters (S3, two
    // count digits, eight address digits), so the digits of byte 6 end at 12 + 12 + 2 = 26 = 0x1a.
    EXPECT_TRUE(kit_shell::has(r.out, "Error: data (d2) at edc address 5 does not match 2d at file address 1a\n"))
        << r.out;
    EXPECT_FALSE(kit_shell::has(r.out, "PASSED"));
    // A mismatch returns with register 0 still at 1, whereas a compare that passes ends by writing
    // 0 to it.
    EXPECT_EQ(m->regs[0], 1);
}

TEST_F(Zyk, RefusedImagesReachNoEeprom)
{
    zykt_put("text.s", "not an image\n");
    std::string big;
    // The upper bound is inclusive, so there are 4097 records of 16 bytes, 65552 in all: one
    // record more than the 65536 bytes that fit.
    for (uint32_t a = 0; a <= 0x10000; a += 16)
        big += zykt_s3(a, 0xA5);
    zykt_put("big.s", big);
    std::string bad = zykt_fixture("zyk-100.s");
    // Data digits fill positions 12 to 43 of the first record, so position 40 is the high digit of
    // byte 14, 0x65. It turns from 6 to 0 while the checksum stays as it was; the conditional
    // makes sure the digit changes whatever it held.
    bad[40] = bad[40] == '0' ? '1' : '0';  // the first record's checksum no longer fits
    zykt_put("bad.s", bad);

    struct refusal {
        const char *line;
        const char *says;
    };
    const refusal cases[] = {
        {"zyk-edc-w 20 text.s", "zyk-edc-w: text.s is not the right format.\n"},
        {"zyk-edc-cmp 20 text.s", "zyk-edc-cmp: text.s is not the right format.\n"},
        {"zyk-edc-w 20 bad.s", "zyk-edc-w: bad.s is not the right format.\n"},
        {"zyk-edc-w 20 big.s", "zyk-edc-w: big.s holds 65552 bytes, more than the EDC EEPROM's 65536\n"},
        {"zyk-edc-cmp 20 big.s", "zyk-edc-cmp: big.s holds 65552 bytes"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        m->ee_transfers = 0;
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_TRUE(kit_shell::has(r.out, c.says)) << r.out;
        EXPECT_EQ(m->ee_transfers, 0u);
        // A value of 81 in d6 starts a transfer, so its absence shows the image was judged before
        // any block was begun.
        EXPECT_EQ(zykt_count(zykt_regs(false), "d6=81"), 0);
        EXPECT_EQ(m->regs[0], 0) << "PEM closed";
    }

    // The message for a file that does not open goes to stderr, so it is captured separately from
    // the output in r.
    testing::internal::CaptureStderr();
    kit_shell::typed r = kit_shell::type_line("zyk-edc-cmp 20 none.s");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.answer, -1);
    EXPECT_TRUE(kit_shell::has(err, "fopen: ")) << err;
}

TEST_F(Zyk, ReadDumpsOneBlockAtTheLowByte)
{
    for (uint32_t i = 0; i < 0x10; i++)
        m->edc_eeprom[0x1F0 + i] = static_cast<uint8_t>(0xA0 + i);
    kit_shell::typed r = kit_shell::type_line("zyk-edc-r 20 1f0 10");
    EXPECT_EQ(r.answer, 0);
    // The dump is labelled with the low byte of the offset alone, 0x1f0 showing as 0f0, while the
    // transfer itself uses the full address, as the block list below confirms.
    EXPECT_TRUE(kit_shell::has(r.out, "[0f0] a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af")) << r.out;
    std::vector<std::string> log = zykt_regs(false);
    EXPECT_EQ(zykt_blocks(), (std::vector<std::string>{"01.f0"}));
    EXPECT_EQ(log[3], "d1=a5");
    EXPECT_EQ(log[4], "d4=10");
    EXPECT_EQ(log.back(), "00=00");
}

TEST_F(Zyk, ReadRefusesLengthsWithoutATransfer)
{
    const char *usage = "usage: zyk-edc-r devid [offset [len]]\nALL VALUES ARE IN HEX\n";
    struct bad_read {
        const char *line;
        std::string out;
    };
    // The lengths sit on the edges: 0x81 is one more than a block, and 0 is empty. 0xf0 + 0x20 =
    // 0x110 runs over the 0x100 byte window although the length by itself is allowed.
    const bad_read cases[] = {
        {"zyk-edc-r 20 0 81", std::string("invalid length 81\n") + usage},
        {"zyk-edc-r 20 0 0", std::string("invalid length 0\n") + usage},
        {"zyk-edc-r 20 f0 20", usage},     // past the data window
        {"zyk-edc-r 20 10000 10", usage},  // past the EEPROM
        {"zyk-edc-r", usage},
    };
    for (const bad_read &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_EQ(r.out, c.out);
        // Arguments are checked before the first bus access, so not even the PEM is opened for a
        // refused line.
        EXPECT_EQ(zykt_i2c_transfers(), 0u);
    }
}

// ---- the EDC registers ----------------------------------------------------------------

TEST_F(Zyk, RegisterReadIsOneAddressFrameAndAReadPerRegister)
{
    m->edc.regs[0x8500] = 0x1234;
    m->edc.regs[0x8501] = 0x0056;
    kit_shell::typed r = kit_shell::type_line("zyk-edc-reg-r 20 8500 2");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "read LSB")) << r.out;
    // The low and high bytes are printed as two separate dumps: 0x1234 and 0x0056 give 34 56 in
    // the first and 12 00 in the second.
    EXPECT_TRUE(kit_shell::has(r.out, "[8500] 34 56")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "read MSB"));
    EXPECT_TRUE(kit_shell::has(r.out, "[8500] 12 00")) << r.out;

    std::vector<std::string> log = zykt_regs(true);
    std::vector<std::string> frames;
    // Keeps only the MDIO master's command, start and data registers, leaving out set-up and
    // polling whose number of accesses is of no interest here.
    for (const std::string &w : log)
        if (w.rfind("ca=", 0) == 0 || w == "cb=40" || w == "cc?" || w == "cd?")
            frames.push_back(w);
    // After one address frame each register costs a start and two byte reads. The second register
    // is read without a new address, so the address has to advance by itself after each read.
    EXPECT_EQ(frames, (std::vector<std::string>{"ca=1e", "cb=40", "ca=9e", "cb=40", "cc?", "cd?", "cb=40", "cc?",
                                                "cd?"}));
    EXPECT_EQ(m->mdio_frames, 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              (std::vector<std::string>{"04=05", "00=01", "c5=40"}));
    // Release mirrors the set-up: the bus request in c5 is withdrawn first, then register 0 is
    // closed.
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), (std::vector<std::string>{"c5=00", "00=00"}));

    // A count among more arguments is not taken.
    m->mdio_frames = 0;
    r = kit_shell::type_line("zyk-edc-reg-r 20 8500 2 x");
    EXPECT_EQ(r.answer, 0);
    // Two frames are one address and one read, the count having fallen back to a single register.
    EXPECT_EQ(m->mdio_frames, 2u);
    EXPECT_FALSE(kit_shell::has(r.out, "[8500] 34 56")) << r.out;
    // A count past one byte is refused, not cut to its low byte.
    m->mdio_frames = 0;
    // The low byte of 0x101 is 1, which would pass as a valid count; no frame at all shows the
    // value was checked before it was narrowed.
    r = kit_shell::type_line("zyk-edc-reg-r 20 8500 101");
    EXPECT_EQ(r.answer, -1);
    EXPECT_EQ(m->mdio_frames, 0u);
}

TEST_F(Zyk, RegisterWriteTakesOneDataByte)
{
    kit_shell::typed r = kit_shell::type_line("zyk-edc-reg-w 20 8000 5a");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "write:\n[30x8000] 5a\n");
    EXPECT_EQ(m->edc.reg(0x8000), 0x5A);
    std::vector<std::string> log = zykt_regs(false);
    EXPECT_EQ(zykt_count(log, "ca=5e"), 1);
    EXPECT_EQ(log.back(), "00=00");

    sim_log_clear();
    // The low byte of 0x15a equals the 5a written above, so the register value could not reveal a
    // truncated write. The empty bus log can.
    r = kit_shell::type_line("zyk-edc-reg-w 20 8000 15a");
    EXPECT_EQ(r.answer, -1);
    EXPECT_EQ(r.out, "usage: zyk-edc-reg-w devid address data\n");
    EXPECT_EQ(zykt_i2c_transfers(), 0u);
}

TEST_F(Zyk, HealthPrintsTheIdentityAndKeepsDebugPrinting)
{
    // Values of two bytes are printed high byte first, 0x1234 as 12 34, while revision and
    // checksum show just their low byte.
    m->edc.regs[0x8500] = 0x1234;
    m->edc.regs[0x8501] = 0x56;
    m->edc.regs[0x8A00] = 0xAB;
    m->edc.regs[0x8A01] = 0xCDEF;
    for (int debug : {1, 0}) {
        debug_print = debug;
        kit_shell::typed r = kit_shell::type_line("zyk-edc-health 20");
        EXPECT_EQ(r.answer, 0);
        // The expected text has no trace lines even in the pass with debug_print at 1, so the
        // command must silence tracing while it reads and put the old value back afterwards.
        EXPECT_EQ(r.out, "\n edc devid    = 12 34\n edc revision = 56\n edc checksum = ab\n edc watchdog = cd ef\n");
        EXPECT_EQ(debug_print, debug);
    }
}

TEST_F(Zyk, RegisterCommandsRefuseBadArguments)
{
    struct bad_line {
        const char *line;
        const char *out;
    };
    // The whole output must equal the usage text, so no other message may come before it.
    const bad_line cases[] = {
        {"zyk-edc-reg-r 20", "usage: zyk-edc-reg-r devid address len(optional)\n"},
        {"zyk-edc-reg-r 20 10000", "usage: zyk-edc-reg-r devid address len(optional)\n"},
        {"zyk-edc-reg-r 20 8000 100", "usage: zyk-edc-reg-r devid address len(optional)\n"},  // low byte 0
        {"zyk-edc-reg-w 20 8000", "usage: zyk-edc-reg-w devid address data\n"},
        {"zyk-edc-health", "usage: zyk-edc-health devid \n"},
        {"zyk-edc-w 20", "usage: zyk-edc-w devid file\nALL NUMERIC VALUES ARE IN HEX\n"},
        {"zyk-edc-cmp 20 a b", "usage: zyk-edc-cmp devid file\nALL NUMERIC VALUES ARE IN HEX\n"},
    };
    for (const bad_line &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(zykt_i2c_transfers(), 0u);
    }
}

// ---- faults and bounded waits ---------------------------------------------------------

TEST_F(Zyk, GrantsThatNeverComeGiveUpAndRelease)
{
    struct no_grant {
        const char *line;
        const char *who;
        const char *release;
    };
    const no_grant cases[] = {
        {"zyk-edc-reg-r 20 8500", "zyk edc bus request", "c5=00"},
        {"zyk-edc-r 20", "zyk edc eeprom request", "d6=00"},
    };
    // The two commands wait for different grants, one for the EDC bus and one for the EEPROM, so
    // both are withheld.
    m->grant_never = true;
    m->pe_grant_never = true;
    for (const no_grant &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        const std::string gives_up = std::string(c.who) + ": no answer from device 0x20 after 10000 ms, giving up";
        EXPECT_TRUE(kit_shell::has(r.out, gives_up)) << r.out;
        std::vector<std::string> log = zykt_regs(false);
        ASSERT_GE(log.size(), 2u);
        // The request is withdrawn even though it was never granted, and this happens before
        // register 0 is closed.
        EXPECT_EQ(log[log.size() - 2], c.release);
        EXPECT_EQ(log.back(), "00=00");
        EXPECT_EQ(m->regs[0], 0);
    }
}

TEST_F(Zyk, EepromBusyForEverGivesUp)
{
    m->pe_busy_forever = true;
    kit_shell::typed r = kit_shell::type_line("zyk-edc-w 20 zyk-100.s");
    EXPECT_EQ(r.answer, -1);
    EXPECT_TRUE(kit_shell::has(r.out, "zyk_i2c_wait: no answer from device 0x20 after 10000 ms, giving up")) << r.out;
    EXPECT_FALSE(kit_shell::has(r.out, "DONE"));
    // The first block was started before the wait for it ran out; the failure must end the loop
    // over the blocks.
    EXPECT_EQ(m->ee_transfers, 1u) << "no second block";
    std::vector<std::string> log = zykt_regs(false);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), (std::vector<std::string>{"d6=00", "00=00"}));
}

TEST_F(Zyk, EdcBusyForEverGivesUpOnTheClock)
{
    m->busy_forever = true;
    const int64_t before = clock_monotonic_ms();
    kit_shell::typed r = kit_shell::type_line("zyk-edc-reg-w 20 8000 1");
    EXPECT_EQ(r.answer, -1);
    EXPECT_TRUE(kit_shell::has(r.out, "zyk_edc_wait: no answer from device 0x20 after 10000 ms, giving up")) << r.out;
    // The wait is limited by the clock, not by a number of polls, so at least the full 10000 ms
    // must have passed on the manual clock.
    EXPECT_GE(clock_monotonic_ms() - before, 10000);
    std::vector<std::string> log = zykt_regs(false);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), (std::vector<std::string>{"c5=00", "00=00"}));
}

TEST_F(Zyk, AnEepromErrorIsClearedAndTheBlockRunsAgain)
{
    m->pe_fail_next = 1;
    kit_shell::typed r = kit_shell::type_line("zyk-edc-w 20 zyk-100.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "   -> DID FAIL, clearing\n DONE!  \n");
    EXPECT_TRUE(holds_image(0x100));
    std::vector<std::string> log = zykt_regs(false);
    // Two blocks plus one repeat of the failed block make three starts.
    EXPECT_EQ(zykt_count(log, "d6=81"), 3);
    EXPECT_EQ(zykt_count(log, "d6=64"), 3) << "one per block, one for the error";
}

TEST_F(Zyk, AnEdcGoErrorIsWrittenBackWithoutStartingAFrame)
{
    m->busy_reads = 2;
    m->error_next = 1;
    kit_shell::typed r = kit_shell::type_line("zyk-edc-reg-r 20 8500");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "   -> EDC GO Error, clearing\n")) << r.out;
    EXPECT_EQ(zykt_count(zykt_regs(false), "cb=80"), 1);
    // One address frame and one read frame are all a single register needs, so writing cb=80 to
    // clear the error did not count as a further frame.
    EXPECT_EQ(m->mdio_frames, 2u);
}

// ---- the counter, the clock sweep and the timer ----------------------------------------

TEST_F(Zyk, ReadFreqWaitsForAWholeFrame)
{
    // The low seven bits select the clock, here code 0, whose wanted frequency is 155.52 MHz.
    m->regs[0xC3] = 0x80;
    m->torn_frames = 3;
    kit_shell::typed r = kit_shell::type_line("zyk-read-freq");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "got 155520000 (155.520000 MHz)\n");
    // Three torn frames are thrown away and the fourth is used.
    EXPECT_EQ(m->freq_reads, 4u);

    // Enough torn frames to outlast the 10000 ms limit, so the command gives up instead of
    // printing a bad count.
    m->torn_frames = 20000;
    r = kit_shell::type_line("zyk-read-freq");
    EXPECT_EQ(r.answer, -1);
    EXPECT_EQ(r.out, "zyk_freq_count: no answer from device 0x20 after 10000 ms, giving up\n");

    sim_nack(TARGET_BACKPLANE, ZYKT_DEV, 1);
    r = kit_shell::type_line("zyk-read-freq");
    EXPECT_EQ(r.answer, -1);
    // A bus error is reported at once with its own message and is not retried until the time
    // limit.
    EXPECT_EQ(r.out, "i2c error!\n");
}

// The row positions zyk-test-freq visits, shuffled from the previous order.
void zykt_shuffle(int *order)
{
    for (int i = 0; i < 12; i++) {
        // Maps rand() to 0..12-i, so j lies between i and 12; at i = 11 the divisor is 0x40000000
        // and the quotient 0 or 1. This relies on a RAND_MAX of 0x7fffffff. The command must make
        // the same twelve draws per round, or the expected order drifts from the real one.
        int j = i + rand() / (0x7fffffff / (13 - i) + 1);
        std::swap(order[i], order[j]);
    }
}

// Wanted frequencies in MHz, indexed by the clock code written to register c3. Entries 4 and 10
// are equal, so the codes and not the frequencies tell which clock was chosen.
const double zykt_wanted[13] = {155.52,           156.25,           161.1328125,      164.35,
                                166.628571428571, 167.33164556962,  172.642299107143, 173.370747626582,
                                176.08928571486,  176.832278481013, 166.628571428571, 181.592075892857,
                                182.358287183544};

TEST_F(Zyk, TestFreqSweepsEveryClockInTheShuffledOrder)
{
    // The same seed is set again right before the command, which then draws the numbers this
    // prediction was made from.
    srand(7);
    int order[13];
    for (int i = 0; i < 13; i++)
        order[i] = i;
    std::vector<int> expect;
    for (int round = 0; round < 2; round++) {
        zykt_shuffle(order);
        expect.insert(expect.end(), order, order + 13);
    }
    // One full round of 13 and the first clock of the second, enough to show that the second
    // shuffle starts from the order the first one left.
    expect.resize(14);

    m->freq_offset_hz = -20000;
    std::vector<int64_t> at;
    // Runs at each counter read, noting the time and raising SIGINT at the fourteenth. raise
    // returns only after the handler has run, so the stop is already pending when that read
    // completes.
    m->on_frame_read = [&at](uint32_t) {
        at.push_back(clock_monotonic_ms());
        if (at.size() == 14)
            raise(SIGINT);
    };
    srand(7);
    sim_log_clear();
    kit_shell::typed r = kit_shell::type_line("zyk-test-freq");
    EXPECT_EQ(r.answer, 0) << "stopped";

    std::vector<int> codes;
    // Bit 7 is masked off because only the low seven bits carry the clock code.
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && e.dev == ZYKT_DEV && e.offset == 0xC3 && (e.flags & I2C_F_WRITE))
            codes.push_back(e.bytes[0] & 0x7F);
    EXPECT_EQ(codes, expect);
    ASSERT_EQ(at.size(), 14u);
    for (size_t i = 1; i < at.size(); i++)
        EXPECT_EQ(at[i] - at[i - 1], 5000) << "5 s a clock";

    std::vector<std::string> lines;
    std::string line;
    for (char c : r.out)
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    // 13 results, the iteration heading at index 13 and one result of the second round.
    ASSERT_EQ(lines.size(), 15u) << r.out;
    EXPECT_EQ(lines[13], "-- ITERATION 1");
    for (size_t i = 0; i < lines.size(); i++) {
        if (i == 13)
            continue;
        // The heading takes up one line, so the result at index 14 belongs to expect[13].
        int code = expect[i < 13 ? i : 13];
        char head[64];
        snprintf(head, sizeof head, "%x wanted %f got ", code, zykt_wanted[code]);
        EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
        // The counter reads 20000 Hz low and the difference is wanted minus measured, hence plus
        // 0.02 MHz for each clock.
        EXPECT_TRUE(kit_shell::has(lines[i], " diff 0.020000 (low ")) << lines[i];
        EXPECT_TRUE(kit_shell::has(lines[i], ", high 0.020000)")) << lines[i];
    }
}

TEST_F(Zyk, TestFreqEndsOnADifferenceAbove255MHz)
{
    srand(3);
    int order[13];
    for (int i = 0; i < 13; i++)
        order[i] = i;
    zykt_shuffle(order);
    const double wanted = zykt_wanted[order[0]];
    // The model counts whole hertz, so the wanted value is rounded before 300 MHz is added: 155.52
    // becomes 455.52, a difference of -300 MHz. Its size is what passes the limit, not its sign.
    const double got = static_cast<double>(std::llround(wanted * 1e6) + 300000000) / 1000000.0;
    char expect[128];
    snprintf(expect, sizeof expect, "i: %f - %f = %f\n", wanted, got, wanted - got);

    m->freq_offset_hz = 300000000;
    srand(3);
    kit_shell::typed r = kit_shell::type_line("zyk-test-freq");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, expect);
    // The sweep ends at the first clock without reading a second.
    EXPECT_EQ(m->freq_reads, 1u);
}

TEST_F(Zyk, TestTimerCountsFourHours)
{
    // At 1000 ticks a second each one hour round must count 3600 * 1000 = 3600000 ticks.
    m->timer_ticks = 1000;
    const int64_t before = clock_monotonic_ms();
    kit_shell::typed r = kit_shell::type_line("zyk-test-timer 33");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(clock_monotonic_ms() - before, 4 * 3600 * 1000);
    size_t at = 0;
    int rounds = 0;
    while ((at = r.out.find("got ", at)) != std::string::npos) {
        unsigned t0 = 0, t1 = 0, diff = 0;
        int secs = 0;
        ASSERT_EQ(sscanf(r.out.c_str() + at, "got %u, %u -> %u (%d)", &t0, &t1, &diff, &secs), 4);
        EXPECT_EQ(t1 - t0, 3600000u);
        EXPECT_EQ(diff, 3600000u);
        EXPECT_EQ(secs, 3600);
        rounds++;
        // Moves past the match just parsed, so the next search finds the following round and not
        // the same one again.
        at++;
    }
    EXPECT_EQ(rounds, 4) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "start"));
    EXPECT_TRUE(kit_shell::has(r.out, "[73] "));

    auto timer_devs = [] {
        std::vector<uint32_t> devs;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && e.offset == 0x7B)
                devs.push_back(e.dev);
        return devs;
    };
    // Each of the four rounds reads the timer at its start and its end, which makes eight reads.
    EXPECT_EQ(timer_devs(), std::vector<uint32_t>(8, 0x20));
    sim_log_clear();
    // A further argument, whatever its text, moves the test to the second device.
    ASSERT_EQ(kit_shell::type_line("zyk-test-timer 33 x").answer, 0);
    EXPECT_EQ(timer_devs(), std::vector<uint32_t>(8, 0x21));
}

TEST_F(Zyk, TestTimerStopsWithinTheHour)
{
    m->on_frame_read = [](uint32_t) { raise(SIGINT); };
    const int64_t before = clock_monotonic_ms();
    kit_shell::typed r = kit_shell::type_line("zyk-test-timer");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "");
    // The hour is not slept through in one piece: the stop has to be noticed within a second, and
    // no result is printed for the unfinished round.
    EXPECT_LE(clock_monotonic_ms() - before, 1000);
}

TEST_F(Zyk, DebugPrintingTracesTheEepromSteps)
{
    debug_print = 1;
    kit_shell::typed r = kit_shell::type_line("zyk-edc-w 20 zyk-100.s");
    debug_print = 0;
    EXPECT_EQ(r.answer, 0);
    // The positions are file offsets in hex. A record of 16 data bytes is 46 characters and a
    // newline, 47 = 0x2f, and sixteen of them end at 752 = 0x2f0.
    for (const char *trace : {"## enable EDC EEPROM \n", "## enable EDC SCL \n", "## setup to read SFP SMA\n",
                              "## size \n", "## i2c master address\n", "## got grant!\n## bus request and GO\n",
                              "## release request\n", "## disable pem\n", "  pos=2f\n", "  pos=2f0\n"})
        EXPECT_TRUE(kit_shell::has(r.out, trace)) << trace;
    EXPECT_TRUE(holds_image(0x100));
}

}  // namespace
