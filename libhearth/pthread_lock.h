// A scope that holds a pthread mutex.  A thread cancelled in a condition
// wait takes the mutex again and unwinds through the destructor, which
// releases it (glibc runs destructors on cancellation).
#pragma once

#include <pthread.h>

struct pthread_locked {
    pthread_mutex_t *m;
    explicit pthread_locked(pthread_mutex_t *mu) : m(mu) { pthread_mutex_lock(m); }
    ~pthread_locked() { pthread_mutex_unlock(m); }
    pthread_locked(const pthread_locked &) = delete;
    pthread_locked &operator=(const pthread_locked &) = delete;
};
