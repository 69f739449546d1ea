// The GbE switch module end to end: the run script starts simchassis with
// the default chassis, the switch module (board 568) in slot 4, and sbtd
// beside it; callcmd reads the module's operation type and sets its aging
// timer, which the module's FPGA holds in registers 10-14.  As root, in a
// run folder, bridge address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace switch_module_e2e {


constexpr const char *CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
            {"slot": 2, "board_id": 74, "revision": 3},
            {"slot": 4, "board_id": 568, "revision": 1}]
})";

class SwitchModule : public e2e::ChassisRun {
protected:
    void SetUp() override
    {
        if (prepare_run("gbe"))
            start_script(write_chassis("switch.json", CHASSIS));
    }
};

TEST_F(SwitchModule, CallcmdReadsTheModeAndSetsTheAgingTimer)
{
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    e2e::Outcome r;
    const bool plugged = e2e::within(e2e::POLL_SECONDS, [&] {
        r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotOperationType", "-i", "1.4", "-r", "oper"});
        return r.out == "Got <5>\n";
    });
    EXPECT_TRUE(plugged) << r.out << r.err;  // switch mode

    // Meta-MIB variable 27 of slot 1.4 (ifIndex 104000) through its table's admin column.
    r = e2e::run(CALLCMD_PATH, {"-o", "metaMibVariableAdmin", "-i", "104000.27", "-T", "string", "-v", "300"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    r = e2e::run(CALLCMD_PATH, {"-Q"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 300 s in 10 ns steps, bits 3-42, lowest byte first.
    const std::string ctl = BUILD_DIR "/simhw/simchassis/simchassis-ctl";
    r = e2e::run(ctl.c_str(), {"--control", run_dir + "/simchassis.ctl", "read", "device=slot 4/controller",
                               "offset=10", "len=5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"bytes\":\"80 75 84 DF 00\""), std::string::npos) << r.out;

    finish_run();
}

}  // namespace switch_module_e2e
