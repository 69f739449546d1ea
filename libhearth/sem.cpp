// The cross-process semaphore set of the bus locks.
#include "libhearth/misc.h"

#include "libhearth/hearth.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#define SEM_ATTACH_TRIES 101

namespace {

union semun_arg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

[[noreturn]] void sem_fatal(const char *what)
{
    perror(what);
    exit(1);
}

// A kernel always stamps a set's creation time; a status without it comes
// from an emulator that does not carry the times (qemu-user on 32-bit
// targets).  There the pid of a semaphore's last operation tells the same:
// only the creator's semop sets it before anyone attaches.
bool operated_on(int id, int count)
{
    for (int i = 0; i < count; i++)
        if (semctl(id, i, GETPID) > 0)
            return true;
    return false;
}

}  // namespace

// The creator raises the fresh (all zero) set to its initial values with one
// semop, which also stamps the set's operation time; attachers take a
// non-zero operation time as "initialised", so no one sees the set before
// it holds its values.
int init_sem(const char *path, uint32_t proj_id, int count, const unsigned short *values, int *semid)
{
    key_t key = ftok(path, static_cast<int>(proj_id));
    if (key == -1)
        sem_fatal("sem-init.c: ftok");
    return init_sem_key(key, count, values, semid);
}

int init_sem_key(key_t key, int count, const unsigned short *values, int *semid)
{
    int id = semget(key, count, IPC_CREAT | IPC_EXCL | 0660);
    if (id >= 0) {
        // A value beyond the semaphore maximum reads as a decrement below; it
        // must fail like an out-of-range initial value, not wait forever.
        std::vector<struct sembuf> ops;
        try {
            for (int i = 0; i < count; i++)
                if (values[i])
                    ops.push_back({static_cast<unsigned short>(i), static_cast<short>(values[i]), IPC_NOWAIT});
            if (ops.empty())
                ops.push_back({0, 0, IPC_NOWAIT});  // waits for zero: passes at once and stamps the time
        } catch (const std::bad_alloc &) {
            sem_fatal("sem-init.c: out of memory");
        }
        if (semop(id, ops.data(), ops.size()))
            sem_fatal("sem-init.c: semctl");
        *semid = id;
        return 0;
    }

    id = semget(key, count, 0660);
    if (id < 0)
        sem_fatal("sem-init.c: semget");
    for (int i = 0; i < SEM_ATTACH_TRIES; i++) {
        struct semid_ds ds = {};
        semun_arg arg;
        arg.buf = &ds;
        if (semctl(id, 0, IPC_STAT, arg) < 0)
            sem_fatal("sem-init.c: semctl");
        if (ds.sem_otime != 0 || (ds.sem_ctime == 0 && operated_on(id, count))) {
            *semid = id;
            return 0;
        }
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
    sbmlog(3, nullptr, "problem attaching to semaphore, initilization never compleated!\n");
    exit(1);
}
