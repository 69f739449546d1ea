// The 288-port three-stage chassis end to end: a run of board 460 with
// carrier cards in io slots 1 and 3 (edge chips 6 and 5), where system.Map
// reaches the chips through sbtd's mapping engine, the carrier-port driver
// and the routing through a middle chip.  As root, in a run folder, bridge
// address and socket name of this test's own.
#include "libtoolrpc/toolrpc.h"
#include "e2e_kit.h"
#include "libwirecall/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

namespace cross_connect_288_e2e {

// Register `reg` of chip c (1-6).
int chip_reg(const std::string &ctl, int c, int reg)
{
    const std::string byte = e2e::chip_bytes(ctl, c - 1, reg, 1);
    return byte.size() == 2 && isxdigit(byte[0]) && isxdigit(byte[1]) ? std::stoi(byte, nullptr, 16) : -1;
}

class CrossConnect288 : public e2e::ChassisRun {
protected:
    std::string ctl;

    void SetUp() override
    {
        if (!prepare_run("xc288"))
            return;
        ctl = run_dir + "/simchassis.ctl";
        rpc_init("e2e-xc288");
    }

    void TearDown() override
    {
        rpc_fini();
        ChassisRun::TearDown();
    }
};

TEST_F(CrossConnect288, AMapBetweenEdgeChipsIsRoutedThroughAMiddleChip)
{
    start_script(CHASSIS_460);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    EXPECT_EQ(e2e::system_map("with", "1.1.1", "1.3.1"), std::make_pair(0, std::string()));
    e2e::Outcome q = e2e::run(CALLCMD_PATH, {"-Q"});
    EXPECT_EQ(q.status, 0) << q.err;

    // Port 1.3.1 (output pin 111 of edge chip 5) from port 1.1.1 (input
    // pin 107 of edge chip 6), over link 1 of the middle chip that took
    // this direction: chip 3 (link pins 0, 1, 97, 1 of the wiring) or
    // chip 4 (1, 73, 1, 0).
    const int link_in = chip_reg(ctl, 5, 111);
    ASSERT_TRUE(link_in == 0 || link_in == 1) << link_in;
    const bool via_3 = link_in == 0;
    EXPECT_EQ(chip_reg(ctl, via_3 ? 3 : 4, via_3 ? 1 : 73), via_3 ? 97 : 1);
    EXPECT_EQ(chip_reg(ctl, 6, via_3 ? 1 : 0), 107);
    // The other direction went through the other middle chip.
    const int back = chip_reg(ctl, 6, 111);
    EXPECT_TRUE(back >= 0 && back < 72) << back;

    finish_run();
}

}  // namespace cross_connect_288_e2e
