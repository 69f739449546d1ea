// The engine API's instances, ports and configuration: creation and
// deletion, the port set, and the validation of both configuration records.
#include "bridgewd/engine/stp_in.h"

#include "api_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ApiLifecycle = api_fixture;
using ApiConfig = api_fixture;

// Checks the API calls that create, delete and configure instances by their return codes, their
// log lines and the engine records they leave. The fixture supplies instance 0 as s0 with ports 1
// to 4, while ApiLifecycleAlone builds its own context to begin without it. Table tests clear the
// log for each row, make one call and then compare the state too, so that a refusal is shown to
// change nothing. has_port() looks for a port record, which is not the same as a bit in ports_bmp:
// a removed port can lose its record and stay listed by its instance, and several tests turn on
// that difference.
bool has_port(stpm *s, int port_index)
{
    return stub_find_port(s, port_index) != nullptr;
}

TEST_F(ApiLifecycle, RefusalsAndTheirLines)
{
    struct {
        const char *name;
        int vlan_id;
        int type;
        bool with_ports;
        int expected;
        const char *line;
    } const cases[] = {
        {"an invalid type", 1, 3, true, STP_Invalid_Instance_Type,
         "Invalid type=3 for id=1 name=<X>\n"},
        {"tag-based without tags", 1, STP_TAG_BASED, false, STP_Empty_Tag_List, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a line logged by the previous row could satisfy the checks of this one.
        testlog::clear();
        port_bitmap ports = api_ports({3});
        EXPECT_EQ(stp_in_stpm_create(c.vlan_id, "X", c.type, c.with_ports ? &ports : nullptr,
                                     nullptr),
                  c.expected);
        // The text has id 1 and name X written in, so a row with another vlan_id would need its
        // own expected line.
        EXPECT_TRUE(testlog::contains("--- Stp_in_stpm_create(1, X)\n"));
        if (c.line) {
            EXPECT_TRUE(testlog::contains(c.line));
        }
        EXPECT_EQ(find(c.vlan_id), nullptr) << "the new instance is deleted again";
        // The first row asks for port 3, which belongs to instance 0. A create that fails must not
        // leave the port without its record there.
        EXPECT_TRUE(has_port(s0, 3));
    }
}

TEST(ApiLifecycleAlone, AnInstanceOtherThanZeroNeedsInstanceZero)
{
    // A plain TEST with its own stub and scope, because the fixture would already have created
    // instance 0.
    stub_bridge bridge;
    stp_engine_scope scope(&bridge);
    stp_in_init(API_PORTS);
    testlog::clear();
    port_bitmap ports = api_ports({1});
    EXPECT_EQ(stp_in_stpm_create(1, "X", STP_PORT_BASED, &ports, nullptr),
              STP_Invalid_Global_Mode);
    EXPECT_TRUE(testlog::contains("STP_Invalid_Global_Mode\n"));
    // The refused instance must not stay behind in the list.
    EXPECT_EQ(STP_stpm_get_the_list(), nullptr);
}

TEST_F(ApiLifecycle, CreatingAnExistingInstanceSetsItsBridgeBackToTheDefaults)
{
    stpm_cfg cfg{};
    // Each value differs from the default checked below, 4096 against 32768, 30 against 20, 20
    // against 15 and 0 against 2, so a field that is not reset shows up. Together they also pass
    // the timer check, since 2 * (20 - 1) = 38 is not below 30.
    cfg.mask = BR_CFG_PRIO | BR_CFG_AGE | BR_CFG_DELAY | BR_CFG_FORCE_VER;
    cfg.bridge_priority = 4096;
    cfg.max_age = 30;
    cfg.forward_delay = 20;
    cfg.force_version = 0;
    ASSERT_EQ(stp_in_stpm_set_cfg(0, &cfg), STP_OK);
    // Stops the test here if the set had no effect; otherwise the later checks would pass on
    // values that never changed.
    ASSERT_EQ(s0->BrId.prio, 4096);

    port_bitmap all = bridge.all_ports;
    // The code is not STP_OK although the call does its work: it tells the caller that the
    // instance was there already.
    EXPECT_EQ(stp_in_stpm_create(0, "DSTi", STP_PORT_BASED, &all, nullptr),
              STP_Instance_Had_Just_Been_Created);
    EXPECT_EQ(STP_stpm_get_the_list(), s0) << "no second instance";
    ASSERT_EQ(stp_in_stpm_get_cfg(0, &cfg), STP_OK);
    EXPECT_EQ(cfg.bridge_priority, 32768);
    EXPECT_EQ(cfg.max_age, 20);
    EXPECT_EQ(cfg.hello_time, 2);
    EXPECT_EQ(cfg.forward_delay, 15);
    EXPECT_EQ(cfg.force_version, 2);
    EXPECT_EQ(s0->adminDesignatedRxTag, 32768);
    // An empty mask goes with values that are all at their defaults; once the instance is enabled,
    // the same call reports BR_CFG_STATE.
    EXPECT_EQ(cfg.mask, 0u);
}

TEST_F(ApiLifecycle, PortsMoveBetweenInstancesAndBack)
{
    port_bitmap two = api_ports({3, 4});
    ASSERT_EQ(stp_in_stpm_create(1, "one", STP_PORT_BASED, &two, nullptr), STP_OK);
    stpm *s1 = find(1);
    // The instance id is added to the priority: 32768 + 1 = 32769.
    EXPECT_EQ(s1->BrId.prio, 32769) << "id plus the default priority";
    EXPECT_EQ(s1->operDesignatedRxTag, 1);
    EXPECT_TRUE(has_port(s1, 3) && has_port(s1, 4));
    EXPECT_FALSE(has_port(s0, 3) || has_port(s0, 4)) << "taken from instance 0";
    // The record and the bit both leave instance 0, so the port has a single owner.
    EXPECT_FALSE(stp_bmp_has(s0->ports_bmp, 3));
    EXPECT_EQ(stp_in_get_is_stpm_created(1), 1);

    testlog::clear();
    // Port 3 now belongs to instance 1. Ports may be taken from instance 0, but not from another
    // instance, so this create is refused and instance 2 does not remain.
    port_bitmap three = api_ports({3});
    EXPECT_EQ(stp_in_stpm_create(2, "two", STP_PORT_BASED, &three, nullptr),
              STP_Ports_Ovellapping);
    EXPECT_TRUE(testlog::contains("Overl. with inst. #1\n"));
    EXPECT_EQ(find(2), nullptr);

    // Deleting gives ports 3 and 4 back to instance 0, as records and as bits; a second delete
    // finds no instance and says so.
    ASSERT_EQ(stp_in_stpm_delete(1), STP_OK);
    EXPECT_EQ(find(1), nullptr);
    EXPECT_TRUE(has_port(s0, 3) && has_port(s0, 4)) << "instance 0 creates their records again";
    EXPECT_TRUE(stp_bmp_has(s0->ports_bmp, 4));
    EXPECT_EQ(stp_in_stpm_delete(1), STP_Instance_Had_Not_Yet_Been_Created);
}

TEST_F(ApiLifecycle, RemovedAndInsertedPortsLeaveAndRejoinTheirInstance)
{
    // Instance 1 takes port 2 and leaves 1, 3 and 4 with instance 0, so the range 2 to 4 used
    // below crosses both.
    port_bitmap two = api_ports({2});
    ASSERT_EQ(stp_in_stpm_create(1, "one", STP_PORT_BASED, &two, nullptr), STP_OK);
    stpm *s1 = find(1);

    EXPECT_EQ(stp_in_remove_ports(4, 2), 0) << "either order";
    EXPECT_FALSE(has_port(s0, 3) || has_port(s0, 4) || has_port(s1, 2));
    // The two kinds of instance differ here. Instance 1 keeps the bit of a removed port, which is
    // how the port finds its way back on insertion, while instance 0 drops it.
    EXPECT_TRUE(stp_bmp_has(s1->ports_bmp, 2)) << "kept listed by its instance";
    EXPECT_FALSE(stp_bmp_has(s0->ports_bmp, 3));

    testlog::clear();
    EXPECT_EQ(stp_in_insert_ports(2, 4), 0);
    EXPECT_TRUE(has_port(s1, 2)) << "back to the instance that lists it";
    // No other instance lists 3 and 4, so they fall to instance 0.
    EXPECT_TRUE(has_port(s0, 3) && has_port(s0, 4));
    EXPECT_FALSE(has_port(s0, 2));
    EXPECT_TRUE(testlog::contains("add to id=1:\n"));
    EXPECT_TRUE(testlog::contains("add to DSTPi: not yet\n"));

    // Ranges beyond the ports, and beyond the bitmap, touch nothing else.
    EXPECT_EQ(stp_in_remove_ports(-7, 1000), 0);
    // The range covers every port of the bridge, so instance 0 ends with no port records at all.
    EXPECT_EQ(s0->ports, nullptr);
    EXPECT_EQ(stp_in_insert_ports(1000, 0), 0);
    EXPECT_TRUE(has_port(s0, 1) && has_port(s0, 4));
    // The reversed range from 1000 down to 0 brings back the existing ports only; port 5 lies just
    // past the last one.
    EXPECT_FALSE(has_port(s0, 5));
}

TEST_F(ApiLifecycle, ErrorExplanations)
{
    // Pins both ends of the table: codes 0 to 50 have a name, and -1 and 51 are the nearest values
    // outside. A code added at the end moves the last two checks.
    EXPECT_STREQ(stp_in_get_error_explanation(-1), "Too small error code :(");
    EXPECT_STREQ(stp_in_get_error_explanation(0), "STP_OK");
    EXPECT_STREQ(stp_in_get_error_explanation(50), "STP_Invalid_Mcheck");
    EXPECT_STREQ(stp_in_get_error_explanation(51), "Too big error code :(");
}

TEST_F(ApiLifecycle, EnableAndDisableLogTheirLines)
{
    testlog::clear();
    EXPECT_EQ(set_state(0, STP_ENABLED), STP_OK);
    EXPECT_TRUE(testlog::contains("Enable RSTP instance #0 type=0\n"));
    EXPECT_EQ(stp_in_get_is_stpm_enabled(0), 1);
    EXPECT_EQ(set_state(0, STP_ENABLED), STP_OK) << "unchanged";
    // The searched text would match "Enable" and "Disable" alike, so a count of 1 rules out a
    // second line of either kind for the repeated call.
    EXPECT_EQ(testlog::count("able RSTP instance"), 1);

    // An instance may be created with an empty port set; the refusal comes only when it is
    // enabled.
    port_bitmap none{};
    ASSERT_EQ(stp_in_stpm_create(1, "empty", STP_PORT_BASED, &none, nullptr), STP_OK);
    testlog::clear();
    EXPECT_EQ(set_state(1, STP_ENABLED), STP_There_Are_No_Ports);
    EXPECT_TRUE(testlog::contains("stp_stpm_enable(empty) failed: STP_There_Are_No_Ports\n"));
    EXPECT_TRUE(testlog::contains("cannot enable id=1 STP_There_Are_No_Ports\n"));
}

TEST_F(ApiLifecycle, NameByIdIsAlwaysTerminated)
{
    // Filled without a terminator, so the one found afterwards must come from the call. Three
    // bytes hold two characters and the terminator, which cuts "DSTi" to "DS".
    char buf[3] = {'x', 'x', 'x'};
    EXPECT_EQ(stp_in_stpm_get_name_by_id(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "DS");
    char whole[20];
    EXPECT_EQ(stp_in_stpm_get_name_by_id(0, whole, sizeof whole), 0);
    EXPECT_STREQ(whole, "DSTi");
    EXPECT_EQ(stp_in_stpm_get_name_by_id(7, whole, sizeof whole), -1);
}

// ---- bridge configuration --------------------------------------------------------

TEST_F(ApiConfig, BridgeValuesAreCheckedInOrder)
{
    // Fields left out of the mask are 0 here and are not checked: the row with max age 20 and
    // delay 10 has hello 0, yet it is refused for the delay. Two rules tie the timers together.
    // Max age may not exceed 2 * (delay - 1), so delay 10 allows 18 and 20 fails. It may not be
    // below 2 * (hello + 1), so hello 3 needs 8 and 6 fails. The last row passes both, as 40 lies
    // between 22 and 58.
    struct {
        const char *name;
        uint32_t mask;
        int32_t priority, max_age, hello_time, forward_delay;
        int expected;
        const char *line;
    } const cases[] = {
        {"priority not a multiple of 4096", BR_CFG_PRIO, 4097, 0, 0, 0,
         STP_Bridge_Priority_Granularity, "1001 bridge_priority granularity (4096, 8192)\n"},
        {"priority 65536", BR_CFG_PRIO, 65536, 0, 0, 0, STP_Large_Bridge_Priority,
         "65536 bridge_priority large\n"},
        {"negative priority", BR_CFG_PRIO, -4096, 0, 0, 0, STP_Large_Bridge_Priority,
         "_Check_stpm_config failed: STP_Large_Bridge_Priority\n"},
        {"hello 0", BR_CFG_HELLO, 0, 0, 0, 0, STP_Small_Hello_Time, "0 hello_time small\n"},
        {"hello 11", BR_CFG_HELLO, 0, 0, 11, 0, STP_Large_Hello_Time, "11 hello_time large\n"},
        {"max age 5", BR_CFG_AGE, 0, 5, 0, 0, STP_Small_Max_Age, "5 max_age small\n"},
        {"max age 41", BR_CFG_AGE, 0, 41, 0, 0, STP_Large_Max_Age, "41 max_age large\n"},
        {"delay 3", BR_CFG_DELAY, 0, 0, 0, 3, STP_Small_Forward_Delay,
         "3 forward_delay small\n"},
        {"delay 31", BR_CFG_DELAY, 0, 0, 0, 31, STP_Large_Forward_Delay,
         "31 forward_delay large\n"},
        {"max age 20 with delay 10", BR_CFG_AGE | BR_CFG_DELAY, 0, 20, 0, 10,
         STP_Forward_Delay_And_Max_Age_Are_Inconsistent,
         "_Check_stpm_config failed: STP_Forward_Delay_And_Max_Age_Are_Inconsistent\n"},
        {"max age 6 with hello 3", BR_CFG_AGE | BR_CFG_HELLO, 0, 6, 3, 0,
         STP_Hello_Time_And_Max_Age_Are_Inconsistent,
         "_Check_stpm_config failed: STP_Hello_Time_And_Max_Age_Are_Inconsistent\n"},
        {"40/30/10 and 4096", BR_CFG_PRIO | BR_CFG_AGE | BR_CFG_DELAY | BR_CFG_HELLO, 4096, 40,
         10, 30, STP_OK, "set_cfg:adminDesignatedRxTag=32768 adminDesignatedTxTag=32768\n"},
    };
    // The rows share one instance, so the accepted row has to stay last: a refused row after it
    // would no longer find the defaults it expects.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        stpm_cfg cfg{};
        cfg.mask = c.mask;
        cfg.bridge_priority = c.priority;
        cfg.max_age = c.max_age;
        cfg.hello_time = c.hello_time;
        cfg.forward_delay = c.forward_delay;
        EXPECT_EQ(stp_in_stpm_set_cfg(0, &cfg), c.expected);
        // The priority is logged in hexadecimal in the granularity line, so 4097 appears there as
        // 1001, next to its decimal neighbours 4096 and 8192.
        EXPECT_TRUE(testlog::contains(c.line));
        if (c.expected == STP_OK) {
            EXPECT_EQ(s0->BrId.prio, 4096);
            EXPECT_EQ(s0->BrTimes.MaxAge, 40);
            EXPECT_EQ(s0->BrTimes.HelloTime, 10);
            EXPECT_EQ(s0->BrTimes.ForwardDelay, 30);
        } else {
            EXPECT_EQ(s0->BrId.prio, 32768) << "a refused set changes nothing";
            EXPECT_EQ(s0->BrTimes.MaxAge, 20);
            EXPECT_EQ(s0->BrTimes.HelloTime, 2);
            EXPECT_EQ(s0->BrTimes.ForwardDelay, 15);
        }
    }
}

TEST_F(ApiConfig, DisablingAppliesOnlyTheStateAndClearsTheMask)
{
    // Enabled first, so that the disabling below is a real change of state.
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    stpm_cfg cfg{};
    // The priority is valid and named in the mask, yet it is dropped because the same record
    // disables the instance. A caller who wants both must make two calls.
    cfg.mask = BR_CFG_STATE | BR_CFG_PRIO;
    cfg.uid_en = STP_DISABLED;
    cfg.bridge_priority = 4096;
    EXPECT_EQ(stp_in_stpm_set_cfg(0, &cfg), STP_OK);
    // The call writes to the caller's record, so the mask has to be set again before the record is
    // reused.
    EXPECT_EQ(cfg.mask, 0u);
    EXPECT_EQ(s0->admin_state, STP_DISABLED);
    EXPECT_EQ(s0->BrId.prio, 32768);
}

TEST_F(ApiConfig, DesignatedTagsChangeOnlyWhenNamed)
{
    stpm_cfg cfg{};
    cfg.mask = BR_CFG_RX_TAG | BR_CFG_TX_TAG;
    cfg.adminDesignatedRxTag = 5;
    cfg.adminDesignatedTxTag = 6;
    ASSERT_EQ(stp_in_stpm_set_cfg(0, &cfg), STP_OK);
    // The second record holds 0 for both tags without naming them. The tags must stay 5 and 6,
    // neither taking that 0 nor going back to 32768.
    cfg = stpm_cfg{};
    cfg.mask = BR_CFG_PRIO;
    cfg.bridge_priority = 8192;
    ASSERT_EQ(stp_in_stpm_set_cfg(0, &cfg), STP_OK);
    EXPECT_EQ(s0->adminDesignatedRxTag, 5);
    EXPECT_EQ(s0->adminDesignatedTxTag, 6);
}

TEST_F(ApiConfig, AFreshInstanceZeroReportsItsDefaults)
{
    stpm_cfg cfg;
    // Filled with a pattern, so a field that the call leaves unwritten shows as garbage and not as
    // a believable zero.
    memset(&cfg, 0xA5, sizeof cfg);
    ASSERT_EQ(stp_in_stpm_get_cfg(0, &cfg), STP_OK);
    EXPECT_EQ(cfg.mask, 0u);
    EXPECT_EQ(cfg.hold_time, 3);
    EXPECT_STREQ(cfg.name, "DSTi");
    EXPECT_EQ(cfg.type, 0u);
    EXPECT_TRUE(stp_bmp_has(&cfg.port_bmp, 4) && !stp_bmp_has(&cfg.port_bmp, 5));
    EXPECT_EQ(stp_in_stpm_get_cfg(3, &cfg), STP_Instance_Had_Not_Yet_Been_Created);

    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    ASSERT_EQ(stp_in_stpm_get_cfg(0, &cfg), STP_OK);
    EXPECT_EQ(cfg.mask, BR_CFG_STATE);
}

TEST_F(ApiConfig, ARootWhosePriorityRisesResetsItsVectors)
{
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    // The tick starts the machines. With no better bridge heard, this one is its own root, which
    // the root port of 0 confirms.
    stp_in_one_second();
    ASSERT_EQ(s0->rootPortId, 0);
    stpm_cfg cfg{};
    cfg.mask = BR_CFG_PRIO;
    // A higher number is a worse priority, and 61440 is 15 * 4096, the highest multiple that fits
    // in 16 bits.
    cfg.bridge_priority = 61440;
    ASSERT_EQ(stp_in_stpm_set_cfg(0, &cfg), STP_OK);
    // Checked without another tick: the set itself must replace the root vector, or the bridge
    // would go on naming a root with its old, better priority of 32768. The reselect mark leaves
    // the new choice of roles to the machines.
    EXPECT_EQ(s0->rootPrio.root_bridge.prio, 61440);
    EXPECT_EQ(stub_find_port(s0, 1)->reselect, 1u);
}

// ---- port configuration --------------------------------------------------------------

TEST_F(ApiConfig, PortValuesAreCheckedBeforeAnythingChanges)
{
    // Size is checked before granularity: 250 is no multiple of 16 either, but it is reported as
    // large. The cost limit is inclusive, so 200000000 passes and one more fails.
    struct {
        const char *name;
        uint32_t mask;
        int32_t priority;
        uint32_t cost;
        int expected;
        const char *line;
    } const cases[] = {
        {"priority 250", PT_CFG_PRIO, 250, 0, STP_Large_Port_Priority, "250 port_priority large\n"},
        {"priority 100", PT_CFG_PRIO, 100, 0, STP_Port_Priority_Granularity,
         "100 port_priority granularity (96, 112)\n"},
        {"negative priority", PT_CFG_PRIO, -16, 0, STP_Large_Port_Priority,
         "-16 port_priority large\n"},
        {"cost above 200000000", PT_CFG_COST, 0, 200000001, STP_Large_Port_Path_Cost,
         "200000001 admin_port_path_cost large (> 200000000)\n"},
        {"mcheck in a disabled instance", PT_CFG_MCHECK, 0, 0, STP_Instance_Is_Disabled,
         "can't 'mcheck' in disabled instance 0\n"},
        {"priority 32 and cost 200000000", PT_CFG_PRIO | PT_CFG_COST, 32, 200000000, STP_OK,
         nullptr},
    };
    // The accepted row comes last here too, as the refused ones expect port 2 to have its defaults
    // still.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        port_cfg cfg{};
        cfg.mask = c.mask;
        cfg.port_bmp = api_ports({2});
        cfg.port_priority = c.priority;
        cfg.admin_port_path_cost = c.cost;
        EXPECT_EQ(stp_in_set_port_cfg(0, &cfg), c.expected);
        if (c.line) {
            EXPECT_TRUE(testlog::contains(c.line));
        }
        stp_port *p = stub_find_port(s0, 2);
        if (c.expected == STP_OK) {
            // The port id holds the priority in its high byte and the port number in its low byte:
            // 32 is 0x20, which gives 0x2002 for port 2. The default priority 128 gives 0x8002.
            EXPECT_EQ(p->port_id, 0x2002);
            EXPECT_EQ(p->adminPCost, 200000000u);
            EXPECT_EQ(p->reselect, 1u);
        } else {
            EXPECT_EQ(p->port_id, 0x8002);
            EXPECT_EQ(p->adminPCost, 0u);
        }
    }
    port_cfg got{};
    ASSERT_EQ(stp_in_port_get_cfg(0, 2, &got), STP_OK);
    EXPECT_EQ(got.port_priority, 32);
    EXPECT_EQ(got.admin_port_path_cost, 200000000u);
    // The mask read back names the two values that were set and nothing else.
    EXPECT_EQ(got.mask, PT_CFG_PRIO | PT_CFG_COST);
}

TEST_F(ApiConfig, McheckNeedsRstp)
{
    // Needed first, because mcheck on a disabled instance is refused with a different code.
    ASSERT_EQ(set_state(0, STP_ENABLED), STP_OK);
    port_cfg cfg{};
    cfg.mask = PT_CFG_MCHECK;
    cfg.port_bmp = api_ports({1});
    // Two separate conditions are tried in turn: the mode of the whole bridge and the ForceVersion
    // of the instance. Mcheck makes a port try RSTP again, which has no meaning when either one
    // rules RSTP out.
    bridge.rstp_mode = false;
    EXPECT_EQ(stp_in_set_port_cfg(0, &cfg), STP_Invalid_Global_Mode);
    bridge.rstp_mode = true;
    // Written straight into the record, so no configuration call affects the result.
    s0->ForceVersion = 0;
    testlog::clear();
    EXPECT_EQ(stp_in_set_port_cfg(0, &cfg), STP_Invalid_Mcheck);
    EXPECT_TRUE(testlog::contains("can't 'mcheck' when ForceVersion=0 id=0\n"));
    s0->ForceVersion = 2;
    EXPECT_EQ(stp_in_set_port_cfg(0, &cfg), STP_OK);
}

TEST_F(ApiConfig, ANonStpPortIsPutToLearningThenForwarding)
{
    // Drops the state changes recorded during set-up, so that the exact count of two below belongs
    // to this call.
    bridge.states.clear();
    port_cfg cfg{};
    cfg.mask = PT_CFG_NON_STP | PT_CFG_STRICT;
    cfg.port_bmp = api_ports({3});
    cfg.adminNonStp = 1;
    cfg.strictTxFlags = 1;
    ASSERT_EQ(stp_in_set_port_cfg(0, &cfg), STP_OK);
    ASSERT_EQ(bridge.states.size(), 2u);
    EXPECT_EQ(bridge.states[0].reason, "Port_cfg:Lern");
    EXPECT_EQ(bridge.states[0].state, STP_PORT_LEARNING);
    EXPECT_EQ(bridge.states[1].reason, "Port_cfg:Forw");
    EXPECT_EQ(bridge.states[1].state, STP_PORT_FORWARDING);

    // strictTxFlags alone is no change: no new selection.
    stp_port *p4 = stub_find_port(s0, 4);
    // Cleared by hand so that a mark set by the next call would be seen.
    p4->reselect = 0;
    // The record still carries adminNonStp = 1, but only the strict flag is named, so port 4 does
    // not become a non-STP port.
    cfg.mask = PT_CFG_STRICT;
    cfg.port_bmp = api_ports({4});
    ASSERT_EQ(stp_in_set_port_cfg(0, &cfg), STP_OK);
    EXPECT_EQ(p4->strictTxFlags, 1);
    EXPECT_EQ(p4->reselect, 0u);
}

TEST_F(ApiConfig, PortGetAnswersDefaultsForAListedPortWithoutARecord)
{
    port_bitmap four = api_ports({4});
    ASSERT_EQ(stp_in_stpm_create(1, "one", STP_PORT_BASED, &four, nullptr), STP_OK);
    // Port 4 loses its record but stays listed by instance 1, which is the case under test.
    ASSERT_EQ(stp_in_remove_ports(4, 4), 0);

    port_cfg cfg{};
    // The record is input as well as output: the priority named in its mask comes back as 64, and
    // the fields not named are filled with defaults.
    cfg.mask = PT_CFG_PRIO;
    cfg.port_priority = 64;
    EXPECT_EQ(stp_in_port_get_cfg(1, 4, &cfg), STP_OK);
    EXPECT_EQ(cfg.port_priority, 64);
    EXPECT_EQ(cfg.autoEdge, 1);
    EXPECT_EQ(cfg.adminPointToPointMac, 2);
    EXPECT_EQ(cfg.mask, PT_CFG_PRIO);

    // Port 3 belongs to instance 0, while the others lie outside the bridge's ports. The mask is
    // set again in each round because a refusal clears it.
    for (int port : {3, 0, -1, 500}) {
        SCOPED_TRACE(port);
        cfg.mask = PT_CFG_PRIO;
        EXPECT_EQ(stp_in_port_get_cfg(1, port, &cfg), STP_Port_Is_Absent_In_The_Instance);
        EXPECT_EQ(cfg.mask, 0u);
    }
}

}  // namespace
