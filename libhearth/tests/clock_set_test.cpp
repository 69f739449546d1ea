// Setting the time of day through the clock seam: in simulation and under
// the manual clock only the seam moves, never the host's clock.
#include "libhearth/clock.h"
#include "libhearth/env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace {

TEST(ClockSet, TheManualClockTakesTheSetTime)
{
    struct timespec tod = {1000, 0}, mono = {5, 0};
    clock_manual_start(&tod, &mono);
    struct timeval tv = {86400, 250000};
    EXPECT_EQ(0, clock_set_time_of_day(&tv));
    struct timespec now;
    clock_time_of_day(&now);
    EXPECT_EQ(86400, now.tv_sec);
    EXPECT_EQ(250000000, now.tv_nsec);
    clock_monotonic(&now);
    EXPECT_EQ(5, now.tv_sec) << "monotonic time does not jump";
    clock_manual_stop();
}

TEST(ClockSet, SimulationMovesOnlyThisProcesssTimeOfDay)
{
    ASSERT_TRUE(is_simulation());
    struct timespec host_before;
    clock_gettime(CLOCK_REALTIME, &host_before);
    struct timeval tv = {host_before.tv_sec - 10 * 86400, 0};
    EXPECT_EQ(0, clock_set_time_of_day(&tv));
    struct timespec seam, host;
    clock_time_of_day(&seam);
    clock_gettime(CLOCK_REALTIME, &host);
    EXPECT_LT(seam.tv_sec, host.tv_sec - 9 * 86400);
    EXPECT_GE(host.tv_sec, host_before.tv_sec);
    // Back to the host's time for the rest of the program.
    struct timeval back = {host.tv_sec, static_cast<suseconds_t>(host.tv_nsec / 1000)};
    clock_set_time_of_day(&back);
    clock_time_of_day(&seam);
    EXPECT_LE(std::abs(static_cast<long long>(seam.tv_sec) - host.tv_sec), 2);
}

// Times the seam cannot hold are refused, and the clock stays where it was.
TEST(ClockSet, ATimeBeyondTheSeamsRangeIsRefused)
{
    const int64_t latest = clock_latest_time_of_day();
    if (sizeof(time_t) == 4)
        EXPECT_EQ(latest, INT32_MAX);  // 2038-01-19 03:14:07
    else
        EXPECT_EQ(latest, 9223372035);  // 2262-04-11, nanoseconds in 64 bits
    struct timespec before;
    clock_time_of_day(&before);
    struct Case {
        const char *name;
        bool manual;
    } cases[] = {{"simulation", false}, {"manual clock", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct timespec tod = {1000, 0}, mono = {5, 0};
        if (c.manual)
            clock_manual_start(&tod, &mono);
        if (sizeof(time_t) > 4) {
            struct timeval year_2400 = {static_cast<time_t>(13569465600), 0};
            errno = 0;
            EXPECT_EQ(clock_set_time_of_day(&year_2400), -1);
            EXPECT_EQ(errno, EOVERFLOW);
            struct timespec ts = {static_cast<time_t>(latest + 1), 0};
            EXPECT_EQ(clock_seam_set_time_of_day(&ts), -1);
        }
        struct timespec now;
        clock_time_of_day(&now);
        if (c.manual)
            EXPECT_EQ(now.tv_sec, 1000);
        else
            EXPECT_LE(std::abs(static_cast<long long>(now.tv_sec) - before.tv_sec), 60);
        // An hour before the end is still taken.
        struct timeval last_hour = {static_cast<time_t>(latest - 3600), 0};
        EXPECT_EQ(clock_set_time_of_day(&last_hour), 0);
        clock_time_of_day(&now);
        EXPECT_GE(static_cast<int64_t>(now.tv_sec), latest - 3600);
        if (c.manual)
            clock_manual_stop();
    }
    struct timespec host;
    clock_gettime(CLOCK_REALTIME, &host);
    struct timeval back = {host.tv_sec, 0};
    EXPECT_EQ(clock_set_time_of_day(&back), 0);
}

}  // namespace
