// rtcset in-process against the clock chip's model behind the management
// FPGA's engine model, on the manual clock: no test sleeps, none sets the
// host's time.
#include "tools/rtcset/rtcset.h"

#include "libhearth/clock.h"
#include "libmgmtbus/mgmtbus.h"
#include "simhw/modules/ds1338.h"
#include "simhw/simhw.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs rtcset_run on tables of cases and compares its exit status, both output streams, the chip's
// registers, the system time and the seconds slept. Each table row is an rtc_case, and the
// fixture's run() loads the chip and the manual clock from it, runs the command and checks the
// results. The order matters: the private IPC call is made while this constant is initialised,
// SetUp attaches the chip before it probes the bus, and run() sets the system time before it ties
// the chip to it.
const bool own_ipc = (sim_private_ipc(), true);

using regs8 = std::array<uint8_t, 8>;

// 2012-06-21 12:34:56 UTC, a Thursday.
constexpr regs8 june_2012 = {0x56, 0x34, 0x12, 0x05, 0x21, 0x06, 0xB2, 0x00};
// The same instant as the registers above: 15512 days of 86400 seconds plus 45296 seconds for
// 12:34:56.
constexpr time_t june_2012_time = 1340282096;

// Works on its own copy, so the shared june_2012 block stays as it is for the next case.
regs8 with(regs8 r, int reg, uint8_t value)
{
    r[static_cast<size_t>(reg)] = value;
    return r;
}

// The defaults describe a plain run: a sound clock, UTC, simulation on, the health check still to
// come, and success with no output. A case names only what differs, and its designated
// initialisers must follow the order of these fields.
struct rtc_case {
    const char *name;
    std::vector<std::string> args;  // after the program name
    regs8 regs = june_2012;
    const char *tz = "UTC0";
    bool simulation = true;
    bool checked = false;            // health check already done in this run
    int nack_transfers = 0;          // the chip NACKs this many transfers
    std::optional<time_t> now = {};       // the system time, else the manual clock's start
    int status = 0;
    std::string out = {};
    std::string err = {};
    // Left empty, the registers are not compared.
    std::optional<regs8> regs_after = {};
    // Left empty, the system time must have moved by the slept seconds and nothing else.
    std::optional<time_t> time_after = {};   // the system time afterwards
    int64_t slept_s = 0;                // seconds the run waited
};

class Rtcset : public testing::Test {
protected:
    std::shared_ptr<sim_ds1338> chip;

    void SetUp() override
    {
        (void)own_ipc;
        sim_begin();
        sim_engine_begin();
        chip = sim_ds1338_new();
        sim_attach(sim_target(TARGET_RTC), SIM_DS1338_ADDR, chip);
        ASSERT_EQ(i2c_probe(rtcset_drivers), 0);
        // The list holds several drivers, so this makes sure that the cases run over the first
        // one.
        ASSERT_EQ(i2c_active_driver(), &i2c_tavnm_driver);
    }
    void TearDown() override
    {
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
        // TZ belongs to the whole process and tzset keeps what it read, so both are put back for
        // the next test.
        setenv("TZ", "UTC0", 1);
        tzset();
    }

    void run(const rtc_case &c)
    {
        SCOPED_TRACE(c.name);
        // A new manual clock for each case, so that time set or slept in one case does not carry
        // into the next.
        testclock::manual clk;
        if (c.now) {
            struct timeval tv = {*c.now, 0};
            ASSERT_EQ(clock_set_time_of_day(&tv), 0);
        }
        memcpy(chip->regs, c.regs.data(), c.regs.size());
        // The loaded registers hold for this moment. A later read then shows only the time slept
        // since, as 56 seconds becoming 59 after the check's three-second drift test.
        chip->counted_to = ds_now();
        // Set even when the count is 0, so that each case states its own number of failing
        // transfers.
        sim_nack(TARGET_RTC, SIM_DS1338_ADDR, c.nack_transfers);
        setenv("TZ", c.tz, 1);
        // Makes the C library take up the case's zone before the command runs.
        tzset();
        testlog::clear();

        std::vector<char *> argv = {const_cast<char *>("rtcset")};
        for (const auto &a : c.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // The closing null is part of the array but not of the count, hence the size less one in
        // the call below.
        argv.push_back(nullptr);
        rtcset_ctx ctx = {.checked = c.checked, .simulation = c.simulation};
        int64_t before = clock_monotonic_ms();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = rtcset_run(&ctx, static_cast<int>(argv.size() - 1), argv.data());
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        // The wait is measured on the monotonic clock, which is separate from the time of day that
        // a command may set.
        EXPECT_EQ((clock_monotonic_ms() - before) / 1000, c.slept_s);
        if (c.regs_after) {
            EXPECT_EQ(head(chip->regs), *c.regs_after);
        }
        struct timespec now;
        clock_time_of_day(&now);
        time_t start = c.now ? *c.now : testclock::start_time_of_day;
        // Without an expected time, the start plus the slept seconds must remain, which also
        // proves that simulated and failed commands set nothing.
        EXPECT_EQ(now.tv_sec, c.time_after ? *c.time_after : start + c.slept_s);
        // Drops failures that the command did not use up.
        sim_nack(TARGET_RTC, SIM_DS1338_ADDR, 0);
    }
    // Reads the time through the clock seam, so it gives the manual clock's time and not the
    // host's.
    static time_t ds_now()
    {
        struct timespec ts;
        clock_time_of_day(&ts);
        return ts.tv_sec;
    }
    static regs8 head(const uint8_t *r)
    {
        regs8 out;
        memcpy(out.data(), r, out.size());
        return out;
    }
};

const std::string usage = "Usage: rtcset [-systohc|-hctosys|-test [secs]|-tz|-set <time> [<tz in hours>]]\n";
// These two lines follow every repair that was written back and passed its drift test. A halt or
// twelve-hour mode prints its own line before them.
const std::string repaired = "RTC[DS1338]: Clock may be incorrect, reset your time.\nRTC[DS1338]: Testing RTC... OK\n";

TEST_F(Rtcset, PrintsTheClock)
{
    // A repaired clock prints 12:34:59 because the three-second drift test runs before the time is
    // read for printing. The failing case needs two refused transfers, one for the check and one
    // for the read after it; with a single one the second read would succeed and the command would
    // return 0.
    const rtc_case cases[] = {
        {.name = "a 0xB2 year is 2012", .args = {},
         .out = "UTC Date: 2012-06-21 (Thu) Time: 12:34:56\n"},
        {.name = "weekday out of the table", .args = {}, .regs = with(june_2012, 3, 0x00),
         .out = "UTC Date: 2012-06-21 (unknown ) Time: 12:34:56\n"},
        {.name = "local time beside a zone offset", .args = {}, .tz = "EST5",
         .out = "UTC Date: 2012-06-21 (Thu) Time: 12:34:56\nLocal time: Thu Jun 21 07:34:56 2012\n"},
        {.name = "year 1969 replaced by 2005", .args = {}, .regs = with(june_2012, 6, 0x69),
         .out = repaired + "UTC Date: 2005-06-21 (Thu) Time: 12:34:59\n", .slept_s = 3},
        {.name = "year units above 9 replaced", .args = {}, .regs = with(june_2012, 6, 0x1A),
         .out = repaired + "UTC Date: 2005-06-21 (Thu) Time: 12:34:59\n", .slept_s = 3},
        {.name = "halted clock started", .args = {}, .regs = with(june_2012, 0, 0xD6),
         .out = "RTC[DS1338]: Enabling oscillator!\n" + repaired + "UTC Date: 2012-06-21 (Thu) Time: 12:34:59\n",
         .slept_s = 3},
        {.name = "stop flag cleared quietly", .args = {}, .regs = with(june_2012, 7, 0x20),
         .out = repaired + "UTC Date: 2012-06-21 (Thu) Time: 12:34:59\n",
         .regs_after = regs8{0x59, 0x34, 0x12, 0x05, 0x21, 0x06, 0xB2, 0x00}, .slept_s = 3},
        {.name = "twelve-hour mode left", .args = {}, .regs = with(june_2012, 2, 0x52),
         .out = "RTC[DS1338]: Clock was in twelve hour mode, fixing.\n" + repaired +
                "UTC Date: 2012-06-21 (Thu) Time: 12:34:59\n",
         .slept_s = 3},
        // Regression: the fields were printed undefined after a failed read.
        {.name = "NACK", .args = {}, .nack_transfers = 2, .status = 255,
         .out = "RTC[DS1338]: unable to read RTC.\nRTC[DS1338]: unable to read RTC.\n"},
    };
    for (const auto &c : cases)
        run(c);
}

TEST_F(Rtcset, TestsThatTheClockRuns)
{
    // One refused transfer is enough here, because -test reads the registers itself before
    // anything runs the check. The halted and stop-flag cases sleep 0 seconds, as they end before
    // the drift test.
    const rtc_case cases[] = {
        {.name = "default five seconds", .args = {"-test"}, .out = "RTC[DS1338]: OK\n", .slept_s = 5},
        {.name = "given seconds", .args = {"-test", "2"}, .out = "RTC[DS1338]: OK\n", .slept_s = 2},
        {.name = "halted: no measuring", .args = {"-test"}, .regs = with(june_2012, 0, 0x80), .status = 255,
         .out = "RTC[DS1338]: clock is not running\n"},
        {.name = "stop flag: no measuring", .args = {"-test"}, .regs = with(june_2012, 7, 0x20), .status = 255,
         .out = "RTC[DS1338]: clock is not running\n"},
        {.name = "NACK", .args = {"-test"}, .nack_transfers = 1, .status = 255,
         .out = "RTC[DS1338]: unable to read RTC.\nRTC[DS1338]: failed to read RTC\n"},
    };
    for (const auto &c : cases)
        run(c);
}

TEST_F(Rtcset, ReportsAClockThatFallsBehind)
{
    // The oscillator halts after the first test read: the clock stands still.
    testclock::manual clk;
    memcpy(chip->regs, june_2012.data(), 8);
    chip->counted_to = ds_now();
    // The check must count as done; otherwise the first read in rtc_drift would clear the halt bit
    // set below and the clock would run again.
    rtcset_ctx ctx = {.checked = true, .simulation = true};
    rtc_time t;
    ASSERT_EQ(rtc_read(&ctx, &t), 0);
    chip->regs[0] |= 0x80;
    // Both readings are the same, so the result is the full 4 seconds waited.
    EXPECT_EQ(rtc_drift(&ctx, 4), 4);
}

TEST_F(Rtcset, CopiesBetweenTheClockAndTheSystemTime)
{
    // The first case marks the check as done, since the check would clear the halt and twelve-hour
    // bits it wants kept: 0xC0 | 0x12 gives 0xD2, and 0xF8 | 5 gives 0xFD. -hctosys must reach the
    // same system time in UTC0 and EST5, because the clock holds UTC. The refused -set asks for 0
    // - 3600 = -3600 seconds, which passes the argument limits and fails only when the time is
    // set.
    const rtc_case cases[] = {
        // Every bit outside the time fields stays, and 2012 is stored as 0xB2.
        {.name = "systohc keeps the other bits", .args = {"-systohc"},
         .regs = {0x80, 0x80, 0xC0, 0xF8, 0xC0, 0xE0, 0x00, 0x93}, .checked = true, .now = june_2012_time,
         .regs_after = regs8{0xD6, 0xB4, 0xD2, 0xFD, 0xE1, 0xE6, 0xB2, 0x93}},
        // The system time is taken before the check's drift test.
        {.name = "systohc after the check", .args = {"-systohc"}, .regs = {0x80, 0, 0, 0, 0x01, 0x01, 0x00, 0x20},
         .now = june_2012_time,
         .out = "RTC[DS1338]: Enabling oscillator!\nRTC[DS1338]: Clock may be incorrect, reset your time.\n"
                "RTC[DS1338]: Testing RTC... OK\n",
         .regs_after = regs8{0x56, 0x34, 0x12, 0x05, 0x21, 0x06, 0xB2, 0x00}, .slept_s = 3},
        {.name = "systohc NACK", .args = {"-systohc"}, .checked = true, .nack_transfers = 1, .status = 255,
         .out = "RTC[DS1338]: unable to read RTC.\n"},
        {.name = "hctosys", .args = {"-hctosys"}, .simulation = false, .time_after = june_2012_time},
        {.name = "hctosys in another zone", .args = {"-hctosys"}, .tz = "EST5", .simulation = false,
         .time_after = june_2012_time},
        {.name = "hctosys in simulation", .args = {"-hctosys"}},
        {.name = "hctosys NACK", .args = {"-hctosys"}, .simulation = false, .checked = true, .nack_transfers = 1,
         .status = 255, .out = "RTC[DS1338]: unable to read RTC.\nRTC[DS1338]: Failed to read time from RTC.\n"},
        {.name = "set with a zone", .args = {"-set", "1000", "2"}, .simulation = false, .time_after = 8200},
        {.name = "set", .args = {"-set", "1000"}, .simulation = false, .time_after = 1000},
        {.name = "set in simulation", .args = {"-set", "1000", "2"}},
        // Regression: a refused time was reported as success.
        {.name = "set refused", .args = {"-set", "0", "-1"}, .simulation = false, .status = 255,
         .err = "settimeofday: Invalid argument\n"},
        {.name = "tz", .args = {"-tz"}, .tz = "EST5", .out = "timezone value is 18000\n"},
        {.name = "tz, any suffix", .args = {"-tzone"}, .tz = "CET-1", .out = "timezone value is -3600\n"},
    };
    for (const auto &c : cases)
        run(c);
}

TEST_F(Rtcset, LogsTheTimeItWouldSetInSimulation)
{
    run({.name = "set in simulation", .args = {"-set", "1000", "2"}});
    // run() clears the log before the command and not after it, so the message can still be found
    // here: 1000 + 2 * 3600 = 8200.
    EXPECT_TRUE(testlog::contains("Simulation: Ignoring 8200\n"));
}

TEST_F(Rtcset, RefusesWhatItDoesNotKnow)
{
    // Short rows are filled with nulls. The rows cover an unknown command, wrong argument counts,
    // a sign where none is allowed, blanks or letters around digits, and times that leave the
    // 32-bit range alone or only after the zone is added.
    const char *const bad[][3] = {
        {"-bogus", nullptr, nullptr},     {"-systohc", "x", nullptr},    {"-test", "x", nullptr},
        {"-test", "-1", nullptr},         {"-test", "2", "3"},           {"-set", nullptr, nullptr},
        {"-set", "12ab", nullptr},        {"-set", " 12", nullptr},      {"-set", "1000", "2h"},
        {"-set", "4294967296", nullptr},  {"-set", "2147483647", "1"},   {"-set", "-5", nullptr},
    };
    for (const auto &b : bad) {
        // Refusal means status 255 and the usage text on the error stream, with standard output
        // empty and the system time unmoved.
        rtc_case c = {.name = b[0], .args = {}, .status = 255, .err = usage};
        for (const char *a : b)
            if (a)
                c.args.push_back(a);
        run(c);
    }
}

}  // namespace
