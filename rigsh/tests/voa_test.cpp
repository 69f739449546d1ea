// The attenuator group in-process against the 40-channel attenuator model in
// slot 1 (device 0x20), on the manual clock: what the commands print and
// answer, and every command the module's mailbox took.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/voa.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/vx520_voa.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The comma expression runs sim_private_ipc() while the globals are being initialised, so before
// the first test body, and leaves true behind. The value itself tells nothing; SetUp names it once
// so that the constant counts as used.
const bool voa_own_ipc = (sim_private_ipc(), true);

// The list ends with nullptr and holds the simulator alone, so the probe in SetUp has no other
// driver to try.
const i2c_driver *const voa_sim_drivers[] = {&i2c_sim_driver, nullptr};

constexpr uint32_t VOA_TEST_SLOT = 1;
// The module in slot 1 answers here; the command lines below name the same device with the hex
// word "20".
constexpr uint32_t VOA_TEST_DEV = 0x20;

// The mailbox command as "01 01 0a 05 0f".
std::string voa_bytes(const std::array<uint8_t, SIM_VOA_COMMAND_BYTES> &c)
{
    std::string s;
    // One byte needs at most a space, two hex digits and the NUL, which fills the four characters
    // exactly. The first byte gets no space, so {0x01, 0x0a} gives "01 0a".
    char text[4];
    for (size_t i = 0; i < c.size(); i++) {
        snprintf(text, sizeof text, "%s%02x", i ? " " : "", c[i]);
        s += text;
    }
    return s;
}

// Gives each test a newly built chassis and command table. A test sends a line through run(),
// compares the text and the answer, then looks through m at what reached the mailbox.
class VoaCmds : public testing::Test {
protected:
    // Points into the simulated module and is not owned here. SetUp looks it up anew after
    // building the chassis, so it must not be used once TearDown has ended the simulation.
    sim_voa_block *m = nullptr;

    // The chassis has to be built before the module's block can be looked up in it. A failed
    // ASSERT returns from here at once; GoogleTest then skips the test body but still calls
    // TearDown, which therefore has to cope with a start that was only half done.
    void SetUp() override
    {
        (void)voa_own_ipc;
        sim_begin();
        sim_chassis_desc desc;
        std::string error;
        ASSERT_EQ(0, sim_chassis_parse(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                                           "slots": [{"slot": 1, "board_id": 683}]})",
                                       &desc, &error))
            << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(desc, &unplaced);
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
        m = sim_vx520_voa_of(VOA_TEST_SLOT);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(i2c_probe(voa_sim_drivers), 0);
        // Set to 0 because many tests compare the whole output to the byte; TearDown sets it to 1
        // again.
        debug_print = 0;
        rigsh_register_all();
        // The monotonic clock starts at 5,000 s rather than at zero, so the tests take a reading
        // before a command and compare differences instead of absolute values.
        timespec tod{1000000, 0}, mono{5000, 0};
        clock_manual_start(&tod, &mono);
        // Drops what the probe and the set-up put in the log, so that transfers() counts from the
        // start of the test body.
        sim_log_clear();
    }
    void TearDown() override
    {
        // Starting the clock is nearly the last step of SetUp, so it is not running when an
        // earlier ASSERT ended SetUp.
        if (clock_manual_running())
            clock_manual_stop();
        rigsh_fini();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
        debug_print = 1;
    }

    // Runs one command line: what it printed, its answer in *answer.
    static std::string run(const std::string &line, int *answer = nullptr)
    {
        // rigsh_split takes a writable, NUL-terminated buffer, while line is const. The copy made
        // from the iterators has no NUL at its end, so one is added.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        char *words[RIGSH_MAX_WORDS + 1];
        int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
        testing::internal::CaptureStdout();
        int rc = rigsh_parse(n, words);
        // Moves text still held in stdio's buffer into the capture before the capture is read
        // back.
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        if (answer)
            *answer = rc;
        return out;
    }

    // The mailbox commands since the last clear, checks left out unless asked.
    std::vector<std::string> commands(bool with_checks = false) const
    {
        std::vector<std::string> out;
        // Bit 7 of the first byte is the direction, so masking it leaves the operation. 0x81 &
        // 0x7F is 1, a tx write, and stays; 0x00 is a check and is dropped unless with_checks is
        // set. The order of arrival is kept, so tests can compare whole sequences.
        for (const auto &c : m->commands)
            if (with_checks || (c[0] & 0x7F) != 0)
                out.push_back(voa_bytes(c));
        return out;
    }

    // The checks are what the filter takes away: with "00 00 00 00 0f" and "01 01 0a 05 0f" in the
    // mailbox, this is 2 - 1 = 1.
    int checks(void) const { return static_cast<int>(commands(true).size() - commands().size()); }

    static int transfers(void)
    {
        // Counts the log entries of kind 'I' since the last sim_log_clear(), so a test that
        // expects 0 has to clear the log just before its command.
        int n = 0;
        for (const auto &e : sim_log())
            n += e.kind == 'I';
        return n;
    }
};

using kit_shell::has;

// The size test has to come first: with an out shorter than text the unsigned subtraction would
// wrap round, and compare would throw std::out_of_range.
bool ends_with(const std::string &out, const std::string &text)
{
    return out.size() >= text.size() && out.compare(out.size() - text.size(), text.size(), text) == 0;
}

TEST_F(VoaCmds, WrTestWritesTheDirectionTheAttenuationAndEveryChannelAsked)
{
    struct wr_case {
        const char *name;
        const char *line;
        const char *params;
        std::vector<std::string> writes;
    };
    // The first byte is 01 for rx and 81 for tx, the second the channel. The attenuation is in
    // tenths and split by ten: 105 becomes 0a 05, 7 becomes 00 07 and 150 becomes 0f 00. Channels
    // 39 and 40 show up as 27 and 28. When no last channel is given, the params line repeats the
    // first one.
    const wr_case cases[] = {
        {"rx", "voa-wr-test 20 rx 105 1 1", "params: 20 00 105 1 1\n", {"01 01 0a 05 0f"}},
        {"tx", "voa-wr-test 20 tx 105 1 1", "params: 20 80 105 1 1\n", {"81 01 0a 05 0f"}},
        {"any other word is tx", "voa-wr-test 20 xx 105 1 1", "params: 20 80 105 1 1\n", {"81 01 0a 05 0f"}},
        {"no last channel: the first alone", "voa-wr-test 20 rx 105 3", "params: 20 00 105 3 3\n",
         {"01 03 0a 05 0f"}},
        {"a range", "voa-wr-test 20 rx 7 39 40", "params: 20 00 7 39 40\n", {"01 27 00 07 0f", "01 28 00 07 0f"}},
        {"150, the most the usage offers", "voa-wr-test 20 tx 150 40", "params: 20 80 150 40 40\n",
         {"81 28 0f 00 0f"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One module serves the whole table, so its record is emptied here; otherwise the writes
        // of the case before would be compared too.
        m->commands.clear();
        // Starts at -1 so that a 0 can only have come from rigsh_parse.
        int answer = -1;
        std::string out = run(c.line, &answer);
        EXPECT_EQ(answer, 0);
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the trace after the params line open.
        EXPECT_EQ(out.rfind(c.params, 0), 0u) << out;
        EXPECT_EQ(commands(), c.writes);
        EXPECT_EQ(checks(), static_cast<int>(c.writes.size())) << "one receive check before each write";
    }

    // The whole trace of one channel: spin (the last write's busy read, then
    // idle), check, spin, poll, then the write.
    m->commands.clear();
    EXPECT_EQ(run("voa-wr-test 20 rx 105 1"), "params: 20 00 105 1 1\n"
                                              "setting channel 1 ...\n"
                                              "passed voa-check-busy (ctrl=00, wait=2)\n"
                                              "passed voa-check-busy (ctrl=00, wait=2)\n"
                                              "passed VOA CHECK (data=aa, wait=0)\n"
                                              "writing, voa_check took 0.00ns\n");
    // With the checks included, the list shows the order on the mailbox: first the check, then the
    // write it guards.
    EXPECT_EQ(commands(true), (std::vector<std::string>{"00 00 00 00 0f", "01 01 0a 05 0f"}));
}

TEST_F(VoaCmds, TmrTestWritesCountingUpAndReadsBackUntilTheAttenuatorSettles)
{
    int answer = -1;
    std::string out = run("voa-tmr-test 20 rx 3 100 0 0 0 0", &answer);
    EXPECT_EQ(answer, 0);
    // The writes for the three channels all come before the first read-back. The setting goes up
    // by one tenth per channel, 100, 101, 102, hence 0a 00, 0a 01, 0a 02; a read command carries
    // zeros in the two digit bytes.
    EXPECT_EQ(commands(), (std::vector<std::string>{"01 01 0a 00 0f", "01 02 0a 01 0f", "01 03 0a 02 0f",
                                                    "02 01 00 00 0f", "02 02 00 00 0f", "02 03 00 00 0f"}));
    EXPECT_TRUE(has(out, "params: 20 00 3 100 0 0 0 0\n\nwrite channel 1 atten 100...\n")) << out;
    EXPECT_TRUE(has(out, "\nreading back channel 1 ...\nk read match(j=0): 100 = 100\n")) << out;
    EXPECT_TRUE(has(out, "k read match(j=0): 100 = 101\n")) << out;
    EXPECT_TRUE(has(out, "k read match(j=0): 100 = 102\n")) << out;

    // Two read-backs still show the old setting; the timers are slept as given.
    m->settle_reads = 2;
    m->commands.clear();
    int64_t before = clock_monotonic_ms();
    out = run("voa-tmr-test 20 tx 1 57 3 5 7 11", &answer);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(out, "params: 20 80 1 57 3 5 7 11\n"
                   "\nwrite channel 1 atten 57...\n"
                   "\nreading back channel 1 ...\n"
                   "no k read match(j=0), atten = 0\n"
                   "no k read match(j=1), atten = 0\n"
                   "k read match(j=2): 57 = 57\n");
    // TMR1 once, TMR2 per attempt, TMR3 after each of 2 × 5 misses, TMR4 once.
    EXPECT_EQ(clock_monotonic_ms() - before, 3 + 3 * 5 + 10 * 7 + 11);
    // One write, then the read command sent again for each of the three attempts.
    EXPECT_EQ(commands(), (std::vector<std::string>{"81 01 05 07 0f", "82 01 00 00 0f", "82 01 00 00 0f",
                                                    "82 01 00 00 0f"}));
}

TEST_F(VoaCmds, RgnWrCkTestWritesRxAndTxCountingUpThenReadsThemBack)
{
    int answer = -1;
    std::string out = run("rgn-wr-ck-test 20 4 1 2", &answer);
    EXPECT_EQ(answer, 0);
    // The value goes up with each write, not with each channel: 4 and 5 for rx and tx of channel
    // 1, 6 and 7 for channel 2. The reads start only after the last write and use the same order.
    EXPECT_EQ(commands(), (std::vector<std::string>{"01 01 00 04 0f", "81 01 00 05 0f", "01 02 00 06 0f",
                                                    "81 02 00 07 0f", "02 01 00 00 0f", "82 01 00 00 0f",
                                                    "02 02 00 00 0f", "82 02 00 00 0f"}));
    // Four writes and four reads, with one check before each of them.
    EXPECT_EQ(checks(), 8);
    EXPECT_TRUE(has(out, "params: 20 4 1 2\n\n")) << out;
    // The write lines show the setting with a decimal point, 0.4, while the read lines show the
    // same setting in tenths, 4.
    for (const char *line : {"write channel 1 rx-atten 0.4...\n", "write channel 1 tx-atten 0.5...\n",
                             "read channel 1 rx-attenu: 4\n\n", "read channel 1 tx-attenu: 5\n",
                             "read channel 2 rx-attenu: 6\n\n", "read channel 2 tx-attenu: 7\n"})
        EXPECT_TRUE(has(out, line)) << line << " in " << out;
}

TEST_F(VoaCmds, CheckTestsTraceEveryStepWithItsTimeAndLabel)
{
    // Each check: one busy read (1 ms), the command, two reads (2 ms); each
    // busy wait before a read-back: two reads.
    m->channels[3][0] = {1, 2};
    m->channels[3][1] = {3, 4};
    EXPECT_EQ(run("rgn-rd-ck-test 20 3"), "params: 20 3 3\n\n"
                                          "\nvoa_check 1 took 3.00ms\n"
                                          "reading channel 3 rx-attenu...\n"
                                          "voa-check-fpga-busy 2 took 2.00ms\n"
                                          "read channel 3 rx-attenu: 12\n\n"
                                          "\nvoa_check 3 took 3.00ms\n"
                                          "reading channel 3 tx-attenu...\n"
                                          "voa-check-fpga-busy 4 took 2.00ms\n"
                                          "read channel 3 tx-attenu: 34\n");
    m->commands.clear();
    // This command sets and reads back tx before it turns to rx. A check that directly follows a
    // write takes 4 ms instead of 3, because the mailbox is still busy with that write for one
    // more read: two busy reads, then two after the check command. After a read-back the mailbox
    // is already idle, so the next check is back at 3 ms.
    EXPECT_EQ(run("rgn-mix-ck-test 20 4 1"), "params: 20 4 1 1\n\n"
                                             "voa_check 1\n"
                                             "\nvoa-check 1 took 3.00ms\n"
                                             "write channel 1 tx-atten 0.4...\n"
                                             "voa_check 2\n"
                                             "voa_check 2 took 4.00ms\n"
                                             "reading channel 1 tx-attenu ...\n"
                                             "no delay ...\n"
                                             "\nvoa-ck-fpga-busy 3 took 2.00ms\n"
                                             "read channel 1 tx-attenu: 0.4\n"
                                             "voa_check 3\n"
                                             "voa-check 4 took 3.00ms\n"
                                             "write channel 1 rx-atten 0.5...\n"
                                             "voa_check 4\n"
                                             "voa_check 5 took 4.00ms\n"
                                             "reading channel 1 rx-attenu ...\n"
                                             "\nvoa-ck-fpga-busy 6 took 2.00ms\n"
                                             "read channel 1 rx-attenu: 0.5\n\n");
    EXPECT_EQ(commands(), (std::vector<std::string>{"81 01 00 04 0f", "82 01 00 00 0f", "01 01 00 05 0f",
                                                    "02 01 00 00 0f"}));

    m->commands.clear();
    std::string out = run("voa-rd-ck-test 20");
    EXPECT_TRUE(has(out, "params: 20\n\nreading channel 1 ...\nvoa_check 1 took 3.00ms\n")) << out;
    EXPECT_TRUE(ends_with(out, "voa-check-fpga-busy 2 took 2.00ms\nread channel 8 rx-attenu: 0\n")) << out;
    // One read command for each of the channels 1 to 8, so the command has a fixed range and takes
    // no channel arguments.
    EXPECT_EQ(commands().size(), 8u);

    m->commands.clear();
    out = run("voa-wr-ck-test 20 7");
    EXPECT_TRUE(has(out, "params: 20 7\n\n\nwrite channel 1 rx-atten 0.7...\nvoa-check 1 took 3.00ms\n")) << out;
    EXPECT_TRUE(has(out, "\nreading back channel 10 ...\nvoa_check 2 took 3.00ms\n"
                         "voa-check-fpga-busy 3 took 2.00ms\nread channel 10 rx-attenu: 16\n"))
        << out;
    std::vector<std::string> cmds = commands();
    // Ten writes followed by ten reads. Counting up from 7, channel 10 gets 7 + 9 = 16, which is
    // 01 06 in cmds[9], and the last entry is the read of that same channel.
    ASSERT_EQ(cmds.size(), 20u);
    EXPECT_EQ(cmds[0], "01 01 00 07 0f");
    EXPECT_EQ(cmds[9], "01 0a 01 06 0f");
    EXPECT_EQ(cmds[19], "02 0a 00 00 0f");
}

TEST_F(VoaCmds, RdAllShowsFourBitsOfEachDigitOfBothAttenuators)
{
    for (uint32_t ch : {1u, 2u}) {
        m->channels[ch][0] = {2, 5};
        m->channels[ch][1] = {10, 5};
    }
    // 16 is 0x10, so its low four bits are 0 and the channel is shown as 0.0. The 10 set above is
    // 0x0a, fits in four bits and is shown whole.
    m->channels[3][0] = {16, 0};
    int answer = -1;
    std::string out = run("voa-rd-all 20 3 0", &answer);
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(has(out, "voa-check-busy 1 took 0.00ns\n")) << out;
    EXPECT_TRUE(has(out, "channel 01: rx-attenu=2.5 tx-attenu=10.5\n\n")) << out;
    EXPECT_TRUE(has(out, "channel 02: rx-attenu=2.5 tx-attenu=10.5\n\n")) << out;
    EXPECT_TRUE(ends_with(out, "channel 03: rx-attenu=0.0 tx-attenu=0.0\n\n")) << out;
    EXPECT_EQ(commands(), (std::vector<std::string>{"02 01 00 00 0f", "82 01 00 00 0f", "02 02 00 00 0f",
                                                    "82 02 00 00 0f", "02 03 00 00 0f", "82 03 00 00 0f"}));

    // TMR is slept after each of the two checks per channel; a refused
    // check is traced and the values are read anyway.
    m->check_refusals = 100000;
    int64_t before = clock_monotonic_ms();
    out = run("voa-rd-all 20 1 40", &answer);
    EXPECT_EQ(answer, 0);
    // A refused check costs 5,000 ms before it gives up, then the TMR of 40 ms is slept. That
    // makes the 5.04s in the trace, and 10,080 ms for rx and tx together.
    EXPECT_EQ(clock_monotonic_ms() - before, 2 * (5000 + 40));
    EXPECT_TRUE(has(out, "failed VOA CHECK\nvoa-check 1 took 5.04s\n")) << out;
    EXPECT_TRUE(ends_with(out, "channel 01: rx-attenu=2.5 tx-attenu=10.5\n\n")) << out;

    // Cleared once for both commands below, so the count of 0 at the end covers the two of them. A
    // MAX of 0 prints nothing at all, while a DEVID outside 20-2f brings the usage; both answer 0.
    sim_log_clear();
    EXPECT_EQ(run("voa-rd-all 20 0 0", &answer), "");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(run("voa-rd-all 30 2 0", &answer), "Usage: voa-rd-all DEVID MAX TMR\nDEVID: 20-2f\n"
                                                  "MAX: max channel, 2-40\nTMR: VOA_CHECK extra delay, msecs\n");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(transfers(), 0);
}

TEST_F(VoaCmds, CheckRoutinesGiveUpAtTheirBoundsOnTheClock)
{
    // A check refused every time: 100 attempts 100 ms apart, and the check
    // test ends with the routine's own text.
    m->check_refusals = 100000;
    int64_t before = clock_monotonic_ms();
    int answer = -1;
    std::string out = run("voa-wr-ck-test 20 0", &answer);
    int64_t took = clock_monotonic_ms() - before;
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(out, "params: 20 0\n\n\nwrite channel 1 rx-atten 0.0...\nfailed VOA CHECK\n");
    EXPECT_EQ(checks(), 100);
    EXPECT_EQ(commands().size(), 0u);
    // 100 attempts at 100 ms give the lower bound of 10,000 ms. The upper bound leaves up to 10 ms
    // per attempt for the busy reads, which take time on the clock as well.
    EXPECT_GE(took, 10000);
    EXPECT_LT(took, 11000);

    // A mailbox that never idles: 5,000 reads 1 ms apart.
    m->never_idle = true;
    testing::internal::CaptureStdout();
    before = clock_monotonic_ms();
    // Called directly rather than through a command line, so the test captures the output itself.
    // A return of 1 means that the mailbox did not become idle.
    EXPECT_EQ(voa_check_fpga_busy(VOA_TEST_DEV), 1);
    took = clock_monotonic_ms() - before;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed VOA not-busy (ctrl=01, wait=5000)\n");
    EXPECT_EQ(took, 5000);

    // The same in a check test: the busy text, then the step's, no line end.
    m->commands.clear();
    EXPECT_EQ(run("rgn-rd-ck-test 20 1 1"),
              "params: 20 1 1\n\nfailed VOA not-busy (ctrl=01, wait=5000)\nfailed check_busy 1");
    // Looks at the unfiltered record: the wait failed before even a check was posted.
    EXPECT_EQ(m->commands.size(), 0u);

    // A read that fails ends the wait at once.
    m->never_idle = false;
    m->nack = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(voa_check_dir(VOA_TEST_DEV, 0x80), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " -- RD FAIL\nfailed VOA not-busy (ctrl=00, wait=0)\nfailed check_busy 1");
}

TEST_F(VoaCmds, SpinStopsWhenTheOperatorInterrupts)
{
    m->never_idle = true;
    // The signal goes only once the command's handler is in place: the
    // status is read only inside the command.
    std::thread interrupter([this] {
        for (int i = 0; i < 60000 && m->status_reads.load() < 1000; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(getpid(), SIGINT);
    });
    int answer = -1;
    std::string out = run("voa-wr-test 20 rx 10 1", &answer);
    // Joined before the checks, so that the thread is finished with m before the test can end and
    // TearDown runs.
    interrupter.join();
    EXPECT_EQ(answer, 1);
    // How many reads fit in before the signal differs from run to run, so the text is matched only
    // up to the count and again after it.
    EXPECT_TRUE(has(out, "failed VOA not-busy (ctrl=01, wait=")) << out;
    EXPECT_TRUE(ends_with(out, ")\nfailed check_busy 1")) << out;
    EXPECT_LT(m->status_reads.load(), 5000000u);
    EXPECT_EQ(m->commands.size(), 0u);
}

TEST_F(VoaCmds, WrAllTestWritesOneValueEverywhereThenReadsEachBack)
{
    int answer = -1;
    int64_t before = clock_monotonic_ms();
    // A last channel below the first is no usage error for this command: it prints its params,
    // sends nothing to the mailbox and still lets 1,000 ms pass.
    EXPECT_EQ(run("voa-wr-all-test 20 0 rx 50 3 2", &answer), "params: 20 0 00 50 3 2\n");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(clock_monotonic_ms() - before, 1000);
    EXPECT_EQ(m->commands.size(), 0u);

    std::string out = run("voa-wr-all-test 20 0 rx 50 3", &answer);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"01 03 05 00 0f", "02 03 00 00 0f"}));
    EXPECT_TRUE(has(out, "params: 20 0 00 50 3 3\n\nwrite channel 3 atten 5.0...\n")) << out;
    EXPECT_TRUE(has(out, "writing 50, voa_check 1 took 0.00ns\n")) << out;
    EXPECT_TRUE(ends_with(out, "reading(j=0), voa_check/usleep 2 took 0.00ns\nk read match: 50 = 50, 500.00ms\n"))
        << out;

    // Never settling: three attempts of five reads 500 ms apart, no match line.
    m->settle_reads = 10;
    m->commands.clear();
    out = run("voa-wr-all-test 20 20 tx 51 4 5", &answer);
    EXPECT_EQ(answer, 0);
    // Both channels get the same 51, as 05 01, with the writes first. Then come three read
    // commands for channel 4 and three for channel 5: a channel that does not match does not stop
    // the command.
    EXPECT_EQ(commands(), (std::vector<std::string>{"81 04 05 01 0f", "81 05 05 01 0f", "82 04 00 00 0f",
                                                    "82 04 00 00 0f", "82 04 00 00 0f", "82 05 00 00 0f",
                                                    "82 05 00 00 0f", "82 05 00 00 0f"}));
    // The 20.00ms is the SLEEP argument; the 2.50s is five reads at 500 ms.
    EXPECT_TRUE(has(out, "reading(j=2), voa_check/usleep 2 took 20.00ms\nno k read match, atten = 0, 2.50s\n"
                         "\nreading back channel 5 ...\n"))
        << out;
    // The colon matters: a miss prints "no k read match," with a comma, which the search must not
    // take for a match.
    EXPECT_FALSE(has(out, "k read match:")) << out;
}

TEST_F(VoaCmds, WrRdTestRetriesTenTimesThenReportsTheMismatch)
{
    int answer = -1;
    std::string out = run("voa-wr-rd-test 20 0 tx 100 1 2", &answer);
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(has(out, "params: 20 0 80 100 1 2\n\n\nwrite channel 1 atten 10.0...\n")) << out;
    EXPECT_TRUE(has(out, "reading(j=0), voa_check 2 took 0.00ns\n")) << out;
    EXPECT_TRUE(has(out, "voa-check-busy took 0.00ns\nk read match(k=0): 100 = 100, 0.00ns\n\n")) << out;
    EXPECT_TRUE(has(out, "k read match(k=0): 101 = 101, 0.00ns\n\n")) << out;
    // Here each channel is written and read back before the next one is written, and the setting
    // goes up by one per channel, from 0a 00 to 0a 01.
    EXPECT_EQ(commands(), (std::vector<std::string>{"81 01 0a 00 0f", "82 01 00 00 0f", "81 02 0a 01 0f",
                                                    "82 02 00 00 0f"}));

    // Within an attempt the reads repeat SLEEP apart; ten attempts that
    // never see the value end the command.
    m->settle_reads = 10;
    m->commands.clear();
    out = run("voa-wr-rd-test 20 1 rx 33 5 6", &answer);
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(has(out, "no k read match, atten = 0, 1000.00ms\n\n")) << out;
    EXPECT_TRUE(ends_with(out, "no k read match, atten = 0, 1000.00ms\n\nmatch failure(33): 10 != 0\n\n")) << out;
    EXPECT_FALSE(has(out, "channel 6")) << out;
    // One write and ten read commands, all for channel 5. The command ends at the mismatch, so
    // channel 6 is not touched, yet the answer is 0.
    EXPECT_EQ(commands().size(), 11u);
}

TEST_F(VoaCmds, FailedTransfersPrintTheSharedTextAndEndTheCommand)
{
    struct fail_case {
        const char *name;
        // The operation whose transfer the model refuses, numbered like the low bits of the first
        // command byte: 0 for a check, 1 for a write, 2 for a read.
        int nack_operation;
        const char *line;
        // Matched at the end of the output, which also proves that the command printed nothing
        // more after the failure.
        const char *last;
        int answer;
    };
    // The text belongs to the operation that failed, the answer to the command: a refused check
    // prints the same words in voa-wr-test and voa-rd-ck-test, but the first answers 1 and the
    // second 0.
    const fail_case cases[] = {
        {"attenuation write, wr", 1, "voa-wr-test 20 rx 105 1", "write i2c cmd failed\n", 1},
        {"attenuation write, tmr", 1, "voa-tmr-test 20 rx 2 1 0 0 0 0", "write i2c cmd failed\n", 1},
        {"attenuation write, wr-all", 1, "voa-wr-all-test 20 0 tx 1 1", "write i2c cmd failed\n", 1},
        {"attenuation write, wr-rd", 1, "voa-wr-rd-test 20 0 tx 1 1", "write i2c cmd failed\n", 0},
        {"attenuation write, rgn-mix", 1, "rgn-mix-ck-test 20 1 1", "write i2c cmd failed\n", 0},
        {"read command, rd-all", 2, "voa-rd-all 20 1 0", "writing read cmd i2c failed\n", 1},
        {"read command, tmr", 2, "voa-tmr-test 20 tx 1 1 0 0 0 0", "writing read cmd i2c failed\n", 1},
        {"read command, rgn-rd", 2, "rgn-rd-ck-test 20 1", "writing read cmd i2c failed\n", 0},
        {"check write", 0, "voa-wr-test 20 rx 105 1", "failed to write atten", 1},
        {"check write, check test", 0, "voa-rd-ck-test 20", "failed to write atten", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m->nack_operation = c.nack_operation;
        int answer = -1;
        std::string out = run(c.line, &answer);
        EXPECT_TRUE(ends_with(out, c.last)) << out;
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(VoaCmds, WrongArgumentsPrintTheUsageAndTouchNothing)
{
    const std::string wr = "Usage: voa-wr-test DEVID MUX ATTEN FIRST_CHAN LAST_CHAN\nDEVID: 20-2f\n"
                           "MUX: rx (VMUX); tx (VDMUX)\nATTEN: 0-150(enter 100 for 10.0, etc)\nFIRST_CHAN: 1-40\n"
                           "LAST_CHAN: 2-40 (last chan in seq\n         : last >= first\n"
                           "         : if present, set all from first->last\n";
    const std::string tmr = "Usage: voa-tmr-test DEVID MUX MAX ATTEN TMR1 TMR2 TMR3 TMR4\nDEVID: 20-2f\n"
                            "MUX: rx (VMUX); tx (VDMUX)\nMAX: max channel\nATTEN: 0-150(enter 100 for 10.0, etc)\n"
                            "TMR1: after VOA_WRITE\nTMR2: after VOA_READ\nTMR3: end of i2c read loop\n"
                            "TMR4: end of channel loop\n";
    // Shared by the commands that also read back, hence "set/read"; the text of voa-wr-test says
    // "set" and so is spelled out in full above.
    const std::string range = "FIRST_CHAN: 1-40\nLAST_CHAN: 2-40 (last chan in seq\n         : last >= first\n"
                              "         : if present, set/read all from first->last\n";
    const std::string wr_rd = "Usage: voa-wr-rd-test DEVID SLEEP MUX ATTEN FIRST_CHAN LAST_CHAN\nDEVID: 20-2f\n"
                              "SLEEP: in milliseconds\nMUX: rx (VMUX); tx (VDMUX)\nATTEN: 0-150, incrementing\n" +
                              range;
    const std::string wr_all = "Usage: voa-wr-all-test DEVID SLEEP MUX ATTEN FIRST_CHAN LAST_CHAN\nDEVID: 20-2f\n"
                               "SLEEP: in milliseconds\nMUX: rx (VMUX); tx (VDMUX)\n"
                               "ATTEN: 0-150(enter 100 for 10.0, etc)\n" +
                               range;
    const std::string wr_ck = "Usage: voa-wr-ck-test DEVID ATTEN\nDEVID: 20-2f\nATTEN: 0-50, initial, incrementing\n";
    const std::string rd_ck = "Usage: voa-rd-ck-test DEVID\nDEVID: 20-2f\n";
    const std::string rgn_wr =
        "Usage: rgn-wr-ck-test DEVID ATTEN FIRST_CHAN LAST_CHAN\nDEVID: 20-2f\nATTEN: 0-50, initial, incrementing\n" +
        range;
    const std::string rgn_rd = "Usage: rgn-rd-ck-test DEVID FIRST_CHAN LAST_CHAN\nDEVID: 20-2f\n" + range;
    const std::string rgn_mix =
        "Usage: rgn-mix-ck-test DEVID ATTEN FIRST_CHAN LAST_CHAN\nDEVID: 20-2f\nATTEN: 0-50, initial, incrementing\n" +
        range;
    const std::string rd_all = "Usage: voa-rd-all DEVID MAX TMR\nDEVID: 20-2f\nMAX: max channel, 2-40\n"
                               "TMR: VOA_CHECK extra delay, msecs\n";
    struct usage_case {
        const char *line;
        // A reference, not a copy: the strings above have to live as long as the table, so they
        // are locals of the same test.
        const std::string &usage;
    };
    // The byte limit is met in the last value counted to, not in the first. 2559 still splits into
    // 255 and 9, but the second channel of voa-tmr-test or the tx half of rgn-wr-ck-test would get
    // 2560, whose whole part 256 does not fit. For voa-wr-ck-test the tenth channel gets 2551 + 9
    // = 2560.
    const usage_case cases[] = {
        // Wrong counts.
        {"voa-rd-all 20 2", rd_all},
        {"voa-rd-all 20 2 0 0", rd_all},
        {"voa-wr-test 20 rx 100", wr},
        {"voa-wr-test 20 rx 100 1 2 3", wr},
        {"voa-tmr-test 20 rx 3 100 0 0 0", tmr},
        {"voa-wr-rd-test 20 0 rx 100", wr_rd},
        {"voa-wr-all-test 20 0 rx 100 1 2 3", wr_all},
        {"voa-wr-ck-test 20", wr_ck},
        {"voa-rd-ck-test", rd_ck},
        {"voa-rd-ck-test 20 1", rd_ck},
        {"rgn-wr-ck-test 20 4", rgn_wr},
        {"rgn-rd-ck-test 20", rgn_rd},
        {"rgn-rd-ck-test 20 1 2 3", rgn_rd},
        {"rgn-mix-ck-test 20 4 1 2 3", rgn_mix},
        // MUX words of the commands that take only rx or tx.
        {"voa-tmr-test 20 RX 3 100 0 0 0 0", tmr},
        {"voa-wr-rd-test 20 0 xx 100 1", wr_rd},
        {"voa-wr-all-test 20 0 rxx 100 1", wr_all},
        // Channels outside 1-40, a negative attenuation, the last below the first.
        {"voa-wr-test 20 rx 100 0", wr},
        {"voa-wr-test 20 rx 100 40 41", wr},
        {"voa-wr-test 20 rx -1 1", wr},
        {"voa-wr-test 20 rx 100 3 2", wr},
        {"voa-tmr-test 20 rx 41 100 0 0 0 0", tmr},
        {"voa-rd-all 20 41 0", rd_all},
        {"voa-wr-rd-test 20 0 rx 100 2 1", wr_rd},
        {"voa-wr-all-test 20 0 rx 100 41", wr_all},
        {"voa-wr-all-test 20 0 rx 100 1 41", wr_all},
        {"rgn-wr-ck-test 20 4 40 41", rgn_wr},
        {"rgn-rd-ck-test 20 5 4", rgn_rd},
        {"rgn-mix-ck-test 20 -4 1", rgn_mix},
        // Counted up past what a command byte holds, and words that are no numbers.
        {"voa-tmr-test 20 rx 2 2559 0 0 0 0", tmr},
        {"rgn-wr-ck-test 20 2559 1", rgn_wr},
        {"voa-wr-ck-test 20 2551", wr_ck},
        // Past what the usage offers: 0-150 to set, 0-50 to count up from.
        {"voa-wr-test 2b tx 1500 1", wr},
        {"voa-wr-test 2b tx 151 1", wr},
        {"voa-wr-ck-test 2b 400", wr_ck},
        {"voa-wr-ck-test 2b 51", wr_ck},
        {"voa-wr-test 2x rx 100 1", wr},
        {"voa-wr-rd-test 20 -1 rx 100 1", wr_rd},
        {"voa-tmr-test 20 rx 3 100 0 0 0 x", tmr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        int answer = -1;
        // Compared as a whole, so not even a params line may come before the usage. A refused line
        // still answers 0, and the empty transfer log shows that the arguments were judged before
        // the bus was used.
        EXPECT_EQ(run(c.line, &answer), c.usage);
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(transfers(), 0);
    }
}

}  // namespace
