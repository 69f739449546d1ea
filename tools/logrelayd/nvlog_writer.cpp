// The NVRAM log writer: file choice within the budget, the line, and one
// error line per run of failed writes.
#include "tools/logrelayd/nvlog_writer.h"

#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "sbtd/csl/nvlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t KIB = 1024;
// The largest size that still fits the 32-bit budget.
constexpr int32_t NVLOG_MAX_KIB = static_cast<int32_t>(UINT32_MAX / KIB);
constexpr mode_t NVLOG_FILE_MODE = 0640;
constexpr int UPTIME_HUNDREDTHS = 100;

std::atomic<uint32_t> budget{NVLOG_DEFAULT_KIB * KIB};
std::atomic<bool> failing{false};  // set by a failed write, cleared by a good one

// The file's size, or -1 when it does not exist (or cannot be looked at).
int64_t nvlog_file_size(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Where the next line goes: the first file while it is within three
// quarters of the budget, then the second up to a quarter; then the second
// replaces the first and takes the line.
const char *nvlog_choose_file(void)
{
    const int64_t total = budget.load(std::memory_order_relaxed);
    const int64_t quarter = total / 4;
    const char *first = nvlog_file1_path();
    const char *second = nvlog_file2_path();
    int64_t size1 = nvlog_file_size(first);
    if (size1 < 0 || size1 <= total - quarter)
        return first;
    int64_t size2 = nvlog_file_size(second);
    if (size2 < 0 || size2 < quarter)
        return second;
    rename(second, first);  // a failure leaves the first file to grow
    return first;
}

// One line per event: a comma in the source would shift the reader's
// fields, a line end would start a line of its own.
void nvlog_clean_field(char *text, bool commas)
{
    for (char *p = text; *p; p++) {
        if (*p == '\n' || *p == '\r')
            *p = ' ';
        else if (commas && *p == ',')
            *p = '_';
    }
    size_t len = strlen(text);
    while (len && (text[len - 1] == ' ' || text[len - 1] == '\t'))
        text[--len] = '\0';
}

// Opens the file for appending; a new file gets its mode whatever the umask.
FILE *nvlog_open_append(const char *path)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, NVLOG_FILE_MODE);
    if (fd >= 0)
        fchmod(fd, NVLOG_FILE_MODE);
    else if (errno == EEXIST)
        fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "a");
    if (!f)
        close(fd);
    return f;
}

}  // namespace

void set_nvram_log_size(int32_t kib)
{
    if (kib <= 0)
        return;
    if (kib > NVLOG_MAX_KIB)
        kib = NVLOG_MAX_KIB;
    budget.store(static_cast<uint32_t>(kib) * KIB, std::memory_order_relaxed);
}

uint32_t nvram_log_budget(void)
{
    return budget.load(std::memory_order_relaxed);
}

void logrelayd_nvlog_message(const event_record *ev)
{
    const double uptime = GetSysUpTime();
    log_message_row row;
    snmp_fmt_event(ev, &row);
    nvlog_clean_field(row.module, true);
    nvlog_clean_field(row.string, false);
    if (nvLogLock(1) < 0)
        return;
    const char *path = nvlog_choose_file();
    int err = 0;
    FILE *f = nvlog_open_append(path);
    if (!f) {
        err = errno;
    } else {
        fprintf(f, "%s,%" PRId32 ",%" PRIu32 ",%" PRIu32 ",%s,%s\n", row.module, row.session,
                static_cast<uint32_t>(row.time), static_cast<uint32_t>(uptime * UPTIME_HUNDREDTHS),
                row.severity, row.string);
        if (fflush(f) != 0)
            err = errno;
        if (fclose(f) != 0 && !err)
            err = errno;
    }
    nvLogLock(0);
    if (!err) {
        failing.store(false);
        return;
    }
    if (!failing.exchange(true))
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", "Can't write to NVRAM log file", strerror(err));
}
