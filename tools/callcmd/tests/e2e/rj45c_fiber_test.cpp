// A port of the RJ-45C card end to end: the run script starts simchassis
// with a cross-connect chassis whose slot 1 holds an RJ-45C card (board
// 583, with its VSC8664 PHYs) and sbtd beside it; callcmd switches port
// 1.1.1's back-end PHY to fiber with negotiation through the meta-MIB, which
// reaches the PHY through the card's window, and two ports of the card are
// mapped to each other.  As root, in a run folder,
// bridge address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace rj45c_fiber_e2e {


constexpr const char *CHASSIS = R"({
  "chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
  "management_slot": 3,
  "slots": [{"slot": 1, "board_id": 583}, {"slot": 3, "board_id": 457, "revision": 1}]
})";

class Rj45cFiber : public e2e::ChassisRun {
protected:
    bool rpc_started = false;

    void SetUp() override
    {
        if (!prepare_run("rj45c"))
            return;
        const std::string chassis = write_chassis("rj45c.json", CHASSIS);
        rpc_init("e2e-rj45c");
        rpc_started = true;
        start_script(chassis);
    }

    void TearDown() override
    {
        stop_script();
        if (rpc_started)
            rpc_fini();
        unsetenv("XMLRPC_HOST");
    }

    static e2e::Outcome set_variable(const char *row, const char *value)
    {
        return e2e::run(CALLCMD_PATH, {"-o", "metaMibVariableAdmin", "-i", row, "-T", "string", "-v", value});
    }
};

TEST_F(Rj45cFiber, FiberModeSetThroughTheMetaMibReachesTheBackEndPhy)
{
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    e2e::Outcome r = set_variable("101001.22", "enable");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Ok\n");
    r = set_variable("101001.24", "enable");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Ok\n");
    r = e2e::run(CALLCMD_PATH, {"-Q"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The last PHY access went through the card's window: back-end PHY of
    // port 1 (address 32, written: 0xE0), the page register put back after
    // the write of register 0 that switched negotiation on, whose read
    // before showed 0x0140.
    const std::string ctl = BUILD_DIR "/simhw/simchassis/simchassis-ctl";
    std::string window;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        window = e2e::run(ctl.c_str(), {"--control", run_dir + "/simchassis.ctl", "read", "device=slot 1/fpga",
                                        "offset=50", "len=6"})
                     .out;
        return window.find("\"bytes\":\"1F E0 00 00 40 01\"") != std::string::npos;
    })) << window;
    // A value outside the enumeration is refused before it reaches the port.
    r = set_variable("101001.22", "sideways");
    EXPECT_NE(r.status, 0);

    // Two ports of the card mapped to each other run both mapping hooks.
    EXPECT_EQ(e2e::system_map("with", "1.1.1", "1.1.2"), std::make_pair(0, std::string()));
    r = e2e::run(CALLCMD_PATH, {"-Q"});
    EXPECT_EQ(r.status, 0) << r.err;

    finish_run();
}

}  // namespace rj45c_fiber_e2e
