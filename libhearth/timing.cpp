// Timing records, completions, time helpers and the mapped-file line parser.
#include "libhearth/timing.h"

#include "libhearth/clock.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// ---- timing records ---------------------------------------------------------

namespace {

// Guards the name registry and the list of records.  Starting and
// recording never take it: every timed call passes there, and a callback
// of stat_rec_iterate may time something itself.
pthread_mutex_t psr_lock = PTHREAD_MUTEX_INITIALIZER;
// Grows only at the end, and entries are never freed, so a slot number or name pointer stays valid
// after psr_lock is released.
const char *timer_names[STAT_REC_MAX_NAMES];
uint32_t n_timer_names;
stat_rec *records;  // newest first
pthread_once_t timer_key_once = PTHREAD_ONCE_INIT;
pthread_key_t timer_key;

void psr_take()
{
    int rc = pthread_mutex_lock(&psr_lock);
    if (rc) {
        errno = rc;
        perror("locking psr_lock");
        exit(1);
    }
}

void psr_give()
{
    int rc = pthread_mutex_unlock(&psr_lock);
    if (rc) {
        errno = rc;
        perror("unlocking psr_lock");
        exit(1);
    }
}

// Runs at the exit of a thread that still has an array under the key.
void free_start_times(void *times)
{
    free(times);
}

void create_timer_key()
{
    if (pthread_key_create(&timer_key, free_start_times)) {
        sbmlog(3, nullptr, "%s create key error\n", "create_timer_key");
        failure("BUG", __FILE__, __LINE__, "pthread_key_create");
    }
}

// Under psr_lock.
uint32_t register_name(const char *name)
{
    // Equal text returns the existing slot, so records with the same name share one start time per
    // thread.
    for (uint32_t i = 0; i < n_timer_names; i++)
        if (strcmp(timer_names[i], name) == 0)
            return i;
    if (n_timer_names >= STAT_REC_MAX_NAMES) {
        sbmlog(3, nullptr, "Time to increase the max number of timers\n");
        failure("BUG", __FILE__, __LINE__, "n_timer_names >= STAT_REC_MAX_NAMES");
    }
    // Names stay registered after their record is finished, so the
    // registry keeps its own copy (at most 200, for the process's life).
    char *copy = strdup(name);
    SB_ASSERT(copy);
    timer_names[n_timer_names] = copy;
    return n_timer_names++;
}

// Each thread gets its own array at first use, indexed by slot, so no lock is needed. The zero
// fill means that a slot never started counts from the clock's zero.
struct timespec *thread_start_times()
{
    pthread_once(&timer_key_once, create_timer_key);
    auto *times = static_cast<struct timespec *>(pthread_getspecific(timer_key));
    if (!times) {
        times = static_cast<struct timespec *>(calloc(STAT_REC_MAX_NAMES, sizeof *times));
        SB_ASSERT(times);
        pthread_setspecific(timer_key, times);
    }
    return times;
}

}  // namespace

// The record must not be listed already, and it must stay at its address until stat_rec_fini,
// because the list links the caller's object itself.
void stat_rec_init(stat_rec *rec, const char *name)
{
    stat_rec_reset(rec);
    // Recursive: a callback of stat_rec_iterate may time the record it visits.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&rec->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_once(&timer_key_once, create_timer_key);
    psr_take();
    rec->slot = register_name(name);
    rec->name = timer_names[rec->slot];
    rec->prev = nullptr;
    rec->next = records;
    if (records)
        records->prev = rec;
    records = rec;
    psr_give();
}

// Takes no lock, which suits stat_rec_init, where no other thread can find the record yet.
void stat_rec_reset(stat_rec *rec)
{
    rec->max = 0;
    rec->min = ~0ull;
    rec->avg = 0;
    rec->count = 0;
}

// A second start under the same name on the same thread replaces the first, so nested spans need
// different names.
void stat_rec_start(stat_rec *rec)
{
    clock_gettime(CLOCK_MONOTONIC, &thread_start_times()[rec->slot]);
}

void stat_rec_record(stat_rec *rec)
{
    struct timespec now, d;
    // The clock is read before anything else so that the look-up of the start time is not
    // measured.
    clock_gettime(CLOCK_MONOTONIC, &now);
    const struct timespec &start = thread_start_times()[rec->slot];
    // The nanosecond difference may be negative: from 1.9 s to 2.1 s it is 1 s and -800000000 ns,
    // normalised to 0 s and 200000000 ns.
    set_normalized_timespec(&d, now.tv_sec - start.tv_sec,
                            static_cast<int64_t>(now.tv_nsec) - start.tv_nsec);
    stat_rec_fold(rec, static_cast<uint64_t>(d.tv_sec) * 1000000000ull + static_cast<uint64_t>(d.tv_nsec));
}

void stat_rec_fold(stat_rec *rec, uint64_t ns)
{
    pthread_mutex_lock(&rec->lock);
    if (ns > rec->max)
        rec->max = ns;
    if (ns < rec->min)
        rec->min = ns;
    // avg * count restores the sum so far. At count 0 the product vanishes and the average becomes
    // ns; integer division drops any fraction.
    rec->avg = (rec->avg * rec->count + ns) / (rec->count + 1);
    rec->count++;
    pthread_mutex_unlock(&rec->lock);
}

// psr_lock is not recursive, so a callback must not call stat_rec_init, stat_rec_fini or this
// function. Timing is fine, since it takes only a record's own lock.
void stat_rec_iterate(stat_rec_cb cb, void *ctx)
{
    psr_take();
    for (stat_rec *r = records; r; r = r->next) {
        pthread_mutex_lock(&r->lock);
        cb(r, ctx);
        pthread_mutex_unlock(&r->lock);
    }
    psr_give();
}

void stat_rec_fini(stat_rec *rec)
{
    psr_take();
    if (rec->prev)
        rec->prev->next = rec->next;
    else if (records == rec)
        records = rec->next;
    if (rec->next)
        rec->next->prev = rec->prev;
    rec->next = rec->prev = nullptr;
    psr_give();
    // Destroyed only after unlisting, when an iteration can no longer reach this lock.
    pthread_mutex_destroy(&rec->lock);
}

void stat_rec_kill(void)
{
    // The key itself stays: other threads may be between their look-up and
    // their use of it.
    pthread_once(&timer_key_once, create_timer_key);
    free(pthread_getspecific(timer_key));
    // Without this the thread's exit would free the array a second time, and a later start would
    // write into freed memory.
    pthread_setspecific(timer_key, nullptr);
}

// ---- time helpers ------------------------------------------------------------

char *how_long(long double ns, char *buf, size_t size)
{
    static const char *const units[] = {"ns", "us", "ms", "s", "m", "h", "d"};
    static const int divisors[] = {1000, 1000, 1000, 60, 60, 24};
    size_t u = 0;
    // divisors[u] leads from units[u] to units[u + 1], so there is one divisor fewer and days grow
    // without limit. 5400e9 ns passes through 5400 s and 90 m to 1.50h.
    while (u < sizeof divisors / sizeof divisors[0] && ns > divisors[u]) {
        ns /= divisors[u];
        u++;
    }
    snprintf(buf, size, "%.2Lf%s", ns, units[u]);
    return buf;
}

void set_normalized_timespec(struct timespec *ts, time_t sec, int64_t nsec)
{
    // Division rounds towards zero, so a negative nsec leaves a negative remainder; the borrow
    // below brings it into 0 to 999999999.
    sec += static_cast<time_t>(nsec / 1000000000);
    nsec %= 1000000000;
    if (nsec < 0) {
        nsec += 1000000000;
        sec--;
    }
    ts->tv_sec = sec;
    ts->tv_nsec = static_cast<long>(nsec);
}

long GetSysUpTimeInt(void)
{
    struct timespec ts;
    clock_monotonic(&ts);
    return static_cast<long>(ts.tv_sec);
}

double GetSysUpTime(void)
{
    struct timespec ts;
    clock_monotonic(&ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- completion --------------------------------------------------------------

void init_completion(completion *c)
{
    c->done = 0;
    c->waiters = 0;
    pthread_mutex_init(&c->mutex, nullptr);
    pthread_cond_init(&c->cond, nullptr);
}

// done stays 1, so later waits return at once; the broadcast releases all current waiters, where a
// signal might wake just one.
void complete(completion *c)
{
    pthread_mutex_lock(&c->mutex);
    c->done = 1;
    pthread_cond_broadcast(&c->cond);
    pthread_mutex_unlock(&c->mutex);
}

void wait_for_completion(completion *c)
{
    pthread_mutex_lock(&c->mutex);
    c->waiters++;
    // The loop absorbs spurious wake-ups, which condition variables permit.
    while (!c->done)
        pthread_cond_wait(&c->cond, &c->mutex);
    c->waiters--;
    pthread_mutex_unlock(&c->mutex);
}

// Fails hard if a thread is still counted as waiting, since destroying the condition and mutex
// under it would be undefined.
void fini_completion(completion *c)
{
    pthread_mutex_lock(&c->mutex);
    c->done = -1;
    int waiters = c->waiters;
    pthread_mutex_unlock(&c->mutex);
    if (waiters != 0)
        failure("Assertion failed", __FILE__, __LINE__, "c->waiters == 0");
    pthread_cond_destroy(&c->cond);
    pthread_mutex_destroy(&c->mutex);
}

// ---- mapped file lines ---------------------------------------------------------

void mmap_parse_file(int fd, mmap_line_cb cb, void *ctx)
{
    struct stat st;
    if (fstat(fd, &st)) {
        perror("stat");
        exit(1);
    }
    // mmap rejects a length of zero.
    if (st.st_size <= 0)
        return;  // nothing to map, nothing to call
    size_t len = static_cast<size_t>(st.st_size);
    // A private writable mapping lets the loop put terminators over line ends without changing the
    // file, and a descriptor open for reading is enough.
    void *map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        perror("mmap-parse(mmap)");
        exit(1);
    }
    char *p = static_cast<char *>(map);
    size_t begin = 0;
    for (size_t i = 0; i < len; i++) {
        if (p[i] != '\n' && p[i] != '\r')
            continue;
        p[i] = '\0';
        // In "a\r\nb" the CR ends "a" and the LF directly after it ends an empty line, which is
        // skipped. The callback's result is ignored, so it cannot stop the parsing.
        if (i > begin)
            cb(p + begin, ctx);
        begin = i + 1;
    }
    if (begin < len) {
        // The mapping has no room for a terminator after the last byte.
        char *last = strndup(p + begin, len - begin);
        if (last)
            cb(last, ctx);
        else
            sbmlog(3, nullptr, "%s: out of memory for the last line\n", "mmap-parse");
        free(last);
    }
    // Line pointers handed to the callback die here, so a callback has to copy what it wants to
    // keep.
    munmap(map, len);
}
