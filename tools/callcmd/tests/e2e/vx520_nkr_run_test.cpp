// The 10G demarcation module end to end: simchassis with the module in
// slot 5 (its twins in slots 4 and 3) in mode 2 with the management channel
// of SFP port 1 up, sbtd managing it and finding the remote service unit
// behind that port as slot 11.3, greeted through the module's link and
// taking a port setting from callcmd.  As root, in a run folder, bridge
// address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char *NKR_SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

class NkrRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("nkr"); }

    // What the module in slot 5 took of one kind of transaction.
    e2e::Outcome module(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--control", run_dir + "/simchassis.ctl", "module", "slot=5"};
        all.insert(all.end(), args.begin(), args.end());
        return e2e::run(NKR_SIMCTL, all);
    }
};

e2e::Outcome nkr_get(const char *object, const char *at)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-r", "oper"});
}

TEST_F(NkrRun, TheModuleItsTwinsAndTheUnitBehindSfpPortOne)
{
    start_script(CHASSIS_VX520_NKR);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = nkr_get("tqsTorvSlotOperationType", "1.3");
        return r.out == "Got <5>\n";
    })) << r.out << r.err;
    EXPECT_EQ(nkr_get("tqsTorvSlotOperationType", "1.5").out, "Got <5>\n");
    EXPECT_EQ(nkr_get("tqsTorvSlotOperationType", "1.4").out, "Got <5>\n");

    // The unit behind SFP port 1 is the remote service unit, board 100545.
    const std::string unit = "Slot 11.3 Module In, Slot Type: 545";
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return e2e::read_file(log).find(unit) != std::string::npos; }))
        << e2e::read_file(log).substr(0, 4000);

    // The module names the unit 405000 (chassis 4, slot 5 - 2): its
    // greeting went over slot 5's link, and a port setting follows it.
    std::string greets = module({"requests", "select=11"}).out;
    EXPECT_NE(greets.find(",405000,"), std::string::npos) << greets;
    std::string commits;
    EXPECT_TRUE(e2e::set_until(
        e2e::POLL_SECONDS,
        [&] {
            r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "11.3.2", "-v", "2"});
            EXPECT_EQ(r.out, "Ok\n") << r.err;
        },
        [&] {
            commits = module({"commits"}).out;
            return commits.find("[50331662,405002,2]") != std::string::npos;
        }))
        << commits;

    // The module's own settings are in force at once: it reports each back
    // and oper follows.
    e2e::expect_taken(CALLCMD_PATH, {
        {"tqsTorvPortEnableAdmin", "1.3.1", "2"}, {"tqsTorvPortPreferred", "1.3.2", "3"},
        {"tqsVlanFwdVid", "103003", "2"},         {"tqsVlanFwdPriority", "103003", "1"},
        {"tqsTorvPortLoopback", "1.5.1", "3"},    {"tqsVlanControlMgmtVid", "105000", "2"},
    });

    finish_run();
}

}  // namespace
