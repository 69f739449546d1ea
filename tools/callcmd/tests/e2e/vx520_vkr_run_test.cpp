// The 10G service module end to end: simchassis with the module in slot 4
// (its twin in slot 3) as a central-office end with channel 1 up, sbtd
// managing it and the remote unit behind port 1 (slot 2.4), callcmd
// disabling a port as an operator would and settings the driver refuses
// refused at commit, and the unit's last gasp when the
// channel goes with its power-fail flag up.  As root, in a run folder,
// bridge address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char *VKR_SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

class VkrRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("vkr"); }

    e2e::Outcome module(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--control", run_dir + "/simchassis.ctl", "module", "slot=4"};
        all.insert(all.end(), args.begin(), args.end());
        return e2e::run(VKR_SIMCTL, all);
    }
};

e2e::Outcome vkr_get(const char *object, const char *at)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-r", "oper"});
}

TEST_F(VkrRun, TheModuleItsTwinAndItsRemoteUnit)
{
    start_script(CHASSIS_VX520_VKR);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = vkr_get("tqsTorvSlotOperationType", "2.4");
        return r.out == "Got <3>\n";
    })) << r.out << r.err;
    EXPECT_EQ(vkr_get("tqsTorvSlotOperationType", "1.4").out, "Got <3>\n");
    EXPECT_EQ(vkr_get("tqsTorvSlotOperationType", "1.3").out, "Got <3>\n");

    // Values the driver refuses at SUPPORTED are refused at COMMIT: the
    // remote unit's trunk port cannot be disabled, nor a port without an SFP+
    // cage preferred.  The job queued after them shows nothing was sent.
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "2.4.2", "-v", "2", "-w", "commit"});
    EXPECT_EQ(r.out, "Error\n") << r.err;
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortPreferred", "-i", "1.4.1", "-v", "3"});
    EXPECT_EQ(r.out, "Error\n") << r.err;

    // Port 3 disabled: one PortEnable object at the port's index.
    std::string commits;
    EXPECT_TRUE(e2e::set_until(
        e2e::POLL_SECONDS,
        [&] {
            r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "1.4.3", "-v", "2"});
            EXPECT_EQ(r.out, "Ok\n") << r.err;
        },
        [&] {
            commits = module({"commits"}).out;
            return commits.find("[50331662,104003,2]") != std::string::npos;
        }))
        << commits;
    EXPECT_EQ(commits.find("[50331662,204002,"), std::string::npos) << commits;  // PortEnable at 2.4.2
    EXPECT_EQ(commits.find("[16787218,104000,4]"), std::string::npos) << commits;  // CardPreferredSFPPlus 4
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "2.4.2", "-r", "admin"});
    EXPECT_NE(r.out, "Got <2>\n") << r.err;

    // Channel 1 goes down with the last-gasp flag up.
    r = module({"channel", "channel=1", "state=1", "flags=128"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    const std::string gasp = "Slot 2.4 Shutting Down, Shutdown Reason: Last gasp";
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return e2e::read_file(log).find(gasp) != std::string::npos; }));
    // The 48 header bytes fit their object: the store reads their default
    // without a warning every pass.
    EXPECT_EQ(e2e::read_file(log).find("'tqsSlaTrafficGenHeaders'"), std::string::npos);

    finish_run();
}

}  // namespace
