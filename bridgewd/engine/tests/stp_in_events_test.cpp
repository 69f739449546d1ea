// The engine API's events and queries: received frames, the tick, link
// changes, the state records, the test entry points and one context shared
// by two threads.
#include "bridgewd/engine/stp_in.h"

#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/transmit.h"
#include "libhearth/byteorder.h"

#include "api_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Feeds received frames, ticks and link changes to the engine API and checks the port records, the
// log and what the stub bridge was told to send or flush. rstp_frame() builds one valid frame from
// a better bridge, each ApiEvents test gets its own copy, and rx() hands it to a port. Tests that
// need running machines enable instance 0 first and then tick once, since the machines start on
// the next event. The stub's recorded lists keep growing, so a test clears them just before the
// step it counts. The last test reads state from a second thread on the same context.
constexpr size_t RSTP_FRAME_LEN = 60;

// An RSTP BPDU from a designated port of a better bridge (priority 0x1000).
std::array<uint8_t, RSTP_FRAME_LEN> rstp_frame()
{
    // Starts as zeros, and bytes not written below keep that value, among them the protocol
    // identifier that the header check wants to be 0.
    std::array<uint8_t, RSTP_FRAME_LEN> f{};
    memcpy(&f[BPDU_DST], stub_bpdu_group.data(), stub_bpdu_group.size());
    const uint8_t src[6] = {0x02, 0x00, 0x00, 0x09, 0x00, 0x01};
    memcpy(&f[BPDU_SRC], src, sizeof src);
    put_be16(&f[BPDU_LEN8023], BPDU_RSTP_LEN8023);
    f[BPDU_DSAP] = f[BPDU_SSAP] = BPDU_L_SAP;
    f[BPDU_LLC] = LLC_UI;
    f[BPDU_VERSION] = BPDU_VERSION_RSTP;
    f[BPDU_TYPE] = BPDU_RSTP;
    // Only the role bits are set, so the frame makes no proposal and gives no agreement.
    f[BPDU_FLAGS] = RSTP_PORT_ROLE_DESGN << PORT_ROLE_OFFS;
    stp_vector v{};
    v.root_bridge = {0x1000, {0x02, 0x00, 0x00, 0x09, 0x00, 0x00}};
    // Root and sender are the same bridge and the cost stays 0: the sender claims to be the root.
    // Its priority 0x1000 is 4096, which beats the default 32768 of the bridge under test.
    v.design_bridge = v.root_bridge;
    v.design_port = 0x8001;
    STP_VECT_set_vector(&v, &f[BPDU_VECTOR]);
    // BPDU times count in 1/256 of a second, so 20 seconds is 20 << 8 = 5120.
    put_be16(&f[BPDU_MAX_AGE], 20 << 8);
    put_be16(&f[BPDU_HELLO_TIME], 2 << 8);
    put_be16(&f[BPDU_FORWARD_DELAY], 15 << 8);
    return f;
}

class ApiEvents : public api_fixture {
protected:
    // The length is passed separately from the buffer and must not exceed the frame's 60 bytes.
    int rx(int port, size_t length = RSTP_FRAME_LEN)
    {
        return stp_in_rx_bpdu(0, port, frame.data(), length);
    }

    std::array<uint8_t, RSTP_FRAME_LEN> frame = rstp_frame();
};

TEST_F(ApiEvents, TheHeaderIsCheckedBeforeTheFrameIsUsed)
{
    // The two rows with length 100 mark the exact limit: 14 bytes of addresses and length field
    // plus 100 make 114, so 113 is one too few. 0x05DD is 1501, one above the largest 802.3
    // length.
    struct {
        const char *name;
        uint16_t len8023;
        size_t frame_len;
        int byte;           // a header byte to spoil, or 0
        int expected;
    } const cases[] = {
        {"length 0x05DD", 0x05DD, RSTP_FRAME_LEN, 0, STP_Big_len8023_Format},
        {"length 6", 6, RSTP_FRAME_LEN, 0, STP_Small_len8023_Format},
        {"length 100 in 113 bytes", 100, 113, 0, STP_len8023_Format_Gt_Len},
        {"length 100 in 114 bytes", 100, 114, 0, STP_OK},
        {"DSAP", BPDU_RSTP_LEN8023, RSTP_FRAME_LEN, BPDU_DSAP, STP_Not_Proper_802_3_Packet},
        {"control", BPDU_RSTP_LEN8023, RSTP_FRAME_LEN, BPDU_LLC, STP_Not_Proper_802_3_Packet},
        {"protocol id", BPDU_RSTP_LEN8023, RSTP_FRAME_LEN, BPDU_PROTOCOL + 1,
         STP_Invalid_Protocol},
        {"a proper header", BPDU_RSTP_LEN8023, RSTP_FRAME_LEN, 0, STP_OK},
        {"a frame without its whole header", BPDU_RSTP_LEN8023, 18, 0,
         STP_len8023_Format_Gt_Len},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Never shorter than a whole frame, so the 18-byte row is refused for the length it states
        // and not for what the buffer holds.
        std::vector<uint8_t> f(std::max(c.frame_len, RSTP_FRAME_LEN));
        std::copy(frame.begin(), frame.end(), f.begin());
        put_be16(&f[BPDU_LEN8023], c.len8023);
        // Flipping the lowest bit is sure to change the byte. Offset 0 can mean "none" because it
        // lies in the destination address, which this check is not given.
        if (c.byte)
            f[c.byte] ^= 1;
        // The pointer starts at the length field, while the length still counts the whole frame
        // with the 12 address bytes before it.
        EXPECT_EQ(stp_in_check_bpdu_header(&f[BPDU_LEN8023], c.frame_len), c.expected);
    }

    // Through the entry point, exactly sized, refusals come before any
    // instance is chosen: nothing is counted.
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    // Each vector is exactly as long as stated, so reading past the end would leave its bounds. 52
    // is one short of a full RSTP frame: 14 bytes of header, 3 of LLC and 36 of BPDU make 53.
    for (size_t len : {size_t{0}, size_t{11}, size_t{18}, size_t{52}}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> f(frame.begin(), frame.begin() + static_cast<long>(len));
        EXPECT_EQ(stp_in_rx_bpdu(0, 1, f.data(), len), STP_len8023_Format_Gt_Len);
    }
    EXPECT_EQ(stub_find_port(s0, 1)->rx_rstp_bpdu_cnt, 0u);
    // The same frame at full length is counted, which shows that the zero above came from the
    // refusals.
    EXPECT_EQ(rx(1), STP_OK);
    EXPECT_EQ(stub_find_port(s0, 1)->rx_rstp_bpdu_cnt, 1u);
}

TEST_F(ApiEvents, FramesForPortsOutsideTheInstanceAreRefused)
{
    port_bitmap four = api_ports({4});
    ASSERT_EQ(stp_in_stpm_create(1, "one", STP_PORT_BASED, &four, nullptr), STP_OK);
    ASSERT_EQ(stp_in_remove_ports(4, 4), 0);  // listed by instance 1, no record
    // None of these ports is listed by an instance, so the search for an instance fails. Port 4
    // below gets further: its instance is found, and only its record is missing.
    for (int port : {0, -3, 5, 201, 100000}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(rx(port), STP_Instance_Had_Not_Yet_Been_Created);
    }
    testlog::clear();
    EXPECT_EQ(rx(4), STP_Port_Is_Absent_In_The_Instance);
    EXPECT_TRUE(testlog::contains("RX bpdu id=1 port=4 port is absent in the stpm :(\n"));
}

TEST_F(ApiEvents, SkippedFramesAreCountedDown)
{
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    port_cfg cfg{};
    cfg.mask = PT_CFG_SKIP_RX;
    cfg.port_bmp = api_ports({1});
    cfg.skip_rx = 3;
    ASSERT_EQ(stp_in_set_port_cfg(0, &cfg), STP_OK);
    testlog::clear();
    // The counter goes 3, 2, 1, 0. The first two frames log that they are skipped, the third logs
    // the end of skipping, and all three are dropped; the fourth is received as usual.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(rx(1), STP_Nothing_To_Do) << i;
    EXPECT_EQ(testlog::count("port p1 skip rx "), 2);
    EXPECT_EQ(testlog::count("port p1 stop rx skipping\n"), 1);
    EXPECT_EQ(stub_find_port(s0, 1)->rx_rstp_bpdu_cnt, 0u);
    EXPECT_EQ(rx(1), STP_OK);
    EXPECT_EQ(stub_find_port(s0, 1)->rx_rstp_bpdu_cnt, 1u);
}

TEST_F(ApiEvents, AFrameEnablesItsPortAndEndsItsEdgeState)
{
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    stp_in_one_second();
    // The link stays down in the stub, so it is the received frame alone that brings the port up
    // again below.
    bridge.links[2].up = false;
    ASSERT_EQ(stp_in_enable_port(2, 0), 0);
    stp_port *p2 = stub_find_port(s0, 2);
    ASSERT_EQ(p2->portEnabled, 0u);
    EXPECT_EQ(rx(2), STP_OK);
    EXPECT_EQ(p2->portEnabled, 1u);
    EXPECT_EQ(p2->rx_rstp_bpdu_cnt, 1u) << "counters are cleared before the frame counts";
    // The port's information starts afresh on coming up: the next frame
    // is the one that counts.
    EXPECT_EQ(rx(2), STP_OK);
    EXPECT_EQ(s0->rootPrio.root_bridge.prio, 0x1000) << "the better root was taken";

    stp_port *p3 = stub_find_port(s0, 3);
    // Set by hand. A BPDU shows that a bridge is attached, so the port can no longer count as an
    // edge port.
    p3->operEdge = 1;
    EXPECT_EQ(rx(3), STP_OK);
    EXPECT_EQ(p3->operEdge, 0u);
}

TEST_F(ApiEvents, ADisabledInstanceFloodsUpToTheFirstNonStpPort)
{
    // Created 1..4, listed 4, 3, 2, 1: from port 4 the walk meets 3, then 2.
    bridge.cfgs[2].adminNonStp = 1;
    // The instance is made anew so that its port records are created with the non-STP setting of
    // port 2 in place.
    ASSERT_EQ(stp_in_stpm_delete(0), STP_OK);
    port_bitmap all = bridge.all_ports;
    ASSERT_EQ(stp_in_stpm_create(0, "DSTi", STP_PORT_BASED, &all, nullptr), STP_OK);
    testlog::clear();
    bridge.frames.clear();
    EXPECT_EQ(rx(4), STP_Instance_Is_Disabled);
    // Port 4 received the frame and gets no copy, port 3 gets one, port 2 ends the walk, and port
    // 1 is not reached.
    ASSERT_EQ(bridge.frames.size(), 1u);
    EXPECT_EQ(bridge.frames[0].port, 3);
    EXPECT_EQ(0, memcmp(bridge.frames[0].bytes.data(), frame.data(), frame.size()))
        << "unchanged";
    EXPECT_TRUE(testlog::contains("_stp_in_flood in DSTi (tag=1 rx_port=4)\n"));

    bridge.frames.clear();
    EXPECT_EQ(rx(2), STP_Instance_Is_Disabled) << "a non-STP port floods nothing";
    EXPECT_TRUE(bridge.frames.empty());

    ASSERT_EQ(set_state(0, STP_TEST), STP_OK);
    EXPECT_EQ(rx(4), STP_Instance_Is_Disabled);
    EXPECT_TRUE(bridge.frames.empty()) << "test mode floods nothing";
}

TEST_F(ApiEvents, ADenyingDebugSwitchDropsEveryFrameUncounted)
{
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    stp_engine_current()->dbg_rstp_deny = 1;
    // Saved to show that a denied frame does not even count as an event, although the caller gets
    // STP_OK.
    uint32_t nev = stp_engine_current()->nev;
    EXPECT_EQ(rx(1), STP_OK);
    EXPECT_EQ(stp_engine_current()->nev, nev);
    EXPECT_EQ(stub_find_port(s0, 1)->rx_rstp_bpdu_cnt, 0u);
}

TEST_F(ApiEvents, EventsAreCountedAndWrapAfterNinetyNine)
{
    stp_engine *e = stp_engine_current();
    // Placed just below the limit: the speed change makes it 99, and the tick takes it to 0
    // instead of 100. tev holds the kind of the latest event.
    e->nev = 98;
    stp_in_changed_port_speed(1, 10);
    EXPECT_EQ(e->tev, STP_EV_SPEED);
    EXPECT_EQ(e->nev, 99u);
    stp_in_one_second();
    EXPECT_EQ(e->tev, STP_EV_TICK);
    EXPECT_EQ(e->nev, 0u);
}

TEST_F(ApiEvents, LinkChanges)
{
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    stp_in_one_second();
    stp_port *p1 = stub_find_port(s0, 1);
    // A marker value: it must outlast the link going down and be gone once the link is up again.
    p1->tx_rstp_bpdu_cnt = 7;
    p1->lnkWhile = 0;

    EXPECT_EQ(stp_in_enable_port(1, 0), 0);
    EXPECT_EQ(bridge.port_flushes, std::vector<int>{1}) << "an enabled instance forgets the port";
    EXPECT_EQ(p1->portEnabled, 0u);
    EXPECT_EQ(p1->tx_rstp_bpdu_cnt, 7u);
    EXPECT_FALSE(stp_bmp_has(&stp_engine_current()->enabled_ports, 1));

    // Changed while the port is down, so the speed of 10 found afterwards was read as the link
    // came up.
    bridge.links[1].speed = 10;
    EXPECT_EQ(stp_in_enable_port(1, 1), 0);
    EXPECT_EQ(p1->portEnabled, 1u);
    EXPECT_EQ(p1->operSpeed, 10u);
    EXPECT_EQ(p1->lnkWhile, STP_EDGE_DELAY);
    EXPECT_EQ(p1->uptime, 0u);
    // Compared with the marker and not with 0, because the port may already have sent a frame
    // within the same call.
    EXPECT_NE(p1->tx_rstp_bpdu_cnt, 7u) << "counters start again";

    // Speed and duplex only mark the port; the next step runs the machines.
    bridge.frames.clear();
    stp_port *p2 = stub_find_port(s0, 2);
    p2->usedSpeed = 100;
    p2->p2p_recompute = 0;
    EXPECT_EQ(stp_in_changed_port_speed(2, 1000), 0);
    EXPECT_EQ(stp_in_changed_port_duplex(2), 0);
    EXPECT_EQ(p2->operSpeed, 1000u);
    // ~0u is no real speed, so the 100 stored above no longer counts as the speed in use.
    EXPECT_EQ(p2->usedSpeed, ~0u);
    EXPECT_EQ(p2->p2p_recompute, 1u);
    EXPECT_EQ(p2->reselect, 1u);
    EXPECT_TRUE(bridge.frames.empty());

    // While the layer is inactive, links are only recorded.
    stp_in_set_mode(0);
    EXPECT_EQ(stp_in_enable_port(3, 0), 0);
    EXPECT_FALSE(stp_bmp_has(&stp_engine_current()->enabled_ports, 3));
    // The record keeps its old value while the set of enabled ports already shows the link as
    // down.
    EXPECT_EQ(stub_find_port(s0, 3)->portEnabled, 1u);
    stp_in_set_mode(1);
}

TEST_F(ApiEvents, PortStatesOfADisabledAndAnEnabledInstance)
{
    // Port 4 stays without a link for the whole test, so it serves as the unlinked case before and
    // after enabling.
    bridge.links[4].up = false;
    ASSERT_EQ(stp_in_enable_port(4, 0), 0);
    port_state st{};
    st.port_no = 1;
    ASSERT_EQ(stp_in_port_get_state(0, &st), STP_OK);
    EXPECT_EQ(st.state, STP_PORT_FORWARDING) << "a linked port of a disabled instance";
    EXPECT_EQ(st.role, ' ');
    st.port_no = 4;
    ASSERT_EQ(stp_in_port_get_state(0, &st), STP_OK);
    EXPECT_EQ(st.state, 0) << "no link";
    st.port_no = 9;
    EXPECT_EQ(stp_in_port_get_state(0, &st), STP_Port_Is_Absent_In_The_Instance);
    EXPECT_EQ(stp_in_port_get_state(5, &st), STP_Instance_Had_Not_Yet_Been_Created);

    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    // The order matters: the first tick starts the machines, the frame then brings the better
    // root, and after the second tick port 1 is the root port.
    stp_in_one_second();
    EXPECT_EQ(rx(1), STP_OK);
    stp_in_one_second();
    st.port_no = 1;
    ASSERT_EQ(stp_in_port_get_state(0, &st), STP_OK);
    EXPECT_EQ(st.role, 'R');
    EXPECT_EQ(st.designated_bridge.prio, 0x1000);
    EXPECT_EQ(st.partner_slow, 0);
    EXPECT_EQ(stp_in_is_root_port(1), 1);
    EXPECT_EQ(stp_in_is_root_port(2), 0);
    st.port_no = 4;
    ASSERT_EQ(stp_in_port_get_state(0, &st), STP_OK);
    EXPECT_EQ(st.state, 0);
    EXPECT_EQ(st.role, ' ');
    // A port without a link reports no real neighbour: the worst possible priority, its own MAC
    // address, and its own id 0x8004, made of default priority 128 and port 4.
    EXPECT_EQ(st.designated_bridge.prio, 0xFFFF);
    EXPECT_EQ(st.designated_port, 0x8004);
    auto mac4 = bridge.port_mac(4);
    EXPECT_EQ(0, memcmp(st.designated_bridge.addr, mac4.data(), 6));
    EXPECT_EQ(st.oper_p2p, 1) << "automatic counts as point-to-point on a disabled port";

    stpm_state bs{};
    ASSERT_EQ(stp_in_stpm_get_state(0, &bs), STP_OK);
    EXPECT_EQ(bs.designated_root.prio, 0x1000);
    // This is a port id and not a plain number: priority 0x80 in the high byte and port 1 in the
    // low one.
    EXPECT_EQ(bs.root_port, 0x8001);
    EXPECT_EQ(bs.bridge_id.prio, 32768);
    EXPECT_EQ(bs.max_age, 20);
    EXPECT_TRUE(stp_bmp_has(&bs.ports, 4));
}

TEST_F(ApiEvents, ActiveTopology)
{
    // No instance holds port 9. The answer is 1 whether forced or not, but the unforced query also
    // logs that it found none.
    EXPECT_EQ(stp_in_is_port_in_active_topology(9, 1), 1) << "forced";
    testlog::clear();
    EXPECT_EQ(stp_in_is_port_in_active_topology(9, 0), 1);
    EXPECT_TRUE(testlog::contains("Can't find stpm for port 9\n"));
    EXPECT_EQ(stp_in_is_port_in_active_topology(1, 0), 1) << "a disabled instance";
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    stp_in_one_second();
    // A port of an enabled instance has to earn forwarding first, so one tick is not enough.
    EXPECT_EQ(stp_in_is_port_in_active_topology(1, 0), 0) << "still discarding";
}

TEST_F(ApiEvents, TheTraceBurstCountsDownToZero)
{
    testlog::clear();
    port_bitmap one = api_ports({1});
    EXPECT_EQ(stp_in_dbg_set_port_trace("all", 1, 0, &one), STP_OK);
    EXPECT_TRUE(testlog::contains("---- RSTP hdw trace (was Disabled) now Enabled\n"));
    stp_engine *e = stp_engine_current();
    EXPECT_EQ(e->sec_trace_cnt, 8u);
    EXPECT_EQ(e->rstp_hw_trace, 1u);
    EXPECT_EQ(stub_find_port(s0, 1)->edge->debug, 1);
    EXPECT_EQ(stub_find_port(s0, 2)->edge->debug, 0);
    // One tick more than the count of 8, so the unsigned counter must stop at 0 and not wrap
    // around.
    for (int i = 0; i < 9; i++)
        stp_in_one_second();
    EXPECT_EQ(e->sec_trace_cnt, 0u);
    EXPECT_EQ(stp_in_dbg_set_port_trace("all", 0, 3, &one), STP_Instance_Had_Not_Yet_Been_Created);
}

TEST_F(ApiEvents, TestEntryPointsNeedTestMode)
{
    port_bitmap all = bridge.all_ports;
    testlog::clear();
    // The instance exists but is not in test mode. The call below names an instance that does not
    // exist and gets the same code.
    EXPECT_EQ(stp_in_dbg_sttx(0, 2, 3, &all), STP_Another_Error);
    EXPECT_TRUE(testlog::contains("Invalid mode=0 :(\n"));
    EXPECT_EQ(stp_in_dbg_stt_set_type(7, 1), STP_Another_Error);

    ASSERT_EQ(set_state(0, STP_TEST), STP_OK);
    // Port 6 is not in the instance and must be filtered out when the set is stored.
    port_bitmap two = api_ports({2, 6});
    ASSERT_EQ(stp_in_dbg_stt_set_type(0, 2), STP_OK);
    ASSERT_EQ(stp_in_dbg_sttx(0, 2, 3, &two), STP_OK);
    EXPECT_FALSE(stp_bmp_has(&s0->sttx_ports, 6)) << "only the instance's ports";
    bridge.frames.clear();
    testlog::clear();
    std::vector<int> sent;
    // Frames go out on ticks 1 and 4. Eight ticks reach beyond the seventh, where a third frame
    // would fall if the count of two were not kept.
    for (int t = 0; t < 8; t++)
        sent.push_back(stp_in_one_second());
    EXPECT_EQ(sent, (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 0})) << "two frames, 3 s apart";
    EXPECT_TRUE(testlog::contains("sttx(DSTi) transmit sttx_numbf=2 sttx_timet=3\n"));
    ASSERT_EQ(bridge.frames.size(), 2u);
    EXPECT_EQ(bridge.frames[0].port, 2);
    EXPECT_EQ(bridge.frames[0].bytes[BPDU_TYPE], BPDU_CONFIG_TYPE);
}

TEST_F(ApiEvents, TheTestValuesShowAtMostThreePorts)
{
    port_bitmap all = bridge.all_ports;
    testlog::clear();
    EXPECT_EQ(stp_in_dbg_stt_show(0, &all), STP_OK);
    // All four ports are asked for; three are printed, and a line in the log tells of the cut.
    EXPECT_EQ(testlog::count("      Role      = "), 3);
    EXPECT_TRUE(testlog::contains("stp_in_dbg_stt_show: not more that 3 ports...\n"));
    EXPECT_TRUE(testlog::contains("?(5) "));
    EXPECT_EQ(stp_in_dbg_stt_show(4, &all), STP_Instance_Had_Not_Yet_Been_Created);
}

TEST_F(ApiEvents, TagBasedChecksFindNoHolder)
{
    port_bitmap ports = api_ports({1});
    // The context holds a port-based instance only, so each of these calls finds no tag-based one
    // to act on and returns 0.
    EXPECT_EQ(stp_in_check_set_vlan_ports(5), 0);
    EXPECT_EQ(stp_in_check_set_vlan_tag(5, 6), 0);
    EXPECT_EQ(stp_in_check_del_vlan(5), 0);
    EXPECT_EQ(stp_in_check_new_vlan(5, &ports), 0);
    EXPECT_EQ(stp_in_update_new_vlan(5), 0);
    EXPECT_EQ(stp_in_update_del_vlan(5, &ports), 0);
    EXPECT_EQ(stp_in_update_clear_vlans(), 0);
    EXPECT_EQ(stp_in_get_number_of_enabled_tag_based(), 0);
}

// Frames and ticks on one thread, state reads on another, one context.
TEST_F(ApiEvents, FeedingAndReadingThreadsShareOneContext)
{
    constexpr int ROUNDS = 20000;
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    std::atomic<bool> done{false};
    // Fetched here because the new thread has to select the context with a scope of its own before
    // it calls the API.
    stp_engine *ctx = stp_engine_current();

    std::thread reader([&] {
        stp_engine_scope scope(ctx);
        port_state st{};
        stpm_state bs{};
        while (!done.load()) {
            for (int p = 1; p <= API_PORTS; p++) {
                st.port_no = p;
                EXPECT_EQ(stp_in_port_get_state(0, &st), STP_OK);
            }
            EXPECT_EQ(stp_in_stpm_get_state(0, &bs), STP_OK);
        }
    });
    for (int i = 0; i < ROUNDS; i++) {
        // Goes round ports 1 to 4, so each is fed while the reader may be looking at it.
        EXPECT_EQ(rx(1 + i % API_PORTS), STP_OK);
        if (i % 10 == 0)
            stp_in_one_second();
        // Port 3 goes down at round 0, up at 50, down at 100 and so on. A frame for it in between
        // enables it too.
        if (i % 50 == 0)
            stp_in_enable_port(3, (i / 50) % 2);
        // Keeps the stub's recorded lists from growing through all 20000 rounds.
        if (i % 100 == 0) {
            bridge.frames.clear();
            bridge.states.clear();
            bridge.flushes.clear();
            bridge.port_flushes.clear();
        }
    }
    // Has to come before the join, as the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(s0->admin_state, STP_ENABLED);
}

}  // namespace
