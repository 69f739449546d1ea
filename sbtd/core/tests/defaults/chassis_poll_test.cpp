// The chassis poll: temperature against the stored limits, supplies and
// fans, each change a trap; and the zbt chassis's one status register.
#include "defaults_fixture.h"

#include <utility>

// Polls a chassis built by the fixture and checks the traps that come out, then calls the status,
// revision, counter and plug-in members directly. Helpers put supply bits, the temperature and the
// stored limits in place, and poll() runs one poll and returns its traps as text. The poll
// compares each state with the one kept on the chassis from the poll before, so the order of polls
// within a test matters and the first one raises nothing. In this table the supplies and fans are
// numbered from 1, one bit apart, so supply 2 is installed at bit 1 and power good at bit 5.
const BitEntry defaults_test_chassis_bits[] = {
    {.func = PS_INSTALLED, .reg = CH_PS, .bit = 0, .idx = 1, .max = 4, .flags = BIT_KIND_OPER | BIT_STRIDE_BIT, .value = 0},
    {.func = PS_POWER_GOOD, .reg = CH_PS, .bit = 4, .idx = 1, .max = 4, .flags = BIT_KIND_OPER | BIT_STRIDE_BIT, .value = 0},
    {.func = PS_48DC, .reg = CH_PS_DC, .bit = 0, .idx = 1, .max = 4, .flags = BIT_KIND_OPER | BIT_STRIDE_BIT, .value = 0},
    {.func = FAN_LOCKED_ROTOR, .reg = CH_FANS, .bit = 0, .idx = 1, .max = 8, .flags = BIT_KIND_OPER | BIT_STRIDE_BIT,
     .value = 0},
    {.func = FPGA_VERSION, .reg = CH_FPGA, .bit = 0, .idx = 0, .max = 0, .flags = BIT_KIND_OPER | bit_width(8), .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

namespace {

// The tags under which the poll looks up the two stored limits. With other numbers here the limits
// would count as not set.
constexpr uint32_t TAG_LIMIT = 186;
constexpr uint32_t TAG_MIN = 187;

struct ChassisPoll : DefaultsTest {
    void limits(int32_t min, int32_t limit)
    {
        store(&c->loc, TAG_MIN, min);
        store(&c->loc, TAG_LIMIT, limit);
    }

    // Written straight to the chassis field the poll reads, so no sensor takes part.
    void temperature(int32_t t) { to_chassis(c)->temperature = t; }

    // Supply n installed, with its power good or not.
    void supply(int n, bool installed, bool good)
    {
        // Supply n uses bit n-1 for installed and bit n+3 for power good, matching the two runs of
        // four in the table above.
        flip(c->pin, CH_PS, n - 1, installed);
        flip(c->pin, CH_PS, n + 3, good);
    }

    // Returns the traps of this poll only; those of an earlier poll do not come again.
    std::vector<std::string> poll()
    {
        default_chassis_poll(c);
        return events();
    }
};

using Events = std::vector<std::string>;


TEST_F(ChassisPoll, TheFirstPollOnlyRecordsAndAnUnchangedStateStaysSilent)
{
    limits(0, 40);
    // 50 is above the limit of 40, so the state becomes -1, but the first poll has no earlier
    // state to compare with and stays silent.
    temperature(50);
    supply(1, true, true);
    EXPECT_EQ(Events{}, poll());
    EXPECT_EQ(-1, to_chassis(c)->temp_state);
    // The status arrays are indexed by supply and fan number, from 1. Supply 1 is installed with
    // good AC power (4), supply 2 is not installed (1), and fan 8 is good (3).
    EXPECT_EQ(4, to_chassis(c)->ps_status[1]);
    EXPECT_EQ(1, to_chassis(c)->ps_status[2]);
    EXPECT_EQ(3, to_chassis(c)->fan_status[8]);
    EXPECT_EQ(Events{}, poll());
}

TEST_F(ChassisPoll, TemperatureChangesAreTrappedOnlyBetweenStates)
{
    limits(0, 40);
    EXPECT_EQ(Events{}, poll());
    EXPECT_EQ(1, to_chassis(c)->temp_state) << "no reading at the first poll";
    temperature(25);
    // The state goes from 1, no reading yet, to 0, in range, and that counts as a change.
    EXPECT_EQ(Events{"131 Chassis 1 Temp Ok, Chassis Temperature: 25 \"C\""}, poll());
    temperature(CHASSIS_NO_TEMPERATURE);
    EXPECT_EQ(Events{}, poll());
    EXPECT_EQ(0, to_chassis(c)->temp_state) << "no reading keeps the state";
    temperature(-3);
    ASSERT_EQ(1u, poll().size());
    // Both ends share the state -1, so going from -3 to 41 raises nothing even though the cause is
    // a different one.
    temperature(41);
    EXPECT_EQ(Events{}, poll()) << "below the minimum to above the limit: both out of range";
    temperature(40);
    EXPECT_EQ(1u, poll().size()) << "the limit itself is in range";
    temperature(41);
    Events hot = poll();
    ASSERT_EQ(1u, hot.size());
    EXPECT_NE(std::string::npos, hot[0].find("41")) << hot[0];
}

// Limits nobody set bound nothing: a chassis at 30 degrees with nothing
// stored is not too hot; each bound counts once it is set.
TEST_F(ChassisPoll, OnlyTheLimitsSetBoundTheTemperature)
{
    temperature(30);
    EXPECT_EQ(Events{}, poll());
    EXPECT_EQ(0, to_chassis(c)->temp_state);
    EXPECT_EQ(Events{}, poll());
    // Still silent at -20, as no minimum is stored yet.
    temperature(-20);
    EXPECT_EQ(Events{}, poll());

    // The reading stays at -20 and only the bound is new, so a newly stored limit takes effect at
    // the next poll. With no upper limit stored, 30 is then in range until 25 is set.
    store(&c->loc, TAG_MIN, -10);
    EXPECT_EQ(Events{"131 Chassis 1 Too Cold, Chassis Temperature: -20 Chassis Temperature Min: -10 \"C\""}, poll());
    temperature(30);
    EXPECT_EQ(Events{"131 Chassis 1 Temp Ok, Chassis Temperature: 30 \"C\""}, poll());
    store(&c->loc, TAG_LIMIT, 25);
    EXPECT_EQ(Events{"131 Chassis 1 Too Hot, Chassis Temperature: 30 Chassis Temperature Limit: 25 \"C\""}, poll());
}

TEST_F(ChassisPoll, SupplyAndFanChangesRaiseTheirTraps)
{
    supply(2, true, true);
    EXPECT_EQ(Events{}, poll());
    EXPECT_EQ(4, to_chassis(c)->ps_status[2]);

    // Supply 2 unreadable (6) raises nothing; from there to acBad a failure.
    static const BitEntry without_supplies[] = {
        {.func = FAN_LOCKED_ROTOR, .reg = CH_FANS, .bit = 0, .idx = 1, .max = 8,
         .flags = BIT_KIND_OPER | BIT_STRIDE_BIT, .value = 0},
        {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
    };
    // The fixture's table is set aside because it must come back afterwards. The short one is
    // freed before that, while c->bits still points at it.
    BitTableCache *with = c->bits;
    c->bits = bitTableCompile(without_supplies, "TESTCHASSIS2");
    EXPECT_EQ(Events{}, poll());
    EXPECT_EQ(6, to_chassis(c)->ps_status[2]);
    freeBitTableCache(c->bits);
    c->bits = with;
    supply(2, true, false);
    Events ev = poll();
    // The traps come in supply order, so the failure of supply 2 is the second of the four.
    ASSERT_EQ(4u, ev.size()) << "supplies 1, 3 and 4 were 6 too and are now not installed";
    EXPECT_EQ("131 Chassis 1 Power Supply Failure, Power Supply Id: 2 \"C\"", ev[1]);

    // Fan bits start at fan 1 on bit 0, so bit 2 is fan 3.
    flip(c->pin, CH_FANS, 2, true);
    EXPECT_EQ(Events{"132 Chassis 1 Fan Failure, Fan Id: 3 \"C\""}, poll());
    flip(c->pin, CH_FANS, 2, false);
    EXPECT_EQ(Events{"132 Chassis 1 Fan Restored, Fan Id: 3 \"C\""}, poll());
}

TEST_F(ChassisPoll, AFanGoingFromGoodToNotInstalledIsRestored)
{
    // Marks the chassis as polled already, so the next poll compares instead of only recording.
    // The states set below match what the poll will find, except for fan 3, and one trap remains.
    to_chassis(c)->env_polled = 1;
    for (int n = 1; n <= 4; n++)
        to_chassis(c)->ps_status[n] = 1;
    for (int n = 1; n <= 8; n++)
        to_chassis(c)->fan_status[n] = 3;
    ChassisOps ops = default_sbt_chassis_ops;
    // Fan 3 answers 4, not installed, and the others 3, good.
    ops.getFanStatus = [](element *, int n, int32_t *status) {
        *status = n == 3 ? 4 : 3;
        return 0;
    };
    to_chassis(c)->chassis_ops = &ops;
    EXPECT_EQ(Events{"132 Chassis 1 Fan Restored, Fan Id: 3 \"C\""}, poll());
    // ops is a local of this test, so the chassis must stop pointing at it before it goes out of
    // scope.
    to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
}

TEST_F(ChassisPoll, SbtSupplyStatusFromItsThreeBits)
{
    // Without the installed bit the other two do not matter and the status is 1. For an installed
    // supply the DC bit adds one: good goes from 4 to 5 and bad from 2 to 3.
    struct Case {
        const char *name;
        bool installed, good, dc;
        int32_t status;
    } cases[] = {
        {"not installed", false, true, true, 1}, {"ac good", true, true, false, 4}, {"ac bad", true, false, false, 2},
        {"dc good", true, true, true, 5},         {"dc bad", true, false, true, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        supply(1, k.installed, k.good);
        flip(c->pin, CH_PS_DC, 0, k.dc);
        int32_t status = 0;
        EXPECT_EQ(0, default_chassis_get_sbt_power_supply_status(c, 1, &status));
        EXPECT_EQ(k.status, status);
    }
}

TEST_F(ChassisPoll, ZbtStatusRegisterDecoding)
{
    // 89 registers make 88 the highest index, the one the status is read from.
    c->pout = reallocRegs(c->pout, 89, 8);
    struct Case {
        uint32_t reg88;
        int32_t ps1, ps2, fan1, fan4;
    } cases[] = {
        {0x00, 8, 8, 3, 3},  // both installed, power not good
        {0x0A, 7, 7, 3, 3},  // both good
        {0x05, 1, 1, 3, 3},  // neither installed
        {0x92, 7, 8, 2, 2},  // fan 1 and fan 4 bad
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.reg88);
        __setReg(c->pout, 88, k.reg88);
        int32_t v = 0;
        default_chassis_get_zbt_power_supply_status(c, 1, &v);
        EXPECT_EQ(k.ps1, v);
        default_chassis_get_zbt_power_supply_status(c, 2, &v);
        EXPECT_EQ(k.ps2, v);
        default_chassis_get_zbt_fan_status(c, 1, &v);
        EXPECT_EQ(k.fan1, v);
        default_chassis_get_zbt_fan_status(c, 4, &v);
        EXPECT_EQ(k.fan4, v);
    }
    int32_t v = 0;
    // The register covers two supplies and four fans; a number beyond them gets the same status as
    // one that cannot be read.
    default_chassis_get_zbt_power_supply_status(c, 3, &v);
    EXPECT_EQ(6, v);
    default_chassis_get_zbt_fan_status(c, 5, &v);
    EXPECT_EQ(1, v);
}

// A zbt image of five registers has no status register: nothing is known.
TEST_F(ChassisPoll, ZbtStatusWithoutTheRegisterIsNotSupported)
{
    // 88 registers end at index 87, so this is the largest image in which register 88 is absent.
    // The calls still return 0 and report the gap in the status.
    for (int nregs : {5, 88}) {
        SCOPED_TRACE(nregs);
        c->pout = reallocRegs(c->pout, nregs, 8);
        for (int n : {1, 2}) {
            int32_t v = 0;
            EXPECT_EQ(0, default_chassis_get_zbt_power_supply_status(c, n, &v));
            EXPECT_EQ(6, v) << "supply " << n;
        }
        for (int n : {1, 4}) {
            int32_t v = 0;
            EXPECT_EQ(0, default_chassis_get_zbt_fan_status(c, n, &v));
            EXPECT_EQ(1, v) << "fan " << n;
        }
    }
}

TEST_F(ChassisPoll, HardwareRevisionForms)
{
    char buf[64];
    c->revision = 7;
    __setReg(c->pin, CH_FPGA, 0x2c);
    default_chassis_get_hardware_revision(c, buf, sizeof buf);
    EXPECT_STREQ("7, Firmware: 0x2c", buf);
    // Room for 4 gives three characters and the terminating zero.
    default_chassis_get_hardware_revision(c, buf, 4);
    EXPECT_STREQ("7, ", buf) << "bounded by the size";
    // At revision 255 the buffer is left untouched, so a caller keeps whatever it held before.
    c->revision = 255;
    strcpy(buf, "kept");
    default_chassis_get_hardware_revision(c, buf, sizeof buf);
    EXPECT_STREQ("kept", buf);
    c->revision = 3;
    // The zbt form takes its firmware number from register 1 of the output image, while the other
    // form reads CH_FPGA from the input image.
    __setReg(c->pout, 1, 0x11);
    default_chassis_get_zbt_hardware_revision(c, buf, sizeof buf);
    EXPECT_STREQ("3, Firmware: 0x11", buf);
}

TEST_F(ChassisPoll, CountersStateFollowsTheSlots)
{
    int32_t v = 0;
    EXPECT_EQ(CSL_REFUSED, default_chassis_set_counters_state(c, 3, SET_OP_SUPPORTED)) << "ports without statistics";
    EXPECT_EQ(0, default_chassis_get_counters_state(c, &v, GET_OP_OPER));
    EXPECT_EQ(1, v);
    // Statistics on a single port are enough for the chassis to accept the setting and for its
    // state to go from 1 to 2.
    to_port(p2)->history.stats = static_cast<port_stats *>(calloc(1, sizeof(port_stats)));
    EXPECT_EQ(0, default_chassis_set_counters_state(c, 3, SET_OP_SUPPORTED));
    EXPECT_EQ(0, default_chassis_get_counters_state(c, &v, GET_OP_OPER));
    EXPECT_EQ(2, v);
}

TEST_F(ChassisPoll, PlugInLogsAndTakesTheManagementSlot)
{
    c->_idc = 42;
    EXPECT_EQ(0, default_chassis_plugin(c));
    EXPECT_TRUE(testlog::contains("C chassis plugged in. Call me #1 (type 42)"));
    // The management slot is kept counted from 1, one above what i2c_slot() returns.
    EXPECT_EQ(i2c_slot() + 1, to_chassis(c)->nm_slot);
}

}  // namespace
