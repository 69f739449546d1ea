// The lpw group's page and QSFP commands in-process against the 40G QSFP
// module model in slot 1 (device 0x20), a QSFP in each cage, on the manual
// clock: what they print and answer, the QSFP master's registers as
// written, and what the cages and the window pages hold afterwards.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/vx520_qsfp.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {


// Words typed on the command lines are hexadecimal, so "20" there is this device and "12" the
// master's page. The cage constants index the model's arrays from 0, while the commands number the
// ports from 1.
constexpr uint32_t LPW_T_DEV = 0x20;
constexpr uint8_t LPW_T_MASTER_PAGE = 0x12;
constexpr size_t LPW_T_CAGE1 = 0, LPW_T_CAGE2 = 1;

// A QSFP: lower byte i = base + i (byte 127, the page select, 0), upper
// page 0 byte 128 + i = 0x40 + i, page 3 all 0x30.
std::string lpw_qsfp_desc(int port, int base)
{
    std::string lower, page0, page3;
    // Two digits, a space and the terminator fill the buffer exactly; a third digit would push the
    // separating space out.
    char b[4];
    for (int i = 0; i < 128; i++) {
        // The mask keeps every value to two digits: with base 0x90, byte 0x70 would be 0x100 and
        // is written as 00.
        snprintf(b, sizeof b, "%02X ", i == 127 ? 0 : (base + i) & 0xFF);
        lower += b;
        // The pattern repeats every 64 bytes, so address 0xF0 (i = 0x70) holds 0x40 + 0x30 = 0x70,
        // which the upper-page read below relies on.
        snprintf(b, sizeof b, "%02X ", 0x40 + (i & 0x3F));
        page0 += b;
        page3 += "30 ";
    }
    return R"({"port": )" + std::to_string(port) + R"(, "model": "qsfp", "lower": ")" + lower +
           R"(", "pages": {"0": ")" + page0 + R"(", "3": ")" + page3 + "\"}}";
}

size_t lpw_i2c_count(void)
{
    return kit_shell::transfers(kit_shell::PLAIN).size();
}

// The QSFP master's registers as the log shows them, in order: writes as
// "cc=03", status reads as "d0?"; window transfers count while the module's
// register 5 selects page 0x12.
std::vector<std::string> lpw_master_log(bool with_reads)
{
    std::vector<std::string> out;
    // No page is known until a select is seen, so a log cleared in mid-test yields nothing here
    // until the next command selects the page itself.
    int page = -1;
    char text[16];
    for (const sim_log_entry &e : sim_log()) {
        // Transfers without a positive result are skipped, so a failed page select does not change
        // which window transfers are counted.
        if (e.kind != 'I' || e.result <= 0)
            continue;
        bool write = e.flags & I2C_F_WRITE;
        if (e.dev == LPW_T_DEV && e.offset == 5 && write && !e.bytes.empty())
            page = e.bytes[0];
        if (e.dev != 0x58 || page != LPW_T_MASTER_PAGE)
            continue;
        if (write) {
            // A block write is split into one entry per register: bytes 03 a1 written at 0xcc give
            // "cc=03" and "cd=a1". The expected lists therefore hold however the command groups
            // its writes.
            for (size_t i = 0; i < e.bytes.size(); i++) {
                snprintf(text, sizeof text, "%02x=%02x", e.offset + static_cast<int>(i), e.bytes[i]);
                out.push_back(text);
            }
        } else if (with_reads) {
            // A read gives one entry at its first offset whatever its length, which is what lets
            // the tests count polls.
            snprintf(text, sizeof text, "%02x?", e.offset);
            out.push_back(text);
        }
    }
    return out;
}

long lpw_count(const std::vector<std::string> &log, const std::string &what)
{
    return std::count(log.begin(), log.end(), what);
}

class LpwQsfp : public testing::Test {
protected:
    void SetUp() override
    {
        // The second QSFP is described as port 5, yet the commands reach it as port 2 and the
        // model holds it at cage index 1. The bases 0x10 and 0x90 make a byte read from the wrong
        // cage show at once.
        ASSERT_NO_FATAL_FAILURE(kit_shell::begin(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                                        "slots": [{"slot": 1, "board_id": 676, "model": "vx520_qsfp",
                                                   "pluggables": [)" +
                                        lpw_qsfp_desc(1, 0x10) + ", " + lpw_qsfp_desc(5, 0x90) + "]}]}"));
        // Set only once the shell is up: googletest runs TearDown even after a fatal failure in
        // SetUp, and kit_shell::end must then be left out.
        started = true;
        m = sim_qsfp40_of(1);
        ASSERT_NE(m, nullptr);
        // Transfers made while the chassis came up are dropped, so the tests can check exact
        // counts and positions in the log.
        sim_log_clear();
    }
    void TearDown() override
    {
        if (clock_manual_running())
            clock_manual_stop();
        if (started)
            kit_shell::end();
        // This is a global that one test sets to 0; it is put back here so that the setting does
        // not leak into later tests.
        debug_print = 1;
    }

    // Takes the index from 0, not the port number, and follows the pointer unchecked; SetUp's
    // description puts a QSFP in both cages.
    sim_pluggable &cage(size_t c) { return *m->cages[c]->pluggable; }
    // Looks at the whole transfer buffer rather than the range a command used, so a leftover byte
    // anywhere in it fails the test.
    bool page0_clear(void)
    {
        return std::all_of(m->i2c_data.begin(), m->i2c_data.end(), [](uint8_t b) { return b == 0; });
    }

    // Borrowed from the simulated chassis: the fixture never frees it, and it is null until SetUp
    // has found slot 1's module.
    sim_qsfp40_block *m = nullptr;
    bool started = false;
};

// ---- page-r and page-w ----------------------------------------------------------------

TEST_F(LpwQsfp, PageReadTakesDecimalWithTheFlag)
{
    // Each register holds 0xA0 plus its own address, so the printed value tells which address was
    // really read.
    for (uint8_t i = 0; i < 0x20; i++)
        m->i2c_regs[i] = static_cast<uint8_t>(0xA0 + i);
    // With -d both address and length are decimal: 10 and 20 cover 0x0A to 0x1D, whose last row
    // starts at 1a. Without it the same 10 means 0x10, which the transfer log shows in decimal as
    // 16.
    struct lpw_page_case {
        const char *line;
        const char *xfer;  // the window read
        const char *shows;
    } cases[] = {
        {"page-r 20 12 10 -d", "58 10 1", "[a] aa"},
        {"page-r 20 12 10 20 -d", "58 10 20", "[1a] ba bb bc bd "},
        {"page-r 20 12 10 3", "58 16 3", "[10] b0 b1 b2 "},
    };
    // A fifth word that is not the flag is a slip (d, -D): the line is
    // refused rather than read in hexadecimal.
    for (const char *line : {"page-r 20 12 10 3 x", "page-r 20 12 16 2 d", "page-r 20 12 16 2 -D"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(line);
        EXPECT_TRUE(kit_shell::has(r.out, "usage: page-r")) << r.out;
        EXPECT_TRUE(kit_shell::transfers(kit_shell::PLAIN).empty());
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, 0);
        EXPECT_TRUE(kit_shell::has(r.out, c.shows)) << r.out;
        std::vector<std::string> x = kit_shell::transfers(kit_shell::PLAIN);
        // Each read takes four transfers: open the window through register 0, select the page in
        // register 5, read, close the window. The fatal check on the size guards the indexing that
        // follows.
        ASSERT_EQ(x.size(), 4u);
        EXPECT_EQ(x[0], "20 0 1 [01]");
        EXPECT_EQ(x[1], "20 5 1 [12]");
        EXPECT_EQ(x[2], c.xfer);
        EXPECT_EQ(x[3], "20 0 1 [00]");
    }
}

TEST_F(LpwQsfp, UpperPagesGoThroughTheSecondWindow)
{
    // Page 0xff is backed by this array, so a byte planted at offset 2 must come back from address
    // 2.
    m->persist[2] = 0x5C;
    kit_shell::typed r = kit_shell::type_line("page-r 20 ff 2");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "[2] 5c")) << r.out;

    // The model has nothing at 0x90: the read fails, but through 0x59.
    sim_log_clear();
    r = kit_shell::type_line("page-r 20 90 0 4");
    // A failed read still answers 0; only the printed text tells of the failure. The four
    // transfers show that the window is opened and closed around it as usual.
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "RD FAIL")) << r.out;
    std::vector<std::string> x = kit_shell::transfers(kit_shell::PLAIN);
    ASSERT_EQ(x.size(), 4u);
    EXPECT_EQ(x[2], "59 0 4");

    r = kit_shell::type_line("page-w 20 ff 3 7");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(m->persist[3], 7);
}

TEST_F(LpwQsfp, PageWriteTakesADecimalAddress)
{
    // The flag changes the address only: 10 becomes 0x0A, but the data 5a is still hexadecimal.
    // The second command, without the flag, sends the same word to 0x10.
    kit_shell::typed r = kit_shell::type_line("page-w 20 12 10 5a -d");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(m->i2c_regs[0x0A], 0x5A);
    EXPECT_EQ(m->regs[0], 0) << "the window closed";
    r = kit_shell::type_line("page-w 20 12 10 5b");
    EXPECT_EQ(m->i2c_regs[0x10], 0x5B);
}

TEST_F(LpwQsfp, PageCommandsRefuseWhatDoesNotFit)
{
    const std::string r_usage = "usage: page-r devid page address len(optional) -d(optional)\n"
                                "[when -d is typed, address and len are read as decimal]\n"
                                "ALL VALUES ARE IN HEX except address is decimal if -d is specified\n";
    const std::string w_usage = "usage: page-w devid page address data -d(optional for decimal address) \n"
                                "ALL VALUES ARE IN HEX except address is decimal if -d is specified\n";
    // The length is echoed in the base it was typed in: 101 in hex and 257 with -d are both 257
    // bytes, one more than the window holds. A page or address above 0xFF, a missing word or an
    // extra one gets the usage text instead.
    struct lpw_refusal {
        const char *line;
        std::string out;
    } cases[] = {
        {"page-r 20 12 0 101", "invalid length 101 (0 < len < 101)\n"},
        {"page-r 20 12 0 257 -d", "invalid length 257 (0 < len < 101)\n"},
        {"page-r 20 12 0 0", "invalid length 0 (0 < len < 101)\n"},
        // The address and the length together run past the window.
        {"page-r 20 12 ff 2", "2 bytes from ff run past the window's end (0x100)\n"},
        {"page-r 20 100 0", r_usage},
        {"page-r 20 12 100", r_usage},
        {"page-r 20 12 256 -d", r_usage},
        {"page-r 20 12", r_usage},
        {"page-r 20 12 0 1 -d x", r_usage},
        {"page-w 20 100 0 1", w_usage},
        {"page-w 20 12 100 1", w_usage},
        {"page-w 20 12 10", w_usage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_EQ(r.out, c.out);
        // The checks come before the window is opened, so a refused line leaves no register of the
        // module changed.
        EXPECT_EQ(lpw_i2c_count(), 0u) << "nothing sent to the module";
    }
}

// ---- QSFP reads and writes ------------------------------------------------------------

TEST_F(LpwQsfp, UpReadOfCageOne)
{
    // The check of the whole buffer at the end passes only if this stale byte is gone too.
    m->i2c_data[0x90] = 0xEE;  // what an earlier transfer left
    kit_shell::typed r = kit_shell::type_line("qsfp-r-up 20 1 80");
    EXPECT_EQ(r.answer, 0);
    // The transfer is set up first (ce the start address, cf the length, 0x80 when none is typed),
    // then 5e asks for the bus and 5f starts the transfer. The final d0=00, checked apart,
    // releases the bus.
    std::vector<std::string> want = {"cc=03", "cd=a1", "ce=80", "cf=80", "d0=5e", "d0=5f"};
    std::vector<std::string> log = lpw_master_log(false);
    // The list must have its full size before std::equal walks it, since that call takes its
    // length from the expected list alone.
    ASSERT_EQ(log.size(), want.size() + 1) << ::testing::PrintToString(log);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), log.begin()));
    EXPECT_EQ(log.back(), "d0=00");
    // This read ends at 0x100 and its labels have three digits; the 16-byte read from the same
    // address further on is expected with two.
    EXPECT_TRUE(kit_shell::has(r.out, "[080] 40 41 42 43")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "[0f0] 70 71 72")) << r.out;
    EXPECT_TRUE(page0_clear()) << "the master's buffer cleared";
    EXPECT_EQ(m->regs[0], 0);
    // Closing the window clears register 0 only; the page select stays where the command left it.
    EXPECT_EQ(m->regs[5], LPW_T_MASTER_PAGE);
}

TEST_F(LpwQsfp, WholeLowReadOfCageTwo)
{
    kit_shell::typed r = kit_shell::type_line("qsfp-r-low 20 2 0 100");
    EXPECT_EQ(r.answer, 0);
    std::vector<std::string> log = lpw_master_log(false);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "cc=00");
    // The length register is one byte wide and 0x100 does not fit, so 0 stands for the full 256
    // bytes.
    EXPECT_EQ(log[3], "cf=00") << "256 is written as 0";
    EXPECT_TRUE(kit_shell::has(r.out, "[000] 90 91 92")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "[080] 40 41")) << "the upper half as well: " << r.out;
    std::vector<std::string> x = kit_shell::transfers(kit_shell::PLAIN);
    // The data comes out of the buffer in a single window read; the log gives offset and length in
    // decimal.
    EXPECT_NE(std::find(x.begin(), x.end(), "58 0 256"), x.end());
    EXPECT_TRUE(page0_clear());
}

TEST_F(LpwQsfp, QsfpCommandsRefuseBadPortsAndLengths)
{
    const std::string read_usage = "ALL VALUES ARE IN HEX\n";
    // Ports 0 and 3 lie just outside the range, and lengths 0 and 0x101 just outside theirs. An
    // address of 0x100 or a missing data word is caught earlier, as a usage error without a
    // message of its own.
    struct lpw_qsfp_refusal {
        const char *line;
        std::string out;
    } cases[] = {
        {"qsfp-r-low 20 3 0", "Invalid port number\nusage: qsfp-r-low devid port (1-2) address\n"},
        {"qsfp-w-up 20 0 f0 0", "Invalid port number\nusage: qsfp-w-up devid port (1-2) address\n"},
        {"qsfp-r-up-cache 20 3 0", "Invalid port number\nusage: qsfp-r-up-cache devid port (1-2) address\n"},
        {"qsfp-r-low 20 1 0 101", "Invalid length 101 (1-0x100)\n"},
        {"qsfp-r-low 20 1 0 0", "Invalid length 0 (1-0x100)\n"},
        {"qsfp-r-low-cache 20 1 0 200", "Invalid length 200 (1-0x100)\n"},
        {"qsfp-r-up 20 1 100", "usage: qsfp-r-up devid port address len(optional)\nALL VALUES ARE IN HEX\n"},
        {"qsfp-r-low 20 1", "usage: qsfp-r-low devid port address len(optional)\nALL VALUES ARE IN HEX\n"},
        {"qsfp-w-low 20 1 7f", "usage: qsfp-w-low devid port address data\nALL VALUES ARE IN HEX\n"},
        {"qsfp-w-low 20 1 100 0", "usage: qsfp-w-low devid port address data\nALL VALUES ARE IN HEX\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(lpw_i2c_count(), 0u);
    }
}

TEST_F(LpwQsfp, ANeverGrantingMasterIsGivenUp)
{
    m->i2c.never_grant = true;
    debug_print = 1;
    // On the manual clock time moves only as the code waits, so the elapsed time can be compared
    // exactly: 50 status polls in 5000 ms make 100 ms a poll.
    int64_t before = clock_monotonic_ms();
    kit_shell::typed r = kit_shell::type_line("qsfp-r-low 20 1 0 1");
    int64_t after = clock_monotonic_ms();
    debug_print = 0;
    EXPECT_EQ(r.answer, -1);
    EXPECT_TRUE(kit_shell::has(r.out, "## BUS request not granted\n")) << r.out;
    std::vector<std::string> log = lpw_master_log(true);
    EXPECT_EQ(lpw_count(log, "d0?"), 50);
    EXPECT_EQ(lpw_count(log, "d0=5e"), 1) << "a pending request is not made again";
    // Giving up ends with 0x1E, which is 0x5E without bit 0x40, and not with the 00 that ends a
    // finished transfer.
    EXPECT_EQ(log.back(), "d0=1e");
    EXPECT_EQ(after - before, 5000);
    EXPECT_EQ(m->regs[0], 1) << "the window left open";
    EXPECT_EQ(m->regs[5], LPW_T_MASTER_PAGE);

    // The squelch stops at its first write.
    sim_log_clear();
    // The squelch begins by writing the page select at 0x7f. As that transfer gets no bus, the
    // command must fail there and never go on to address 0xf0.
    r = kit_shell::type_line("qsfp-squelch 20 1 on");
    EXPECT_EQ(r.answer, -1);
    log = lpw_master_log(false);
    EXPECT_EQ(lpw_count(log, "ce=7f"), 1);
    EXPECT_EQ(lpw_count(log, "ce=f0"), 0);
}

TEST_F(LpwQsfp, ReadsGetThroughTheMastersHiccups)
{
    // Each case arms one fault in the model. Two dropped requests cost two more, so 0x5E is
    // written 3 times; a late grant or a busy master is waited out on a single request. The NACK
    // case still answers 0 and prints zeros.
    struct lpw_hiccup {
        const char *name;
        void (*arm)(sim_qsfp40_block *);
        long requests;  // 0x5E written
        const char *shows;
    } cases[] = {
        {"request dropped twice", [](sim_qsfp40_block *b) { b->i2c.drop_requests = 2; }, 3, "[80] 40 41"},
        {"grant after 3 reads", [](sim_qsfp40_block *b) { b->i2c.grant_reads = 3; }, 1, "[80] 40 41"},
        {"busy for 4 reads", [](sim_qsfp40_block *b) { b->i2c.busy_reads = 4; }, 1, "[80] 40 41"},
        {"GO error once", [](sim_qsfp40_block *b) { b->i2c.go_errors = 1; }, 1, "   -> GO Error, clearing\n"},
        {"cage NACK", [](sim_qsfp40_block *b) { b->qsfp_nack = 1; }, 1, "[80] 00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arm(m);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line("qsfp-r-up 20 1 80 10");
        EXPECT_EQ(r.answer, 0);
        EXPECT_TRUE(kit_shell::has(r.out, c.shows)) << r.out;
        std::vector<std::string> log = lpw_master_log(false);
        EXPECT_EQ(lpw_count(log, "d0=5e"), c.requests);
        EXPECT_EQ(log.back(), "d0=00") << "released";
        EXPECT_EQ(m->regs[0], 0);
        // These two settings are put back by hand so that the next case meets only its own fault.
        m->i2c.grant_reads = m->i2c.busy_reads = 0;
    }
}

TEST_F(LpwQsfp, LowWriteReachesTheCage)
{
    kit_shell::typed r = kit_shell::type_line("qsfp-w-low 20 1 7f 3");
    EXPECT_EQ(r.answer, 0);
    // Byte 127 is the cage's page select, so the written 3 would show in the other cage as well if
    // the port were mixed up.
    EXPECT_EQ(cage(LPW_T_CAGE1).lower[127], 3);
    EXPECT_EQ(cage(LPW_T_CAGE2).lower[127], 0);
    EXPECT_TRUE(page0_clear());
    std::vector<std::string> want = {"cc=02", "cd=a0", "ce=7f", "cf=01", "d0=5e", "d0=5f", "d0=00"};
    EXPECT_EQ(lpw_master_log(false), want);
    std::vector<std::string> x = kit_shell::transfers(kit_shell::PLAIN);
    // The data byte sits in the buffer at the cage address itself, 0x7f = 127, and not at the
    // buffer's start.
    EXPECT_NE(std::find(x.begin(), x.end(), "58 127 1 [03]"), x.end()) << "the byte through page 0";
    EXPECT_EQ(m->regs[0], 0);
}

TEST_F(LpwQsfp, CacheReadsLeaveZeros)
{
    // The copy is made first and the test's bytes are laid over it afterwards. The upper cache's
    // address 0 is offset 256 of this array.
    m->refresh_cache(LPW_T_CAGE1);
    for (size_t i = 0; i < 16; i++)
        m->cache[LPW_T_CAGE1][256 + i] = static_cast<uint8_t>(0x77 + i);
    kit_shell::typed r = kit_shell::type_line("qsfp-r-up-cache 20 1 0 10");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "[00] 77 78 79")) << r.out;
    std::vector<std::string> x = kit_shell::transfers(kit_shell::PLAIN);
    // A cache read has one step more than a page read: after reading the 16 bytes it writes 16
    // zeros over them, still inside the open window.
    ASSERT_EQ(x.size(), 5u);
    EXPECT_EQ(x[1], "20 5 1 [83]");
    EXPECT_EQ(x[2], "59 0 16");
    EXPECT_EQ(x[3], "59 0 16 [00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00]");
    for (size_t i = 0; i < 16; i++)
        EXPECT_EQ(m->cache[LPW_T_CAGE1][256 + i], 0);
    EXPECT_EQ(m->regs[0], 0);

    // The copy of cage 2's lower memory, made when the QSFP came in.
    r = kit_shell::type_line("qsfp-r-low-cache 20 2 0 4");
    EXPECT_TRUE(kit_shell::has(r.out, "[0] 90 91 92 93")) << r.out;
    // The same command a second time gives zeros, because the first read cleared the copy and
    // nothing has filled it again.
    r = kit_shell::type_line("qsfp-r-low-cache 20 2 0 4");
    EXPECT_TRUE(kit_shell::has(r.out, "[0] 00 00 00 00")) << "the zeros stay: " << r.out;
}

// ---- qsfp-squelch ---------------------------------------------------------------------

TEST_F(LpwQsfp, SquelchReadSelectsPageThreeAndBack)
{
    int64_t before = clock_monotonic_ms();
    kit_shell::typed r = kit_shell::type_line("qsfp-squelch 20 1 rd");
    int64_t after = clock_monotonic_ms();
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "[f0] 30 ")) << r.out;
    std::vector<std::string> sel;
    // Only the registers that tell the transfers apart are kept; lengths and bus control are left
    // out.
    for (const std::string &w : lpw_master_log(false))
        if (w.rfind("cc=", 0) == 0 || w.rfind("cd=", 0) == 0 || w.rfind("ce=", 0) == 0)
            sel.push_back(w);
    // Three transfers of three registers each: write the page select at 0x7f, read 0xf0, then
    // write the page select again to return to page 0.
    std::vector<std::string> want = {"cc=02", "cd=a0", "ce=7f", "cc=03", "cd=a1",
                                     "ce=f0", "cc=02", "cd=a0", "ce=7f"};
    EXPECT_EQ(sel, want);
    std::vector<std::string> x = kit_shell::transfers(kit_shell::PLAIN);
    EXPECT_NE(std::find(x.begin(), x.end(), "58 127 1 [03]"), x.end());
    EXPECT_EQ(cage(LPW_T_CAGE1).lower[127], 0) << "page 0 again";
    // Three settling pauses, one grant poll per transfer, and the busy
    // waits' short pauses.
    EXPECT_GE(after - before, 600);
    EXPECT_LT(after - before, 700);
}

TEST_F(LpwQsfp, SquelchOnAndOff)
{
    // The cases share one chassis, so "on" starts from the 0xFF that "off" left and must really
    // write the 0x00.
    struct lpw_squelch_case {
        const char *line;
        uint8_t f0;
    } cases[] = {{"qsfp-squelch 20 1 off", 0xFF}, {"qsfp-squelch 20 1 on", 0x00}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, 0);
        // A page array holds the upper 128 bytes only, so address 0xF0 is index 0xF0 - 128 = 112.
        EXPECT_EQ(cage(LPW_T_CAGE1).pages[3][0xF0 - 128], c.f0);
        EXPECT_EQ(cage(LPW_T_CAGE1).lower[127], 0);
        EXPECT_EQ(cage(LPW_T_CAGE2).pages[3][0xF0 - 128], 0x30) << "the other cage untouched";
    }
}

TEST_F(LpwQsfp, SquelchRefusals)
{
    const std::string lines = "devid: 20-2f\nport: 1 or 2\naction: on|off|rd\n";
    // The action is matched with regard to case, so ON is refused. A bad value is named on a line
    // of its own before the usage; a missing word gets a usage line that says "action" instead of
    // "state".
    struct lpw_squelch_refusal {
        const char *line;
        std::string out;
    } cases[] = {
        {"qsfp-squelch 20 3 on", "Invalid port number 3\nusage: qsfp-squelch devid port state\n" + lines},
        {"qsfp-squelch 20 1 up", "Invalid state up\nusage: qsfp-squelch devid port state\n" + lines},
        {"qsfp-squelch 20 1 ON", "Invalid state ON\nusage: qsfp-squelch devid port state\n" + lines},
        {"qsfp-squelch 20 1", "usage: qsfp-squelch devid port action\n" + lines},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(lpw_i2c_count(), 0u);
    }
}

}  // namespace
