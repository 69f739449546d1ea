// A carrier-card family end to end: a run of the cross-connect chassis with
// the 9-port XFP card in slot 1.  Its LED colours and link-toggle limits
// reach the table files sbtd publishes (what the SNMP agent reads), and a
// port mapping made with callcmd connects the four lanes of an XFP port.
// As root, in a run folder, bridge address and socket name of this test's
// own.
#include "child_process.h"
#include "e2e_kit.h"
#include "libtagtree/tablecache.h"
#include "libtagtree/tagtree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace carrier_card_e2e {

constexpr uint32_t TABLE_LED = 17;
constexpr uint32_t TABLE_LINK_TOGGLE_GROUP = 52;
constexpr const char *SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";
constexpr uint32_t XP_CHIP_REGS = 4096;

const char *const CHASSIS_9XFP = R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
 "management_slot": 3,
 "slots": [{"slot": 1, "board_id": 451}, {"slot": 3, "board_id": 457, "revision": 1}]})";

e2e::Outcome callcmd(const std::vector<std::string> &args)
{
    return e2e::run(CALLCMD_PATH, args);
}

// One 32-bit column of a published row, by leaf name.
uint32_t column_u32(const uint8_t *row, const char *name)
{
    const oid_entry *leaf = oidtree_csl(find_csl_from_name(name));
    uint32_t v = 0;
    if (leaf && leaf->offset >= 0)
        memcpy(&v, row + leaf->offset, sizeof v);
    return v;
}

// The column of the published row of `table` at location text `where`, or
// UINT32_MAX without such a row.
uint32_t published(uint32_t table, const std::string &where, const char *name)
{
    fini_tablecache();
    init_tablecache();
    table_cache *tc = get_table(table);
    uint32_t v = UINT32_MAX;
    for (int i = 0; tc && i < tc->count; i++)
        if (where == tc->locs[i].text)
            v = column_u32(tc->rows + static_cast<size_t>(i) * tc->entsize, name);
    if (tc)
        put_table(tc);
    return v;
}

// The bytes of cross-point chip 0, as simchassis-ctl prints them.
std::string chip_bytes(const std::string &ctl)
{
    child_process c({"--control", ctl, "read", "device=xp0", "offset=0", "len=" + std::to_string(XP_CHIP_REGS)},
                    SIMCTL, "");
    c.finish();
    return c.out_text;
}

// Registers whose two-digit texts differ between two chip readings.
int changed_registers(const std::string &before, const std::string &after)
{
    const std::string key = "\"bytes\":\"";
    size_t a = before.find(key), b = after.find(key);
    if (a == std::string::npos || b == std::string::npos)
        return -1;
    int n = 0;
    for (a += key.size(), b += key.size(); a + 1 < before.size() && b + 1 < after.size(); a += 3, b += 3) {
        if (before[a] == '"' || after[b] == '"')
            break;
        n += before.compare(a, 2, after, b, 2) != 0;
    }
    return n;
}

class CarrierCardRun : public e2e::ChassisRun {
protected:
    std::string ctl;

    void SetUp() override
    {
        if (!prepare_run("cc"))
            return;
        ctl = run_dir + "/simchassis.ctl";
    }

    void TearDown() override
    {
        fini_tablecache();
        ChassisRun::TearDown();
    }
};

TEST_F(CarrierCardRun, XfpCardLedsLimitsAndAFourLaneMapping)
{
    start_script(write_chassis("chassis.json", CHASSIS_9XFP));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    // 1. LEDs: port 1's SP amber, port 9's DD green.
    child_process led({"--control", ctl, "write", "device=slot 1/fpga", "offset=20", "bytes=01"}, SIMCTL, "");
    EXPECT_EQ(led.finish(), 0);
    child_process led9({"--control", ctl, "write", "device=slot 1/fpga", "offset=28", "bytes=08"}, SIMCTL, "");
    EXPECT_EQ(led9.finish(), 0);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        return published(TABLE_LED, "1.1.1", "tqsTorvLedColor") == 3 &&
               published(TABLE_LED, "1.1.18", "tqsTorvLedColor") == 2;
    })) << published(TABLE_LED, "1.1.1", "tqsTorvLedColor");
    EXPECT_EQ(published(TABLE_LED, "1.1.2", "tqsTorvLedColor"), 1u);
    EXPECT_EQ(published(TABLE_LED, "1.1.19", "tqsTorvLedColor"), UINT32_MAX);  // two LEDs a port

    // 2. The link-toggle group's limits of the card (FPGA version 110: the group).
    struct {
        const char *name;
        uint32_t value;
    } limits[] = {
        {"tqsQcxLinkToggleGroupCyclesMin", 0},         {"tqsQcxLinkToggleGroupCyclesMax", 255},
        {"tqsQcxLinkToggleGroupGranularity", 1000},    {"tqsQcxLinkToggleGroupUpRateMin", 1000},
        {"tqsQcxLinkToggleGroupUpRateMax", 64000000}, {"tqsQcxLinkToggleGroupDnRateMax", 64000000},
    };
    for (const auto &k : limits) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(published(TABLE_LINK_TOGGLE_GROUP, "101000", k.name), k.value);
    }

    // 3. Port 2 fed from port 1: the four lanes of port 2's XFP.
    const std::string before = chip_bytes(ctl);
    e2e::Outcome r = callcmd({"-o", "tqsTorvPortZoneIfIndexAdmin", "-i", "1.1.2", "-v", "101001"});
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    r = callcmd({"-Q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(changed_registers(before, chip_bytes(ctl)), 4);
    r = callcmd({"-o", "tqsTorvPortZoneIfIndexAdmin", "-i", "1.1.2", "-r", "admin"});
    EXPECT_EQ(r.out, "Got <101001>\n") << r.err;

    finish_run();
}

}  // namespace carrier_card_e2e
