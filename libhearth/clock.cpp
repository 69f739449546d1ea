// The clock seam: the host's clocks, or a manual clock that tests drive.
#include "libhearth/clock.h"

#include "libhearth/hearth.h"
#include "libhearth/pthread_lock.h"
#include "libhearth/timing.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace {

// One mutex covers both times, so a reader never sees seconds and nanoseconds from different
// updates.
struct manual_clock {
    std::mutex mu;  // guards both times
    struct timespec time_of_day = {};
    struct timespec monotonic = {};
};

std::atomic<bool> manual_on{false};
std::atomic<int> manual_waiters{0};
// In simulation: the set time of day minus the host's, in nanoseconds,
// once a time was set (a 64-bit atomic needs a library on the card).
std::atomic<bool> sim_offset_set{false};
// Readers test sim_offset_set first and take this mutex only after a time has been set.
std::mutex sim_offset_mu;  // guards sim_offset_ns
int64_t sim_offset_ns = 0;

// A function-local static is built on first use, so the clock also works when static initialisers
// elsewhere ask for the time.
manual_clock &manual()
{
    static manual_clock c;
    return c;
}

// Both clocks exist on every Linux; no log line here, since logging reads
// the time of day again.
void host_clock(clockid_t id, struct timespec *ts)
{
    SB_ASSERT(clock_gettime(id, ts) == 0);
}

constexpr int64_t MANUAL_SLICE_NS = 1000000;  // host time between looks at the manual clock

// Kept per thread: a check installed by one thread does not affect the waits of another. Null
// means that waits are not abandoned.
thread_local int (*wait_abandoned)(void) = nullptr;

// Strictly earlier, so a deadline equal to the current time counts as reached. Both values must be
// normalised, or the nanosecond comparison means nothing.
bool before(const struct timespec *a, const struct timespec *b)
{
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

// The sum may leave the range of tv_nsec, and normalising carries it into the seconds: 0.9 s plus
// 200 ms becomes 1 s and 100000000 ns. ns may be negative, as the simulation offset is when the
// set time lies before the host's.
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
    host_clock(CLOCK_REALTIME, ts);
    // The offset is added to the host's time only. A running manual clock has already returned its
    // own value above.
    if (sim_offset_set.load()) {
        std::lock_guard<std::mutex> lock(sim_offset_mu);
        advance(ts, sim_offset_ns);
    }
}

// Latest second whose nanosecond count still fits in 64 bits: 9223372036 - 1 = 9223372035 with a
// 64-bit time_t. With a 32-bit time_t the type's own maximum, 2147483647, is the smaller bound.
int64_t clock_latest_time_of_day(void)
{
    constexpr int64_t latest_ns = INT64_MAX / 1000000000 - 1;  // room for the nanoseconds
    constexpr int64_t latest_time_t = std::numeric_limits<time_t>::max();
    return latest_time_t < latest_ns ? latest_time_t : latest_ns;
}

// Never touches the host's clock. With the manual clock running it replaces that clock's time of
// day, otherwise it stores the distance to the host's time, which clock_time_of_day adds from then
// on. Returns -1 with errno set to EOVERFLOW when the time cannot be represented.
int clock_seam_set_time_of_day(const struct timespec *ts)
{
    if (ts->tv_sec > clock_latest_time_of_day()) {
        errno = EOVERFLOW;
        return -1;
    }
    if (manual_on.load()) {
        std::lock_guard<std::mutex> lock(manual().mu);
        manual().time_of_day = *ts;
        return 0;
    }
    struct timespec host;
    host_clock(CLOCK_REALTIME, &host);
    int64_t offset_ns = 0;
    // Setting 1005.2 s while the host shows 1000.9 s gives 5 s less 700000000 ns, an offset of
    // 4300000000 ns. The limit tested above bounds late times only, so a time far before the
    // host's can still overflow here.
    if (__builtin_mul_overflow(static_cast<int64_t>(ts->tv_sec) - host.tv_sec, int64_t{1000000000}, &offset_ns) ||
        __builtin_add_overflow(offset_ns, static_cast<int64_t>(ts->tv_nsec) - host.tv_nsec, &offset_ns)) {
        errno = EOVERFLOW;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(sim_offset_mu);
        sim_offset_ns = offset_ns;
    }
    // Raised after the offset is stored, so a reader that sees the flag finds a valid offset.
    sim_offset_set.store(true);
    return 0;
}

int clock_manual_running(void)
{
    return manual_on.load();
}

void clock_gettimeofday(struct timeval *tv)
{
    struct timespec ts;
    clock_time_of_day(&ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
}

// The simulation offset is left out on purpose of the interface: setting the time of day must not
// shift deadlines or measured intervals.
void clock_monotonic(struct timespec *ts)
{
    if (manual_on.load()) {
        std::lock_guard<std::mutex> lock(manual().mu);
        *ts = manual().monotonic;
        return;
    }
    host_clock(CLOCK_MONOTONIC, ts);
}

int64_t clock_monotonic_ms(void)
{
    struct timespec ts;
    clock_monotonic(&ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void clock_sleep(unsigned seconds)
{
    // Under the manual clock a sleep does not block: it moves the shared time forward for all
    // threads and returns at once.
    if (manual_on.load()) {
        clock_manual_advance(static_cast<int64_t>(seconds) * 1000000000);
        return;
    }
    sleep(seconds);
}

void clock_sleep_ms(unsigned ms)
{
    if (manual_on.load()) {
        clock_manual_advance(static_cast<int64_t>(ms) * 1000000);
        return;
    }
    struct timespec pause;
    // nanosleep rejects a tv_nsec of 1000000000 or more, so 1500 ms has to be split into 1 s and
    // 500000000 ns.
    set_normalized_timespec(&pause, 0, static_cast<int64_t>(ms) * 1000000);
    // A signal leaves the remaining time in pause, so the repeated call sleeps just the rest.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void clock_sleep_us(unsigned us)
{
    if (manual_on.load()) {
        clock_manual_advance(static_cast<int64_t>(us) * 1000);
        return;
    }
    struct timespec pause;
    set_normalized_timespec(&pause, 0, static_cast<int64_t>(us) * 1000);
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Conditions passed to clock_cond_timedwait must be set up here. A default condition measures its
// deadline against the time of day, while the deadlines in this code are monotonic. Returns 0 or
// the pthread error number.
int clock_cond_init(pthread_cond_t *cond)
{
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc)
        return rc;
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

// The deadline is in the time of whichever clock is running, so it must not be kept across a start
// or stop of the manual clock. For 2500 ms it adds 2 s and 500000000 ns, and normalising carries
// any excess.
void clock_deadline(struct timespec *deadline, int64_t ms)
{
    clock_monotonic(deadline);
    set_normalized_timespec(deadline, deadline->tv_sec + static_cast<time_t>(ms / 1000),
                            deadline->tv_nsec + (ms % 1000) * 1000000);
}

// Applies to the calling thread alone, and null removes the check.
void clock_set_wait_abandon_check(int (*abandoned)(void))
{
    wait_abandoned = abandoned;
}

// Call with the mutex held and in a loop that tests the condition again. A result of 0 may be a
// signal, a spurious wake-up or just the end of a slice. ETIMEDOUT means the deadline has passed,
// and ECANCELED that the thread's check asked to give up, which is tested before each wait.
int clock_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex, const struct timespec *deadline)
{
    if (wait_abandoned && wait_abandoned())
        return ECANCELED;
    if (!manual_on.load() && wait_abandoned) {
        // In slices, so that the check is asked again; the end of a slice
        // is a wake-up without a signal.
        struct timespec slice;
        host_clock(CLOCK_MONOTONIC, &slice);
        advance(&slice, static_cast<int64_t>(WAIT_ABANDON_CHECK_MS) * 1000000);
        // Less than a slice is left, so the wait goes to the real deadline and its ETIMEDOUT
        // reaches the caller unchanged.
        if (!before(&slice, deadline))
            return pthread_cond_timedwait(cond, mutex, deadline);
        int rc = pthread_cond_timedwait(cond, mutex, &slice);
        return rc == ETIMEDOUT ? 0 : rc;
    }
    if (!manual_on.load())
        return pthread_cond_timedwait(cond, mutex, deadline);
    // The manual clock moves only when a test advances it: wait in short
    // host slices and let the caller test its condition between them.
    struct timespec now;
    clock_monotonic(&now);
    // The deadline is judged in manual time, but the slice below is in host time, because the
    // condition itself runs on the host's monotonic clock.
    if (!before(&now, deadline))
        return ETIMEDOUT;
    struct timespec slice;
    host_clock(CLOCK_MONOTONIC, &slice);
    advance(&slice, MANUAL_SLICE_NS);
    struct counted {  // also uncounted when a cancelled thread unwinds
        counted() { manual_waiters++; }
        ~counted() { manual_waiters--; }
    } waiting;
    int rc = pthread_cond_timedwait(cond, mutex, &slice);
    return rc == ETIMEDOUT ? 0 : rc;
}

// Nobody signals this condition, so the loop ends by deadline or by the thread's abandon check.
// Unlike clock_sleep_ms it does not move a manual clock but waits until someone else advances it.
void clock_pause_ms(int64_t ms)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    SB_ASSERT(clock_cond_init(&cond) == 0);
    struct timespec deadline;
    clock_deadline(&deadline, ms);
    {
        pthread_locked hold(&mutex);  // released when a cancelled thread unwinds
        while (clock_cond_timedwait(&cond, &mutex, &deadline) == 0) {
        }
    }
    pthread_cond_destroy(&cond);
}

void clock_manual_start(const struct timespec *time_of_day, const struct timespec *monotonic)
{
    std::lock_guard<std::mutex> lock(manual().mu);
    manual().time_of_day = *time_of_day;
    manual().monotonic = *monotonic;
    // Set last, so that whoever sees the manual clock running finds both times in place.
    manual_on.store(true);
}

// Moves both clocks by the same amount and never backwards. Waiting threads are not signalled:
// they notice the new time when their current slice of host time ends.
void clock_manual_advance(int64_t ns)
{
    SB_ASSERT(ns >= 0 && manual_on.load());
    std::lock_guard<std::mutex> lock(manual().mu);
    advance(&manual().time_of_day, ns);
    advance(&manual().monotonic, ns);
}

// Readers return to the host's clocks, and a simulation offset set earlier applies again.
void clock_manual_stop(void)
{
    manual_on.store(false);
}

// Lets a test see that a thread has reached its wait before it advances the clock. The count drops
// briefly between slices, so a single reading of 0 does not prove that nobody is waiting.
int clock_manual_waiters(void)
{
    return manual_waiters.load();
}
