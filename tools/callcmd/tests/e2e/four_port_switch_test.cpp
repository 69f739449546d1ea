// The four-port copper switch module end to end: the run script starts
// simchassis with the module in slot 3 of an sbt chassis and sbtd beside
// it; callcmd reads port 1.3.1's MDI pinout (auto-sensing while the DIP
// switch leaves auto-negotiation on) and, once the module's status byte
// of port 2 shows a straight pair set through the control channel, port
// 1.3.2's pinout in force.  As root, in a run folder, bridge address and
// socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace four_port_switch_e2e {


constexpr const char *CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [{"slot": 1, "board_id": 457, "revision": 1}, {"slot": 3, "board_id": 463, "revision": 1}]
})";

class FourPortSwitchModule : public testing::Test {
protected:
    testsupport::in_temp_dir tmp;
    std::string run_dir, log;
    std::unique_ptr<child_process> script;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "simchassis needs root for an IPC namespace of its own";
        run_dir = tmp.dir + "/run";
        log = tmp.dir + "/run.log";
        const std::string chassis = tmp.dir + "/4sw_r.json";
        std::ofstream(chassis) << CHASSIS;
        std::string host = "unix://sbtnix-" + std::to_string(getpid()) + "-4swr";
        setenv("XMLRPC_HOST", host.c_str(), 1);
        script = std::make_unique<child_process>(
            std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >" + log + " 2>&1", RUN_SCRIPT, "--dir", run_dir,
                                     "--listen", e2e::own_bridge_address(), "--build", BUILD_DIR, "--chassis",
                                     chassis},
            "/bin/sh", "");
    }

    void TearDown() override
    {
        if (script && script->pid > 0 && kill(script->pid, SIGINT) == 0)
            script->finish();
        script.reset();
        unsetenv("XMLRPC_HOST");
    }
};

TEST_F(FourPortSwitchModule, CallcmdReadsThePortsMdiPinout)
{
    ASSERT_TRUE(e2e::within(e2e::START_SECONDS, [&] { return access((run_dir + "/running").c_str(), F_OK) == 0; }))
        << e2e::read_file(log);
    ASSERT_EQ(chdir(run_dir.c_str()), 0);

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

    ASSERT_EQ(chdir(tmp.dir.c_str()), 0);
    kill(script->pid, SIGINT);
    EXPECT_EQ(script->finish(), 0);
    std::string out = e2e::read_file(log);
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_EQ(out.find("runtime error"), std::string::npos);
}

}  // namespace four_port_switch_e2e
