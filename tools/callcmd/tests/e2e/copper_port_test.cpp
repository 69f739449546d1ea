// A copper carrier port end to end: the run script starts simchassis with a
// cross-connect chassis whose slot 1 holds an RJ-45 card (board 387, with
// its BCM5464 PHYs) and sbtd beside it; callcmd sets the speed of port
// 1.1.1, which reaches the PHY's control register through the card's
// window, and reads it back.  As root, in a run folder, bridge address and
// socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace copper_port_e2e {


constexpr const char *CHASSIS = R"({
  "chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
  "management_slot": 3,
  "slots": [{"slot": 1, "board_id": 387}, {"slot": 3, "board_id": 457, "revision": 1}]
})";

class CopperPort : public e2e::ChassisRun {
protected:
    void SetUp() override
    {
        if (prepare_run("rj45"))
            start_script(write_chassis("rj45.json", CHASSIS));
    }
};

TEST_F(CopperPort, SpeedReachesThePhyAndReadsBack)
{
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    e2e::Outcome r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortSpeed", "-i", "1.1.1", "-v", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Ok\n");
    r = e2e::run(CALLCMD_PATH, {"-Q"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortSpeed", "-i", "1.1.1", "-r", "admin"});
    EXPECT_EQ(r.out, "Got <3>\n") << r.err;
    // The last PHY write went through the window: register 0 of port 1's
    // PHY (address 35) with speed 100 and negotiation on (0x3100).
    const std::string ctl = BUILD_DIR "/simhw/simchassis/simchassis-ctl";
    r = e2e::run(ctl.c_str(), {"--control", run_dir + "/simchassis.ctl", "read", "device=slot 1/fpga", "offset=50",
                               "len=4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"bytes\":\"00 63 00 31\""), std::string::npos) << r.out;

    finish_run();
}

}  // namespace copper_port_e2e
