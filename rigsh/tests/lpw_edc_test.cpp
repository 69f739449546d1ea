// The lpw group's EDC commands in-process against the 40G QSFP module model
// in slot 1 (device 0x20) on the manual clock: the EDC registers through
// the register master, the EDC EEPROMs programmed, read and compared from
// S-record images (fixtures made by an independent S-record tool: 640
// bytes 01 02 03 ..., headerless and with a header, and the EEPROM bytes
// that tool expects), and what the masters saw.
#include "rigsh/i2c.h"
#include "rigsh/lpw.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/vx520_qsfp.h"
#include "simhw/simhw.h"
#include "testsupport/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {


// These index the EEPROM memories, where EDC 1 comes first. The register side of the model runs
// the other way: EDC 1 is page 0x10 with mdio[1], mdio_regs[1] and lanes from 4 up, EDC 2 has
// index 0 and lanes from 0 up. Don't use these constants for those arrays.
constexpr size_t EDCT_EDC1 = 0, EDCT_EDC2 = 1;
// 640 is 0x280: two full blocks of 256 bytes and a last one of 128, so the tests cover both block
// sizes.
constexpr size_t EDCT_IMAGE = 640;

// Binary mode keeps the CR LF line ends that the byte offsets below count on. A file that can't be
// opened gives an empty string, which the size checks in SetUp catch for the two files they cover.
std::string edct_fixture(const char *name)
{
    std::ifstream in(std::string(RIGSH_EDC_DATA) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void edct_put(const std::string &name, const std::string &text)
{
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before a shell command opens it.
    std::ofstream(name, std::ios::binary) << text;
}

// Window register traffic on device 0x58 as "pp:rr=vv" (writes) and
// "pp:rr?" (reads), pp the page module register 5 selected.
std::vector<std::string> edct_window_log(bool with_reads)
{
    std::vector<std::string> out;
    // Until a write to module register 5 turns up in the log the page is unknown, and -1 then
    // prints as ffffffff in front of the colon.
    int page = -1;
    char text[24];
    for (const sim_log_entry &e : sim_log()) {
        // A transfer that failed or moved no bytes never took effect, so it neither changes the
        // page nor appears in the result.
        if (e.kind != 'I' || e.result <= 0)
            continue;
        bool write = e.flags & I2C_F_WRITE;
        // This has to come before the device filter below, because the page is selected on the
        // module at 0x20 while the registers themselves are at 0x58.
        if (e.dev == 0x20 && e.offset == 5 && write && !e.bytes.empty())
            page = e.bytes[0];
        // Whole blocks through the data page are longer than one byte and drop out here. A single
        // data byte does pass, and looks like register 00 of its page.
        if (e.dev != 0x58 || e.len != 1)
            continue;
        // A write is listed whatever with_reads says, so with false the indexes into the list
        // aren't shifted by polling reads.
        if (write)
            snprintf(text, sizeof text, "%02x:%02x=%02x", page, e.offset, e.bytes[0]);
        else if (with_reads)
            snprintf(text, sizeof text, "%02x:%02x?", page, e.offset);
        else
            continue;
        out.push_back(text);
    }
    return out;
}

long edct_count(const std::vector<std::string> &log, const std::string &what)
{
    return std::count(log.begin(), log.end(), what);
}

// The block addresses the EEPROM master was given, in order ("cd.ce").
std::vector<std::string> edct_blocks(void)
{
    // An entry is made when cd is written, with the ce value seen last, so the pairing needs ce to
    // be written before cd. For example 14:ce=04 followed by 14:cd=01 gives "01.04", the block at
    // 0x104 of its half.
    std::vector<std::string> out;
    std::string lo;
    for (const std::string &w : edct_window_log(false)) {
        if (w.rfind("14:ce=", 0) == 0)
            lo = w.substr(6);
        else if (w.rfind("14:cd=", 0) == 0)
            out.push_back(w.substr(6) + "." + lo);
    }
    return out;
}

class LpwEdc : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(kit_shell::begin(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                                        "slots": [{"slot": 1, "board_id": 676, "model": "vx520_qsfp"}]})"));
        // Set only after begin came through without a fatal failure, so TearDown doesn't end a
        // session that wasn't fully begun.
        started = true;
        m = sim_qsfp40_of(1);
        // The tests reach into the model through this pointer, so a chassis without the module has
        // to stop the test here.
        ASSERT_NE(m, nullptr);
        img = edct_fixture("img.s");
        expect = edct_fixture("expect.bin");
        // 40 data records of 48 bytes (S315, 8 address digits, 32 data digits, 2 checksum digits,
        // CR LF) make 1920, and the 16 bytes of the end record make 1936. The tests that damage a
        // line rely on this fixed length.
        ASSERT_EQ(img.size(), 1936u);
        ASSERT_EQ(expect.size(), EDCT_IMAGE);
        edct_put("img.s", img);
        edct_put("img-s0.s", edct_fixture("img-s0.s"));
        // Drops whatever the set-up put on the buses, since the tests compare entries by their
        // position in the log.
        sim_log_clear();
    }
    void TearDown() override
    {
        // SetUp can fail before the manual clock was started, so it is stopped only if it runs.
        if (clock_manual_running())
            clock_manual_stop();
        if (started)
            kit_shell::end();
        // kit_shell::place switched debug printing off for the session; it is left on for whatever
        // runs next in this process.
        debug_print = 1;
    }

    // A reference into the model's own memory: a test that writes through it changes what the next
    // shell command reads.
    std::vector<uint8_t> &eeprom(size_t edc) { return m->eeprom.mem[edc]; }
    bool holds_image(size_t edc)
    {
        // The image is held as char, which may be signed, so 0x80 and above must be cast before
        // comparing. Only the first 640 bytes are looked at; what lies behind them needs a check
        // of its own.
        return std::equal(expect.begin(), expect.end(), eeprom(edc).begin(),
                          [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    }

    // Commands name their files by relative path. As a member this is constructed before SetUp
    // writes the images and destroyed after TearDown.
    testsupport::in_temp_dir here;
    sim_qsfp40_block *m = nullptr;
    bool started = false;
    std::string img, expect;
};

// ---- programming and comparing --------------------------------------------------------

TEST_F(LpwEdc, WriteProgramsTheImageInBlocks)
{
    // The header record must make no difference, so both files have to leave the same bytes and
    // the same traffic.
    for (const char *file : {"img.s", "img-s0.s"}) {
        SCOPED_TRACE(file);
        // Erasing to 0xFF before each file keeps the second pass from succeeding on what the first
        // one left behind.
        std::fill(eeprom(EDCT_EDC1).begin(), eeprom(EDCT_EDC1).end(), 0xFF);
        sim_log_clear();
        m->eeprom.transfers = 0;
        kit_shell::typed r = kit_shell::type_line(std::string("lpw-edc-w 20 1 ") + file);
        EXPECT_EQ(r.answer, 0);
        EXPECT_EQ(r.out, " DONE!  \n");
        EXPECT_TRUE(holds_image(EDCT_EDC1));
        EXPECT_EQ(eeprom(EDCT_EDC1)[EDCT_IMAGE], 0xFF) << "nothing past the image";
        std::vector<uint8_t> first(eeprom(EDCT_EDC1).begin(), eeprom(EDCT_EDC1).begin() + 4);
        // The image starts 01 02 03 04, and each group of four bytes lies reversed in the EEPROM.
        EXPECT_EQ(first, (std::vector<uint8_t>{4, 3, 2, 1}));
        EXPECT_EQ(eeprom(EDCT_EDC2)[0], 0xFF) << "the other EDC untouched";

        EXPECT_EQ(edct_blocks(), (std::vector<std::string>{"00.00", "01.00", "02.00"}));
        // Three GOs for 640 bytes: 256 + 256 + 128.
        EXPECT_EQ(m->eeprom.transfers, 3u);
        std::vector<std::string> log = edct_window_log(false);
        // The order matters here: the write setting of de (80, where a compare uses 81) comes
        // before the EEPROM master is touched at all. d0 and cf then give the low and high byte of
        // the block length, so 00 and 01 mean 0x100.
        EXPECT_EQ(log[0], "10:de=80") << "the EEPROM writable first";
        EXPECT_EQ(log[1], "14:cb=80");
        EXPECT_EQ(log[2], "14:cc=ac");
        EXPECT_EQ(log[3], "14:d0=00");
        EXPECT_EQ(log[4], "14:cf=01");
        // The last block's size goes in before its data.
        auto last = std::find(log.begin(), log.end(), "14:d0=80");
        // Must hold before the entry after it is read. That entry completes the length: d0=80 and
        // cf=00 make 0x80, the 128 bytes left over.
        ASSERT_NE(last, log.end());
        EXPECT_EQ(*(last + 1), "14:cf=00");
        EXPECT_EQ(std::count(last, log.end(), "14:d1=41"), 1);
        // The master is released as the last register write, after the final block.
        EXPECT_EQ(log.back(), "14:d1=00");
        EXPECT_EQ(m->regs[0], 0) << "window closed";
        EXPECT_EQ(m->mdio_regs[1][0xDE], 0x80) << "left as written";
    }
}

TEST_F(LpwEdc, WriteStopsAtABlockTheWindowRefused)
{
    std::fill(eeprom(EDCT_EDC1).begin(), eeprom(EDCT_EDC1).end(), 0xFF);
    m->eeprom.transfers = 0;
    // The window takes single bytes but no block.
    sim_short(TARGET_BACKPLANE, 0x58, 1, -1);
    kit_shell::typed r = kit_shell::type_line("lpw-edc-w 20 1 img.s");
    // The fault is taken away once the command has returned, so it covers the whole command and
    // nothing after it.
    sim_faults_clear(TARGET_BACKPLANE, 0x58);
    EXPECT_EQ(r.answer, -1);
    EXPECT_TRUE(kit_shell::has(r.out, " -- WR FAIL\n")) << r.out;
    EXPECT_FALSE(kit_shell::has(r.out, "DONE")) << r.out;
    EXPECT_EQ(m->eeprom.transfers, 0u) << "no block reached the EEPROM";
    // Single-byte writes still got through, so a block address would show up here. An empty list
    // means the command gave up at the data, before it set the address.
    EXPECT_TRUE(edct_blocks().empty());
    const std::vector<uint8_t> &held = eeprom(EDCT_EDC1);
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(m->regs[0], 0) << "window closed";
}

TEST_F(LpwEdc, WriteClearsOrStopsAtTheLimit)
{
    // 0x55 is neither the cleared value nor the erased one, so the byte after the image shows
    // whether the clearing ran too far.
    std::fill(eeprom(EDCT_EDC1).begin(), eeprom(EDCT_EDC1).end(), 0x55);
    kit_shell::typed r = kit_shell::type_line("lpw-edc-w 20 1 img.s clear");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, " DONE!  \n");
    EXPECT_TRUE(std::all_of(eeprom(EDCT_EDC1).begin(), eeprom(EDCT_EDC1).begin() + EDCT_IMAGE,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(eeprom(EDCT_EDC1)[EDCT_IMAGE], 0x55);

    sim_log_clear();
    m->eeprom.transfers = 0;
    // The last argument is hexadecimal: 100 is 256 bytes, exactly one block, and the other 384
    // bytes of the image stay unwritten.
    r = kit_shell::type_line("lpw-edc-w 20 2 img.s 100");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(m->eeprom.transfers, 1u);
    EXPECT_EQ(edct_blocks(), (std::vector<std::string>{"00.00"}));
    EXPECT_TRUE(std::equal(expect.begin(), expect.begin() + 256, eeprom(EDCT_EDC2).begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    EXPECT_EQ(eeprom(EDCT_EDC2)[256], 0xFF);
    EXPECT_EQ(m->mdio_regs[0][0xDE], 0x80) << "EDC 2's page";
}

TEST_F(LpwEdc, CompareFindsTheImageAndItsFirstDifference)
{
    ASSERT_EQ(kit_shell::type_line("lpw-edc-w 20 1 img.s").answer, 0);
    sim_log_clear();
    kit_shell::typed r = kit_shell::type_line("lpw-edc-cmp 20 1 img.s");
    EXPECT_EQ(r.answer, 0);
    // The size is that of the file, 1936 characters, not the 640 bytes it describes.
    EXPECT_EQ(r.out, "Using file img.s (size=1936) to read and compare to devid 20 edc\n PASSED!  \n");
    EXPECT_EQ(edct_blocks(), (std::vector<std::string>{"00.00", "01.00", "02.00"}));
    std::vector<std::string> log = edct_window_log(false);
    // Comparing uses 81 in de and ad in cc, where programming uses 80 and ac.
    EXPECT_EQ(log[0], "10:de=81");
    EXPECT_EQ(log[2], "14:cc=ad");
    EXPECT_EQ(edct_count(log, "14:d0=00"), 1) << "256 bytes, the last block too";
    EXPECT_EQ(m->regs[0], 0);

    // With debug on: the position after each record and each block dumped.
    debug_print = 1;
    r = kit_shell::type_line("lpw-edc-cmp 20 1 img.s");
    debug_print = 0;
    EXPECT_EQ(r.answer, 0);
    // Positions are in hex: a record takes 48 characters, so the file stands at 0x30 after the
    // first and 0x60 after the second.
    EXPECT_TRUE(kit_shell::has(r.out, "  pos=30\n  pos=60\n")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "[000] 04 03 02 01 08 07")) << r.out;

    // Address 2 holds the image's second byte, value 2, because of the reversal within four bytes;
    // that is the expected value in the message.
    eeprom(EDCT_EDC1)[2] = 0xEE;
    r = kit_shell::type_line("lpw-edc-cmp 20 1 img.s");
    EXPECT_EQ(r.answer, -1);
    EXPECT_TRUE(kit_shell::has(r.out, "Error: data (ee) at edc address 2 does not match 2 at file address 10\n"))
        << r.out;
    EXPECT_FALSE(kit_shell::has(r.out, "PASSED")) << r.out;
    EXPECT_EQ(m->regs[0], 0) << "closed after a mismatch";

    // A difference in the last, partial block.
    eeprom(EDCT_EDC1)[2] = 2;
    // 0x27F is the last byte of the image, and the message gives its place within the block, 7f.
    // The last group of four is reversed, so the byte expected here is number 637 of the image,
    // and 637 - 512 is 125, or 7d.
    eeprom(EDCT_EDC1)[0x27F] = 0;
    r = kit_shell::type_line("lpw-edc-cmp 20 1 img-s0.s");
    EXPECT_TRUE(kit_shell::has(r.out, "Error: data (0) at edc address 7f does not match 7d at file address"))
        << r.out;
}

// An image of records, record r holding 16 bytes of r's low byte, then
// 16 x (r >> 8); LF line ends.
std::string edct_big_image(int records)
{
    std::string s;
    char text[64];
    for (int r = 0; r < records; r++) {
        // The sum covers the count byte 0x15 (4 address, 16 data and 1 checksum byte) and the
        // address. The address's top byte can be left out while addresses stay below 0x1000000.
        unsigned sum = 0x15 + ((16 * r) >> 16 & 0xFF) + ((16 * r) >> 8 & 0xFF) + ((16 * r) & 0xFF);
        snprintf(text, sizeof text, "S315%08X", 16 * r);
        s += text;
        // Mixing in the high byte keeps records 4096 apart different: record 0 holds 00 and record
        // 0x1000 holds 10, so data that landed in the wrong half of the EEPROM shows.
        uint8_t b = static_cast<uint8_t>(r ^ (r >> 8));
        for (int i = 0; i < 16; i++) {
            snprintf(text, sizeof text, "%02X", b);
            s += text;
            sum += b;
        }
        // The checksum is the complement of the sum's low byte. Record 1 sums to 0x15 + 0x10 + 16
        // x 0x01 = 0x35, which gives CA.
        snprintf(text, sizeof text, "%02X\n", ~sum & 0xFF);
        s += text;
    }
    return s + "S70500000000FA\n";
}

TEST_F(LpwEdc, TheUpperHalfTakesTheSecondDevice)
{
    // 0x10000 bytes and two more records, every transfer kept.
    sim_log_limit(100000);
    // 4098 records of 16 bytes reach up to 0x1001F: 256 blocks fill the lower half and one block
    // of 32 bytes goes above it.
    edct_put("big.s", edct_big_image(4098));
    kit_shell::typed r = kit_shell::type_line("lpw-edc-w 20 1 big.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, " DONE!  \n");
    std::vector<std::string> log = edct_window_log(false);
    // The cc value tells the halves apart: ac and ae for writing, ad and af for reading. The block
    // addresses in cd and ce start again from zero in the upper half.
    auto high = std::find(log.begin(), log.end(), "14:cc=ae");
    ASSERT_NE(high, log.end());
    EXPECT_EQ(std::count(high, log.end(), "14:d1=41"), 1) << "one block in the upper half";
    EXPECT_EQ(std::count(log.begin(), high, "14:d1=41"), 256);
    // Record 0xFFF ends the lower half with FF ^ 0F = F0. All 16 bytes of a record are alike, so
    // the reversal by fours doesn't affect these checks.
    EXPECT_EQ(eeprom(EDCT_EDC1)[0xFFFF], 0xFF ^ 0x0F);
    EXPECT_EQ(eeprom(EDCT_EDC1)[0x10000], 0x00 ^ 0x10);
    EXPECT_EQ(eeprom(EDCT_EDC1)[0x1001F], 0x01 ^ 0x10);
    EXPECT_EQ(eeprom(EDCT_EDC1)[0x10020], 0xFF);
    // Record 1 put 01 here. Had record 0x1001 been sent to the first device, its 11 would stand
    // here instead.
    EXPECT_EQ(eeprom(EDCT_EDC1)[0x10], 0x01) << "the lower half not written over";

    sim_log_clear();
    r = kit_shell::type_line("lpw-edc-cmp 20 1 big.s");
    EXPECT_TRUE(kit_shell::has(r.out, " PASSED!  \n")) << r.out;
    log = edct_window_log(false);
    high = std::find(log.begin(), log.end(), "14:cc=af");
    ASSERT_NE(high, log.end());
    EXPECT_EQ(std::count(high, log.end(), "14:d1=41"), 1);

    // This lies in record 0x1001, whose bytes are all 11. The message shows the address within the
    // block, so address and expected value both read 11.
    eeprom(EDCT_EDC1)[0x10011] = 0;
    r = kit_shell::type_line("lpw-edc-cmp 20 1 big.s");
    EXPECT_EQ(r.answer, -1);
    EXPECT_TRUE(kit_shell::has(r.out, "Error: data (0) at edc address 11 does not match 11 at file address"))
        << r.out;
}

TEST_F(LpwEdc, RefusedImagesReachNoEeprom)
{
    std::string lf = img;
    lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
    std::string bad_sum = img;
    bad_sum[48 * 2 + 44] = '0';  // line 3's checksum 42
    std::string long_count = img;
    long_count[48 + 2] = '2';  // S325 on line 2
    std::string short_line = img;
    short_line.erase(48 * 4 + 20, 1);  // 31 data digits on line 5
    edct_put("lf.s", lf);
    edct_put("sum.s", bad_sum);
    edct_put("count.s", long_count);
    edct_put("short.s", short_line);
    // Well formed but without data, so it is refused with a message of its own instead of a format
    // error.
    edct_put("end.s", "S70500000000FA\r\n");
    edct_put("text.s", "# not an image\r\n");

    // The LF-only copy holds the same image.
    kit_shell::typed r = kit_shell::type_line("lpw-edc-w 20 1 lf.s");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(holds_image(EDCT_EDC1));
    r = kit_shell::type_line("lpw-edc-cmp 20 1 lf.s");
    EXPECT_TRUE(kit_shell::has(r.out, " PASSED!  \n")) << r.out;

    // The text is what follows the command and file name in the answer. Where a line number is
    // given, it counts from 1.
    struct edct_refusal {
        const char *file;
        std::string text;
    } cases[] = {
        {"sum.s", "is not the right format.\nline 3: checksum does not match\n"},
        {"count.s", "is not the right format.\nline 2: not a record of 16 data bytes\n"},
        {"short.s", "is not the right format.\nline 5: line cut short\n"},
        {"end.s", "has no data records.\n"},
        {"text.s", "is not the right format.\n"},
    };
    for (const char *cmd : {"lpw-edc-w", "lpw-edc-cmp"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(cmd) + " " + c.file);
            m->eeprom.transfers = 0;
            sim_log_clear();
            r = kit_shell::type_line(std::string(cmd) + " 20 1 " + c.file);
            EXPECT_EQ(r.answer, -1);
            EXPECT_TRUE(kit_shell::has(r.out, std::string(cmd) + ": " + c.file + " " + c.text)) << r.out;
            EXPECT_EQ(m->eeprom.transfers, 0u);
            EXPECT_TRUE(kit_shell::transfers(kit_shell::PLAIN).empty()) << "the window never opened";
        }
    }
}

TEST_F(LpwEdc, EepromCommandsRefuseTheirArguments)
{
    const std::string r_usage = "usage: lpw-edc-r devid edc(1or2) [offset [len]]\nALL VALUES ARE IN HEX\n";
    // Numbers are read as hex, so length 101 is 257, one more than a block. Offset 20000 is the
    // first address past both 64 KiB halves.
    struct edct_usage {
        const char *line;
        std::string out;
    } cases[] = {
        {"lpw-edc-w 20 3 img.s", "Edc number can only be 1 or 2\n"},
        {"lpw-edc-cmp 20 0 img.s", "Edc number can only be 1 or 2\n"},
        {"lpw-edc-r 20 3", "Edc number can only be 1 or 2\n"},
        {"lpw-edc-w 20 1", "usage: lpw-edc-w devid edc(1or2) file\nALL NUMERIC VALUES ARE IN HEX\n"},
        {"lpw-edc-cmp 20 1", "usage: lpw-edc-cmp devid  edc(1or2) file\nALL NUMERIC VALUES ARE IN HEX\n"},
        {"lpw-edc-r 20", r_usage},
        {"lpw-edc-r 20 1 0 101", "invalid length 101 (0 < len < 101)\n" + r_usage},
        {"lpw-edc-r 20 1 0 0", "invalid length 0 (0 < len < 101)\n" + r_usage},
        {"lpw-edc-r 20 1 20000", r_usage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        // The whole output is compared, so a refusal that printed anything more would fail too.
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(kit_shell::transfers(kit_shell::PLAIN).empty());
    }

    // A file that cannot be opened: neither command touches the module.
    for (const char *line : {"lpw-edc-cmp 20 1 missing.s", "lpw-edc-w 20 1 missing.s"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        // type_line captures standard output itself, so only the error stream, where the fopen
        // message goes, is captured here.
        testing::internal::CaptureStderr();
        kit_shell::typed r = kit_shell::type_line(line);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.answer, -1);
        EXPECT_EQ(err, "fopen: No such file or directory\n");
        EXPECT_TRUE(kit_shell::transfers(kit_shell::PLAIN).empty());
    }
}

// ---- reading the EEPROM ---------------------------------------------------------------

TEST_F(LpwEdc, ReadTakesTheUpperHalfFromItsOwnDevice)
{
    // Two blocks at the start of the upper half get values that tell them apart: 0x10000 holds 80
    // and 0x10104 holds 0x80 + 0x10 + 4 = 94.
    for (uint32_t i = 0; i < 0x200; i++)
        eeprom(EDCT_EDC1)[0x10000 + i] = static_cast<uint8_t>(0x80 + (i >> 8) * 0x10 + (i & 0xF));
    // The same place in the lower half. Reading 11 here, and not the 90 of 0x10100, shows which
    // device answered.
    eeprom(EDCT_EDC1)[0x100] = 0x11;
    struct edct_read {
        const char *line;
        const char *block;  // cd.ce
        bool upper;
        const char *shows;
    } cases[] = {
        {"lpw-edc-r 20 1 10000", "00.00", true, "[000] 80 81 82"},
        {"lpw-edc-r 20 1 10100", "01.00", true, "[000] 90 91 92"},
        {"lpw-edc-r 20 1 10104 4", "01.04", true, "[4] 94 95 96 97"},
        {"lpw-edc-r 20 1 100 1", "01.00", false, "[0] 11"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, 0);
        EXPECT_TRUE(kit_shell::has(r.out, c.shows)) << r.out;
        // The block address has 16 bits; the bit above them picks the device. So 0x10104 reads as
        // 01.04 with af in cc.
        EXPECT_EQ(edct_blocks(), std::vector<std::string>{c.block});
        EXPECT_EQ(edct_count(edct_window_log(false), "14:cc=af"), c.upper ? 1 : 0);
        EXPECT_EQ(m->regs[0], 0);
    }
    // The log still holds the last case, the one-byte read, because each case clears it only at
    // its start.
    std::vector<std::string> x = kit_shell::transfers(kit_shell::PLAIN);
    EXPECT_NE(std::find(x.begin(), x.end(), "58 0 1"), x.end()) << "one byte from the data page";
    sim_log_clear();
    // Without a length the command reads a full block, 256 bytes in one transfer.
    kit_shell::type_line("lpw-edc-r 20 1 10000");
    x = kit_shell::transfers(kit_shell::PLAIN);
    EXPECT_NE(std::find(x.begin(), x.end(), "58 0 256"), x.end());
    EXPECT_EQ(edct_count(edct_window_log(false), "14:d0=00"), 1);
    EXPECT_EQ(edct_count(edct_window_log(false), "14:cf=01"), 1);
}

TEST_F(LpwEdc, TheEepromMastersHiccups)
{
    eeprom(EDCT_EDC2)[0] = 0x42;
    m->eeprom.master.grant_reads = 3;
    m->eeprom.master.busy_reads = 2;
    // The value in the message is the armed failure bit together with bit 0, in hex: 08 shows as
    // 9, 04 as 5 and 10 as 11.
    struct edct_hiccup {
        uint8_t fail;
        const char *shows;
    } cases[] = {
        {0x08, "   -> Access FAIL, clearing (reg209 data is 9)\n"},
        {0x04, "   -> GO Error, clearing (reg209 data is 5)\n"},
        {0x10, "   -> DID FAIL, clearing (reg209 data is 11)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shows);
        m->eeprom.fail_next = c.fail;
        m->eeprom.transfers = 0;
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line("lpw-edc-r 20 2 0 1");
        EXPECT_EQ(r.answer, 0);
        EXPECT_TRUE(kit_shell::has(r.out, c.shows)) << r.out;
        EXPECT_TRUE(kit_shell::has(r.out, "[0] 42")) << r.out;
        // The failed attempt isn't counted; the one transfer is the repeat that succeeded.
        EXPECT_EQ(m->eeprom.transfers, 1u);
        std::vector<std::string> log = edct_window_log(false);
        // 1c is 10 + 08 + 04, so one write clears all three failure bits whichever was set.
        auto clear = std::find(log.begin(), log.end(), "14:d1=1c");
        ASSERT_NE(clear, log.end());
        EXPECT_EQ(*(clear + 1), "14:d1=41") << "the GO issued again";
    }

    // Short data page reads: the failure line, and the command goes on.
    m->eeprom.short_data = 1;
    kit_shell::typed r = kit_shell::type_line("lpw-edc-r 20 2 0 1");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "\trd devid 58 reg 0 len 1 -- RD FAIL\n")) << r.out;
    EXPECT_EQ(m->regs[0], 0);
}

TEST_F(LpwEdc, AMasterThatDoesNotAnswerIsGivenUp)
{
    // The lambdas capture nothing, so they convert to the plain function pointer held here.
    struct edct_stuck {
        const char *name;
        void (*arm)(sim_qsfp40_block *);
        const char *line;
        const char *control;  // the master's release (the log no longer holds the page)
    } cases[] = {
        {"EEPROM never granting", [](sim_qsfp40_block *b) { b->eeprom.master.never_grant = true; },
         "lpw-edc-r 20 1", "d1=00"},
        {"EEPROM busy for ever", [](sim_qsfp40_block *b) { b->eeprom.master.busy_forever = true; },
         "lpw-edc-w 20 1 img.s", "d1=00"},
        {"registers never granting", [](sim_qsfp40_block *b) { b->mdio[1].never_grant = true; },
         "lpw-edc-reg-r 20 1 1 1e 8000", "dd=00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The settings of the case before would otherwise stay in the model, and the next command
        // could give up for the wrong reason.
        m->eeprom.master = sim_qsfp40_master{};
        m->mdio[0] = m->mdio[1] = sim_qsfp40_master{};
        c.arm(m);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_TRUE(kit_shell::has(r.out, "giving up\n")) << r.out;
        EXPECT_FALSE(kit_shell::has(r.out, "DONE")) << r.out;
        // The polling has pushed the page selection out of the log, so only the part behind the
        // colon is compared.
        std::string last = edct_window_log(false).back();
        EXPECT_EQ(last.substr(last.find(':') + 1), c.control);
        EXPECT_EQ(m->regs[0], 0) << "window closed";
    }
}

// ---- EDC registers --------------------------------------------------------------------

TEST_F(LpwEdc, RegisterReadRunsOneAddressCycleAndAReadEach)
{
    // EDC 1 is page 0x10, the master of the module's second cage; port 2 its
    // second lane.
    sim_edc_lane &lane = m->lanes[5];
    lane.vendor[0x8000] = 0x1234;
    lane.vendor[0x8001] = 0x5678;
    lane.vendor[0x8002] = 0x9ABC;
    kit_shell::typed r = kit_shell::type_line("lpw-edc-reg-r 20 2 1 1e 8000 3");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "read LSB")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "[8000] 34 78 bc")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "[8000] 12 56 9a")) << r.out;
    // The low bytes of all the registers come first as one table, the high bytes as a second:
    // 1234, 5678 and 9abc give 34 78 bc and 12 56 9a.
    EXPECT_LT(r.out.find("read LSB"), r.out.find("read MSB"));
    std::vector<std::string> log = edct_window_log(false);
    // da and d9 take the low and high byte of address 8000, db the device 1e, and dc the port
    // counted from zero, so port 2 is 01. dd=41 then starts the address cycle.
    std::vector<std::string> head = {"10:de=03", "10:dd=40", "10:da=00", "10:d9=80",
                                     "10:db=1e", "10:dc=01", "10:dd=41"};
    ASSERT_GE(log.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), log.begin())) << ::testing::PrintToString(log);
    EXPECT_EQ(edct_count(log, "10:dd=41"), 1);
    // Three reads follow a single address cycle and return three different registers, so the
    // address moves on by itself after each read.
    EXPECT_EQ(edct_count(log, "10:dd=51"), 3);
    EXPECT_EQ(log.back(), "10:dd=00");
    EXPECT_EQ(m->regs[0], 0);

    const std::string r_usage =
        "usage: lpw-edc-reg-r devid port edc(1or2) reg address len(optional)\nALL VALUES ARE IN HEX\n";
    const std::string w_usage = "usage: lpw-edc-reg-w devid port edc(1or2) reg address data\nALL VALUES ARE IN HEX\n";
    // The refused values sit at the edges: port 0, length 100 (256), and an address or data word
    // of 10000, which no longer fits 16 bits.
    struct edct_reg_usage {
        const char *line;
        std::string out;
    } cases[] = {
        {"lpw-edc-reg-r 20 1 3 1e 8000", "Edc number can only be 1 or 2\n"},
        {"lpw-edc-reg-w 20 1 0 1e 8000 1", "Edc number can only be 1 or 2\n"},
        {"lpw-edc-reg-r 20 1 1 1e", r_usage},
        {"lpw-edc-reg-r 20 1 1 1e 8000 100", r_usage},
        {"lpw-edc-reg-r 20 0 1 1e 8000", r_usage},
        {"lpw-edc-reg-r 20 1 1 1e 10000", r_usage},
        {"lpw-edc-reg-w 20 1 1 1e 8000", w_usage},
        {"lpw-edc-reg-w 20 1 1 1e 8000 10000", w_usage},
        {"lpw-edc-health 20", "usage: lpw-edc-health devid edc(1or2)\n"},
        {"lpw-edc-health 20 3", "Edc number can only be 1 or 2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(kit_shell::transfers(kit_shell::PLAIN).empty());
    }
}

TEST_F(LpwEdc, RegisterCyclesGetThroughTheMastersHiccups)
{
    m->lanes[4].vendor[0x8000] = 0x4321;
    sim_qsfp40_master &master = m->mdio[1];  // EDC 1
    master.grant_reads = 4;
    master.busy_reads = 3;
    master.go_errors = 1;
    kit_shell::typed r = kit_shell::type_line("lpw-edc-reg-r 20 1 1 1e 8000");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "   -> GO Error, clearing\n")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "[8000] 21")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "[8000] 43")) << r.out;
    std::vector<std::string> log = edct_window_log(false);
    // The master is asked for once; a late grant or a GO error doesn't make the command ask again.
    EXPECT_EQ(edct_count(log, "10:dd=40"), 1);
    EXPECT_EQ(log.back(), "10:dd=00");
    EXPECT_FALSE(master.error) << "the written-back status cleared it";
}

TEST_F(LpwEdc, RegisterWriteReachesTheEdc)
{
    kit_shell::typed r = kit_shell::type_line("lpw-edc-reg-w 20 1 1 1e 8000 abcd");
    EXPECT_EQ(r.answer, 0);
    // The device is printed in decimal here: 30 is the 1e typed on the line.
    EXPECT_EQ(r.out, "write:\n[30x8000] abcd\n");
    EXPECT_EQ(m->lanes[4].vendor[0x8000], 0xABCD);
    std::vector<std::string> log = edct_window_log(false);
    // After the address cycle the data goes in low byte first, cd to da and ab to d9. 49 starts
    // the write and 00 lets the master go.
    std::vector<std::string> tail = {"10:dd=41", "10:da=cd", "10:d9=ab", "10:dd=49", "10:dd=00"};
    ASSERT_GE(log.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), log.end() - static_cast<long>(tail.size())))
        << ::testing::PrintToString(log);

    // The driver's numbered registers through the same master: EDC 2, port 3.
    r = kit_shell::type_line("lpw-edc-reg-w 20 3 2 1e 68 1234");
    EXPECT_EQ(r.answer, 0);
    // EDC 2 has the lanes from 0, so its port 3 is lane 2. Address 68 is found in regs, while the
    // addresses from 8000 up used above are in vendor.
    EXPECT_EQ(m->lanes[2].regs[0x68], 0x1234);
    r = kit_shell::type_line("lpw-edc-reg-r 20 3 2 1e 68");
    EXPECT_TRUE(kit_shell::has(r.out, "[68] 34")) << r.out;
}

TEST_F(LpwEdc, HealthPrintsTheIdentification)
{
    for (size_t edc : {EDCT_EDC1, EDCT_EDC2}) {
        sim_edc_lane &lane = m->lanes[edc == EDCT_EDC1 ? 4 : 0];  // port 1
        lane.vendor[0x8000] = 0x1234;
        lane.vendor[0x8001] = 0x0056;
        lane.vendor[0xFFE0] = 0x00AB;
        lane.vendor[0xFFE1] = 0xCDEF;
        // The firmware word differs by one between the EDCs, 0102 and 0103, so an answer taken
        // from the wrong one is noticed.
        lane.vendor[0xFFE2] = static_cast<uint16_t>(0x0102 + edc);
    }
    // The output must be the same with debug on, so the register reads behind the command add
    // nothing to it, and the setting must be unchanged afterwards.
    for (int debug : {0, 1}) {
        SCOPED_TRACE(debug);
        debug_print = debug;
        kit_shell::typed r = kit_shell::type_line("lpw-edc-health 20 1");
        // Taken before the reset below, which would otherwise hide a value the command had
        // changed.
        int after = debug_print;
        debug_print = 0;
        EXPECT_EQ(r.answer, 0);
        EXPECT_EQ(r.out, "\n edc 1 devid    = 12 34\n edc 1 revision = 56\n edc 1 checksum = ab"
                         "\n edc 1 watchdog = cd ef\n edc 1 firmware = 01 02\n");
        EXPECT_EQ(after, debug);
    }
    kit_shell::typed r = kit_shell::type_line("lpw-edc-health 20 2");
    EXPECT_TRUE(kit_shell::has(r.out, "\n edc 2 firmware = 01 03\n")) << r.out;

    // Another program's use of edc_read_regs.
    uint8_t lo[2] = {}, hi[2] = {};
    // Keeps anything the two direct calls print out of the test's own output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(edc_read_regs(0x20, 1, 0, 30, 0xFFE1, 2, lo, hi), 0);
    // The refused call gets the same buffers, so the checks below also show that it left the first
    // call's bytes alone: CDEF splits into EF in lo and CD in hi.
    EXPECT_EQ(edc_read_regs(0x20, 1, 2, 30, 0xFFE1, 2, lo, hi), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lo[0], 0xEF);
    EXPECT_EQ(hi[0], 0xCD);
    EXPECT_EQ(hi[1], 0x01);
}

}  // namespace
