// A mapping on the LQD layer-1 box, as an operator makes it: the run
// script starts simchassis with the box's description and sbtd beside it;
// callcmd sets a port's source through the zone object, waits for the
// write queue, and the box's cross-point holds the connection.  As root, in
// a run folder, bridge address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace layer1_run {

constexpr const char *SCRIPTS_RUN_SIM = "scripts/run-sim.sh";
constexpr const char *BOX_DESCRIPTION = "simhw/chassis/lqd_317.json";

// The source tree, from the run script's path.
std::string source_dir()
{
    std::string script = RUN_SCRIPT;
    return script.substr(0, script.size() - std::string(SCRIPTS_RUN_SIM).size());
}

class Layer1Run : public e2e::ChassisRun {
protected:
    void SetUp() override
    {
        if (prepare_run("layer1"))
            start_script(source_dir() + BOX_DESCRIPTION);
    }
};

TEST_F(Layer1Run, ASourceSetThroughTheZoneObjectReachesTheCrossPoint)
{
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    // Port 5 of the card feeds port 1.
    e2e::Outcome r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortZoneIfIndexAdmin", "-i", "1.2.1", "-v", "102005"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Ok\n");
    r = e2e::run(CALLCMD_PATH, {"-Q"});
    EXPECT_EQ(r.status, 0) << r.err;

    const std::string ctl = BUILD_DIR "/simhw/simchassis/simchassis-ctl";
    r = e2e::run(ctl.c_str(), {"--control", run_dir + "/simchassis.ctl", "read", "device=slot 2/xp", "offset=32", "len=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"bytes\":\"09\""), std::string::npos) << r.out;
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortZoneIfIndexAdmin", "-i", "1.2.1", "-r", "admin"});
    EXPECT_EQ(r.out, "Got <102005>\n") << r.err;

    finish_run();
}

}  // namespace layer1_run
