// The port machines one at a time: classification of received BPDUs, the
// information age, root times, topology change values and flushes,
// migration, path cost and point-to-point.
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/transmit.h"

#include "stub_bridge.h"
#include "testlog.h"

#include <gtest/gtest.h>

namespace {

// Gives each test one started instance with three ports and then lets it drive a single machine by
// hand. A test writes the port fields a machine reads, runs one entry or one check, and compares
// the fields it wrote. The tests poke state directly, so each must set all the inputs its result
// depends on.
class Machines : public stub_fixture {
protected:
    void SetUp() override
    {
        s = bridge.make_instance(0, "DSTi", {1, 2, 3});
        ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
        STP_stpm_start(s);
        p = stub_find_port(s, 1);
        // The start may have flushed and logged already. The tests look at flushes[0] and search
        // the log, so both have to begin empty.
        bridge.flushes.clear();
        testlog::clear();
    }

    // Runs one entry of a machine in the given state.
    static void enter(state_mach *m, uint32_t state)
    {
        // The entry acts on State, so State is set first. An entry may run on to a further state
        // by itself: P2P_RECOMPUTE ends in P2P_STABLE and PCOST_AUTO in PCOST_STABLE.
        m->State = state;
        m->enter_state(m);
    }

    stpm *s = nullptr;
    stp_port *p = nullptr;
};

const bridge_id other_bridge = {0x8000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x09}};
// A lower identifier wins, so priority 0x1000 beats the 0x8000 of other_bridge.
const bridge_id better_root = {0x1000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

TEST_F(Machines, ReceivedBpdusAreClassified)
{
    stp_vector recorded;
    STP_VECT_create(&recorded, &better_root, 100, &other_bridge, 0x8005, p->port_id);
    const stp_times times = {.MessageAge = 1, .MaxAge = 20, .ForwardDelay = 15, .HelloTime = 2};
    // Variations on the recorded cost of 100: better has 50, worse has 200 from the same sender,
    // elsewhere comes from a higher bridge address with 300, and other_port differs in bridge_port
    // alone.
    stp_vector better = recorded, worse = recorded, elsewhere = recorded, other_port = recorded;
    better.root_path_cost = 50;
    worse.root_path_cost = 200;
    elsewhere.design_bridge.addr[5] = 0x0a;
    elsewhere.root_path_cost = 300;
    other_port.bridge_port = 0x8099;

    // In the flags, 0x0c, 0x08 and 0x04 are the designated, root and alternate roles, 0x40 is the
    // agreement and 0x80 the topology change acknowledgement. The cases come in near pairs that
    // differ in one input, so a wrong class points at the rule that broke.
    struct {
        const char *name;
        uint8_t type, flags;
        stp_vector msg;
        bool times_changed, p2p;
        uint32_t expected;
        stp_bool put_off;
    } cases[] = {
        {"a better vector is superior", 0x00, 0x00, better, false, true, SuperiorDesignateMsg, 0},
        {"the same again is repeated", 0x02, 0x0c, recorded, false, true, RepeatedDesignateMsg, 0},
        {"the same port worse, with new times, is superior and put off", 0x02, 0x0c, worse, true,
         true, SuperiorDesignateMsg, 1},
        {"the same port worse, same times, is other", 0x02, 0x0c, worse, false, true, OtherMsg, 0},
        {"an acknowledgement from the same port is repeated whatever its vector", 0x00, 0x80,
         worse, true, true, RepeatedDesignateMsg, 0},
        {"a worse designated bridge is other", 0x02, 0x0c, elsewhere, false, true, OtherMsg, 0},
        {"an agreeing root message is confirmed on point-to-point", 0x02, 0x48, other_port, false,
         true, ConfirmedRootMsg, 0},
        {"not on a shared link", 0x02, 0x48, other_port, false, false, OtherMsg, 0},
        {"not without the agreement flag", 0x02, 0x08, recorded, false, true, OtherMsg, 0},
        {"an alternate's BPDU is other", 0x02, 0x04, better, false, true, OtherMsg, 0},
        {"a TCN is other", 0x80, 0x00, better, false, true, OtherMsg, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        p->portPrio = recorded;
        p->portTimes = times;
        // One case ends with putOffNewInfo at 1; without the reset the value would leak into the
        // next case.
        p->putOffNewInfo = 0;
        p->rcvdTcn = p->rcvdTc = p->rcvdTcAck = 0;
        p->operPointToPointMac = c.p2p;
        p->msgBpduType = c.type;
        p->msgBpduVersion = c.type == BPDU_RSTP ? 2 : 0;
        p->msgFlags = c.flags;
        p->msgPrio = c.msg;
        p->msgTimes = times;
        // Message age 2 against the recorded 1. For the worse vector this alone decides between
        // superior with the put-off and other.
        if (c.times_changed)
            p->msgTimes.MessageAge++;
        // Receiving consumes the BPDU: the flag set here must be 0 after the entry.
        p->rcvdBpdu = 1;
        enter(p->info, INFO_RECEIVE);
        EXPECT_EQ(p->rcvdMsg, c.expected);
        EXPECT_EQ(p->putOffNewInfo, c.put_off);
        EXPECT_EQ(p->rcvdBpdu, 0u);
        // The flags are recorded apart from the class: a TCN sets rcvdTcn although it is
        // classified as other.
        EXPECT_EQ(p->rcvdTcn, c.type == 0x80 ? 1u : 0u);
        EXPECT_EQ(p->rcvdTcAck, c.flags & 0x80 ? 1u : 0u);
        EXPECT_EQ(p->rcvdSTP, c.type != BPDU_RSTP ? 1u : p->rcvdSTP);
    }
}

TEST_F(Machines, AProposalCountsOnlyOnAPointToPointLink)
{
    p->msgBpduType = BPDU_RSTP;
    p->msgPortRole = RSTP_PORT_ROLE_DESGN;
    // Proposal bit 0x02 together with the designated role 0x0c; the two calls below then differ
    // only in the link type.
    p->msgFlags = 0x0e;
    p->operPointToPointMac = 1;
    EXPECT_EQ(STP_info_record_proposed(p->info), 1);
    p->operPointToPointMac = 0;
    EXPECT_EQ(STP_info_record_proposed(p->info), 0);

    // Half duplex with the automatic setting is not point-to-point.
    bridge.links[1].full_duplex = false;
    // With 2 the result follows the duplex of the link, with 0 point-to-point is forced whatever
    // the duplex.
    p->adminPointToPointMac = 2;
    enter(p->p2p, P2P_RECOMPUTE);
    EXPECT_EQ(p->operPointToPointMac, 0u);
    EXPECT_EQ(p->p2p->State, P2P_STABLE);
    STP_VECT_create(&p->msgPrio, &better_root, 0, &other_bridge, 0x8001, p->port_id);
    p->msgTimes = p->portTimes;
    // msgFlags still carries the proposal from above, so it is the shared link that must keep
    // proposed at 0.
    enter(p->info, INFO_SUPERIOR);
    EXPECT_EQ(p->proposed, 0u);
    p->adminPointToPointMac = 0;
    enter(p->p2p, P2P_RECOMPUTE);
    EXPECT_EQ(p->operPointToPointMac, 1u) << "forced";
}

TEST_F(Machines, ReceivedInformationAges)
{
    struct {
        uint16_t max_age, message_age, hello;
        // The expected values are the smaller of 3 x Hello and MaxAge - MessageAge - 1: 20/2 gives
        // min(6, 17) = 6, 20/16 gives min(6, 3) = 3, and 20/19 leaves 0, information that is
        // already too old.
        uint32_t expected;
    } cases[] = {{20, 19, 2, 0}, {20, 2, 2, 6}, {20, 16, 2, 3}, {10, 9, 2, 0}, {10, 8, 2, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.max_age << "/" << c.message_age);
        // The log line of an expired case must not be found by the next one, which expects none.
        testlog::clear();
        // A value no case expects, so that an expected 0 proves the timer was written.
        p->rcvdInfoWhile = 99;
        p->portTimes = {.MessageAge = c.message_age, .MaxAge = c.max_age, .ForwardDelay = 15,
                        .HelloTime = c.hello};
        STP_info_updt_rcvd_info_while(p->info);
        EXPECT_EQ(p->rcvdInfoWhile, c.expected);
        EXPECT_EQ(testlog::contains("rcvdInfoWhile=null !\n"), c.expected == 0);
    }
}

TEST_F(Machines, ARootPortAgesTheRootTimesByMaxAge)
{
    // The increment is MaxAge / 16 rounded to the nearest second but at least 1: 20 gives 1, 40
    // gives 2.5 and so 3, and 6 gives 0.375, raised to 1.
    for (auto [max_age, added] : {std::pair<uint16_t, int>{20, 1}, {40, 3}, {6, 1}}) {
        SCOPED_TRACE(max_age);
        p->infoIs = Received;
        STP_VECT_create(&p->portPrio, &better_root, 0, &other_bridge, 0x8001, p->port_id);
        p->portTimes = {.MessageAge = 2, .MaxAge = max_age, .ForwardDelay = 15, .HelloTime = 2};
        enter(s->rolesel, ROLE_SELECTION);
        EXPECT_EQ(s->rootPortId, p->port_id);
        EXPECT_EQ(s->rootTimes.MessageAge, 2 + added);
        // The received vector has cost 0, so the root path cost is exactly what the receiving port
        // adds.
        EXPECT_EQ(s->rootPrio.root_path_cost, p->operPCost);
        EXPECT_EQ(p->selectedRole, RootPort);
        // The designated ports hand on the aged times, not those received, so message age grows
        // with each bridge passed.
        EXPECT_EQ(stub_find_port(s, 2)->designTimes.MessageAge, 2 + added);
    }
}

TEST_F(Machines, LosingTheRootPortRaisesTheNewRootTrap)
{
    p->infoIs = Received;
    STP_VECT_create(&p->portPrio, &better_root, 0, &other_bridge, 0x8001, p->port_id);
    enter(s->rolesel, ROLE_SELECTION);
    // Gaining a root port is no reason for the trap; only the second selection, where the bridge
    // itself becomes root, raises it.
    EXPECT_EQ(s->newRootTrap, 0u);
    EXPECT_TRUE(testlog::contains("brige DSTi new root port: p1\n"));
    // Aged information no longer counts as a candidate. Port 1 held the only better vector, so no
    // root port is left.
    p->infoIs = Aged;
    enter(s->rolesel, ROLE_SELECTION);
    EXPECT_EQ(s->rootPortId, 0);
    EXPECT_EQ(s->newRootTrap, 1u);
    EXPECT_TRUE(testlog::contains("brige DSTi became root\n"));
    EXPECT_EQ(p->selectedRole, DesignatedPort);
    // The port still holds the old root's vector; updtInfo asks for it to be replaced by the
    // designated one.
    EXPECT_EQ(p->updtInfo, 1u);
}

TEST_F(Machines, TopologyChangeTimeDependsOnTheLink)
{
    p->sendRSTP = 1;
    p->operPointToPointMac = 1;
    // Twice the Hello time of 2. The short time needs both RSTP and point-to-point; the calls
    // below take away one of them at a time and get 35, which is MaxAge 20 plus ForwardDelay 15.
    EXPECT_EQ(STP_topoch_new_tc_while(p->topoch), 4u);
    p->operPointToPointMac = 0;
    EXPECT_EQ(STP_topoch_new_tc_while(p->topoch), 35u);
    p->operPointToPointMac = 1;
    p->sendRSTP = 0;
    EXPECT_EQ(STP_topoch_new_tc_while(p->topoch), 35u);
}

TEST_F(Machines, FlushesLeaveOutEdgePortsAndAskTheOthersToPropagate)
{
    stp_port *p2 = stub_find_port(s, 2), *p3 = stub_find_port(s, 3);
    // Port 1 is the one whose machine flushes. include_self adds it to the set, but its own edge
    // status can still take it out.
    struct {
        const char *name;
        stp_bool self_edge, p2_edge, p3_edge;
        int include_self;
        std::vector<int> flushed;  // empty: no call
    } cases[] = {
        {"detected: the others", 0, 0, 0, 0, {2, 3}},
        {"notified: all", 0, 0, 0, 1, {1, 2, 3}},
        {"an edge port is never flushed", 0, 1, 0, 1, {1, 3}},
        {"nor the own port when edge", 1, 0, 0, 1, {2, 3}},
        {"only edge ports left: no call", 0, 1, 1, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bridge.flushes.clear();
        p->operEdge = c.self_edge;
        p2->operEdge = c.p2_edge;
        p3->operEdge = c.p3_edge;
        p->tcProp = p2->tcProp = p3->tcProp = 0;
        STP_topoch_flush(p->topoch, "X", c.include_self);
        EXPECT_EQ(p->tcProp, 0u);
        // Propagation is asked of the other ports even when they are edge ports; being edge only
        // keeps a port out of the flush.
        EXPECT_EQ(p2->tcProp, 1u);
        EXPECT_EQ(p3->tcProp, 1u);
        if (c.flushed.empty()) {
            EXPECT_TRUE(bridge.flushes.empty());
            continue;
        }
        ASSERT_EQ(bridge.flushes.size(), 1u);
        // Compares membership in both directions, so a port flushed by mistake fails as well as
        // one left out.
        for (int i = 1; i <= 3; i++)
            EXPECT_EQ(stp_bmp_has(&bridge.flushes[0].ports, i),
                      std::find(c.flushed.begin(), c.flushed.end(), i) != c.flushed.end())
                << i;
    }
}

TEST_F(Machines, ATcnOnADesignatedPortIsAcknowledgedAndFlushesItToo)
{
    p->role = DesignatedPort;
    p->rcvdTcn = 1;
    p->topoch->State = TCACTIVE;
    // The check chooses the next state and the entry carries it out. From TCACTIVE the TCN leads
    // through the notified states and back, hence the unchanged State below.
    ASSERT_EQ(p->topoch->check_conditions(p->topoch), 1u);
    p->topoch->enter_state(p->topoch);
    EXPECT_EQ(p->topoch->State, TCACTIVE);
    EXPECT_EQ(p->tcAck, 1u);
    // Compared with the function's own result, so the test holds for either link type.
    EXPECT_EQ(p->tcWhile, STP_topoch_new_tc_while(p->topoch));
    ASSERT_EQ(bridge.flushes.size(), 1u);
    EXPECT_EQ(bridge.flushes[0].reason, "NOTIFIED_TC");
    EXPECT_TRUE(stp_bmp_has(&bridge.flushes[0].ports, 1));

    // Leaving the active topology flushes again and ends inactive.
    p->role = AlternatePort;
    ASSERT_EQ(p->topoch->check_conditions(p->topoch), 1u);
    p->topoch->enter_state(p->topoch);
    EXPECT_EQ(p->topoch->State, INACTIVE);
    EXPECT_EQ(p->tcWhile, 0u);
    // The list still holds the earlier flush, so the newest is taken from its end.
    EXPECT_EQ(bridge.flushes.back().reason, "TCFLUSH");
}

TEST_F(Machines, MigrationFollowsTheNeighbour)
{
    struct {
        const char *name;
        uint32_t state, rx_rstp, mdelay, force_version;
        stp_bool rcvd_stp, mcheck;
        // BEGIN stands for a check that returns 0. Waiting for mdelayWhile is not such a case: it
        // counts as a move from SENDING_RSTP into SENDING_RSTP again.
        uint32_t expected;  // state after the check; BEGIN: no move
    } cases[] = {
        {"first configuration BPDU, never RSTP", SENDING_RSTP, 0, 3, 2, 1, 0, SEND_STP},
        {"RSTP seen: wait for mdelayWhile", SENDING_RSTP, 4, 2, 2, 1, 0, SENDING_RSTP},
        {"RSTP seen, mdelayWhile out", SENDING_RSTP, 4, 0, 2, 1, 0, SEND_STP},
        {"STP forced", SENDING_RSTP, 4, 0, 0, 0, 0, SEND_STP},
        {"mcheck returns to RSTP", SENDING_STP, 0, 2, 2, 0, 1, SEND_RSTP},
        {"quiet", SENDING_RSTP, 4, 0, 2, 0, 0, BEGIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        p->migrate->State = c.state;
        p->rx_rstp_bpdu_cnt = c.rx_rstp;
        p->mdelayWhile = c.mdelay;
        s->ForceVersion = c.force_version;
        p->rcvdSTP = c.rcvd_stp;
        p->rcvdRSTP = 0;
        p->mcheck = c.mcheck;
        // Only the check runs here, no entry, so State shows the state that was chosen before its
        // entry can move on.
        uint32_t moved = p->migrate->check_conditions(p->migrate);
        EXPECT_EQ(moved, c.expected == BEGIN ? 0u : 1u);
        if (c.expected != BEGIN) {
            EXPECT_EQ(p->migrate->State, c.expected);
        }
    }
    s->ForceVersion = STP_FORCE_RSTP;
}

TEST_F(Machines, PathCostComesFromTheSpeedOrTheConfiguration)
{
    // The table cost is divided by the factor: 200000 / 4 = 50000. A factor of 0 counts as 1, and
    // 1 / 4 would round down to 0, so the result is held at 1.
    struct {
        const char *name;
        int speed, factor;
        uint32_t expected;
    } cases[] = {
        {"100 Mb/s", 100, 1, 200000},    {"factor 4", 100, 4, 50000},
        {"factor 0", 100, 0, 200000},    {"10 Mb/s", 10, 1, 2000000},
        {"9 Mb/s", 9, 1, 20000000},      {"1 Gb/s", 1000, 1, 20000},
        {"beyond the table", 20000000, 1, 1}, {"never below 1", 20000000, 4, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bridge.links[1].speed = c.speed;
        bridge.links[1].factor = c.factor;
        enter(p->pcost, PCOST_AUTO);
        EXPECT_EQ(p->operPCost, c.expected);
        EXPECT_EQ(p->usedSpeed, static_cast<uint32_t>(c.speed));
        EXPECT_EQ(p->pcost->State, PCOST_STABLE);
        EXPECT_EQ(p->reselect, 1u);
    }

    p->adminPCost = 1234;
    p->pcost->State = PCOST_STABLE;
    // Uses the update instead of enter(), so the machine has to notice the changed configuration
    // from its stable state.
    STP_stpm_update(s);
    EXPECT_EQ(p->operPCost, 1234u);
    // No link has this speed, so the automatic setting later sees a difference and computes the
    // cost anew.
    EXPECT_EQ(p->usedSpeed, ~0u);
    p->adminPCost = 0;  // back to automatic: FORCE left usedSpeed unknown
    STP_stpm_update(s);
    // The link is still as the last case left it, speed 20000000 and factor 4, hence 1 again.
    EXPECT_EQ(p->operPCost, 1u);
}

}  // namespace
