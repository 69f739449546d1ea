// The four-port copper switch module end to end: the run script starts
// simchassis with the module in slot 3 of an sbt chassis and sbtd beside
// it; callcmd reads port 1.3.1's MDI pinout (auto-sensing while the DIP
// switch leaves auto-negotiation on) and, once the module's status byte
// of port 2 shows a straight pair set through the control channel, port
// 1.3.2's pinout in force.  As root, in a run folder, bridge address and
// socket name of this test's own.
#include "e2e_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace four_port_switch_e2e {


constexpr const char *CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [{"slot": 1, "board_id": 457, "revision": 1}, {"slot": 3, "board_id": 463, "revision": 1}]
})";

class FourPortSwitchModule : public e2e::ChassisRun {
protected:
    void SetUp() override
    {
        if (prepare_run("4swr"))
            start_script(write_chassis("4sw_r.json", CHASSIS));
    }
};

TEST_F(FourPortSwitchModule, CallcmdReadsThePortsMdiPinout)
{
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    e2e::Outcome r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortMDIPinoutAdmin", "-i", "1.3.1", "-r", "admin"});
    EXPECT_EQ(r.out, "Got <4>\n") << r.err << e2e::read_file(log);

    // Ports 1 and 2 linked at full duplex, port 2 on a straight pair (bit 4).
    const std::string ctl = BUILD_DIR "/simhw/simchassis/simchassis-ctl";
    r = e2e::run(ctl.c_str(), {"--control", run_dir + "/simchassis.ctl", "write", "device=slot 3/controller",
                               "offset=212", "bytes=06 16"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    std::string got;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        got = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortMDIPinoutAdmin", "-i", "1.3.2", "-r", "oper"}).out;
        return got == "Got <2>\n";
    })) << got;
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortMDIPinoutAdmin", "-i", "1.3.1", "-r", "oper"});
    EXPECT_EQ(r.out, "Got <3>\n") << r.err;

    finish_run();
}

}  // namespace four_port_switch_e2e
