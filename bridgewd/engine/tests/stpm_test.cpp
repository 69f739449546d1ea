// Instances and ports: lifecycle, machine lists, traces, the stepping loop
// and the one-second tick.
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/stpm.h"

#include "stub_bridge.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lifecycle = stub_fixture;

// Drives STP instances through the engine calls against a stub switch that records port states,
// flushes and traps, then checks the fields left on the instance and its ports. Tests build an
// instance with make_instance, change its state with STP_stpm_enable and play seconds with
// STP_stpm_one_second, often after writing port timers or flags by hand. Instance 0 stays in BEGIN
// until STP_stpm_start is called, while the other enabled instances tested here start inside the
// enable call. GoogleTest builds a new fixture for each test, so instances and recorded calls do
// not carry over.
std::vector<std::string> machine_names(const stp_port *port)
{
    std::vector<std::string> names;
    for (const state_mach *m = port->machines; m; m = m->next)
        names.emplace_back(m->name);
    return names;
}

TEST_F(Lifecycle, AnInstanceWithoutPortsStaysDisabled)
{
    stpm *s = bridge.make_instance(1, "X", {});
    // With an empty port list the enable fails and admin_state stays disabled. The bridge id takes
    // its address from a port, so without ports STP_compute_bridge_id has nothing to choose and
    // returns null.
    EXPECT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_There_Are_No_Ports);
    EXPECT_EQ(s->admin_state, STP_DISABLED);
    EXPECT_EQ(STP_compute_bridge_id(s), nullptr);
}

TEST_F(Lifecycle, CreateSetsTheTestFieldsAndOnlyRoleSelection)
{
    stpm *s = bridge.make_instance(3, "", {});
    EXPECT_EQ(STP_stpm_get_the_list(), s);
    EXPECT_EQ(s->sttx_numbf, 0);
    EXPECT_EQ(s->sttx_timet, 2);
    EXPECT_EQ(s->sttx_countdown, -1);
    EXPECT_EQ(s->sttx_type, 0u);
    ASSERT_NE(s->machines, nullptr);
    EXPECT_STREQ(s->machines->name, "rolesel");
    EXPECT_EQ(s->machines->next, nullptr);
    EXPECT_STREQ(STP_stpm_trace_name(s), "Glbl");
    stpm *t = bridge.make_instance(4, "DSTi", {});
    EXPECT_EQ(STP_stpm_get_the_list(), t);
    EXPECT_EQ(t->next, s);
}

TEST_F(Lifecycle, InstanceZeroIsEnabledButNotStarted)
{
    // Port 2 is created first here, so taking the address of the first created port would fail the
    // check for port 1 below.
    stpm *s = bridge.make_instance(0, "DSTi", {2, 1});
    ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
    EXPECT_EQ(s->admin_state, STP_ENABLED);
    auto mac1 = bridge.port_mac(1);
    EXPECT_EQ(0, memcmp(s->BrId.addr, mac1.data(), 6)) << "the lowest port's address";
    stp_vector root;
    // The expected root priority names the bridge itself as root and as designated bridge, at cost
    // 0 with both port ids 0: before any BPDU arrives the bridge takes itself for the root.
    STP_VECT_create(&root, &s->BrId, 0, &s->BrId, 0, 0);
    EXPECT_EQ(STP_VECT_compare_vector(&s->rootPrio, &root, 1), 0);
    EXPECT_EQ(s->rootTimes.MaxAge, 20);
    EXPECT_EQ(s->rootTimes.MessageAge, 0);
    EXPECT_TRUE(bridge.flushes.empty());
    for (stp_port *p = s->ports; p; p = p->next)
        EXPECT_EQ(p->transmit->State, BEGIN);
    EXPECT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK) << "already enabled";

    STP_stpm_start(s);
    ASSERT_EQ(bridge.flushes.size(), 1u);
    EXPECT_EQ(bridge.flushes[0].reason, "start stpm");
    EXPECT_TRUE(testlog::contains("clearFDB\n (all, start stpm[0])\n"));
    for (stp_port *p = s->ports; p; p = p->next)
        EXPECT_EQ(p->transmit->State, IDLE);
}

TEST_F(Lifecycle, AnotherInstanceStartsWhenEnabled)
{
    stpm *s = bridge.make_instance(7, "V7", {1});
    ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
    // The single flush shows that enabling alone ran the start; instance 0 sees no flush until
    // STP_stpm_start.
    EXPECT_EQ(bridge.flushes.size(), 1u);
    EXPECT_EQ(s->ports->transmit->State, IDLE);
}

TEST_F(Lifecycle, StopLeavesEveryPortForwardingAsNonStp)
{
    stpm *s = bridge.make_instance(5, "V5", {1, 2, 3});
    ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
    bridge.states.clear();
    ASSERT_EQ(STP_stpm_enable(s, STP_DISABLED), STP_OK);
    EXPECT_EQ(s->admin_state, STP_DISABLED);
    for (stp_port *p = s->ports; p; p = p->next) {
        EXPECT_EQ(p->role, NonStpPort);
        EXPECT_EQ(p->selectedRole, NonStpPort);
        EXPECT_EQ(p->forward, 1u);
    }
    ASSERT_EQ(bridge.states.size(), 3u);
    for (const auto &c : bridge.states) {
        EXPECT_EQ(c.state, STP_PORT_FORWARDING);
        EXPECT_EQ(c.reason, "Stp_Stop");
    }
}

TEST_F(Lifecycle, TestModeBlocksEveryPort)
{
    stpm *s = bridge.make_instance(5, "V5", {1, 2});
    ASSERT_EQ(STP_stpm_enable(s, STP_TEST), STP_OK);
    ASSERT_EQ(bridge.states.size(), 2u);
    for (const auto &c : bridge.states) {
        EXPECT_EQ(c.state, STP_PORT_BLOCKING);
        EXPECT_EQ(c.reason, "Stp_Test");
    }
    testlog::clear();
    STP_stpm_one_second(s);
    EXPECT_TRUE(testlog::contains("sTP_stpm_one_second: STP_TEST\n"));
    s->admin_state = 7;
    STP_stpm_one_second(s);
    EXPECT_TRUE(testlog::contains("sTP_stpm_one_second: unknown state 7\n"));
}

TEST_F(Lifecycle, PortsAndMachinesSitInReverseCreationOrder)
{
    stpm *s = bridge.make_instance(0, "DSTi", {1, 2, 3});
    EXPECT_EQ(s->ports->port_index, 3u);
    EXPECT_EQ(s->ports->next->next->port_index, 1u);
    stp_port *p = s->ports;
    // New machines go to the head of the port's list, so transmit was created first and info last.
    EXPECT_EQ(machine_names(p), (std::vector<std::string>{"info", "edge", "pcost", "p2p",
                                                          "roletrns", "sttrans", "migrate",
                                                          "topoch", "transmit"}));
    EXPECT_EQ(p->info, p->machines);
    EXPECT_EQ(p->sttrans->debug, 1) << "traced from creation";
    EXPECT_EQ(p->transmit->debug, 0);
    // The configured priority 128 is 0x80 in the high byte and the port index 3 fills the low one,
    // giving 0x8003.
    EXPECT_EQ(p->port_id, 0x8003);
    EXPECT_EQ(p->lnkWhile, STP_EDGE_DELAY);
    // The entries of timers point into the port itself, so a loop over them reaches the named
    // fields. Index and field must stay paired, as the tick test relies on index 7.
    EXPECT_EQ(p->timers[0], &p->fdWhile);
    EXPECT_EQ(p->timers[8], &p->lnkWhile);
    EXPECT_STREQ(STP_stpm_get_port_name_by_id(s, 0x8002), "p2");
    EXPECT_STREQ(STP_stpm_get_port_name_by_id(s, 0x8009), "Undef?");
}

TEST_F(Lifecycle, ADuplicatePortIsRefused)
{
    stpm *s = bridge.make_instance(4, "V4", {1});
    testlog::clear();
    EXPECT_EQ(STP_port_create(s, 1), nullptr);
    EXPECT_TRUE(testlog::contains("port p1 is present at id=4\n"));
    EXPECT_EQ(s->ports->next, nullptr);
}

TEST_F(Lifecycle, ANonStpPortForwardsAtOnceAndIsNeverTicked)
{
    // Set before make_instance, because the port reads its configuration while it is created and
    // the two port states below are recorded at that point.
    bridge.cfgs[2].adminNonStp = 1;
    stpm *s = bridge.make_instance(6, "V6", {2});
    ASSERT_EQ(bridge.states.size(), 2u);
    EXPECT_EQ(bridge.states[0].reason, "STP_port_create:Lern");
    EXPECT_EQ(bridge.states[1].reason, "STP_port_create:Forw");
    ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
    stp_port *p = s->ports;
    EXPECT_EQ(p->transmit->State, BEGIN) << "never begun";
    // A running port would count this down to 3 in the next tick. It stays 4, and uptime stays 0,
    // because the tick passes over a non-STP port.
    p->helloWhen = 4;
    STP_stpm_one_second(s);
    EXPECT_EQ(p->helloWhen, 4u);
    EXPECT_EQ(p->uptime, 0u);
}

TEST_F(Lifecycle, TraceSwitchesByNameOrAll)
{
    stpm *s = bridge.make_instance(0, "DSTi", {1});
    stp_port *p = s->ports;
    testlog::clear();
    STP_port_trace_state_machine(p, "nosuch", 1, 0);
    EXPECT_TRUE(testlog::lines().empty());
    STP_port_trace_state_machine(p, "topoch", 1, 0);
    EXPECT_TRUE(testlog::contains(
        "port p1 on DSTi   (inst.=0) trace topoch   (was disabled) now  enabled\n"));
    EXPECT_EQ(p->topoch->debug, 1);
    testlog::clear();
    STP_port_trace_state_machine(p, "all", 1, 0);
    EXPECT_EQ(testlog::count(" trace "), 9);
    for (const state_mach *m = p->machines; m; m = m->next)
        EXPECT_EQ(m->debug, 1) << m->name;
    STP_port_trace_state_machine(p, "all", 0, 0);
    for (const state_mach *m = p->machines; m; m = m->next)
        EXPECT_EQ(m->debug, 0) << m->name;
}

TEST_F(Lifecycle, TheTraceLineNamesMachineInstanceAndPort)
{
    stpm *s = bridge.make_instance(0, "", {1});
    stp_port *p = s->ports;
    state_mach *m = p->transmit;
    m->debug = 1;
    m->State = IDLE;
    testlog::clear();
    STP_state_mach_move(m, TRANSMIT_RSTP);
    STP_state_mach_follow(m, TRANSMIT_INIT);
    // Putting the machine back into BEGIN makes the next move leave BEGIN and the one after it
    // target the state already held; neither adds a line to the three.
    m->State = BEGIN;
    STP_state_mach_move(m, TRANSMIT_INIT);
    STP_state_mach_move(m, TRANSMIT_INIT);
    auto lines = testlog::lines();
    // Nothing out of Begin, nothing onto the same state.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "transmit(Glbl-p1) : IDLE=>TRANSMIT_RSTP\n");
    EXPECT_EQ(lines[1].text, "transmit(Glbl-p1)s: TRANSMIT_RSTP=>TRANSMIT_INIT\n");
    EXPECT_EQ(lines[2].text, "transmit(Glbl-p1): TRANSMIT_INIT=>IDLE\n");
}

TEST_F(Lifecycle, TwoPortsStartingAChangeInOneSecondCountOne)
{
    stpm *s = bridge.make_instance(2, "V2", {1, 2});
    ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
    stp_port *a = s->ports, *b = s->ports->next;
    // The tick takes one off, so a reads 2, 1, 0 and b reads 1, 0 after successive ticks.
    // Topo_Change stays 1 while either runs and falls to 0 at the third tick, when
    // timeSince_Topo_Change starts counting.
    a->tcWhile = 3;
    b->tcWhile = 2;
    STP_stpm_one_second(s);
    EXPECT_EQ(s->Topo_Change, 1u);
    EXPECT_EQ(s->Topo_Change_Count, 1u);
    STP_stpm_one_second(s);  // a runs on
    EXPECT_EQ(s->Topo_Change_Count, 1u);
    EXPECT_EQ(s->timeSince_Topo_Change, 0u);
    STP_stpm_one_second(s);
    EXPECT_EQ(s->Topo_Change, 0u);
    EXPECT_EQ(s->timeSince_Topo_Change, 1u);
    b->tcWhile = 2;
    STP_stpm_one_second(s);
    EXPECT_EQ(s->Topo_Change_Count, 2u);
}

TEST_F(Lifecycle, ANewRootTrapSuppressesTheChangeTrapsOfItsTick)
{
    stpm *s = bridge.make_instance(2, "V2", {1, 2});
    ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
    s->ports->tcTrap = 1;
    s->ports->next->tcTrap = 1;
    s->newRootTrap = 1;
    STP_stpm_one_second(s);
    // One trap for three requests. The tick clears the port's tcTrap although it sent no trap for
    // it, so a suppressed change trap is not made up later.
    ASSERT_EQ(bridge.traps.size(), 1u);
    EXPECT_EQ(bridge.traps[0].port, 0);
    EXPECT_EQ(s->ports->tcTrap, 0u);
    s->ports->tcTrap = 1;
    s->ports->forwarding = 1;
    STP_stpm_one_second(s);
    ASSERT_EQ(bridge.traps.size(), 2u);
    EXPECT_EQ(bridge.traps[1].port, 2);
    EXPECT_EQ(bridge.traps[1].forwarding, 1);
}

TEST_F(Lifecycle, TheTickRunsEveryTimerDown)
{
    stpm *s = bridge.make_instance(2, "V2", {1});
    ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
    stp_port *p = s->ports;
    for (uint32_t *t : p->timers)
        *t = 2;
    // The entry timers[7] is txCount. It is set back to 0 to check that the tick does not take one
    // off zero, which in an unsigned 32-bit field would wrap to 4294967295.
    p->txCount = 0;
    STP_stpm_one_second(s);
    for (int i = 0; i < STP_TIMERS; i++)
        EXPECT_EQ(*p->timers[i], i == 7 ? 0u : 1u) << i;
    EXPECT_EQ(p->uptime, 1u);
}

// Two machines that keep moving each other: the update must give up.
uint32_t flip_check(state_mach *m)
{
    // State 0 moves to 1 and any other state to 0, so the target always differs from the current
    // state and there is a move to make at each check.
    return STP_state_mach_move(m, m->State == 0 ? 1 : 0);
}
void flip_enter(state_mach *) {}
const char *flip_name(int state)
{
    static const char *const names[] = {"FLIP", "FLOP"};
    return STP_state_name(names, 2, state);
}

TEST_F(Lifecycle, MachinesThatNeverSettleAreCutOff)
{
    stpm *s = bridge.make_instance(2, "V2", {1});
    ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
    stp_port *p = s->ports;
    for (int i = 0; i < 2; i++) {
        state_mach *m = STP_state_mach_create(flip_enter, flip_check, flip_name, p, "flip");
        m->next = p->machines;
        p->machines = m;
    }
    testlog::clear();
    int entries = STP_stpm_update(s);
    EXPECT_GT(entries, 0);
    // Both machines are ready to move at any time, so two entries in each pass would overrun this
    // bound for any limit above one.
    EXPECT_LE(entries, STP_UPDATE_MAX_PASSES + 1);
    EXPECT_TRUE(testlog::contains("did not settle"));
}

}  // namespace
