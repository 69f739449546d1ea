// The hjx group in-process against the hjx module model in slot 1 (device
// 0x20) on the manual clock: the EDC and PHY registers, the SL master, the
// EDC EEPROM in its two halves from S-record images, the sub-shell over the
// module's ICMs, and what the module's registers saw.
#include "rigsh/hjx.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/hjx.h"
#include "simhw/simhw.h"
#include "testsupport/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Device id of the module in slot 1. Ids run from 0x20 by slot, so the second fixture finds slot 2
// at 0x21 and slot 4 at 0x23. Command lines give the id in bare hex, as in "hjx-edc-r 20".
constexpr uint32_t HJXT_DEV = 0x20;

// Module register writes of device 0x20 as "rr=vv", in order.
std::vector<std::string> hjxt_writes(void)
{
    // The whole log is scanned, so a test that runs several commands calls sim_log_clear() between
    // them or sees the earlier writes too.
    std::vector<std::string> out;
    char text[16];
    for (const sim_log_entry &e : sim_log()) {
        // Keeps one-byte writes with a positive result: a refused transfer does not count as a
        // register write. The empty check comes last and protects bytes[0] below.
        if (e.kind != 'I' || e.result <= 0 || e.dev != HJXT_DEV || e.len != 1 || !(e.flags & I2C_F_WRITE) ||
            e.bytes.empty())
            continue;
        // Both numbers are printed in lower case, so expected strings must be too: "cc=ad"
        // matches, "CC=AD" does not.
        snprintf(text, sizeof text, "%02x=%02x", e.offset, e.bytes[0]);
        out.push_back(text);
    }
    return out;
}

long hjxt_count(const std::vector<std::string> &log, const std::string &what)
{
    return std::count(log.begin(), log.end(), what);
}

// Whether the writes hold these, in this order (others between).
bool hjxt_in_order(const std::vector<std::string> &log, const std::vector<std::string> &wanted)
{
    // A subsequence search: each wanted string is looked for from just behind the last match.
    auto at = log.begin();
    for (const std::string &w : wanted) {
        at = std::find(at, log.end(), w);
        if (at == log.end())
            return false;
        // Steps past the match, so a string wanted twice needs two separate writes. The retry test
        // relies on this with "d1=41" before and after "d1=1c".
        ++at;
    }
    return true;
}

// The transfers of the data window 0x58 as "offset len".
std::vector<std::string> hjxt_window(void)
{
    std::vector<std::string> out;
    // Neither direction nor result is filtered, so refused transfers are listed as well. The
    // numbers are decimal: a read of 4 bytes at 0x10 gives "16 4".
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && e.dev == 0x58)
            out.push_back(std::to_string(e.offset) + " " + std::to_string(e.len));
    return out;
}

// The EEPROM block addresses, in order ("cd.ce"), with the device byte
// 0xCC held at each.
std::vector<std::string> hjxt_blocks(void)
{
    std::vector<std::string> out;
    // The last values seen for ce and cc, carried along until a cd write closes an address. A
    // command that leaves one of them unwritten shows the older value.
    std::string lo, device;
    for (const std::string &w : hjxt_writes()) {
        if (w.rfind("cc=", 0) == 0)
            device = w.substr(3);
        else if (w.rfind("ce=", 0) == 0)
            lo = w.substr(3);
        else if (w.rfind("cd=", 0) == 0)
            out.push_back(w.substr(3) + "." + lo + "/" + device);
    }
    return out;
}

// An S-record image (an S0 header, then 16-byte S3 records) of the bytes.
std::string hjxt_srec(const std::vector<uint8_t> &bytes)
{
    // Count 03 covers two address bytes and the checksum, which is the complement of the sum: ~03
    // = FC.
    std::string text = "S0030000FC\n";
    char field[8];
    for (size_t at = 0; at < bytes.size(); at += 16) {
        // The count 0x15 is 21: 4 address bytes, 16 data bytes and the checksum. The array is also
        // 21 long, but holds the count itself and not the checksum, which is printed after the
        // loop.
        uint8_t rec[21] = {0x15, static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16),
                           static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
        // A short last record is filled with zeros to 16 bytes, so the file describes an image
        // rounded up to a multiple of 16. The sizes used here are multiples already.
        for (size_t i = 0; i < 16; i++)
            rec[5 + i] = at + i < bytes.size() ? bytes[at + i] : 0;
        uint8_t sum = 0;
        text += "S3";
        for (uint8_t b : rec) {
            snprintf(field, sizeof field, "%02X", b);
            text += field;
            sum = static_cast<uint8_t>(sum + b);
        }
        // The complement of the byte sum, count and address included: sixteen zero bytes at
        // address 0 sum to 0x15 and give EA. The cast is needed because ~ works on an int, which
        // would print as FFFFFFEA.
        snprintf(field, sizeof field, "%02X\n", static_cast<uint8_t>(~sum));
        text += field;
    }
    // The end record, with a four-byte start address of 0: count 05, checksum ~05 = FA.
    text += "S70500000000FA\n";
    return text;
}

// Image byte i: the first record starts 11 22 33 44.
std::vector<uint8_t> hjxt_image(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    const uint8_t head[4] = {0x11, 0x22, 0x33, 0x44};
    // Writes four bytes whatever the size, so n must be at least 4.
    std::copy(head, head + 4, v.begin());
    return v;
}

// Fixture with one hjx module in slot 1. Commands go in through kit_shell, and the tests look at
// their output, at the model behind m and at the transfer log. The shell globals that commands
// change are put back around each test.
class Hjx : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(kit_shell::begin(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                                        "slots": [{"slot": 1, "board_id": 600, "model": "hjx"}]})"));
        // Set only once begin() has succeeded. After a fatal failure in SetUp the test body is
        // skipped but TearDown still runs, and it must not end a shell that never started.
        started = true;
        m = sim_hjx_of(1);
        ASSERT_NE(m, nullptr);
        saved_direct = direct_toaster.devid;
        // The sub-shell's device, selector and ICM outlast a command, so a test must start from
        // known values. "SELECTOR 0x0->0x5" in SubShellWords depends on it.
        hjx_toaster = toaster{.devid = 0x50, .selector = 0, .access = hjx_icm_sfp};
        // Drops what the start of the chassis logged, so that a test sees just the transfers of
        // its own commands.
        sim_log_clear();
    }
    void TearDown() override
    {
        direct_toaster.devid = saved_direct;
        hjx_toaster = toaster{.devid = 0x50, .selector = 0, .access = hjx_icm_sfp};
        if (clock_manual_running())
            clock_manual_stop();
        if (started)
            kit_shell::end();
        // Some tests set it to 0, so it is put back to 1 for the next one.
        debug_print = 1;
    }

    // Half 0 holds EDC addresses from 0, half 1 those from 0x10000, and the index counts within
    // the half: address 0x10100 is half(1)[0x100].
    std::vector<uint8_t> &half(size_t h) { return m->eeprom[h]->bytes; }

    // The image files are written and named without a path, so they land in this directory. As a
    // member it exists before SetUp and goes after TearDown.
    testsupport::in_temp_dir here;
    sim_hjx_block *m = nullptr;
    bool started = false;
    uint32_t saved_direct = 0;
};

// ---- the EDC EEPROM ---------------------------------------------------------------------

TEST_F(Hjx, EdcReadSetsTheSizeAndTheHalf)
{
    // Three different patterns, so the first bytes of a dump tell which place was read: 00 01 for
    // the lower half, a0 a1 for the upper, 50 51 for the upper half's second block.
    for (size_t i = 0; i < 0x100; i++) {
        half(0)[i] = static_cast<uint8_t>(i);
        half(1)[i] = static_cast<uint8_t>(0xA0 ^ i);
        half(1)[0x100 + i] = static_cast<uint8_t>(0x50 ^ i);
    }
    struct row {
        const char *line;
        std::vector<std::string> writes;  // in this order
        const char *dump;                 // the dump's first line
    };
    // Offset 0x10100 splits into the upper half (cc=af), cd=01 and ce=00. A length of 4 is sent as
    // d0=04, and 0x100 as d0=00. The default length is 0x100, as the 10000 row shows.
    const row rows[] = {
        {"hjx-edc-r 20 0 100",
         {"cc=ad", "d0=00", "cf=00", "d1=1e", "ce=00", "cd=00", "d1=40", "d1=41", "00=01", "d1=00", "00=00"},
         "[000] 00 01 02 03"},
        {"hjx-edc-r 20 0 80", {"cc=ad", "d0=80", "cf=00", "ce=00", "cd=00"}, "[00] 00 01 02 03"},
        {"hjx-edc-r 20 10000", {"cc=ad", "d0=00", "cf=00", "cc=af", "ce=00", "cd=00"}, "[000] a0 a1 a2 a3"},
        {"hjx-edc-r 20 10100", {"cc=ad", "cc=af", "ce=00", "cd=01"}, "[000] 50 51 52 53"},
        {"hjx-edc-r 20 10 4", {"d0=04", "ce=10", "cd=00"}, "[10] 10 11 12 13"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.line);
        sim_log_clear();
        kit_shell::typed t = kit_shell::type_line(r.line);
        EXPECT_EQ(t.answer, 0);
        EXPECT_TRUE(kit_shell::has(t.out, r.dump)) << t.out;
        std::vector<std::string> log = hjxt_writes();
        EXPECT_TRUE(hjxt_in_order(log, r.writes));
        // The order check allows other writes behind the last match, so the closing write is
        // tested on its own.
        EXPECT_EQ(log.back(), "00=00") << "PEM closed";
    }
}

TEST_F(Hjx, EdcReadShowsNoBytesItDidNotRead)
{
    half(0)[0] = 0x5A;
    // Limits the window to one-byte transfers, so the read of 4 bytes fails although the register
    // writes still work.
    sim_short(TARGET_BACKPLANE, 0x58, 1, -1);
    kit_shell::typed t = kit_shell::type_line("hjx-edc-r 20 0 4");
    // Cleared right after the command, before the checks, so that the fault does not stay behind
    // for later transfers.
    sim_faults_clear(TARGET_BACKPLANE, 0x58);
    EXPECT_EQ(t.answer, -1);
    EXPECT_TRUE(kit_shell::has(t.out, " -- RD FAIL\n")) << t.out;
    EXPECT_FALSE(kit_shell::has(t.out, "read:")) << t.out;
    EXPECT_FALSE(kit_shell::has(t.out, "[0]")) << t.out;
    EXPECT_EQ(hjxt_writes().back(), "00=00") << "PEM closed";
}

TEST_F(Hjx, EdcReadRefusesLengthsAndOffsets)
{
    struct row {
        const char *line;
        const char *out;
    };
    // Lengths are hex: 0x100 is the largest allowed, 0x101 the first refused. Offset 0x20000 is
    // the first above both halves. 0x80 + 0x100 = 0x180 would run past the end of a 0x100 block,
    // while offset 0 with length 0x100 just fits.
    const row rows[] = {
        {"hjx-edc-r 20 0 101",
         "invalid length 101 (0 < len < 101)\nusage: hjx-edc-r devid [offset [len]]\nALL VALUES ARE IN HEX\n"},
        {"hjx-edc-r 20 0 0",
         "invalid length 0 (0 < len < 101)\nusage: hjx-edc-r devid [offset [len]]\nALL VALUES ARE IN HEX\n"},
        {"hjx-edc-r 20 20000", "usage: hjx-edc-r devid [offset [len]]\nALL VALUES ARE IN HEX\n"},
        {"hjx-edc-r 20 80 100", "usage: hjx-edc-r devid [offset [len]]\nALL VALUES ARE IN HEX\n"},
        {"hjx-edc-r", "usage: hjx-edc-r devid [offset [len]]\nALL VALUES ARE IN HEX\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.line);
        sim_log_clear();
        kit_shell::typed t = kit_shell::type_line(r.line);
        EXPECT_EQ(t.answer, -1);
        EXPECT_EQ(t.out, r.out);
        // The arguments are checked before the module is touched: not even the opening 00=01 is
        // logged.
        EXPECT_TRUE(hjxt_writes().empty()) << "no transfer";
    }
}

TEST_F(Hjx, EdcWriteAndCompareAcrossTheHalves)
{
    // The whole lower half and one block of 0x100 in the upper: 0x101 blocks, with the switch of
    // halves before the last.
    const size_t n = 0x10100;
    std::vector<uint8_t> image = hjxt_image(n);
    std::ofstream("big.s") << hjxt_srec(image);
    // Filled with 0xFF so that a byte the write should leave alone can be told from a written one.
    std::fill(half(0).begin(), half(0).end(), 0xFF);
    std::fill(half(1).begin(), half(1).end(), 0xFF);

    kit_shell::typed t = kit_shell::type_line("hjx-edc-w 20 big.s");
    EXPECT_EQ(t.answer, 0);
    EXPECT_EQ(t.out, " DONE!  \n");
    std::vector<std::string> blocks = hjxt_blocks();
    ASSERT_EQ(blocks.size(), 0x101u);
    for (size_t b = 0; b < 0x100; b++) {
        char want[16];
        // Block b starts at b * 0x100, so its number is the cd byte and ce stays 00: block 0x1f is
        // "1f.00/ac".
        snprintf(want, sizeof want, "%02zx.00/ac", b);
        ASSERT_EQ(blocks[b], want);
    }
    EXPECT_EQ(blocks[0x100], "00.00/ae") << "the upper half from 0x10000";
    std::vector<std::string> log = hjxt_writes();
    // The upper half is selected once, at the crossing.
    EXPECT_EQ(hjxt_count(log, "cc=ae"), 1);
    EXPECT_EQ(log.back(), "00=00");

    std::vector<uint8_t> first(half(0).begin(), half(0).begin() + 4);
    // The EEPROM holds each group of four bytes reversed: 11 22 33 44 in the image is 44 33 22 11
    // in the device.
    EXPECT_EQ(first, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    for (size_t i = 0; i < n; i++) {
        // i ^ 3 reverses the place within a group of four: image byte 4 is held at 7, byte 5 at 6.
        // Above 0x10000 the base is taken off first, so byte 0x10000 is at index 3 of the upper
        // half.
        uint8_t held = i < 0x10000 ? half(0)[i ^ 3] : half(1)[(i - 0x10000) ^ 3];
        ASSERT_EQ(held, image[i]) << "image byte " << i;
    }
    EXPECT_EQ(half(1)[0x100], 0xFF) << "nothing past the image";

    sim_log_clear();
    t = kit_shell::type_line("hjx-edc-cmp 20 big.s");
    EXPECT_EQ(t.answer, 0);
    EXPECT_TRUE(kit_shell::has(t.out, " PASSED!  \n")) << t.out;
    EXPECT_TRUE(kit_shell::has(t.out, "Using file big.s (size=")) << t.out;
    blocks = hjxt_blocks();
    ASSERT_EQ(blocks.size(), 0x101u);
    // The compare walks the same blocks as the write, but with the read device bytes: ad for ac,
    // af for ae.
    EXPECT_EQ(blocks[0xFF], "ff.00/ad");
    EXPECT_EQ(blocks[0x100], "00.00/af");

    // One flipped bit in the upper half. Index 0x13 holds image byte 0x10010, as 0x13 ^ 3 = 0x10,
    // but the message gives the held address within the half, 13.
    half(1)[0x13] ^= 0x01;
    t = kit_shell::type_line("hjx-edc-cmp 20 big.s");
    EXPECT_EQ(t.answer, -1);
    EXPECT_TRUE(kit_shell::has(t.out, "Error: data (")) << t.out;
    EXPECT_TRUE(kit_shell::has(t.out, "at edc address 13 does not match")) << t.out;
}

TEST_F(Hjx, EdcWriteOfAPartialLastBlock)
{
    // 0x190 is one full block and 0x90 bytes, so the second block must set its own size, d0=90.
    std::vector<uint8_t> image = hjxt_image(0x190);
    std::ofstream("small.s") << hjxt_srec(image);
    kit_shell::typed t = kit_shell::type_line("hjx-edc-w 20 small.s");
    EXPECT_EQ(t.answer, 0);
    EXPECT_EQ(hjxt_blocks(), (std::vector<std::string>{"00.00/ac", "01.00/ac"}));
    std::vector<std::string> log = hjxt_writes();
    EXPECT_TRUE(hjxt_in_order(log, {"d0=00", "cf=00", "cd=00", "d0=90", "cf=00", "ce=00", "cd=01"}));
    // In decimal, the second transfer is 144 = 0x90 bytes and not a full block. Its offset is 0
    // again because the window restarts with each block.
    EXPECT_EQ(hjxt_window(), (std::vector<std::string>{"0 256", "0 144"}));
    for (size_t i = 0; i < image.size(); i++)
        ASSERT_EQ(half(0)[i ^ 3], image[i]) << i;

    sim_log_clear();
    t = kit_shell::type_line("hjx-edc-cmp 20 small.s");
    EXPECT_TRUE(kit_shell::has(t.out, " PASSED!  \n")) << t.out;
    EXPECT_EQ(hjxt_window(), (std::vector<std::string>{"0 256", "0 144"}));

    // A limit of 0x100 bytes: the first block alone.
    sim_log_clear();
    // The limit is hex like the other numbers. It cuts the image at 0x100, so the 0x90 bytes
    // behind it are not sent.
    t = kit_shell::type_line("hjx-edc-w 20 small.s 100");
    EXPECT_EQ(t.answer, 0);
    EXPECT_EQ(hjxt_blocks(), (std::vector<std::string>{"00.00/ac"}));

    // With "clear" the file gives only the extent: 0x190 bytes are set to zero.
    t = kit_shell::type_line("hjx-edc-w 20 small.s clear");
    EXPECT_EQ(t.answer, 0);
    EXPECT_TRUE(std::all_of(half(0).begin(), half(0).begin() + 0x190, [](uint8_t b) { return b == 0; }));

    t = kit_shell::type_line("hjx-edc-cmp 20 nofile.s");
    EXPECT_EQ(t.answer, -1);
    std::ofstream("bad.s") << "junk\n";
    t = kit_shell::type_line("hjx-edc-w 20 bad.s");
    EXPECT_EQ(t.answer, -1);
    EXPECT_TRUE(kit_shell::has(t.out, "hjx-edc-w: bad.s is not the right format.")) << t.out;
}

TEST_F(Hjx, EdcWriteStopsAtABlockTheWindowRefused)
{
    std::ofstream("small.s") << hjxt_srec(hjxt_image(0x190));
    std::fill(half(0).begin(), half(0).end(), 0xFF);
    // The window takes single bytes but no block.
    sim_short(TARGET_BACKPLANE, 0x58, 1, -1);
    kit_shell::typed t = kit_shell::type_line("hjx-edc-w 20 small.s");
    sim_faults_clear(TARGET_BACKPLANE, 0x58);
    EXPECT_EQ(t.answer, -1);
    EXPECT_TRUE(kit_shell::has(t.out, " -- WR FAIL\n")) << t.out;
    EXPECT_FALSE(kit_shell::has(t.out, "DONE")) << t.out;
    // The block address goes out before the data, so the refused block is still listed; a second
    // entry would mean that the command went on.
    EXPECT_EQ(hjxt_blocks(), (std::vector<std::string>{"00.00/ac"})) << "no second block";
    EXPECT_TRUE(std::all_of(half(0).begin(), half(0).end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(hjxt_writes().back(), "00=00") << "PEM closed";
}

TEST_F(Hjx, EdcWriteRefusesAnImageAboveBothHalves)
{
    // One 16-byte record more than the two halves hold.
    std::ofstream("huge.s") << hjxt_srec(hjxt_image(0x20010));
    kit_shell::typed t = kit_shell::type_line("hjx-edc-w 20 huge.s");
    EXPECT_EQ(t.answer, -1);
    EXPECT_TRUE(kit_shell::has(t.out, "image above 0x20000 bytes")) << t.out;
    EXPECT_TRUE(hjxt_blocks().empty()) << "nothing written";
    // Unlike the refused lengths of a read, this refusal comes with module writes logged, so the
    // closing write is due here as well.
    EXPECT_EQ(hjxt_writes().back(), "00=00");
}

// ---- the EDC and PHY registers ------------------------------------------------------

TEST_F(Hjx, EdcRegisterWriteSendsTheWholeWord)
{
    struct row {
        const char *line;
        uint16_t held;
        const char *out;
    };
    // The low byte comes first and the high byte is optional: "5a 12" makes 0x125A, while "5a"
    // alone makes 0x005A.
    const row rows[] = {
        {"hjx-edc-reg-w 20 1 30 8000 5a", 0x005A, "write:\n[30x8000] 5a\n"},
        {"hjx-edc-reg-w 20 1 30 8000 5a 12", 0x125A, "write:\n[30x8000] 125a\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.line);
        // All ones beforehand, so a write that left the high byte alone would show as 0xFF5A.
        m->edc[0].regs[0x8000] = 0xFFFF;
        sim_log_clear();
        kit_shell::typed t = kit_shell::type_line(r.line);
        EXPECT_EQ(t.answer, 0);
        EXPECT_EQ(t.out, r.out);
        EXPECT_EQ(m->edc[0].reg(0x8000), r.held);
        std::vector<std::string> log = hjxt_writes();
        // The arguments can be followed here: ef=1e is register 30, given in decimal; f0=00 is
        // port 1, counted from 0; ee=00 and ed=80 are address 0x8000; ee=5a is then the low data
        // byte. The high byte differs between the rows and is left out.
        EXPECT_TRUE(hjxt_in_order(log, {"f2=03", "cb=80", "00=01", "05=02", "f1=40", "ee=00", "ed=80", "ef=1e",
                                        "f0=00", "f1=41", "ee=5a", "f1=49", "f1=00", "00=00"}));
    }
    // Ports are counted from 1, so port 0 gets the usage line.
    kit_shell::typed t = kit_shell::type_line("hjx-edc-reg-w 20 0 30 8000 5a");
    EXPECT_EQ(t.answer, -1);
    EXPECT_EQ(t.out, "usage: hjx-edc-reg-w devid port reg(decimal) address lsb msb(optional)\n");
}

TEST_F(Hjx, EdcRegisterReadOneAddressCycleThenReads)
{
    // Port 2 on the command line is index 1 in the model.
    m->edc[1].regs[0x8000] = 0x1234;
    m->edc[1].regs[0x8001] = 0x5678;
    m->edc[1].regs[0x8002] = 0x9ABC;
    kit_shell::typed t = kit_shell::type_line("hjx-edc-reg-r 20 2 30 8000 3");
    EXPECT_EQ(t.answer, 0);
    // The dump has one line for the low bytes and one for the high bytes: 1234 5678 9abc gives 34
    // 78 bc and 12 56 9a.
    EXPECT_TRUE(kit_shell::has(t.out, "[8000] 34 78 bc")) << t.out;
    EXPECT_TRUE(kit_shell::has(t.out, "[8000] 12 56 9a")) << t.out;
    std::vector<std::string> log = hjxt_writes();
    EXPECT_EQ(hjxt_count(log, "f0=01"), 1);
    EXPECT_EQ(hjxt_count(log, "f1=41"), 1);
    // The address is sent once (f1=41) and three read commands (f1=51) follow, which fetch 0x8000
    // to 0x8002 in turn.
    EXPECT_EQ(hjxt_count(log, "f1=51"), 3);
    EXPECT_EQ(log.back(), "00=00");

    // len only from exactly five arguments, and only what one byte holds.
    sim_log_clear();
    // 0x102 cut to one byte would be 2 and pass for a good length, so it must be refused before
    // that.
    t = kit_shell::type_line("hjx-edc-reg-r 20 2 30 8000 102");
    EXPECT_EQ(t.answer, -1);
    EXPECT_TRUE(hjxt_writes().empty());
}

TEST_F(Hjx, EdcHealthPrintsTheIdentity)
{
    sim_edc_c45 &e = m->edc[0];
    e.regs[0x8000] = 0x1234;
    e.regs[0x8001] = 0x56;
    e.regs[0xFFE0] = 0xAB;
    e.regs[0xFFE1] = 0xCDEF;
    e.regs[0xFFE2] = 0x0102;
    // The text must be the same with debug printing on and off, and the command must leave the
    // setting as it found it.
    for (int debug : {0, 1}) {
        SCOPED_TRACE(debug);
        debug_print = debug;
        kit_shell::typed t = kit_shell::type_line("hjx-edc-health 20 1");
        EXPECT_EQ(t.answer, 0);
        EXPECT_EQ(t.out, "\n edc devid    = 12 34\n edc revision = 56\n edc checksum = ab\n edc watchdog = cd ef"
                         "\n edc firmware = 01 02\n");
        EXPECT_EQ(debug_print, debug);
    }
}

TEST_F(Hjx, PhyRegisterWriteAndRead)
{
    // Both bytes are set beforehand, so the one-byte write below has to clear the high byte to
    // give 0x00FF.
    m->phy[0][4] = 0xAA55;
    kit_shell::typed t = kit_shell::type_line("hjx-phy-reg-w 20 1 4 ff");
    EXPECT_EQ(t.answer, 0);
    EXPECT_EQ(t.out, "write:\n[30x4] ff\n");
    EXPECT_EQ(m->phy[0][4], 0x00FF);
    std::vector<std::string> log = hjxt_writes();
    EXPECT_TRUE(hjxt_in_order(log, {"ea=03", "cb=81", "00=01", "05=02", "e9=40", "e8=00", "e7=04", "e6=ff",
                                    "e5=00", "e9=49", "e9=00", "00=00"}));

    // The PHY register number is decimal and the data hex: "10 34 12" writes 0x1234 to register
    // 10, which the output shows as xa.
    t = kit_shell::type_line("hjx-phy-reg-w 20 2 10 34 12");
    EXPECT_EQ(t.out, "write:\n[30xa] 1234\n");
    EXPECT_EQ(m->phy[1][10], 0x1234);

    m->phy[1][11] = 0x5678;
    sim_log_clear();
    t = kit_shell::type_line("hjx-phy-reg-r 20 2 10 2");
    EXPECT_EQ(t.answer, 0);
    EXPECT_TRUE(kit_shell::has(t.out, "[a] 34 78")) << t.out;
    EXPECT_TRUE(kit_shell::has(t.out, "[a] 12 56")) << t.out;
    // Unlike the EDC read, an address is sent for each register: e7=0a, a read, e7=0b, a read.
    // e8=01 is port 2 counted from 0.
    EXPECT_TRUE(hjxt_in_order(hjxt_writes(), {"e8=01", "e7=0a", "e9=51", "e7=0b", "e9=51", "e9=00", "00=00"}));
}

// ---- the SL master ------------------------------------------------------------------

TEST_F(Hjx, SlCommandsKeepTheRequestAndCloseThePem)
{
    for (size_t i = 0; i < 4; i++)
        m->sl_device->bytes[0x10 + i] = static_cast<uint8_t>(0xC0 + i);
    kit_shell::typed t = kit_shell::type_line("hjx-sl-r 20 10 4");
    EXPECT_EQ(t.answer, 0);
    EXPECT_TRUE(kit_shell::has(t.out, "[10] c0 c1 c2 c3")) << t.out;
    std::vector<std::string> log = hjxt_writes();
    // c9=04 is the length and c8=10 the offset from the command line, both set before ca=41 starts
    // the transfer.
    EXPECT_TRUE(hjxt_in_order(log, {"00=01", "05=01", "c7=e1", "c9=04", "ca=40", "c8=10", "ca=41", "00=00"}));
    EXPECT_EQ(log.back(), "00=00") << "the PEM shares 0x58 with every module";
    // Only the normal end keeps the request. When the SL bus gives no grant, ca=00 is written, as
    // SilentMastersGiveUp expects.
    EXPECT_EQ(hjxt_count(log, "ca=00"), 0) << "the request stays";
    EXPECT_EQ(hjxt_window(), (std::vector<std::string>{"16 4"}));

    sim_log_clear();
    t = kit_shell::type_line("hjx-sl-w 20 12 ab");
    EXPECT_EQ(t.answer, 0);
    EXPECT_EQ(t.out, "write:\n[30x12] ab\n");
    EXPECT_EQ(m->sl_device->bytes[0x12], 0xAB);
    log = hjxt_writes();
    EXPECT_TRUE(hjxt_in_order(log, {"ca=41", "00=00"}));
    EXPECT_EQ(log.back(), "00=00");

    for (const char *line : {"hjx-sl-r 20 0 101", "hjx-sl-r 20 0 0"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        t = kit_shell::type_line(line);
        EXPECT_EQ(t.answer, -1);
        EXPECT_TRUE(kit_shell::has(t.out, "\nInvalid length: ")) << t.out;
        EXPECT_TRUE(kit_shell::has(t.out, " (0 < len < 101)\nALL VALUES ARE IN HEX\n")) << t.out;
        EXPECT_TRUE(hjxt_writes().empty());
    }
}

// ---- masters that do not answer ------------------------------------------------------

TEST_F(Hjx, SilentMastersGiveUp)
{
    struct row {
        const char *line;
        const char *who;
        const char *release;
        void (*fault)(sim_hjx_block *m);
    };
    // A row names the command, the wait that runs out, the write that gives up the request and the
    // fault set in the model. The lambdas capture nothing, so they convert to plain function
    // pointers.
    const row rows[] = {
        {"hjx-edc-reg-r 20 1 30 8000", "edc bus request: no answer", "f1=00",
         [](sim_hjx_block *b) { b->edc_bus.grant_never = true; }},
        {"hjx-edc-reg-w 20 1 30 8000 1", "hjx_wait_not_busy: no answer", "f1=00",
         [](sim_hjx_block *b) {
             b->edc_bus.busy_forever = true;
             b->edc_bus.commands = 1;
         }},
        {"hjx-phy-reg-r 20 1 1", "phy bus request: no answer", "e9=00",
         [](sim_hjx_block *b) { b->phy_bus.grant_never = true; }},
        {"hjx-sl-r 20 0 2", "sl bus request: no answer", "ca=00",
         [](sim_hjx_block *b) { b->sl->grant_never = true; }},
        {"hjx-edc-r 20 0 10", "hjx_i2c_wait: no answer", "d1=00",
         [](sim_hjx_block *b) { b->master->busy_forever = true; }},
        {"hjx-edc-r 20 0 10", "edc eeprom request: no answer", "d1=00",
         [](sim_hjx_block *b) { b->master->grant_never = true; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.line);
        r.fault(m);
        sim_log_clear();
        kit_shell::typed t = kit_shell::type_line(r.line);
        EXPECT_EQ(t.answer, -1);
        EXPECT_TRUE(kit_shell::has(t.out, std::string(r.who) + " from device 0x20 after 10000 ms, giving up"))
            << t.out;
        std::vector<std::string> log = hjxt_writes();
        // Must stop the test here: with fewer than two entries, size() - 2 would wrap round and
        // index outside the log.
        ASSERT_GE(log.size(), 2u);
        // The order counts: the request is given up first and the PEM closed after it, also when
        // the master never answered.
        EXPECT_EQ(log[log.size() - 2], r.release);
        EXPECT_EQ(log.back(), "00=00");
        // The rows share one model, so the faults are taken back. The last two rows both use the
        // EEPROM master, and a leftover busy_forever would mix into the grant fault.
        for (sim_bus_engine *e : std::vector<sim_bus_engine *>{&m->edc_bus, &m->phy_bus, m->sl.get(), m->master.get()})
            e->grant_never = e->busy_forever = false;
    }
}

TEST_F(Hjx, EepromErrorIsClearedAndTheAccessRetried)
{
    half(0)[0] = 0x42;
    // One access ends with an error status. The next one is normal, so the retry finds the byte
    // and the command answers 0.
    m->master->status_next = 0x08;
    kit_shell::typed t = kit_shell::type_line("hjx-edc-r 20 0 1");
    EXPECT_EQ(t.answer, 0);
    EXPECT_TRUE(kit_shell::has(t.out, "   -> Access FAIL, clearing (reg209 data is")) << t.out;
    EXPECT_TRUE(kit_shell::has(t.out, "[0] 42")) << t.out;
    EXPECT_TRUE(hjxt_in_order(hjxt_writes(), {"d1=41", "d1=1c", "d1=41", "d1=00"}));
}

TEST_F(Hjx, GoErrorIsClearedByWritingTheStatusBack)
{
    // MMD 1 is not the EDC's: each frame ends with the GO error.
    kit_shell::typed t = kit_shell::type_line("hjx-edc-reg-r 20 1 1 0");
    // The GO error does not fail the command: it writes the status back, goes on to the read
    // (f1=51) and answers 0.
    EXPECT_EQ(t.answer, 0);
    EXPECT_TRUE(kit_shell::has(t.out, "   -> GO Error, clearing\n")) << t.out;
    EXPECT_FALSE(m->edc_bus.error);
    std::vector<std::string> log = hjxt_writes();
    EXPECT_TRUE(hjxt_in_order(log, {"f1=41", "f1=c5", "f1=51"})) << "the status written back";
}

TEST_F(Hjx, TracesOnlyWithDebugPrinting)
{
    debug_print = 1;
    kit_shell::typed t = kit_shell::type_line("hjx-edc-r 20 0 10");
    EXPECT_EQ(t.answer, 0);
    // Sizes in the traces are decimal: the length 10 of the command line is shown as 16.
    for (const char *trace : {"## enable EDC EEPROM \n", "## size = 16 \n", "## got grant!\n",
                              "## ok, not busy!(reg209 data is c0)\n", "## release request\n", "## disable pem\n"})
        EXPECT_TRUE(kit_shell::has(t.out, trace)) << trace << "\n" << t.out;
    debug_print = 0;
    t = kit_shell::type_line("hjx-edc-r 20 0 10");
    EXPECT_FALSE(kit_shell::has(t.out, "##")) << t.out;
}

TEST_F(Hjx, AModuleThatDoesNotAnswerEndsTheCommand)
{
    m->nack = true;
    kit_shell::typed t = kit_shell::type_line("hjx-edc-reg-r 20 1 30 8000");
    EXPECT_EQ(t.answer, -1);
    EXPECT_TRUE(kit_shell::has(t.out, "RD FAIL")) << t.out;
    // Bounds the output, so that a wait which kept polling a silent module and printed a line per
    // try would fail here.
    EXPECT_LT(std::count(t.out.begin(), t.out.end(), '\n'), 40) << "no flood of failure lines";
}

// ---- the sub-shell ------------------------------------------------------------------

TEST_F(Hjx, SubShellWords)
{
    struct row {
        const char *line;
        const char *out;
    };
    // The rows depend on their order, as each starts from the selector the last one left: 0, 5,
    // 0x10, 8. Numbers here follow the C prefixes, so 010 is octal 8, unlike the bare hex of the
    // other commands. Wrong words print a hint and still answer 0.
    const row rows[] = {
        {"hjx s 5", "SELECTOR 0x0->0x5\n"},
        {"hjx SEL 0x10", "SELECTOR 0x5->0x10\n"},
        {"hjx sel 010", "SELECTOR 0x10->0x8\n"},
        {"hjx s", "sel <selector byte>\n"},
        {"hjx s 1 2", "sel <selector byte>\n"},
        {"hjx sel zz", "unable to parse selector!: Invalid argument\n"},
        {"hjx icm s", "SFP/EEPROM\n"},
        {"hjx icm sl", "SiliconLabs\n"},
        {"hjx icm m", "EDC/PHY/VSCOPE\n"},
        {"hjx icm e", "EEP\n"},
        {"hjx icm x", "unknown icm\n"},
        {"hjx icm", "icm <sfp|sl|master|eep>\n"},
        {"hjx devid 0x51", "DEVID 0x50 -> 0x51\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.line);
        kit_shell::typed t = kit_shell::type_line(r.line);
        EXPECT_EQ(t.answer, 0);
        EXPECT_EQ(t.out, r.out);
    }
    // The last good selector, 010, is still in place: the calls with missing, extra or unreadable
    // values did not change it.
    EXPECT_EQ(hjx_toaster.selector, 8u);
    EXPECT_EQ(hjx_toaster.devid, 0x51u);

    const char *help = "hjx devid <devid>\nhjx icm <sfp|sl|master|eep>\nhjx sel <sel byte>\nhjx scan\n"
                       "hjx r <offset> <length>\nhjx w <offset> <data> ...\nhjx f <offset> <length> <fill byte>\n";
    for (const char *line : {"hjx", "hjx xyz"}) {
        SCOPED_TRACE(line);
        kit_shell::typed t = kit_shell::type_line(line);
        EXPECT_EQ(t.answer, 0);
        EXPECT_EQ(t.out, help);
    }
}

TEST_F(Hjx, SubShellReachesDevicesBehindTheIcms)
{
    // The sub-shell reaches its devices through the module that direct_toaster names. TearDown
    // puts the saved device id back.
    direct_toaster.devid = HJXT_DEV;
    m->sfp_id->bytes[0] = 0x03;
    m->sfp_id->bytes[1] = 0x04;
    kit_shell::typed t = kit_shell::type_line("hjx read 0 2");
    EXPECT_EQ(t.answer, 0);
    EXPECT_TRUE(kit_shell::has(t.out, "03 04")) << t.out;
    ASSERT_FALSE(m->sfp->blocks.empty());
    // Selector 00, then A1, which is device 0x50 shifted left with the read bit set, then offset
    // 00 and length 02.
    EXPECT_EQ(m->sfp->blocks.back(), (std::vector<uint8_t>{0x00, 0xA1, 0x00, 0x02, 0x5E}));

    t = kit_shell::type_line("hjx w 3 0x77");
    EXPECT_EQ(t.answer, 0);
    EXPECT_EQ(m->sfp_id->bytes[3], 0x77);

    // The scan range is bare hex, while the offsets and data of r and w take a 0x prefix.
    t = kit_shell::type_line("hjx sc 4f 51");
    EXPECT_TRUE(kit_shell::has(t.out, "scanning from 4f to 51:")) << t.out;
    EXPECT_TRUE(kit_shell::has(t.out, " 50[3]+")) << t.out;
    EXPECT_FALSE(kit_shell::has(t.out, " 4f[")) << t.out;

    // The SL device behind page 1: the front end selects it.
    m->sl_device->bytes[0x20] = 0x99;
    kit_shell::type_line("hjx icm sl");
    hjx_toaster.devid = 0x70;
    t = kit_shell::type_line("hjx r 0x20 1");
    EXPECT_TRUE(kit_shell::has(t.out, "99")) << t.out;
    // No selector byte is sent for this ICM. The block starts with E1, device 0x70 shifted left
    // with the read bit, then offset 0x20 and length 1.
    EXPECT_EQ(m->sl->blocks.back(), (std::vector<uint8_t>{0xE1, 0x20, 0x01, 0x5E}));
}

// ---- beside another module ------------------------------------------------------------

// The hjx module in slot 4 (0x23) beside the 40G QSFP module in slot 2
// (0x21), whose cage 1 holds a QSFP with upper page 0 byte 128 + i = i.
class HjxBeside : public testing::Test {
protected:
    // Builds the page as hex text, "00 01 ... 7F ", and joins it into the JSON between two raw
    // strings. The buffer of four just holds two digits, the space and the terminator.
    void SetUp() override
    {
        std::string page0;
        char b[4];
        for (int i = 0; i < 128; i++) {
            snprintf(b, sizeof b, "%02X ", i);
            page0 += b;
        }
        ASSERT_NO_FATAL_FAILURE(kit_shell::begin(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16, "slots": [
                                          {"slot": 4, "board_id": 600, "model": "hjx"},
                                          {"slot": 2, "board_id": 676, "model": "vx520_qsfp", "pluggables": [
                                            {"port": 1, "model": "qsfp", "pages": {"0": ")" +
                                                 page0 + R"("}}]}]})"));
        // As in Hjx, set only after a good start, so TearDown knows whether there is a shell to
        // end.
        started = true;
    }
    void TearDown() override
    {
        if (clock_manual_running())
            clock_manual_stop();
        if (started)
            kit_shell::end();
        debug_print = 1;
    }

    testsupport::in_temp_dir here;
    bool started = false;
};

// Was: the SL read left its PEM on, and the other module's window at 0x58
// answered together with it.
TEST_F(HjxBeside, AnSlReadLeavesTheSharedWindowToTheNextModule)
{
    // The SL read comes first on purpose: it has to close its PEM, or two modules would answer at
    // 0x58 in the next command.
    EXPECT_EQ(kit_shell::type_line("hjx-sl-r 23 10 1").answer, 0);
    kit_shell::typed t = kit_shell::type_line("qsfp-r-up 21 1 80 4");
    EXPECT_EQ(t.answer, 0);
    // Offset 0x80 is byte 128, the first of the upper page, which the fixture filled from 00
    // upwards.
    EXPECT_TRUE(kit_shell::has(t.out, "[80] 00 01 02 03")) << t.out;
    EXPECT_FALSE(kit_shell::has(t.out, "FAIL")) << t.out;
}

}  // namespace
