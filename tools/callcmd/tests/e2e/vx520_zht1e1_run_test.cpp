// The T1/E1 fibre extender end to end: simchassis with an E1 CO in slot 3
// and its CPE behind the trunk, sbtd managing both (the CPE as slot 2.3),
// callcmd setting the CPE's termination through the CO as an operator
// would, and the CPE's last gasp when the trunk goes after the CO saw its
// power fail.  As root, in a run folder, bridge address and socket name of
// this test's own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char *ZHT_SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

class ZhtRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("zht"); }

    // Writes bytes into the CO's register file through the control channel.
    int co_regs(const char *offset, const char *bytes)
    {
        child_process c({"--control", run_dir + "/simchassis.ctl", "write", "device=slot 3/regs",
                         std::string("offset=") + offset, std::string("bytes=") + bytes},
                        ZHT_SIMCTL, "");
        return c.finish();
    }
};

e2e::Outcome zht_get(const char *object, const char *at)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-r", "oper"});
}

TEST_F(ZhtRun, TheCpeIsManagedThroughItsCoAndAnnouncesItsLastGasp)
{
    start_script(CHASSIS_VX520_ZHT1E1);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = zht_get("tqsTorvSlotOperationType", "2.3");
        return r.out == "Got <14>\n";
    })) << r.out << r.err;
    EXPECT_EQ(zht_get("tqsTorvSlotOperationType", "1.3").out, "Got <13>\n");
    EXPECT_EQ(zht_get("tqsTorvPortRMChassis", "1.3.2").out, "Got <2>\n");

    // The CPE's line port terminated at 120 ohm, through the CO; an E1
    // refuses a T1 cable length.
    EXPECT_EQ(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortTermination", "-i", "2.3.1", "-v", "3"}).out, "Ok\n");
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = zht_get("tqsTorvPortTermination", "2.3.1");
        return r.out == "Got <3>\n";
    })) << r.out << r.err;
    EXPECT_NE(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortCableLen", "-i", "1.3.1", "-v", "4"}).status, 0);

    // The CO sees the CPE's power fail, then the trunk's signal goes.
    EXPECT_EQ(co_regs("207", "05"), 0);
    EXPECT_EQ(co_regs("24", "00"), 0);
    const std::string gasp = "Slot 2.3 Shutting Down, Shutdown Reason: Last gasp";
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return e2e::read_file(log).find(gasp) != std::string::npos; }));

    finish_run();
}

}  // namespace
