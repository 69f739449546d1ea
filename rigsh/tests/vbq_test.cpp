// The vbq group in-process against the vbq module model: the records the
// commands send, the VBQ-SPI handshakes, the dumps and the line captures.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/vbq.h"
#include "simhw/simhw.h"
#include "tempdir.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Evaluated during static initialisation for the sake of the call, so it takes effect ahead of the
// fixtures.
const bool vbq_own_ipc = (sim_private_ipc(), true);

// A null-terminated list holding the simulated driver alone.
const i2c_driver *const vbq_drivers[] = {&i2c_sim_driver, nullptr};

// One transfer as "dev offset len" and, for writes, "w [bytes]".
std::string vbq_xfer(const sim_log_entry &e)
{
    return kit_shell::xfer(e, kit_shell::MARKED);
}

std::vector<std::string> vbq_transfers(void)
{
    return kit_shell::transfers(kit_shell::MARKED);
}

// The writes among them to one device.
std::vector<std::string> vbq_writes_to(uint32_t dev)
{
    // Log entries of kind 'I' are the I2C transfers. Their order is kept, so a test can check what
    // was written first and last.
    std::vector<std::string> out;
    for (const auto &e : sim_log())
        if (e.kind == 'I' && e.dev == dev && (e.flags & I2C_F_WRITE))
            out.push_back(vbq_xfer(e));
    return out;
}

// Counts reads at exactly this offset, which the tests use to measure how long a command polled a
// status register.
int vbq_reads_of(uint32_t dev, int32_t offset)
{
    int n = 0;
    for (const auto &e : sim_log())
        if (e.kind == 'I' && e.dev == dev && e.offset == offset && !(e.flags & I2C_F_WRITE))
            n++;
    return n;
}

// volatile sig_atomic_t is the type a signal handler may portably write and the interrupted code
// may read.
volatile sig_atomic_t vbq_test_sigints;
void vbq_test_sigint(int)
{
    vbq_test_sigints = vbq_test_sigints + 1;
}

// Runs one line: what it printed, and the handler's answer in *answer.
std::string vbq_run(const std::string &line, int *answer = nullptr)
{
    // rigsh_split gets a writable, null-terminated copy, since the line itself is const. The copy
    // stays alive until rigsh_parse has returned, because the words refer to it.
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    char *words[RIGSH_MAX_WORDS + 1];
    int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
    testing::internal::CaptureStdout();
    int r = rigsh_parse(n, words);
    fflush(stdout);
    if (answer)
        *answer = r;
    return testing::internal::GetCapturedStdout();
}

// Fixture with one VBQ model attached straight to the backplane at device 20, without a chassis.
// The manual clock lets the commands' waits pass in simulated time, and the tests cause failures
// by setting fields of vbq.
class VbqCmds : public testing::Test {
protected:
    std::unique_ptr<testclock::manual> clock;
    std::shared_ptr<sim_vbq_block> vbq;

    void SetUp() override
    {
        (void)vbq_own_ipc;
        sim_begin();
        clock = std::make_unique<testclock::manual>();
        vbq = sim_vbq_attach(sim_target(TARGET_BACKPLANE), 0x20);
        ASSERT_EQ(i2c_probe(vbq_drivers), 0);
        rigsh_register_all();
        // Drops the transfers made during setup, so a test sees its own.
        sim_log_clear();
    }
    void TearDown() override
    {
        rigsh_fini();
        i2c_fini();
        sim_drop_bus_sems();
        // The clock was installed after sim_begin and is taken away before sim_end, so the
        // teardown mirrors the setup.
        clock.reset();
        sim_end();
    }

    static std::string run(const std::string &line, int *answer = nullptr) { return vbq_run(line, answer); }
};


// A record is eight bytes. The first two are the address, low byte first, with bit 15 set for a
// read: address 123 goes out as 23 81. The select and a zero follow, then the data, low byte first
// (1234 goes out as 34 12), and two closing bytes. The printed lines show the data high byte
// first.
TEST_F(VbqCmds, RecordsCarryAddressSelectAndData)
{
    struct rec_case {
        const char *name;
        const char *line;
        std::vector<std::string> data_writes;  // to 0x58
        std::string out;
    };
    // The rows depend on their order: the third reads back what the second wrote, and the fourth
    // finds 0 at address fff under select 3 although select 2 holds 5678 there.
    const rec_case cases[] = {
        {"one read record", "vbqr 20 2 123", {"58 0 8 w [23 81 02 00 00 00 ff ff]"},
         "read 1 registers from 20, select 2, addr 123\n[0123] 0x00 00   (0)\n"},
        {"a write up to the last twelve-bit address", "vbqw 20 2 ffe 1234 5678",
         {"58 0 16 w [fe 0f 02 00 34 12 00 00 ff 0f 02 00 78 56 00 00]"},
         "[0ffe] 0x12 34   (4660)\n[0fff] 0x56 78   (22136)\n"},
        {"read back what was written", "vbqr 20 2 ffe 0x2",
         {"58 0 16 w [fe 8f 02 00 00 00 ff ff ff 8f 02 00 00 00 ff ff]"},
         "read 2 registers from 20, select 2, addr ffe\n[0ffe] 0x12 34   (4660)\n[0fff] 0x56 78   (22136)\n"},
        {"another select stores apart", "vbqr 20 3 fff", {"58 0 8 w [ff 8f 03 00 00 00 ff ff]"},
         "read 1 registers from 20, select 3, addr fff\n[0fff] 0x00 00   (0)\n"},
    };
    // An address past twelve bits, or data that would run past the last
    // address, is refused rather than folded onto address 0.
    for (const char *line : {"vbqw 20 2 fff 1234 5678", "vbqw 2e 2 1016 21"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        EXPECT_TRUE(kit_shell::has(run(line), "Usage: vbqw"));
        EXPECT_TRUE(vbq_writes_to(0x58).empty());
        EXPECT_TRUE(vbq_writes_to(0x2e).empty());
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_log_clear();
        // -2 is neither of the answers seen in these tests, 0 and -1, so a handler that did not
        // run would be noticed.
        int answer = -2;
        EXPECT_EQ(run(c.line, &answer), c.out);
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(vbq_writes_to(0x58), c.data_writes);
        // The bus and the PEM are given back.
        auto w = vbq_writes_to(0x20);
        // Without this guard w.size() - 2 could wrap round, as the size is unsigned.
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w[w.size() - 2], "20 0 1 w [00]");
        EXPECT_EQ(w.back(), "20 209 1 w [00]");
    }
}

// The length is taken as decimal here, 40 records, and is sent as 32 and then 8. Register 211
// receives the count for each chunk, 20 and 08 in hex, and each chunk is one block write to device
// 58.
TEST_F(VbqCmds, FortyRecordsRunAsTwoChunks)
{
    run("vbqr 20 2 0 40");
    EXPECT_EQ(vbq->spi_starts, (std::vector<uint32_t>{32, 8}));
    std::vector<std::string> counts;
    for (const auto &w : vbq_writes_to(0x20))
        if (w.rfind("20 211 ", 0) == 0)
            counts.push_back(w);
    EXPECT_EQ(counts, (std::vector<std::string>{"20 211 1 w [20]", "20 211 1 w [08]"}));
    EXPECT_EQ(vbq_writes_to(0x58).size(), 2u);
}

TEST_F(VbqCmds, InitWritesTheTwelveRecordsThenTheDebugSelect)
{
    int answer = -2;
    std::string out = run("vbq-init", &answer);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(out.rfind("[0016] 0x00 21   (33)\n[004d] 0x00 19   (25)\n", 0), 0u) << out;
    EXPECT_NE(out.find("[0028] 0x11 30   (4400)\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 12);
    // The model keys its registers by the select shifted up twelve bits, plus the address, so this
    // is key 2016 in hex. The first record prints 0021 for this address but the register must end
    // at 0020, so the final contents are checked as well as the printed list.
    EXPECT_EQ(vbq->spi_regs[2u << 12 | 0x016], 0x0020);
    EXPECT_EQ(vbq->spi_regs[2u << 12 | 0x028], 0x1130);
    EXPECT_EQ(vbq->regs[0xcb], 0x80);
    // 0xcb is written once the transfer is over and the bus released.
    auto t = vbq_transfers();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "20 209 1 w [00]");
    EXPECT_EQ(t.back(), "20 203 1 w [80]");
}

// The status read of register 212 comes before anything else. When it reports no initialisation,
// the command stops with -1 having made no write, so there is neither a PEM nor a bus request to
// undo.
TEST_F(VbqCmds, UninitialisedFpgaRefusesEveryTransfer)
{
    vbq->initialised = false;
    for (const char *line : {"vbqw 20 2 10 1", "vbqr 20 2 10", "vbq-init"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        int answer = 0;
        // find is used rather than equality because vbqr prints its "read 1 registers" line ahead
        // of the error.
        EXPECT_EQ(run(line, &answer).find("## fpga not initialized\nVBQ-SPI not available\n") != std::string::npos,
                  true);
        EXPECT_EQ(answer, -1);
        EXPECT_EQ(vbq_transfers(), std::vector<std::string>{"20 212 1"});
    }
}

// The 300 reads of register d1 (209) take 60 ms of simulated time, 0.2 ms apiece. The byte in the
// message, 40, is the request just written, with no grant added. The PEM and the request are both
// withdrawn even though no transfer took place.
TEST_F(VbqCmds, BusRequestGivesUpAfterThreeHundredReads)
{
    vbq->never_grant = true;
    int64_t before = clock_monotonic_ms();
    int answer = 0;
    EXPECT_EQ(run("vbqr 20 2 10", &answer),
              "read 1 registers from 20, select 2, addr 10\n## VBQ-SPI bus request failed! (byte = 40)\n");
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(clock_monotonic_ms() - before, 60);
    EXPECT_EQ(vbq_reads_of(0x20, 0xd1), 300);
    EXPECT_TRUE(vbq_writes_to(0x58).empty());
    auto w = vbq_writes_to(0x20);
    EXPECT_EQ(w, (std::vector<std::string>{"20 0 1 w [11]", "20 209 1 w [40]", "20 0 1 w [00]", "20 209 1 w [00]"}));
}

TEST_F(VbqCmds, FailedTransfersReleaseTheBus)
{
    struct fail_case {
        const char *name;
        bool nack, shorts, busy;
        std::string tail;
    };
    const fail_case cases[] = {
        {"data device refuses", true, false, false, "__do_spi_access: i2c error\n"},
        {"short read-back", false, true, false, "__do_spi_access: i2c error\n"},
        {"engine stays busy", false, false, true,
         "## VBQ-SPI busy timeout! (byte = 81)\nVBQ-SPI writing read cmd timeout\n"},
    };
    // The three switches are set again for every case, so one case's failure does not leak into
    // the next. 1000 busy reads outlast the command's wait and give the timeout, while with 2 the
    // other cases end in the i2c error.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vbq->nack_data = c.nack;
        vbq->short_data = c.shorts;
        vbq->spi_busy_reads = c.busy ? 1000 : 2;
        sim_log_clear();
        int answer = 0;
        std::string out = run("vbqw 20 2 10 1", &answer);
        EXPECT_EQ(answer, -1);
        EXPECT_EQ(out, c.tail);
        auto w = vbq_writes_to(0x20);
        ASSERT_GE(w.size(), 2u);
        // Whatever went wrong, the last write to the FPGA is the release of the bus in register
        // 209.
        EXPECT_EQ(w.back(), "20 209 1 w [00]");
    }
}

// A usage error answers 0, unlike a failed transfer, which answers -1. The refused values sit just
// outside the limits: data 10000 in hex needs 17 bits, select 100 in hex needs nine, and a length
// of 4097 is one more than twelve address bits can name.
TEST_F(VbqCmds, UsagesAnswerZeroWithoutTransfers)
{
    const std::string vbqw = "Usage: vbqw <devid> <select> <addr> <data> [<data> ...]\nAll values are in hex.\n"
                             "Only twelve bits of addr are valid\nData is 16 bits\n";
    const std::string vbqr = "Usage: vbqr <devid> <select> <addr> <len>\nAll values are in hex.\n"
                             "Only twelve bits of addr are valid\n";
    const std::string test = "Usage: vbq-test-line <devid> <line#> <count>\n";
    const struct {
        const char *line;
        std::string out;
    } cases[] = {
        {"vbqw 20 2 10", vbqw},       {"vbqw 20 2 10 10000", vbqw}, {"vbqw 20 2 10 zz", vbqw},
        {"vbqr 20 2", vbqr},          {"vbqr 20 2 10 1 2", vbqr},   {"vbqr 20 2 10 0", vbqr},
        {"vbqr 20 2 10 -1", vbqr},    {"vbqr 20 2 10 4097", vbqr},  {"vbqr 20 100 10", vbqr},
        {"vbq-test-line ?", test},    {"vbq-test-line 20 400 3 4", test},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        int answer = -2;
        EXPECT_EQ(run(c.line, &answer), c.out);
        EXPECT_EQ(answer, 0);
        EXPECT_TRUE(vbq_transfers().empty());
    }
}

// Checks that the raw format registers become a table, and that reading the debug words leaves the
// other half of the select register alone.
TEST_F(VbqCmds, FormatTableAndDebugWords)
{
    // The sizes are 16-bit values with the high byte first: 07 80 is 1920 and 04 38 is 1080. They
    // are stored width before height but printed height first.
    const uint8_t one[10] = {0x07, 0x80, 0x08, 0x98, 0x04, 0x38, 0x04, 0x65, 0x01, 0xff};  // 1920 2200 1080 1125
    std::copy(one, one + 10, vbq->regs.begin() + 0x50);
    vbq->regs[0xcb] = 0x90;
    vbq->debug_words[6] = 0x2000;
    vbq->debug_words[4] = 0xdeadbeef;
    vbq->regs[0x6e + 8] = 0x02;
    std::string out = run("vbq-dump-format 20");
    EXPECT_EQ(out, "    active   |   total\n"
                   "1: 1080x1920 | 1125x2200 prog[1] err[0] crc[1] dbg[6]=0x00002000\n"
                   "2:           |           prog[0] err[0] crc[0] dbg[7]=0x00000000\n"
                   "a:           |           prog[0] err[1] crc[1] dbg[4]=0xdeadbeef\n"
                   "b:           |           prog[0] err[0] crc[0] dbg[5]=0x00000000\n");
    // The high nibble of the select survives.
    EXPECT_EQ(vbq->regs[0xcb], 0x95);

    // Word 6 is still set from the first half of the test, so the listing has two nonzero words at
    // known places.
    vbq->debug_words[15] = 0x12345678;
    out = run("vbq-dump-debug");
    EXPECT_EQ(out.rfind(" 0: 00000000\n", 0), 0u) << out;
    EXPECT_NE(out.find(" 6: 00002000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("15: 12345678\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 16);
}

// The samples of a line as vbq-dump-line prints them.
std::string vbq_line_text(uint32_t (*sample)(uint32_t))
{
    // A line has 4400 samples at 16 to a row, which makes 275 full rows. The last row already ends
    // in a newline, so the one added at the end leaves an empty line.
    std::string s;
    // The largest sample of 14 bits prints as four digits, which with the space and the terminator
    // takes six of the eight bytes.
    char text[8];
    for (uint32_t i = 0; i < 4400; i++) {
        snprintf(text, sizeof text, "%03x ", sample(i));
        s += text;
        if (i % 16 == 15)
            s += "\n";
    }
    return s + "\n";
}

TEST_F(VbqCmds, DumpLinePrintsTheSamples)
{
    vbq->pattern = [](uint32_t line, uint32_t k) { return static_cast<uint16_t>(line == 400 ? 3 * k : 0); };
    const std::string samples = vbq_line_text([](uint32_t i) { return 3 * i & 0x3FFF; });
    std::string out = run("vbq-dump-line 20 400");
    EXPECT_EQ(out, samples + "\n");
    EXPECT_EQ(out.rfind("000 003 006 009 00c 00f 012 015 018 01b 01e 021 024 027 02a 02d \n", 0), 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 277);  // 275 rows, and the two line ends
    EXPECT_EQ(vbq->regs[0], 0) << "PEM left on";

    // The default line is 400, and base 0 takes hex.
    EXPECT_EQ(run("vbq-dump-line 20 0x190"), samples + "\n");
    EXPECT_EQ(run("vbq-dump-line"), samples + "\n");

    // Relative file names resolve inside the temporary directory for the rest of this test.
    testsupport::in_temp_dir here;
    // With a file name the samples go to the file, and just the command's closing newline is left
    // on stdout.
    EXPECT_EQ(run("vbq-dump-line 20 400 line.txt"), "\n");
    std::ifstream in("line.txt");
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str(), samples);

    // vbq_run captures stdout alone, so stderr needs its own capture around the call. When the
    // file cannot be opened, not even the closing newline is printed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("vbq-dump-line 20 400 no/such/dir/line.txt"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fopen: No such file or directory\n");
}

// Fixes the order of a capture: PEM on with 21, the line number low byte first (0x123 as 23 01) in
// register 233, page 0 in 235, the start in 232, then the line number cleared. The samples arrive
// as 128 reads of device 58, and the PEM goes off last.
TEST_F(VbqCmds, DumpLineCaptureSteps)
{
    run("vbq-dump-line 20 0x123");
    auto w = vbq_writes_to(0x20);
    ASSERT_GE(w.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 5),
              (std::vector<std::string>{"20 0 1 w [21]", "20 233 2 w [23 01]", "20 235 1 w [00]", "20 232 1 w [01]",
                                        "20 233 2 w [00 00]"}));
    EXPECT_EQ(w.back(), "20 0 1 w [00]");
    EXPECT_EQ(vbq_reads_of(0x58, 0), 128);
    EXPECT_EQ(vbq->captures, 1u);
}

// A sample may use 14 bits. Sample 20 of the model's pattern is 1cc in hex, and with bit 14 set it
// becomes 41cc, whose high byte is the 41 in the message.
TEST_F(VbqCmds, StrayUpperBitsEndTheProgram)
{
    vbq->stray_sample = 20;  // 3 * 20 + 400 = 0x1cc, with bit 14 set
    // EXPECT_EXIT runs this in a child process and matches its stderr, so stdout is pointed there
    // first. rigsh_parse is called directly because vbq_run would capture the message instead.
    auto dump = [] {
        dup2(2, 1);
        char cmd[] = "vbq-dump-line";
        char *words[] = {cmd, nullptr};
        rigsh_parse(1, words);
    };
    EXPECT_EXIT(dump(), testing::ExitedWithCode(1), "upper bits are not zero\\? b\\[0\\]=0, b\\[1\\]=0 b\\[2\\]=41");
}

// vbq-dump-line puts its own SIGINT handler in place for the capture. The test installs a counting
// handler beforehand and raises the signal during and after the command, to see which handler
// receives it.
TEST_F(VbqCmds, InterruptedCaptureKeepsTheShellsHandler)
{
    struct sigaction mine = {}, saved;
    mine.sa_handler = vbq_test_sigint;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &mine, &saved), 0);
    vbq_test_sigints = 0;
    vbq->capture_stuck = true;
    int polls = 0;
    // raise delivers the signal before it returns, so the interruption lands on poll 60, just
    // after the message at 50, and no further poll follows.
    vbq->on_capture_poll = [&polls] {
        if (++polls == 60)
            raise(SIGINT);
    };
    std::string out = run("vbq-dump-line 20 400");
    EXPECT_EQ(out, "still busy 50 ...\ninterrupted.\n");
    EXPECT_EQ(polls, 60);
    EXPECT_EQ(vbq_test_sigints, 0) << "the command's handler took the first";
    raise(SIGINT);
    EXPECT_EQ(vbq_test_sigints, 1) << "the shell's handler is back";

    // The flag stays set until the next vbq-dump-line: captures fail at once.
    vbq->capture_stuck = false;
    sim_log_clear();
    EXPECT_EQ(run("vbq-test-line 20 400 2"),
              "testing devid 0x20 line 400, 2 tries\ninterrupted.\nerror reading line\n");
    // Register e8 (232) is the capture status. With the flag still set, the command gives up
    // before reading it even once.
    EXPECT_EQ(vbq_reads_of(0x20, 0xe8), 0);
    EXPECT_EQ(vbq->regs[0], 0x21) << "a failed capture leaves the PEM on";
    std::string again = run("vbq-dump-line 20 400");
    // 277 newlines make a complete dump, so vbq-dump-line cleared the flag before it started.
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 277);
    // Puts back the handler the process had before this test, so later tests do not inherit the
    // counting one.
    sigaction(SIGINT, &saved, nullptr);
}

// A capture that does not finish is given up after 10000 polls, which the message counts as 10000
// ms. The clock is manual, so the wait costs the test no such time. Only the start and end of the
// output are compared, leaving out the progress lines between them.
TEST_F(VbqCmds, StuckCaptureWaitIsBounded)
{
    vbq->capture_stuck = true;
    int polls = 0;
    vbq->on_capture_poll = [&polls] { polls++; };
    std::string out = run("vbq-test-line 20 400 5");
    EXPECT_EQ(out.rfind("testing devid 0x20 line 400, 5 tries\nstill busy 50 ...\n", 0), 0u);
    const std::string tail = "still busy 10000 ...\nwait_busy: no answer from device 0x20 after 10000 ms, giving up\n"
                             "error reading line\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(polls, 10000);
}

// The first capture is the reference and prints nothing: three tries give two "line OK" lines, and
// a single try gives none. A difference ends the test at once, so a glitch in capture 2 stops five
// tries after two.
TEST_F(VbqCmds, TestLineComparesCaptures)
{
    EXPECT_EQ(run("vbq-test-line 20 400 3"), "testing devid 0x20 line 400, 3 tries\nline OK\nline OK\n");
    EXPECT_EQ(vbq->captures, 3u);

    // The capture count starts again at 0 so that the glitch falls on the second capture of the
    // next command.
    vbq->captures = 0;
    vbq->glitch_capture = 2;
    EXPECT_EQ(run("vbq-test-line 20 400 5"), "testing devid 0x20 line 400, 5 tries\nlines are different!!\n");
    EXPECT_EQ(vbq->captures, 2u);

    vbq->captures = 0;
    vbq->glitch_capture = 0;
    EXPECT_EQ(run("vbq-test-line 20 400 1"), "testing devid 0x20 line 400, 1 tries\n");
    EXPECT_EQ(vbq->captures, 1u);

    // The defaults; a refused page read ends the test.
    vbq->nack_data = true;
    EXPECT_EQ(run("vbq-test-line"), "testing devid 0x20 line 400, 1000 tries\ni2c error!\nerror reading line\n");
}

// The model chosen by name from the catalogue, in slot 3 (device 0x22).
class VbqCatalogue : public testing::Test {
protected:
    // Builds the slot through the model catalogue rather than sim_vbq_attach. It is a helper and
    // not SetUp because its parameter varies and the test calls it twice.
    void fill(uint32_t initialised)
    {
        sim_begin();
        sim_module_desc d;
        d.slot = 3;
        d.board_id = 900;
        d.model = "vbq";
        d.params["initialised"] = initialised;
        d.eeprom = sim_chassis_eeprom(900);
        std::string error;
        ASSERT_EQ(0, sim_model_check(&d, &error)) << error;
        ASSERT_EQ(0, sim_slot_fill(3, sim_model_create(d), &error)) << error;
        ASSERT_EQ(i2c_probe(vbq_drivers), 0);
        rigsh_register_all();
    }
    void TearDown() override
    {
        rigsh_fini();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }
};

TEST_F(VbqCatalogue, TheSlotModuleAnswersAndItsParameterHolds)
{
    fill(1);
    EXPECT_EQ(vbq_run("vbqw 22 1 10 beef"), "[0010] 0xbe ef   (48879)\n");
    EXPECT_EQ(vbq_run("vbqr 22 1 10"), "read 1 registers from 22, select 1, addr 10\n[0010] 0xbe ef   (48879)\n");
    // Called by hand to take the first simulation down before the second fill starts a new one.
    // googletest calls TearDown again for the second.
    TearDown();
    fill(0);
    EXPECT_EQ(vbq_run("vbqr 22 1 10"),
              "read 1 registers from 22, select 1, addr 10\n## fpga not initialized\nVBQ-SPI not available\n");
}

}  // namespace
