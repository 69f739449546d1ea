// The FPGA register commands against the kit's FPGA window, and the bus
// timing statistics: what they print and the register accesses they made.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "libhearth/timing.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The comma operator runs sim_private_ipc() during static initialization, ahead of the first
// SetUp, and the bool only carries the call. SetUp names it so that it counts as used.
const bool fpga_regs_own_ipc = (sim_private_ipc(), true);

// One FPGA register access as "r|w addr/width value".
std::string fpga_regs_access(const sim_log_entry &e)
{
    // Folds the bytes with the most significant first, so 11 22 33 44 becomes 0x11223344 and an
    // entry without bytes gives 0. Four bytes are the limit: a fifth would push the first out of
    // the 32 bits.
    uint32_t v = 0;
    for (uint8_t b : e.bytes)
        v = v << 8 | b;
    char text[64];
    snprintf(text, sizeof text, "%c %x/%u %x", (e.flags & FPGA_F_WRITE) ? 'w' : 'r', static_cast<unsigned>(e.offset),
             e.len, v);
    return text;
}

// Keeps only the 'F' entries, in log order. The log grows until sim_log_clear(), so a test clears
// it before the command it wants to judge.
std::vector<std::string> fpga_regs_accesses(void)
{
    std::vector<std::string> out;
    for (const auto &e : sim_log())
        if (e.kind == 'F')
            out.push_back(fpga_regs_access(e));
    return out;
}

// Feeds one typed line to the shell and returns what it wrote to stdout. The handler's result is
// dropped, so only text and accesses are judged.
std::string fpga_regs_type(const std::string &line)
{
    testing::internal::CaptureStdout();
    rigsh_handle_line(line.c_str(), 0);
    return testing::internal::GetCapturedStdout();
}

// A final newline adds no empty line at the end, and empty text gives an empty vector, which a
// caller must check before indexing.
std::vector<std::string> fpga_regs_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class FpgaRegs : public testing::Test {
protected:
    void SetUp() override
    {
        (void)fpga_regs_own_ipc;
        sim_begin();
        sim_attach(sim_target(TARGET_BACKPLANE), 0x50, sim_regfile(256));
        const i2c_driver *list[] = {&i2c_sim_driver, nullptr};
        // A failed probe ends SetUp here and skips the test body, but TearDown still runs.
        ASSERT_EQ(i2c_probe(list), 0);
        i2c_target = TARGET_BACKPLANE;
        i2c_flags = I2C_F_100;
        debug_print = 0;
        rigsh_register_all();
        sim_log_clear();
    }
    void TearDown() override
    {
        rigsh_fini();
        debug_print = 1;
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }
};

TEST_F(FpgaRegs, ReadsAndWritesItemsOfTheirWidth)
{
    sim_fpga_poke(0x10, 4, 0x11223344);
    sim_fpga_poke(0x14, 4, 0x55667788);
    sim_fpga_poke(0x30, 2, 0xBEEF);
    // The rows share one FPGA window and run in order: the last one reads back what the byte write
    // stored. For the refused '1 ab 1ff' the empty access list is the proof that the valid bytes
    // before the bad one were not written either.
    struct {
        const char *name;
        const char *line;
        std::string out;
        std::vector<std::string> accesses;
    } cases[] = {
        {"two words, offset and count in hex", "fpgar l 10 2",
         "offset 16(0x10) count 2 (8 bytes): ok (8):\n0x10: 0x11223344\n0x14: 0x55667788\n",
         {"r 10/4 11223344", "r 14/4 55667788"}},
        {"count defaults to one", "fpgar s 30", "offset 48(0x30) count 1 (2 bytes): ok (2):\n0x30: 0xbeef\n",
         {"r 30/2 beef"}},
        {"a short write", "fpgaw s 20 1234", "offset 32(0x20) count 1 (2 bytes): ok (2):\n0x20: 0x1234\n",
         {"w 20/2 1234"}},
        {"bytes, one write each", "fpgaw b 8 1 ab ff",
         "offset 8(0x8) count 3 (3 bytes): ok (3):\n0x8: 0x1\n0x9: 0xab\n0xa: 0xff\n",
         {"w 8/1 1", "w 9/1 ab", "w a/1 ff"}},
        {"a value past its width is refused, not cut", "fpgaw b 8 1 ab 1ff",
         "fpgaw: data '1ff' is not 0-ff (hexadecimal) (1 bytes wide)\nusage: fpgaw b,s,l <offset> <data>...\n", {}},
        {"a word that is no number", "fpgar b zz",
         "fpgar: offset 'zz' is not 0-ffffffff (hexadecimal)\nusage: fpgar b,s,l <offset> [<count>]\n", {}},
        {"read them back", "fpgar b 8 3", "offset 8(0x8) count 3 (3 bytes): ok (3):\n0x8: 0x1\n0x9: 0xab\n0xa: 0xff\n",
         {"r 8/1 1", "r 9/1 ab", "r a/1 ff"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_log_clear();
        EXPECT_EQ(fpga_regs_type(c.line), c.out);
        EXPECT_EQ(fpga_regs_accesses(), c.accesses);
    }
    EXPECT_EQ(sim_fpga_peek(0x20, 2), 0x1234u);
}

TEST_F(FpgaRegs, BadArgumentsAndRefusedAccesses)
{
    const std::string read_usage = "usage: fpgar b,s,l <offset> [<count>]\n";
    const std::string write_usage = "usage: fpgaw b,s,l <offset> <data>...\n";
    // The count is in items but the limit is in bytes: 0x4000 words of 4 are 0x10000 bytes, one
    // more than 0xffff. 0x40000000 words are 2^32 bytes, which 32-bit arithmetic would turn into 0
    // and let through.
    struct {
        const char *name;
        const char *line;
        std::string out;
    } cases[] = {
        {"unknown size", "fpgar q 0", "fpgar: 'q' is not b or s or l\n" + read_usage},
        {"unknown write size", "fpgaw w 0 1", "fpgaw: 'w' is not b or s or l\n" + write_usage},
        {"a size letter with more behind it", "fpgaw bx 0 1", "fpgaw: 'bx' is not b or s or l\n" + write_usage},
        {"fpgar alone", "fpgar", "fpgar: 0 words, which no form of the command takes\n" + read_usage},
        {"fpgar with two counts", "fpgar b 0 1 2", "fpgar: 4 words, which no form of the command takes\n" + read_usage},
        {"fpgaw without data", "fpgaw b 0", "fpgaw: 2 words, which no form of the command takes\n" + write_usage},
        {"more than one command carries", "fpgar l 0 4000",
         "count 0x4000 is too large: at most 0xffff bytes at a time\n"},
        {"a count that wraps 32 bits", "fpgar l 0 40000000",
         "count 0x40000000 is too large: at most 0xffff bytes at a time\n"},
        // The driver refuses the whole command: the listing shows the zeroed buffer.
        {"past the window", "fpgar l fffc 2",
         "offset 65532(0xfffc) count 2 (8 bytes): failed (-3):\n0xfffc: 0x0\n0x10000: 0x0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_log_clear();
        EXPECT_EQ(fpga_regs_type(c.line), c.out);
        // Holds for the window row too: the command is refused before even the word at 0xfffc is
        // read.
        EXPECT_TRUE(fpga_regs_accesses().empty());
    }
}

TEST_F(FpgaRegs, StatsListsTheBusTimingsAndResetClearsThem)
{
    const std::string header = "   times    min      max      avg          desc";
    const std::string idle = "       0     -        -        -   \t";
    // Drops timings collected before this point, or the count of 1 expected below might not hold.
    EXPECT_EQ(fpga_regs_type("reset-stats"), "");
    fpga_regs_type("i2cr 50 0 1");

    std::vector<std::string> lines = fpga_regs_lines(fpga_regs_type("stats"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], header);
    std::vector<std::string> names;
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string &l = lines[i];
        size_t tab = l.find('\t');
        ASSERT_NE(tab, std::string::npos) << l;
        std::string name = l.substr(tab + 1);
        names.push_back(name);
        if (name != "I2C Read") {
            EXPECT_EQ(l, idle + name);
            continue;
        }
        // "%8ju %8.8s %8.8s %8.8s": one read, so its minimum, maximum and
        // average are one duration.
        ASSERT_EQ(tab, 35u) << l;
        // The 8-character columns start at 0, 9, 18 and 27 with a space between, which puts the
        // tab at 4 * 8 + 3 = 35.
        EXPECT_EQ(l.substr(0, 9), "       1 ");
        EXPECT_EQ(l.substr(9, 8), l.substr(18, 8));
        EXPECT_EQ(l.substr(9, 8), l.substr(27, 8));
        // A measured duration carries a unit with one of these letters; the dash of an idle line
        // has none.
        EXPECT_NE(l.substr(9, 8).find_first_of("nums"), std::string::npos) << l;
    }
    // Checks presence only, whatever the order or extra timings. Finding I2C Read here also proves
    // that its branch in the loop above ran.
    for (const char *name :
         {"I2C Read", "I2C Write", "SPI Read", "SPI Write", "FPGA Read", "FPGA Write", "FPGA Atomic"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    EXPECT_EQ(fpga_regs_type("reset-stats"), "");
    lines = fpga_regs_lines(fpga_regs_type("stats"));
    // Equal sizes keep names[i - 1] in range below. I2C Read must now be idle like the rest, with
    // the lines in the same order as before.
    ASSERT_EQ(lines.size(), names.size() + 1);
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_EQ(lines[i], idle + names[i - 1]);
}

}  // namespace
