// The I2C commands in-process against the kit: every case checks what the
// commands print and the exact transfers the buses saw.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "simhw/simhw.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The comma operator runs sim_private_ipc() during static initialisation, so it has happened
// before main starts and before the first fixture exists. The constant is true whatever the call
// does.
const bool own_ipc = (sim_private_ipc(), true);

// The list ends with nullptr because i2c_probe gets no count. With the simulated driver as its one
// entry, i2c_access has only simulated buses to reach.
const i2c_driver *const sim_drivers[] = {&i2c_sim_driver, nullptr};

// Every transfer as "target dev offset len flags" and, for writes, the bytes.
std::vector<std::string> transfers(void)
{
    // In this format the device is hex, offset and length are decimal, and the write bytes are
    // hex. "t1 50 255 1 f10" is one byte read from device 0x50 at offset 255. Under the 100 speed
    // flag a read shows f10 and a write f11.
    return kit_shell::transfers(kit_shell::FULL);
}

// One row of a table test. Rows are aggregates filled by position, so a new member goes at the end
// or every table has to change.
struct i2c_case {
    const char *name;
    std::vector<std::string> lines;   // typed one after the other
    std::string out;                  // all they printed (empty: not checked)
    // Checked in every case, unlike out: an empty list demands that the commands left the buses
    // untouched, which is how the refusal cases prove that nothing was sent.
    std::vector<std::string> xfers;   // every transfer, oldest first
};

// Rebuilds the simulated buses and resets the shell's globals for each test, since commands such
// as set-target, set-flag and devid change state that outlives a single command.
class I2c : public testing::Test {
protected:
    // Kept so that a test can preset device contents after attaching, as the scan and byte routine
    // tests do through bytes[].
    std::shared_ptr<sim_memory> eeprom, regs;

    // The order matters: the devices are attached before the probe, the globals are set after it,
    // and the log is cleared last.
    void SetUp() override
    {
        (void)own_ipc;
        sim_begin();
        eeprom = sim_regfile(256);
        regs = sim_regfile(256);
        sim_attach(sim_target(TARGET_BACKPLANE), 0x50, eeprom);
        sim_attach(sim_target(TARGET_BACKPLANE), 0x22, regs);
        // The same id as the backplane EEPROM but with a memory of its own, so a command sent to
        // the wrong bus shows up as t1 instead of t2 in the log.
        sim_attach(sim_target(TARGET_RTC), 0x50, sim_regfile(256));
        // A fatal assertion here makes gtest skip the test body, so no case runs against an
        // unprobed bus. TearDown still runs.
        ASSERT_EQ(i2c_probe(sim_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        i2c_flags = I2C_F_100;
        // Tracing starts switched on. Tests that compare the exact output of the raw commands turn
        // it off first.
        debug_print = 1;
        // The r, w, f and devid commands work on this global. Resetting it undoes a devid from an
        // earlier test; the toaster test relies on 0x70 as the old id in its first message.
        direct_toaster = {0x70, 0, i2c_access};
        rigsh_register_all();
        // Drops whatever setup put on the bus, so a test that calls transfers() without going
        // through run() sees its own traffic alone.
        sim_log_clear();
    }
    void TearDown() override { kit_shell::end(); }

    static std::string type(const std::vector<std::string> &lines) { return kit_shell::type(lines); }

    // Cases run in order on one fixture and only the log is cleared between them. Device contents,
    // target and devid carry over, so reordering a table can change its results. A failed
    // expectation does not stop the remaining cases.
    void run(const std::vector<i2c_case> &cases)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            sim_log_clear();
            std::string out = type(c.lines);
            if (!c.out.empty()) {
                EXPECT_EQ(out, c.out);
            }
            // Comparing whole vectors pins order and count too, so one extra or repeated transfer
            // fails the case.
            EXPECT_EQ(transfers(), c.xfers);
        }
    }
};

// n copies of a byte, as the log summary shows them.
std::string byte_list(int n, const char *byte)
{
    std::string s;
    // The blank goes before every byte but the first, so three copies of 5a give "5a 5a 5a", ready
    // to sit between the log's brackets.
    for (int i = 0; i < n; i++)
        s += std::string(i ? " " : "") + byte;
    return s;
}

// n copies of a byte as command arguments.
std::string bytes_line(int n, const char *byte)
{
    std::string s;
    // Here every byte gets a leading blank, so the result can be appended directly to a command
    // such as "i2cw 50 0".
    for (int i = 0; i < n; i++)
        s += std::string(" ") + byte;
    return s;
}

TEST_F(I2c, RawReadsWritesAndFillsCheckTheirRanges)
{
    const std::string u1 = "usage: i2cr [devid [<offset | -1> [len]]]\nALL VALUES ARE IN HEX\n";
    const std::string u2 = "usage: i2cw devid <offset | -1> data ...\nALL VALUES ARE IN HEX\n";
    const std::string u3 = "usage: i2cf devid offset length byte\nALL VALUES ARE IN HEX\n";
    // Without tracing, the output consists of results and errors alone and can be compared as a
    // whole.
    debug_print = 0;
    // Arguments are hex, so "100" is offset 256 and "101" is length 257. The dump has 16 columns
    // of three characters; one byte shown leaves 15 * 3 blanks plus one before the text column. Id
    // 122 is a telling case: its low seven bits are 22, an attached device, so masking the id
    // instead of refusing it would write to the wrong place.
    run({
        {"i2cr alone reads two bytes of 0x70 without offset", {"i2cr"}, "", {"t1 70 -1 2 f12"}},
        {"offset 100 is 256", {"i2cr 50 100"}, "invalid offset 256\n" + u1, {}},
        {"offset ff is the last", {"i2cr 50 ff 1"}, "read:\n[0ff] 00" + std::string(15 * 3 + 1, ' ') + ".\n",
         {"t1 50 255 1 f10"}},
        {"a length below 1 reads one byte", {"i2cr 50 0 0"}, "", {"t1 50 0 1 f10"}},
        {"i2cr length above 256", {"i2cr 50 0 101"}, "invalid len 257>256\n" + u1, {}},
        {"i2cr too many numbers", {"i2cr 50 0 1 2"}, u1, {}},
        {"i2cw 255 bytes", {"i2cw 50 0" + bytes_line(255, "5a")}, "",
         {"t1 50 0 255 f11 [" + byte_list(255, "5a") + "]"}},
        {"i2cw 256 bytes", {"i2cw 50 0" + bytes_line(256, "5a")}, "invalid len 256>256\n" + u2, {}},
        {"i2cw without data", {"i2cw 50 0"}, u2, {}},
        {"i2cw two bytes without offset toggle SCL", {"i2cw 50 -1 1 2"}, "", {"t1 50 -1 2 f13 [01 02]"}},
        {"i2cf writes copies", {"i2cf 22 10 3 a5"}, "", {"t1 22 16 3 f11 [a5 a5 a5]"}},
        {"i2cf negative length", {"i2cf 22 10 -3 1"}, "invalid len -3>256\n" + u3, {}},
        {"i2cf wrong count", {"i2cf 22 10 3"}, u3, {}},
        {"id 7f is the last", {"i2cr 7f 0 1"}, "read:\n[0] 00" + std::string(15 * 3 + 1, ' ') + ".\n",
         {"t1 7f 0 1 f10"}},
        {"i2cr id 80", {"i2cr 80 0 1"}, "invalid devid 80\n" + u1, {}},
        {"i2cw id 122 is not 22", {"i2cw 122 4 be ef"}, "invalid devid 122\n" + u2, {}},
        {"i2cf negative id", {"i2cf -1 0 1 0"}, "invalid devid -1\n" + u3, {}},
    });
}

// A word that is not wholly a number in its base, a byte above ff or an id
// above 7f is refused with the usage before anything reaches the bus.
TEST_F(I2c, WordsThatAreNoNumbersMoveNothing)
{
    // Declared before the files because they are created, and later named to i2ctbl, by relative
    // path.
    testsupport::in_temp_dir here;
    // Three values here are out of range, and the expected message names 300, the first of them.
    std::ofstream("bytes.txt") << "1,2,300,-1,256\n";
    std::ofstream("junk.txt") << "1,2x\n";
    // The length 9 is needed because a string built from the bare literal would end at the NUL.
    // The literal is split so that the 4 is not taken as part of the octal escape.
    std::ofstream("nul.txt") << std::string("1,2\n3,\0" "4\n", 9);
    std::ofstream("tbl.txt") << "1,2\n";
    const std::string hex = "ALL VALUES ARE IN HEX\n";
    const std::string u1 = "usage: i2cr [devid [<offset | -1> [len]]]\n" + hex;
    const std::string u2 = "usage: i2cw devid <offset | -1> data ...\n" + hex;
    const std::string u3 = "usage: i2cf devid offset length byte\n" + hex;
    const std::string u5 = "w <offset | -1> <data> ...\n";
    const std::string tbl = "i2ctbl: usage\ni2ctbl (b|0) <file> [(-1|<tbl#>) [<itemlen> [<devsel> [<offset]]]]\n";
    debug_print = 0;
    // The i2c* commands read hex while devid, r, w and f take the base from the prefix, so "be" is
    // a byte to i2cw but not to w. In "de 1ff" the first byte is good and still nothing is sent:
    // all words are parsed before the transfer. 100000000 is 2^32, the first value past 32 bits.
    // The junk.txt and nul.txt cases use the default table, so their empty transfer lists also
    // show that the file is checked before the table select. /dev/zero has no end, hence the
    // demand for a regular file.
    run({
        {"i2cw offset", {"i2cw 22 zz de ad"}, "invalid offset zz\n" + u2, {}},
        {"i2cw byte", {"i2cw 22 4 zz 1ff"}, "invalid byte zz\n" + u2, {}},
        {"i2cw byte above ff", {"i2cw 22 4 de 1ff"}, "invalid byte 1ff\n" + u2, {}},
        {"i2cw negative byte", {"i2cw 22 4 -1"}, "invalid byte -1\n" + u2, {}},
        {"i2cw id", {"i2cw zz 4 de ad"}, "invalid devid zz\n" + u2, {}},
        {"i2cw id with junk", {"i2cw 2g 4 de ad"}, "invalid devid 2g\n" + u2, {}},
        {"i2cf offset", {"i2cf 22 zz 1 aa"}, "invalid offset zz\n" + u3, {}},
        {"i2cf byte above ff", {"i2cf 22 10 3 1a5"}, "invalid byte 1a5\n" + u3, {}},
        {"i2cr length", {"i2cr 50 0 1x"}, "invalid len 1x\n" + u1, {}},
        {"i2cr past 32 bits", {"i2cr 50 100000000"}, "invalid offset 100000000\n" + u1, {}},
        {"devid above 7f, then bytes in base 0",
         {"devid 0x122", "w 4 be ef"},
         "unable to parse devid!: Numerical result out of range\ndevid <devid> -- set devid to access with r/w/f\n"
         "invalid byte be\n" + u5,
         {}},
        {"w byte above ff", {"w 0 0x100"}, "invalid byte 0x100\n" + u5, {}},
        {"f byte", {"f 0 1 zz", "f 0 1 0x1ff"},
         "invalid byte zz\nf <offset> <length> <byte>\ninvalid byte 0x1ff\nf <offset> <length> <byte>\n", {}},
        {"r offset with junk", {"r 0x1q"}, "unable to parse start!: Invalid argument\n", {}},
        {"scan", {"i2cscan zz", "i2cscan 50 -1"},
         "invalid id zz\nusage: i2cscan [from [to]]\n" + hex + "invalid id -1\nusage: i2cscan [from [to]]\n" + hex,
         {}},
        {"i2ctbl device select", {"i2ctbl b tbl.txt -1 4 zz 10"}, tbl, {}},
        {"i2ctbl table above ff", {"i2ctbl b tbl.txt 100"}, tbl, {}},
        {"i2ctbl item length", {"i2ctbl b tbl.txt 0 4x"}, tbl, {}},
        {"i2ctbl offset", {"i2ctbl b tbl.txt 0 4 0 8g"}, tbl, {}},
        {"i2ctbl values that are no bytes", {"i2ctbl b bytes.txt -1 4 0 10"},
         "Error, line 1 of <bytes.txt>: 300 is not a byte value\n", {}},
        {"i2ctbl value with junk", {"i2ctbl b junk.txt"}, "Error, line 1 of <junk.txt>: 2x is not a byte value\n", {}},
        {"i2ctbl file holding a NUL", {"i2ctbl b nul.txt"}, "Error, line 2 of <nul.txt> holds a NUL byte\n", {}},
        {"i2ctbl device file", {"i2ctbl b /dev/zero -1"}, "Error, </dev/zero> is not a regular file\n", {}},
        {"i2ctbl folder", {"i2ctbl b ."}, "Error, <.> is not a regular file\n", {}},
    });
}

TEST_F(I2c, WritesTraceFlagsAndBytesWithDebugPrinting)
{
    std::string out = type({"i2cw 22 4 de ad"});
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the dump line open. The leading 5 is the word count of the command, its name
    // included.
    EXPECT_EQ(out.rfind("5: i2cw\nflags: write,100,crc_max_1\nwrite:\n[4] de ad ", 0), 0u) << out;
    EXPECT_NE(out.find("\n22 count 2 offset 4: ok (2)\n"), std::string::npos) << out;
    EXPECT_EQ(transfers(), std::vector<std::string>{"t1 22 4 2 f11 [de ad]"});
    sim_log_clear();
    // Reads back the two bytes just written, so the expected dump depends on the write above.
    out = type({"i2cr 22 4 2"});
    EXPECT_EQ(out.rfind("flags: 100,crc_max_1\n22 offset 4 count 2: ok (2):\nread:\n[4] de ad ", 0), 0u) << out;
    sim_log_clear();
    out = type({"i2cr 33"});
    // No device sits at 0x33. The command reports -1 and still prints its two-byte buffer, which
    // shows as zeros.
    EXPECT_NE(out.find("33 offset -1 count 2: failed (-1):\nread:\n[0] 00 00 "), std::string::npos) << out;
}

TEST_F(I2c, ScanProbesOnlyTheRangeAsked)
{
    // A value other than zero makes the byte the scan prints recognisable as the one read from
    // offset 0.
    eeprom->bytes[0] = 0x9c;
    debug_print = 0;
    // An id is normally probed with one byte at offset 0 and, if that fails, with two bytes
    // without offset, as for 51. Ids 21, 22, 70 and 71 go straight to the second form. Unlike
    // i2cr, the scan accepts ids above 7f: d0 & 7f is 50, so d0 finds the EEPROM yet is printed as
    // d0.
    run({
        {"one id", {"i2cscan 50"}, "scanning from 50 to 50: 50[9c]+ done\n", {"t1 50 0 1 f10"}},
        {"reversed range", {"i2cscan 60 50"}, "scanning from 60 to 50: done\n", {}},
        {"low ids skip the offset read", {"i2cscan 21 22"}, "scanning from 21 to 22: 22[0:0] done\n",
         {"t1 21 -1 2 f10", "t1 22 -1 2 f10"}},
        {"0x70 and 0x71 skip it too", {"i2cscan 70 71"}, "scanning from 70 to 71: done\n",
         {"t1 70 -1 2 f10", "t1 71 -1 2 f10"}},
        {"a silent id is tried without offset", {"i2cscan 51"}, "scanning from 51 to 51: done\n",
         {"t1 51 0 1 f10", "t1 51 -1 2 f10"}},
        {"an id above 7f addresses its low 7 bits", {"i2cscan d0"}, "scanning from d0 to d0: d0[9c]+ done\n",
         {"t1 50 0 1 f10"}},
    });
}

TEST_F(I2c, TableLoaderWritesItemsAndTheirRest)
{
    testsupport::in_temp_dir here;
    std::ofstream("tbl.txt") << "1,2,3,4,5\n";
    // Holds a lone word x, an empty line item and values spread over several lines. The loader is
    // expected to pass over the first two and collect 7, 8, 9, 10, 11.
    std::ofstream("two.txt") << "7, x,8\n9\n,\n10,11\n";
    std::ofstream("eight.txt") << "1,2,3,4,5,6,7,8\n";
    {
        // The inner scope closes the stream, which flushes it, before i2ctbl opens the file.
        std::ofstream many("many.txt");
        // One value more than the 256 offsets of a device, so it cannot fit even from offset 0.
        for (int i = 0; i < 257; i++)
            many << "1,";
    }
    // Lines of 1024 and 1025 characters, a number at their end.
    std::ofstream("edge.txt") << std::string(1021, ' ') << "123\n";
    // The good first line makes sure that the error counts lines, and that values already read are
    // not written when a later line is refused.
    std::ofstream("long.txt") << "1,2\n" << std::string(1022, ' ') << "123\n";
    const std::string usage = "i2ctbl: usage\ni2ctbl (b|0) <file> [(-1|<tbl#>) [<itemlen> [<devsel> [<offset]]]]\n";
    // By default the table number goes to offset 127 and the data to 128 in items of 4, so five
    // values become 4 bytes at 128 and 1 at 132, with a dot for each item. The device select is
    // added to 50: 8 gives 58, where nothing answers, and 30 gives 80, past the last id. Eight
    // values from f8 end exactly at ff; from f9 there is room for only seven.
    run({
        {"defaults", {"i2ctbl b tbl.txt"}, "Setting table to 00: Ok\nWriting <tbl.txt> to 50.80 @0 .. done\n",
         {"t1 50 127 1 f11 [00]", "t1 50 128 4 f11 [01 02 03 04]", "t1 50 132 1 f11 [05]"}},
        {"items carry across lines, no table, eeprom bus", {"i2ctbl e two.txt -1 3 0 10"},
         "Writing <two.txt> to 50.10 @-1 .. done\n", {"t2 50 16 3 f11 [07 08 09]", "t2 50 19 2 f11 [0a 0b]"}},
        {"item length above 16 refused before the file", {"i2ctbl b missing.txt 0 17"}, usage, {}},
        {"item length 0 refused", {"i2ctbl b tbl.txt 0 0"}, usage, {}},
        {"bad target", {"i2ctbl f tbl.txt"},
         "bad target f (want either [b]ackplane, [r]tc, [e]eprom, sfp[0], or sfp[1] [f]pga)\n" + usage, {}},
        {"missing file", {"i2ctbl b missing.txt"}, "Error, cannot open <missing.txt>\n", {}},
        {"table select fails", {"i2ctbl b tbl.txt 1 4 8"}, "Setting table to 01: Failed\n", {"t1 58 127 1 f11 [01]"}},
        {"device select past 7f", {"i2ctbl b tbl.txt 0 4 30"}, "invalid devid 80\n" + usage, {}},
        {"start offset past ff", {"i2ctbl b tbl.txt 0 4 0 100"}, usage, {}},
        {"the last eight offsets", {"i2ctbl b eight.txt -1 8 0 f8"}, "Writing <eight.txt> to 50.f8 @-1 . done\n",
         {"t1 50 248 8 f11 [01 02 03 04 05 06 07 08]"}},
        {"one offset too few", {"i2ctbl b eight.txt 0 8 0 f9"}, "Error, <eight.txt> holds more values than offsets f9-ff\n",
         {}},
        {"257 values from offset 0", {"i2ctbl b many.txt 0 16 0 0"},
         "Error, <many.txt> holds more values than offsets 00-ff\n", {}},
        {"a line of 1024 characters", {"i2ctbl b edge.txt -1"}, "Writing <edge.txt> to 50.80 @-1 . done\n",
         {"t1 50 128 1 f11 [7b]"}},
        {"a longer line is refused before the table select", {"i2ctbl b long.txt"},
         "Error, line 2 of <long.txt> is longer than 1024 characters\n", {}},
    });
    // Set up after the table above because it makes the EEPROM take just two bytes of a write. The
    // log then shows the requested length 4 with the two bytes that went through, and the loader
    // stops without sending the fifth value.
    sim_short(TARGET_BACKPLANE, 0x50, 2, 1);
    run({{"short write", {"i2ctbl b tbl.txt -1"}, "Writing <tbl.txt> to 50.80 @-1 Error writing  done\n",
          {"t1 50 128 4 f11 [01 02]"}}});
}

TEST_F(I2c, ByteRoutinesGoToTheBackplane)
{
    regs->bytes[3] = 0x5e;
    // Target and flags are set to values the routines must not pick up: the expected transfers
    // still show t1, and f2 or f3 in place of anything taken from i2c_flags.
    i2c_target = TARGET_RTC;
    i2c_flags = I2C_F_400 | I2C_F_CRC;
    uint8_t v = 0;
    // These are direct calls rather than typed commands, so the test captures stdout itself.
    testing::internal::CaptureStdout();
    EXPECT_EQ(i2cr_byte(0x22, 3, &v), 0);
    EXPECT_EQ(i2cw_byte(0x22, 4, 0x77), 0);
    // From here on successes are silent but failures still print. The last read therefore adds
    // nothing to the captured text, and the first FAIL follows straight on the write line, which
    // has no newline.
    debug_print = 0;
    EXPECT_EQ(i2cr_byte(0x23, 3, &v), -1);
    EXPECT_EQ(i2cw_byte(0x23, 4, 1), -1);
    EXPECT_EQ(i2cr_byte(0x22, 3, &v), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\trd devid 22 reg 3 -- data 0x5e -- RD OK\n"
              "\twr devid 22 reg 4 -- data 0x77 -- WR OK"
              " -- RD FAIL\n"
              " -- WR FAIL");
    EXPECT_EQ(v, 0x5e);
    EXPECT_EQ(transfers(), (std::vector<std::string>{"t1 22 3 1 f2", "t1 22 4 1 f3 [77]", "t1 23 3 1 f2",
                                                     "t1 23 4 1 f3 [01]", "t1 22 3 1 f2"}));
}

// Several rows share a field of bits, so setting a row has to replace the field while unsetting
// clears just that row's own bits. Removing 400 from 800 leaves 100. Setting CRC_MAX_256 over
// 0x30000 must give 0x60000; merely adding the bits would give 0x70000.
TEST_F(I2c, FlagTable)
{
    struct flag_case {
        const char *name;
        uint32_t before;
        const char *line;
        uint32_t after;
        std::string out;
    } cases[] = {
        {"an abbreviation takes the first row it fits", I2C_F_100, "set-flag 4", I2C_F_400, ""},
        {"unset clears only the row's bits", I2C_F_800, "unset-flag 400", I2C_F_100, ""},
        {"crc is not a crc_max row", I2C_F_100 | 0x30000, "set-flag crc", I2C_F_100 | 0x34000, ""},
        {"crc_max rows replace each other", I2C_F_100 | 0x30000, "set-flag CRC_MAX_256", I2C_F_100 | 0x60000, ""},
        {"read-only", I2C_F_100, "set-flag write", I2C_F_100,
         "sorry, that flag is read-only, setting it for all accesses would be bad!\n"},
        {"unknown", I2C_F_100, "set-flag 12", I2C_F_100, "unknown flag 12\n"},
        {"one argument only", I2C_F_100, "unset-flag", I2C_F_100, "set-flag <flag name>\nunset-flag <flag name>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own starting flags, so these rows, unlike those of run(), do not
        // depend on their order.
        i2c_flags = c.before;
        EXPECT_EQ(type({c.line}), c.out);
        EXPECT_EQ(i2c_flags, c.after);
    }
    i2c_flags = I2C_F_100;
    std::string list = type({"list-flags"});
    // One line for each flag, so adding a row to the flag table changes this count.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 20);
    EXPECT_NE(list.find("             100  (set)  (rw) Speed 100\n"), std::string::npos) << list;
    // Shown as set although i2c_flags holds only the speed: a zero crc_max field is itself the
    // value of this row.
    EXPECT_NE(list.find("       crc_max_1  (set)  (rw) CRC max packet size= 1 \n"), std::string::npos);
    EXPECT_NE(list.find("          offset (unset) (ro) Do read/write with offset\n"), std::string::npos);
    size_t set = 0;
    // The blank and bracket in the pattern keep "(unset)" from matching. The two hits are the
    // speed and crc_max_1.
    for (size_t at = list.find(" (set) "); at != std::string::npos; at = list.find(" (set) ", at + 1))
        set++;
    EXPECT_EQ(set, 2u);
    testing::internal::CaptureStdout();
    // The names come out in an order of their own rather than the order of the operands here,
    // separated by commas and without a newline.
    i2c_print_flags(0x70000 | I2C_F_25 | I2C_F_WRITE | I2C_F_16B_ADDR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "16b_addr,write,25,crc_max_128");
}

TEST_F(I2c, TargetAndDebugPrinting)
{
    const std::string pad(15 * 3 + 1, ' ');
    const std::string bad = "bad target f (want either [b]ackplane, [r]tc, [e]eprom, sfp[0], or sfp[1] [f]pga)\n";
    debug_print = 0;
    // The cases build on each other. After the refused f the read still goes to t1, so a bad name
    // leaves the target alone. Both r and e report rtc/eeprom, and the read after e lands on t2.
    run({
        {"at start", {"set-target"}, "target is backplane\n", {}},
        {"f is refused", {"set-target f", "i2cr 50 0 1"}, bad + "target is backplane\nread:\n[0] 00" + pad + ".\n", {"t1 50 0 1 f10"}},
        {"the others", {"set-target r", "set-target 0", "set-target 1", "set-target e", "i2cr 50 0 1"},
         "target is rtc/eeprom\ntarget is sfp0\ntarget is sfp1\ntarget is rtc/eeprom\nread:\n[0] 00" + pad + ".\n",
         {"t2 50 0 1 f10"}},
        {"two arguments", {"set-target b x"},
         "set-target\nset-target <[b]ackplane, [r]tc, [e]eprom, sfp[0], or sfp[1] [f]pga>\n", {}},
    });
    EXPECT_EQ(type({"debug-print on", "debug-print x", "debug-print off", "debug-print"}),
              "debug print ON\nusage: debug-print on/off\ndebug print OFF\nusage: debug-print on/off\n");
    // The last line typed was a bare debug-print, so this also shows that the usage path leaves
    // the setting as it was.
    EXPECT_EQ(debug_print, 0);
}

int counting_access(i2c_cmd *cmd)
{
    // The count outlives the call and is never reset, so the 01 expected below belongs to the
    // first call in the process. Another use ahead of it would shift that value.
    static int calls;
    calls++;
    memset(cmd->data, calls, cmd->len);
    // Returning the full length is what the commands take as success.
    return static_cast<int>(cmd->len);
}

TEST_F(I2c, ToasterCommandsUseTheirTarget)
{
    std::string dump = "[0] 01 02" + std::string(14 * 3 + 1, ' ') + "..\n";
    // The first case points devid at 0x50 and later ones rely on it until 0x33 replaces it. Plain
    // numbers are decimal here, so 256 is the first offset refused, while -1 is accepted and
    // printed in hex as its 32-bit pattern. Tracing is still on, yet these commands print no flags
    // line.
    run({
        {"devid", {"devid 0x50"}, "DEVID 0x70 -> 0x50\n", {}},
        {"write then read", {"w 0 1 2", "r 0 2"},
         "[WRITE device 0x50]: offset 0 (0x0) count 2: OK:\n" + dump +
             "[READ device 0x50]: offset 0 (0x0) count 2: OK:\n" + dump,
         {"t1 50 0 2 f11 [01 02]", "t1 50 0 2 f10"}},
        {"offset out of range", {"r 300", "w -2 1", "f 256 1 1"},
         "invalid offset 300, expected -1 or [0-255]\ninvalid offset -2, expected -1 or [0-255]\n"
         "invalid offset 256, expected -1 or [0-255]\n",
         {}},
        {"bad numbers", {"r zz", "r 0 zz", "devid q"},
         "unable to parse start!: Invalid argument\nunable to parse length!: Invalid argument\n"
         "unable to parse devid!: Invalid argument\ndevid <devid> -- set devid to access with r/w/f\n",
         {}},
        {"length out of range", {"r 0 257", "f 0 -1 0"},
         "invalid length 257, expected 0-256\ninvalid length -1, expected 0-256\n", {}},
        {"fill", {"f 0x10 3 0xff"},
         "[WRITE device 0x50]: offset 16 (0x10) count 3: OK:\n[10] ff ff ff" + std::string(13 * 3 + 1, ' ') +
             "...\n",
         {"t1 50 16 3 f11 [ff ff ff]"}},
        {"failed read", {"devid 0x33", "r -1 1"},
         "DEVID 0x50 -> 0x33\n[READ device 0x33]: offset -1 (0xffffffff) count 1: FAILED!\n", {"t1 33 -1 1 f10"}},
        {"usage lines", {"r 1 2 3", "w 1", "f 1 2", "devid"},
         "r <offset | -1> [<length>] -- read register\nw <offset | -1> <data> ...\nf <offset> <length> <byte>\n"
         "devid <devid> -- set devid to access with r/w/f\n",
         {}},
    });
    // argv takes char *, so the words are writable arrays instead of string literals.
    char w0[] = "f", w1[] = "1";
    char *argv[] = {w0, w1, nullptr};
    testing::internal::CaptureStdout();
    // Called directly because typed lines give back only the printed text, not the return value.
    EXPECT_EQ(the_f_cmd(&direct_toaster, 2, argv), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "f <offset> <length> <byte>\n");

    // Another target's access function, never the bus's.
    toaster other = {0x41, 7, counting_access};
    char r0[] = "r", r1[] = "5", r2[] = "1";
    char *rargv[] = {r0, r1, r2, nullptr};
    testing::internal::CaptureStdout();
    // The id in the output and the byte 01 both come from the toaster passed in, not from
    // direct_toaster, which still holds 0x33.
    EXPECT_EQ(the_r_cmd(&other, 3, rargv), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[READ device 0x41]: offset 5 (0x5) count 1: OK:\n[5] 01" +
                                                          std::string(15 * 3 + 1, ' ') + ".\n");
    // The last case of run() moved nothing and left the log empty, so an entry here could only
    // come from the two direct calls.
    EXPECT_TRUE(transfers().empty());
}

}  // namespace
