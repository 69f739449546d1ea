// The running log: the last events worth a user's look, kept in memory and
// read as rows of the running-log table.
#include "sbtd/csl/nvlog.h"

#include "libhearth/clock.h"

#include <pthread.h>

#include <cstring>

namespace {

constexpr uint16_t RUNNING_LOG_ROWS = 100;
constexpr int RUNNING_LOG_DEFAULT_LEVEL = 4;  // warning

struct running_log {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    log_message_row rows[RUNNING_LOG_ROWS];
    // Runs from 0 to 100; the value 100 is turned back to 0 only at the next write.
    uint16_t position = 0;  // the next row written
    uint16_t count = 0;
    int level = RUNNING_LOG_DEFAULT_LEVEL;
};

running_log rlog;

// Every event of the daemon passes here, from whichever thread queued it.
struct rlog_locked {
    rlog_locked() { pthread_mutex_lock(&rlog.mu); }
    ~rlog_locked() { pthread_mutex_unlock(&rlog.mu); }
    rlog_locked(const rlog_locked &) = delete;
    rlog_locked &operator=(const rlog_locked &) = delete;
};

int32_t uptime_hundredths(void)
{
    struct timespec ts;
    clock_monotonic(&ts);
    // Widened to 64 bits before multiplying; 12 s and 345000000 ns give 1234.
    return static_cast<int32_t>(static_cast<int64_t>(ts.tv_sec) * 100 + ts.tv_nsec / 10000000);
}

}  // namespace

int storeInRunningLog(void *, const event_record *ev)
{
    if ((ev->priority & 0x3F8) == FAC_EVNT)
        return 0;
    // Formatted in a local row before locking, so the mutex is held only for the level test and
    // the copy.
    log_message_row row;
    snmp_fmt_event(ev, &row);
    row.time = uptime_hundredths();
    rlog_locked lock;
    // A lower number is more severe: at level 4, priority 11 (severity 3) is kept and priority 14
    // (severity 6) is dropped.
    if ((ev->priority & 7) > rlog.level)
        return 0;
    if (rlog.position == RUNNING_LOG_ROWS)
        rlog.position = 0;
    if (rlog.count < RUNNING_LOG_ROWS)
        rlog.count++;
    rlog.rows[rlog.position++] = row;
    return 0;
}

int getRunningLogRow(uint32_t n, int next, log_message_row *row)
{
    // Rows count from 1, the oldest first, so n = 0 with next set gives the first row.
    uint32_t m = next ? n + 1 : n;
    rlog_locked lock;
    if (m < 1 || m > rlog.count)
        return -1;
    // After 130 stored events position is 30 and count 100: -70 becomes 30, the slot of the oldest
    // row.
    int oldest = rlog.position - rlog.count;
    if (oldest < 0)
        oldest += RUNNING_LOG_ROWS;
    *row = rlog.rows[(m - 1 + static_cast<uint32_t>(oldest)) % RUNNING_LOG_ROWS];
    // The index follows age, so a row's number drops once older rows are overwritten.
    row->index = m;
    return 0;
}

int getRunningLogSize(void)
{
    rlog_locked lock;
    return rlog.count;
}

void clearRunningLog(void)
{
    rlog_locked lock;
    rlog.count = 0;
    rlog.position = 0;
}

void setRunningLogLevel(int level)
{
    rlog_locked lock;
    // Rows already stored stay, whatever their severity.
    rlog.level = level;
}

int getRunningLogLevel(void)
{
    rlog_locked lock;
    return rlog.level;
}
