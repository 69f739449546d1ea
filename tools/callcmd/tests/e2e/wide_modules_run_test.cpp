// Wide modules beside modules of their own, end to end: simchassis with
// the Raman amplifier in slot 4 over the 10G converter in slot 2, and the
// 1x128 optical switch in slot 15 over the Raman and the T1/E1 converter,
// sbtd managing them.  As root, in a run folder, bridge address and socket
// name of this test's own.
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class WideModulesRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("wide"); }
};

// Was: the virtual slots went over the modules to their left, which were
// taken for the wide module, one after another, their settings purged.
TEST_F(WideModulesRun, NoVirtualSlotGoesOverAModuleOfItsOwn)
{
    start_script(CHASSIS_VX520_WIDE);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    const char *const refusals[] = {"1.4: I can't fit 4 slots to my left!", "1.15: I can't fit 13 slots to my left!"};
    std::string out;
    for (const char *line : refusals) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            out = e2e::read_file(log);
            return out.find(line) != std::string::npos;
        }));
    }
    // Each module plugs in with its own type in its own slot; no virtual
    // slot comes up between them.
    for (const char *line : {"Slot 1.2 Module In, Slot Type: 574", "Slot 1.4 Module In, Slot Type: 701",
                             "Slot 1.10 Module In, Slot Type: 559", "Slot 1.15 Module In, Slot Type: 644"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    for (const char *line : {"Slot 1.1 Module In", "Slot 1.3 Module In", "Slot 1.14 Module In"})
        EXPECT_EQ(out.find(line), std::string::npos) << line;
    out = e2e::read_file(log);
    EXPECT_EQ(out.find("purging old config"), std::string::npos);
    finish_run();
}

}  // namespace
