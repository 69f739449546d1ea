// The software-update worker: runs the host's update script on a thread of
// its own while holding an exclusive flock on the lock file, so that only
// one update runs at a time and the poller can wait for it.
#include "sbtd/csl/update_software.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr const char *SWUPDATE_LOCK = "/var/lock/swupgrade";
constexpr const char *SWUPDATE_LOCK_SIM = "swupgradelock";
constexpr const char *SWUPDATE_SCRIPT = "/etc/config/update-software";
constexpr const char *SWUPDATE_SCRIPT_SIM = "update-software";  // in the working directory
// Only the daemon's user may hold the lock: a lock any user could take
// would keep the poller waiting for ever.
constexpr mode_t SWUPDATE_LOCK_MODE = 0600;

// Owns copies of the texts, because a detached worker can outlive the caller's pointers. has_third
// keeps a missing third text apart from an empty one.
struct swupdate_request {
    std::string server;
    std::string file;
    std::string third;
    bool has_third = false;
    std::string method;
};

const char *swupdate_lock_path(void)
{
    return is_simulation() ? SWUPDATE_LOCK_SIM : SWUPDATE_LOCK;
}

int swupdate_open_lock(void)
{
    // Each call opens the file anew, and flock belongs to the open file, so two threads of this
    // process exclude each other just as two processes do. O_CLOEXEC closes the descriptor in an
    // executed script, which therefore cannot keep the lock.
    int fd = open(swupdate_lock_path(), O_RDWR | O_CREAT | O_CLOEXEC, SWUPDATE_LOCK_MODE);
    if (fd < 0)
        failure("BUG", __FILE__, __LINE__, "update lock");
    return fd;
}

// Takes the request by value, so its strings live as long as the thread. The lock is tried without
// waiting: a second update started during a running one logs a warning and ends instead of
// queueing up.
void swupdate_worker(swupdate_request req)
{
    thread_crash_stack();
    thread_handles_no_signals();
    int fd = swupdate_open_lock();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            sbmlog(LOG_WARNING, nullptr, "Software Update is already active\n");
        else
            sbmlog(LOG_ERR, nullptr, "Flock failed: %s\n", strerror(errno));
        close(fd);
        return;
    }
    char *script = build_path(is_simulation() ? SWUPDATE_SCRIPT_SIM : SWUPDATE_SCRIPT);
    // These pointers lead into req, which stays put until the worker returns. Without a third text
    // argc is 3 and the last slot is not passed.
    const char *argv[] = {req.method.c_str(), req.server.c_str(), req.file.c_str(), req.third.c_str()};
    int argc = req.has_third ? 4 : 3;
    spawn_fd_argvc(req.has_third ? SPAWN_QUIET : SPAWN_WAIT, -1, script, argv, argc);
    free(script);
    // Released only after spawn_fd_argvc has returned.
    flock(fd, LOCK_UN);
    close(fd);
}

}  // namespace

void updateSwInit(void)
{
    // Opening creates the file if needed; the descriptor itself is not wanted.
    close(swupdate_open_lock());
}

// The result speaks for the thread only: 0 does not say that the script ran or succeeded, as the
// worker hands nothing back.
int updateSoftware(const char *server, const char *file, const char *third, int method)
{
    swupdate_request req;
    req.server = server ? server : "";
    req.file = file ? file : "";
    req.has_third = third != nullptr;
    req.third = third ? third : "";
    req.method = method == 0 ? "tftp" : method == 1 ? "scp" : "ERROR";
    // Read before req is moved into the thread, after which its contents must not be relied on.
    const bool detach = req.has_third;
    std::thread worker;
    // The std::thread constructor throws when the system cannot start a thread.
    try {
        worker = std::thread(swupdate_worker, std::move(req));
    } catch (const std::system_error &) {
        sbmlog(LOG_ERR, nullptr, "%s: Could not create worker thread\n", "updateSoftware");
        return -1;
    }
    if (detach) {
        worker.detach();
        return 0;
    }
    try {
        worker.join();
    } catch (const std::system_error &) {
        sbmlog(LOG_ERR, nullptr, "%s: Thread join failed\n", "updateSoftware");
        return -1;
    }
    return 0;
}

// Probes by trying to take the lock and giving it straight back. Only EWOULDBLOCK means that
// someone holds it; other flock errors answer 0.
int updateSwIsLocked(void)
{
    int fd = swupdate_open_lock();
    int locked = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        flock(fd, LOCK_UN);
    else
        locked = errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

void updateSwWaitLock(void)
{
    int fd = swupdate_open_lock();
    // Tried without blocking first, so that the warning appears only when there is something to
    // wait for.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        sbmlog(LOG_WARNING, nullptr, "Software Update active, waiting for it\n");
        // Blocks until the holder lets go. The lock is wanted only as a signal, so it is released
        // at once.
        if (flock(fd, LOCK_EX) == 0)
            flock(fd, LOCK_UN);
        else
            sbmlog(LOG_ERR, nullptr, "Flock failed: %s\n", strerror(errno));
    } else {
        sbmlog(LOG_ERR, nullptr, "Flock failed: %s\n", strerror(errno));
    }
    close(fd);
}
