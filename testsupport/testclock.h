// A manual clock for one test: it stands still at a fixed time of day and
// uptime until the test advances it, and the host's clocks come back when
// it goes out of scope.
#pragma once

#include "libhearth/clock.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace testclock {

constexpr time_t start_time_of_day = 1700000000;  // a fixed day in November 2023
constexpr time_t start_uptime = 1000;

struct manual {
    manual()
    {
        struct timespec tod = {start_time_of_day, 0};
        struct timespec mono = {start_uptime, 0};
        clock_manual_start(&tod, &mono);
    }
    ~manual() { clock_manual_stop(); }
    manual(const manual &) = delete;
    manual &operator=(const manual &) = delete;

    void advance_ms(int64_t ms) { clock_manual_advance(ms * 1000000); }
    void advance_ns(int64_t ns) { clock_manual_advance(ns); }

    // True once `n` threads wait on the manual clock (within ten seconds of
    // host time), so that an advance reaches a thread already waiting.
    static bool until_waiting(int n = 1)
    {
        // Bounded on the real clock: on a loaded machine, or under qemu, a
        // thread can take seconds to reach its wait.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (clock_manual_waiters() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return clock_manual_waiters() >= n;
    }
};

}  // namespace testclock
