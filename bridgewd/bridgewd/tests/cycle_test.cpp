// The one-second period on the manual clock, the on/off cycle and the dumps.
#include "bridgewd_fixture.h"

#include "libhearth/clock.h"

#include <chrono>
#include <thread>

using Bridgewd = bwtest::Bridgewd;

namespace {

// These are globals because stp_poll_fn is a plain function pointer and can carry no state. Each
// test that uses stepping_poll sets them first.
std::vector<int> poll_timeouts;
int64_t poll_step_ms = 0;
bool poll_steps_back = false;

// Reports input on the socket and lets poll_step_ms pass, or sets the
// clock back by 5 s.
int stepping_poll(pollfd *fds, nfds_t, int timeout_ms)
{
    poll_timeouts.push_back(timeout_ms);
    if (poll_steps_back) {
        // The manual clock starts at 100 s, so restarting it at 95 s puts the current time before
        // the start of the period.
        timespec tod = {1000, 0};
        timespec mono = {95, 0};
        clock_manual_stop();
        clock_manual_start(&tod, &mono);
    } else {
        // The step is in milliseconds and the clock advances in nanoseconds.
        clock_manual_advance(poll_step_ms * 1000000);
    }
    // The interrupt entry keeps the 0 the period gave it, so sw_periodic runs from the end of the
    // period and not from an interrupt.
    fds[0].revents = POLLIN;
    return 1;
}

// Holds the clock at fixed values for one scope. The destructor stops it even when an assertion
// leaves the test early, and also stops the clock that stepping_poll restarted.
struct manual_clock {
    manual_clock()
    {
        timespec tod = {1000, 0};
        timespec mono = {100, 0};
        clock_manual_start(&tod, &mono);
    }
    ~manual_clock() { clock_manual_stop(); }
};

}  // namespace

// Each wait must be given just what is left of the second, and the period must finish with the
// engine's tick however it ended.
TEST_F(Bridgewd, APeriodWaitsOutTheSecondLeftAndEndsWithATick)
{
    struct row {
        const char *name;
        int64_t step;
        bool back;
        std::vector<int> timeouts;
    };
    // With 300 ms per wake the time left runs 1000, 700, 400, 100, and the fourth wake passes the
    // end at 1200 ms. A wake at 999 ms leaves 1 ms, so there is a second wait. When the clock
    // steps back there is no second wait.
    const row rows[] = {
        {"300 ms per wake", 300, false, {1000, 700, 400, 100}},
        {"one wake of a second", 1000, false, {1000}},
        {"a wake just short", 999, false, {1000, 1}},
        {"the clock steps back", 0, true, {1000}},
    };
    start_engine({-1, -1, -1, -1});
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        manual_clock clock;
        poll_timeouts.clear();
        poll_step_ms = r.step;
        poll_steps_back = r.back;
        // Set to something other than a tick, so that the tick of the row before cannot satisfy
        // the check.
        stp_engine_program()->tev = STP_EV_CONFIG;
        // No port has a link, so the network is down; starting from 1 shows that the period
        // updates the cache.
        int cache = 1;
        stp_one_second_period(-1, -1, &cache, stepping_poll);
        EXPECT_EQ(poll_timeouts, r.timeouts);
        EXPECT_EQ(stp_engine_program()->tev, STP_EV_TICK);
        EXPECT_EQ(cache, 0);
    }
}

TEST_F(Bridgewd, ThePeriodEndsWithALinkScan)
{
    manual_clock clock;
    start_engine({-1, -1, -1, -1});
    // Set after the scan in start_engine, so the link cache still says no link until the period
    // scans again.
    simsw_set_link(1, 3);
    poll_timeouts.clear();
    poll_step_ms = 1000;
    poll_steps_back = false;
    int cache = 0;
    stp_one_second_period(-1, -1, &cache, stepping_poll);
    EXPECT_EQ(sw_cached_link(1), 3);
    EXPECT_TRUE(testlog::contains("** port 1 changed: old state: no link, new state: 100BT/full\n"));
}

TEST_F(Bridgewd, WithoutASwitchSpanningTreeSwitchesItselfOff)
{
    // Without the variable simsw_begin sets up a board that has no chip, and sw_stp_init fails.
    unsetenv(SIMSW_ENV);
    simsw_begin();  // the board without a chip
    stp_enabled = 1;
    // Returns at once because stp_on clears stp_enabled when sw_stp_init fails. That happens
    // before any period runs, hence no network write below.
    stp_cycle();
    EXPECT_EQ(stp_enabled, 0);
    EXPECT_TRUE(testlog::contains("stp is enabled!\n"));
    EXPECT_TRUE(testlog::contains("Sorry to bother, but I need some hardware modifications!\n"));
    EXPECT_TRUE(network_writes().empty());
}

// The events thread switching spanning tree on just after the cycle's line
// used to send the cycle the other way than its line said.
TEST_F(Bridgewd, TheCycleDoesWhatItsLineSays)
{
    unsetenv(SIMSW_ENV);
    simsw_begin();  // the board without a chip: stp_on would give up at once
    // Switches spanning tree on from inside the log call, which is exactly between the cycle's
    // line and its choice.
    testlog::on_line([](const testlog::Line &l) {
        if (l.text == "stp is disabled!\n")
            stp_enabled = 1;
    });
    stp_cycle();
    // The hook is removed before the checks so that it does not act on later lines.
    testlog::on_line(nullptr);
    EXPECT_TRUE(testlog::contains("stp is disabled!\n"));
    EXPECT_FALSE(testlog::contains("Sorry to bother"));
    // The cycle still goes through stp_off: up is written, the wait ends at once because
    // stp_enabled is already 1, and down follows.
    EXPECT_EQ(network_writes(), (std::vector<std::string>{"779,3,3", "779,2,3"}));
}

TEST_F(Bridgewd, OffForwardsEveryPortAndReportsTheNetworkUpUntilSwitchedOn)
{
    manual_clock clock;
    // A value that differs from forwarding, so the check at the end can tell that the off state
    // drives the port in the switch but leaves this field alone.
    nm_kdn_get_info(1)->state = kdn_set_port_blocking;
    simsw_clear_records();
    // stp_cycle does not return until spanning tree is switched on, so it needs a thread of its
    // own.
    std::thread loop(stp_cycle);
    // Waits for the first write for up to 500 times 10 ms, five seconds in all.
    for (int i = 0; i < 500 && network_writes().empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(network_writes(), std::vector<std::string>{"779,3,3"});
    stp_enabled = 1;
    // The down write comes after the wait in stp_off, so it is certain to be there only once the
    // thread has ended.
    loop.join();
    // Each entry is the tag, the value (3 up, 2 down) and the set operation.
    EXPECT_EQ(network_writes(), (std::vector<std::string>{"779,3,3", "779,2,3"}));
    EXPECT_EQ(simsw_records(), (std::vector<std::string>{"port 1 forwarding", "port 2 forwarding",
                                                         "port 3 forwarding", "port 4 forwarding",
                                                         "static 1 0000000000000000", "start"}));
    EXPECT_EQ(nm_kdn_get_info(1)->state, kdn_set_port_blocking);
    EXPECT_TRUE(testlog::contains("stp is disabled!\n"));
}

TEST_F(Bridgewd, DumpsShowTheBridgeAndEachPort)
{
    // Ports 1, 2 and 4 have a link and port 3 has none. The three ticks that follow account for
    // the 3 in both the uptime and the time since the last topology change.
    start_engine({3, 3, -1, 3});
    for (int i = 0; i < 3; i++)
        stp_in_one_second();
    stpm_state st = {};
    ASSERT_EQ(stp_in_stpm_get_state(STP_INSTANCE, &st), 0);
    char id[32];
    // Copied into a string, so the expected lines do not depend on the buffer.
    std::string own = stp_fmt_bridge_id(id, sizeof id, &st.bridge_id);
    EXPECT_EQ(own.substr(0, 5), "8000-");
    testlog::clear();
    stp_dump_bridge();
    std::vector<std::string> bridge;
    for (const auto &l : testlog::lines()) {
        EXPECT_EQ(l.level, 6);
        bridge.push_back(l.text);
    }
    const std::string dashes(49, '-');
    // No other bridge is heard, so this one is its own root: both ids are equal and there is no
    // root port.
    EXPECT_EQ(bridge, (std::vector<std::string>{
                          dashes + "\n",
                          "--               Bridge State                  --\n",
                          dashes + "\n",
                          "       BridgeId: " + own + ", Priority 32768 (0x8000)\n",
                          "Designated Root: " + own + "\n",
                          "      Root Port: none\n",
                          "Time Since Topology Change: 3\n",
                          "        Max Age: 20         Bridge Max Age: 20\n",
                          "     Hello Time:  2      Bridge Hello Time: 2 \n",
                          "  Forward Delay: 15   Bridge Forward Delay: 15\n",
                          "      Hold Time:  3\n",
                      }));

    testlog::clear();
    stp_dump_port(1);
    std::vector<std::string> p1;
    for (const auto &l : testlog::lines())
        p1.push_back(l.text);
    // Stops the test before the fixed indexes below could run past the end; entry 0 is the line of
    // dashes.
    ASSERT_GE(p1.size(), 9u);
    // The id 8001 is hex, and its upper byte 0x80 is the priority 128.
    EXPECT_EQ(p1[1], "port: p1(SFP) [phy5, p2p crossover, j10 sfp (dual footprint)] (id: 8001, prio: 128)\n");
    EXPECT_EQ(p1[2], "state: Discaring, uptime: 3        \n");
    EXPECT_EQ(p1[3], "port path cost: admin: Auto        oper: 200000   ");
    EXPECT_EQ(p1[4], "point2point:    admin: Auto        oper: Y");
    EXPECT_EQ(p1[5], "edge:           admin: N           oper: N\n");
    EXPECT_EQ(p1[6], "partner:                           oper: rapid\n");
    EXPECT_TRUE(testlog::contains("Designated Root: " + own + ", Designated Cost: 0\n"));
    EXPECT_TRUE(testlog::contains("role: Designated\n"));
    EXPECT_TRUE(testlog::contains("TcAck: N, TcWhile:   0\n"));
    EXPECT_EQ(p1.back(), "packet rx count: RSTP: 0, CONFIG: 0, TCN: 0\n");

    testlog::clear();
    stp_dump_port(2);
    // Port 2 has role '-', so its role line appears without costs or timers. The search is
    // case-sensitive and does not match the "port path cost" line, which is still printed.
    EXPECT_TRUE(testlog::contains("role: NonStp\n"));
    EXPECT_FALSE(testlog::contains("Path Cost:"));
    EXPECT_FALSE(testlog::contains("fdWhile"));
}
