// The register-managed remote modules end to end: simchassis with a WC EFRM
// CO, an F2RM and an FRM, sbtd managing them, a remote unit reported by the
// CO's pin words (set through the control channel) showing as a slot of a
// virtual chassis, and its last gasp when it goes away with its power; the
// settings the COs take show in force.  As root, in a run folder, bridge
// address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace remote_modules_e2e {

constexpr const char *SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

// The WC EFRM's controller in slot 2: pin bank 0 (managed, CO, the remote
// managed, bit 10 the remote answering) and bank 2 (bits 9-11 its kind, bit
// 5 its power failing), as the control channel's big-endian words.
constexpr const char *CO = "slot 2/controller";
constexpr const char *BANK0 = "0", *BANK2 = "4";
constexpr const char *ANSWERING = "04 49", *GONE = "00 49";
constexpr const char *KIND1 = "02 00", *KIND1_POWER_FAIL = "02 20";

class RemoteModulesRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("rm"); }

    int pins(const char *offset, const char *bytes)
    {
        child_process c({"--control", run_dir + "/simchassis.ctl", "write", std::string("device=") + CO,
                         std::string("offset=") + offset, std::string("bytes=") + bytes},
                        SIMCTL, "");
        return c.finish();
    }
};

e2e::Outcome text_of(const char *object, const char *at)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-T", "string", "-r", "oper"});
}

TEST_F(RemoteModulesRun, ARemoteUnitShowsAsASlotAndReportsItsLastGasp)
{
    start_script(CHASSIS_VX520_REMOTE);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    EXPECT_EQ(text_of("tqsTorvSlotName", "1.3").out, "Got <VX520-F2RM at 1.3>\n");
    // What the COs are told shows in force.
    e2e::expect_taken(CALLCMD_PATH, {
        {"tqsTorvPortLoopback", "1.2.1", "3"},
        {"tqsTorvPortSelectLink", "1.3.1", "3"},
        {"tqsTorvPortLoopback", "1.4.1", "3"},
        {"tqsTorvPortLIN", "1.4.2", "3"},
    });

    // Kind 1 behind a WC CO is a WT EFRM.
    EXPECT_EQ(pins(BANK2, KIND1), 0);
    EXPECT_EQ(pins(BANK0, ANSWERING), 0);
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = text_of("tqsTorvSlotName", "2.2");
        return r.out == "Got <VX520WEFRMT at 2.2>\n";
    })) << r.out << r.err;
    // The IPLess port's LIN is not the operator's.
    EXPECT_NE(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortLIN", "-i", "1.2.3", "-v", "3"}).status, 0);

    // Its power fails and it goes: one last gasp.
    EXPECT_EQ(pins(BANK2, KIND1_POWER_FAIL), 0);
    EXPECT_EQ(pins(BANK0, GONE), 0);
    const std::string gasp = "Slot 2.2 Shutting Down, Shutdown Reason: Last gasp";
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return e2e::read_file(log).find(gasp) != std::string::npos; }));

    finish_run();
    EXPECT_NE(e2e::read_file(log).find("CO at 1.2 has WC, so CPE at 2.2 is assumed to have WT."), std::string::npos);
}

}  // namespace remote_modules_e2e
