// The answers of the hardware writes one request queues.  The store answers
// a COMMIT once its job is queued and the poller applies it later; a caller
// that must report what the hardware did watches the jobs its thread
// queues, and waits for their answers after releasing ro_tree_lock, which
// the poller's jobs may take.
#pragma once

struct sbuf;
struct writeq_entry;
struct commit_watch;

// Watches the COMMIT jobs this thread queues from now on; nullptr when
// no memory is left for the watch.
commit_watch *commit_watch_start(void);
// Adds no more of this thread's jobs to `w`.
void commit_watch_stop(commit_watch *w);
// Waits until every watched job has run, at most `ms` (or until the RPC
// caller goes away), and lets go of the watch; jobs still queued keep it
// until they run.  0 when every job answered 0; else -1 with a line per
// failed write, or the count not yet run, appended to `msg`.
int commit_watch_finish(commit_watch *w, int ms, sbuf *msg);

// The store's side: counts a job queued on a watching thread in its watch,
// and records the answer when the poller runs it.
void commit_watch_add(writeq_entry *job);
void commit_watch_report(writeq_entry *job, int result);
