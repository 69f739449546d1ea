// The I2C poll monitor in-process against the kit: what a run prints, the
// transfers it makes, and the keys it answers on standard input.
#include "rigsh/i2c.h"
#include "rigsh/i2cpoll.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

namespace {

// Types poll commands into the shell against a simulated bus and checks both the captured text and
// the log of transfers. The fixture puts a register file at 0x50, a device that raises SIGINT at
// 0x52 and nothing at 0x51, then swaps standard input for a pipe so a test can send keys. Loop
// count and delay are globals shared with the commands, so SetUp resets them. With the loop count
// at 0 a run has no limit and ends through its failbits, a key or a signal. The initializer here
// calls sim_private_ipc during static initialization, before a SetUp can touch the simulator.
const bool i2cpoll_own_ipc = (sim_private_ipc(), true);

// The null entry ends the list, because i2c_probe is handed the array without a length.
const i2c_driver *const i2cpoll_drivers[] = {&i2c_sim_driver, nullptr};

constexpr uint32_t POLL_DEV = 0x50;
// SetUp attaches nothing here, so reads of this id fail; the failbits test depends on that.
constexpr uint32_t POLL_ABSENT = 0x51;
constexpr uint32_t POLL_SIGNAL_DEV = 0x52;

// A device whose every read is interrupted by the operator.
struct i2cpoll_interrupting : sim_device {
    int read(const sim_xfer &x, uint8_t *out) override
    {
        // raise returns after the handler has run in this thread, so the read still completes and
        // the poll that was interrupted counts as a good one.
        raise(SIGINT);
        std::fill(out, out + x.len, 0x01);
        return static_cast<int>(x.len);
    }
    int write(const sim_xfer &, const uint8_t *) override { return -1; }
};

class I2cPoll : public testing::Test {
protected:
    std::shared_ptr<sim_memory> regs;
    // Write end of the pipe that replaces standard input. It stays open for the whole test, since
    // closing it would turn an empty input into end of file.
    int keys = -1;       // what the test types
    int saved_stdin = -1;

    void SetUp() override
    {
        (void)i2cpoll_own_ipc;
        sim_begin();
        regs = sim_regfile(256);
        sim_attach(sim_target(TARGET_BACKPLANE), POLL_DEV, regs);
        sim_attach(sim_target(TARGET_BACKPLANE), POLL_SIGNAL_DEV, std::make_shared<i2cpoll_interrupting>());
        ASSERT_EQ(i2c_probe(i2cpoll_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        i2c_flags = I2C_F_100;
        // These globals keep what an earlier test or typed command stored, so a test that needs a
        // limit or a delay sets it after this point.
        i2cpoll_loops = 0;
        i2cpoll_delay_ms = 0;
        rigsh_register_all();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Keeps the real standard input alive under another descriptor; dup2 on the next line
        // closes the original one.
        saved_stdin = dup(STDIN_FILENO);
        ASSERT_GE(dup2(fds[0], STDIN_FILENO), 0);
        // Standard input now refers to the same pipe end, so this descriptor is surplus.
        // TearDown's dup2 then drops the last read end.
        close(fds[0]);
        keys = fds[1];
        sim_log_clear();
    }
    void TearDown() override
    {
        dup2(saved_stdin, STDIN_FILENO);
        close(saved_stdin);
        close(keys);
        kit_shell::end();
    }

    static std::string type(const std::vector<std::string> &lines) { return kit_shell::type(lines); }

    // What a run printed, its running time made fixed.
    static std::string steady(const std::string &out)
    {
        // Replaces just the measured time, which differs from run to run. The poll count and the
        // delay that follow the comma stay in the text and are still compared.
        return std::regex_replace(out, std::regex("running for [0-9.]+[a-z]+,"), "running for T,");
    }

    static size_t reads(uint32_t dev)
    {
        size_t n = 0;
        // Each comparison adds 0 or 1. Failed attempts are in the log too: three polls of the
        // absent id 0x51 count as three reads.
        for (const auto &e : sim_log())
            n += e.kind == 'I' && e.dev == dev && !(e.flags & I2C_F_WRITE);
        return n;
    }
};

// The report lines of one byte whose bits were high `high[bit]` of `polls`.
std::string i2cpoll_bits(const std::vector<int> &high, int polls, int failures)
{
    // Builds the expected text independently of the command. The low count is polls minus high, so
    // 3 high of 4 polls gives 75.00% and 25.00%. With no polls both shares are 0.
    std::string s;
    for (int bit = 0; bit < 8; bit++) {
        char line[160];
        double hp = polls ? 100.0 * high[bit] / polls : 0.0;
        double lp = polls ? 100.0 * (polls - high[bit]) / polls : 0.0;
        snprintf(line, sizeof line,
                 " bit %2d time_high: %13d (%6.2f%%) time_low: %13d (%6.2f%%) total %d failures: %d\n", bit,
                 high[bit], hp, polls - high[bit], lp, polls, failures);
        s += line;
    }
    return s;
}

TEST_F(I2cPoll, ReportsAChangeOnceAndTheHighTimesOfEveryBit)
{
    // 0x05 has bits 0 and 2 set, hence a high count of 3 for those two bits and 0 for the rest. In
    // "0(1)+0: 5" the numbers are byte index, poll number, failures so far and the value in hex;
    // polls 2 and 3 read the same value and print nothing.
    regs->bytes[0] = 0x05;
    std::string out = steady(type({"i2cpoll-count 3", "i2cpoll 50:0:ff:0"}));
    EXPECT_EQ(out, "3 loops before stopping\n"
                   "checking devid 50 offset 0 failbits 0\n"
                   "[q]uit [r]eset stats [p]rint current stats\n"
                   "50/0 0(1)+0: 5\n"
                   "running for T, did 3 polls (0 millisecond delay between each poll)\n"
                   "for 50/0: (1 byte)\n"
                   "--  byte 0: 0x5 (5) mask ff\n" +
                       i2cpoll_bits({3, 0, 3, 0, 0, 0, 0, 0}, 3, 0) + "total 3 failures: 0\n\n");
    EXPECT_EQ(reads(POLL_DEV), 3u);
    // The flags must equal the fixture's i2c_flags exactly, so a write bit or another speed would
    // fail here.
    for (const auto &e : sim_log()) {
        EXPECT_EQ(e.len, 1u);
        EXPECT_EQ(e.offset, 0);
        EXPECT_EQ(e.flags, I2C_F_100);
    }
}

TEST_F(I2cPoll, PrintsOnlyMaskedChangesAndKeepsValuesOverFailures)
{
    i2cpoll_loops = 4;
    struct run {
        const char *name;
        std::string line;
        std::vector<std::vector<uint8_t>> script;  // what the reads of 0x50 answer
        std::vector<std::string> want;             // lines the output holds
        std::vector<std::string> not_want;
    };
    // In the first row bit 0 is high in polls 1, 3 and 4 and bit 7 in polls 1, 2 and 3, so both
    // reach 3 of 4. In the second, poll 1 reads 0x01, which leaves bit 1 at 0 and prints nothing;
    // later lines show the whole byte, not its masked part. In the third, poll 2 returns one byte
    // of two, so its 0x09 is dropped; poll 3 matches the kept values, and poll 4 prints byte 1
    // with one failure.
    const run runs[] = {
        {"a mask of 0 prints no change but counts high times",
         "i2cpoll 50:0:0:0",
         {{0x81}, {0x80}, {0x81}, {0x01}},
         {" bit  0 time_high:             3 ( 75.00%)", " bit  7 time_high:             3 ( 75.00%)"},
         {"50/0 0("}},
        {"only the masked bit prints its changes",
         "i2cpoll 50:0:2:0",
         {{0x01}, {0x03}, {0x01}, {0x03}},
         {"50/0 0(2)+0: 3\n50/0 0(3)+0: 1\n50/0 0(4)+0: 3\n"},
         {"50/0 0(1)"}},
        {"a short read counts a failure and keeps the previous values",
         "i2cpoll 50:10:ff,ff:1",
         {{0x01, 0x02}, {0x09}, {0x01, 0x02}, {0x01, 0x04}},
         {"50/10 0(1)+0: 1\n50/10 1(1)+0: 2\n50/10 1(4)+1: 4\n", "(2 bytes)", "--  byte 0: 0x1 (1) mask ff",
          "total 4 failures: 1"},
         {"50/10 0(2)", "i2c error"}},
    };
    for (const run &r : runs) {
        SCOPED_TRACE(r.name);
        sim_faults_clear(TARGET_BACKPLANE, POLL_DEV);
        // One scripted answer is queued per poll, so a row needs as many answers as i2cpoll_loops.
        for (const auto &s : r.script)
            sim_script_read(TARGET_BACKPLANE, POLL_DEV, s);
        std::string out = type({r.line});
        for (const auto &w : r.want)
            EXPECT_NE(out.find(w), std::string::npos) << w << "\n" << out;
        for (const auto &w : r.not_want)
            EXPECT_EQ(out.find(w), std::string::npos) << w << "\n" << out;
    }
}

TEST_F(I2cPoll, FailbitsDecideWhetherAFailureOrASuccessEndsTheRun)
{
    i2cpoll_loops = 3;
    struct run {
        const char *name;
        std::string line;
        std::string stop;  // the lines that end the run early, empty for none
        std::string totals;
        size_t reads;
    };
    // Bit 1 tolerates a failure and bit 2 demands one. A tolerated failure counts as a poll and as
    // a failure, giving 3 and 3. A failure that stops the run adds to the failures alone, and an
    // unwanted success adds to neither count.
    const run runs[] = {
        {"failbits 1 on an absent id goes on", "i2cpoll 51:0:ff:1", "", "total 3 failures: 3\n", 3},
        {"failbits 0 stops at the first failure", "i2cpoll 51:0:ff:0",
         "i2c error for 51/0 0\ni2c problem, aborting\nrunning for ", "total 0 failures: 1\n", 1},
        {"failbits 2 stops at the first success", "i2cpoll 50:0:ff:2",
         "i2c should have failed for 50/0 0\ni2c problem, aborting\nrunning for ", "total 0 failures: 0\n", 1},
        {"failbits 3 on an absent id goes on", "i2cpoll 51:0:ff:3", "", "total 3 failures: 3\n", 3},
    };
    for (const run &r : runs) {
        SCOPED_TRACE(r.name);
        sim_log_clear();
        std::string out = type({r.line});
        if (!r.stop.empty()) {
            EXPECT_NE(out.find(r.stop), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("aborting"), std::string::npos) << out;
        }
        EXPECT_NE(out.find(r.totals), std::string::npos) << out;
        // A row polls one of the two ids, so the sum is that row's number of attempts.
        EXPECT_EQ(reads(POLL_ABSENT) + reads(POLL_DEV), r.reads);
    }
    // No polls: the shares are 0, not a division by zero.
    std::string out = type({"i2cpoll 51:0:ff:0"});
    EXPECT_NE(out.find(" bit  0 time_high:             0 (  0.00%) time_low:             0 (  0.00%)"),
              std::string::npos)
        << out;
}

TEST_F(I2cPoll, BadArgumentsEndTheCommandBeforeAnyTransfer)
{
    struct bad {
        const char *name;
        std::string line;
        std::string out;
    };
    const std::string abort_line = "bad command line, aborting\n";
    // Neighbouring colons act as one separator: "50::0:ff" yields 50, 0 and ff, so the missing
    // part is failbits and not the offset, and ":::" yields no part at all. Arguments are read
    // from left to right, so a good one is announced before a later bad one stops the command.
    const bad cases[] = {
        {"a device id alone", "i2cpoll 50", "bad: '50': need offset\n" + abort_line},
        {"no mask", "i2cpoll 50:0", "bad: '50:0': need mask\n" + abort_line},
        {"no failbits", "i2cpoll 50::0:ff", "bad: '50::0:ff': need failbits\n" + abort_line},
        {"an empty mask list", "i2cpoll 50:0:,:0", "bad: '50:0:,:0': need mask\n" + abort_line},
        {"colons only", "i2cpoll :::", "bad: ':::': need devid\n" + abort_line},
        {"one bad among good ones", "i2cpoll 50:0:ff:0 51:1",
         "checking devid 50 offset 0 failbits 0\nbad: '51:1': need mask\n" + abort_line},
        {"no argument", "i2cpoll",
         "i2cpoll <devid:offset:mask:failbits> ...\nfailbits - bitmask of:\n    1 - i2c failure OK (don't stop)\n"
         "    2 - i2c access MUST FAIL (stop if it does not fail)\n"},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type({c.line}), c.out);
        EXPECT_TRUE(sim_log().empty());
    }
    // More mask bytes than one request carries.
    std::string masks = "ff";
    // One mask byte is there already and the loop adds 256, which makes 257, one past the limit.
    for (int i = 1; i < 257; i++)
        masks += ",ff";
    EXPECT_EQ(type({"i2cpoll 50:0:" + masks + ":0"}),
              "bad: '50:0:" + masks + ":0': need at most 256 mask bytes\n" + abort_line);
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(I2cPoll, SettingsKeepTheirValuesBetweenCommands)
{
    struct step {
        const char *name;
        std::string line;
        std::string out;
    };
    // The rows depend on their order, as each reads what an earlier one stored. Numbers take C
    // prefixes: 0x3 with S gives 3000 and 010 is octal, giving 8. A refused line leaves the stored
    // value alone.
    const step steps[] = {
        {"delay shown", "i2cpoll-delay", "0 milliseconds between i2c polls\n"},
        {"delay in seconds", "i2cpoll-delay 2 s", "2000 milliseconds between i2c polls\n"},
        {"an unknown suffix keeps it", "i2cpoll-delay 2 x", "unknown suffix x\n"},
        {"still 2000", "i2cpoll-delay", "2000 milliseconds between i2c polls\n"},
        {"upper-case seconds", "i2cpoll-delay 0x3 S", "3000 milliseconds between i2c polls\n"},
        {"milliseconds", "i2cpoll-delay 250", "250 milliseconds between i2c polls\n"},
        {"too many words", "i2cpoll-delay 1 s s",
         "i2c-poll-delay\ni2c-poll-delay <delay-in-milliseconds>\ni2c-poll-delay <delay-in-seconds> s\n"},
        {"count shown", "i2cpoll-count", "0 loops before stopping\n"},
        {"count set", "i2cpoll-count 010", "8 loops before stopping\n"},
        {"count with a word too many", "i2cpoll-count 1 2",
         "i2c-poll-count\ni2c-poll-count <number of loops or zero to run forever>\n"},
        {"count kept", "i2cpoll-count", "8 loops before stopping\n"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(type({s.line}), s.out);
    }
    EXPECT_EQ(i2cpoll_delay_ms, 250u);
}

TEST_F(I2cPoll, KeysOnStandardInputAnswerDuringTheDelay)
{
    regs->bytes[0] = 0x05;
    // Typed before the run: read during the first delay, which is waited out.
    ASSERT_EQ(write(keys, "xprq", 4), 4);
    // The loop count is still 0, so 'q' is what ends this run. The pipe holds the four keys until
    // the first delay, 'x' has no effect, and the delay must be non-zero for the report's text.
    i2cpoll_delay_ms = 20;
    std::string out = steady(type({"i2cpoll 50:0:ff:0"}));
    EXPECT_EQ(reads(POLL_DEV), 1u);
    // 'p' printed the report of one poll, 'r' cleared it; the last value
    // stayed, so no change is printed again.
    size_t first = out.find("running for T, did 1 polls (20 millisecond delay between each poll)\n");
    size_t second = out.find("running for T, did 0 polls (20 millisecond delay between each poll)\n");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    // First and last occurrence coincide, so the change line was not printed again after 'r'.
    EXPECT_EQ(out.find("50/0 0("), out.rfind("50/0 0(")) << out;
}

TEST_F(I2cPoll, AnInterruptEndsARunWithoutEnd)
{
    std::string out = steady(type({"i2cpoll 52:0:ff:0"}));
    EXPECT_EQ(reads(POLL_SIGNAL_DEV), 1u);
    EXPECT_NE(out.find("running for T, did 1 polls"), std::string::npos) << out;
    // The shell's own handler is back: the next interrupt is not swallowed.
    struct sigaction now = {};
    // A null new action makes sigaction a pure query, so the check does not alter the handler it
    // inspects.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
