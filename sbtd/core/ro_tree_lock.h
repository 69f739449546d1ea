// The readers-writer lock of the read-only tree and of the configuration
// store, the outermost lock of the daemon.  It knows, per thread, what the
// calling thread holds: a read taken inside the thread's own write hold
// neither blocks nor releases that hold, so code that reads the store (a
// getter, a trap filter) may run under a writer that called it.
#pragma once

// Take and release for reading.  Inside the thread's own write hold (or a
// read hold) a read only counts.
void ro_tree_rdlock(void);
void ro_tree_rdunlock(void);
// Take and release for writing.  Taking the write lock inside the thread's
// own read hold would wait for ever: it stops the program instead.
void ro_tree_wrlock(void);
void ro_tree_wrunlock(void);
// Non-zero when the calling thread holds the lock for writing.
int ro_tree_write_held(void);

// Scopes that hold the lock.
struct ro_tree_read_locked {
    ro_tree_read_locked() { ro_tree_rdlock(); }
    ~ro_tree_read_locked() { ro_tree_rdunlock(); }
    ro_tree_read_locked(const ro_tree_read_locked &) = delete;
    ro_tree_read_locked &operator=(const ro_tree_read_locked &) = delete;
};

struct ro_tree_write_locked {
    ro_tree_write_locked() { ro_tree_wrlock(); }
    ~ro_tree_write_locked() { ro_tree_wrunlock(); }
    ro_tree_write_locked(const ro_tree_write_locked &) = delete;
    ro_tree_write_locked &operator=(const ro_tree_write_locked &) = delete;
};
