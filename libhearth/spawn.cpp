// Running host programs and the process's signal helpers.
#include "libhearth/hearth.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

// Runs host programs through fork and exec, and holds helpers for signal handling. The public
// spawn calls gather their arguments into spawn_core, which forks, lets run_child set up
// descriptors and exec, logs the output in SPAWN_LOG mode and waits. execute_flag is 1 from the
// fork until the wait is over.
int execute_flag = 0;

namespace {

constexpr int FORK_RETRIES = 10;
constexpr unsigned FORK_RETRY_SECONDS = 5;

void reopen(int fd, const char *path, int flags)
{
    int n = open(path, flags);
    // If fd was closed, open may return that very number, and closing it would undo the work. If
    // open fails, fd stays as it was.
    if (n >= 0 && n != fd) {
        dup2(n, fd);
        close(n);
    }
}

void close_from_3()
{
    long stop = sysconf(_SC_OPEN_MAX);
    if (stop == -1)
        failure("BUG", __FILE__, __LINE__, "stop == -1");
    if (close_range(3, ~0U, 0) == 0)
        return;
    for (long fd = 3; fd < stop; fd++)
        close(static_cast<int>(fd));
}

[[noreturn]] void run_child(int mode, int fd, int pipe_fds[2], const char *path, char *const argv[])
{
    switch (mode) {
    case SPAWN_QUIET:
        reopen(0, "/dev/null", O_RDONLY);
        reopen(1, "/dev/null", O_WRONLY);
        reopen(2, "/dev/null", O_WRONLY);
        break;
    case SPAWN_LOG:
        close(pipe_fds[0]);
        reopen(0, "/dev/null", O_RDONLY);
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        // If the write end already is descriptor 1 or 2, it is now the child's output and must
        // stay open.
        if (pipe_fds[1] > 2)
            close(pipe_fds[1]);
        break;
    case SPAWN_DETACH:
        close(2);
        // daemon forks again and the process that spawn_core waits for exits at once, so the
        // caller does not wait for the program itself.
        if (daemon(0, 0) != 0)
            _exit(1);
        break;
    default:
        break;
    }
    // Comes after the mode's setup so that the caller's descriptor wins, even over the log pipe.
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    // A relative path containing a slash is therefore resolved from the root: "bin/x" runs /bin/x.
    if (chdir("/") != 0)
        _exit(1);
    close_from_3();
    if (strchr(path, '/'))
        execv(path, argv);
    else
        execvp(path, argv);
    sbmlog(3, nullptr, "%s: %s\n", path, strerror(errno));
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(1);
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    // "/usr/bin/ls" gives "ls", while "dir/" has nothing after its slash and is returned whole.
    return slash && slash[1] ? slash + 1 : path;
}

// Returns the raw wait status, not the exit code: a program that exits with 1 gives 256. A failed
// fork or waitpid gives -1. Arguments beyond SPAWN_MAX_ARGS are dropped.
int spawn_core(int mode, int fd, const char *path, const char *const *args, int argc)
{
    if (argc > SPAWN_MAX_ARGS)
        argc = SPAWN_MAX_ARGS;
    char *argv[SPAWN_MAX_ARGS + 2];
    argv[0] = const_cast<char *>(path);
    for (int i = 0; i < argc; i++)
        argv[i + 1] = const_cast<char *>(args[i]);
    argv[argc + 1] = nullptr;

    int pipe_fds[2] = {-1, -1};
    // Close-on-exec keeps programs started by other threads from inheriting the write end, which
    // would delay end of file below.
    if (mode == SPAWN_LOG && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        sbmlog(3, nullptr, "%s: %s\n", "creating pipe for spawned process\n", strerror(errno));
        mode = SPAWN_WAIT;
    }

    pid_t pid;
    for (int tries = 0;; tries++) {
        pid = fork();
        if (pid >= 0)
            break;
        sbmlog(3, nullptr, "%s: %s\n", "fork", strerror(errno));
        // Gives up after 11 attempts, so the caller can be held for 50 seconds of pauses.
        if (tries == FORK_RETRIES) {
            if (mode == SPAWN_LOG) {
                close(pipe_fds[0]);
                close(pipe_fds[1]);
            }
            return -1;
        }
        sleep(FORK_RETRY_SECONDS);
    }
    if (pid == 0)
        run_child(mode, fd, pipe_fds, path, argv);

    execute_flag = 1;
    const char *name = base_name(path);
    FILE *out = nullptr;
    if (mode == SPAWN_LOG) {
        // While the parent held a write end, the read loop would never see end of file.
        close(pipe_fds[1]);
        out = fdopen(pipe_fds[0], "r");
        if (!out) {
            close(pipe_fds[0]);
        } else {
            char line[1024];
            // Draining the pipe before waiting keeps a talkative child from blocking on a full
            // pipe. Lines over 1023 characters are logged in pieces.
            while (fgets(line, sizeof line, out))
                sbmlog(4, nullptr, "%s: %s", name, line);
        }
    }

    int status = 0;
    int rc;
    while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
        ;
    if (rc < 0) {
        sbmlog(3, nullptr, "%s: %s\n", "waitpid", strerror(errno));
        status = -1;
    } else if (WIFSIGNALED(status)) {
        sbmlog(3, nullptr, "child %d(%s) exited with uncaught signal %d: %s\n", static_cast<int>(pid), name,
               WTERMSIG(status), strsignal(WTERMSIG(status)));
    }
    if (out)
        fclose(out);
    execute_flag = 0;
    return status;
}

// The list must consist of char pointers and end with a null pointer unless it holds
// SPAWN_MAX_ARGS entries.
int spawn_va(int mode, int fd, const char *path, va_list ap)
{
    const char *args[SPAWN_MAX_ARGS];
    int argc = 0;
    while (argc < SPAWN_MAX_ARGS) {
        const char *a = va_arg(ap, const char *);
        if (!a)
            break;
        args[argc++] = a;
    }
    return spawn_core(mode, fd, path, args, argc);
}

}  // namespace

int spawn(int mode, const char *path, ...)
{
    va_list ap;
    va_start(ap, path);
    int rc = spawn_va(mode, -1, path, ap);
    va_end(ap);
    return rc;
}

int spawn_fd(int mode, int fd, const char *path, ...)
{
    va_list ap;
    va_start(ap, path);
    int rc = spawn_va(mode, fd, path, ap);
    va_end(ap);
    return rc;
}

// argv excludes the program name and needs no null at its end, since argc sets the length.
int spawn_fd_argvc(int mode, int fd, const char *path, const char *const *argv, int argc)
{
    return spawn_core(mode, fd, path, argv, argc < 0 ? 0 : argc);
}

void set_signal(int sig, void (*handler)(int))
{
    struct sigaction sa;
    // Zero flags mean no SA_RESTART, so a handled signal can interrupt blocking calls with EINTR.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) {
        perror("sigaction");
        exit(1);
    }
}

void thread_handles_no_signals(void)
{
    sigset_t set;
    sigfillset(&set);
    // The first three report faults of the running thread itself and cannot usefully be held back.
    for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGCHLD})
        sigdelset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The caller must have sig blocked: kill(0) signals this process too, and sigtimedwait then
// removes its own pending copy, waiting at most one second.
static void signal_group_but_me(int sig)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    kill(0, sig);
    const timespec wait = {1, 0};
    sigtimedwait(&one, nullptr, &wait);
}

void killpg_except_me(void)
{
    sigset_t both, old;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &both, &old);
    signal_group_but_me(SIGINT);
    // Gives the group 100 ms to act on SIGINT before SIGTERM follows.
    const timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    signal_group_but_me(SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
}

void exit_all(void)
{
    exit(1);
}
