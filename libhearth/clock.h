// The one clock of every program: time of day and monotonic time.  Code
// reads time only through here, so that tests can replace the host's clocks
// with a manual one that they set and advance instead of sleeping.
#pragma once

#include <pthread.h>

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

// ---- timed waits -----------------------------------------------------------------

// Makes a condition whose timed waits run on the monotonic clock, so that a
// wall clock set back never stretches them.  0 or an error number.
int clock_cond_init(pthread_cond_t *cond);
// The monotonic time `ms` milliseconds from now (a negative `ms` lies in the past).
void clock_deadline(struct timespec *deadline, int64_t ms);
// Waits on `cond` (made by clock_cond_init) with `mutex` held until it is
// signalled or the monotonic time reaches `deadline`: 0 (possibly without a
// signal: callers test again what they wait for), ETIMEDOUT, or an error
// number.  A cancellation point, like pthread_cond_timedwait.
int clock_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex, const struct timespec *deadline);
// Pauses `ms` milliseconds of monotonic time; on the manual clock until the
// test has advanced it that far.  A cancellation point.
void clock_pause_ms(int64_t ms);

// ---- manual clock for tests -----------------------------------------------------

// Replaces the host's clocks, for every thread, by a manual clock standing
// at the given time of day and monotonic time until it is advanced.
void clock_manual_start(const struct timespec *time_of_day, const struct timespec *monotonic);
// Moves both manual times forward by `ns` nanoseconds.
void clock_manual_advance(int64_t ns);
// Back to the host's clocks.
void clock_manual_stop(void);
// Threads now in a timed wait on the manual clock: a test advances the
// clock once the thread it means to wake is waiting.
int clock_manual_waiters(void);
