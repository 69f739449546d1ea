/*
 * Drives the clock functions with a manual clock and checks the times they report. Constructing
 * testclock::manual puts time of day and uptime at known start values; from then on time moves by
 * advance_ms, advance_ns or a sleep. The timed wait needs a second thread, so that test first
 * waits until the thread is blocked and then advances the clock. One test lets the manual clock go
 * out of scope and checks that the host's clocks answer again.
 */
#include "libhearth/clock.h"
#include "libhearth/timing.h"

#include "testclock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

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

    // The clock stands at .500000000 here; adding 999999999 ns gives 1499999999, so one more
    // second is carried and 499999999 ns remain.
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

TEST(Clock, TimedWaitsEndWhenTheManualClockPassesTheirDeadline)
{
    testclock::manual clk;
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    ASSERT_EQ(clock_cond_init(&cond), 0);
    struct timespec deadline;
    clock_deadline(&deadline, 1500);
    EXPECT_EQ(deadline.tv_sec, testclock::start_uptime + 1);
    EXPECT_EQ(deadline.tv_nsec, 500000000);

    std::atomic<int> rc{-1};
    std::thread waiter([&] {
        pthread_mutex_lock(&mu);
        int r;
        // A return of 0 is a wakeup without timeout, so the wait is repeated with the same
        // absolute deadline.
        while ((r = clock_cond_timedwait(&cond, &mu, &deadline)) == 0) {
        }
        pthread_mutex_unlock(&mu);
        rc = r;
    });
    // Advancing before the waiter is blocked would test an already expired deadline instead of a
    // wakeup.
    ASSERT_TRUE(clk.until_waiting());
    clk.advance_ms(1499);
    EXPECT_EQ(rc, -1);  // not yet at its deadline
    clk.advance_ms(1);
    waiter.join();
    EXPECT_EQ(rc, ETIMEDOUT);

    struct timespec past;
    // A negative offset puts the deadline 20 ms in the past, so the wait has to return by itself;
    // nobody advances the clock here.
    clock_deadline(&past, -20);
    pthread_mutex_lock(&mu);
    EXPECT_EQ(clock_cond_timedwait(&cond, &mu, &past), ETIMEDOUT);
    pthread_mutex_unlock(&mu);
    pthread_cond_destroy(&cond);
}

TEST(Clock, ManualSleepOfMillisecondsOrMicrosecondsAdvancesTheClock)
{
    testclock::manual clk;
    clock_sleep_ms(250);
    clock_sleep_ms(1);
    EXPECT_EQ(clock_monotonic_ms(), testclock::start_uptime * 1000 + 251);
    struct timespec before, after;
    clock_monotonic(&before);
    clock_sleep_us(800);
    clock_sleep_us(1300);
    clock_monotonic(&after);
    // 800 us and 1300 us add up to 2100 us, which is 2100000 ns.
    EXPECT_EQ((after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec), 2100000LL);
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
