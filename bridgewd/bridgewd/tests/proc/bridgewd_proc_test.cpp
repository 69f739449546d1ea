// bridgewd as a process against the fake sbtd, in a working directory of
// the test's own and without the simulated switch: start-up with the
// on/off object refused or on, the change events while off, the crash
// event.  Its log lines reach the fake as events.
#include "child_process.h"
#include "fake_sbtd.h"
#include "libtagtree/location.h"
#include "simhw/simswitch.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr uint32_t TAG_LMP = 79;
constexpr uint32_t TAG_DUMP = 770;
constexpr uint32_t TAG_NETWORK = 779;

// A sanitized daemon starting on a loaded machine can take many seconds;
// the waits end as soon as their condition holds.
constexpr int WAIT_STEPS = 12000;  // of 50 ms: ten minutes on a loaded machine

class BridgewdDaemon : public testing::Test {
protected:
    testsupport::in_temp_dir tmp;
    std::unique_ptr<fakesbtd::Fake> fake = std::make_unique<fakesbtd::Fake>();
    std::unique_ptr<child_process> daemon;

    void SetUp() override
    {
        setenv("XMLRPC_HOST", fake->address().c_str(), 1);
        unsetenv(SIMSW_ENV);
        fake->write_running(tmp.dir);
    }
    void TearDown() override
    {
        daemon.reset();
        unsetenv("XMLRPC_HOST");
    }
    void start() { daemon = std::make_unique<child_process>(std::vector<std::string>{}, BRIDGEWD_PATH, ""); }
    // Polls the fake until a posted log line holds the text.
    bool logged(const std::string &text, int level = -1)
    {
        for (int i = 0; i < WAIT_STEPS; i++) {
            for (const auto &ev : fake->events())
                if (ev.message.find(text) != std::string::npos && (level < 0 || (ev.priority & 7) == level))
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Every line posted so far, with its level, for a failure's message.
    std::string posted()
    {
        std::string out;
        for (const auto &ev : fake->events())
            out += std::to_string(ev.priority & 7) + " " + ev.message;
        return out;
    }
    int count_logged(const std::string &text)
    {
        int n = 0;
        for (const auto &ev : fake->events())
            n += ev.message.find(text) != std::string::npos;
        return n;
    }
    // The writes of the network state, oldest first.
    std::vector<std::string> network_writes()
    {
        std::vector<std::string> out;
        for (const auto &r : fake->requests())
            if (r.method == "system.setInteger" && r.args.rfind(std::to_string(TAG_NETWORK) + ",", 0) == 0)
                out.push_back(r.args);
        return out;
    }
    bool writes_reach(size_t n)
    {
        for (int i = 0; i < WAIT_STEPS && network_writes().size() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return network_writes().size() >= n;
    }
};


TEST_F(BridgewdDaemon, AnUnreadableSwitchLeavesSpanningTreeOffAndTheNetworkUp)
{
    fake->answer(-1, "refused");
    start();
    ASSERT_TRUE(logged("bridgewd starting", 7));
    ASSERT_TRUE(logged("init_stp: failed to get CSL(tqsTorvSysLmp) state", 3));
    EXPECT_TRUE(logged("unknown enum '0' in tqsTorvSysLmp", 3));
    EXPECT_TRUE(logged("stp is disabled!", 7));
    ASSERT_TRUE(writes_reach(1));
    EXPECT_EQ(network_writes()[0], "779,3,3");
    for (int port = 1; port <= 4; port++)
        EXPECT_TRUE(logged("simswitch: port " + std::to_string(port) + " forwarding", 7)) << port;
}

TEST_F(BridgewdDaemon, WithoutTheSwitchSpanningTreeStaysOff)
{
    fake->put(system_location.text, TAG_LMP, fakesbtd::Value::integer(3));
    start();
    ASSERT_TRUE(logged("stp is enabled!", 7));
    ASSERT_TRUE(logged("Sorry to bother, but I need some hardware modifications!", 3));
    EXPECT_TRUE(logged("stp is disabled!", 7));
    ASSERT_TRUE(writes_reach(1));
    EXPECT_EQ(network_writes()[0], "779,3,3");
}

TEST_F(BridgewdDaemon, EventsWhileOffDumpNothingAndTheCrashEventWritesAgain)
{
    fake->put(system_location.text, TAG_LMP, fakesbtd::Value::integer(2));
    start();
    ASSERT_TRUE(writes_reach(1));
    fake->queue_change_event(TAG_DUMP, "3");
    ASSERT_TRUE(logged("stp is disabled!", 3));
    EXPECT_EQ(count_logged("Bridge State"), 0);
    fake->queue_crash_event();
    ASSERT_TRUE(writes_reach(2));
    EXPECT_EQ(network_writes()[1], "779,3,3");
}

TEST_F(BridgewdDaemon, StoredChangesAreReplayedAndTheNewestDecides)
{
    fake->put(system_location.text, TAG_LMP, fakesbtd::Value::integer(2));
    fake->queue_change_event(TAG_LMP, "2");
    fake->queue_change_event(TAG_DUMP, "3");
    fake->queue_change_event(TAG_LMP, "3");
    start();
    ASSERT_TRUE(logged("stp is disabled!", 3)) << posted();  // the stored dump request, while still off
    // Only an enabled daemon goes on to ask for the switch.
    ASSERT_TRUE(logged("Sorry to bother, but I need some hardware modifications!", 3)) << posted();
    EXPECT_TRUE(logged("stp is enabled!", 7)) << posted();
}

}  // namespace
