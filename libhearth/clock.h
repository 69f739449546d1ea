// The one clock of every program: time of day and monotonic time.  Code
// reads time only through here, so that tests can replace the host's clocks
// with a manual one that they set and advance instead of sleeping.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/time.h>

// Time of day (seconds since the epoch).
void clock_time_of_day(struct timespec *ts);
void clock_gettimeofday(struct timeval *tv);
// Monotonic time since an arbitrary start; never goes back.
void clock_monotonic(struct timespec *ts);
// Monotonic time in milliseconds.
int64_t clock_monotonic_ms(void);

// ---- manual clock for tests -----------------------------------------------------

// Replaces the host's clocks, for every thread, by a manual clock standing
// at the given time of day and monotonic time until it is advanced.
void clock_manual_start(const struct timespec *time_of_day, const struct timespec *monotonic);
// Moves both manual times forward by `ns` nanoseconds.
void clock_manual_advance(int64_t ns);
// Back to the host's clocks.
void clock_manual_stop(void);
