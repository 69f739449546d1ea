// A pluggable behind a carrier card's proxy end to end: simchassis with a
// 449 revision-101 card whose SFP in cage 5 only the card's proxy reaches,
// sbtd identifying it through the proxy, and callcmd reading what its
// EEPROM says (the vendor text is a table column, which callcmd cannot
// read; the nominal bit rate comes from the same page).
// As root, in a run folder, bridge address and socket name of this test's
// own.
#include "child_process.h"
#include "e2e_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace proxy_run_e2e {


class ProxyRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("px"); }
};

TEST_F(ProxyRun, CallcmdReadsTheEepromOfAProxiedSfp)
{
    start_script(CHASSIS_384_PROXY);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    auto bit_rate = [](const char *port) {
        return e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortNominalBitRate", "-i", port, "-r", "oper"});
    };
    e2e::Outcome r;
    const bool found = e2e::within(e2e::POLL_SECONDS, [&] {
        r = bit_rate("1.2.5");
        return r.out == "Got <10300>\n";
    });
    EXPECT_TRUE(found) << r.out << r.err;
    EXPECT_EQ(bit_rate("1.2.6").out, "Got <-1>\n");  // an empty cage
    EXPECT_NE(e2e::read_file(log).find("Port 1.2.5 Inserted"), std::string::npos);

    finish_run();
}

}  // namespace proxy_run_e2e
