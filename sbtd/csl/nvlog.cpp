// The NVRAM log's lock, line reader, rows and eraser.
#include "sbtd/csl/nvlog.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace {

constexpr mode_t NVLOG_LOCK_MODE = 0600;  // any user that may open it could stall the readers
// Seconds the target's 32-bit time of day can hold.
constexpr double NVLOG_TIME_MAX = 2147483647.0;

int lock_fd = -1;  // opened once, kept open
pthread_mutex_t lock_fd_mutex = PTHREAD_MUTEX_INITIALIZER;  // guards lock_fd
// Held from nvLogLock(1) to nvLogLock(0): the threads of this process share
// lock_fd, on which flock would let all of them in.
pthread_mutex_t holder_mutex = PTHREAD_MUTEX_INITIALIZER;

// The lock file's descriptor, opened on first use; -1 when it cannot be.
int nvlog_lock_fd(void)
{
    pthread_mutex_lock(&lock_fd_mutex);
    if (lock_fd < 0)
        lock_fd = open(nvlog_lock_path(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, NVLOG_LOCK_MODE);
    int fd = lock_fd;
    pthread_mutex_unlock(&lock_fd_mutex);
    return fd;
}

}  // namespace

const char *nvlog_file1_path(void)
{
    return is_simulation() ? "logFile1" : "/flash/logFile1";
}

const char *nvlog_file2_path(void)
{
    return is_simulation() ? "logFile2" : "/flash/logFile2";
}

const char *nvlog_lock_path(void)
{
    return is_simulation() ? "loglock" : "/var/lock/nvlog";
}

void nvLogInit(void)
{
    SB_BUG(nvlog_lock_fd() < 0);
}

void nvLogFini(void)
{
    pthread_mutex_lock(&lock_fd_mutex);
    if (lock_fd >= 0)
        close(lock_fd);
    lock_fd = -1;
    pthread_mutex_unlock(&lock_fd_mutex);
}

int nvLogLock(int take)
{
    if (!take) {
        int fd = nvlog_lock_fd();
        int rc = fd < 0 ? -1 : flock(fd, LOCK_UN);
        pthread_mutex_unlock(&holder_mutex);
        return rc;
    }
    pthread_mutex_lock(&holder_mutex);
    int fd = nvlog_lock_fd();
    int rc = -1;
    if (fd >= 0) {
        do
            rc = flock(fd, LOCK_EX);
        while (rc < 0 && errno == EINTR);
    }
    if (rc < 0) {
        int err = errno;
        pthread_mutex_unlock(&holder_mutex);
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", "Flock Fail", strerror(err));
        return -1;
    }
    return 0;
}

int nvlog_read_line(nvlog_reader *r, char *buf)
{
    if (!r->f) {
        r->second = 0;
        r->f = fopen(nvlog_file1_path(), "re");
        if (!r->f)
            return -1;
    }
    for (;;) {
        if (fgets(buf, NVLOG_LINE_MAX + 1, r->f)) {
            // The rest of a longer line belongs to this one, not to the next.
            if (!strchr(buf, '\n')) {
                int c;
                while ((c = getc(r->f)) != EOF && c != '\n') {
                }
            }
            return 0;
        }
        bool at_end_of_first = !ferror(r->f) && !r->second;
        fclose(r->f);
        r->f = nullptr;
        if (!at_end_of_first)
            return -1;
        r->second = 1;
        r->f = fopen(nvlog_file2_path(), "re");
        if (!r->f)
            return -1;
    }
}

int getNvramLogRow(uint32_t n, int next, nvram_log_row *row)
{
    uint32_t target = next ? n + 1 : n;
    if (target < 1 || nvLogLock(1) < 0)
        return -1;
    char line[NVLOG_LINE_MAX + 1];
    nvlog_reader r = {nullptr, 0};
    uint32_t read = 0;
    while (read < target && nvlog_read_line(&r, line) == 0)
        read++;
    if (r.f)
        fclose(r.f);
    nvLogLock(0);
    if (read < target)
        return -1;
    return nvlog_line_to_row(line, target, row);
}

int getNvramLogSize(void)
{
    if (nvLogLock(1) < 0)
        return 0;
    char line[NVLOG_LINE_MAX + 1];
    nvlog_reader r = {nullptr, 0};
    int lines = 0;
    while (nvlog_read_line(&r, line) == 0)
        lines++;
    nvLogLock(0);
    return lines;
}

int clearNvramLog(void)
{
    if (nvLogLock(1) < 0)
        return -1;
    int rc = 0;
    for (const char *path : {nvlog_file1_path(), nvlog_file2_path()}) {
        if (unlink(path) < 0 && errno != ENOENT) {
            sbmlog(LOG_ERR, nullptr, "%s: %s\n", path, strerror(errno));
            rc = -1;
            break;
        }
    }
    nvLogLock(0);
    return rc;
}

void snmp_fmt_event(const event_record *ev, log_message_row *row)
{
    memset(row, 0, sizeof *row);
    snprintf(row->severity, sizeof row->severity, "%s", severity_to_str(ev));
    row->session = ev->pid;
    // A posted event carries the client's own time stamp; one that is no
    // time would make the conversion undefined.
    row->time = ev->timestamp >= 0 && ev->timestamp <= NVLOG_TIME_MAX ? static_cast<int32_t>(ev->timestamp) : 0;
    const char *facility = facility_to_str(ev);
    snprintf(row->module, sizeof row->module, "%s|%s", ident_to_str(ev), facility ? facility : "");
    snprintf(row->string, sizeof row->string, "%.*s", NVLOG_FIELD_SIZE - 1, ev->message);
}
