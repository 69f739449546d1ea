// A module whose controller answers all ones for a while, end to end:
// simchassis with the remote-managed module of rm.json, sbtd managing it
// through the bad answers and after them.  As root, in a run folder, bridge
// address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class BadAnswersRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("badanswers"); }

    // One read of the module's controller answers FF FF FF FF.
    int script_ff()
    {
        child_process c({"--control", run_dir + "/simchassis.ctl", "fault", "device=slot 5/controller", "kind=script",
                         "bytes=FF FF FF FF"},
                        BUILD_DIR "/simhw/simchassis/simchassis-ctl", "");
        return c.finish();
    }
};

// Was: the all-ones register 3 claimed the PE feature during the module's
// re-detection, and sbtd stopped on an assertion (status 134).
TEST_F(BadAnswersRun, SbtdRefusesTheAnswersAndKeepsPolling)
{
    start_script(CHASSIS_RM);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        return e2e::read_file(log).find("Slot 1.5 Module In") != std::string::npos;
    }));
    // Until the re-detection has read the bad answers: its refusal.
    const std::string refused = "ASBT eep open refused: PE set without a PEM select";
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        EXPECT_EQ(script_ff(), 0);
        return e2e::read_file(log).find(refused) != std::string::npos;
    }));
    // The module comes back on a later pass, with sbtd still serving.
    std::string out = e2e::read_file(log);
    const size_t at = out.find(refused);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        out = e2e::read_file(log);
        return out.find("Slot 1.5 Module In", at) != std::string::npos;
    }));
    EXPECT_EQ(out.find("Assertion failed"), std::string::npos);
    EXPECT_EQ(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotOperationType", "-i", "1.5", "-r", "oper"}).status, 0);
    finish_run();
}

}  // namespace
