// The write queue and the sync markers.  The queue mutex is held while the
// list is taken, never while jobs run (jobs may queue further jobs); the
// completion mutex only around each count change.  Timed waits run on the
// monotonic clock through the clock seam.
#include "sbtd/csl/writeq.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/pthread_lock.h"
#include "libhearth/timing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct sync_marker {
    sync_marker *next;
    sync_marker *prev;
    int32_t id;
    int32_t passes;
};

constexpr int SYNC_PASSES = 2;  // counted passes before a marker goes

struct write_queue {
    pthread_mutex_t mu;       // guards head, tail and queued
    pthread_cond_t cond;      // wakes the poller
    writeq_entry *head;
    writeq_entry *tail;
    int32_t queued;
    pthread_mutex_t done_mu;  // guards outstanding
    pthread_cond_t done_cond; // wakes block_on_writeq
    int32_t outstanding;      // queued and not yet finished
};

struct sync_list {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;  // guards the list and `processed`
    pthread_cond_t cond;
    sync_marker *first = nullptr;  // oldest first
    sync_marker *last = nullptr;
    sync_marker *processed = nullptr;  // the most recently processed marker
    int32_t next_id = 0;

    sync_list() { SB_ASSERT(clock_cond_init(&cond) == 0); }
};

write_queue wq;
sync_list syncs;
stat_rec writeq_time;

void writeq_stats_init(void)
{
    stat_rec_init(&writeq_time, "Writeq processing");
}

void writeq_stats_fini(void)
{
    stat_rec_fini(&writeq_time);
}

// Registers the timing record before main runs and removes it at exit.
struct writeq_stats_registration {
    writeq_stats_registration() { writeq_stats_init(); }
    ~writeq_stats_registration() { writeq_stats_fini(); }
} writeq_stats_registered;

[[noreturn]] void writeq_fatal(const char *fn, const char *what, int err)
{
    fprintf(stderr, "%s: %s fails: %s\n", fn, what, strerror(err));
    failure("BUG", __FILE__, __LINE__, what);
}

// Entered and left with the queue mutex held; runs the jobs without it.
void run_writeq(void)
{
    writeq_entry *job = wq.head;
    wq.head = wq.tail = nullptr;
    wq.queued = 0;
    pthread_mutex_unlock(&wq.mu);

    stat_rec_start(&writeq_time);
    while (job) {
        writeq_entry *next = job->next;
        job->run(job);
        free_writeq_entry(job);
        {
            pthread_locked lock(&wq.done_mu);
            if (--wq.outstanding % WRITEQ_DONE_STEP == 0)
                pthread_cond_broadcast(&wq.done_cond);
        }
        job = next;
    }
    stat_rec_record(&writeq_time);
    pthread_mutex_lock(&wq.mu);
}

void sync_unlink(sync_marker *m)
{
    (m->prev ? m->prev->next : syncs.first) = m->next;
    (m->next ? m->next->prev : syncs.last) = m->prev;
    if (syncs.processed == m)
        syncs.processed = nullptr;
}

int sync_mark_processed(writeq_entry *job)
{
    pthread_locked lock(&syncs.mu);
    syncs.processed = static_cast<sync_marker *>(job->priv);
    return 0;
}

int sync_remove_marker(writeq_entry *job)
{
    auto *m = static_cast<sync_marker *>(job->priv);
    {
        pthread_locked lock(&syncs.mu);
        sync_unlink(m);
    }
    free(m);
    job->priv = nullptr;
    return 0;
}

}  // namespace

void init_writeq(void)
{
    pthread_mutex_init(&wq.mu, nullptr);
    pthread_mutex_init(&wq.done_mu, nullptr);
    SB_ASSERT(clock_cond_init(&wq.cond) == 0);
    SB_ASSERT(clock_cond_init(&wq.done_cond) == 0);
    wq.head = wq.tail = nullptr;
    wq.queued = 0;
    wq.outstanding = 0;
}

void fini_writeq(void)
{
    writeq_entry *job = wq.head;
    while (job) {
        writeq_entry *next = job->next;
        free_writeq_entry(job);
        job = next;
    }
    wq.head = wq.tail = nullptr;
    wq.queued = 0;
    pthread_cond_destroy(&wq.cond);
    pthread_cond_destroy(&wq.done_cond);
    pthread_mutex_destroy(&wq.mu);
    pthread_mutex_destroy(&wq.done_mu);
}

writeq_entry *alloc_writeq_entry(void)
{
    auto *ent = static_cast<writeq_entry *>(calloc(1, sizeof(writeq_entry)));
    SB_ASSERT(ent);
    return ent;
}

void free_writeq_entry(writeq_entry *job)
{
    if (job->ent.v.ops)
        job->ent.v.ops->clear(&job->ent.v.d);
    if (job->free_hook)
        job->free_hook(job);
    free(job);
}

int queue_writeq_entry(writeq_entry *job)
{
    job->next = nullptr;
    int32_t queued;
    {
        pthread_locked lock(&wq.mu);
        (wq.tail ? wq.tail->next : wq.head) = job;
        wq.tail = job;
        queued = ++wq.queued;
    }
    {
        pthread_locked lock(&wq.done_mu);
        wq.outstanding++;
    }
    if (queued >= WRITEQ_WAKE_QUEUED)
        pthread_cond_broadcast(&wq.cond);
    return 0;
}

void process_writeq(void)
{
    pthread_locked lock(&wq.mu);
    run_writeq();
}

void process_writeq_timeout(int ms)
{
    struct timespec deadline;
    clock_deadline(&deadline, ms);
    pthread_locked lock(&wq.mu);
    int rc = ETIMEDOUT;
    do {
        if (wq.queued < WRITEQ_RUN_AT_ONCE) {
            // Only a full batch or the deadline ends the wait; other wake-ups
            // go back to waiting.
            do
                rc = clock_cond_timedwait(&wq.cond, &wq.mu, &deadline);
            while (rc == 0 && wq.queued < WRITEQ_WAKE_QUEUED);
        }
        run_writeq();
    } while (rc != ETIMEDOUT);
}

int block_on_writeq(int ms, int threshold, int *remaining)
{
    static const char *const fn = "block_on_writeq";
    struct timespec deadline;
    clock_deadline(&deadline, ms);
    int err = pthread_mutex_lock(&wq.done_mu);
    if (err)
        writeq_fatal(fn, "mutex_lock", err);
    int rc = 0;
    // Ends with the time-out, or when the caller went away (ECANCELED).
    while (wq.outstanding > threshold && rc == 0) {
        rc = clock_cond_timedwait(&wq.done_cond, &wq.done_mu, &deadline);
        if (rc == EINVAL)
            writeq_fatal(fn, "cond_timewait", rc);
    }
    if (remaining)
        *remaining = wq.outstanding;
    pthread_mutex_unlock(&wq.done_mu);
    return rc == 0 ? 0 : -1;
}

// ---- sync markers -------------------------------------------------------------------

int sync_add(int kind)
{
    writeq_entry *wq_job = alloc_writeq_entry();
    auto *sp = static_cast<sync_marker *>(calloc(1, sizeof(sync_marker)));
    SB_ASSERT(sp);
    int id;
    {
        pthread_locked lock(&syncs.mu);
        id = sp->id = ++syncs.next_id;
        sp->prev = syncs.last;
        (syncs.last ? syncs.last->next : syncs.first) = sp;
        syncs.last = sp;
    }
    wq_job->priv = sp;
    wq_job->run = kind == SYNC_KIND_REMOVE_ON_RUN ? sync_remove_marker : sync_mark_processed;
    queue_writeq_entry(wq_job);
    return id;
}

void sync_poll(void)
{
    bool freed = false;
    {
        pthread_locked lock(&syncs.mu);
        if (!syncs.processed)
            return;
        sync_marker *m = syncs.first;
        bool reached_last = false;
        while (m && !reached_last) {
            sync_marker *next = m->next;
            reached_last = m == syncs.processed;
            if (++m->passes >= SYNC_PASSES) {
                sync_unlink(m);
                free(m);
                freed = true;
            }
            m = next;
        }
    }
    if (freed)
        pthread_cond_broadcast(&syncs.cond);
}

int sync_wait(int id, int ms)
{
    struct timespec deadline;
    clock_deadline(&deadline, ms);
    pthread_locked lock(&syncs.mu);
    for (;;) {
        bool found = false;
        for (sync_marker *m = syncs.first; m && !found; m = m->next)
            found = m->id == id;
        if (!found)
            return 1;
        if (clock_cond_timedwait(&syncs.cond, &syncs.mu, &deadline) != 0)
            return 0;  // the time-out, or the caller went away
    }
}
