// The NVRAM log as sbtd reads it: lines written by hand, read back as rows.
#include "sbtd/csl/nvlog.h"

#include "nvlog_holder.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using nvlogtest::in_temp_dir;

void write_file(const char *name, const std::string &text)
{
    std::ofstream(name) << text;
}

std::string line(int n)
{
    return "unit|daemon," + std::to_string(100 + n) + ",1700000000,5000,info,line " + std::to_string(n) + "\n";
}

TEST(NvramLog, RowsComeFromTheFirstFileThenTheSecond)
{
    in_temp_dir here;
    write_file("logFile1", line(1) + line(2) + line(3));
    write_file("logFile2", line(4) + line(5));
    EXPECT_EQ(getNvramLogSize(), 5);
    nvram_log_row row;
    // Numbers start at 1 and run on across the files: the first holds 1 to 3, so 4 is the first
    // line of the second. With 0 as the second argument the row must match exactly, hence the
    // failure for row 0 below.
    ASSERT_EQ(getNvramLogRow(4, 0, &row), 0);
    EXPECT_EQ(row.msg.index, 4u);
    EXPECT_STREQ(row.msg.string, "line 4");
    EXPECT_STREQ(row.msg.module, "unit|daemon");
    EXPECT_STREQ(row.msg.severity, "info");
    EXPECT_EQ(row.msg.session, 104);
    EXPECT_EQ(row.msg.time, 5000);
    EXPECT_EQ(row.msg.error_id, 0u);
    EXPECT_EQ(row.ptime, 1700000000u);
    time_t t = 1700000000;
    char date[32];
    ctime_r(&t, date);
    // ctime_r ends its text with a line feed; the first 24 characters are the date without it.
    EXPECT_EQ(std::string(row.date_time), std::string(date, 24));
    // A second argument of 1 asks for the row after the given one: 4 answers 5, and 5, the last,
    // answers -1.
    ASSERT_EQ(getNvramLogRow(4, 1, &row), 0);
    EXPECT_EQ(row.msg.index, 5u);
    EXPECT_EQ(getNvramLogRow(5, 1, &row), -1);
    EXPECT_EQ(getNvramLogRow(0, 0, &row), -1);
}

TEST(NvramLog, LinesSplitAtCommas)
{
    struct Case {
        const char *name;
        std::string text;
        int rc;
        const char *message;
    } cases[] = {
        {"a comma in the message ends it", "s|LOG,1,2,3,warn,a,b\n", 0, "a"},
        {"an empty message is an empty field", "s|LOG,1,2,3,warn,\n", 0, ""},
        {"a run of commas is one separator", "s|LOG,,1,2,3,warn,m  \n", 0, "m"},
        {"five fields are too few", "s|LOG,1,2,3,warn\n", -1, nullptr},
        {"a last line without its line end", "s|LOG,1,2,3,warn,end", 0, "end"},
    };
    // Each case has a directory of its own, so row 1 is the case's line. The text with a run of
    // commas also shows that blanks at the end of the message are dropped.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        in_temp_dir here;
        write_file("logFile1", c.text);
        nvram_log_row row;
        ASSERT_EQ(getNvramLogRow(1, 0, &row), c.rc);
        if (c.message) {
            EXPECT_STREQ(row.msg.string, c.message);
        }
    }
}

TEST(NvramLog, ALongLineCountsOnce)
{
    in_temp_dir here;
    write_file("logFile1", "s|LOG,1,2,3,warn," + std::string(400, 'x') + "\n" + line(2));
    EXPECT_EQ(getNvramLogSize(), 2);
    nvram_log_row row;
    ASSERT_EQ(getNvramLogRow(1, 0, &row), 0);
    EXPECT_EQ(strlen(row.msg.string), NVLOG_FIELD_SIZE - 1u);
    ASSERT_EQ(getNvramLogRow(2, 0, &row), 0);
    EXPECT_STREQ(row.msg.string, "line 2");
}

// The second file is read only after the first: its one line neither counts nor can be fetched
// while logFile1 is absent.
TEST(NvramLog, WithoutTheFirstFileNothingIsRead)
{
    in_temp_dir here;
    write_file("logFile2", line(1));
    EXPECT_EQ(getNvramLogSize(), 0);
    nvram_log_row row;
    EXPECT_EQ(getNvramLogRow(1, 0, &row), -1);
}

TEST(NvramLog, ClearingRemovesBothFilesAndAbsentOnesAreNoError)
{
    in_temp_dir here;
    EXPECT_EQ(clearNvramLog(), 0);
    write_file("logFile1", line(1));
    write_file("logFile2", line(2));
    EXPECT_EQ(clearNvramLog(), 0);
    struct stat st;
    EXPECT_NE(stat("logFile1", &st), 0);
    EXPECT_NE(stat("logFile2", &st), 0);
    // A first "file" that cannot be removed leaves the second.
    ASSERT_EQ(mkdir("logFile1", 0700), 0);
    write_file("logFile2", line(2));
    // Emptied so that the message found below comes from the failed removal. The first file is
    // tried first, and its failure ends the work before logFile2 is touched.
    testlog::clear();
    EXPECT_EQ(clearNvramLog(), -1);
    EXPECT_TRUE(testlog::contains("logFile1: "));
    EXPECT_EQ(stat("logFile2", &st), 0);
}

TEST(NvramLog, TheLockFileIsPrivate)
{
    in_temp_dir here;
    nvLogInit();
    struct stat st;
    ASSERT_EQ(stat("loglock", &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NvramLog, ReadersWaitForAnotherProcessHoldingTheLock)
{
    in_temp_dir here;
    write_file("logFile1", line(1));
    nvLogInit();
    auto holder = std::make_unique<nvlogtest::other_holder>();
    // No log has -1 lines, so this value means that the reader has not yet returned.
    std::atomic<int> size{-1};
    std::thread reader([&] { size = getNvramLogSize(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(size.load(), -1);  // still waiting
    // The lock must be released before the join; the reader is waiting for it and would not end
    // otherwise.
    holder->release();
    reader.join();
    EXPECT_EQ(size.load(), 1);
}

TEST(NvramLog, AnEventFillsTheFirstSevenFields)
{
    struct Case {
        const char *name;
        const char *ident;
        int priority;
        uint32_t flags;
        double timestamp;
        const char *module;
        const char *severity;
        int32_t time;
    } cases[] = {
        {"a system facility", "sbtd", FAC_LOG | LOG_WARNING, 0, 1700000000.9, "sbtd|LOG", "warn", 1700000000},
        {"relayed: the syslog name", "cron", FAC_TRAP | LOG_ERR, EVENT_FROM_SYSLOG, 5, "cron|local0", "err", 5},
        {"no ident", nullptr, LOG_DAEMON | LOG_DEBUG, 0, 0, "system|daemon", "debug", 0},
        {"an unknown facility", "x", 25 << 3, 0, NAN, "x|", "emerg", 0},
        {"a negative time", "x", LOG_USER | LOG_INFO, 0, -5, "x|user", "info", 0},
        {"beyond the target's clock", "x", LOG_USER | LOG_INFO, 0, 4294967296.0, "x|user", "info", 0},
    };
    // The time is cut to whole seconds, so 1700000000.9 gives 1700000000; NaN, a negative time and
    // 4294967296 (2 to the 32nd) all give 0. The priority packs the facility above three severity
    // bits: 25 << 3 is an unknown facility, named by an empty text, with severity 0, "emerg".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        event_record ev;
        // Clears the whole record first, so that fields a case does not set are zero.
        memset(&ev, 0, sizeof ev);
        ev.ident = c.ident;
        ev.priority = c.priority;
        ev.flags = static_cast<int32_t>(c.flags);
        ev.timestamp = c.timestamp;
        ev.pid = 42;
        strcpy(ev.message, "text");
        log_message_row row;
        snmp_fmt_event(&ev, &row);
        EXPECT_STREQ(row.module, c.module);
        EXPECT_STREQ(row.severity, c.severity);
        EXPECT_EQ(row.time, c.time);
        EXPECT_EQ(row.session, 42);
        EXPECT_STREQ(row.string, "text");
    }
}

// The log row contains the message row as msg, so a change to the message row's size moves both
// numbers.
TEST(NvramLog, RowsHaveTheTablesSizes)
{
    EXPECT_EQ(sizeof(log_message_row), 784u);
    EXPECT_EQ(sizeof(nvram_log_row), 816u);
}

}  // namespace
