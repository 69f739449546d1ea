// Modules whose loader windows share 0x58 side by side, end to end:
// simchassis with the T1/E1 converter beside the 10G converter and its SFP,
// the T1/E1 fibre extender beside the 10G regenerator and the T3/E3 fibre
// extender beside the 40G QSFP module, sbtd managing them all.  As root, in
// a run folder, bridge address and socket name of this test's own.
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SharedWindowRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("window"); }
};

// Was: the converter's and the extenders' windows stayed on after their
// loaders' connections closed, and answered at 0x58 together with the
// neighbour's proxy memory: the SFP was never read, the regenerator never
// plugged in.
TEST_F(SharedWindowRun, EveryNeighbourPlugsInAndReadsItsPluggables)
{
    start_script(CHASSIS_VX520_WINDOWS);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    const char *const shown[] = {"Slot 1.2 Module In", "Slot 1.5 Module In", "Slot 1.6 Module In",
                                 "Slot 1.8 Module In", "Port 1.3.1 Inserted", "Port 1.9.1 Inserted"};
    std::string out;
    for (const char *line : shown) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            out = e2e::read_file(log);
            return out.find(line) != std::string::npos;
        }));
    }
    EXPECT_EQ(out.find("devices at once"), std::string::npos) << "a window left on";
    finish_run();
}

}  // namespace
