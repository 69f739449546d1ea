// The s3an group in-process against the s3an module model: the device each
// command addresses, what it prints, and what it did to the model's flash,
// PEM window and ICAP port.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/s3an.h"

#include "kit_shell.h"
#include "libtagtree/tagtree.h"
#include "sbtd/firmware/loader-s3an.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/s3an.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "tempdir.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The comma expression calls sim_private_ipc() while this file's globals are initialized, ahead of
// the test bodies; the true only gives the constant a value. SetUp mentions it so that it counts
// as used.
const bool s3an_own_ipc = (sim_private_ipc(), true);
// The list i2c_probe walks ends at the nullptr. It holds only the simulation's driver, so a probe
// here finds no real bus.
const i2c_driver *const s3an_drivers[] = {&i2c_sim_driver, nullptr};

// The record as the shell starts with it, before any test touched it.
const s3an_loader s3an_initial = rigsh_s3an;

// Slot and device differ by 0x1F: slot 2 is 0x21, slot 1 is 0x20, slot 16 is 0x2F.
constexpr uint32_t S3AN_SLOT = 2;     // device 0x21, the record's default
constexpr uint32_t S3AN_EMPTY_DEV = 0x25;
// The sizes hang together and must change together. 4096 pages of 264 bytes are 0x108000, and 256
// pages make a sector of 0x10800, so the flash has 16 sectors.
constexpr uint32_t S3AN_PAGE = 264;
constexpr uint32_t S3AN_TOTAL = 0x108000;
constexpr uint32_t S3AN_SECTOR = 0x10800;
// 6 * 0x10800 = 0x63000. An image slot of 341880 bytes runs just past five sectors (337920), so
// the second image can start on a sector no earlier than sector 6.
constexpr uint32_t S3AN_SLOT2 = 0x63000;  // sector 6
// 1295 whole pages. The bitstream of 341580 bytes fills 1294 of them once rounded up, which leaves
// one page; the metadata test below finds the metadata at the start of the slot.
constexpr uint32_t S3AN_SLOT_SIZE = 341880;
constexpr uint32_t S3AN_BITSTREAM = 341580;

using s3an_bytes = std::vector<uint8_t>;

// The two arguments pick the variant under test. Status 0x24 gives the flash with 264-byte pages
// and 0x2C the one with 528; pem 1 gives the old window scheme and 2 the new one.
sim_module_desc s3an_desc(uint32_t status, uint32_t pem)
{
    sim_module_desc d;
    d.board_id = 600;
    d.revision = 1;
    d.model = "s3an";
    d.params = {{"status", status}, {"pem", pem}, {"busy_polls", 1}};
    d.eeprom = s3an_bytes(256, 0xFF);
    return d;
}

// Runs one line: what it printed on standard output, standard error in
// *err, the handler's answer in *answer.
std::string s3an_run(const std::string &line, int *answer = nullptr, std::string *err = nullptr)
{
    // rigsh_split takes a writable string ended by a zero, so the line is copied first. The copy
    // has to outlive rigsh_parse, since the words may point into it.
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    char *words[RIGSH_MAX_WORDS + 1];
    int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = rigsh_parse(n, words);
    // Commands print through stdio, so text still in the buffer is pushed out before the capture
    // is read.
    fflush(stdout);
    // Standard error is collected even when the caller passes no err: gtest allows one capture per
    // stream at a time, and one left open would abort the next s3an_run.
    std::string e = testing::internal::GetCapturedStderr();
    if (err)
        *err = e;
    if (answer)
        *answer = r;
    return testing::internal::GetCapturedStdout();
}

// What a call printed.
template <typename F>
std::string s3an_printed(F f)
{
    // For routines called directly, without the shell's parser. Callers pass a lambda that stores
    // the return value in a variable of their own; standard error is not captured.
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The devices the transfers of the log addressed, in order, each once.
std::vector<uint32_t> s3an_devices(void)
{
    // Only neighbouring repeats are merged: transfers to 21, 21, 22, 21 give 21, 22, 21. A command
    // that strays to another device and comes back therefore still shows it.
    std::vector<uint32_t> out;
    for (const auto &e : sim_log())
        if (e.kind == 'I' && (out.empty() || out.back() != e.dev))
            out.push_back(e.dev);
    return out;
}

// The one-byte writes to a register of the device, as their values.
std::vector<int> s3an_writes(uint32_t dev, int32_t reg)
{
    // The size test leaves out longer writes that start at the same register, such as the two
    // bytes the reboot command sends to register 62.
    std::vector<int> out;
    for (const auto &e : sim_log())
        if (e.kind == 'I' && e.dev == dev && e.offset == reg && (e.flags & I2C_F_WRITE) && e.bytes.size() == 1)
            out.push_back(e.bytes[0]);
    return out;
}

// Opened as binary so that the bytes arrive unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string s3an_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The commands work on the global record rigsh_s3an, which outlives a test, so the fixture puts
// the starting copy back both before and after each one. A test reaches the module in slot 2 in
// two ways: through command lines, as the operator would, and through model, to set up or inspect
// state behind the commands' back.
class S3anCmds : public testing::Test {
protected:
    testclock::manual clock;
    // Relative names such as "f" and "g" in the command lines land in this directory.
    testsupport::in_temp_dir dir;
    // Looked up from slot 2 in SetUp, so it stays on device 0x21 even when a test points the
    // record at another device.
    sim_s3an_block *model = nullptr;

    void SetUp() override
    {
        (void)s3an_own_ipc;
        // The order matters: the simulation has to be started before a slot can be filled, and the
        // module has to be in its slot before it can be looked up.
        sim_begin();
        fill(S3AN_SLOT, 0x24, 1);
        model = sim_s3an_of(S3AN_SLOT);
        // A fatal failure in SetUp keeps gtest from running the test body, which uses model
        // without checking it.
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(i2c_probe(s3an_drivers), 0);
        rigsh_s3an = s3an_initial;
        rigsh_stop_clear();  // the routines called here directly see no earlier test's stop
        rigsh_register_all();
        // Last, so that the log holds only what the test itself causes; the first test relies on
        // finding it empty.
        sim_log_clear();
    }
    void TearDown() override
    {
        rigsh_s3an = s3an_initial;
        kit_shell::end();
    }

    // The description is checked before a model is built from it and placed. The ASSERT macros
    // return from fill alone, but gtest still skips the test body when fill fails inside SetUp.
    static void fill(uint32_t slot, uint32_t status, uint32_t pem)
    {
        std::string error;
        sim_module_desc d = s3an_desc(status, pem);
        ASSERT_EQ(sim_model_check(&d, &error), 0) << error;
        ASSERT_EQ(sim_slot_fill(slot, sim_model_create(d), &error), 0) << error;
    }

    // The model's flash, every byte set to v.
    void flash_all(uint8_t v) { std::fill(model->flash.bytes.begin(), model->flash.bytes.end(), v); }
    // Returns a copy, so a later erase or write does not change it. The iterators are not checked:
    // at + n must stay within the flash.
    s3an_bytes flash(uint32_t at, uint32_t n) const
    {
        return s3an_bytes(model->flash.bytes.begin() + at, model->flash.bytes.begin() + at + n);
    }
};

TEST_F(S3anCmds, TheRecordStartsWithTheDefaultDeviceAndNoGeometry)
{
    EXPECT_STREQ(s3an_initial.name, "s3an");
    EXPECT_EQ(s3an_initial.devid, 0x21u);
    EXPECT_EQ(s3an_initial.verbose, 1);
    EXPECT_EQ(s3an_initial.debug, 0);
    // Everything is zero except the page size, and memcmp compares the whole structure, so a
    // default given to another field shows up here too.
    s3an_flash_info geometry_free = {};
    geometry_free.page_size = 264;
    EXPECT_EQ(memcmp(&s3an_initial.flash_info, &geometry_free, sizeof geometry_free), 0);

    EXPECT_EQ(s3an_run("s3an-get"), "debug 0\nverbose 1\ndevid 21\npage_size 264\n");
    // Without a status read there is no flash to read or write.
    EXPECT_EQ(s3an_run("s3an-read-flash -"), "length zero? Maybe s3an-read-status first?\n");
    // The temporary stream is closed at the end of this statement, so the data is on disk before
    // the command opens the file. The four bytes are then cut to 0, because the flash size is
    // still 0.
    std::ofstream("f") << "data";
    EXPECT_EQ(s3an_run("s3an-write-flash f"), "truncating size to 0\nlength zero?\n");
    EXPECT_TRUE(sim_log().empty());
}

// Numbers 1 to 16 are slots and get 0x1F added. The tests below also show the argument accepted in
// decimal or hex, and what is printed when the flash status cannot be read.
TEST_F(S3anCmds, DetectTakesASlotOrADeviceAndPrintsTheLoaderState)
{
    fill(1, 0x24, 1);
    fill(16, 0x24, 1);
    struct detect_case {
        const char *arg;
        uint32_t dev;
        const char *first;
    };
    // 17 lies past the last slot and is taken as device 17, or 0x11. The slot printed is then 0x11
    // - 0x1F = 17 - 31 = -14. Nothing sits at that device, but the log still shows that it was the
    // one addressed.
    const detect_case cases[] = {
        {"1", 0x20, "Detecting S3AN @ Slot 1 (devid 0x20)\n"},
        {"0x21", 0x21, "Detecting S3AN @ Slot 2 (devid 0x21)\n"},
        {"16", 0x2F, "Detecting S3AN @ Slot 16 (devid 0x2f)\n"},
        {"17", 0x11, "Detecting S3AN @ Slot -14 (devid 0x11)\n"},
    };
    for (const detect_case &c : cases) {
        SCOPED_TRACE(c.arg);
        sim_log_clear();
        std::string out = s3an_run(std::string("s3an-detect ") + c.arg);
        // rfind with position 0 can match only at the start, so comparing the result with 0 tests
        // for a prefix. The same form is used throughout the tests.
        EXPECT_EQ(out.rfind(c.first, 0), 0u) << out;
        EXPECT_EQ(s3an_devices(), std::vector<uint32_t>{c.dev});
        EXPECT_EQ(rigsh_s3an.devid, c.dev);
    }

    // Register 255 holds the major part of the version and 254 the minor, both printed in hex:
    // 0x12 and 0x03 give 12.3. The physical address expected below is the page number times 512:
    // 0x63000 / 264 = 1536, and 1536 * 512 = 0xc0000.
    model->regs[255] = 0x12;
    model->regs[254] = 0x03;
    model->loader_status = 0x9F;  // every named bit, and bits 5 and 6
    model->regs[148] = 0x0A;
    EXPECT_EQ(s3an_run("s3an-detect 2"), "Detecting S3AN @ Slot 2 (devid 0x21)\n"
                                         "page size 264 bytes, 1081344 byte flash device\n"
                                         "2 images supported, bitstream is 341580 bytes:\n"
                                         "\timage 1: starting @ sector 0 [physical: 0x0 / logical: 0x0]\n"
                                         "\timage 2: starting @ sector 6 [physical: 0xc0000 / logical: 0x63000]\n"
                                         "Using old PEM select scheme in ctrl2\n"
                                         "Loaded version 12.3 ... RELEASE VERSION ...\n"
                                         "debug 149: 0x9f: ldr_done image_dono sm_err image_err ctrl_err image_sel \n"
                                         "debug 148: 0x0a: force_nold man_wait \n");
    // An F in either hex digit of register 255 marks a testing version: 0xF1 has it high, 0x1F
    // low. 0x12 above has none and counts as a release.
    for (uint8_t testing_version : {0xF1, 0x1F}) {
        model->regs[255] = testing_version;
        model->loader_status = 0;
        model->regs[148] = 0;
        std::string out = s3an_run("s3an-detect 0x21");
        EXPECT_TRUE(kit_shell::has(out, " ... TESTING VERSION ...\ndebug 149: 0x00: \ndebug 148: 0x00: \n")) << out;
    }

    // Slot 6 is empty. The heading is printed before the status read, so it appears even when that
    // read fails.
    EXPECT_EQ(s3an_run("s3an-detect 6"), "Detecting S3AN @ Slot 6 (devid 0x25)\nError reading status!\n");
    EXPECT_EQ(s3an_run("s3an-detect"), "Usage: s3an-detect <slot | devid>\n");
    EXPECT_EQ(s3an_run("s3an-detect 1 2"), "Usage: s3an-detect <slot | devid>\n");
}

TEST_F(S3anCmds, StatusPrintFollowsTheFlashKindAndFlagsOddLayouts)
{
    // With 528-byte pages the physical address is the page number times 1024: 0xa5000 / 528 =
    // 1280, and 1280 * 1024 = 0x140000.
    fill(3, 0x2C, 2);  // 1400AN, 528-byte pages, the new window scheme
    s3an_run("s3an-set devid 0x22");
    EXPECT_EQ(s3an_run("s3an-read-status"),
              "page size 528 bytes, 2162688 byte flash device\n"
              "2 images supported, bitstream is 594412 bytes:\n"
              "\timage 1: starting @ sector 0 [physical: 0x0 / logical: 0x0]\n"
              "\timage 2: starting @ sector 5 [physical: 0x140000 / logical: 0xa5000]\n"
              "Using new PEM select scheme in reg 5\n");
    EXPECT_EQ(s3an_run("s3an-get"), "debug 0\nverbose 1\ndevid 22\npage_size 528\n");

    // A copy, so the invented layout never reaches the shell's own record. print_s3an_status takes
    // the record as an argument and needs no module for this.
    s3an_loader odd = rigsh_s3an;
    // One page further is no longer a sector start, but the sector number, rounded down, is still
    // 5. The page is now 1281, hence the physical address 0x140400.
    odd.flash_info.image_offset[1] += 528;
    odd.flash_info.pem_scheme = 0;
    std::string out = s3an_printed([&] { print_s3an_status(&odd); });
    EXPECT_TRUE(kit_shell::has(out, ".. WARNING: image 2 does not start on a sector boundry!\n"
                                    "\timage 2: starting @ sector 5 [physical: 0x140400 / logical: 0xa5210]\n"
                                    "Yow! Unknown PEM select scheme!\n"))
        << out;

    s3an_run("s3an-set devid 0x25");
    EXPECT_EQ(s3an_run("s3an-read-status"), "read status failed\n");
    EXPECT_EQ(s3an_run("s3an-read-status x"), "Usage: s3an-read-status\n");
}

// A name matches if it is the beginning of a variable's name, in either case, and the first
// variable in order wins: p is page_size, so pem needs at least pe, and D is debug, so devid needs
// at least de. A name longer than the variable, like pemx, matches nothing, nor does an empty one.
TEST_F(S3anCmds, SetMatchesVariablesByPrefixInOrder)
{
    struct set_case {
        const char *line;
        const char *get;  // s3an-get afterwards
    };
    const set_case cases[] = {
        {"s3an-set p 512", "debug 0\nverbose 1\ndevid 21\npage_size 512\n"},
        {"s3an-set D 0x3", "debug 3\nverbose 1\ndevid 21\npage_size 264\n"},
        {"s3an-set ver 0", "debug 0\nverbose 0\ndevid 21\npage_size 264\n"},
        {"s3an-set dev 0x2e", "debug 0\nverbose 1\ndevid 2e\npage_size 264\n"},
    };
    for (const set_case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from the initial record; otherwise the settings of the case before
        // would show in the s3an-get output.
        rigsh_s3an = s3an_initial;
        EXPECT_EQ(s3an_run(c.line), "");
        EXPECT_EQ(s3an_run("s3an-get ignored words"), c.get);
    }
    rigsh_s3an = s3an_initial;
    EXPECT_EQ(s3an_run("s3an-set t 0x2100"), "");
    // s3an-get does not print the total size, so the record is read directly.
    EXPECT_EQ(rigsh_s3an.flash_info.total_size, 0x2100);

    // pem takes its value in decimal and writes 'A' or 0 to register 0.
    sim_log_clear();
    EXPECT_EQ(s3an_run("s3an-set pe 1"), "");
    EXPECT_EQ(model->regs[0], 0x41);
    EXPECT_EQ(s3an_run("s3an-set PEM 010"), "");
    EXPECT_EQ(s3an_run("s3an-set pem 0"), "");
    EXPECT_EQ(model->regs[0], 0);
    // One write for each of the three pem commands above. 010 counts as on, since it is not zero.
    EXPECT_EQ(s3an_writes(0x21, 0), (std::vector<int>{0x41, 0x41, 0}));

    EXPECT_EQ(s3an_run("s3an-set x 1"), "unknown variable!\n");
    EXPECT_EQ(s3an_run("s3an-set \"\" 1"), "unknown variable!\n");
    EXPECT_EQ(s3an_run("s3an-set pemx 1"), "unknown variable!\n");
    EXPECT_EQ(s3an_run("s3an-set p"), "Usage: s3an-set <var> <val>\n");
    // Setting devid only changes the record and succeeds for an empty slot; setting pem has to
    // write to the module and fails there.
    s3an_run("s3an-set devid 0x25");
    EXPECT_EQ(s3an_run("s3an-set pem 1"), "fail\n");
}

// The two directions treat the PEM window differently. Writing needs the operator to have opened
// it and leaves it open, while reading opens and closes it itself, so another s3an-set pem 1 is
// needed before writing after a read.
TEST_F(S3anCmds, AFileRoundTripsThroughTheFlash)
{
    // Two pages. The pattern repeats every 256 bytes and a page has 264, so the pages differ: the
    // first starts with 07, the second with 6f. Pages swapped or written twice would be noticed.
    s3an_bytes data(528);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 13 + 7);
    pkg::write("f", data);
    // Fills in the flash size; without it the write would be cut to nothing. The target 0x2100 is
    // the start of page 32.
    s3an_run("s3an-read-status");
    s3an_run("s3an-set pe 1");
    EXPECT_EQ(s3an_run("s3an-write-flash f 0x2100"), "");
    EXPECT_EQ(flash(0x2100, 528), data);
    EXPECT_EQ(model->regs[0], 0x41);  // the write leaves the window as it found it

    EXPECT_EQ(s3an_run("s3an-read-flash g 0x2100 528"), "");
    std::string g = s3an_file("g");
    EXPECT_EQ(s3an_bytes(g.begin(), g.end()), data);
    EXPECT_EQ(model->regs[0], 0);  // the read opens and closes it

    sim_log_clear();
    std::string out = s3an_run("s3an-read-flash - 0x2100 20");
    EXPECT_EQ(out, "[2100] 07 14 21 2e 3b 48 55 62 6f 7c 89 96 a3 b0 bd ca ..!.;HUbo|......\n"
                   "[2110] d7 e4 f1 fe                                     ....\n");
    // Exactly one opening (0x41) and one closing (0) for the whole read.
    std::vector<int> window = s3an_writes(0x21, 0);
    EXPECT_EQ(window, (std::vector<int>{0x41, 0}));

    // The write does not open the window itself.
    EXPECT_EQ(s3an_run("s3an-write-flash f 0 264"), "write failed\n");
    EXPECT_EQ(flash(0, 264), s3an_bytes(264, 0xFF));

    // A size argument replaces the file's size; the flash bounds it.
    s3an_run("s3an-set pem 1");
    EXPECT_EQ(s3an_run("s3an-write-flash f 0 264"), "");
    EXPECT_EQ(flash(0, 264), s3an_bytes(data.begin(), data.begin() + 264));
    std::string err;
    // 0x200000 is cut to the size of the flash, not of the file. The file ends after 528 bytes, so
    // reading 1081344 from it fails.
    EXPECT_EQ(s3an_run("s3an-write-flash f 0 0x200000", nullptr, &err), "truncating size to 1081344\n");
    EXPECT_EQ(err, "read: No data available\n");
    EXPECT_EQ(s3an_run("s3an-write-flash f 0 0"), "length zero?\n");
    EXPECT_EQ(s3an_run("s3an-write-flash f 0x10"), "write failed\n");  // not on a page
    EXPECT_EQ(s3an_run("s3an-write-flash missing", nullptr, &err), "");
    EXPECT_EQ(err, "open: No such file or directory\n");
    EXPECT_EQ(s3an_run("s3an-write-flash"), "Usage: s3an-write-flash <file> [<start> [<size>]]]\n");
}

TEST_F(S3anCmds, ReadFlashRefusesRangesPastTheFlashBeforeTouchingIt)
{
    s3an_run("s3an-read-status");
    sim_log_clear();
    // The cases are a start at the very end, a length past it, a sum that wraps, and a start
    // without a length. 0xffffff00 + 0x200 is 0x100 in 32 bits, so a check of the sum alone would
    // accept it. Without a length the whole flash size is used, so any start above 0 runs past the
    // end.
    for (const char *line : {"s3an-read-flash - 0x108000 1", "s3an-read-flash - 0 0xffffffff",
                             "s3an-read-flash - 0xffffff00 0x200", "s3an-read-flash - 264"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(s3an_run(line), "read failed\n");
    }
    EXPECT_TRUE(s3an_writes(0x21, 0).empty());  // the window never opened
    EXPECT_EQ(s3an_run("s3an-read-flash - 0 0"), "length zero? Maybe s3an-read-status first?\n");

    // A read the loader refuses leaves the window open, as the operator
    // may want to look.
    EXPECT_EQ(s3an_run("s3an-read-flash - 0x10 8"), "read failed\n");
    // Offset 0x10 is within the flash and passes the range check, so the window is already open
    // when the loader refuses a start inside a page.
    EXPECT_EQ(model->regs[0], 0x41);
    std::string err;
    EXPECT_EQ(s3an_run("s3an-read-flash no/such/dir 0 8", nullptr, &err), "");
    EXPECT_EQ(err, "open: No such file or directory\n");
    EXPECT_EQ(s3an_run("s3an-read-flash"), "Usage: s3an-read-flash <file|-> [<start> [<length>]]]\n");
    EXPECT_EQ(s3an_run("s3an-read-flash - 0 1 2"), "Usage: s3an-read-flash <file|-> [<start> [<length>]]]\n");
    s3an_run("s3an-set devid 0x25");
    EXPECT_EQ(s3an_run("s3an-read-flash - 0 8"), "pem open failed\n");
}

// s3an-erase reads the flash status itself, so no s3an-read-status is needed first. Keywords may
// be shortened and written in either case.
TEST_F(S3anCmds, EraseFormsEraseExactlyTheirRange)
{
    struct erase_case {
        const char *line;
        uint32_t from, length;  // what becomes erased
        const char *out;        // before the time line
    };
    // Sectors and pages count from 0, banks from 1. Page 32 starts at 32 * 264 = 0x2100, and the
    // control page is the last page of the flash. Page 4096 would start at 0x108000, exactly one
    // past the last page.
    const erase_case cases[] = {
        {"s3an-erase sector 1", S3AN_SECTOR, S3AN_SECTOR, ""},
        {"s3an-erase SEC 0x2", 2 * S3AN_SECTOR, S3AN_SECTOR, ""},
        {"s3an-erase page 32", 0x2100, S3AN_PAGE, ""},
        {"s3an-erase b 2", S3AN_SLOT2, S3AN_SLOT_SIZE, ""},
        {"s3an-erase bank 1", 0, S3AN_SLOT_SIZE, ""},
        {"s3an-erase 0x2100 528", 0x2100, 528, ""},
        {"s3an-erase control", S3AN_TOTAL - S3AN_PAGE, S3AN_PAGE, ""},
        {"s3an-erase a", 0, S3AN_TOTAL, ""},
        // Past the flash: the operator's range, not a hardware fault.
        {"s3an-erase page 4096", 0, 0, "0x108 bytes from 0x108000 are not on the flash (0x108000 bytes)\n"},
        {"s3an-erase 0x108000 264", 0, 0, "0x108 bytes from 0x108000 are not on the flash (0x108000 bytes)\n"},
        {"s3an-erase 0x10 264", 0, 0, "erase failed!\n"},        // not on a page
    };
    for (const erase_case &c : cases) {
        SCOPED_TRACE(c.line);
        // Erased flash reads 0xFF, so starting from all zeros shows every byte the command erased.
        flash_all(0);
        std::string out = s3an_run(c.line);
        // The elapsed time is not compared; only the text before its line is. Should that line be
        // missing, the next check reports it.
        EXPECT_EQ(out.substr(0, out.rfind("erase all took ")), c.out);
        EXPECT_TRUE(kit_shell::has(out, "erase all took ")) << out;
        // The whole flash is compared, so an erase that spills outside its range fails as well.
        // For the refused cases the length is 0 and every byte has to stay 0.
        s3an_bytes expect(S3AN_TOTAL, 0);
        std::fill_n(expect.begin() + c.from, c.length, 0xFF);
        EXPECT_TRUE(model->flash.bytes == expect);
    }
    // A number past what the command takes, or no form of it: refused
    // before the module is asked anything.
    for (const char *line : {"s3an-erase sector 0xffffffff", "s3an-erase zz", "s3an-erase sector"}) {
        SCOPED_TRACE(line);
        flash_all(0);
        sim_log_clear();
        std::string out = s3an_run(line);
        EXPECT_TRUE(kit_shell::has(out, "usage: s3an-erase all,control\n")) << out;
        EXPECT_TRUE(sim_log().empty());
        EXPECT_TRUE(model->flash.bytes == s3an_bytes(S3AN_TOTAL, 0));
    }
}

TEST_F(S3anCmds, EraseRefusesABadBankAndPrintsItsUsage)
{
    int answer = 0;
    // The bank number is checked against the image count from the status read. The time line is
    // still printed, and only the answer of -1 tells the shell that it failed.
    std::string out = s3an_run("s3an-erase bank 3", &answer);
    EXPECT_EQ(out.rfind("invalid bank 3, there are only 2 images!\nerase all took ", 0), 0u) << out;
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(s3an_run("s3an-erase bank 0").rfind("invalid bank 0, there are only 2 images!\n", 0), 0u);
    // No flash operation was even started, which comparing the contents alone would not show.
    EXPECT_EQ(model->flash_ops, 0);

    const std::string usage = "usage: s3an-erase all,control\n       s3an-erase sector,page <number>\n"
                              "       s3an-erase bank <bank>\n       s3an-erase <offset> <length>\n";
    for (const char *line : {"s3an-erase", "s3an-erase everything", "s3an-erase a b c"}) {
        SCOPED_TRACE(line);
        out = s3an_run(line);
        EXPECT_TRUE(kit_shell::has(out, usage)) << out;
    }
    EXPECT_EQ(model->flash_ops, 0);

    s3an_run("s3an-set devid 0x25");
    EXPECT_EQ(s3an_run("s3an-erase all", &answer), "read status failed!\n");
    EXPECT_EQ(answer, -1);
}

// Writing takes a sector number and stores the address as the flash sees it; reading turns it back
// into an offset. Both commands read the status first and leave the window closed.
TEST_F(S3anCmds, ControlPageReadsAndWritesTheActiveImage)
{
    s3an_run("s3an-read-status");
    EXPECT_EQ(s3an_run("s3an-write-control 6"), "");
    EXPECT_EQ(model->regs[0], 0);
    std::string out = s3an_run("s3an-read-control");
    // 405504 is 6 * 67584, the start of sector 6. The dump is labelled with the control page's
    // offset, 0x108000 - 0x108 = 0x107ef8. Its first bytes, 00 00 0c, are the physical address
    // 0xc0000 with the low byte first.
    EXPECT_EQ(out.rfind("start offset 405504 (sector 6)\ncontrol page:\n[107ef8] 00 00 0c ", 0), 0u) << out;
    EXPECT_EQ(model->regs[0], 0);

    // Without an argument the start is sector 0, the first image.
    EXPECT_EQ(s3an_run("s3an-write-control"), "");
    out = s3an_run("s3an-read-control");
    EXPECT_EQ(out.rfind("start offset 0 (sector 0)\n", 0), 0u) << out;

    // An erased control page has no valid sum.
    EXPECT_EQ(s3an_run("s3an-erase control").rfind("erase all took ", 0), 0u);
    EXPECT_EQ(s3an_run("s3an-read-control"), "read control failed!\n");

    EXPECT_EQ(s3an_run("s3an-read-control x"), "Usage: s3an-read-control\n");
    EXPECT_EQ(s3an_run("s3an-write-control 1 2"), "Usage: s3an-write-control [<start sector>]\n");
    s3an_run("s3an-set devid 0x25");
    int answer = 0;
    EXPECT_EQ(s3an_run("s3an-read-control", &answer), "read status failed\n");
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(s3an_run("s3an-write-control", &answer), "read status failed!\n");
    EXPECT_EQ(answer, -1);
}

TEST_F(S3anCmds, ReadMetaNamesWhatADownloadWrote)
{
    // Exactly the bitstream size that the status reports for this flash.
    s3an_bytes image(S3AN_BITSTREAM);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 3 + (i >> 8));
    std::string path = dir.dir + "/s3an.rev";
    pkg::write(path, pkg::package({{.name = "fpga.bin", .data = image}}));
    // Zeroed first, so the fields not set below are empty. Version, description and checksum come
    // back in the s3an-read-meta output, the checksum as the nvram magic.
    SysFirmware row = {};
    row.Index = 1;
    snprintf(row.Filename, sizeof row.Filename, "%s", path.c_str());
    snprintf(row.Version, sizeof row.Version, "%s", "2.5");
    snprintf(row.Descr, sizeof row.Descr, "%s", "bench image");
    row.Cksum = 0xCAFEF00D;

    s3an_run("s3an-read-status");
    rigsh_s3an.verbose = 0;
    // The download is started through the loader directly, so the window has to be opened by hand
    // before it.
    ASSERT_EQ(pem_select(1), 0);
    ASSERT_GT(s3an_download_image(&rigsh_s3an, path.c_str(), &row, 2), 0);
    // s3an_download_image only starts the work; each poll carries it a step further. The limit
    // keeps a loader that never finishes from hanging the test.
    int polls = 0;
    while (rigsh_s3an.step != S3AN_STEP_NONE && polls++ < 10000)
        ASSERT_GE(s3an_loader_poll(&rigsh_s3an), 0);
    // Tells a finished download from a loop that merely ran out of polls.
    ASSERT_EQ(rigsh_s3an.step, S3AN_STEP_NONE);

    // The status names are the schema's texts of the bank states.
    const std::string rule(44, '-');
    // The heading counts images from 0 and the bank line from 1, so the download to image 2
    // appears as Image 1, bank 2. Bank 1 was never written: it shows as erased, with empty texts
    // and a magic of 0.
    const std::string erased = convert_enum(105, NV_BANK_ERASED, 2);
    const std::string backup = convert_enum(105, NV_BANK_BACKUP, 2);
    EXPECT_EQ(s3an_run("s3an-read-meta anything"),
              "Note: Metadata is only correct if the images are written from REV files!\n" + rule + "\nImage 0\n" +
                  rule + "\n       bank: 1\n    version: \n       desc: \n     status: " + erased +
                  "\nnvram magic: 0\n\n" + rule + "\nImage 1\n" + rule +
                  "\n       bank: 2\n    version: 2.5\n       desc: bench image\n     status: " + backup +
                  "\nnvram magic: cafef00d\n\n");
    EXPECT_EQ(model->regs[0], 0);

    // A metadata page that does not decode.
    model->flash.bytes[S3AN_SLOT2] = 0xFA;
    model->flash.bytes[S3AN_SLOT2 + 1] = 0x02;
    std::string out = s3an_run("s3an-read-meta");
    EXPECT_TRUE(kit_shell::has(out, "reading image 1 info failed\n")) << out;

    s3an_run("s3an-set devid 0x25");
    int answer = 0;
    EXPECT_EQ(s3an_run("s3an-read-meta", &answer),
              "Note: Metadata is only correct if the images are written from REV files!\nread status failed\n");
    EXPECT_EQ(answer, -1);
}

TEST_F(S3anCmds, IcapCommandsRunTheirOperation)
{
    model->icap.general2 = 0xA5000102;
    model->icap.id_offset = 5;
    struct icap_case {
        const char *line;
        int op;
        const char *tail;  // after the dump
    };
    // The first operation that begins with the word wins, in either case: 2 runs 2rd and not 2wr,
    // 1 runs 1rd, and r runs the reload. The tail for 2rd is the top byte of general2, 0xA5 here.
    const icap_case cases[] = {
        {"s3an-icap id", 1, "MATCH  700 AN (offset 5)\n"},
        {"s3an-icap 2RD", 4, "general2[31:24] is 0xa5\n"},
        {"s3an-icap 2", 4, "general2[31:24] is 0xa5\n"},
        {"s3an-icap 1", 0, ""},
        {"s3an-icap 1w", 2, ""},
        {"s3an-icap r", 3, ""},
        {"s3an-icap 2wr", 6, ""},
        {"s3an-icap ab", 7, ""},
    };
    for (const icap_case &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        std::string out = s3an_run(c.line);
        EXPECT_EQ(out.rfind("icap:\n[aa] ", 0), 0u) << out;
        // "icap:" and its newline take six characters, so searching from position 6 finds the end
        // of the dump line and leaves only what follows it.
        EXPECT_EQ(out.substr(out.find('\n', 6) + 1), c.tail);
        // The operation goes in shifted left by one with bit 0 set, after a first write of 0x10.
        // Operation 4 is sent as 9, operation 7 as 15.
        EXPECT_EQ(s3an_writes(0x21, 169), (std::vector<int>{0x10, c.op * 2 + 1}));
    }
    EXPECT_EQ(model->icap.reloads, 1);

    model->icap.id_offset = -1;
    EXPECT_TRUE(kit_shell::has(s3an_run("s3an-icap id"), "ID: NO MATCH\n"));
    model->icap.fail = true;
    EXPECT_EQ(s3an_run("s3an-icap id"), "fail\n");
    model->icap.fail = false;

    // A port that stays busy: a line every hundred reads, then it gives up.
    model->icap.busy_reads = 1000000;
    sim_log_clear();
    // The count of status reads below is taken from the log, which must therefore be able to hold
    // all 10000 of them.
    sim_log_limit(20000);
    std::string out = s3an_run("s3an-icap 1rd");
    EXPECT_EQ(out.rfind("busy 100 (reg 169: 0x1)\nbusy 200 (reg 169: 0x1)\n", 0), 0u);
    EXPECT_TRUE(kit_shell::has(out, "busy 10000 (reg 169: 0x1)\nfail\n")) << out.substr(out.size() - 80);
    int reads = 0;
    for (const auto &e : sim_log())
        reads += e.kind == 'I' && e.offset == 169 && !(e.flags & I2C_F_WRITE);
    EXPECT_EQ(reads, 10000);

    std::string err;
    EXPECT_EQ(s3an_run("s3an-icap rd", nullptr, &err), "unknown command\n");
    EXPECT_EQ(s3an_run("s3an-icap", nullptr, &err), "");
    EXPECT_EQ(err, "s3an-icap <rd|wr|reload|id>\n");
}

// The ID may start at any byte of the 16-byte buffer, aligned or not; offset 12 is the last place
// where four bytes still fit.
TEST_F(S3anCmds, IcapMatchFindsEitherIdAtAnyOffset)
{
    struct match_case {
        uint32_t word;
        int offset;
        const char *out;
    };
    const match_case cases[] = {
        {0x22628093, 0, "MATCH  700 AN (offset 0)\n"},
        {0x22630093, 12, "MATCH 1400 AN (offset 12)\n"},
        {0x22630093, 7, "MATCH 1400 AN (offset 7)\n"},
        {0x93806222, 3, "ID: NO MATCH\n"},  // the other byte order
    };
    for (const match_case &c : cases) {
        SCOPED_TRACE(c.out);
        // The loop below stores the word with the high byte first: 0x22628093 at offset 0 becomes
        // 22 62 80 93. The last case holds the same bytes reversed and must not match.
        uint8_t buf[16] = {};
        for (int i = 0; i < 4; i++)
            buf[c.offset + i] = static_cast<uint8_t>(c.word >> (24 - 8 * i));
        int found = 0;
        EXPECT_EQ(s3an_printed([&] { found = icap_match_id(buf); }), c.out);
        // The result has to be exactly 1 or 0, in step with the text: only the MATCH lines begin
        // with M.
        EXPECT_EQ(found, c.out[0] == 'M');
    }
}

TEST_F(S3anCmds, IcapTestComparesRepeatedReads)
{
    // Neither of the results icap_test is expected to give, so a value left over cannot pass for
    // success or failure.
    int rc = 1;
    std::string out = s3an_printed([&] { rc = icap_test(); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "MATCH  700 AN (offset 4)\n");
    EXPECT_EQ(model->icap.commands, 42);  // the id 21 times, general register 2 21 times

    struct fault_case {
        const char *name;
        int differ_at;  // commands from now
        const char *lines;
    };
    // Command 7 falls among the 21 reads of the id; command 30 is the ninth read of general
    // register 2.
    const fault_case faults[] = {
        {"a differing id", 7, "fail compare!\nfirst read:\n"},
        {"a differing general register", 30, "fail compare!\nfirst read:\n"},
    };
    for (const fault_case &f : faults) {
        SCOPED_TRACE(f.name);
        // differ_at is compared with a running count of commands that is never reset, so the fault
        // is placed relative to the present count.
        model->icap.differ_at = model->icap.commands + f.differ_at;
        out = s3an_printed([&] { rc = icap_test(); });
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(kit_shell::has(out, f.lines)) << out;
        EXPECT_TRUE(kit_shell::has(out, "next read:\n")) << out;
    }

    // An id that is no known one ends the test as passed.
    model->icap.id_offset = -1;
    out = s3an_printed([&] { rc = icap_test(); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.rfind("ID: NO MATCH\nICAP ID invalid\nread:\n[00] 00 00 ", 0), 0u) << out;

    model->icap.fail = true;
    out = s3an_printed([&] { rc = icap_test(); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "fail read id\n");
}

// The plain model's block that raises the operator's interrupt at the
// `stop_at`th read of the ICAP status.
struct s3an_stopping_block : sim_s3an_block {
    // Only reads of register 169 are counted, and the count is raised before it is compared, so a
    // stop_at of 0 never triggers.
    int reads = 0, stop_at = 0;
    s3an_stopping_block() : sim_s3an_block(0x24, false, 0)
    {
        regs.resize(256, 0);
        icap.present = true;
    }
    uint8_t read_reg(uint32_t reg) override
    {
        // raise returns only after the handler has run, so the stop is already known when the
        // caller receives the value of this read.
        if (reg == 169 && ++reads == stop_at)
            raise(SIGINT);
        return sim_s3an_block::read_reg(reg);
    }
};

// s3an-icap test repeats icap_test, 42 commands a round, until a round fails or SIGINT arrives. A
// stop is no failure by itself: only a command that has to give up on a busy port reports one.
TEST_F(S3anCmds, IcapTestRepeatsUntilAFailureOrTheOperatorStops)
{
    struct sigaction before = {};
    // With no new action given, sigaction only reports the current one, kept for the comparison at
    // the end.
    sigaction(SIGINT, nullptr, &before);
    // A read that differs in the third round ends it.
    model->icap.differ_at = 2 * 42 + 10;
    std::string out = s3an_run("s3an-icap test");
    // Two full rounds make 84 commands; the tenth of the third, number 94, differs and is the last
    // one sent.
    EXPECT_EQ(model->icap.commands, 2 * 42 + 10);
    EXPECT_TRUE(kit_shell::has(out, "fail compare!\n")) << out;

    auto block = std::make_shared<s3an_stopping_block>();
    sim_s3an_place(4, s3an_desc(0x24, 1), block);
    s3an_run("s3an-set devid 0x23");
    block->stop_at = 100;
    out = s3an_run("s3an-icap test");
    EXPECT_FALSE(kit_shell::has(out, "fail")) << out;
    // The signal comes at status read 100. With two such reads to a command that is the 50th,
    // eight commands into the second round.
    EXPECT_EQ(block->icap.commands, 50);  // the command in progress finished

    // A port that stays busy gives up at once on the stop.
    block->icap.busy_reads = 1000000;
    // The count still holds the reads of the earlier run, so it starts over for stop_at to mean
    // the 50th read of the next command.
    block->reads = 0;
    block->stop_at = 50;
    EXPECT_EQ(s3an_run("s3an-icap id"), "fail\n");
    // Not one more status read follows the stop, whereas a port that is merely busy is read 10000
    // times before the command gives up.
    EXPECT_EQ(block->reads, 50);
    block->reads = 0;
    out = s3an_run("s3an-icap test");
    EXPECT_EQ(out, "fail read id\n");
    // The shell's own disposition of SIGINT is back.
    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
}

// s3an-status and s3an-reboot ignore extra words; s3an-read-info refuses them with its usage.
TEST_F(S3anCmds, InfoStatusAndReboot)
{
    EXPECT_EQ(s3an_run("s3an-read-info"), "mfg code 1f\nfamily code 27\ndevice id 1\nextended info 0\n");
    EXPECT_EQ(s3an_run("s3an-read-info x"), "Usage: s3an-read-info\n");

    EXPECT_EQ(s3an_run("s3an-status"), "no news is good news!\n");
    // Three bits are set, and each brings a line of its own.
    model->loader_status = 0x0E;
    EXPECT_EQ(s3an_run("s3an-status x"), "s3an: FIRMWARE: Control sector checksum error!\n"
                                         "s3an: FIRMWARE: Second image checksum error!\n"
                                         "s3an: FIRMWARE: State machine error!\n");

    sim_log_clear();
    EXPECT_EQ(s3an_run("s3an-reboot now"), "");
    EXPECT_EQ(model->reboots, 1);
    // The reboot is a single transfer: device 0x21, register 62, and the two bytes de ad together.
    // Split into two writes it would not match.
    EXPECT_EQ(kit_shell::transfers(kit_shell::PLAIN), std::vector<std::string>{"21 62 2 [de ad]"});

    s3an_run("s3an-set devid 0x25");
    EXPECT_EQ(s3an_run("s3an-status"), "unable to read status!\n");
    EXPECT_EQ(s3an_run("s3an-read-info"), "read info failed\n");
    EXPECT_EQ(s3an_run("s3an-reboot"), "reboot failed\n");
}

// The list is compared in order as well as by name, and it is alphabetical, so a new command has
// to be added here in its place. A name registered twice would fail too.
TEST_F(S3anCmds, TheGroupRegistersItsSeventeenCommands)
{
    std::vector<std::string> names;
    for (int i = 0; i < rigsh_count(); i++)
        if (std::string(rigsh_name(i)).rfind("s3an-", 0) == 0)
            names.push_back(rigsh_name(i));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "s3an-detect", "s3an-erase", "s3an-get", "s3an-icap", "s3an-prepare-mcs", "s3an-prog",
                         "s3an-read-control", "s3an-read-flash", "s3an-read-info", "s3an-read-meta",
                         "s3an-read-status", "s3an-reboot", "s3an-set", "s3an-status", "s3an-test",
                         "s3an-write-control", "s3an-write-flash"}));
}

}  // namespace
