// The xfl-* commands against the Fibre Channel card's loader model: usage
// texts, chip and sector erase, files into the flash, programming the other
// code zone, reads to a file, the control area commands, the reload with its
// takeover, and the flash test suite with its hang recovery and stop.
#include "rigsh/xfl.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "rigsh/rigsh.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/fc.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "tempdir.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// The comma expression makes sim_private_ipc() run while the globals are initialised, before gtest
// starts the first test. The bool is only a carrier for that call, and SetUp() names it so that it
// counts as used.
const bool xc_own_ipc = (sim_private_ipc(), true);
// The list ends with a null pointer because i2c_probe() gets no count. The simulator's driver is
// its sole entry, so no real adapter can be picked up on the machine that runs the tests.
const i2c_driver *const xc_drivers[] = {&i2c_sim_driver, nullptr};

constexpr int XC_SLOT = 3;  // loader at 0x22
constexpr uint32_t XC_DEV = 0x22;
// Bytes in one flash sector. The commands' "sector.offset" addresses turn into flat offsets with
// it: 2.0x0010 is 2 * 65536 + 16 = 0x20010.
constexpr uint32_t XC_SECTOR = 65536;

using kit_shell::has;

// The two streams are kept apart from the return value because a command can complain on stderr
// and still return 0, as xfl-status does when the card is not in its loader.
struct xc_result {
    int rc;
    std::string out;
    std::string err;
};

// Builds a valid control area: two start sectors, two zero bytes, then two three-byte lengths with
// the high byte first, here 10 and 11 (the data without and with its sum). The last byte is the
// low byte of the sum of the ten before it, so xc_area(1, 9) ends in 1 + 9 + 10 + 11 = 31 = 0x1F.
fc_control_area xc_area(uint8_t primary, uint8_t secondary)
{
    fc_control_area a = {primary, secondary, 0, 0, 0, 0, 10, 0, 0, 11, 0};
    a[FC_CSUM] = csum_bytes(a.data(), FC_CSUM);
    return a;
}

// The stream is closed by its destructor, so the whole content is on disk when the function
// returns and a command can open the file at once. An empty vector leaves an empty file, which the
// zero-byte cases rely on.
void xc_write_bytes(const char *path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty vector, so a command that wrote no file shows up
// as a mismatch in the caller's comparison.
std::vector<uint8_t> xc_read_bytes(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Each test starts with a manual clock and a fresh card in slot 3. Tests set up faults and
// contents by writing to the model through card, then drive it with run() or run_test() and look
// at the model again.
class XflCmds : public testing::Test {
protected:
    testclock::manual clock;
    sim_fc_card *card = nullptr;

    void SetUp() override
    {
        (void)xc_own_ipc;
        // The order matters: the simulator has to be up before i2c_probe() looks for its bus, and
        // the commands are registered before run() can find them. fill() comes last because it
        // needs the simulated slot.
        sim_begin();
        ASSERT_EQ(i2c_probe(xc_drivers), 0);
        rigsh_register_all();
        fill({});
    }
    void TearDown() override { kit_shell::end(); }

    // A fresh card in its loader, PEM off; params over the catalogue's defaults.
    void fill(std::map<std::string, uint32_t> params)
    {
        sim_module_desc d;
        d.board_id = 602;
        d.model = "fc";
        // emplace() does nothing for a key that is already there, so a caller's value wins over
        // these two: fill({{"in_loader", 0}}) gives a card that is out of its loader.
        params.emplace("in_loader", 1);
        params.emplace("erase_busy_reads", 1);
        for (const auto &p : params)
            d.params[p.first] = p.second;
        std::string error;
        ASSERT_EQ(sim_model_check(&d, &error), 0) << error;
        if (sim_slot_module(XC_SLOT))
            ASSERT_EQ(sim_slot_swap(XC_SLOT, sim_model_create(d), &error), 0) << error;
        else
            ASSERT_EQ(sim_slot_fill(XC_SLOT, sim_model_create(d), &error), 0) << error;
        // A refill puts a new model in the slot, so the old pointer must not be used any more and
        // is looked up again. Registers, flash bytes and fault settings made before fill() are
        // gone with the old model and have to be set after it.
        card = sim_fc_of(XC_SLOT);
        ASSERT_NE(card, nullptr);
        // Tests that inspect the log must see just the transfers of the command they run, not
        // those of filling the slot.
        sim_log_clear();
    }

    // One command line: its answer and what it printed.
    static xc_result run(const std::string &line)
    {
        // rigsh_split() takes a writable, null-terminated buffer, so the line is copied. The copy
        // lives until after rigsh_parse(), as the words come from it.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        char *words[RIGSH_MAX_WORDS + 1];
        int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A stop left over from an earlier command in the same process must not end this one.
        rigsh_stop_clear();
        int rc = rigsh_parse(n, words);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        return {rc, out, err};
    }

    // A function of the suite on a detected slot, with the operator's stop armed.
    template <class Body>
    static xc_result run_test(Body body)
    {
        // This way in skips the shell's parsing and calls the suite's functions directly, which
        // lets a test pick one entry of xfl_tests and its loop count. Apart from that the capture
        // works as in run().
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // From here to rigsh_stop_end() a SIGINT raised by a chunk hook becomes a stop request. By
        // default the signal would end the whole test program.
        rigsh_stop_begin();
        // The result is what xfl_command() makes of the body, not always the body's own verdict: a
        // write failure that ends the hang test comes back as 0 with a message on stderr. Callers
        // therefore check err as well as rc.
        int rc = xfl_command([&] {
            xfl_slot s;
            xfl_slot_init(&s, XC_SLOT);
            detect_flash(&s, 0);
            return body(&s);
        });
        rigsh_stop_end();
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        return {rc, out, err};
    }

    // Copies the bytes from offset up to, but not including, offset + n straight out of the model,
    // without a loader read. Nothing is clamped, so the caller keeps the range within the flash.
    std::vector<uint8_t> flash_at(uint32_t offset, uint32_t n) const
    {
        return {card->flash.begin() + offset, card->flash.begin() + offset + n};
    }

    // Writes into the model's memory directly, so no erase is needed and nothing reaches the log.
    // Sector 8 starts at byte 8 * 65536 = 524288.
    void put_area(int sector, const fc_control_area &a)
    {
        std::copy(a.begin(), a.end(), card->flash.begin() + sector * XC_SECTOR);
    }

    fc_control_area area_at(int sector) const
    {
        fc_control_area a;
        std::copy_n(card->flash.begin() + sector * XC_SECTOR, XFL_CTRL_AREA, a.begin());
        return a;
    }

    // The loader register writes of the log as "reg=value", oldest first.
    static std::vector<std::string> reg_writes(void)
    {
        std::vector<std::string> out;
        // A transfer counts if it is a write to the loader's address with exactly one data byte;
        // reads and longer writes drop out. The register is printed in decimal and the value in
        // two hex digits, so writing 2 to register 195 gives "195=02".
        for (const auto &e : sim_log())
            if (e.kind == 'I' && e.dev == XC_DEV && (e.flags & I2C_F_WRITE) && e.bytes.size() == 1) {
                char text[16];
                snprintf(text, sizeof text, "%d=%02x", e.offset, e.bytes[0]);
                out.push_back(text);
            }
        return out;
    }

    size_t chunks_so_far(void) const { return static_cast<size_t>(card->chunk_writes); }
};

TEST_F(XflCmds, GroupRegistersItsSixteenCommands)
{
    const char *names[] = {"xfl-detect",    "xfl-enable",    "xfl-erase",      "xfl-protect",
                           "xfl-prog",      "xfl-read",      "xfl-read-ctrl",  "xfl-write-ctrl",
                           "xfl-reload",    "xfl-status",    "xfl-switch-to",  "xfl-write-file",
                           "xfl-write-increment", "xfl-write-random", "xfl-swap", "xfl-test"};
    // The count runs over the whole registry, so one missing command gives 15 and one registered
    // twice gives 17.
    int found = 0;
    for (int i = 0; i < rigsh_count(); i++)
        for (const char *n : names)
            if (strcmp(rigsh_name(i), n) == 0)
                found++;
    EXPECT_EQ(found, 16);
}

TEST_F(XflCmds, WrongArgumentsPrintTheUsageAndTouchNothing)
{
    struct usage_case {
        const char *line;
        const char *out;
    };
    // Each text is looked for as a part of the output, so the usage printed around it may change.
    // The numbers sit just outside their ranges: 256 for 0-255, 17 for 0-16, and 1 and 17 for a
    // start of 2-16.
    const usage_case cases[] = {
        {"xfl-detect", "which no form of the command takes\n"},
        {"xfl-enable 3", "which no form of the command takes\n"},
        {"xfl-enable 3 yes", "'yes' is not 1 or 0\n"},
        {"xfl-erase 3", "which no form of the command takes\n"},
        {"xfl-erase 3 1 2 3", "which no form of the command takes\n"},
        {"xfl-protect 3", "which no form of the command takes\n"},
        {"xfl-prog 3", "which no form of the command takes\n"},
        {"xfl-read 3 0.0x0000", "which no form of the command takes\n"},
        {"xfl-read-ctrl", "which no form of the command takes\n"},
        {"xfl-write-ctrl 3 1 2 3", "which no form of the command takes\n"},
        {"xfl-write-ctrl 3 256", "pri '256' is not 0-255 (decimal)\n"},
        {"xfl-reload", "which no form of the command takes\n"},
        {"xfl-status 3 4", "which no form of the command takes\n"},
        {"xfl-switch-to 3", "which no form of the command takes\n"},
        {"xfl-write-file 3 2", "which no form of the command takes\n"},
        {"xfl-write-increment 3 0.0x0000", "which no form of the command takes\n"},
        {"xfl-write-random 3", "which no form of the command takes\n"},
        {"xfl-swap", "which no form of the command takes\n"},
        {"xfl-test 3 4", "which no form of the command takes\n"},
        {"xfl-detect 17", "slot '17' is not 0-16 (decimal)\n"},
        {"xfl-detect 3x", "slot '3x' is not 0-16 (decimal)\n"},
        {"xfl-erase 3 4 two", "nsectors 'two' is not"},
        {"xfl-write-file 3 1 f", "start '1' is not 2-16 (decimal)\n"},
        {"xfl-write-file 3 17 f", "start '17' is not 2-16 (decimal)\n"},
        {"xfl-read 3 0.0x0000 0", "parsed: 0.0x0000 (0x0)\nuhm, len > 0 please!\n"},
    };
    // The shell refuses what the declarations do not take (-1, the word and
    // its range, the usage); the body what only it can tell (0).
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto r = run(c.line);
        EXPECT_TRUE(kit_shell::has(r.out, c.out)) << r.out;
        // A printed usage marks a line the shell refused, which returns -1. The zero length passes
        // the shell and is turned down by the command itself, which returns 0.
        EXPECT_EQ(r.rc, kit_shell::has(r.out, "usage: ") ? -1 : 0);
        // The log is not cleared between the cases, so this covers the current line and those run
        // before it.
        EXPECT_TRUE(kit_shell::transfers(kit_shell::PLAIN).empty());
    }
}

TEST_F(XflCmds, EraseAllRunsTheChipEraseOncePerRegion)
{
    for (const char *word : {"all", "a"}) {
        SCOPED_TRACE(word);
        // These straps give a flash that reaches sector 31. Zeros go into its first byte, into
        // sector 17 and into the last byte of sector 31, so an erase that leaves out one end or
        // the upper part is noticed: erased flash reads 0xFF.
        fill({{"straps", 2}});
        card->flash[0] = 0;
        card->flash[17 * XC_SECTOR + 5] = 0;
        card->flash[31 * XC_SECTOR + XC_SECTOR - 1] = 0;
        auto r = run(std::string("xfl-erase 3 ") + word);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(has(r.out, "\rwaiting for erase chip command... done (")) << r.out;
        EXPECT_TRUE(has(r.out, "erase took ")) << r.out;
        EXPECT_TRUE(std::all_of(card->flash.begin(), card->flash.end(), [](uint8_t b) { return b == 0xFF; }));
        // Per region: the sector register cleared, write enable, then the chip erase.
        std::vector<std::string> seq;
        // rfind() with position 0 can match only at the start, so this keeps the writes to
        // registers 202 and 195 and drops the rest. The three writes expected per region must then
        // appear twice, in order.
        for (const auto &w : reg_writes())
            if (w.rfind("202=", 0) == 0 || w.rfind("195=", 0) == 0)
                seq.push_back(w);
        EXPECT_EQ(seq, (std::vector<std::string>{"202=00", "195=02", "195=00", "202=00", "195=02", "195=00"}));
    }
}

TEST_F(XflCmds, EraseOneSectorOrARange)
{
    struct erase_case {
        const char *line;
        std::vector<int> erased;
    };
    const erase_case cases[] = {
        {"xfl-erase 3 4 2", {4, 5}},
        {"xfl-erase 3 0x4 0x2", {4, 5}},
        {"xfl-erase 3 6", {6}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        fill({});
        // One byte in each of sectors 3 to 7 is zeroed, so the neighbours on both sides of the
        // erased range show an erase that starts too early or runs too far. The line without a
        // count must erase a single sector.
        for (int sector = 3; sector <= 7; sector++)
            card->flash[sector * XC_SECTOR + 9] = 0;
        auto r = run(c.line);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(has(r.out, "erase took ")) << r.out;
        for (int sector = 3; sector <= 7; sector++) {
            bool wanted = std::find(c.erased.begin(), c.erased.end(), sector) != c.erased.end();
            EXPECT_EQ(card->flash[sector * XC_SECTOR + 9], wanted ? 0xFF : 0) << sector;
        }
    }
}

TEST_F(XflCmds, WriteFileLandsWithItsSumFromSectorsTwoToSixteen)
{
    testsupport::in_temp_dir here;
    const std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF0};
    // The sum is the low byte of the total: 1 to 9 add up to 45, and 45 + 240 = 285 = 0x11D, so
    // 0x1D is written after the ten bytes.
    xc_write_bytes("ten.bin", ten);
    xc_write_bytes("empty.bin", {});
    for (int sector : {2, 16}) {
        SCOPED_TRACE(sector);
        // The default flash ends at sector 16, so a file starting there needs the larger one.
        fill({{"straps", 2}});
        card->regs[XFL_REG_CTRL] = 0;
        auto r = run("xfl-write-file 3 " + std::to_string(sector) + " ten.bin");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(has(r.out, "read 10 bytes (80 bits)\ncsum 1d\n")) << r.out;
        EXPECT_TRUE(has(r.out, " (11 bytes written)\n")) << r.out;
        std::vector<uint8_t> want = ten;
        want.push_back(0x1D);
        // The byte after the sum must still be erased, which shows that the write stopped after 11
        // bytes.
        want.push_back(0xFF);
        EXPECT_EQ(flash_at(static_cast<uint32_t>(sector) * XC_SECTOR, 12), want);
        EXPECT_EQ(card->regs[XFL_REG_CTRL] & 0x01, 0);  // PEM as it was
    }

    // An empty file: nothing erased, nothing written.
    fill({});
    // The marker would turn to 0xFF if the command erased the sector before it noticed that the
    // file is empty.
    card->flash[2 * XC_SECTOR] = 0x5A;
    auto r = run("xfl-write-file 3 2 empty.bin");
    EXPECT_TRUE(has(r.out, "sorry, can't write zero bytes to flash!\n")) << r.out;
    EXPECT_EQ(card->flash[2 * XC_SECTOR], 0x5A);
    EXPECT_EQ(card->chunk_writes, 0);

    // Past the end of a 16-sector flash the pages would wrap over sector 0.
    xc_write_bytes("sector.bin", std::vector<uint8_t>(XC_SECTOR, 0));
    // The file alone would fill sector 15 exactly, as 15 * 65536 + 65536 is the flash's size of
    // 1048576. The sum needs one byte more, and that makes it too long. The marker in sector 0
    // would show a wrapped write or erase.
    card->flash[0] = 0x5A;
    r = run("xfl-write-file 3 15 sector.bin");
    EXPECT_TRUE(has(r.out, "65536 bytes do not fit from sector 15 (the flash ends at sector 16)\n")) << r.out;
    EXPECT_EQ(card->flash[0], 0x5A);
    EXPECT_EQ(card->chunk_writes, 0);

    r = run("xfl-write-file 3 2 missing.bin");
    EXPECT_EQ(card->chunk_writes, 0);
    EXPECT_TRUE(has(r.err, "open: No such file or directory")) << r.err;
}

TEST_F(XflCmds, ProgWritesTheOtherZoneAndBothControlCopies)
{
    testsupport::in_temp_dir here;
    // With its sum the image is 301 bytes, more than one 256-byte page, so the write has to carry
    // on into a second page.
    std::vector<uint8_t> image(300);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 7);
    xc_write_bytes("image.bin", image);
    uint8_t sum = csum_bytes(image.data(), 300);

    // Two regions of 8 sectors: control sectors 0 and 8, code sectors 1 and 9.
    const fc_control_area empty = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct prog_case {
        const char *name;
        fc_control_area before;
        int target;
        uint8_t secondary;
    };
    // The image goes to the zone that the old primary does not name, and the old primary becomes
    // the secondary: 9 leads to target 1 with secondary 9, and 1 to target 9 with secondary 1.
    // Without a valid area the target is 1, and the blank 0xFF ends up as the secondary.
    const prog_case cases[] = {
        {"no control area", empty, 1, 0xFF},
        {"running the second zone", xc_area(9, 1), 1, 9},
        {"running the first zone", xc_area(1, 9), 9, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill({});
        card->regs[XFL_REG_CTRL] = 0;
        put_area(0, c.before);
        put_area(8, c.before);
        auto r = run("xfl-prog 3 image.bin");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(has(r.out, "starting sector is " + std::to_string(c.target) + "\n")) << r.out;
        std::vector<uint8_t> want = image;
        want.push_back(sum);
        EXPECT_EQ(flash_at(static_cast<uint32_t>(c.target) * XC_SECTOR, 301), want);
        // Bytes 2 and 3 are carried over from the old area. The lengths follow with the high byte
        // first: 300 = 0x00012C for the image and 301 = 0x00012D with its sum.
        fc_control_area area = {static_cast<uint8_t>(c.target), c.secondary, c.before[2], c.before[3],
                                0, 0x01, 0x2C, 0, 0x01, 0x2D, 0};
        area[FC_CSUM] = csum_bytes(area.data(), FC_CSUM);
        EXPECT_EQ(area_at(0), area);
        // The second copy must match the first byte for byte.
        EXPECT_EQ(area_at(8), area);
        EXPECT_EQ(card->regs[XFL_REG_CTRL] & 0x01, 0);
    }

    // An empty image changes nothing, the control copies included: it is
    // refused before the loader window opens, which a neighbour's window
    // transfers would otherwise collide with.
    xc_write_bytes("empty.bin", {});
    fill({});
    card->regs[XFL_REG_CTRL] = 0;
    sim_log_clear();
    auto r = run("xfl-prog 3 empty.bin");
    EXPECT_EQ(r.out, "sorry, can't write zero bytes to flash!\n");
    EXPECT_TRUE(sim_log().empty());
    EXPECT_EQ(card->regs[XFL_REG_CTRL] & 0x01, 0);
    EXPECT_TRUE(std::all_of(card->flash.begin(), card->flash.end(), [](uint8_t b) { return b == 0xFF; }));
    r = run("xfl-prog 3 missing.bin");
    EXPECT_TRUE(has(r.err, "open: No such file or directory")) << r.err;
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(XflCmds, ReadToAFileOrADump)
{
    testsupport::in_temp_dir here;
    // The 64 bytes all differ, so data read from a wrong offset cannot match by chance.
    for (uint32_t i = 0; i < 64; i++)
        card->flash[2 * XC_SECTOR + i] = static_cast<uint8_t>(0xA0 + i);
    card->regs[XFL_REG_CTRL] = 0;
    struct read_case {
        const char *len;
        size_t bytes;
    };
    // The same digits mean 20 bytes in decimal and 32 with the 0x prefix, so the size of the file
    // shows which way the length was parsed.
    for (const read_case &c : {read_case{"20", 20}, read_case{"0x20", 32}}) {
        SCOPED_TRACE(c.len);
        auto r = run(std::string("xfl-read 3 2.0x0000 ") + c.len + " out.bin");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(has(r.out, "read took ")) << r.out;
        EXPECT_EQ(xc_read_bytes("out.bin"), flash_at(2 * XC_SECTOR, static_cast<uint32_t>(c.bytes)));
        EXPECT_EQ(card->regs[XFL_REG_CTRL] & 0x01, 0);
    }
    // Offset 0x10 is the seventeenth byte of the pattern, 0xA0 + 16 = 0xB0. The dump labels it
    // with the flat address 0x20010.
    auto r = run("xfl-read 3 2.0x0010 4");
    EXPECT_TRUE(has(r.out, "read:\n[20010] b0 b1 b2 b3 ")) << r.out;

    // 15.0xff00 is byte 1048320, and 257 bytes from there end at 1048577, one past the flash. A
    // length of 0x100 would just fit.
    r = run("xfl-read 3 15.0xff00 0x101");
    EXPECT_TRUE(has(r.out, "257 bytes from #15.0xff00 run past the end of the flash\n")) << r.out;
}

TEST_F(XflCmds, ControlAreaCommands)
{
    struct ctrl_case {
        const char *name;
        const char *line;
        fc_control_area before;
        fc_control_area after;
        const char *out;
    };
    const fc_control_area empty = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The empty area written back with its sum: eleven bytes the loader takes for an area.
    const fc_control_area summed = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF6};
    // A swap without a valid area still writes: the two 0xFF starts change places and a sum is
    // added, ten times 0xFF being 2550 = 0x9F6, so 0xF6. Giving a new primary alone keeps the old
    // secondary, but needs a valid area to take it from; without one the flash stays blank.
    const ctrl_case cases[] = {
        {"swap", "xfl-swap 3", xc_area(1, 9), xc_area(9, 1), "using primary control area in sector 0.\n"},
        {"swap without an area", "xfl-swap 3", empty, summed, "no valid control area found!\n"},
        {"new starts", "xfl-write-ctrl 3 9 1", xc_area(1, 9), xc_area(9, 1), "using primary control area"},
        {"new primary", "xfl-write-ctrl 3 5", xc_area(1, 9), xc_area(5, 9), "using primary control area"},
        {"nothing to rewrite", "xfl-write-ctrl 3 5", empty, empty, "No valid existing control area\n"},
        {"read", "xfl-read-ctrl 3", xc_area(1, 9), xc_area(1, 9), "  primary start: 0x1\nsecondary start: 0x9\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill({});
        put_area(0, c.before);
        put_area(8, c.before);
        auto r = run(c.line);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(has(r.out, c.out)) << r.out;
        // Both copies are compared, in sectors 0 and 8, because a command that updates one of them
        // would leave the areas in disagreement.
        EXPECT_EQ(area_at(0), c.after);
        EXPECT_EQ(area_at(8), c.after);
    }
}

TEST_F(XflCmds, WritePatterns)
{
    card->regs[XFL_REG_CTRL] = 0;
    // 0x180 bytes are a page and a half, so the counting pattern passes 0xFF and starts again at 0
    // within the write. The write ends at 0x100 + 0x180 = 0x280, the first byte that must stay
    // erased.
    auto r = run("xfl-write-increment 3 4.0x0100 0x180");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "write took ")) << r.out;
    for (uint32_t i = 0; i < 0x180; i++)
        ASSERT_EQ(card->flash[4 * XC_SECTOR + 0x100 + i], i & 0xFF) << i;
    EXPECT_EQ(card->flash[4 * XC_SECTOR + 0x280], 0xFF);
    EXPECT_EQ(card->regs[XFL_REG_CTRL] & 0x01, 0);

    r = run("xfl-write-random 3 5.0x0000 300");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "PEM is now disabled\nwrite took ")) << r.out;
    // The count covers both commands on this card: 384 bytes take two pages and 300 bytes take two
    // more. The random bytes themselves are not compared.
    EXPECT_EQ(card->chunk_writes, 4);
}

TEST_F(XflCmds, SwitchStatusAndProtect)
{
    card->regs[XFL_REG_CTRL] = 0;
    EXPECT_EQ(run("xfl-enable 3 1").out, "PEM was disabled\nPEM is now enabled\n");
    EXPECT_EQ(card->regs[XFL_REG_CTRL], 0x01);
    EXPECT_EQ(run("xfl-enable 3 0").out, "PEM was enabled\nPEM is now disabled\n");
    EXPECT_EQ(card->regs[XFL_REG_CTRL], 0);

    auto r = run("xfl-switch-to 3 main");
    EXPECT_EQ(r.out, "in main fpga now!\n");
    EXPECT_FALSE(card->in_loader);
    EXPECT_EQ(card->regs[XFL_REG_CTRL], 0);
    EXPECT_EQ(run("xfl-switch-to 3 main").out, "not in loader!\n");
    r = run("xfl-status 3");
    EXPECT_EQ(r.err, "not a loader. try \"xfl-switch-to 0 l\" first\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(run("xfl-switch-to 3 loader").out, "in loader now!\n");
    EXPECT_TRUE(has(run("xfl-status 3").out, "196 cmd_status: 0x0\n207 ctrl: 0x0\n204 rdata: 0x0\n"));

    // Drops the traffic of the switches above, so that the writes found below come from
    // xfl-protect.
    sim_log_clear();
    r = run("xfl-protect 3 1 7");
    EXPECT_EQ(r.rc, 0);
    auto writes = reg_writes();
    EXPECT_TRUE(std::find(writes.begin(), writes.end(), "202=07") != writes.end());
    EXPECT_TRUE(std::find(writes.begin(), writes.end(), "195=03") != writes.end());
    // With an error bit preset in the loader's register, xfl-protect has to report the failure and
    // return -1, unlike the refusal by xfl-status above, which returns 0.
    card->regs[XFL_REG_ERR1] = 0x04;
    r = run("xfl-protect 3 0");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "ERROR: writing to flash.\n");
}

TEST_F(XflCmds, ReloadFollowsTheTakeover)
{
    struct reload_case {
        const char *name;
        uint32_t reload_reads, takeover_reads;
        bool load_error, takeover_never;
        std::vector<std::string> lines;
    };
    // The two counts set how many reads the model stays busy for, first in the reload and then in
    // the takeover. A million reads outlast the 20 second limit, so that case never gets as far as
    // the takeover.
    const reload_case cases[] = {
        {"good", 2, 0, false, false,
         {"\rwaiting for fpga... done (", "load successful, in main fpga (id=fe) now\n"}},
        {"slow takeover", 2, 30, false, false,
         {"\rwaiting for fpga takeover... done (", "load successful, in main fpga (id=fe) now\n"}},
        {"reload bit held", 1000000, 0, false, false, {"\rwaiting for fpga... timed out! (20.0"}},
        {"load error", 2, 0, true, false, {"207 ctrl: 80\nload failed: load error!\n"}},
        {"no takeover", 2, 0, false, true,
         {"\rwaiting for fpga takeover... timed out! (9.0", "196 cmd_status: 0x0\n",
          "load failed: takeover timed out - still in loader!\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill({});
        // The fixture's clock is manual, and the timeout cases need time to pass. The model moves
        // it on when this is set, so 20 seconds are over without a real wait.
        card->tick_clock = true;
        card->reload_reads = c.reload_reads;
        card->takeover_reads = c.takeover_reads;
        card->load_error = c.load_error;
        card->takeover_never = c.takeover_never;
        auto r = run("xfl-reload 3");
        EXPECT_EQ(r.err, "");
        // Polling makes the output long, so a failure shows its last 600 characters. The size is
        // compared first because size() - 600 is unsigned and would wrap for a shorter text.
        for (const auto &l : c.lines)
            EXPECT_TRUE(has(r.out, l)) << l << "\nin:\n" << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
    }

    // Out of the loader there is nothing to reload.
    fill({{"in_loader", 0}});
    auto r = run("xfl-reload 3");
    EXPECT_EQ(r.err, "not a loader. try \"xfl-switch-to 0 l\" first\n");
}

TEST_F(XflCmds, EachTestOfTheSuitePassesOnTheModel)
{
    struct suite_case {
        const char *name;
        int loops;
        const char *line;
    };
    // Names are compared by strcmp() and must be spelt as in xfl_tests, "adress" included. The
    // start lines contain the seed, so they match only if the suite gets 1700000000 on each run
    // and not a value from the real clock.
    const suite_case cases[] = {
        {"flash fast test", 1, "** start run 0, seed 1700000000, starting #15.0x0000\n"},
        {"random", 1, "write 0x"},
        {"flash sector", 1, "** start run 0, seed 1700000000, starting #15.0x0000\n"},
        {"erase", 2, "erase sector 3.\n"},
        {"adress increment", 1, "* done test address increment\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill({});
        card->regs[XFL_REG_CTRL] = 0x01;  // the suite's earlier tests leave PEM on
        const xfl_suite_test *t = nullptr;
        for (int i = 0; i < xfl_tests_count; i++)
            if (strcmp(xfl_tests[i].name, c.name) == 0)
                t = &xfl_tests[i];
        // A name that is not in the table leaves t null, and the test must end here before t is
        // used.
        ASSERT_NE(t, nullptr);
        auto r = run_test([&](xfl_slot *s) { return t->run(s, c.loops); });
        EXPECT_EQ(r.rc, 0) << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(has(r.out, c.line)) << c.line;
        EXPECT_FALSE(has(r.out, "FAILED")) << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
    }
    // Other tests pick entries of xfl_tests by index, so reordering the table also changes what
    // they run. These two checks pin the first entry and the one at index 6.
    EXPECT_STREQ(xfl_tests[0].name, "flash fast test");
    EXPECT_STREQ(xfl_tests[6].name, "flash all");
}

TEST_F(XflCmds, HangTestRecoversThroughRegister209)
{
    card->tick_clock = true;
    card->hang_after_chunk = 256 + 10;  // the second attempt hangs on its eleventh page
    auto r = run_test([](xfl_slot *s) { return xfl_tests[2].run(s, 1); });
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "write failed (EXPECTED) - try to recover!\n"));
    EXPECT_FALSE(card->hung);
    EXPECT_EQ(card->regs[XFL_REG_HANG], 7);
    // The first attempt writes a full sector of 256 pages, the second gets 10 pages in before the
    // hang, and 768 pages, three sectors' worth, follow the recovery: 256 + 10 + 768 = 1034.
    EXPECT_EQ(card->chunk_writes, 4 * 256 + 10);

    // A hang on the first attempt, and one again after the recovery, end the command.
    struct hang_case {
        const char *name;
        int hang_after;
        bool again;
        const char *err;
    };
    const hang_case cases[] = {
        {"first attempt", 10, false, "FIRST WRITE FAILED!\n"},
        {"after the recovery", 256 + 10, true, "WRITE AFTER RECOVERY FAILED!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill({});
        // fill() has replaced the card, so the ticking clock and the hang point have to be set
        // again for each case.
        card->tick_clock = true;
        card->hang_after_chunk = c.hang_after;
        // The model has a single field for the hang point. The second hang can therefore not be
        // set up before the run; the hook moves the point on once the first one, at page 266, has
        // been reached.
        if (c.again)
            card->chunk_hook = [this](int chunk) {
                if (chunk == 256 + 10)
                    card->hang_after_chunk = 256 + 10 + 1;  // the first page after the recovery hangs again
            };
        r = run_test([](xfl_slot *s) { return xfl_tests[2].run(s, 1); });
        // The return value is 0 although the test failed, so the message on stderr is what tells
        // the two cases apart.
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(XflCmds, AddressTestEndsOnAnAcceptedBadSum)
{
    // The model now takes data whose sum is wrong. The address test sends such a sum on purpose
    // and expects a refusal, so the accepted write must end it with -1 before its "done" line.
    card->sum_unchecked = true;
    card->regs[XFL_REG_CTRL] = 0x01;
    auto r = run_test([](xfl_slot *s) { return xfl_tests[5].run(s, 1); });
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(has(r.out, "Bad csum but write succeeded!\n"));
    EXPECT_FALSE(has(r.out, "* done test address increment"));
}

TEST_F(XflCmds, FlashTestAcrossTheEndOfTheFlash)
{
    // The last page and the first: the erase goes on from sector 0 too.
    card->flash[0] = 0;
    flash_region start;
    start.sector = 15;
    start.page = 0xFF;
    // 512 bytes from the last page of sector 15 are two pages: that one and page 0 of sector 0.
    auto r = run_test([&](xfl_slot *s) { return test_flash(s, &start, 512, 1, xfl_step_page); });
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(has(r.out, "waiting for erase sector 0... done")) << r.out;
    EXPECT_FALSE(has(r.out, "FAILED"));
    // The run moves start on by one page, not by the two it wrote: page 15 * 256 + 255 = 4095 is
    // the last of 4096, so the next one is page 0 of sector 0.
    EXPECT_EQ(start.sector, 0);
    EXPECT_EQ(start.page, 0);
}

TEST_F(XflCmds, WholeFlashTestStopsOnTheOperatorsInterrupt)
{
    // The signal arrives with the very first page, long before the pass over the flash is
    // complete.
    card->chunk_hook = [](int chunk) {
        if (chunk == 1)
            raise(SIGINT);
    };
    auto r = run_test([](xfl_slot *s) { return xfl_tests[6].run(s, 1); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(has(r.out, "* start test flash (total=1048576 loops=1)\n")) << r.out.substr(0, 300);
    EXPECT_FALSE(has(r.out, "** start run 0, seed 1700000000, starting #0.0x0100"));
    // The stop is taken up between runs, not in the middle of one: the pass in progress still
    // writes the whole flash, 1048576 / 256 = 4096 pages, and the run that would start at 0.0x0100
    // does not begin.
    EXPECT_EQ(card->chunk_writes, 4096);
}

TEST_F(XflCmds, SuiteRestartsOnAFailureAndEndsOnTheStopFlag)
{
    card->regs[XFL_REG_CTRL] = 0;
    card->error_at_chunk = 3;    // the third run of the first test fails its write
    card->error_err1 = 0x04;
    // The interrupt comes at the sixth page, after the failure at the third, so the suite has time
    // to start over but is stopped before it reaches its second test.
    card->chunk_hook = [](int chunk) {
        if (chunk == 6)
            raise(SIGINT);
    };
    auto r = run("xfl-test 3");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    // The IDC is the board id that fill() gives the card: 602 is 0x25a.
    EXPECT_TRUE(has(r.out, "detected loader 40:3 having IDC 0x25a")) << r.out.substr(0, 400);
    // The failure must be followed directly by the first test's name, which shows that the suite
    // starts again from the top and does not go on to the next test.
    EXPECT_TRUE(has(r.out, "******************** WRITE FAILED *****************\nrunning flash fast test\n"));
    EXPECT_FALSE(has(r.out, "running random"));
    EXPECT_EQ(card->regs[XFL_REG_CTRL] & 0x01, 0);  // PEM as before the suite
    EXPECT_TRUE(has(r.out, "PEM is now disabled\n"));
}

}  // namespace
