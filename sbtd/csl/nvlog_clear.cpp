// Erasing the NVRAM log.  The lock file is opened once and kept open for
// the life of the process, as the writer expects.
#include "sbtd/csl/nvlog.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

constexpr const char *BOARD_LOCK = "/var/lock/nvlog";
constexpr const char *SIM_LOCK = "loglock";
constexpr size_t NVLOG_FILES = 2;  // older first
constexpr const char *BOARD_FILES[NVLOG_FILES] = {"/flash/logFile1", "/flash/logFile2"};
constexpr const char *SIM_FILES[NVLOG_FILES] = {"logFile1", "logFile2"};
// The writer runs under its own user: the lock file must be open to it.
constexpr mode_t LOCK_MODE = 0666;

int nvlog_fd = -1;
std::once_flag nvlog_once;

void nvlog_init(void)
{
    std::call_once(nvlog_once, [] {
        const char *path = is_simulation() ? SIM_LOCK : BOARD_LOCK;
        nvlog_fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, LOCK_MODE);
        if (nvlog_fd < 0)
            sbmlog(LOG_ERR, nullptr, "%s: %s\n", path, strerror(errno));
    });
}

int nvlog_lock(int take)
{
    nvlog_init();
    if (nvlog_fd < 0 || flock(nvlog_fd, take ? LOCK_EX : LOCK_UN) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", "Flock Fail", strerror(nvlog_fd < 0 ? EBADF : errno));
        return -1;
    }
    return 0;
}

}  // namespace

int clearNvramLog(void)
{
    if (nvlog_lock(1) != 0)
        return -1;
    int rc = 0;
    const char *const *files = is_simulation() ? SIM_FILES : BOARD_FILES;
    for (size_t i = 0; i < NVLOG_FILES; i++) {
        const char *path = files[i];
        if (unlink(path) != 0 && errno != ENOENT) {
            sbmlog(LOG_ERR, nullptr, "%s: %s\n", path, strerror(errno));
            rc = -1;
            break;
        }
    }
    nvlog_lock(0);
    return rc;
}
