/*
 * Drives the FPGA access and interrupt entry points of i2c_fpga_driver against a simulated
 * register window. The fixture starts a simulation, probes the driver and loads two registers, and
 * tests then pass command lists and compare the returned word, the buffers and the window
 * contents. A failing command is reported as a word whose upper half is the inverted command index
 * and whose lower half is a signed code, so 0xFFFDFFFD is index 2 with code -3. A single command
 * that succeeds gives its own result, and a longer list gives the number of commands. The
 * interrupt test restarts the simulation for each case, since raised lines and missing devices
 * belong to the simulation's state.
 */
#include "libbuslink/buslink.h"
#include "libbuslink/hwport.h"
#include "libhearth/hearth.h"
#include "simhw/simhw.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// len is what the driver is told, independent of data, so a case can announce a length that no
// buffer backs.
struct cmd_row {
    uint32_t flags, address, len;
    std::vector<uint8_t> data;  // initial bytes (zero-filled up to len)
};

struct list_case {
    const char *name;
    std::vector<cmd_row> cmds;
    uint32_t result;
    std::vector<uint8_t> window_at_0x40;  // bytes expected in the window at 0x40 afterwards
};

// Packs the poll parameters into the byte block that a poll command carries as data. The two
// fields left at 0 here are outputs: the driver fills in tries and last, as PollCountsReads
// checks.
std::vector<uint8_t> poll_block(uint16_t mode, uint16_t count, uint32_t mask, uint32_t value)
{
    std::vector<uint8_t> b(FPGA_POLL_BLOCK);
    fpga_poll p = {mode, count, 0, mask, value, 0};
    fpga_poll_pack(&p, b.data());
    return b;
}

// R is 0, so it only marks a read for the eye. The width flag is what a command cannot do without:
// the "width 0" case is refused.
constexpr uint32_t R = 0, W = FPGA_F_WRITE, B = FPGA_F_W8, H = FPGA_F_W16, L = FPGA_F_W32;

class FpgaDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_begin();
        ASSERT_EQ(i2c_fpga_driver.probe(), 0);
        // register 0x10 reads 0x12345678, 0x20 reads 0x35
        sim_fpga_poke(0x10, 4, 0x12345678);
        sim_fpga_poke(0x20, 1, 0x35);
    }
    void TearDown() override { sim_end(); }

    // Turns the rows into driver commands. The buffers go into the caller's bufs because the
    // commands point into them and the tests look at them after the call.
    int run(std::vector<cmd_row> &rows, std::vector<std::vector<uint8_t>> &bufs)
    {
        std::vector<fpga_cmd> cmds;
        bufs.clear();
        for (auto &s : rows) {
            // A huge len such as 0xFFFFFFF8 gets 64 bytes, so a row with a length above 64 must be
            // one the driver refuses before touching the data.
            std::vector<uint8_t> b = s.data;
            // refused lengths need no room
            if (b.size() < s.len)
                b.resize(std::min<uint32_t>(s.len, 64));
            bufs.push_back(b);
        }
        // Pointers are taken in a second pass, once bufs has stopped growing. An empty buffer is
        // passed as null.
        for (size_t i = 0; i < rows.size(); i++)
            cmds.push_back({rows[i].flags, rows[i].address, rows[i].len,
                            bufs[i].empty() ? nullptr : bufs[i].data()});
        return i2c_fpga_driver.fpga(cmds.data(), static_cast<int>(cmds.size()));
    }
};

TEST_F(FpgaDriver, CommandLists)
{
    // The wrap cases guard the range check against 32-bit sums: 0x10 + 0xFFFFFFF8 comes out as 8
    // and 0xFFFFFFFC + 8 as 4, both of which would look in range. In the poll cases register 0x20
    // reads 0x35, so 0x35 & 0x0F equals 5 and holds on the first read, while 0x35 & 0x30 stays
    // 0x30 and never becomes clear.
    const std::vector<list_case> cases = {
        {"single 4-byte read", {{R | B, 0x10, 4, {}}}, 4, {}},
        {"byte write", {{W | B, 0x40, 3, {1, 2, 3}}}, 3, {1, 2, 3}},
        {"16-bit write keeps byte order", {{W | H, 0x40, 4, {0xA1, 0xA2, 0xB1, 0xB2}}}, 4, {0xA1, 0xA2, 0xB1, 0xB2}},
        {"32-bit write", {{W | L, 0x40, 4, {0xDE, 0xAD, 0xBE, 0xEF}}}, 4, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"two commands give the count", {{W | B, 0x40, 1, {9}}, {R | B, 0x10, 1, {}}}, 2, {9}},
        {"second command width 3 after the first ran",
         {{W | B, 0x40, 1, {7}}, {R | 0x30, 0x10, 3, {}}}, 0xFFFEFFFF, {7}},
        {"width 0", {{R, 0x10, 1, {}}}, 0xFFFFFFFF, {}},
        {"unknown operation", {{R | B | 0x3000, 0x10, 1, {}}}, 0xFFFFFFFF, {}},
        {"read-modify wrong length", {{R | L | FPGA_OP_RMW, 0x10, 8, {}}}, 0xFFFFFFFE, {}},
        {"poll wrong length", {{R | B | FPGA_OP_POLL, 0x20, 19, {}}}, 0xFFFFFFFE, {}},
        {"poll mode 3", {{R | B | FPGA_OP_POLL, 0x20, 20, poll_block(3, 1, 1, 1)}}, 0xFFFFFFFE, {}},
        {"past the window end", {{R | B, 0xFFFE, 4, {}}}, 0xFFFFFFFD, {}},
        {"address at the window size", {{R | B, 0x10000, 1, {}}}, 0xFFFFFFFD, {}},
        {"length wraps the address space", {{R | B, 0x10, 0xFFFFFFF8, {}}}, 0xFFFFFFFD, {}},
        {"address wraps the address space", {{R | B, 0xFFFFFFFC, 8, {}}}, 0xFFFFFFFD, {}},
        {"third fails out of window", {{R | B, 0, 1, {}}, {R | B, 0, 1, {}}, {R | B, 0x20000, 1, {}}},
         0xFFFDFFFD, {}},
        {"length not a multiple of the width", {{R | L, 0x10, 6, {}}}, 0xFFFFFFFC, {}},
        {"empty transfer", {{R | B, 0x10, 0, {}}}, 0xFFFF0000, {}},
        {"poll mode 2 holds on the first read", {{R | B | FPGA_OP_POLL, 0x20, 20, poll_block(2, 3, 0x0F, 0x05)}}, 1, {}},
        {"poll that never holds", {{R | B | FPGA_OP_POLL, 0x20, 20, poll_block(0, 4, 0x30, 0)}}, 0xFFFF0000, {}},
        {"read-modify", {{R | L | FPGA_OP_RMW, 0x10, 16, {}}}, 4, {}},
    };
    // Copied, because run() takes the rows by non-const reference.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the four bytes that the write cases use, so no case can pass on bytes left by the
        // one before it.
        sim_fpga_poke(0x40, 4, 0);
        std::vector<std::vector<uint8_t>> bufs;
        EXPECT_EQ(static_cast<uint32_t>(run(c.cmds, bufs)), c.result);
        // An empty expectation checks nothing in the window, so for those cases the result word
        // alone decides.
        for (size_t i = 0; i < c.window_at_0x40.size(); i++)
            EXPECT_EQ(sim_fpga_peek(0x40 + static_cast<uint32_t>(i), 1), c.window_at_0x40[i]) << i;
    }
}

TEST_F(FpgaDriver, ReadsKeepTheRegisterByteOrder)
{
    // The same four bytes must come out whether they are fetched as four, two or one access. On a
    // little-endian host a wide read copied unconverted would show up here as reversed bytes.
    for (uint32_t width : {B, H, L}) {
        std::vector<cmd_row> s = {{R | width, 0x10, 4, {}}};
        std::vector<std::vector<uint8_t>> bufs;
        ASSERT_EQ(run(s, bufs), 4);
        EXPECT_EQ(bufs[0], (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78})) << width;
    }
}

TEST_F(FpgaDriver, ReadModifyComputesWithoutWriting)
{
    uint8_t blk[16];
    // The block is four fields of the register width, hence 16 bytes here and 8 for the 16-bit
    // case. Pack fills in the operands, and the driver adds the old and the computed value.
    fpga_rmw_pack(blk, 4, 0xFF00, 0x1);
    fpga_cmd c = {R | L | FPGA_OP_RMW, 0x10, 16, blk};
    ASSERT_EQ(i2c_fpga_driver.fpga(&c, 1), 4);
    uint32_t old_value, new_value;
    fpga_rmw_unpack(blk, 4, &old_value, &new_value);
    EXPECT_EQ(old_value, 0x12345678u);
    // Clearing the bits of 0xFF00 in 0x12345678 gives 0x12340078, and bringing in 0x1 gives
    // 0x12340079. The register itself must keep its old value, which the peek below confirms.
    EXPECT_EQ(new_value, 0x12340079u);
    EXPECT_EQ(sim_fpga_peek(0x10, 4), 0x12345678u);

    uint8_t blk16[8];
    fpga_rmw_pack(blk16, 2, 0x00F0, 0x8000);
    // Address 0x12 is the low half of the big-endian register at 0x10, so it reads 0x5678. Without
    // the bits of 0x00F0 that is 0x5608, and with 0x8000 it becomes 0xD608.
    fpga_cmd h = {R | H | FPGA_OP_RMW, 0x12, 8, blk16};
    ASSERT_EQ(i2c_fpga_driver.fpga(&h, 1), 2);
    fpga_rmw_unpack(blk16, 2, &old_value, &new_value);
    EXPECT_EQ(old_value, 0x5678u);
    EXPECT_EQ(new_value, 0xD608u);
}

TEST_F(FpgaDriver, PollCountsReads)
{
    int reads = 0;
    uint32_t set_on = 0;  // the read on which bit 0 appears, 0: never
    // The hook replaces the register at 0x80 and counts the reads that reach it. It holds reads
    // and set_on by reference, so it must not be called once the test body has returned.
    sim_fpga_hook(0x80, 0x80, [&](uint32_t, unsigned) -> uint32_t {
        reads++;
        return (set_on && static_cast<uint32_t>(reads) >= set_on) ? 0xA1 : 0xA0;
    }, nullptr);
    // Here reads is the expected number of register reads and tries the value written back to the
    // block. They differ when the condition never holds: 1024 reads then leave tries at 0.
    struct poll_case {
        uint16_t mode, count;
        uint32_t set_on;
        int reads;
        uint32_t tries, result;
    };
    const poll_case cases[] = {
        {FPGA_POLL_SET, 0, 0, 1, 0, 0xFFFF0000},     // count 0 reads once
        {FPGA_POLL_SET, 5000, 0, 1024, 0, 0xFFFF0000},  // capped at 1024
        {FPGA_POLL_SET, 10, 3, 3, 3, 3},
        {FPGA_POLL_CLEAR, 10, 0, 1, 1, 1},           // bit 0 clear at once
        {FPGA_POLL_EQUAL, 10, 2, 2, 2, 2},           // (v & 0xFF) == 0xA1
    };
    for (const poll_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " count " << c.count);
        reads = 0;
        set_on = c.set_on;
        std::vector<uint8_t> blk = poll_block(c.mode, c.count, c.mode == FPGA_POLL_EQUAL ? 0xFF : 1,
                                              c.mode == FPGA_POLL_EQUAL ? 0xA1 : 0);
        fpga_cmd cmd = {R | B | FPGA_OP_POLL, 0x80, 20, blk.data()};
        EXPECT_EQ(static_cast<uint32_t>(i2c_fpga_driver.fpga(&cmd, 1)), c.result);
        EXPECT_EQ(reads, c.reads);
        fpga_poll p;
        fpga_poll_unpack(blk.data(), &p);
        EXPECT_EQ(p.tries, c.tries);
        // The last value read is handed back on failure too: 0xA1 once the read numbered set_on
        // has happened, 0xA0 before that or when set_on is 0.
        EXPECT_EQ(p.last, c.set_on && reads >= static_cast<int>(c.set_on) ? 0xA1u : 0xA0u);
    }
}

TEST_F(FpgaDriver, UnalignedWindowBaseIsRefused)
{
    // Static storage keeps the window and its port description valid beyond the test body.
    static uint8_t image[64];
    static const fpga_window_port odd = {image + 1, 32, nullptr, nullptr, nullptr};
    hwport_set_fpga(&odd);
    // Probing again makes the driver take up the window that was just installed.
    ASSERT_EQ(i2c_fpga_driver.probe(), 0);
    uint8_t b[4];
    fpga_cmd c = {R | H, 0, 4, b};
    // Code -5 for command 0. The refusal depends on the access width, since the byte-wide read of
    // the same window below succeeds.
    EXPECT_EQ(static_cast<uint32_t>(i2c_fpga_driver.fpga(&c, 1)), 0xFFFFFFFBu);
    fpga_cmd byte = {R | B, 0, 4, b};
    EXPECT_EQ(i2c_fpga_driver.fpga(&byte, 1), 4);
}

TEST_F(FpgaDriver, ErrorsAreLogged)
{
    testlog::clear();
    uint8_t b[4];
    // Starts on the window's last byte, 0xFFFF, so the remaining three of its four bytes lie
    // outside.
    fpga_cmd c = {R | B, 0xFFFF, 4, b};
    i2c_fpga_driver.fpga(&c, 1);
    EXPECT_TRUE(testlog::contains("do_fpga_cmd: FPGA is 65536 bytes @ ["));
    // The width sits in the second hex digit of the flags, so 0x50 is reported as io5.
    fpga_cmd w = {R | 0x50, 0, 4, b};
    i2c_fpga_driver.fpga(&w, 1);
    EXPECT_TRUE(testlog::contains("do_fpga_cmd: io5 unsupported\n"));
    fpga_cmd nodata = {R | B, 0x10, 1, nullptr};
    EXPECT_EQ(static_cast<uint32_t>(i2c_fpga_driver.fpga(&nodata, 1)), 0xFFFFFFFFu);
    EXPECT_TRUE(testlog::contains("do_fpga_cmd: invalid cmd { 10 10 1 (nil) }\n"));
}

TEST_F(FpgaDriver, VersionAndCommandDump)
{
    char v[80];
    i2c_fpga_driver.version(v, sizeof v);
    EXPECT_NE(std::string(v).find("65536 bytes of FPGA mapped @ "), std::string::npos);

    uint8_t word[4] = {0xCA, 0xFE, 0x00, 0x01};
    // The block is only dumped and never executed, which is why the text shows 0 tries of 9 and a
    // register value of 0.
    std::vector<uint8_t> blk = poll_block(2, 9, 0x0F, 0x05);
    fpga_cmd cmds[3] = {{W | B, 0x40, 4, word}, {R | B | FPGA_OP_POLL, 0x20, 20, blk.data()}, {R | B, 0x10, 0, nullptr}};
    sbuf sb;
    show_fpga_cmd(&sb, cmds, 3);
    std::string text = sb.buf;
    sbfree(&sb);
    EXPECT_NE(text.find("  [0] flags=0011 off=40   4 @ "), std::string::npos) << text;
    // The dump has four word columns, and those beyond the command's four bytes must print as
    // zero.
    EXPECT_NE(text.find(": cafe0001 00000000 00000000 00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": op=2 0/9 mask=f val=5 regv=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  [2] flags=0010 off=10   0 @ (nil)\n"), std::string::npos) << text;
}

// ---- interrupt waits ----

TEST_F(FpgaDriver, InterruptWaits)
{
    // result is the set of lines that fired, as a bit mask, or a negative code: -6 for a time-out
    // and -2 for a line that cannot be waited on. A timeout of -1 waits without limit.
    struct irq_case {
        const char *name;
        std::vector<int> raise;
        int missing;  // line whose device does not open, -1 none
        uint32_t mask;
        int32_t timeout;
        int result;
    };
    const irq_case cases[] = {
        {"one line fires", {3}, -1, 1u << 3 | 1u << 5, -1, 1 << 3},
        {"two lines fire", {1, 2}, -1, 0x6, 100, 0x6},
        {"only masked lines count", {4}, -1, 1u << 2, 10, -6},
        {"time-out", {}, -1, 1u << 0, 10, -6},
        {"line without device", {7}, 7, 1u << 7 | 1u << 1, -1, -2},
        {"line beyond the sixteen", {}, -1, 1u << 16, -1, -2},
    };
    for (const irq_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh simulation per case drops the lines raised and the devices removed by the
        // previous one. The probe must then be repeated.
        sim_end();
        sim_begin();
        if (c.missing >= 0)
            sim_irq_missing(c.missing, true);
        ASSERT_EQ(i2c_fpga_driver.probe(), 0);
        // Lines are raised before the wait begins, so the driver has to find them already pending.
        for (int line : c.raise)
            sim_irq_raise(line);
        irq_cmd q = {c.timeout, c.mask};
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(i2c_fpga_driver.irq(&q), c.result);
        // Catches a wait that returns the right answer late, such as a refusal that first sits out
        // some time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }
}

}  // namespace
