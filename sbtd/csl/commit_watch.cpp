// A watch lives until its caller has finished with it and every job counted
// in it has run or been freed; the last of them frees it.
#include "sbtd/csl/commit_watch.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/pthread_lock.h"
#include "libtagtree/tagtree.h"
#include "sbtd/csl/writeq.h"

#include <cerrno>
#include <cstdlib>
#include <new>

struct commit_watch {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;  // guards the fields below
    pthread_cond_t ran;                              // a watched job has run
    bool ready = clock_cond_init(&ran) == 0;         // false: `ran` could not be made
    int32_t holders = 1;                             // the caller and every job not yet freed
    int32_t pending = 0;                             // jobs not yet run
    sbuf failures{};                                 // a line per failed write

    ~commit_watch()
    {
        sbfree(&failures);
        if (ready)
            pthread_cond_destroy(&ran);
    }
    commit_watch() = default;
    commit_watch(const commit_watch &) = delete;
    commit_watch &operator=(const commit_watch &) = delete;
};

namespace {

thread_local commit_watch *watching = nullptr;

// Called with the watch's mutex held, which it releases.
void let_go(commit_watch *w)
{
    const bool last = --w->holders == 0;
    pthread_mutex_unlock(&w->mu);
    if (last)
        delete w;
}

// A watched job freed without running (queued at shutdown).
void job_freed(writeq_entry *job)
{
    auto *w = static_cast<commit_watch *>(job->priv);
    if (!w)
        return;
    job->priv = nullptr;
    pthread_mutex_lock(&w->mu);
    w->pending--;
    pthread_cond_broadcast(&w->ran);
    let_go(w);
}

}  // namespace

commit_watch *commit_watch_start(void)
{
    auto *w = new (std::nothrow) commit_watch;
    if (w && !w->ready) {
        delete w;
        w = nullptr;
    }
    watching = w;
    return w;
}

void commit_watch_stop(commit_watch *w)
{
    if (watching == w)
        watching = nullptr;
}

int commit_watch_finish(commit_watch *w, int ms, sbuf *msg)
{
    commit_watch_stop(w);
    struct timespec deadline;
    clock_deadline(&deadline, ms);
    pthread_mutex_lock(&w->mu);
    int rc = 0;
    while (w->pending > 0 && rc == 0)
        rc = clock_cond_timedwait(&w->ran, &w->mu, &deadline);
    int r = 0;
    if (w->failures.len > 0) {
        sbprintf(msg, "%s", w->failures.buf);
        r = -1;
    }
    if (w->pending > 0) {
        sbprintf(msg, "%d hardware writes not done within %d ms.\n", static_cast<int>(w->pending), ms);
        r = -1;
    }
    let_go(w);
    return r;
}

void commit_watch_add(writeq_entry *job)
{
    commit_watch *w = watching;
    if (!w)
        return;
    pthread_locked lock(&w->mu);
    w->holders++;
    w->pending++;
    job->priv = w;
    job->free_hook = job_freed;
}

void commit_watch_report(writeq_entry *job, int result)
{
    auto *w = static_cast<commit_watch *>(job->priv);
    if (!w)
        return;
    job->priv = nullptr;
    pthread_mutex_lock(&w->mu);
    if (result != 0 && !job->ent.v.ops) {
        // A command's job (a loader's) carries no value.
        sbprintf(&w->failures, "%.*s: not done on the hardware.\n", LOC_TEXT_SIZE, job->loc.text);
    } else if (result != 0) {
        char *text = job->ent.v.ops->to_text(&job->ent.v.d);
        sbprintf(&w->failures, "%.*s: %s %s not written to the hardware.\n", LOC_TEXT_SIZE, job->loc.text,
                 get_enum_name(job->ent.tag), text ? text : "");
        free(text);
    }
    w->pending--;
    pthread_cond_broadcast(&w->ran);
    let_go(w);
}
