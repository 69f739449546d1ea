// The NVRAM log writer in simulation, in a working directory of each
// test's own: rotation within the budget, the line, failure runs, and the
// lines read back through sbtd's reader.
#include "tools/logrelayd/nvlog_writer.h"

#include "nvlog_holder.h"
#include "sbtd/csl/nvlog.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr const char CANT_WRITE[] = "Can't write to NVRAM log file";

// The manual clock's uptime in hundredths.
const std::string UPTIME = std::to_string(testclock::start_uptime * 100);

off_t size_of(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? st.st_size : -1;
}

std::string contents(const char *path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct event {
    event_record ev;
    explicit event(const char *message, const char *ident = "unit", int priority = LOG_DAEMON | LOG_INFO)
    {
        memset(&ev, 0, sizeof ev);
        ev.ident = ident;
        ev.priority = priority;
        ev.pid = 321;
        ev.timestamp = 1700000000.75;
        snprintf(ev.message, sizeof ev.message, "%s", message);
    }
};

class Writer : public testing::Test {
protected:
    nvlogtest::in_temp_dir here;
    testclock::manual clk;

    void SetUp() override
    {
        set_nvram_log_size(NVLOG_DEFAULT_KIB);
        // A good line ends a failure run that an earlier test left.
        const event e("start");
        logrelayd_nvlog_message(&e.ev);
        ASSERT_EQ(unlink("logFile1"), 0);
        testlog::clear();
    }
};

TEST_F(Writer, TheBudgetIsSetInKibAndKeptForZero)
{
    EXPECT_EQ(nvram_log_budget(), 100u * 1024);
    set_nvram_log_size(64);
    EXPECT_EQ(nvram_log_budget(), 65536u);
    set_nvram_log_size(0);
    set_nvram_log_size(-3);
    EXPECT_EQ(nvram_log_budget(), 65536u);
    set_nvram_log_size(INT32_MAX);  // the most a 32-bit budget holds
    EXPECT_EQ(nvram_log_budget(), 4194303u * 1024);
}

TEST_F(Writer, TheFilesRotateAtThreeQuartersAndAQuarterOfTheBudget)
{
    set_nvram_log_size(64);
    const event e("a line of some length to fill the files");
    logrelayd_nvlog_message(&e.ev);
    const off_t line = size_of("logFile1");
    // The first file takes lines while it holds at most 49152 bytes.
    while (size_of("logFile2") < 0) {
        ASSERT_LE(size_of("logFile1"), 49152 + line);
        logrelayd_nvlog_message(&e.ev);
    }
    EXPECT_GT(size_of("logFile1"), 49152);
    EXPECT_EQ(size_of("logFile2"), line);
    // Then the second, until it reaches 16384 bytes.
    while (size_of("logFile2") < 16384)
        logrelayd_nvlog_message(&e.ev);
    const off_t second = size_of("logFile2");
    EXPECT_LT(second - line, 16384);
    // The next line moves the second over the first and is appended to it.
    const event last("the newest");
    logrelayd_nvlog_message(&last.ev);
    EXPECT_EQ(size_of("logFile2"), -1);
    EXPECT_EQ(size_of("logFile1"), second + static_cast<off_t>(strlen("unit|daemon,321,1700000000,") +
                                                                UPTIME.size() + strlen(",info,the newest\n")));
    EXPECT_EQ(getNvramLogSize(), static_cast<int>(second / line) + 1);
}

// Lines that land exactly on each threshold: a first file of exactly three
// quarters still takes the next line, a second file of exactly a quarter
// does not.
TEST_F(Writer, AFileExactlyAtItsThresholdTellsTheBoundary)
{
    set_nvram_log_size(64);
    constexpr off_t FIRST = 49152, SECOND = 16384, FILL = 100;
    const off_t frame = static_cast<off_t>(strlen("unit|daemon,321,1700000000,") + UPTIME.size() + strlen(",info,\n"));
    auto write_line = [&](off_t length) {
        const event e(std::string(static_cast<size_t>(length - frame), 'x').c_str());
        logrelayd_nvlog_message(&e.ev);
    };
    // Fills `path` to exactly `size` bytes.
    auto fill_to = [&](const char *path, off_t size) {
        while (size - std::max<off_t>(size_of(path), 0) > 2 * FILL)
            write_line(FILL);
        write_line(size - size_of(path));
    };
    fill_to("logFile1", FIRST);
    ASSERT_EQ(size_of("logFile1"), FIRST);
    write_line(FILL);
    EXPECT_EQ(size_of("logFile1"), FIRST + FILL) << "a first file of exactly 49152 bytes takes the line";
    EXPECT_EQ(size_of("logFile2"), -1);
    write_line(FILL);
    ASSERT_EQ(size_of("logFile2"), FILL);
    fill_to("logFile2", SECOND);
    ASSERT_EQ(size_of("logFile2"), SECOND);
    ASSERT_EQ(size_of("logFile1"), FIRST + FILL);
    write_line(FILL);
    EXPECT_EQ(size_of("logFile2"), -1) << "a second file of exactly 16384 bytes replaces the first";
    EXPECT_EQ(size_of("logFile1"), SECOND + FILL);
}

TEST_F(Writer, EachEventIsOneLineOfSixFields)
{
    struct Case {
        const char *name;
        const char *ident;
        int priority;
        uint32_t flags;
        double timestamp;
        const char *message;
        std::string expected;
    } cases[] = {
        {"a message keeps its commas", "unit", LOG_DAEMON | LOG_INFO, 0, 1700000000.75, "a,b",
         "unit|daemon,321,1700000000," + UPTIME + ",info,a,b\n"},
        {"no ident", nullptr, FAC_LOG | LOG_WARNING, 0, 7, "m", "system|LOG,321,7," + UPTIME + ",warn,m\n"},
        {"a comma in the ident", "x,y", FAC_AUDIT | LOG_NOTICE, 0, 7, "m", "x_y|AUDIT,321,7," + UPTIME + ",notice,m\n"},
        {"line ends in the message", "unit", LOG_USER | LOG_ERR, 0, 7, "m\n",
         "unit|user,321,7," + UPTIME + ",err,m\n"},
        {"a line end inside", "u\nv", LOG_USER | LOG_ERR, 0, 7, "one\rtwo\nthree",
         "u v|user,321,7," + UPTIME + ",err,one two three\n"},
        {"a time that is no time", "unit", LOG_USER | LOG_CRIT, 0, NAN, "m", "unit|user,321,0," + UPTIME + ",crit,m\n"},
        {"relayed from the system log", "crond", FAC_TRAP | LOG_ALERT, EVENT_FROM_SYSLOG, 7, "m",
         "crond|local0,321,7," + UPTIME + ",alert,m\n"},
        {"an unknown facility", "unit", (25 << 3) | LOG_EMERG, 0, 7, "m", "unit|,321,7," + UPTIME + ",emerg,m\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink("logFile1");
        event e(c.message, c.ident, c.priority);
        e.ev.flags = static_cast<int32_t>(c.flags);
        e.ev.timestamp = c.timestamp;
        logrelayd_nvlog_message(&e.ev);
        EXPECT_EQ(contents("logFile1"), c.expected);
    }
}

TEST_F(Writer, NewFilesArePrivateWhateverTheUmask)
{
    mode_t old = umask(0);
    const event e("m");
    logrelayd_nvlog_message(&e.ev);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat("logFile1", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Writer, AFailureRunLogsOneLine)
{
    const event e("m");
    // A directory in the first file's place: the open fails, even as root.
    ASSERT_EQ(mkdir("logFile1", 0700), 0);
    logrelayd_nvlog_message(&e.ev);
    logrelayd_nvlog_message(&e.ev);
    EXPECT_EQ(testlog::count(CANT_WRITE), 1);
    ASSERT_EQ(rmdir("logFile1"), 0);
    logrelayd_nvlog_message(&e.ev);  // ends the run
    EXPECT_EQ(getNvramLogSize(), 1);
    ASSERT_EQ(unlink("logFile1"), 0);
    ASSERT_EQ(mkdir("logFile1", 0700), 0);
    logrelayd_nvlog_message(&e.ev);
    EXPECT_EQ(testlog::count(CANT_WRITE), 2);
}

TEST_F(Writer, ALockFailureDropsTheLineAndLeavesTheRun)
{
    const event e("m");
    ASSERT_EQ(mkdir("logFile1", 0700), 0);
    logrelayd_nvlog_message(&e.ev);  // a run begins
    // A directory in the lock file's place: the lock cannot be had.
    nvLogFini();
    ASSERT_EQ(unlink("loglock"), 0);
    ASSERT_EQ(mkdir("loglock", 0700), 0);
    logrelayd_nvlog_message(&e.ev);
    EXPECT_TRUE(testlog::contains("Flock Fail: "));
    ASSERT_EQ(rmdir("loglock"), 0);
    logrelayd_nvlog_message(&e.ev);  // the same run: no second line
    EXPECT_EQ(testlog::count(CANT_WRITE), 1);
    ASSERT_EQ(rmdir("logFile1"), 0);
    nvLogFini();
    ASSERT_EQ(unlink("loglock"), 0);
    ASSERT_EQ(mkdir("loglock", 0700), 0);
    logrelayd_nvlog_message(&e.ev);
    EXPECT_EQ(size_of("logFile1"), -1);  // dropped
}

TEST_F(Writer, LinesReadBackThroughSbtdsReader)
{
    struct Case {
        const char *name;
        const char *ident;
        int priority;
        const char *message;
        const char *module;
        const char *severity;
        const char *read_message;
    } cases[] = {
        {"plain", "sbtd", FAC_LOG | LOG_WARNING, "fan 2 slow", "sbtd|LOG", "warn", "fan 2 slow"},
        {"a message up to its first comma", "unit", LOG_DAEMON | LOG_INFO, "a,b", "unit|daemon", "info", "a"},
        {"an ident with a comma", "x,y", LOG_USER | LOG_ERR, "m", "x_y|user", "err", "m"},
        {"an empty message", "unit", LOG_USER | LOG_DEBUG, "", "unit|user", "debug", ""},
        {"a long ident", nullptr, LOG_USER | LOG_NOTICE, "m", nullptr, "notice", "m"},
        {"a long message", "unit", LOG_USER | LOG_NOTICE, nullptr, "unit|user", "notice", nullptr},
    };
    // Each within the reader's 355 characters; longer lines lose their end.
    const std::string long_ident(300, 'i');
    const std::string long_message(255, 'm');
    for (Case &c : cases) {
        if (!c.ident)
            c.ident = long_ident.c_str();
        if (!c.message)
            c.message = c.read_message = long_message.c_str();
        event e(c.message, c.ident, c.priority);
        logrelayd_nvlog_message(&e.ev);
    }
    ASSERT_EQ(getNvramLogSize(), static_cast<int>(std::size(cases)));
    uint32_t n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nvram_log_row row;
        ASSERT_EQ(getNvramLogRow(n, 0, &row), 0);
        EXPECT_EQ(row.msg.index, n);
        if (c.module) {
            EXPECT_STREQ(row.msg.module, c.module);
        } else {
            EXPECT_EQ(std::string(row.msg.module), long_ident.substr(0, 255));
        }
        EXPECT_EQ(row.msg.session, 321);
        EXPECT_EQ(row.ptime, 1700000000u);
        EXPECT_EQ(std::to_string(row.msg.time), UPTIME);
        EXPECT_STREQ(row.msg.severity, c.severity);
        EXPECT_STREQ(row.msg.string, c.read_message);
        n++;
    }
}

// Lines "t<thread> <n>"; every line must be whole, and the lines of each
// thread that the files keep must be its newest, without a gap: a second
// rotation for one threshold would drop lines from the middle.
TEST_F(Writer, TwoThreadsUnderLoadLeaveWholeLinesAndOneRotationPerThreshold)
{
    constexpr int LINES = 1500;
    set_nvram_log_size(16);
    auto writer = [](int t) {
        for (int i = 0; i < LINES; i++) {
            char text[32];
            snprintf(text, sizeof text, "t%d %d", t, i);
            const event e(text);
            logrelayd_nvlog_message(&e.ev);
        }
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1);
    a.join();
    b.join();
    std::vector<int> next = {-1, -1};
    int size = getNvramLogSize();
    ASSERT_GT(size, 0);
    for (int n = 1; n <= size; n++) {
        nvram_log_row row;
        ASSERT_EQ(getNvramLogRow(static_cast<uint32_t>(n), 0, &row), 0);
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(row.msg.string, "t%d %d", &t, &i), 2) << row.msg.string;
        ASSERT_TRUE(t == 0 || t == 1);
        if (next[t] >= 0) {
            ASSERT_EQ(i, next[t]) << "line " << n;
        }
        next[t] = i + 1;
        EXPECT_STREQ(row.msg.module, "unit|daemon");
    }
    // The oldest lines went first: a thread with lines left has its newest.
    EXPECT_TRUE(next[0] == LINES || next[1] == LINES);
    for (int t : {0, 1})
        EXPECT_TRUE(next[t] == -1 || next[t] == LINES) << "thread " << t;
    EXPECT_LE(size_of("logFile1") + std::max<off_t>(size_of("logFile2"), 0), 16384 + 2 * 64);
}

TEST_F(Writer, AWriterBlockedByAnotherProcessWritesOnceReleased)
{
    nvLogInit();
    auto holder = std::make_unique<nvlogtest::other_holder>();
    std::atomic<bool> done{false};
    std::thread w([&] {
        const event e("waited");
        logrelayd_nvlog_message(&e.ev);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(size_of("logFile1"), -1);
    holder->release();
    w.join();
    EXPECT_EQ(getNvramLogSize(), 1);
}

}  // namespace
