// Whole bridges on simulated LANs: root election, a ring, link failure, a
// silent root, a legacy neighbour, edge detection and a shared segment.
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/transmit.h"

#include "sim_lan.h"
#include "testlog.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t FORWARD_DELAY = 15;  // the bridges' default
constexpr int HELLO_TIME = 2;

int role_of(sim_lan &lan, int b, int p)
{
    return static_cast<int>(lan.port(b, p)->role);
}

bool forwarding(sim_lan &lan, int b, int p)
{
    return lan.port(b, p)->forwarding;
}

// Ticks until cond holds, at most limit seconds; the seconds it took, or -1.
template <typename Cond>
int seconds_until(sim_lan &lan, int limit, Cond cond)
{
    for (int t = 0; t <= limit; t++) {
        if (cond())
            return t;
        lan.tick();
    }
    return -1;
}

TEST(Lan, FourBridgesAgreeOnTheRootAndTheirRootPorts)
{
    sim_lan lan;
    int b1 = lan.add_bridge(1, 0x8000, {1, 2, 3, 4});
    int b2 = lan.add_bridge(2, 0x8000, {1, 2, 3, 4});  // ties b1, loses by address
    int b3 = lan.add_bridge(3, 0x9000, {1, 2, 3});
    int b4 = lan.add_bridge(4, 0xa000, {1, 2, 3});
    lan.connect({{b1, 1}, {b3, 1}});
    lan.connect({{b1, 2}, {b2, 1}});  // b1's port 2 beats its port 3
    lan.connect({{b1, 3}, {b2, 2}});
    lan.connect({{b1, 4}, {b4, 1}}, 10);  // slow: 2000000
    lan.connect({{b2, 3}, {b4, 2}});
    lan.connect({{b3, 2}, {b4, 3}});
    lan.connect({{b2, 4}, {b3, 3}});
    lan.start();
    lan.tick(10);

    const bridge_id &root = lan.instance(b1)->BrId;
    for (int b : {b1, b2, b3, b4}) {
        SCOPED_TRACE(b);
        EXPECT_EQ(STP_VECT_compare_bridge_id(&lan.instance(b)->rootPrio.root_bridge, &root), 0);
    }
    EXPECT_EQ(lan.instance(b1)->rootPortId, 0);
    // Lowest cost: b3 goes straight to b1, not through b2.
    EXPECT_EQ(lan.instance(b3)->rootPortId, 0x8001);
    EXPECT_EQ(lan.instance(b3)->rootPrio.root_path_cost, 200000u);
    // Equal cost through b2 and b3: the better designated bridge, b2.
    EXPECT_EQ(lan.instance(b4)->rootPortId, 0x8002);
    EXPECT_EQ(lan.instance(b4)->rootPrio.root_path_cost, 400000u);
    // Two links to b1: the one from b1's lower port.
    EXPECT_EQ(lan.instance(b2)->rootPortId, 0x8001);
    EXPECT_EQ(role_of(lan, b2, 2), AlternatePort);
    EXPECT_EQ(role_of(lan, b4, 1), AlternatePort);
    EXPECT_EQ(role_of(lan, b4, 3), AlternatePort);
    EXPECT_EQ(role_of(lan, b3, 3), AlternatePort);
    for (int p : {1, 2, 3, 4})
        EXPECT_EQ(role_of(lan, b1, p), DesignatedPort) << p;
}

// A ring of three: b0 is root, b2's port 2 faces b1's port 2.
struct ring {
    explicit ring(bool auto_edge)
    {
        for (int i = 0; i < 3; i++) {
            auto no = static_cast<uint8_t>(i + 1);
            b[i] = lan.add_bridge(no, static_cast<uint16_t>(0x1000 * no), {1, 2});
            for (auto &cfg : lan.bridge(b[i]).cfgs)
                cfg.autoEdge = auto_edge;
        }
        lan.connect({{b[0], 1}, {b[1], 1}});
        closing_link = lan.connect({{b[1], 2}, {b[2], 2}});
        far_link = lan.connect({{b[2], 1}, {b[0], 2}});
    }
    sim_lan lan;
    int b[3];
    int closing_link, far_link;
};

TEST(Lan, ARingBlocksOneAlternatePortAndForwardsTheRestByAgreement)
{
    for (bool auto_edge : {true, false}) {
        SCOPED_TRACE(auto_edge ? "autoEdge 1" : "autoEdge 0");
        ring r(auto_edge);
        sim_lan &lan = r.lan;
        // The ring closes once the rest has settled, as when a cable is
        // plugged: which port blocks is then the vectors' choice alone.
        lan.set_segment_up(r.closing_link, false);
        lan.start();
        int t = seconds_until(lan, 5, [&] {
            return forwarding(lan, r.b[0], 1) && forwarding(lan, r.b[0], 2) &&
                   forwarding(lan, r.b[1], 1) && forwarding(lan, r.b[2], 1);
        });
        EXPECT_GE(t, 0) << "root ports and the root's designated ports forward quickly";
        EXPECT_LT(t, 3);
        lan.tick(int{2 * FORWARD_DELAY});

        lan.bridge(r.b[2]).states.clear();
        lan.set_segment_up(r.closing_link, true);
        int closed = lan.seconds();
        stp_port *facing_port = lan.port(r.b[1], 2);
        uint32_t heard = facing_port->rx_rstp_bpdu_cnt;
        int last_heard = closed;
        int facing = seconds_until(lan, int{2 * FORWARD_DELAY} + 2, [&] {
            if (facing_port->rx_rstp_bpdu_cnt != heard) {
                heard = facing_port->rx_rstp_bpdu_cnt;
                last_heard = lan.seconds();
            }
            return facing_port->forwarding != 0;
        });
        EXPECT_EQ(role_of(lan, r.b[2], 2), AlternatePort);
        EXPECT_EQ(role_of(lan, r.b[1], 2), DesignatedPort);
        // The designated port facing the Alternate got no agreement.
        if (auto_edge) {
            int quiet = lan.seconds() - last_heard;
            EXPECT_GE(quiet, 5) << "edge 5 s after the last BPDU";
            EXPECT_LE(quiet, 6);
            EXPECT_GE(facing, 0);
            EXPECT_EQ(facing_port->operEdge, 1u);
        } else {
            EXPECT_GE(facing, 0);
            EXPECT_GE(lan.seconds() - closed, int{2 * FORWARD_DELAY}) << "by the forward delay";
            EXPECT_LE(lan.seconds() - closed, int{2 * FORWARD_DELAY} + 1);
            EXPECT_EQ(lan.port(r.b[1], 2)->operEdge, 0u);
        }
        lan.tick(10);
        EXPECT_EQ(role_of(lan, r.b[2], 2), AlternatePort);
        EXPECT_FALSE(forwarding(lan, r.b[2], 2)) << "the Alternate keeps discarding";
        for (const auto &c : lan.bridge(r.b[2]).states) {
            EXPECT_NE(c.port, 2) << "the Alternate's state never changed: " << c.reason;
        }
    }
}

TEST(Lan, AFailedRootLinkMovesTheRootPortToTheAlternateAtOnce)
{
    ring r(true);
    sim_lan &lan = r.lan;
    lan.start();
    lan.tick(10);
    ASSERT_EQ(role_of(lan, r.b[2], 2), AlternatePort);
    stpm *b2 = lan.instance(r.b[2]);
    uint32_t changes = b2->Topo_Change_Count;
    for (int b : r.b)
        lan.bridge(b).traps.clear();

    lan.set_segment_up(r.far_link, false);
    int t = seconds_until(lan, 5, [&] { return forwarding(lan, r.b[2], 2); });
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 3) << "without waiting for the forward delay";
    EXPECT_EQ(role_of(lan, r.b[2], 2), RootPort);
    lan.tick(3);
    EXPECT_EQ(b2->Topo_Change_Count, changes + 1) << "the change is detected once";
    for (int b : r.b)
        for (const auto &trap : lan.bridge(b).traps)
            EXPECT_NE(trap.port, 0) << "no new-root trap on bridge " << b;
}

TEST(Lan, ASilentRootAgesOutAndTheNextBecomesRoot)
{
    ring r(true);
    sim_lan &lan = r.lan;
    lan.start();
    lan.tick(10);
    lan.mute(r.b[0], true);
    const bridge_id &next = lan.instance(r.b[1])->BrId;
    int t = seconds_until(lan, 15, [&] {
        return !STP_VECT_compare_bridge_id(&lan.instance(r.b[1])->rootPrio.root_bridge, &next) &&
               !STP_VECT_compare_bridge_id(&lan.instance(r.b[2])->rootPrio.root_bridge, &next);
    });
    // 3 x Hello after its last BPDU, which came up to one Hello before.
    EXPECT_GE(t, 4);
    EXPECT_LE(t, 7);
    bool new_root_trap = false;
    for (const auto &trap : lan.bridge(r.b[1]).traps)
        new_root_trap |= trap.port == 0;
    EXPECT_TRUE(new_root_trap);
}

size_t count_type(const std::vector<stub_bridge::frame> &frames, uint8_t type, size_t from = 0)
{
    size_t n = 0;
    for (size_t i = from; i < frames.size(); i++)
        n += frames[i].bytes[BPDU_TYPE] == type;
    return n;
}

TEST(Lan, ALegacyNeighbourIsAnsweredInItsOwnProtocol)
{
    sim_lan lan;
    int rstp = lan.add_bridge(1, 0x1000, {1});
    int legacy = lan.add_bridge(2, 0x2000, {1});
    lan.set_force_version(legacy, 0);
    lan.connect({{rstp, 1}, {legacy, 1}});
    lan.start();
    stp_port *p = lan.port(rstp, 1);
    EXPECT_EQ(p->sendRSTP, 0u) << "falls back on the first configuration BPDU";
    EXPECT_EQ(p->migrate->State, SENDING_STP);
    auto &tx_rstp = lan.bridge(rstp).frames;
    auto &tx_legacy = lan.bridge(legacy).frames;
    size_t after_fallback = tx_rstp.size();

    int t = seconds_until(lan, int{3 * FORWARD_DELAY}, [&] { return forwarding(lan, rstp, 1); });
    EXPECT_GE(t, int{2 * FORWARD_DELAY}) << "no agreement from an STP bridge";
    EXPECT_LE(t, int{2 * FORWARD_DELAY} + 1);

    // The legacy root port forwards as well and tells of it by TCN until acknowledged.
    int acked = seconds_until(lan, int{2 * FORWARD_DELAY} + 4, [&] {
        for (const auto &f : tx_rstp)
            if (f.bytes[BPDU_TYPE] == BPDU_CONFIG_TYPE &&
                (f.bytes[BPDU_FLAGS] & TOPOLOGY_CHANGE_ACK_BIT))
                return true;
        return false;
    });
    EXPECT_GE(acked, 0) << "a TCN is answered with 0x80 in a configuration BPDU";
    EXPECT_GE(count_type(tx_legacy, BPDU_TOPO_CHANGE_TYPE), 1u);
    EXPECT_EQ(count_type(tx_rstp, BPDU_RSTP, after_fallback), 0u);
    lan.tick(1);
    size_t tcns = count_type(tx_legacy, BPDU_TOPO_CHANGE_TYPE);
    lan.tick(10);
    EXPECT_EQ(count_type(tx_legacy, BPDU_TOPO_CHANGE_TYPE), tcns)
        << "no TCN after the acknowledgement";
}

TEST(Lan, APortThatSawRstpKeepsItUntilTheMigrationTimeRunsOut)
{
    sim_lan lan;
    int rstp = lan.add_bridge(1, 0x1000, {1});
    int later_legacy = lan.add_bridge(2, 0x2000, {1});
    lan.connect({{rstp, 1}, {later_legacy, 1}});
    lan.start();
    stp_port *p = lan.port(rstp, 1);
    ASSERT_GT(p->rx_rstp_bpdu_cnt, 0u);
    lan.set_force_version(later_legacy, 0);
    int t = seconds_until(lan, 10, [&] { return p->sendRSTP == 0; });
    // mdelayWhile (3 s from the start) runs out first; then the next
    // configuration BPDU, at most a Hello later, switches.
    EXPECT_GE(t, 3) << "not on the first configuration BPDU";
    EXPECT_LE(t, 5);
}

TEST(Lan, APortWithoutNeighbourTurnsEdgeAndLosesItOnItsFirstBpdu)
{
    sim_lan lan;
    int a = lan.add_bridge(1, 0x1000, {1});
    int quiet = lan.add_bridge(2, 0x2000, {1});
    lan.connect({{a, 1}, {quiet, 1}});
    lan.mute(quiet, true);
    lan.start();
    int t = seconds_until(lan, 10, [&] { return lan.port(a, 1)->operEdge != 0; });
    EXPECT_EQ(t, 5);
    lan.tick(1);
    EXPECT_TRUE(forwarding(lan, a, 1));
    EXPECT_EQ(lan.port(a, 1)->edge->State, EDGE);

    lan.mute(quiet, false);
    lan.tick(2);
    EXPECT_EQ(lan.port(a, 1)->operEdge, 0u);
    EXPECT_EQ(lan.port(a, 1)->edge->State, NOT_EDGE);
}

TEST(Lan, TwoPortsOnASharedSegmentAreDesignatedAndBackup)
{
    sim_lan lan;
    int a = lan.add_bridge(1, 0x1000, {1, 2});
    int other = lan.add_bridge(2, 0x2000, {1});
    lan.connect({{a, 1}, {a, 2}, {other, 1}});
    lan.start();
    lan.tick(5);
    EXPECT_EQ(role_of(lan, a, 1), DesignatedPort);
    EXPECT_EQ(role_of(lan, a, 2), BackupPort);
    EXPECT_EQ(role_of(lan, other, 1), RootPort);
    EXPECT_EQ(lan.port(a, 1)->operPointToPointMac, 0u) << "a shared segment is half duplex";
}

// Bridge b reaches the root x over a fast link and is designated on a shared
// segment with c, which has a slow link of its own to x: b's first port
// there is Designated, its second, of a faster link, Backup. When b loses
// the fast link, its root path runs through c and the faster second port
// becomes b's root port. It must not forward at once: a port that was
// Backup within the last two hello times may still see frames of its own
// bridge on the segment (the recent-backup timer), so it waits for that
// timer before the quick forward.
TEST(Lan, AFormerBackupPortWaitsOutTheRecentBackupTimeBeforeForwarding)
{
    sim_lan lan;
    int x = lan.add_bridge(1, 0x1000, {1, 2});
    int b = lan.add_bridge(2, 0x2000, {1, 2, 3});
    int c = lan.add_bridge(3, 0x3000, {1, 2});
    int fast = lan.connect({{x, 1}, {b, 3}}, 1000);
    lan.connect({{b, 1}, {b, 2}, {c, 1}});
    lan.bridge(b).links[2].speed = 1000;
    lan.connect({{x, 2}, {c, 2}}, 10);
    lan.start();
    lan.tick(FORWARD_DELAY * 3);
    ASSERT_EQ(role_of(lan, b, 3), RootPort);
    ASSERT_EQ(role_of(lan, b, 1), DesignatedPort);
    ASSERT_EQ(role_of(lan, b, 2), BackupPort);
    ASSERT_EQ(role_of(lan, c, 1), RootPort);

    lan.set_segment_up(fast, false);
    int became_root = seconds_until(lan, 5, [&] { return role_of(lan, b, 2) == RootPort; });
    ASSERT_GE(became_root, 0);
    // The timer may have lost its first second before the role changed.
    const int recent_backup = 2 * HELLO_TIME - 1;
    int t = seconds_until(lan, static_cast<int>(FORWARD_DELAY), [&] { return forwarding(lan, b, 2); });
    EXPECT_GE(t, recent_backup) << "forwarding before the recent-backup time ran out";
    EXPECT_LT(t, static_cast<int>(FORWARD_DELAY) - 1) << "the quick forward once it ran out";
    EXPECT_EQ(role_of(lan, b, 2), RootPort);
}

TEST(Lan, AScenarioRunTwiceRecordsTheSameLog)
{
    std::string logs[2];
    for (std::string &log : logs) {
        ring r(true);
        r.lan.start();
        r.lan.tick(8);
        r.lan.set_segment_up(r.far_link, false);
        r.lan.tick(4);
        log = r.lan.log();
    }
    EXPECT_FALSE(logs[0].empty());
    EXPECT_EQ(logs[0], logs[1]);
}

}  // namespace
