// The memory and processor-register commands on their window files, the
// scope trigger, the pin exerciser on the simulated card, and the FPGA image
// converters on files built here.
#include "rigsh/rigsh.h"
#include "rigsh/system.h"

#include "libhearth/env.h"
#include "libhearth/fpgaimg.h"
#include "libhearth/hearth.h"
#include "libhearth/tests/run_tool.h"
#include "sbtd/firmware/pec.h"
#include "simhw/chassis.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Calls sim_private_ipc() while the globals are initialized, ahead of the fixtures that name this
// variable in their SetUp.
const bool sys_own_ipc = (sim_private_ipc(), true);

// Size of the FPGA window file made in SetUp. The refusal messages below quote it as 0x10000, so a
// change here must be carried into them.
constexpr uint32_t SYS_WINDOW_LEN = 0x10000;

// Reads a whole file as raw bytes. A file that cannot be opened gives an empty string as well, so
// a test that must tell a missing file from an empty one also asks sys_exists().
std::string sys_slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void sys_spill(const std::string &path, const std::string &bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the next command reads it. An older file of that name is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool sys_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs one line as if typed and returns what it wrote to stdout; the handler's own result is
// ignored.
std::string sys_type(const std::string &line)
{
    testing::internal::CaptureStdout();
    rigsh_handle_line(line.c_str(), 0);
    return testing::internal::GetCapturedStdout();
}

struct sys_case {
    const char *name;
    std::string line;
    std::string out;
};

// A working directory of its own with the two window files: the FPGA window
// (peek's window and the trigger's) holding bytes 0..31, the register block
// zeroed.
class SysMemory : public testing::Test {
protected:
    std::unique_ptr<testsupport::in_temp_dir> here;

    void SetUp() override
    {
        (void)sys_own_ipc;
        // The order matters: the directory, then the window file, then get_fpga(), which maps the
        // file it finds there.
        here = std::make_unique<testsupport::in_temp_dir>();
        std::string image(SYS_WINDOW_LEN, '\0');
        for (int i = 0; i < 32; i++)
            image[i] = static_cast<char>(i);
        sys_spill("simfpga.mem", image);
        // The commands reach memory through these two globals, which the test sets itself. Setting
        // the pointer to null is how a test takes the window away.
        peek_window = static_cast<uint8_t *>(get_fpga(&peek_window_len));
        ASSERT_NE(peek_window, nullptr);
        ASSERT_EQ(peek_window_len, SYS_WINDOW_LEN);
        rigsh_register_all();
    }
    void TearDown() override
    {
        rigsh_fini();
        // The globals are cleared before close_maps(), so they do not point into a mapping that is
        // gone.
        peek_window = nullptr;
        peek_window_len = 0;
        close_maps();
        here.reset();
    }

    // Memory is not restored between cases, so a later line can read what an earlier one wrote.
    static void run(const std::vector<sys_case> &cases)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(sys_type(c.line), c.out);
        }
    }

    // Bytes of a window file.
    static std::string file_bytes(const char *file, size_t at, size_t n) { return sys_slurp(file).substr(at, n); }
};

TEST_F(SysMemory, PeekDumpsItemsOfEachWidthBigEndian)
{
    // A line starts with the hexadecimal offset of its first item. Bytes and words fill 16 bytes
    // to a line, so five words from offset 4 continue at +14; shorts fill four, so the third short
    // from 0 is at +4. Offsets take the C prefixes, which makes 010 offset 8. The word at 0xfffc
    // ends exactly at 0x10000 and is still inside.
    run({
        {"bytes: sixteen to a line", "peek b 0 20",
         "+0 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n+10 10 11 12 13\n"},
        {"shorts: two to a line", "peek s 0 3", "+0 0001 0203\n+4 0405\n"},
        {"a word reads big-endian", "peek w 0 1", "+0 00010203\n"},
        {"count defaults to one", "peek w 0x1c", "+1c 1c1d1e1f\n"},
        {"words: four to a line", "peek w 4 5", "+4 04050607 08090a0b 0c0d0e0f 10111213\n+14 14151617\n"},
        {"octal offset", "peek b 010 2", "+8 08 09\n"},
        {"the last word of the window", "peek w 0xfffc", "+fffc 00000000\n"},
    });
}

TEST_F(SysMemory, PeekPrintsNothingForBadArgumentsAndRefusesOutsideTheWindow)
{
    // The range is checked in bytes and before the alignment: a word at 0xfffd would end at
    // 0x10001, and it is refused for that although the offset is also unaligned. Offset 0xffffffff
    // with count 2 would wrap to 1 in 32-bit arithmetic, so it must not slip through as a small
    // end. A wrong number of words prints nothing, while a word that is not a number is named.
    run({
        {"size alone", "peek b", ""},
        {"one word too many", "peek b 0 1 2", ""},
        {"unknown size", "peek q 0", ""},
        {"count 0", "peek b 0 0", ""},
        {"negative count", "peek b 0 -1", "bad number -1\n"},
        {"a count that is no number", "peek b 0 zz", "bad number zz\n"},
        {"an offset that is no number", "peek b 1x", "bad number 1x\n"},
        {"past the end", "peek b 0xfff0 20", "offset 0xfff0 count 20 is outside the 0x10000 byte window\n"},
        {"one byte past the end", "peek w 0xfffd 1", "offset 0xfffd count 1 is outside the 0x10000 byte window\n"},
        {"an offset that wraps 32 bits", "peek b 0xffffffff 2",
         "offset 0xffffffff count 2 is outside the 0x10000 byte window\n"},
        {"an offset past 32 bits", "peek b 0x100000000", "bad number 0x100000000\n"},
        {"a huge count", "peek s 0 0x7fffffff", "offset 0x0 count 2147483647 is outside the 0x10000 byte window\n"},
        {"a word off its alignment", "peek w 2", "offset 0x2 is not aligned to 4 bytes\n"},
        {"a short off its alignment", "poke s 1 5", "offset 0x1 is not aligned to 2 bytes\n"},
        {"poke past the end", "poke b 0x10000 1", "offset 0x10000 count 1 is outside the 0x10000 byte window\n"},
        {"poke without value", "poke w 0", ""},
        {"poke with two values", "poke w 0 1 2", ""},
    });
    // The refused pokes left the start of the window as it was. The length is given because the
    // literal begins with a zero byte, which would otherwise end it.
    EXPECT_EQ(file_bytes("simfpga.mem", 0, 4), std::string("\x00\x01\x02\x03", 4));

    peek_window = nullptr;
    // The number of words is checked before the window, so a line with the wrong count stays
    // silent even when there is no memory to reach.
    run({
        {"no window: peek", "peek b 0", "You lose, I can't access memory.\n"},
        {"no window: poke", "poke b 0 1", "You lose, I can't access memory.\n"},
        {"no window, wrong count", "peek b", ""},
    });
}

TEST_F(SysMemory, PokeWritesOneItemAndPrintsWhatReadsBack)
{
    // The printed value must fit the item's width: 0x1ff is too wide for a byte and 0x10000 for a
    // short, and both are refused rather than cut down.
    run({
        {"word", "poke w 16 0xdeadbeef", "0x10 0xdeadbeef\n"},
        {"byte", "poke b 1 0xff", "0x1 0xff\n"},
        {"a byte past 8 bits", "poke b 2 0x1ff", "bad number 0x1ff\n"},
        {"short", "poke s 0x1000 0xabcd", "0x1000 0xabcd\n"},
        {"a negative value", "poke s 0x1002 -2", "bad number -2\n"},
        {"a value that is no number", "poke s 0x1002 zz", "bad number zz\n"},
        {"a short past 16 bits", "poke s 0x1002 0x10000", "bad number 0x10000\n"},
    });
    // The file holds the most significant byte first. It is read back through the file system, so
    // this also shows that the poke reached the file and not just the mapping.
    EXPECT_EQ(file_bytes("simfpga.mem", 16, 4), "\xde\xad\xbe\xef");
    // Byte 1 took the accepted poke; byte 2 still has its first value, 02, since 0x1ff was
    // refused.
    EXPECT_EQ(file_bytes("simfpga.mem", 0, 3), std::string("\x00\xff\x02", 3));
    // The two bytes after the short are those at 0x1002, where the three refused pokes were aimed.
    EXPECT_EQ(file_bytes("simfpga.mem", 0x1000, 4), std::string("\xab\xcd\x00\x00", 4));
    EXPECT_EQ(sys_type("peek w 16"), "+10 deadbeef\n");
}

TEST_F(SysMemory, ImmrCommandsUseTheRegisterBlock)
{
    // The same syntax and messages as peek and poke, but on the register block, whose bytes are in
    // simimmr.mem.
    run({
        {"write a port register", "immrw w 0xab8 0x12345678", "0xab8 0x12345678\n"},
        {"read it back", "immrr w 0xab8", "+ab8 12345678\n"},
        {"bytes of it", "immrr b 0xab8 4", "+ab8 12 34 56 78\n"},
        {"the block is 64 KiB", "immrr b 0xffff 2", "offset 0xffff count 2 is outside the 0x10000 byte window\n"},
        {"immrw needs three arguments", "immrw w 0xab8", ""},
    });
    EXPECT_EQ(file_bytes("simimmr.mem", 0xab8, 4), "\x12\x34\x56\x78");
    // peek's window did not change.
    EXPECT_EQ(file_bytes("simfpga.mem", 0xab8, 4), std::string(4, '\0'));
}

TEST_F(SysMemory, TriggerWritesTheWholeByteFive)
{
    // Marks the neighbours of byte 5, so that a write wider than one byte would show in the
    // comparison below.
    peek_window[4] = 0x44;
    peek_window[6] = 0x66;
    struct {
        const char *line;
        // Byte 5 ahead of the command. It differs from the expected result wherever the command
        // must write, so doing nothing cannot pass.
        uint8_t before;
        uint8_t after;
        const char *out;
    } cases[] = {
        {"trigger 1", 0x7F, 0x80, ""},   // a whole-byte write, not a read-modify-write
        {"trigger 0", 0xFF, 0x00, ""},
        {"trigger -1", 0x00, 0x80, ""},  // any number but 0 sets it
        {"trigger zz", 0x00, 0x00, "you suck!\n"},
        {"trigger 12", 0x00, 0x80, ""},
        {"trigger", 0x5A, 0x5A, "you suck!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Stored through the mapping, while the result below is read from the file. Bytes 4 to 6
        // are compared together.
        peek_window[5] = c.before;
        EXPECT_EQ(sys_type(c.line), c.out);
        EXPECT_EQ(file_bytes("simfpga.mem", 4, 3), std::string({'\x44', static_cast<char>(c.after), '\x66'}));
    }
}

TEST(SysNumbers, AWordIsWhollyANumberOfItsRangeOrNothing)
{
    // Both bounds belong to the range. Base 0 follows the prefix, so 0x10 is 16 and 010 is 8.
    // Several refused words are ones the C number functions would take in whole or in part: they
    // skip leading blanks, accept a minus sign, stop quietly at the first wrong character, and
    // read the 0 of a bare 0x.
    struct {
        const char *text;
        int base;
        uint32_t lo, hi;
        int rc;
        uint32_t value;  // 7 when refused: the old value stays
    } cases[] = {
        {"0x10", 0, 0, 0xFF, 0, 0x10},
        {"010", 0, 0, 0xFF, 0, 8},
        {"10", 16, 0, 0xFF, 0, 0x10},
        {"ff", 16, 0, 0xFF, 0, 0xFF},
        {"4294967295", 0, 0, UINT32_MAX, 0, 0xFFFFFFFF},
        {"1", 10, 1, 2, 0, 1},
        {"100", 16, 0, 0xFF, -1, 7},
        {"-1", 0, 0, UINT32_MAX, -1, 7},
        {"-2", 10, 0, 0xFF, -1, 7},
        {"4294967296", 0, 0, UINT32_MAX, -1, 7},
        {"99999999999999999999999", 0, 0, UINT32_MAX, -1, 7},
        {"0", 10, 1, 2, -1, 7},
        {"  7", 0, 0, 0xFF, -1, 7},
        {"7 ", 0, 0, 0xFF, -1, 7},
        {"--5", 0, 0, 0xFF, -1, 7},
        {"zz", 16, 0, 0xFF, -1, 7},
        {"1a", 10, 0, 0xFF, -1, 7},
        {"12ab", 10, 0, UINT32_MAX, -1, 7},
        {"0x", 16, 0, 0xFF, -1, 7},
        {"", 0, 0, 0xFF, -1, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // None of the accepted words has the value 7, so finding 7 afterwards means the function
        // did not store.
        uint32_t v = 7;
        EXPECT_EQ(rigsh_number(c.text, c.base, c.lo, c.hi, &v), c.rc);
        EXPECT_EQ(v, c.value);
    }
}

// ---- the pin exerciser ----------------------------------------------------------------

constexpr const char *SYS_PEC_CHASSIS = R"({
  "chassis": {"kind": "sbt", "slots": 4},
  "management_slot": 1,
  "slots": [{"slot": 3, "board_id": 701, "model": "test_card", "pec": true}]
})";

// Builds a simulated chassis with one test card in slot 3 and keeps hold of that card's exerciser
// registers, so that a test can compare what the shell printed with what arrived at the card.
class SysPec : public testing::Test {
protected:
    // Borrowed from the simulated device, which owns it; not to be used after sim_end().
    sim_pec_regs *regs = nullptr;

    void SetUp() override
    {
        (void)sys_own_ipc;
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        ASSERT_EQ(sim_chassis_parse(SYS_PEC_CHASSIS, &d, &error), 0) << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        // The list of drivers to probe ends with a null pointer.
        const i2c_driver *list[] = {&i2c_sim_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        sim_named n;
        ASSERT_TRUE(sim_find_named("slot 3/pec", &n));
        // The cast gives null if the named device is of another type, and the assertion below then
        // stops the test before it uses the pointer.
        regs = dynamic_cast<sim_pec_regs *>(n.placement->device.get());
        ASSERT_NE(regs, nullptr);
        rigsh_register_all();
        // The probe above has bus traffic of its own. Clearing the log here lets a test read an
        // empty log as a card that was not touched.
        sim_log_clear();
    }
    void TearDown() override
    {
        rigsh_fini();
        // A global flag, put back so that one test cannot change the output of the next.
        pec_verbose = false;
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // Takes the expected text from pec_help() itself, so the tests need no copy of its wording.
    // The text is copied out before the buffer is freed.
    static std::string help(void)
    {
        sbuf out;
        pec_help(&out);
        std::string text = out.buf;
        sbfree(&out);
        return text;
    }
};

TEST_F(SysPec, RunsTheRequestAndPrintsTheExercisersText)
{
    EXPECT_EQ(sys_type("pec 1.3 go"), "");
    // The count stays at 1 through the loop below, which shows that none of those lines got as far
    // as the card.
    EXPECT_EQ(regs->programmes.size(), 1u);
    EXPECT_FALSE(sim_log().empty());

    // A handler's complaint is printed, and the shell runs nothing of a line
    // it complained of: the actions appended before it never reach the card.
    for (const char *line : {"pec 1.3 brownout 10 s", "pec 1.3 brownout zz ms", "pec 1.3 brownout 10",
                             "pec 1.3 brownout \" 10\" ms", "pec 1.3 vcc cycles 200"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        // Any complaint will do; the wording is not compared here.
        EXPECT_NE(sys_type(line), "");
        EXPECT_EQ(regs->programmes.size(), 1u);
        EXPECT_TRUE(sim_log().empty());
    }
}

TEST_F(SysPec, ABadRequestPrintsTheHelpAndTouchesNothing)
{
    for (const char *line : {"pec", "pec 1.3 bogus", "pec go"}) {
        SCOPED_TRACE(line);
        // The shell adds a line end after the help text.
        EXPECT_EQ(sys_type(line), help() + "\n");
    }
    // The number after the dot is the slot. Slot 17 gets a message of its own instead of the help.
    EXPECT_EQ(sys_type("pec 1.17 go"), "1.17: the PEC sits in one slot from 1 to 16\n\n");
    EXPECT_TRUE(sim_log().empty());
    EXPECT_TRUE(regs->programmes.empty());
}

// ---- image converters -------------------------------------------------------------------

// A bitstream file around data, in the header layout the libhearth reader takes.
std::string sys_bit_image(const std::string &data)
{
    // One header field: a two-byte length with the high byte first, the text, its zero byte, and
    // then the key of the field that follows. The length counts the zero byte, so the ten
    // characters of the date give 00 0B.
    auto field = [](const std::string &text, char next_key) {
        std::string f;
        uint16_t n = static_cast<uint16_t>(text.size() + 1);
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n));
        return f + text + '\0' + next_key;
    };
    // The length 14 is given because the literal contains zero bytes.
    std::string s("\x00\x09\x0F\xF0\x0F\xF0\x0F\xF0\x0F\xF0\x00\x00\x01\x61", 14);
    s += field("top;UserID=0xFFFFFFFF", 'b') + field("3s200ft256", 'c') + field("2011/05/17", 'd') +
         field("11:12:13", 'e');
    // The size of the data goes in front of it as four bytes, high byte first: ten bytes of data
    // give 00 00 00 0A.
    uint32_t n = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>(n >> shift));
    return s + data;
}

// Bytes that are not their own bit reversal, across more than one line and
// more than one 64 KiB segment of an .mcs file.
std::string sys_pattern(size_t n)
{
    std::string s(n, '\0');
    // A fixed seed, so that all runs convert the same bytes. The unsigned arithmetic below wraps
    // by definition.
    uint32_t x = 0x2468ACE1;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    // Reversed, 01 becomes 80, so a converter that forgets to reverse is caught at the first byte
    // at the latest.
    s[0] = '\x01';
    return s;
}

// Gives what a reader that knows nothing of the reversal finds in the .mcs file.
std::string sys_reversed(const std::string &s)
{
    std::string r;
    for (char c : s)
        r.push_back(static_cast<char>(bit_swap(static_cast<uint8_t>(c))));
    return r;
}

// The separator also follows the last byte: the bytes 01 ab with a line end give two complete
// lines, and an empty separator gives 01ab.
std::string sys_hex(const std::string &s, const char *separator)
{
    std::string r;
    char digits[4];
    for (char c : s) {
        // Without the cast a byte such as ff could be sign-extended and would no longer fit two
        // digits.
        snprintf(digits, sizeof digits, "%2.2x", static_cast<uint8_t>(c));
        r += std::string(digits) + separator;
    }
    return r;
}

class SysConvert : public testing::Test {
protected:
    std::unique_ptr<testsupport::in_temp_dir> here;
    // 70000 bytes go past the 65536 that one segment of an .mcs file can address.
    const std::string data = sys_pattern(70000);

    void SetUp() override
    {
        here = std::make_unique<testsupport::in_temp_dir>();
        sys_spill("a.bit", sys_bit_image(data));
        rigsh_register_all();
    }
    void TearDown() override
    {
        rigsh_fini();
        here.reset();
    }
};

TEST_F(SysConvert, BitToMcsAndBackGivesTheData)
{
    EXPECT_EQ(sys_type("bit2mcs a.bit out.mcs"), "");
    // bit2mcs reverses the bits of each byte and mcs2bin reverses them again, so equal data here
    // would not show whether the reversal took place. The check with srec_cat below does; it needs
    // that program on the machine running the tests.
    EXPECT_EQ(sys_type("mcs2bin out.mcs back.bin"), "");
    EXPECT_EQ(sys_slurp("back.bin"), data);

    // The file holds the bits of every byte reversed, as another reader sees.
    ASSERT_EQ(testtool::run({"srec_cat", "out.mcs", "-Intel", "-o", "x.bin", "-Binary"}), 0);
    EXPECT_EQ(sys_slurp("x.bin"), sys_reversed(data));

    EXPECT_EQ(sys_type("mcs2hex out.mcs out.txt"), "");
    // mcs2hex puts one byte on a line, unlike bit2hex, which writes the digits without a break.
    EXPECT_EQ(sys_slurp("out.txt"), sys_hex(data, "\n"));
}

TEST_F(SysConvert, BitToHexWritesDigitsWithoutAnyLineEnd)
{
    // The length is passed because the third byte is zero.
    sys_spill("small.bit", sys_bit_image(std::string("\x01\xab\x00\xff", 4)));
    EXPECT_EQ(sys_type("bit2hex small.bit out.hex"), "");
    EXPECT_EQ(sys_slurp("out.hex"), "01ab00ff");
    EXPECT_EQ(sys_type("bit2hex a.bit big.hex"), "");
    EXPECT_EQ(sys_slurp("big.hex"), sys_hex(data, ""));

    // An empty bitstream makes an empty file.
    sys_spill("empty.bit", sys_bit_image(""));
    EXPECT_EQ(sys_type("bit2hex empty.bit empty.hex"), "");
    // Asked separately, because sys_slurp() returns an empty string for a missing file too.
    EXPECT_TRUE(sys_exists("empty.hex"));
    EXPECT_EQ(sys_slurp("empty.hex"), "");
}

TEST_F(SysConvert, FailuresAreReported)
{
    const std::string bit_usage = "Usage: bit2mcs <input.bit> <output.mcs>\nUsage: bit2hex <input.bit> <output.hex>\n";
    const std::string mcs_usage = "Usage: mcs2bin <input.mcs> <output.bin>\nUsage: mcs2hex <input.mcs> <output.hex>\n";
    std::string cut = sys_bit_image("0123456789");
    // The header still promises ten bytes of data, but nine are left.
    sys_spill("cut.bit", cut.substr(0, cut.size() - 1));
    // The first record should end in FE, the two's complement of 01 + 00 + 00 + 00 + 01, so its FF
    // does not match. With an output path that cannot be opened, it is the output that the message
    // names.
    sys_spill("bad.mcs", ":0100000001FF\n:00000001FF\n");
    struct {
        const char *name;
        std::string line;
        std::string out;
    } cases[] = {
        {"bit2mcs needs two names", "bit2mcs a.bit", bit_usage},
        {"bit2hex needs two names", "bit2hex a.bit b c", bit_usage},
        {"mcs2bin needs two names", "mcs2bin", mcs_usage},
        {"mcs2hex needs two names", "mcs2hex a b c", mcs_usage},
        {"missing bitstream", "bit2hex missing.bit x.hex", "Unable to open missing.bit: No such file or directory\n"},
        {"bitstream cut in its data", "bit2mcs cut.bit x.mcs", "Unable to open cut.bit: Invalid argument\n"},
        {"mcs output in no folder", "bit2mcs a.bit none/x.mcs",
         "Unable to write: error opening none/x.mcs: No such file or directory\n\n"},
        {"hex output in no folder", "bit2hex a.bit none/x.hex",
         "Unable to open none/x.hex: No such file or directory\n"},
        {"bin output in no folder", "mcs2bin bad.mcs none/x.bin",
         "Unable to open none/x.bin: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sys_type(c.line), c.out);
    }
    // Neither the missing bitstream nor the one cut short left an output file.
    EXPECT_FALSE(sys_exists("x.hex"));
    EXPECT_FALSE(sys_exists("x.mcs"));
}

TEST_F(SysConvert, AnUnreadableMcsLeavesNoOutput)
{
    sys_spill("bad.mcs", ":0100000001FF\n:00000001FF\n");
    for (const char *word : {"mcs2bin", "mcs2hex"}) {
        SCOPED_TRACE(word);
        std::string out = sys_type(std::string(word) + " missing.mcs out.bin");
        // Just the start is compared, since the reason that follows is the reader's own text; a
        // failed check prints the whole of it.
        EXPECT_EQ(out.rfind("Unable to read missing.mcs: ", 0), 0u) << out;
        EXPECT_FALSE(sys_exists("out.bin"));
        out = sys_type(std::string(word) + " bad.mcs out.bin");
        EXPECT_EQ(out.rfind("Unable to read bad.mcs: ", 0), 0u) << out;
        // Both commands write to the same name, so a file left by one would also fail the checks
        // of the next.
        EXPECT_FALSE(sys_exists("out.bin"));
    }
}

}  // namespace
