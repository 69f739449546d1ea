// The read-only tree lock with its per-thread record of what the thread holds.
#include "sbtd/core/ro_tree_lock.h"

#include "libhearth/hearth.h"

#include <pthread.h>

namespace {

pthread_rwlock_t ro_tree_lock = PTHREAD_RWLOCK_INITIALIZER;

// What this thread holds: the write hold, and the reads taken (inside the
// write hold they only count).
thread_local int write_held = 0;
thread_local int reads_held = 0;

}  // namespace

void ro_tree_rdlock(void)
{
    if (write_held || reads_held) {
        reads_held++;
        return;
    }
    int rc = pthread_rwlock_rdlock(&ro_tree_lock);
    // EDEADLK would mean the thread holds the write lock unrecorded.
    SB_ASSERT_TEXT(rc == 0, "pthread_rwlock_rdlock(&ro_tree_lock) == 0");
    reads_held = 1;
}

void ro_tree_rdunlock(void)
{
    SB_ASSERT_TEXT(reads_held > 0, "reads_held > 0");
    if (--reads_held > 0 || write_held)
        return;
    SB_ASSERT_TEXT(pthread_rwlock_unlock(&ro_tree_lock) == 0, "pthread_rwlock_unlock(&ro_tree_lock) == 0");
}

void ro_tree_wrlock(void)
{
    SB_ASSERT_TEXT(reads_held == 0, "reads_held == 0");
    SB_ASSERT_TEXT(write_held == 0, "write_held == 0");
    int rc = pthread_rwlock_wrlock(&ro_tree_lock);
    SB_ASSERT_TEXT(rc == 0, "pthread_rwlock_wrlock(&ro_tree_lock) == 0");
    write_held = 1;
}

void ro_tree_wrunlock(void)
{
    SB_ASSERT_TEXT(write_held && reads_held == 0, "write_held && reads_held == 0");
    write_held = 0;
    SB_ASSERT_TEXT(pthread_rwlock_unlock(&ro_tree_lock) == 0, "pthread_rwlock_unlock(&ro_tree_lock) == 0");
}

int ro_tree_write_held(void)
{
    return write_held;
}
