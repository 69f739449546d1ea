// The gqz register commands in-process against the GbE switch module model
// in slot 1 (device 0x20), on the manual clock: the bytes each access puts
// on the module's indirect access registers, what the switch chip and its
// PHYs hold afterwards, what the commands print, and the access histories;
// the VLAN table walks and the register tests, stopped through the bus.
#include "rigsh/gqz.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/vx520_hbnqz.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The comma expression runs sim_private_ipc() during static initialisation, before a test body can
// touch the simulator, and leaves true as the value. SetUp names the variable only so that it
// counts as used.
const bool gqz_own_ipc = (sim_private_ipc(), true);

// A list closed by a null pointer: SetUp hands it to i2c_probe without a count, so the last
// element has to stay nullptr when a driver is added.
const i2c_driver *const gqz_sim_drivers[] = {&i2c_sim_driver, nullptr};

constexpr uint32_t GQZ_TEST_SLOT = 1;
constexpr uint32_t GQZ_TEST_DEV = 0x20;
// The module's registers as its manual numbers them.
constexpr int32_t GQZ_T_CMD = 0xD1, GQZ_T_COUNTER = 0xAA;
// Command bytes for GQZ_T_CMD. Writing one of them starts the access, which is why it comes after
// the two address bytes and the four data bytes in the expected write lists below.
constexpr uint8_t GQZ_T_WRITE = 0x01, GQZ_T_READ = 0x05, GQZ_T_PHY_READ = 0x11;
// Written to GQZ_T_COUNTER to hold a counter for reading. A completed read puts the register back
// to 0x00; one that gives up leaves this byte in place.
constexpr uint8_t GQZ_T_LATCH = 0x40;

using gqz_bytes = std::vector<uint8_t>;
// (register, byte) of each write to the module, in order.
using gqz_writes = std::vector<std::pair<int32_t, uint8_t>>;

// What a command printed, and what it answered.
struct gqz_run_result {
    std::string out;
    int rc;
};

// A switch access as the model took it: block, sub-block, register and,
// for writes and PHY reads, the data word.
struct gqz_access {
    uint8_t cmd;
    uint32_t block, sub, reg, word;
};

// Undoes the packing of the two address bytes. The second byte holds the block in bits 7-5, the
// sub-block in bits 4-1 and the register's top bit in bit 0; the first holds the register's low
// seven bits, shifted up by one. For F4 24: 0x24 >> 5 is block 1, (0x24 >> 1) & 0x0F is sub-block
// 2, and 0xF4 >> 1 is register 0x7A.
gqz_access gqz_decode(const sim_hbnqz_block::zbt_command &c)
{
    const auto &b = c.bytes;
    gqz_access a = {c.cmd, static_cast<uint32_t>(b[1] >> 5), static_cast<uint32_t>((b[1] >> 1) & 0x0F),
                    static_cast<uint32_t>(b[0] >> 1 | (b[1] & 1) << 7), 0};
    // The data word follows the two address bytes, least significant byte first. A command
    // recorded with fewer than six bytes keeps the word at 0 instead of reading past its end.
    if (b.size() >= 6)
        a.word = get_le32(&b[2]);
    return a;
}

// Splits at newlines and keeps empty lines, which the failure tests count. A newline at the very
// end adds no extra element, while a last line without one still counts, as the timing lines of
// the VLAN table commands need.
std::vector<std::string> gqz_lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

int gqz_count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    int n = 0;
    // Each comparison adds 0 or 1. A line shorter than the prefix is compared whole, so it simply
    // does not match.
    for (const auto &l : lines)
        n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// Gives each test a freshly built chassis, a clock that moves only when the code under test
// pauses, empty histories and an empty transfer log. Tests drive commands through run() and then
// compare three views: the bytes on the bus (writes), the commands the switch took (accesses) and
// the model's final state (m).
class GqzCmds : public testing::Test {
protected:
    // Points into the simulated chassis built by SetUp. The fixture never frees it, and it is null
    // until the chassis is up.
    sim_hbnqz_block *m = nullptr;

    void SetUp() override
    {
        (void)gqz_own_ipc;
        // The order matters: the chassis must exist before its module can be looked up and before
        // the I2C drivers are probed, and the histories and the log are reset last so that a test
        // sees only its own traffic.
        sim_begin();
        sim_chassis_desc desc;
        std::string error;
        ASSERT_EQ(0, sim_chassis_parse(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                                           "slots": [{"slot": 1, "board_id": 568}]})",
                                       &desc, &error))
            << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(desc, &unplaced);
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
        m = sim_hbnqz_of(GQZ_TEST_SLOT);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(i2c_probe(gqz_sim_drivers), 0);
        debug_print = 0;
        rigsh_register_all();
        timespec tod{1000000, 0}, mono{5000, 0};
        clock_manual_start(&tod, &mono);
        // The two histories are globals, so without this reset the cursors left by one test would
        // decide which entries the next one fills.
        gqz_written = {};
        gqz_read = {};
        // The limit has to exceed the longest log a test inspects. In the never-ready counter
        // test, 64 counters at 502 transfers each already make 32128 entries, and that test looks
        // at the tail.
        sim_log_limit(40000);
        sim_log_clear();
    }
    void TearDown() override
    {
        // TearDown runs even if an assertion ended SetUp early, and then the manual clock may
        // never have been started.
        if (clock_manual_running())
            clock_manual_stop();
        kit_shell::end();
        debug_print = 1;
    }

    // Runs one command line as the shell would, with its answer.
    static gqz_run_result run(const std::string &line)
    {
        // rigsh_split takes a writable char buffer, so the line is copied and given its own
        // terminator. The copy stays alive until rigsh_parse has returned.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        // One element more than the limit passed to rigsh_split.
        char *words[RIGSH_MAX_WORDS + 1];
        int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
        testing::internal::CaptureStdout();
        int rc = rigsh_parse(n, words);
        return {testing::internal::GetCapturedStdout(), rc};
    }

    // Every I2C transfer with the module, written or read.
    static std::vector<sim_log_entry> module_xfers(void)
    {
        std::vector<sim_log_entry> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && e.dev == GQZ_TEST_DEV)
                out.push_back(e);
        return out;
    }

    // Flattens the write transfers into single bytes, numbering the bytes of a longer transfer
    // upwards from its offset. The result therefore does not show how bytes were grouped; a test
    // that cares about grouping looks at module_xfers() itself.
    static gqz_writes writes(void)
    {
        gqz_writes out;
        for (const sim_log_entry &e : module_xfers())
            if (e.flags & I2C_F_WRITE)
                for (size_t i = 0; i < e.bytes.size(); i++)
                    out.emplace_back(e.offset + static_cast<int32_t>(i), e.bytes[i]);
        return out;
    }

    // Decodes every command the switch model has logged since zbt_log was last cleared. Transfers
    // that never became a switch command, such as status looks, do not appear here.
    std::vector<gqz_access> accesses(void) const
    {
        std::vector<gqz_access> out;
        for (const auto &c : m->zbt_log)
            out.push_back(gqz_decode(c));
        return out;
    }
};

TEST_F(GqzCmds, RegisterWritePutsAddressDataAndGoOnTheBus)
{
    gqz_run_result r = run("gqzmw 20 1 2 7a 00 00 00 01");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "") << "a write prints nothing";
    // The address is 0x7A << 1 = 0xF4 and 1 << 5 | 2 << 1 = 0x24. The data 00 00 00 01 is typed
    // most significant byte first but goes out least significant first, so 0x01 lands in 0xD4. The
    // command byte closes the list.
    gqz_writes expected = {{0xD2, 0xF4}, {0xD3, 0x24}, {0xD4, 0x01}, {0xD5, 0x00},
                           {0xD6, 0x00}, {0xD7, 0x00}, {0xD1, GQZ_T_WRITE}};
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(m->zbt_get(1, 2, 0x7A), 0x00000001u);
    EXPECT_EQ(gqz_written.value[0], 0x00000001u);
    EXPECT_EQ(gqz_written.cursor, 1u);
    EXPECT_EQ(gqz_read.cursor, 0u);
}

TEST_F(GqzCmds, RegisterReadOfAHighRegisterSetsBit0OfTheSecondAddressByte)
{
    m->zbt_set(1, 0, 0x80, 0x12345678);
    gqz_run_result r = run("gqzmr 20 1 0 80");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "1 0 80 12345678\n");
    // Register 0x80 has its low seven bits clear, so the first address byte is 0x00, and its bit 7
    // moves into the second: 1 << 5 | 0 << 1 | 1 = 0x21. A read clears the four data registers as
    // well, which gives it the same seven writes as a write.
    gqz_writes expected = {{0xD2, 0x00}, {0xD3, 0x21}, {0xD4, 0}, {0xD5, 0}, {0xD6, 0}, {0xD7, 0}, {0xD1, GQZ_T_READ}};
    EXPECT_EQ(writes(), expected);
    // The answer is read most significant byte first.
    std::vector<int32_t> reads;
    // Reads of GQZ_T_CMD are the busy looks, whose number depends on how long the model stays
    // busy, so they are left out and only the data reads remain.
    for (const sim_log_entry &e : module_xfers())
        if (!(e.flags & I2C_F_WRITE) && e.offset != GQZ_T_CMD)
            reads.push_back(e.offset);
    EXPECT_EQ(reads, (std::vector<int32_t>{0xDB, 0xDA, 0xD9, 0xD8}));
    EXPECT_EQ(gqz_read.value[0], 0x12345678u);
    EXPECT_EQ(gqz_read.cursor, 1u);
}

TEST_F(GqzCmds, PhyReadSendsTheMiiWordWithTheReadFlag)
{
    gqz_run_result r = run("gqzipr 20 5 2");
    EXPECT_EQ(r.rc, 0);
    // PHY accesses go through block 3, register 1, hence 0x02 and 0x60. The data word is the read
    // flag 0x04000000, the PHY shifted by 21 and the register shifted by 16: 5 << 21 | 2 << 16 |
    // 0x04000000 = 0x04A20000, sent low byte first as 00 00 A2 04.
    gqz_writes expected = {{0xD2, 0x02}, {0xD3, 0x60}, {0xD4, 0x00}, {0xD5, 0x00},
                           {0xD6, 0xA2}, {0xD7, 0x04}, {0xD1, GQZ_T_PHY_READ}};
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(r.out, "5 2 FFFF\n") << "no internal PHY answers at address 5";

    m->phy_regs[5][2] = 0x0141;
    m->phy_regs[1][0x1e] = 0xBEEF;
    EXPECT_EQ(run("gqzepr 20 5 2").out, "5 2 0141\n");
    // The command takes the register in hex but the answer shows it in decimal, so 1e comes back
    // as 30.
    EXPECT_EQ(run("gqzipr 20 1 1e").out, "1 30 BEEF\n");
    // Three PHY reads have been made. The first two filled entries 0 and 1 and left the cursor at
    // 2; the third took 2 mod 2 = 0, overwrote entry 0 with BEEF and left the cursor at 1.
    EXPECT_EQ(gqz_read.value[0], 0xBEEFu) << "the PHY reads take entries 0 and 1";
    EXPECT_EQ(gqz_read.value[1], 0x0141u);
    EXPECT_EQ(gqz_read.cursor, 1u);
}

TEST_F(GqzCmds, PhyWritesReachTheirPhyAndOneByteIsTheLowByte)
{
    struct {
        const char *name, *line;
        uint32_t phy, reg;
        uint16_t value;
        // 0x60 is block 3 with sub-block 0, the internal PHYs; 0x62 is 3 << 5 | 1 << 1, the same
        // block with sub-block 1, the external ones.
        uint8_t address_high;  // 0xD3: block 3, the MII sub-block
    } cases[] = {
        {"external page register", "gqzepw 20 4 1f 1", 4, 0x1F, 0x0001, 0x62},
        {"internal, two bytes", "gqzipw 20 0 4 12 34", 0, 0x04, 0x1234, 0x60},
        {"internal, one byte", "gqzipw 20 1 3 5a", 1, 0x03, 0x005A, 0x60},
        {"external, two bytes", "gqzepw 20 5 1f ab cd", 5, 0x1F, 0xABCD, 0x62},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_log_clear();
        gqz_run_result r = run(c.line);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(m->phy_regs[c.phy][c.reg], c.value);
        // The seven writes run 0xD2 to 0xD7 and then 0xD1, so w[1] is the second address byte,
        // w[5] the top data byte in 0xD7 and w[6] the command. Bit 2 of 0xD7 is bit 26 of the data
        // word, the flag that a PHY read sets.
        gqz_writes w = writes();
        ASSERT_EQ(w.size(), 7u);
        EXPECT_EQ(w[1], std::make_pair(int32_t{0xD3}, c.address_high));
        EXPECT_EQ(w[6], std::make_pair(int32_t{0xD1}, GQZ_T_WRITE));
        EXPECT_EQ(w[5].second & 0x04, 0) << "no read flag";
    }
}

// Register writes and PHY writes share one history and one cursor, but register writes use eight
// entries and PHY writes two. The cursor is reduced by the size of the current kind when an entry
// is taken, then set to that entry plus one; it may therefore stand at 8 or 2 between commands.
TEST_F(GqzCmds, HistoriesWrapTheirCursorsByTheirOwnSize)
{
    for (int i = 1; i <= 9; i++)
        run("gqzmw 20 1 0 10 00 00 00 " + std::to_string(i));
    EXPECT_EQ(gqz_written.value[0], 9u) << "the ninth write wrapped to entry 0";
    EXPECT_EQ(gqz_written.value[7], 8u);
    EXPECT_EQ(gqz_written.cursor, 1u);
    // The cursor is 1 after the ninth register write, so this PHY write takes entry 1 and moves
    // the cursor to 2. The next PHY write finds 2 mod 2 = 0 and returns to entry 0.
    run("gqzipw 20 0 1b 77");
    EXPECT_EQ(gqz_written.value[1], 0x77u) << "cursor 1 mod 2";
    EXPECT_EQ(gqz_written.cursor, 2u);
    run("gqzepw 20 4 1b 66");
    EXPECT_EQ(gqz_written.value[0], 0x66u) << "cursor 2 mod 2";
    EXPECT_EQ(gqz_written.cursor, 1u);
}

// Every refusal must come before the first transfer and before the history moves, so each line is
// checked for its answer, its exact text and an untouched bus, and both cursors must still be 0 at
// the end.
TEST_F(GqzCmds, BadWordsAreRefusedWithTheUsageAndNoTransfer)
{
    const std::string hex = "ALL VALUES ARE IN HEX\n";
    const std::string mr = "usage: gqzmr devid block subblock reg_addr\n" + hex;
    const std::string mw =
        "usage: gqzmw devid block subblock reg_addr data[31:24] data[23:16] data[15:8] data[7:0]\n" + hex;
    const std::string range = "devid must be between 0x20 and 0x2f, inclusive\n";
    // The rows cover too few and too many words, words that are not hex, and values too large for
    // their field. A value must be refused and not cut down: 8 << 5 is 0x100, which in one address
    // byte would select block 0.
    struct {
        const char *line;
        std::string out;
    } cases[] = {
        {"gqzmr 20 8 0 0", mr},  // block 8 would address block 0
        {"gqzmr 20 1 10 0", mr},  // sub-block 0x10 would address 0
        {"gqzmr 20 1 0 100", mr},
        {"gqzmr 20 1 0", mr},
        {"gqzmr zz 1 0 0", mr},
        {"gqzmw 20 1 2 7a 1 2 3", mw},
        {"gqzmw 20 1 2 7a 1 2 3 4 5", mw},
        {"gqzmw 20 1 2 7a 100 0 0 1", mw},
        {"gqzipr 20 0", "usage: gqzipr devid phy_addr phy_reg\n" + hex},
        {"gqzepw 20 4 0 1 2 3", "usage: gqzepw devid phy_addr phy_reg data[15:8] data[7:0]\n" + hex},
        {"gqzipw 20 0 0 100", "usage: gqzipw devid phy_addr phy_reg data[15:8] data[7:0]\n" + hex},
        {"gqzphy 30 1", range},
        {"gqzphy 20", "usage: gqzphy devid phy_address (0-7)\n" + hex},
        {"gqzsw 20 8 0", "usage: gqzsw devid block sub-block\n" + hex},
        {"gqzsw 1f 1 0", range},
        {"gqzq 30", range},
        {"gqzv", "usage: gqzv devid\n" + hex},
        {"gqzcntr 20 x", "usage: gqzcntr devid full\n" + hex},
        {"gqzcntr 2f0 1", range},
        {"gqz-prog-regs", "usage: gqzreg devid \n" + hex},
        {"gqz-show-regs 20 1", "usage: gqz-show-regs devid\n" + hex},
        {"gqz-dump 10", range},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Cleared for each row, so that a transfer found below belongs to this line alone.
        sim_log_clear();
        gqz_run_result r = run(c.line);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(module_xfers().empty());
    }
    EXPECT_EQ(gqz_written.cursor, 0u);
    EXPECT_EQ(gqz_read.cursor, 0u);
}

TEST_F(GqzCmds, PhyDumpTakesTheExternalPathForAddresses4And5Only)
{
    struct {
        const char *line;
        uint32_t sub;
    } cases[] = {{"gqzphy 20 4", 1}, {"gqzphy 20 5", 1}, {"gqzphy 20 3", 0}, {"gqzphy 20 0", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        m->zbt_log.clear();
        gqz_run_result r = run(c.line);
        EXPECT_EQ(r.rc, 0);
        std::vector<gqz_access> a = accesses();
        // One PHY read for each of the 32 MII registers. The switch register is 1 in all of them;
        // the PHY register number travels in bits 16 to 20 of the data word, which is what the
        // mask below picks out.
        ASSERT_EQ(a.size(), 32u);
        for (uint32_t reg = 0; reg < 32; reg++) {
            EXPECT_EQ(a[reg].cmd, GQZ_T_PHY_READ);
            EXPECT_EQ(a[reg].block, 3u);
            EXPECT_EQ(a[reg].sub, c.sub);
            EXPECT_EQ(a[reg].reg, 1u);
            EXPECT_EQ((a[reg].word >> 16) & 0x1F, reg);
        }
        EXPECT_EQ(gqz_lines(r.out).size(), 32u);
    }
}

TEST_F(GqzCmds, SwitchDumpsReadTheirRegistersInOrder)
{
    gqz_run_result r = run("gqzsw 20 2 0");
    std::vector<std::string> lines = gqz_lines(r.out);
    ASSERT_EQ(lines.size(), 256u);
    EXPECT_EQ(lines.front(), "2 0 00 00000000");
    EXPECT_EQ(lines.back(), "2 0 FF 00000000");

    // A value that differs from the other registers' zeros shows that the row printed for
    // sub-block 6 was really read from there. The order of the rows is part of the expected
    // output.
    m->zbt_set(1, 6, 0x24, 0xCAFE0001);
    r = run("gqzq 20");
    lines = gqz_lines(r.out);
    ASSERT_EQ(lines.size(), 32u);
    std::vector<std::string> head(lines.begin(), lines.begin() + 8);
    EXPECT_EQ(head, (std::vector<std::string>{"1 0 00 00000000", "1 6 00 00000000", "1 7 00 00000000",
                                              "1 1 00 00000000", "1 2 00 00000000", "1 3 00 00000000",
                                              "1 0 24 00000000", "1 6 24 CAFE0001"}));
    EXPECT_EQ(lines[30], "2 0 03 00000000");
    EXPECT_EQ(lines[31], "2 0 05 00000000");

    r = run("gqz-show-regs 20");
    lines = gqz_lines(r.out);
    // 56 switch registers, then 32 registers for each of four PHYs. The fourth PHY begins 3 * 32 =
    // 96 lines after the first, and it is number 5, not 3.
    ASSERT_EQ(lines.size(), 56u + 128u);
    EXPECT_EQ(lines[0], "1 0 00 00000000");
    EXPECT_EQ(lines[35], "1 7 28 00000000");
    EXPECT_EQ(lines[36], "3 0 00 00000000");
    EXPECT_EQ(lines[42], "3 2 00 00000000");
    EXPECT_EQ(lines[55], "7 0 35 00000000");
    EXPECT_EQ(lines[56], "0 0 1140") << "then the PHYs, 0 first";
    EXPECT_EQ(lines[56 + 96], "5 0 1140");
}

// Starts registers from all ones where the command clears bits and from zeros where it sets them,
// so that a write touching a neighbouring bit would show.
TEST_F(GqzCmds, PortSettingsChangeOnlyTheirBits)
{
    for (uint32_t p = 0; p < 8; p++) {
        m->zbt_set(1, p, 0x79, 0xFFFFFFFF);
        m->zbt_set(1, p, 0x6E, 0xFFFFFFFF);
        m->zbt_set(1, p, 0x24, 0xFFFFFF00);
    }
    m->zbt_set(2, 0, 0x03, 0x00000010);
    EXPECT_EQ(run("gqzv 20").rc, 0);
    // The low byte starts at 00. Ports 2 and 3 get only bit 0 (0x01), the other six get bits 0, 3
    // and 4 (0x19), and the upper 24 bits stay as they were.
    const uint32_t filter[8] = {0xFFFFFF19, 0xFFFFFF19, 0xFFFFFF01, 0xFFFFFF01,
                                0xFFFFFF19, 0xFFFFFF19, 0xFFFFFF19, 0xFFFFFF19};
    for (uint32_t p = 0; p < 8; p++) {
        SCOPED_TRACE("port " + std::to_string(p));
        EXPECT_EQ(m->zbt_get(1, p, 0x00), 0x00004000u);
        // Bits 7 and 8 are cleared here (0x180), and bit 2 in register 0x6E below (0x004).
        EXPECT_EQ(m->zbt_get(1, p, 0x79), 0xFFFFFE7Fu);
        EXPECT_EQ(m->zbt_get(1, p, 0x6E), 0xFFFFFFFBu);
        EXPECT_EQ(m->zbt_get(1, p, 0x24), filter[p]);
        EXPECT_EQ(m->zbt_get(1, p, 0x7A), 0x00000001u);
    }
    EXPECT_EQ(m->zbt_get(2, 0, 0x05), 0x000000FFu);
    // Bit 29 is added while bit 4, set before the command, survives: the register is read, changed
    // and written back.
    EXPECT_EQ(m->zbt_get(2, 0, 0x03), 0x20000010u);
}

TEST_F(GqzCmds, BitChangeWritesNothingBackWhenTheReadFailed)
{
    m->zbt_set(1, 0, 0x79, 0xFFFFFFFF);
    // The count of refusals below covers exactly the 1 + 7 + 1 + 4 transfers of one register read.
    // A write-back after it would meet a bus that answers again, so it could not go unnoticed.
    gqz_reg r = {GQZ_TEST_DEV, 1, 0, 0x79};
    // Every transfer of the read: the status, seven writes, the status, four reads.
    sim_nack(TARGET_BACKPLANE, GQZ_TEST_DEV, 13);
    testing::internal::CaptureStdout();
    int rc = gqz_reg_bit(&r, 7, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(kit_shell::has(out, " -- RD FAIL"));
    // The command byte was among the refused transfers, so the switch saw no access at all,
    // neither the read nor a write-back.
    EXPECT_TRUE(m->zbt_log.empty());
    EXPECT_EQ(m->zbt_get(1, 0, 0x79), 0xFFFFFFFFu);
}

TEST_F(GqzCmds, FailedTransfersArePrintedAndTheReadGoesOn)
{
    // The first refusal hits the busy look and the second the first address byte. The remaining
    // transfers go through, so the command still prints a value line, answers 0 and takes a
    // history entry. The write failure text ends without a newline, which is why the value follows
    // on the same line.
    sim_nack(TARGET_BACKPLANE, GQZ_TEST_DEV, 2);
    gqz_run_result r = run("gqzmr 20 1 0 10");
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(kit_shell::has(r.out, " -- RD FAIL\n -- WR FAIL1 0 10 00000000\n")) << r.out;
    EXPECT_EQ(gqz_read.cursor, 1u);
}

TEST_F(GqzCmds, BusBusyForEverIsPolled300TimesThenTheAccessIsMade)
{
    m->zbt_busy_forever = true;
    m->zbt_busy_polls = 0;
    int64_t start = clock_monotonic_ms();
    gqz_run_result r = run("gqzmw 20 1 0 10 00 00 00 2a");
    EXPECT_EQ(m->zbt_busy_polls, 301u) << "the first look and 300 polls";
    // 300 pauses of 200 us are 60 ms. A register write waits only before its command, so the
    // timeout is spent once.
    EXPECT_EQ(clock_monotonic_ms() - start, 60);
    EXPECT_EQ(r.out, "gqz: switch bus still busy (0x82)\n");
    EXPECT_EQ(m->zbt_get(1, 0, 0x10), 0x2Au);
}

TEST_F(GqzCmds, WaitLooksOnceWhileNoAccessRuns)
{
    m->zbt_busy_reads = 0;
    m->zbt_busy_polls = 0;
    int64_t start = clock_monotonic_ms();
    run("gqzmr 20 1 0 10");
    // A read waits twice, before its command is set up and again before its answer is fetched.
    // With an idle bus each wait is a single look without a pause, so the clock stands still.
    EXPECT_EQ(m->zbt_busy_polls, 2u) << "one look before, one after";
    EXPECT_EQ(clock_monotonic_ms(), start);

    m->zbt_busy_reads = 3;
    m->zbt_busy_polls = 0;
    run("gqzmr 20 1 0 10");
    // The model turns busy only after a command. The wait before it costs one look; the wait after
    // it sees busy three times and idle on the fourth look, five in all.
    EXPECT_EQ(m->zbt_busy_polls, 1u + 4u) << "idle before, then busy for three looks";
}

TEST_F(GqzCmds, CountersWithoutFullShowOnlyWhatIsNotZero)
{
    m->zbt_set(1, 3, 0x52, 0xAABBCCDD);
    m->counters[3][1] = 0x7766554433221100;  // bytes 00 11 22 ... at 0xAC
    // Counter 4 prints its value as it stands, 0x42 as 42, and so does counter 0 with 0x100.
    // Counter 1 above drops its low byte, so 0x7766554433221100 prints as 77665544332211.
    m->counters[5][4] = 0x42;
    m->counters[7][0] = 0x100;
    gqz_run_result r = run("gqzcntr 20");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out,
              "block=1 subblock=3 reg=52 AABBCCDD\n"
              "port 3 cntr=1 counter=77665544332211\n"
              "port 5 cntr=4 counter=42\n"
              "port 7 cntr=0 counter=100\n");
    EXPECT_EQ(m->regs[GQZ_T_COUNTER], 0x00) << "each latch is let go";
}

TEST_F(GqzCmds, CountersWithFullShowEveryRegisterAndCounter)
{
    m->counters[2][3] = 0xFF;  // in 1/256: shows as 0
    gqz_run_result r = run("gqzcntr 20 1");
    std::vector<std::string> lines = gqz_lines(r.out);
    EXPECT_EQ(gqz_count_prefix(lines, "block=1 subblock="), 64);
    EXPECT_EQ(gqz_count_prefix(lines, "port "), 64);
    EXPECT_EQ(lines.size(), 128u);
    EXPECT_EQ(lines[0], "block=1 subblock=0 reg=50 00000000");
    EXPECT_EQ(lines[8], "port 0 cntr=0 counter=0");
    EXPECT_EQ(lines[2 * 16 + 8 + 3], "port 2 cntr=3 counter=0");
}

TEST_F(GqzCmds, CounterNeverReadyIsSkippedAfter500ReadsWithTheLatchLeft)
{
    // The ready state never comes, so each counter uses up its 500 reads and is passed over
    // without a line. The register lines are unaffected.
    m->counter_never_ready = true;
    m->counters[7][7] = 0x1234;
    gqz_run_result r = run("gqzcntr 20 1");
    std::vector<std::string> lines = gqz_lines(r.out);
    EXPECT_EQ(gqz_count_prefix(lines, "port "), 0);
    EXPECT_EQ(gqz_count_prefix(lines, "block=1 "), 64);
    EXPECT_EQ(m->regs[GQZ_T_COUNTER], GQZ_T_LATCH);
    // The last counter: select, latch, then 500 looks and nothing after.
    std::vector<sim_log_entry> x = module_xfers();
    ASSERT_GE(x.size(), 502u);
    // The last counter leaves one select write, one latch write and 500 reads. Counting back, the
    // latch is at size - 501 and the select just before it. The select byte is 7 << 3 | 7 = 0x3F,
    // for port 7 and counter 7.
    size_t latch = x.size() - 501;
    EXPECT_EQ(x[latch].offset, GQZ_T_COUNTER);
    EXPECT_EQ(x[latch].bytes, gqz_bytes{GQZ_T_LATCH});
    EXPECT_EQ(x[latch - 1].bytes, gqz_bytes{7 << 3 | 7});
    for (size_t i = latch + 1; i < x.size(); i++)
        ASSERT_TRUE(x[i].offset == GQZ_T_COUNTER && !(x[i].flags & I2C_F_WRITE)) << i;
}

TEST_F(GqzCmds, StartUpSequenceWritesItsRowsWithTheirPauses)
{
    m->zbt_busy_reads = 0;  // no bus pauses: the clock shows the sequence's own
    m->zbt_log.clear();
    int64_t start = clock_monotonic_ms();
    gqz_run_result r = run("gqz-prog-regs 20");
    EXPECT_EQ(r.rc, 0);
    // 57 rows with 56 pauses of 100 ms and one of 1000 ms, 6600 ms together. With the bus never
    // busy, nothing else moves the clock.
    EXPECT_EQ(clock_monotonic_ms() - start, 56 * 100 + 1000);
    EXPECT_EQ(r.out, "3 0 00 00000000\n") << "the read in place of row 20";
    std::vector<gqz_access> a = accesses();
    ASSERT_EQ(a.size(), 57u);
    // Rows by number: block, sub-block, register, data.
    struct {
        int row;
        gqz_access want;
    } rows[] = {
        {1, {GQZ_T_WRITE, 7, 0, 0x01, 0x00000000}},  {2, {GQZ_T_WRITE, 7, 0, 0x00, 0x81818181}},
        {3, {GQZ_T_WRITE, 3, 2, 0x00, 0x01010400}},  {9, {GQZ_T_WRITE, 3, 2, 0x00, 0x01010408}},
        {16, {GQZ_T_WRITE, 3, 2, 0x00, 0x0101040F}}, {17, {GQZ_T_WRITE, 2, 0, 0xB0, 0x00000005}},
        {18, {GQZ_T_WRITE, 2, 0, 0xD0, 0x00000003}}, {19, {GQZ_T_WRITE, 7, 0, 0x14, 0x00000002}},
        {20, {GQZ_T_READ, 3, 0, 0x00, 0}},           {21, {GQZ_T_WRITE, 3, 0, 0x01, 0x001F0000}},
        {22, {GQZ_T_WRITE, 3, 0, 0x01, 0x00163201}}, {23, {GQZ_T_WRITE, 3, 0, 0x01, 0x003F0000}},
        {35, {GQZ_T_WRITE, 3, 0, 0x01, 0x00FF0000}}, {36, {GQZ_T_WRITE, 3, 0, 0x01, 0x00F63201}},
        {37, {GQZ_T_WRITE, 3, 0, 0x01, 0x005F2A30}}, {43, {GQZ_T_WRITE, 3, 0, 0x01, 0x0050968A}},
        {54, {GQZ_T_WRITE, 3, 0, 0x01, 0x00563200}}, {55, {GQZ_T_WRITE, 2, 0, 0x10, 0x0000000C}},
        {56, {GQZ_T_WRITE, 1, 2, 0x00, 0x10050444}}, {57, {GQZ_T_WRITE, 1, 3, 0x00, 0x10050444}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("row " + std::to_string(row.row));
        // Rows are numbered from 1, the log from 0.
        const gqz_access &got = a[static_cast<size_t>(row.row - 1)];
        EXPECT_EQ(got.cmd, row.want.cmd);
        EXPECT_EQ(got.block, row.want.block);
        EXPECT_EQ(got.sub, row.want.sub);
        EXPECT_EQ(got.reg, row.want.reg);
        // Row 20 is a plain read, whose data word means nothing, so only writes have theirs
        // compared.
        if (row.want.cmd == GQZ_T_WRITE) {
            EXPECT_EQ(got.word, row.want.word);
        }
    }
    EXPECT_EQ(m->zbt_get(1, 3, 0), 0x10050444u);
    // Row 22 writes 0x00163201 to block 3, register 1: bits 21 and up give PHY 0, bits 16 to 20
    // give register 0x16, and the low half is the value 0x3201.
    EXPECT_EQ(m->phy_regs[0][0x16], 0x3201) << "row 22 reached internal PHY 0";
}

TEST_F(GqzCmds, DumpRunsItsEightStepsAndLeavesThePhysOnTheirMainPage)
{
    m->phy_regs[4][0x14] = 0x0C0C;
    gqz_run_result r = run("gqz-dump 20");
    EXPECT_EQ(r.rc, 0);
    std::vector<std::string> lines = gqz_lines(r.out);
    // Steps 1-6: 23 + 8 * 37 + 13 + 5 + 9 + 111 register lines; 7: 128 PHY
    // lines; 8: 20.
    ASSERT_EQ(lines.size(), 457u + 128u + 20u);
    // The indexes below are the first and last lines of the steps. The steps end after 23, 319,
    // 332, 337, 346 and 457 lines, so a row added to one step moves every index after it.
    EXPECT_EQ(lines[0], "7 0 00 00000000");
    EXPECT_EQ(lines[22], "7 0 1C 00000000");
    EXPECT_EQ(lines[23], "1 0 01 00000000");
    EXPECT_EQ(lines[23 + 8], "1 0 00 00000000");
    EXPECT_EQ(lines[23 + 295], "1 7 58 00000000");
    EXPECT_EQ(lines[319], "3 0 00 00000000");
    EXPECT_EQ(lines[331], "3 2 00 00000000");
    EXPECT_EQ(lines[332], "5 0 0C 00000000");
    EXPECT_EQ(lines[337], "4 0 00 00000000");
    EXPECT_EQ(lines[345], "4 7 FF 00000000");
    EXPECT_EQ(lines[346], "2 0 02 00000000");
    EXPECT_EQ(lines[456], "2 0 F0 00000000");
    EXPECT_EQ(lines[457], "0 0 1140");
    EXPECT_EQ(lines[457 + 128 + 10], "4 20 0C0C") << "step 8 reads PHY 4's register 0x14";

    // Step 8's page register: 1 on PHYs 0, 1, 4, 5, later 0 on the same.
    std::vector<std::pair<uint32_t, uint32_t>> pages;  // (sub-block, word)
    // PHY reads use the same block and register but another command byte, so filtering on the
    // write command leaves only the page changes.
    for (const gqz_access &a : accesses())
        if (a.cmd == GQZ_T_WRITE && a.block == 3 && a.reg == 1)
            pages.emplace_back(a.sub, a.word);
    // Each word is PHY << 21 | 0x1F << 16 | page. PHY 4 with page 1 is 0x00800000 + 0x001F0000 + 1
    // = 0x009F0001. PHYs 0 and 1 go through sub-block 0, PHYs 4 and 5 through sub-block 1.
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0, 0x001F0001}, {0, 0x003F0001}, {1, 0x009F0001}, {1, 0x00BF0001},
        {0, 0x001F0000}, {0, 0x003F0000}, {1, 0x009F0000}, {1, 0x00BF0000},
    };
    EXPECT_EQ(pages, want);
    for (uint32_t phy : {0u, 1u, 4u, 5u})
        EXPECT_EQ(m->phy_regs[phy][0x1F], 0) << phy;
}


// ---- VLAN table, FPGA VLAN clearing and register tests -------------------------------------

// Raises the operator's interrupt once, right after the n-th command of
// the switch bus: a running test sees its stop flag there.
void gqz_interrupt_after(sim_hbnqz_block *m, size_t n)
{
    // The hook outlives this call, so it copies m and n. The equality makes it fire once while the
    // log grows, but n counts from the last clearing of zbt_log. raise() returns after the handler
    // has run, so the stop flag is set before the access ends. The n-th command must fall while
    // the command under test has its handler installed, because the default action of SIGINT ends
    // the process.
    m->zbt_watch = [m, n] {
        if (m->zbt_log.size() == n)
            raise(SIGINT);
    };
}

std::vector<std::string> gqz_failures(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const auto &l : lines)
        if (l.find("Failed") != std::string::npos)
            out.push_back(l);
    return out;
}

// Adds an idle bus and an empty command log to the base fixture, so that times are exact and the
// counts given to gqz_interrupt_after start at zero.
class GqzVlanTests : public GqzCmds {
protected:
    void SetUp() override
    {
        GqzCmds::SetUp();
        m->zbt_busy_reads = 0;  // the clock shows the commands' own pauses
        m->zbt_log.clear();
    }
    void TearDown() override
    {
        // Removed before the base teardown, so that no later switch command can raise SIGINT.
        m->zbt_watch = nullptr;
        GqzCmds::TearDown();
    }
};

TEST_F(GqzVlanTests, VlanIndexListsTheEntriesFromTheStartIndex)
{
    m->vlan.table[0x10] = 0x0104;
    m->vlan.table[0x11] = 0x0000;
    m->vlan.table[0x12] = 0x8001;
    gqz_run_result r = run("gqz-vlan-index 20 10 12");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out,
              "VLAN index = 16 (0x10)2 0 D0 00000104\n"
              "VLAN index = 17 (0x11)2 0 D0 00000000\n"
              "VLAN index = 18 (0x12)2 0 D0 00008001\n");
    std::vector<gqz_access> a = accesses();
    // One write of the start index to register 0xE0, then a write and a read of 0xD0 for each of
    // the three entries. The index is not written again, so each step has to move on to the next
    // entry by itself.
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0].cmd, GQZ_T_WRITE);
    EXPECT_EQ(a[0].reg, 0xE0u);
    EXPECT_EQ(a[0].word, 0x00000010u);
    for (size_t i = 1; i < 7; i += 2) {
        EXPECT_EQ(a[i].cmd, GQZ_T_WRITE);
        EXPECT_EQ(a[i].reg, 0xD0u);
        EXPECT_EQ(a[i].word, 0x00000001u);
        EXPECT_EQ(a[i + 1].cmd, GQZ_T_READ);
        EXPECT_EQ(a[i + 1].block, 2u);
        EXPECT_EQ(a[i + 1].reg, 0xD0u);
    }
    EXPECT_EQ(m->vlan.table[0x12], 0x8001) << "listing leaves the entries";
}

TEST_F(GqzVlanTests, BadWordsAreRefusedWithTheirTextAndNoTransfer)
{
    const std::string hex = "ALL VALUES ARE IN HEX\n";
    const std::string range = "devid must be between 0x20 and 0x2f, inclusive\n";
    const std::string test_usage =
        "devid test (test:1=fpga,2=sw,3=rj-phy,4=fo-phy,5=mixed,7=swLoop,8=ipLoop,9=epLoop)\n" + hex;
    // The words are hex: 1000 is 4096, one past the last index, and test a is 10. The texts are
    // compared in full, including the command name that each usage prints.
    struct {
        const char *line;
        std::string out;
    } cases[] = {
        {"gqz-vlan-index 20 1000 1001", "start must be between 0 and 4095, inclusive\n"},
        {"gqz-vlan-index 20 0 1000", "end must be between 0 and 4095, inclusive\n"},
        {"gqz-vlan-index 20 5 4", "start must be less than or equal to end\n"},
        {"gqz-vlan-index 1f 0 1", range},
        {"gqz-vlan-index 20 0", "usage: gqzreg devid start_index end_index\n" + hex},
        {"gqz-vlan-index 20 0 x", "usage: gqzreg devid start_index end_index\n" + hex},
        {"gqz-clr-vlan-table", "usage: gqzreg devid \n" + hex},
        {"gqz-clr-vlan-table 30", range},
        {"gqz-lst-vlan-table 20 1", "usage: gqzreg devid \n" + hex},
        {"gqz-lst-vlan-table 120", range},
        {"gqz-clr-vlan-fpga", "usage: gqz-clr-vlan-fpga (clr-vf) devid \n" + hex},
        {"clr-vf 20 1", "usage: gqz-clr-vlan-fpga (clr-vf) devid \n" + hex},
        {"clr-vf 10", range},
        {"gqztest 20", "usage: gqztest " + test_usage},
        {"gqztest 20 x", "usage: gqztest " + test_usage},
        {"gqztest 30 1", range},
        {"gqztest 20 a", "test must be between 1 and 9, inclusive\n"},
        {"gqztest 20 0", "test must be between 1 and 9, inclusive\n"},
        {"gqztest 20 100", "test must be between 1 and 9, inclusive\n"},  // low 8 bits: 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        gqz_run_result r = run(c.line);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(module_xfers().empty());
    }
}

TEST_F(GqzVlanTests, ClearingTheTableZeroesEveryEntryAndSaysHowLongItTook)
{
    // Every entry starts with bits set, so an entry that the command skips cannot pass as cleared.
    m->vlan.table.fill(0x00FF);
    m->zbt_busy_reads = 1;  // each access waits 200 us once
    int64_t start = clock_monotonic_ms();
    gqz_run_result r = run("gqz-clr-vlan-table 20");
    int64_t took_ms = clock_monotonic_ms() - start;
    EXPECT_EQ(r.rc, 0);
    for (uint32_t vid = 0; vid < 4096; vid++)
        ASSERT_EQ(m->vlan.table[vid], 0) << vid;
    size_t writes = 0, reads = 0;
    for (const gqz_access &a : accesses()) {
        writes += a.cmd == GQZ_T_WRITE;
        reads += a.cmd == GQZ_T_READ;
    }
    // One write of the index and one for each of the 4096 entries. The reads are one for each
    // entry, and each prints a line; the time line makes 4097 lines.
    EXPECT_EQ(writes, 4097u);
    EXPECT_EQ(reads, 4096u);
    std::vector<std::string> lines = gqz_lines(r.out);
    ASSERT_EQ(lines.size(), 4097u);
    EXPECT_EQ(gqz_count_prefix(lines, "2 0 D0 00000000"), 4096);
    // Each read waits for the write before it and for itself: 8,193 pauses
    // of 200 us with the first write's.
    EXPECT_GE(took_ms, 1638);
    // 8193 * 0.2 ms is 1638.6 ms, so two clock readings in whole milliseconds differ by 1638 or
    // 1639.
    EXPECT_LE(took_ms, 1639);
    EXPECT_EQ(lines.back(), "VLAN table clearing took 1.64s ");
}

TEST_F(GqzVlanTests, ListingTheTableShowsEveryEntryByIndex)
{
    m->vlan.table[5] = 0x0104;
    m->vlan.table[4095] = 0x8001;
    gqz_run_result r = run("gqz-lst-vlan-table 20");
    EXPECT_EQ(r.rc, 0);
    std::vector<std::string> lines = gqz_lines(r.out);
    ASSERT_EQ(lines.size(), 4097u);
    EXPECT_EQ(lines[0], "VLAN index = 0 (0x0)2 0 D0 00000000");
    EXPECT_EQ(lines[5], "VLAN index = 5 (0x5)2 0 D0 00000104");
    EXPECT_EQ(lines[4095], "VLAN index = 4095 (0xfff)2 0 D0 00008001");
    // The manual clock advances only through pauses, so a listing without any takes exactly zero
    // time.
    EXPECT_EQ(lines.back(), "VLAN table listing took 0.00ns ") << "no pauses on an idle bus";
    EXPECT_EQ(m->vlan.table[5], 0x0104);
    std::vector<gqz_access> a = accesses();
    ASSERT_EQ(a.size(), 1u + 2 * 4096u);
    EXPECT_EQ(a[0].reg, 0xE0u);
    EXPECT_EQ(a[0].word, 0u);
}

TEST_F(GqzVlanTests, FpgaVlanClearingWritesTheRangeRecordByteByByte)
{
    m->vlan.table[100] = 0x0031;
    m->vlan.table[4094] = 0x0031;
    for (const char *line : {"gqz-clr-vlan-fpga 20", "clr-vf 20"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        gqz_run_result r = run(line);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, "");
        // The record goes to 0xD2 up to 0xE9 with its 16-bit fields low byte first. Bytes 10 and
        // 11, fd 0f, are the last index 0x0FFD = 4093; bytes 16 and 17, cf ff, are the first mask
        // 0xFFCF. The command byte follows the whole record.
        const uint8_t record[24] = {0x00, 0x00, 0x20, 0xe0, 0x20, 0xd0, 0x00, 0x00, 0x00, 0x00, 0xfd, 0x0f,
                                    0x00, 0x00, 0x00, 0x00, 0xcf, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00};
        gqz_writes want;
        for (int i = 0; i < 24; i++)
            want.emplace_back(0xD2 + i, record[i]);
        want.emplace_back(GQZ_T_CMD, 0x41);
        EXPECT_EQ(writes(), want);
        size_t transfers = 0;
        for (const sim_log_entry &e : module_xfers())
            transfers += e.bytes.size() == 1;
        EXPECT_EQ(transfers, 25u) << "one byte a transfer";
        const sim_hbnqz_vlan::range_record &got = m->vlan.last_range;
        EXPECT_EQ(got.first, 0u);
        EXPECT_EQ(got.last, 4093u);
        EXPECT_EQ(got.mask1, 0xFFCF);
        EXPECT_EQ(got.mask2, 0x0000);
        EXPECT_EQ(got.mask3, 0xFFFF);
    }
    EXPECT_EQ(m->vlan.ranges, 2);
    // 0x0031 & 0xFFCF = 0x0001: the first mask removes bits 4 and 5. The second run, under the
    // short name, finds them already gone and changes nothing.
    EXPECT_EQ(m->vlan.table[100], 0x0001);
    EXPECT_EQ(m->vlan.table[4094], 0x0031) << "past the range";
}

TEST_F(GqzVlanTests, FpgaTestWritesItsPatternThenDumpsEachRegister)
{
    gqz_run_result r = run("gqztest 20 1");
    EXPECT_EQ(r.rc, 0);
    gqz_writes want = {{0x04, 0xaa}, {0x18, 0xe0}, {0x96, 0xaa}, {0xc2, 0x55},
                       {0xc8, 0xaa}, {0xce, 0x55}, {0xd2, 0xaa}, {0xe1, 0x55}};
    EXPECT_EQ(writes(), want);
    std::vector<int32_t> reads;
    for (const sim_log_entry &e : module_xfers())
        if (!(e.flags & I2C_F_WRITE)) {
            reads.push_back(e.offset);
            EXPECT_EQ(e.bytes.size(), 1u);
        }
    // All eight registers are written before the first is read back, and the reads keep the order
    // of the writes, one byte a transfer.
    EXPECT_EQ(reads, (std::vector<int32_t>{0x04, 0x18, 0x96, 0xc2, 0xc8, 0xce, 0xd2, 0xe1}));
    EXPECT_TRUE(kit_shell::has(r.out, "55")) << r.out;
}

TEST_F(GqzVlanTests, SwitchTestNamesTheRegisterThatDoesNotReadBack)
{
    // Bit 1 of register 0 cannot be set, so the pattern aaaaaaaa reads back as aaaaaaa8 in every
    // pass.
    m->zbt_stuck_low[sim_hbnqz_key(1, 0, 0)] = 0x00000002;
    // Single commands first leave the two histories at different entries.
    run("gqzmr 20 1 0 0");
    // After these reads the read cursor is at 2, while the single write below leaves the write
    // cursor at 1. The failure text must still pair each written value with the read of the same
    // register.
    run("gqzmr 20 1 0 0");
    run("gqzmw 20 1 0 0 00 00 00 00");
    gqz_run_result r = run("gqztest 20 2");
    EXPECT_EQ(r.rc, 0);
    std::vector<std::string> lines = gqz_lines(r.out);
    // Each of the 1024 passes reads eight registers back and prints a line for each. One of the
    // eight fails, which gives 1024 failures.
    EXPECT_EQ(gqz_count_prefix(lines, "1 0 "), 8 * 1024);
    std::vector<std::string> failed = gqz_failures(lines);
    EXPECT_EQ(failed.size(), 1024u);
    for (const auto &f : failed)
        ASSERT_EQ(f, " Failed(Reg 0): Write aaaaaaaa Read = aaaaaaa8");
    // Each after the pass's last read and an empty line.
    const std::string failure = "1 0 28 C00F5555\n\n Failed(Reg 0): Write aaaaaaaa Read = aaaaaaa8\n";
    size_t n = 0;
    // Moving on by one character past each match is enough to find the next one, and the loop ends
    // when find returns npos.
    for (size_t at = 0; (at = r.out.find(failure, at)) != std::string::npos; at++)
        n++;
    EXPECT_EQ(n, 1024u);
    EXPECT_EQ(m->zbt_get(1, 0, 0x28), 0xc00f5555u);
    EXPECT_EQ(m->zbt_get(1, 0, 0x19), 0x000002aau);
}

TEST_F(GqzVlanTests, SwitchTestStopsBetweenPasses)
{
    // A pass is 16 commands, eight writes and eight reads, so command 53 is the fifth of the
    // fourth pass. The stop flag is looked at between passes, and that pass still prints its eight
    // lines.
    gqz_interrupt_after(m, 16 * 3 + 5);  // in the fourth pass
    gqz_run_result r = run("gqztest 20 2");
    EXPECT_EQ(r.rc, 0);
    std::vector<std::string> lines = gqz_lines(r.out);
    EXPECT_EQ(gqz_count_prefix(lines, "1 0 "), 8 * 4) << "the pass runs to its end";
    EXPECT_TRUE(gqz_failures(lines).empty()) << "a good switch reads back every pattern";
}

TEST_F(GqzVlanTests, PhyTestsWriteThePatternIntoTheirPhyAndReadItBack)
{
    struct {
        const char *line;
        uint32_t phy, sub;
    } cases[] = {{"gqztest 20 3", 0, 0}, {"gqztest 20 4", 4, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        m->zbt_log.clear();
        gqz_run_result r = run(c.line);
        EXPECT_EQ(r.rc, 0);
        const std::string p = std::to_string(c.phy);
        // 0x7FC0 is written to register 0 and 0x7DC0 comes back: the difference is bit 9, the
        // restart bit. Registers are printed in decimal.
        EXPECT_EQ(gqz_lines(r.out), (std::vector<std::string>{p + " 0 7DC0", p + " 4 BFFF", p + " 9 FF00",
                                                               p + " 18 FFFF", p + " 23 FFFE", p + " 24 FFFF",
                                                               p + " 27 FFFF", p + " 30 FFFF"}))
            << "register 0's restart bit clears itself";
        EXPECT_EQ(m->phy_restarts[c.phy], 1);
        std::vector<gqz_access> a = accesses();
        ASSERT_EQ(a.size(), 16u);
        for (const gqz_access &x : a)
            EXPECT_EQ(x.sub, c.sub);
        EXPECT_EQ(a[0].word, c.phy << 21 | 0x7fc0);
        EXPECT_EQ(a[15].cmd, GQZ_T_PHY_READ);
    }
}

TEST_F(GqzVlanTests, MixedTestMakesItsSixAccessesInOrder)
{
    gqz_run_result r = run("gqztest 20 5");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "2 0 06 00000001\n2 0 07 02030405\n0 0 0040\n");
    std::vector<gqz_access> a = accesses();
    ASSERT_EQ(a.size(), 6u);
    struct {
        uint8_t cmd;
        // The third access writes 0x0040 to register 0 of internal PHY 0, where PHY and register
        // contribute nothing to the word. The last one reads it back, so its word is the read flag
        // alone.
        uint32_t block, sub, reg, word;
    } want[] = {{GQZ_T_WRITE, 2, 0, 6, 0x00000001}, {GQZ_T_WRITE, 2, 0, 7, 0x02030405},
                {GQZ_T_WRITE, 3, 0, 1, 0x00000040}, {GQZ_T_READ, 2, 0, 6, 0},
                {GQZ_T_READ, 2, 0, 7, 0},           {GQZ_T_PHY_READ, 3, 0, 1, 0x04000000}};
    for (size_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].cmd, want[i].cmd);
        EXPECT_EQ(a[i].block, want[i].block);
        EXPECT_EQ(a[i].sub, want[i].sub);
        EXPECT_EQ(a[i].reg, want[i].reg);
        if (want[i].cmd != GQZ_T_READ) {
            EXPECT_EQ(a[i].word, want[i].word);
        }
    }
}

TEST_F(GqzVlanTests, WatchReadsEveryHalfSecondUntilStoppedAndGivesTheSignalBack)
{
    struct sigaction before = {};
    // With a null new action, sigaction only reports the current handler. The same call after the
    // command shows that the handler it installed for the watch has been taken out again.
    sigaction(SIGINT, nullptr, &before);
    m->zbt_set(7, 0, 0x18, 0x00C0FFEE);
    gqz_interrupt_after(m, 4);
    int64_t start = clock_monotonic_ms();
    gqz_run_result r = run("gqztest 20 6");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "7 0 18 00C0FFEE\n7 0 18 00C0FFEE\n7 0 18 00C0FFEE\n7 0 18 00C0FFEE\n");
    // The interrupt arrives during the fourth read, so there are pauses only after the first
    // three.
    EXPECT_EQ(clock_monotonic_ms() - start, 3 * 500) << "no pause after the stop";
    for (const gqz_access &a : accesses())
        EXPECT_EQ(a.cmd, GQZ_T_READ);
    struct sigaction after = {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(GqzVlanTests, SwitchLoopReportsEvery4096LoopsUntilStopped)
{
    // A loop is 14 commands, seven writes and seven reads. This is the first command of loop 4097,
    // and the loop is still finished, hence 7 * 4097 register lines.
    gqz_interrupt_after(m, 14 * 4096 + 1);
    gqz_run_result r = run("gqztest 20 7");
    EXPECT_EQ(r.rc, 0);
    std::vector<std::string> lines = gqz_lines(r.out);
    EXPECT_EQ(gqz_count_prefix(lines, "1 0 "), 7 * 4097);
    EXPECT_EQ(gqz_count_prefix(lines, "Loop count "), 1);
    // Loops are counted from 0, so the report after 4096 loops shows 0fff. It follows 7 * 4096
    // register lines, and the loop after it writes 0x1000.
    EXPECT_EQ(lines[7 * 4096], "Loop count 0fff");
    EXPECT_TRUE(gqz_failures(lines).empty());
    EXPECT_EQ(m->zbt_get(1, 0, 0x28), 0x00001000u) << "the last loop wrote its count";
}

TEST_F(GqzVlanTests, SwitchLoopNamesTheFailingRegisterInEveryPass)
{
    m->zbt_stuck_low[sim_hbnqz_key(1, 0, 0x10)] = 0x00000001;
    run("gqzmw 20 1 0 0 00 00 00 00");  // the write history one ahead
    // The interrupt counts entries in this log, so the command above must not be among them.
    m->zbt_log.clear();
    gqz_interrupt_after(m, 14 * 4);
    gqz_run_result r = run("gqztest 20 7");
    std::vector<std::string> lines = gqz_lines(r.out);
    // The value written is the loop number. With bit 0 stuck low, loops 0 and 2 read back
    // correctly, while 1 reads as 0 and 3 as 2.
    EXPECT_EQ(gqz_failures(lines), (std::vector<std::string>{" Failed(Reg 10): Write 00000001 Read = 00000000",
                                                             " Failed(Reg 10): Write 00000003 Read = 00000002"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 0) << "no empty line before a failure";
}

TEST_F(GqzVlanTests, PhyLoopsCompareBothRegistersOfTheirPhy)
{
    m->phy_stuck[sim_hbnqz_phy_key(4, 0x1e)] = 0x0000;
    // A loop is four commands, a write and a read for each of two registers. Three loops write 0,
    // 1 and 2; register 0x1e reads as 0 throughout, so loop 0 matches and the other two fail.
    gqz_interrupt_after(m, 4 * 3);
    gqz_run_result r = run("gqztest 20 9");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(gqz_failures(gqz_lines(r.out)), (std::vector<std::string>{" Failed(Reg 1e): Write 0001 Read = 0000",
                                                                        " Failed(Reg 1e): Write 0002 Read = 0000"}));
    EXPECT_EQ(m->phy_regs[4][0x1b], 2);
    for (const gqz_access &a : accesses())
        EXPECT_EQ(a.sub, 1u) << "external PHY 4 only";

    m->zbt_log.clear();
    // The stop falls on the last command of loop 257. The one report comes after 256 loops, behind
    // 2 * 256 register lines, with the count 00ff; the last loop then writes 256, which is 0x0100.
    gqz_interrupt_after(m, 4 * 257);
    r = run("gqztest 20 8");
    std::vector<std::string> lines = gqz_lines(r.out);
    EXPECT_TRUE(gqz_failures(lines).empty()) << "internal PHY 0 reads back";
    EXPECT_EQ(gqz_count_prefix(lines, "Loop count "), 1);
    EXPECT_EQ(lines[2 * 256], "Loop count 00ff");
    EXPECT_EQ(m->phy_regs[0][0x1e], 0x0100);
    for (const gqz_access &a : accesses())
        EXPECT_EQ(a.sub, 0u);
}

}  // namespace
