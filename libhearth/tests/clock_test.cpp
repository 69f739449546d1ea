#include "libhearth/clock.h"
#include "libhearth/timing.h"

#include "testclock.h"

#include <gtest/gtest.h>

TEST(Clock, ManualClockStandsStillUntilAdvanced)
{
    testclock::manual clk;
    struct timespec tod, mono;
    clock_time_of_day(&tod);
    clock_monotonic(&mono);
    EXPECT_EQ(tod.tv_sec, testclock::start_time_of_day);
    EXPECT_EQ(mono.tv_sec, testclock::start_uptime);
    EXPECT_EQ(GetSysUpTimeInt(), testclock::start_uptime);

    clk.advance_ms(1500);
    struct timeval tv;
    clock_gettimeofday(&tv);
    EXPECT_EQ(tv.tv_sec, testclock::start_time_of_day + 1);
    EXPECT_EQ(tv.tv_usec, 500000);
    EXPECT_EQ(clock_monotonic_ms(), testclock::start_uptime * 1000 + 1500);
    EXPECT_DOUBLE_EQ(GetSysUpTime(), testclock::start_uptime + 1.5);

    clk.advance_ns(999999999);  // carries into the seconds
    clock_monotonic(&mono);
    EXPECT_EQ(mono.tv_sec, testclock::start_uptime + 2);
    EXPECT_EQ(mono.tv_nsec, 499999999);
}

TEST(Clock, HostClocksComeBackAfterTheManualOne)
{
    {
        testclock::manual clk;
    }
    struct timespec tod;
    clock_time_of_day(&tod);
    EXPECT_GT(tod.tv_sec, testclock::start_time_of_day);
    int64_t a = clock_monotonic_ms();
    EXPECT_LE(a, clock_monotonic_ms());
}

TEST(Clock, ManualSleepAndSetMoveOnlyTheManualClock)
{
    testclock::manual clk;
    clock_sleep(3);
    EXPECT_EQ(clock_monotonic_ms(), (testclock::start_uptime + 3) * 1000);

    struct timeval tv = {8200, 250000};
    ASSERT_EQ(clock_set_time_of_day(&tv), 0);
    struct timeval now;
    clock_gettimeofday(&now);
    EXPECT_EQ(now.tv_sec, 8200);
    EXPECT_EQ(now.tv_usec, 250000);
    EXPECT_EQ(clock_monotonic_ms(), (testclock::start_uptime + 3) * 1000) << "uptime does not jump";

    struct timeval before_epoch = {-3600, 0};
    errno = 0;
    EXPECT_EQ(clock_set_time_of_day(&before_epoch), -1);
    EXPECT_EQ(errno, EINVAL);
}
