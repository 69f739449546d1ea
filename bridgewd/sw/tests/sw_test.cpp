// The switch side: the filter, the link-change table, switching spanning
// tree on and off, and the engine callbacks, on the simulated switch.
#include "bridgewd/sw/sw.h"

#include "bridgewd/engine/stp_in.h"
#include "simhw/simswitch.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Drives the switch-side functions and compares the traces they leave: engine events in
// engine_calls, switch operations from simsw_records and log text from testlog. The fixture points
// sw_engine at the recorders before a test and back at the default table afterwards. It also
// restores the port setters, but the link cache keeps its values from test to test, so tests that
// depend on an earlier link state first set one through link_to. The filter and assertion tests do
// without the fixture, since they need no switch.
constexpr uint8_t GROUP_MAC[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

// Kept at file level because the table holds plain function pointers, and a lambda that captures
// cannot convert to one.
std::vector<std::string> engine_calls;

const sw_engine_entries recording_entries = {
    .enable_port = [](int port, int enable) {
        engine_calls.push_back("enable " + std::to_string(port) + " " + std::to_string(enable));
        return 0;
    },
    .changed_port_speed = [](int port, int speed) {
        engine_calls.push_back("speed " + std::to_string(port) + " " + std::to_string(speed));
        return 0;
    },
    .changed_port_duplex = [](int port) {
        engine_calls.push_back("duplex " + std::to_string(port));
        return 0;
    },
    .rx_bpdu = [](int, int port, const uint8_t *, size_t length) {
        // Keeps the port and length but not the tag or the frame bytes, so a test cannot tell
        // those apart from the record.
        engine_calls.push_back("rx " + std::to_string(port) + " " + std::to_string(length));
        return 0;
    },
};

// The simulated switch with recording engine entries; the port records'
// setters back to their start.
class SwTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        simsw_test_begin();
        sw_engine = &recording_entries;
        engine_calls.clear();
        testlog::clear();
    }
    void TearDown() override
    {
        // The port records outlive a test, and OffForwardsEveryPortAndKeepsTheRecordedSetters
        // expects port 2 to start with the disabled setter.
        for (int port = 1; port <= NPORTS; port++)
            nm_kdn_get_info(port)->state = kdn_set_port_disabled;
        sw_engine = &sw_engine_default;
        simsw_end();
    }
    // The port's link goes to `state`, and a link check sees it.
    static void link_to(int port, int state)
    {
        // The simulated link has to change before the check, which reads it and compares it with
        // the cached state; setting the state already cached produces no event.
        simsw_set_link(port, state);
        sw_check_port_link(&nm_kdn, port);
    }
};


TEST(SwFilter, PassesOnlyTaggedFramesToTheGroupAddress)
{
    sock_filter prog[SW_FILTER_LEN];
    sw_build_filter(GROUP_MAC, prog);
    // With GROUP_MAC, bytes 2-5 become 0xC2000000 and bytes 0-1 become 0x0180. The comparison pins
    // the instructions themselves and runs no frame through them, so a reordered but equivalent
    // program would fail too.
    const sock_filter want[SW_FILTER_LEN] = {
        {0x30, 0, 0, 12},         {0x15, 0, 6, 0x81}, {0x20, 0, 0, 2}, {0x15, 0, 4, 0xC2000000},
        {0x28, 0, 0, 0},          {0x15, 0, 2, 0x0180}, {0x80, 0, 0, 0}, {0x16, 0, 0, 0},
        {0x06, 0, 0, 0},
    };
    for (int i = 0; i < SW_FILTER_LEN; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(prog[i].code, want[i].code);
        EXPECT_EQ(prog[i].jt, want[i].jt);
        EXPECT_EQ(prog[i].jf, want[i].jf);
        EXPECT_EQ(prog[i].k, want[i].k);
    }
}

TEST_F(SwTest, LinkChangesBecomeEngineEventsInOrder)
{
    struct row {
        const char *name;
        int from, to;
        std::vector<std::string> calls;
    };
    // States below 0 mean no usable link. From 0 up, bit 1 selects 100 over 10 and bit 0 full over
    // half duplex, so 3 is 100BT/full. Going from -1 to -2 is still a change and sends another
    // disable.
    const row rows[] = {
        {"no link to 100BT/full", -1, 3, {"speed 2 100", "duplex 2", "enable 2 1"}},
        {"admin disable to 10BT/full", -2, 1, {"speed 2 10", "duplex 2", "enable 2 1"}},
        {"10BT/half to 100BT/half", 0, 2, {"speed 2 100"}},
        {"100BT/full to 100BT/half", 3, 2, {"duplex 2"}},
        {"10BT/half to 100BT/full", 0, 3, {"speed 2 100", "duplex 2"}},
        {"100BT/full to no link", 3, -1, {"enable 2 0"}},
        {"100BT/full to admin disable", 3, -2, {"enable 2 0"}},
        {"no link to admin disable", -1, -2, {"enable 2 0"}},
        {"unchanged", 3, 3, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Brings the cache to the starting state whatever the previous row left there; the events
        // and log lines this causes are cleared before the step under test.
        link_to(2, r.from);
        engine_calls.clear();
        testlog::clear();
        link_to(2, r.to);
        EXPECT_EQ(engine_calls, r.calls);
        EXPECT_EQ(sw_cached_link(2), r.to);
        EXPECT_EQ(testlog::count("** port 2 changed: old state: "), r.from == r.to ? 0 : 1);
    }
    // The rows only count the start of the message, so the full text with both state names is
    // checked once here.
    link_to(2, -1);
    testlog::clear();
    link_to(2, 3);
    EXPECT_TRUE(testlog::contains("** port 2 changed: old state: no link, new state: 100BT/full\n"));
}

TEST_F(SwTest, PeriodicChecksPortsOneToFourInOrder)
{
    // Puts the cache at no link for all four ports, so the later check reports each as coming up
    // with speed, duplex and enable.
    for (int port = 1; port <= NPORTS; port++)
        link_to(port, -1);
    engine_calls.clear();
    // Links are set from port 4 down, so the ascending order of the events can only come from
    // sw_periodic.
    for (int port = 4; port >= 1; port--)
        simsw_set_link(port, 2);
    sw_periodic();
    EXPECT_EQ(engine_calls, (std::vector<std::string>{"speed 1 100", "duplex 1", "enable 1 1", "speed 2 100",
                                                      "duplex 2", "enable 2 1", "speed 3 100", "duplex 3",
                                                      "enable 3 1", "speed 4 100", "duplex 4", "enable 4 1"}));
}

TEST(SwDeathTest, CachedLinkOutsideTheCacheStops)
{
    // 6 is the first index past the cache and -1 the last one before it. The pattern is a regular
    // expression, hence the escaped parentheses.
    EXPECT_DEATH(sw_cached_link(6), "\\(port < 6\\) && \\(port >= 0\\)");
    EXPECT_DEATH(sw_cached_link(-1), "\\(port < 6\\) && \\(port >= 0\\)");
}

TEST_F(SwTest, WithoutASwitchSpanningTreeCannotStart)
{
    // Detection fails before the socket is opened, so this needs no root rights and the descriptor
    // stays at -1.
    unsetenv(SIMSW_ENV);
    simsw_begin();  // the board without a chip
    EXPECT_EQ(sw_stp_init(GROUP_MAC), -1);
    EXPECT_TRUE(testlog::contains("Sorry to bother, but I need some hardware modifications!\n"));
    EXPECT_EQ(sw_get_fd(), -1);
    EXPECT_TRUE(testlog::contains("bad sw_get_fd\n"));
}

TEST_F(SwTest, ASocketThatCannotBeSetUpEndsTheProcess)
{
    // In a network namespace of its own there is no "eth0".
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    // The statement runs in a child process, so the new namespace does not affect the other tests.
    // Status 2 means unshare failed and 0 that sw_stp_init returned; either one fails the test, as
    // 1 is expected.
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNET) < 0)
                _exit(2);
            sw_stp_init(GROUP_MAC);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "open_raw_socket: No such device");
}

TEST_F(SwTest, OffForwardsEveryPortAndKeepsTheRecordedSetters)
{
    // A setter other than forwarding, so that an overwritten record would show up below.
    nm_kdn_get_info(1)->state = kdn_set_port_blocking;
    sw_non_stp();
    EXPECT_EQ(simsw_records(), (std::vector<std::string>{"port 1 forwarding", "port 2 forwarding",
                                                         "port 3 forwarding", "port 4 forwarding",
                                                         "static 1 0000000000000000", "start"}));
    EXPECT_EQ(nm_kdn_get_info(1)->state, kdn_set_port_blocking);
    EXPECT_EQ(nm_kdn_get_info(2)->state, kdn_set_port_disabled);
    EXPECT_EQ(sw_get_fd(), -1);
}

TEST_F(SwTest, SetPortStateRecordsTheSetterItCalls)
{
    struct row {
        int state;
        kdn_port_op setter;
        const char *record;
    };
    // Row order matters: 7 is no known state and must run the recorded setter again, which the row
    // before it has set to blocking. States 0 and 4 record the disabled setter, yet the switch
    // reports the port as blocking.
    const row rows[] = {
        {0, kdn_set_port_disabled, "port 1 blocking"},   {1, kdn_set_port_blocking, "port 1 blocking"},
        {2, kdn_set_port_learning, "port 1 learning"},   {3, kdn_set_port_forwarding, "port 1 forwarding"},
        {4, kdn_set_port_disabled, "port 1 blocking"},   {1, kdn_set_port_blocking, "port 1 blocking"},
        {7, kdn_set_port_blocking, "port 1 blocking"},  // the recorded one again
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.state);
        simsw_clear_records();
        EXPECT_EQ(stp_out_set_port_state(1, nullptr, r.state, "test"), 0);
        EXPECT_EQ(nm_kdn_get_info(1)->state, r.setter);
        EXPECT_EQ(simsw_records(), std::vector<std::string>{r.record});
    }
}

TEST_F(SwTest, LinkCallbacksReadTheSwitch)
{
    struct row {
        int state, status, speed, duplex;
    };
    const row rows[] = {{0, 1, 10, 0}, {1, 1, 10, 1}, {2, 1, 100, 0}, {3, 1, 100, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.state);
        // No link check follows, so the callbacks must read the switch itself and not the cache to
        // give these values.
        simsw_set_link(3, r.state);
        int factor = 0;
        EXPECT_EQ(stp_out_get_port_link_status(3), r.status);
        EXPECT_EQ(stp_out_get_port_oper_speed(3, &factor), r.speed);
        EXPECT_EQ(factor, 1);
        EXPECT_EQ(stp_out_get_duplex(3), r.duplex);
    }
    for (int down : {-2, -1}) {
        simsw_set_link(3, down);
        EXPECT_EQ(stp_out_get_port_link_status(3), 0) << down;
    }
}

TEST_F(SwTest, FlushesClearTheWholeTableAndSendsNeedTheSocket)
{
    port_bitmap one = {};
    // One port in the bitmap and a single-port flush both end in the same plain flush record, with
    // no port number.
    stp_bmp_set(&one, 2);
    EXPECT_EQ(stp_out_flush_lt(&one, nullptr, "x"), 0);
    EXPECT_EQ(stp_out_flush_port_lt(4), 0);
    EXPECT_EQ(simsw_records(), (std::vector<std::string>{"flush", "flush"}));

    uint8_t frame[60] = {};
    // The socket was never opened here. The direct send reports -1 while the engine callback
    // returns 0 for the same refusal, so only the log shows both.
    EXPECT_EQ(sw_send_packet(1, 0, frame, sizeof frame, 0), -1);
    EXPECT_EQ(stp_out_tx_bpdu(1, 0, frame, sizeof frame, 0), 0);
    EXPECT_EQ(testlog::count("send too early!\n"), 2);
}

TEST_F(SwTest, InitialConfigurations)
{
    stpm_cfg b = {};
    // The structure is filled in even though the result is -1.
    EXPECT_EQ(stp_out_get_init_stpm_cfg(0, &b), -1);
    EXPECT_EQ(b.mask, 0xC3FFu);
    EXPECT_EQ(b.bridge_priority, 32768);
    EXPECT_EQ(b.max_age, 20);
    EXPECT_EQ(b.hello_time, 2);
    EXPECT_EQ(b.forward_delay, 15);
    EXPECT_EQ(b.force_version, 2);
    EXPECT_EQ(b.uid_en, 0u);
    EXPECT_EQ(b.adminDesignatedRxTag, 32768);
    EXPECT_EQ(b.adminDesignatedTxTag, 32768);

    for (int port = 1; port <= NPORTS; port++) {
        SCOPED_TRACE(port);
        port_cfg p = {};
        // A marker value: the callback must leave this field alone, which the last check of the
        // loop confirms.
        p.skip_rx = 77;
        EXPECT_EQ(stp_out_get_init_port_cfg(0, port, &p), 0);
        EXPECT_EQ(p.mask, 0x1FFu);
        EXPECT_EQ(p.port_priority, 128);
        EXPECT_EQ(p.admin_port_path_cost, 0u);
        EXPECT_EQ(p.adminPointToPointMac, 2);
        EXPECT_EQ(p.adminEdge, 0);
        EXPECT_EQ(p.autoEdge, 1);
        EXPECT_EQ(p.strictTxFlags, 0);
        EXPECT_EQ(p.adminNonStp, port == 2 || port == 3 ? 1 : 0);
        EXPECT_EQ(p.skip_rx, 77u);  // left as it was
    }
}

TEST_F(SwTest, PortsNamesAndAddresses)
{
    port_bitmap all;
    // Starts with all bits set, so the test fails if the callback only adds ports 1-4 without
    // clearing the others.
    memset(&all, 0xff, sizeof all);
    stp_out_get_all_ports_bmp(&all);
    for (int port = 0; port <= 6; port++)
        EXPECT_EQ(stp_bmp_has(&all, port), port >= 1 && port <= 4) << port;
    EXPECT_STREQ(stp_out_get_port_name(4), "p4(SFP)");
    uint8_t mac[6];
    stp_out_get_dst_mac(mac);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), std::vector<uint8_t>(GROUP_MAC, GROUP_MAC + 6));
    EXPECT_EQ(is_rstp_global_mode(), 1);
    EXPECT_EQ(stp_out_is_vlan_mode(), 0);
    stp_show_bmp("ports: ", &all);
    EXPECT_TRUE(testlog::contains("ports: not yet\n"));
    EXPECT_EQ(sw_stp_out.set_port_state, stp_out_set_port_state);
    EXPECT_EQ(sw_stp_out.tx_bpdu, stp_out_tx_bpdu);
}

}  // namespace
