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
    // A second process attaches at once: the set is ready as it appears.
    if (in_child(attach_same_set) != 0)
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
    } cases[] = {
        {"create, then a second process attaches", create_then_attach, 0},
        {"all initial values zero", all_zero_set, 0},
        {"set never initialised by its creator", attach_to_uninitialised, 1},
        {"key path missing", missing_path, 1},
        {"initial value beyond the maximum", value_out_of_range, 1},
    };
    for (const auto &c : cases) {
        int status = in_ipc_namespace(c.fn);
        if (status == -1)
            GTEST_SKIP() << "no IPC namespace (needs root)";
        EXPECT_EQ(status, c.status) << c.what;
    }
}

}  // namespace
