// Timing records, one-shot completions, time helpers, the mapped-file line
// parser and the text progress bar.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstddef>
#include <ctime>

#include "libhearth/hearth.h"

// ---- timing records ---------------------------------------------------------

#define STAT_REC_MAX_NAMES 200

// A named timing record, embedded in its user's data.  `name` points to the
// registry's copy of the name, so callers may free their own.
struct stat_rec {
    const char *name = nullptr;
    uint64_t max = 0;   // nanoseconds
    uint64_t min = ~0ull;
    uint64_t avg = 0;
    uint64_t count = 0;
    // Guards the four figures; recursive.  Every member has a constant
    // initialiser, so that a record defined at namespace scope is set up before
    // any constructor function registers it.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    uint32_t slot = 0;     // index of the name; index of the per-thread start time
    stat_rec *next = nullptr;  // process-wide list, newest first
    stat_rec *prev = nullptr;
};

typedef void (*stat_rec_cb)(stat_rec *rec, void *ctx);

void stat_rec_init(stat_rec *rec, const char *name);
void stat_rec_reset(stat_rec *rec);
void stat_rec_start(stat_rec *rec);
void stat_rec_record(stat_rec *rec);
// Folds one duration into the figures (what stat_rec_record does with the
// time since the thread's start).
void stat_rec_fold(stat_rec *rec, uint64_t ns);
// Calls cb for every record with the registry lock and the record's own lock held.
void stat_rec_iterate(stat_rec_cb cb, void *ctx);
void stat_rec_fini(stat_rec *rec);
// Frees the calling thread's start times; a later start makes new ones.
void stat_rec_kill(void);

// ---- time helpers ------------------------------------------------------------

// Duration with a unit ("%.2Lf" and one of ns us ms s m h d).
char *how_long(long double ns, char *buf, size_t size);
void set_normalized_timespec(struct timespec *ts, time_t sec, int64_t nsec);
long GetSysUpTimeInt(void);
double GetSysUpTime(void);

// ---- completion --------------------------------------------------------------

struct completion {
    int32_t done;     // 0 waiting, 1 completed, -1 finished
    int32_t waiters;
    pthread_cond_t cond;
    pthread_mutex_t mutex;
};

void init_completion(completion *c);
void complete(completion *c);
void wait_for_completion(completion *c);
void fini_completion(completion *c);

// ---- mapped file lines ---------------------------------------------------------

typedef int (*mmap_line_cb)(char *line, void *ctx);

// Calls cb for every non-empty line of the open file (CR and LF end a line).
void mmap_parse_file(int fd, mmap_line_cb cb, void *ctx);

// ---- progress bar --------------------------------------------------------------

#define PROGRESS_LABEL_SIZE 80

struct progress_bar {
    int64_t last_tick;
    int32_t last_percent;
    uint64_t position;
    uint64_t total;
    char *label;  // PROGRESS_LABEL_SIZE bytes, allocated by progress_init
    int32_t width;
    int32_t spinner;
    struct timespec start;
    struct timespec end;
    char duration[64];
};

void progress_init(progress_bar *bar, uint64_t total, const char *fmt, ...) SB_PRINTF(3, 4);
void progress_update(progress_bar *bar, uint64_t increment);
void progress_finish(progress_bar *bar, const char *fmt, ...) SB_PRINTF(2, 3);
void progress_clear(void);
