// The clock seam: the host's clocks, or a manual clock that tests drive.
#include "libhearth/clock.h"

#include "libhearth/hearth.h"
#include "libhearth/timing.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <syslog.h>

namespace {

struct manual_clock {
    std::mutex mu;  // guards both times
    struct timespec time_of_day = {};
    struct timespec monotonic = {};
};

std::atomic<bool> manual_on{false};

manual_clock &manual()
{
    static manual_clock c;
    return c;
}

void host_clock(clockid_t id, const char *name, struct timespec *ts)
{
    if (clock_gettime(id, ts) == 0)
        return;
    sbmlog(LOG_ERR, nullptr, "%s: %s\n", name, strerror(errno));
    ts->tv_sec = 0;
    ts->tv_nsec = 0;
}

void advance(struct timespec *ts, int64_t ns)
{
    set_normalized_timespec(ts, ts->tv_sec, ts->tv_nsec + ns);
}

}  // namespace

void clock_time_of_day(struct timespec *ts)
{
    if (manual_on.load()) {
        std::lock_guard<std::mutex> lock(manual().mu);
        *ts = manual().time_of_day;
        return;
    }
    host_clock(CLOCK_REALTIME, "clock_gettime(CLOCK_REALTIME)", ts);
}

void clock_gettimeofday(struct timeval *tv)
{
    struct timespec ts;
    clock_time_of_day(&ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
}

void clock_monotonic(struct timespec *ts)
{
    if (manual_on.load()) {
        std::lock_guard<std::mutex> lock(manual().mu);
        *ts = manual().monotonic;
        return;
    }
    host_clock(CLOCK_MONOTONIC, "clock_gettime(CLOCK_MONOTONIC)", ts);
}

int64_t clock_monotonic_ms(void)
{
    struct timespec ts;
    clock_monotonic(&ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void clock_manual_start(const struct timespec *time_of_day, const struct timespec *monotonic)
{
    std::lock_guard<std::mutex> lock(manual().mu);
    manual().time_of_day = *time_of_day;
    manual().monotonic = *monotonic;
    manual_on.store(true);
}

void clock_manual_advance(int64_t ns)
{
    SB_ASSERT(ns >= 0 && manual_on.load());
    std::lock_guard<std::mutex> lock(manual().mu);
    advance(&manual().time_of_day, ns);
    advance(&manual().monotonic, ns);
}

void clock_manual_stop(void)
{
    manual_on.store(false);
}
