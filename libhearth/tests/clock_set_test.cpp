// Setting the time of day through the clock seam: in simulation and under
// the manual clock only the seam moves, never the host's clock.
#include "libhearth/clock.h"
#include "libhearth/env.h"

#include <gtest/gtest.h>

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

}  // namespace
