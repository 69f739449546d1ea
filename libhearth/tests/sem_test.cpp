#include "libhearth/misc.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const key_path = "/tmp";
const uint32_t proj = 0xF3AB471D;

// Runs fn in a child process with its own IPC namespace, so that no set is
// shared with the host or a parallel run.  Returns the child's exit status,
// or -1 when no namespace could be made.
int in_ipc_namespace(int (*fn)())
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWIPC))
            _exit(77);
        _exit(fn());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 100;
    return WEXITSTATUS(status) == 77 ? -1 : WEXITSTATUS(status);
}

// Status of a further process running fn (as a second program would).
int in_child(int (*fn)())
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 100;
    return WEXITSTATUS(status);
}

// Whether semop stamps the set's operation time where IPC_STAT shows it.
// qemu-user leaves the time out of what IPC_STAT returns: there an attacher
// never sees a set as initialised and gives up, as it must.
int operation_time_probe()
{
    int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    struct sembuf op = {0, 1, 0};
    struct semid_ds ds = {};
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    if (id < 0 || semop(id, &op, 1) != 0 || semctl(id, 0, IPC_STAT, arg) != 0)
        return 2;
    return ds.sem_otime != 0 ? 0 : 1;
}

bool stamps_operation_time;  // as the probe found

int created_id;
const unsigned short initial[3] = {1, 1, 2};

int attach_same_set()
{
    int id = -1;
    if (init_sem(key_path, proj, 3, initial, &id) != 0)
        return 11;
    return id == created_id ? 0 : 12;
}

int create_then_attach()
{
    created_id = -1;
    if (init_sem(key_path, proj, 3, initial, &created_id) != 0 || created_id < 0)
        return 1;
    for (int i = 0; i < 3; i++)
        if (semctl(created_id, i, GETVAL) != initial[i])
            return 3;
    // A second process attaches at once: the set is ready as it appears
    // (without the time stamp it waits and gives up with status 1).
    if (in_child(attach_same_set) != (stamps_operation_time ? 0 : 1))
        return 4;
    // A lock taken and given by the attacher leaves the values as they were.
    struct sembuf take = {1, -1, SEM_UNDO}, give = {1, 1, SEM_UNDO};
    if (semop(created_id, &take, 1) || semop(created_id, &give, 1))
        return 5;
    return semctl(created_id, 1, GETVAL) == 1 ? 0 : 6;
}

int all_zero_set()
{
    const unsigned short zero[2] = {0, 0};
    int id = -1;
    if (init_sem(key_path, 7, 2, zero, &id) != 0)
        return 1;
    if (semctl(id, 0, GETVAL) != 0 || semctl(id, 1, GETVAL) != 0)
        return 2;
    // The second call attaches (without the time stamp it exits with 1).
    int again = -1;
    return init_sem(key_path, 7, 2, zero, &again) == 0 && again == id ? 0 : 3;
}

int attach_to_uninitialised()
{
    // A set whose creator never got to initialise it.
    if (semget(ftok(key_path, 9), 1, IPC_CREAT | IPC_EXCL | 0660) < 0)
        return 50;
    int id = -1;
    const unsigned short one[1] = {1};
    init_sem(key_path, 9, 1, one, &id);
    return 0;  // not reached: init_sem exits
}

int value_out_of_range()
{
    const unsigned short big[1] = {40000};
    int id = -1;
    init_sem(key_path, 11, 1, big, &id);
    return 0;  // not reached: init_sem exits
}

int missing_path()
{
    int id = -1;
    const unsigned short one[1] = {1};
    init_sem("/nonexistent/sem-key", 1, 1, one, &id);
    return 0;
}

TEST(InitSem, CreatorAndAttacherShareAnInitialisedSet)
{
    const struct {
        const char *what;
        int (*fn)();
        int status;
        int status_without_stamp;  // where IPC_STAT shows no operation time
    } cases[] = {
        {"create, then a second process attaches", create_then_attach, 0, 0},
        {"all initial values zero", all_zero_set, 0, 1},
        {"set never initialised by its creator", attach_to_uninitialised, 1, 1},
        {"key path missing", missing_path, 1, 1},
        {"initial value beyond the maximum", value_out_of_range, 1, 1},
    };
    int probe = in_ipc_namespace(operation_time_probe);
    if (probe == -1)
        GTEST_SKIP() << "no IPC namespace (needs root)";
    ASSERT_TRUE(probe == 0 || probe == 1) << probe;
    stamps_operation_time = probe == 0;
    for (const auto &c : cases)
        EXPECT_EQ(in_ipc_namespace(c.fn), stamps_operation_time ? c.status : c.status_without_stamp) << c.what;
}

}  // namespace
