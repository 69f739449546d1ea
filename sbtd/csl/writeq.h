// The write queue: changes asked for by other threads become jobs that the
// poller thread, which alone touches the hardware, runs between its steps;
// and the sync markers that tell a client its writes were applied and one
// whole poll pass followed them.
#pragma once

#include "libtagtree/location.h"
#include "sbtd/csl/csl.h"

#include <cstdint>

// One job.  Jobs of some kinds are longer than this head; the queue uses
// only the head.
struct writeq_entry {
    int (*run)(writeq_entry *job);        // the job; its answer is not used
    void (*free_hook)(writeq_entry *job); // optional, called just before the record is freed
    writeq_entry *next;
    location loc;      // where the job acts
    csl_entry ent;     // CSL jobs: tag, operations and an owned copy of the value
    void *priv;        // job-specific: a sync marker, a table row ...
};

// Jobs queued at this count wake the poller early.
constexpr int WRITEQ_WAKE_QUEUED = 16;
// A poller finding this many queued runs them without waiting.
constexpr int WRITEQ_RUN_AT_ONCE = 15;
// block_on_writeq waiters wake whenever the outstanding count is a multiple of this.
constexpr int WRITEQ_DONE_STEP = 5;

void init_writeq(void);
// Frees every queued job without running it.
void fini_writeq(void);
// A zeroed job record (free_writeq_entry frees it).
writeq_entry *alloc_writeq_entry(void);
// Releases the carried value, calls the free hook and frees the record.
void free_writeq_entry(writeq_entry *job);
// Appends a job for the poller; 0.
int queue_writeq_entry(writeq_entry *job);
// Runs every queued job now.
void process_writeq(void);
// Serves the queue until `ms` from now: jobs run once 16 have collected, and
// what is left at the deadline.  15 or more queued at the start run at once.
void process_writeq_timeout(int ms);
// Waits until at most `threshold` jobs are outstanding or `ms` have passed:
// 0, or -1 on time-out; the count still outstanding in *remaining when given.
int block_on_writeq(int ms, int threshold, int *remaining);

// ---- sync markers -------------------------------------------------------------------

// Marker kinds: a marker of kind 2 is removed as soon as its job runs;
// any other counts two poll passes after that.
constexpr int SYNC_KIND_REMOVE_ON_RUN = 2;

// Adds a marker behind every job queued so far; answers its id (from 1).
int sync_add(int kind);
// Counts one poll pass on the markers the queue has reached and frees those
// counted twice.  Called by the poller after each pass.
void sync_poll(void);
// 1 once no marker has the id (also an unknown one), 0 when `ms` passed first.
int sync_wait(int id, int ms);
