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
// Sets the time of day: on the card the system clock; in simulation (and
// under the manual clock) only this process's time of day, which then runs
// on from the set time while the host's clock stays untouched.  0, or -1
// with errno set (EINVAL for a time before the epoch, as the host's clock
// answers; EOVERFLOW for one after clock_latest_time_of_day).
int clock_set_time_of_day(const struct timeval *tv);
// Sets only the seam's time of day: the manual clock's while it runs, else
// the process's own, running on from there.  0, or -1 with errno EOVERFLOW
// when the seam cannot hold the time (the clock is then unchanged).
int clock_seam_set_time_of_day(const struct timespec *ts);
// The latest time of day, in seconds since the epoch, that the seam holds:
// the end of the build's time_t (2038-01-19 on a 32-bit one), and on a
// 64-bit one the end of nanoseconds counted in 64 bits (2262).
int64_t clock_latest_time_of_day(void);
// Monotonic time since an arbitrary start; never goes back.
void clock_monotonic(struct timespec *ts);
// Monotonic time in milliseconds.
int64_t clock_monotonic_ms(void);

// Sleeps whole seconds (a signal may end it early); on the manual clock
// it advances the clock instead.
void clock_sleep(unsigned seconds);
// Sleeps `ms` milliseconds; on the manual clock it advances the clock
// instead, so that a hardware wait polled between sleeps reaches its
// time-out without real waiting.
void clock_sleep_ms(unsigned ms);
// Sleeps `us` microseconds, like clock_sleep_ms (a hardware settling time).
void clock_sleep_us(unsigned us);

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
// While set (per thread), clock_cond_timedwait asks `abandoned` at least
// every WAIT_ABANDON_CHECK_MS and, once it answers non-zero, returns
// ECANCELED instead of waiting on: a server ends a wait whose caller has
// gone.  None to remove it.
#define WAIT_ABANDON_CHECK_MS 100
void clock_set_wait_abandon_check(int (*abandoned)(void));
// Pauses `ms` milliseconds of monotonic time.  Unlike clock_sleep, on the
// manual clock it waits until the test has advanced the clock that far, so
// that a test steps another thread through its pauses.  A cancellation point.
void clock_pause_ms(int64_t ms);

// ---- manual clock for tests -----------------------------------------------------

// Replaces the host's clocks, for every thread, by a manual clock standing
// at the given time of day and monotonic time until it is advanced.
void clock_manual_start(const struct timespec *time_of_day, const struct timespec *monotonic);
// Moves both manual times forward by `ns` nanoseconds.
void clock_manual_advance(int64_t ns);
// Back to the host's clocks.
void clock_manual_stop(void);
// 1 while the manual clock stands in for the host's.
int clock_manual_running(void);
// Threads now in a timed wait on the manual clock: a test advances the
// clock once the thread it means to wake is waiting.
int clock_manual_waiters(void);
