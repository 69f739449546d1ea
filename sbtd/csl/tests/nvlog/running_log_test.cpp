// The running log: the last 100 events at or below its level, oldest first.
#include "sbtd/csl/nvlog.h"

#include "testclock.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdio>
#include <string>

namespace {

// Hand-made events go in through storeInRunningLog and are read back by row, which shows the
// limit, the order, the filter and the time unit. The log outlives a single test, so the fixture
// empties it on both sides and puts the level back to 4, the level the first test expects.
class RunningLog : public ::testing::Test {
protected:
    void SetUp() override { clearRunningLog(); }
    void TearDown() override
    {
        clearRunningLog();
        setRunningLogLevel(4);
    }

    static void store(int priority, const std::string &message)
    {
        event_record ev = {};
        ev.priority = priority;
        ev.ident = "unit";
        ev.pid = 42;
        ev.timestamp = 1700000000;
        snprintf(ev.message, sizeof ev.message, "%s", message.c_str());
        EXPECT_EQ(0, storeInRunningLog(nullptr, &ev));
    }
};

TEST_F(RunningLog, KeepsTheLastHundredOldestFirst)
{
    EXPECT_EQ(4, getRunningLogLevel());
    for (int i = 1; i <= 105; i++)
        store(LOG_DAEMON | 3, "event " + std::to_string(i));
    // Of 105 events the first five are pushed out, so row 1 holds event 6 and row 100 holds event
    // 105.
    EXPECT_EQ(100, getRunningLogSize());
    log_message_row row;
    ASSERT_EQ(0, getRunningLogRow(1, 0, &row));
    EXPECT_EQ(1u, row.index);
    EXPECT_STREQ("event 6", row.string);
    EXPECT_STREQ("err", row.severity);
    EXPECT_EQ(42, row.session);
    // A second argument of 1 asks for the row after the given index: 99 yields 100, and nothing
    // follows 100.
    ASSERT_EQ(0, getRunningLogRow(99, 1, &row));
    EXPECT_EQ(100u, row.index);
    EXPECT_STREQ("event 105", row.string);
    EXPECT_EQ(-1, getRunningLogRow(100, 1, &row));
    EXPECT_EQ(-1, getRunningLogRow(0, 0, &row));
    clearRunningLog();
    EXPECT_EQ(0, getRunningLogSize());
    EXPECT_EQ(-1, getRunningLogRow(1, 0, &row));
}

TEST_F(RunningLog, SkipsStoreEventsAndSeveritiesAboveTheLevel)
{
    store(LOG_DAEMON | 6, "info");
    // Severity 3 would pass level 4, so it is the facility that keeps this event out.
    store(FAC_EVNT | 3, "a store event");
    EXPECT_EQ(0, getRunningLogSize());
    setRunningLogLevel(6);
    store(LOG_DAEMON | 6, "info");
    EXPECT_EQ(1, getRunningLogSize());
}

TEST_F(RunningLog, TheTimeIsTheUptimeInHundredths)
{
    testclock::manual clock;
    clock.advance_ms(12340);
    store(LOG_DAEMON | 2, "crit");
    log_message_row row;
    ASSERT_EQ(0, getRunningLogRow(1, 0, &row));
    // 12340 ms are 1234 hundredths; the event's own timestamp plays no part.
    EXPECT_EQ(testclock::start_uptime * 100 + 1234, row.time);
}

}  // namespace
