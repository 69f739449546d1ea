// Whole images on the s3an module model: s3an-prog's file and slot forms,
// s3an-test against the model's boot behaviour through the PEC card, and
// the flash image s3an-prepare-mcs builds.
#include "rigsh/rigsh.h"
#include "rigsh/s3an.h"

#include "kit_shell.h"
#include "libhearth/fpgaimg.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/s3an.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "tempdir.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Evaluated for its side effect: sim_private_ipc() runs during static initialisation, before a
// fixture first calls sim_begin.
const bool prog_own_ipc = (sim_private_ipc(), true);
const i2c_driver *const prog_drivers[] = {&i2c_sim_driver, nullptr};
// A copy of the loader's settings as the program starts with them. Commands such as s3an-set
// change the global, so SetUp and TearDown both write this copy back.
const s3an_loader prog_initial = rigsh_s3an;

// The device address is 0x1f plus the slot number: slot 1 is 0x20, slot 2 is 0x21 and slot 5 is
// 0x24, as the slot test shows.
constexpr uint32_t PROG_SLOT = 2;  // device 0x21
constexpr uint32_t PROG_PAGE = 264;
// 4096 pages of 264 bytes, 1081344 in all. The last page holds the control record.
constexpr uint32_t PROG_TOTAL = 0x108000;
// Byte 405504, which is page 1536 and the start of sector 6, with 256 pages to a sector.
constexpr uint32_t PROG_SLOT2 = 0x63000;
// 1295 whole pages: 341580 bytes of bitstream and 300 more. The first image therefore ends well
// before the second begins at 405504.
constexpr uint32_t PROG_SLOT_SIZE = 341880;
constexpr uint32_t PROG_BITS = 341580;

using prog_bytes = std::vector<uint8_t>;

// The same size and seed give the same bytes again, so a test can rebuild its expected image
// instead of keeping it. Different seeds keep two images in one test apart.
prog_bytes prog_pattern(size_t n, uint32_t seed)
{
    prog_bytes b(n);
    uint32_t x = seed;
    for (uint8_t &c : b) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
        // steps. The multiplication wraps at 32 bits, which is well defined for unsigned values.
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// A package: its version and an "fpga.bin" of the given bytes.
void prog_package(const std::string &path, const std::string &version, const prog_bytes &bits)
{
    pkg::write(path, pkg::package({{.name = "version.txt", .data = pkg::text("Version: " + version + "\n")},
                                   {.name = "fpga.bin", .data = bits}}));
}

// A bitstream file around the bytes, in the header layout the reader takes.
void prog_bit_file(const std::string &path, const prog_bytes &bits)
{
    // A field is a two-byte length, high byte first, that counts the closing zero, then the text,
    // the zero and the key of the field after it. "top" with 'b' gives 00 04, the three letters,
    // 00 and 'b'.
    auto field = [](const std::string &text, char next_key) {
        prog_bytes f = {static_cast<uint8_t>((text.size() + 1) >> 8), static_cast<uint8_t>(text.size() + 1)};
        f.insert(f.end(), text.begin(), text.end());
        f.push_back(0);
        f.push_back(static_cast<uint8_t>(next_key));
        return f;
    };
    prog_bytes s = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01, 0x61};
    for (const prog_bytes &f : {field("top", 'b'), field("3s700an", 'c'), field("2011/05/17", 'd'),
                                field("11:12:13", 'e')})
        s.insert(s.end(), f.begin(), f.end());
    // The data length follows the key 'e' as four bytes, highest first: 341580 is written as 00 05
    // 36 4C.
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<uint8_t>(bits.size() >> shift));
    s.insert(s.end(), bits.begin(), bits.end());
    pkg::write(path, s);
}

// The raw slot layout of a bitstream.
prog_bytes prog_raw_slot(const prog_bytes &bits)
{
    // Zero filled, so the page between the end of the bitstream and the mark, and the 34 bytes
    // after the checksum, need no further writing.
    prog_bytes slot(PROG_SLOT_SIZE, 0);
    std::copy(bits.begin(), bits.end(), slot.begin());
    // The mark lies at 341844, one page beyond the end of the bitstream. A package puts its
    // version page in front of the bits and so has its mark at the same offset.
    slot[PROG_BITS + PROG_PAGE] = 0x01;
    uint8_t sum = 0;
    // The sum covers the slot from its first byte up to and including the mark, kept to eight
    // bits, and is stored in the byte after it.
    for (uint32_t i = 0; i <= PROG_BITS + PROG_PAGE; i++)
        sum = static_cast<uint8_t>(sum + slot[i]);
    slot[PROG_BITS + PROG_PAGE + 1] = sum;
    return slot;
}

// The bytes of an Intel-HEX file (data, extended linear address and end
// records), read here rather than by the system's own reader.
prog_bytes prog_hex_read(const std::string &path)
{
    std::ifstream in(path);
    prog_bytes out;
    uint32_t upper = 0;
    for (std::string line; std::getline(in, line);) {
        // The shortest record has 11 characters: the colon, two for the count, four for the
        // address, two for the type and two for the checksum. Anything shorter gives an empty
        // result, which fails the caller's size check.
        if (line.size() < 11 || line[0] != ':')
            return {};
        // Byte i of a record is the pair of hex digits at character 1 + 2 * i, past the colon.
        auto byte = [&line](size_t i) { return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
        uint32_t count = byte(0), address = upper | byte(1) << 8 | byte(2), type = byte(3);
        if (type == 1)
            return out;
        // A data record carries just 16 address bits, too few for a flash of 0x108000 bytes. This
        // type supplies the upper half for the records after it: data bytes 00 10 make later
        // addresses start at 0x100000.
        if (type == 4) {
            upper = static_cast<uint32_t>(byte(4) << 24 | byte(5) << 16);
            continue;
        }
        // Records may leave gaps or come out of order; the buffer grows as needed and skipped
        // bytes read as 0.
        if (out.size() < address + count)
            out.resize(address + count, 0);
        for (uint32_t i = 0; i < count; i++)
            out[address + i] = byte(4 + i);
    }
    // Reached when the file is missing or stops without an end record; an incomplete file counts
    // as no data.
    return {};
}

// Runs one line through the shell and returns standard output alone. Standard error goes to err if
// given and is dropped otherwise, so a test for a message there must pass err.
std::string prog_run(const std::string &line, int *answer = nullptr, std::string *err = nullptr)
{
    std::vector<char> text(line.begin(), line.end());
    // The vector made from the string has no terminator, and rigsh_split receives no length.
    text.push_back(0);
    char *words[RIGSH_MAX_WORDS + 1];
    int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = rigsh_parse(n, words);
    fflush(stdout);
    std::string e = testing::internal::GetCapturedStderr();
    if (err)
        *err = e;
    if (answer)
        *answer = r;
    return testing::internal::GetCapturedStdout();
}

bool prog_has(const std::string &out, const std::string &part)
{
    return out.find(part) != std::string::npos;
}

// Flash operations (erase or program) the model ran.
int prog_flash_ops(sim_s3an_block *m)
{
    return m->flash_ops;
}

// Every test starts with a fresh simulation, one s3an module in slot 2 and a temporary directory,
// on which the plain relative file names rely.
class S3anProg : public testing::Test {
protected:
    testclock::manual clock;
    testsupport::in_temp_dir dir;
    // Refers to the module now in PROG_SLOT. Once the slot is emptied the pointer must be fetched
    // again, as S3anProgBoot does.
    sim_s3an_block *model = nullptr;

    void SetUp() override
    {
        (void)prog_own_ipc;
        sim_begin();
        model = place(PROG_SLOT, false);
        // The module has to be in its slot before the bus is probed, and the tests use the pointer
        // without asking again.
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(i2c_probe(prog_drivers), 0);
        rigsh_s3an = prog_initial;
        // Several tests compare the complete output, so the verbosity is fixed instead of left at
        // the starting value.
        rigsh_s3an.verbose = 0;
        rigsh_stop_clear();
        rigsh_register_all();
        sim_log_clear();
    }
    void TearDown() override
    {
        rigsh_s3an = prog_initial;
        kit_shell::end();
    }

    // Describes a module, checks the description, puts the module in the slot and returns the
    // model's block for direct access to its flash and registers. It returns null or a pointer, so
    // callers assert on the result.
    static sim_s3an_block *place(uint32_t slot, bool pec)
    {
        sim_module_desc d;
        d.board_id = 600;
        d.revision = 1;
        d.model = "s3an";
        d.params = {{"status", 0x24}, {"pem", 1}, {"busy_polls", 1}};
        d.eeprom = prog_bytes(256, 0xFF);
        d.pec = pec;
        std::string error;
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and can't
        // be used in a function that returns one.
        EXPECT_EQ(sim_model_check(&d, &error), 0) << error;
        EXPECT_EQ(sim_slot_fill(slot, sim_model_create(d), &error), 0) << error;
        return sim_s3an_of(slot);
    }

    // Returns a copy, so later writes to the model don't change it. The range is not checked; at +
    // n must stay within the flash.
    prog_bytes flash(sim_s3an_block *m, uint32_t at, uint32_t n) const
    {
        return prog_bytes(m->flash.bytes.begin() + at, m->flash.bytes.begin() + at + n);
    }
};

TEST_F(S3anProg, InfoDescribesAnImageAndWritesNothing)
{
    prog_bit_file("image.bit", prog_pattern(PROG_BITS, 1));
    // The expected checksum comes from the raw slot layout built here, so the command's result is
    // compared with an independent sum.
    uint8_t sum = prog_raw_slot(prog_pattern(PROG_BITS, 1))[PROG_BITS + PROG_PAGE + 1];
    char checksum[32];
    snprintf(checksum, sizeof checksum, "Checksum 0x%x\n", sum);
    // The padding is what remains of the slot: 341880 - 341580 - 1 = 299.
    EXPECT_EQ(prog_run("s3an-prog info image.bit"), "BIT file built from top for 3s700an on 2011/05/17 11:12:13.\n"
                                                    "Image is 341580 bytes, 1 byte of csum, and 299 bytes padding.\n" +
                                                        std::string(checksum));
    EXPECT_EQ(prog_flash_ops(model), 0);
    EXPECT_EQ(model->regs[0], 0);
    EXPECT_FALSE(sim_log().empty());  // the status was read

    // A raw file one byte short, named in capitals.
    pkg::write("SHORT.BIN", prog_pattern(PROG_BITS - 1, 2));
    EXPECT_TRUE(prog_has(prog_run("s3an-prog i SHORT.BIN"), "Error: read 341579 bytes, expected image size 341580\n"));
    pkg::write("a.txt", {1});
    EXPECT_EQ(prog_run("s3an-prog info a.txt"), "Unable to figure out file type based on extension!\n");
    EXPECT_EQ(prog_flash_ops(model), 0);
}

TEST_F(S3anProg, WriteTwoRawFilesPutsBothImagesInTheirSlots)
{
    prog_bytes a = prog_pattern(PROG_BITS, 3), b = prog_pattern(PROG_BITS, 4);
    pkg::write("a.bin", a);
    pkg::write("b.bin", b);
    std::string out = prog_run("s3an-prog WRITE a.bin b.bin");
    EXPECT_FALSE(prog_has(out, "failed")) << out;
    EXPECT_TRUE(flash(model, 0, PROG_SLOT_SIZE) == prog_raw_slot(a));
    EXPECT_TRUE(flash(model, PROG_SLOT2, PROG_SLOT_SIZE) == prog_raw_slot(b));
    EXPECT_EQ(model->regs[0], 0);  // the window closed again

    // Compare finds the same; a changed byte shows in the dump.
    EXPECT_FALSE(prog_has(prog_run("s3an-prog c a.bin 0"), "memcmp failed!"));
    // Flips one bit directly in the model's flash, behind the loader's back. Byte 100 lies in the
    // first image, which is also where a compare without a sector looks.
    model->flash.bytes[100] ^= 0x10;
    out = prog_run("s3an-prog compare a.bin");
    EXPECT_TRUE(prog_has(out, "wr->rd")) << out;
    EXPECT_TRUE(prog_has(out, "memcmp failed!\n")) << out;
}

TEST_F(S3anProg, PackagesGoOnlyToAnImageStartAndOnlyWritten)
{
    prog_package("a.rev", "1a", prog_pattern(PROG_BITS, 5));
    // Sector 3 lies inside the first image; the sectors where an image starts are 0 and 6.
    EXPECT_EQ(prog_run("s3an-prog write a.rev 3"), "Unable to figure out starting point for image!\n");
    prog_run("s3an-prog compare a.rev");
    EXPECT_EQ(prog_flash_ops(model), 0);

    // A name ending in "rev" without a point is a package; sector 6 is image 2.
    prog_package("frev", "1a", prog_pattern(PROG_BITS, 5));
    std::string out = prog_run("s3an-prog write frev 6");
    EXPECT_TRUE(prog_has(out, "100.00% done (")) << out;
    // The package layout differs from the raw one: the version text opens the first page, the bits
    // begin at byte 264, and the mark follows them directly.
    prog_bytes slot = flash(model, PROG_SLOT2, PROG_SLOT_SIZE);
    EXPECT_EQ(slot[0], '1');
    EXPECT_EQ(slot[1], 'a');
    EXPECT_TRUE(prog_bytes(slot.begin() + PROG_PAGE, slot.begin() + PROG_PAGE + PROG_BITS) == prog_pattern(PROG_BITS, 5));
    EXPECT_EQ(slot[PROG_PAGE + PROG_BITS], 0x01);
    EXPECT_EQ(model->regs[0], 0);
}

TEST_F(S3anProg, SlotFormProgramsEachSlotInTurn)
{
    sim_s3an_block *one = place(1, false);
    ASSERT_NE(one, nullptr);
    prog_bytes a = prog_pattern(PROG_BITS, 6);
    pkg::write("a.bin", a);
    // -1 names the file for the first image and -a 1 makes that image active; the remaining words,
    // 1 and 2, are the slots.
    std::string out = prog_run("s3an-prog -1 a.bin -a 1 1 2");
    EXPECT_TRUE(prog_has(out, "\n-- programming 0x20 --\n")) << out;
    EXPECT_TRUE(prog_has(out, "\n-- programming 0x21 --\n")) << out;
    EXPECT_LT(out.find("0x20"), out.find("0x21"));
    for (sim_s3an_block *m : {one, model}) {
        EXPECT_TRUE(flash(m, 0, PROG_SLOT_SIZE) == prog_raw_slot(a));
        // The active image's start address is in the first three bytes of the last page. Image 1
        // starts at 0, so all three are zero.
        prog_bytes control = flash(m, PROG_TOTAL - PROG_PAGE, PROG_PAGE);
        EXPECT_EQ(control[0], 0);
        EXPECT_EQ(control[1], 0);
        EXPECT_EQ(control[2], 0);
    }

    // Errors: each ends before anything is written.
    const std::string usage = "Supported file types: mcs, bit, bin, rev\n";
    struct slot_case {
        const char *line, *first;
    };
    const slot_case cases[] = {
        {"s3an-prog -1 a.bin", "Expecting a list of slots!\n"},
        {"s3an-prog 1 2", "Nothing to do.\n"},
        {"s3an-prog -a 3 1", "Usage: s3an-prog"},
        {"s3an-prog -x 1", "Usage: s3an-prog"},
        {"s3an-prog", "Usage: s3an-prog"},
    };
    // Taken after the successful run, so the comparison below shows that the refused lines added
    // no erase or program operation on either module.
    int ops = prog_flash_ops(model) + prog_flash_ops(one);
    for (const slot_case &c : cases) {
        SCOPED_TRACE(c.line);
        out = prog_run(c.line);
        EXPECT_EQ(out.rfind(c.first, 0), 0u) << out;
        EXPECT_TRUE(prog_has(out, usage)) << out;
    }
    EXPECT_EQ(prog_flash_ops(model) + prog_flash_ops(one), ops);

    // An empty slot ends the command at its status.
    out = prog_run("s3an-prog -a 2 5 1");
    EXPECT_TRUE(prog_has(out, "-- programming 0x24 --\nread status failed!\n")) << out;
    EXPECT_FALSE(prog_has(out, "0x20")) << out;
}

class S3anProgBoot : public S3anProg {
protected:
    void SetUp() override
    {
        S3anProg::SetUp();
        std::string error;
        // The base setup already filled this slot, so it is emptied before the module with PEC
        // takes its place.
        ASSERT_EQ(sim_slot_empty(PROG_SLOT, &error), 0) << error;
        model = place(PROG_SLOT, true);
        ASSERT_NE(model, nullptr);
        // s3an-test takes the versions from the file names, as "thing-version.ext", so name and
        // package contents are kept the same here.
        prog_package("img-1a.rev", "1a", prog_pattern(PROG_BITS, 7));
        prog_package("img-2b.rev", "2b", prog_pattern(PROG_BITS, 8));
        sim_log_clear();
    }
};

TEST_F(S3anProgBoot, TheSwitchTestPassesBothWays)
{
    std::string out = prog_run("s3an-test img-1a.rev img-2b.rev");
    EXPECT_TRUE(prog_has(out, "img-1a.rev: version 1a\nimg-2b.rev: version 2b\n")) << out;
    // A failure prints the last 3000 characters of a long log; the size test keeps the unsigned
    // subtraction from wrapping on short output.
    EXPECT_TRUE(prog_has(out, "OH MY! IT WORKED! NO BUGS (yet)?!\n")) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_TRUE(prog_has(out, "old checksum ")) << out;
    EXPECT_EQ(model->reboots, 10);
}

TEST_F(S3anProgBoot, ALoaderWithoutControlFallBackFailsAtItsStep)
{
    // The model then stays on 2b at the step where the test expects it to be back on 1a, and the
    // success line must not appear.
    model->control_fallback = false;
    std::string out = prog_run("s3an-test img-1a.rev img-2b.rev");
    EXPECT_TRUE(prog_has(out, "1161: Expected 1a, got 2b\n")) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_FALSE(prog_has(out, "OH MY!"));
}

TEST_F(S3anProgBoot, AModuleThatNeverAnswersFailsTheReboot)
{
    // Set so high that the module is still silent when the command gives up waiting.
    model->boot_reads = 1000;
    std::string out = prog_run("s3an-test img-1a.rev img-2b.rev");
    EXPECT_TRUE(prog_has(out, "Hung?\nHung?\n1107: Error: reboot\n")) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
}

TEST_F(S3anProgBoot, TestArgumentsAreCheckedFirst)
{
    std::string err;
    EXPECT_EQ(prog_run("s3an-test a", nullptr, &err), "");
    EXPECT_EQ(err, "Usage: s3an-test image-a image-b\n");
    EXPECT_EQ(prog_run("s3an-test a.rev img-2b.rev"),
              "Unable to parse image1 version, filename must be thing-version.ext\n");
    EXPECT_EQ(prog_run("s3an-test img-1a.rev x-100.rev"),
              "img-1a.rev: version 1a\nUnable to parse image2 version, filename must be thing-version.ext\n");
    // Neither file exists; equal versions are refused on the names alone, before a file is opened.
    EXPECT_EQ(prog_run("s3an-test a-1a.rev b-1a.rev"),
              "a-1a.rev: version 1a\nb-1a.rev: version 1a\nIt won't be much of a test if both versions are the same!\n");
    int answer = 0;
    // 0x25 would be slot 6, which is empty, so the status read fails before a reboot is tried. The
    // changed setting is undone in TearDown.
    prog_run("s3an-set devid 0x25");
    EXPECT_EQ(prog_run("s3an-test a-1.rev b-2.rev", &answer),
              "a-1.rev: version 1\nb-2.rev: version 2\n1225: Error: read status\n");
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(model->reboots, 0);
}

TEST_F(S3anProg, PrepareMcsBuildsTheWholeFlash)
{
    prog_bytes a = prog_pattern(PROG_BITS, 9), b = prog_pattern(PROG_BITS, 10);
    prog_package("a.rev", "1a", a);
    prog_package("b.rev", "2b", b);
    std::string out = prog_run("s3an-prepare-mcs -1 a.rev -2 b.rev -a 2");
    EXPECT_EQ(out.rfind("detected S3 700AN\n", 0), 0u) << out;
    EXPECT_TRUE(prog_has(out, "loading a.rev: image 1, rev 1a (offset 0)\n")) << out;
    EXPECT_TRUE(prog_has(out, "loading b.rev: image 2, rev 2b (offset 405504)\n")) << out;
    EXPECT_TRUE(prog_has(out, "setting active image to 2\nwrote full.mcs\n")) << out;

    // The command reversed the bits before the writer reversed them again:
    // the file holds the flash as the module reads it.
    prog_bytes image = prog_hex_read("full.mcs");
    // Fatal, because the checks below index up to the last page of the image.
    ASSERT_EQ(image.size(), PROG_TOTAL);
#ifdef RIGSH_SREC_CAT
    // Built just when RIGSH_SREC_CAT is defined: a second, separate reader converts the file and
    // must arrive at the same bytes as prog_hex_read.
    std::string convert = std::string(RIGSH_SREC_CAT) + " full.mcs -Intel -o x.bin -Binary";
    ASSERT_EQ(system(convert.c_str()), 0);
    std::ifstream in("x.bin", std::ios::binary);
    EXPECT_TRUE(prog_bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == image);
#endif
    for (auto [at, bits] : {std::pair<uint32_t, const prog_bytes *>{0, &a}, {PROG_SLOT2, &b}}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(image[at], bits == &a ? '1' : '2');
        EXPECT_TRUE(prog_bytes(image.begin() + at + PROG_PAGE, image.begin() + at + PROG_PAGE + PROG_BITS) == *bits);
        uint32_t mark = at + PROG_PAGE + PROG_BITS;
        EXPECT_EQ(image[mark], 0x01);
        uint8_t sum = 0;
        for (uint32_t i = at; i <= mark; i++)
            sum = static_cast<uint8_t>(sum + image[i]);
        EXPECT_EQ(image[mark + 1], sum);
        // What follows the checksum is 0xFF here, not the zero filling that a raw slot has.
        EXPECT_EQ(image[mark + 2], 0xFF);
    }
    // The control record names image 2 by its page address.
    uint32_t control = PROG_TOTAL - PROG_PAGE;
    // The page number sits above nine bits of byte offset: 405504 / 264 is page 1536, and shifted
    // by 9 that is 0xC0000, stored lowest byte first as 00 00 0C.
    uint32_t phys = (PROG_SLOT2 / PROG_PAGE) << 9;
    EXPECT_EQ(image[control], static_cast<uint8_t>(phys));
    EXPECT_EQ(image[control + 1], static_cast<uint8_t>(phys >> 8));
    EXPECT_EQ(image[control + 2], static_cast<uint8_t>(phys >> 16));
    uint8_t sum = 0;
    // The first 12 bytes of the record are summed to eight bits, and the thirteenth holds the
    // result.
    for (int i = 0; i < 12; i++)
        sum = static_cast<uint8_t>(sum + image[control + i]);
    EXPECT_EQ(image[control + 12], sum);
    // Building the file works on packages alone and must not reach a module.
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(S3anProg, PrepareMcsRefusesWhatItCannotBuild)
{
    prog_package("odd.rev", "1", prog_pattern(1000, 11));
    prog_package("a.rev", "1a", prog_pattern(PROG_BITS, 9));
    struct prepare_case {
        const char *line, *out;
    };
    const prepare_case cases[] = {
        {"s3an-prepare-mcs -1 odd.rev", "Unable to detect FGPA type based on programming file size: 1000\n"},
        {"s3an-prepare-mcs -o x.mcs", "I need a rev file for the first image!\n"},
        {"s3an-prepare-mcs -1 a.rev -a 3", "I need -a 1 or 2\n"},
        {"s3an-prepare-mcs -1 a.rev -2 odd.rev", nullptr},
        {"s3an-prepare-mcs -h", "s3an-prepare-mcs [-o <outfile>]"},
    };
    for (const prepare_case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each line gets the same output name appended, so one check for none.mcs after the run
        // shows that nothing was written.
        std::string out = prog_run(std::string(c.line) + " -o none.mcs");
        // A null text marks the case where the first image loads and prints its lines before the
        // second is refused, so the error is searched for anywhere in the output.
        if (c.out)
            EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
        else
            EXPECT_TRUE(prog_has(out, "error reading fpga image from REV file!\n")) << out;
        EXPECT_EQ(access("none.mcs", F_OK), -1);
    }
    // Repeats the first case with the whole output compared, where the loop checked just its
    // beginning: nothing may follow the message.
    EXPECT_EQ(prog_run("s3an-prepare-mcs -1 odd.rev -o none.mcs"),
              "Unable to detect FGPA type based on programming file size: 1000\n");
}

}  // namespace
