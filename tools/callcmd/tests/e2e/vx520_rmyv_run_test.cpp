// The GbE YV module end to end: simchassis with the module in slot 3,
// sbtd managing it; with its trunk up and the OAM stable (set through the
// control channel) its peer shows as remote slot 2.3, and a port setting of
// the peer made with callcmd reaches the module as a remote SET, as the
// control channel's log shows.  A Fast-Ethernet module filled into slot 4
// at run time is found too.  As root, in a run folder of its own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace rmyv_e2e {

constexpr const char *SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

constexpr const char *RMYV_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457, "revision": 1},
    {"slot": 3, "board_id": 375, "revision": 1}
  ]
})";

// The module's status block in its unit memory: byte 1 bit 0 trunk up,
// byte 2 bit 3 OAM stable and bit 0 trunk A the active one.
constexpr const char *CO = "slot 3/rm-co";
constexpr const char *TRUNK_BYTE = "55", *TRUNK_UP = "01";
constexpr const char *OAM_BYTE = "56", *OAM_STABLE_ON_A = "09";

class RmyvRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("rmyv"); }

    e2e::Outcome ctl(const std::vector<std::string> &words)
    {
        std::vector<std::string> args{"--control", run_dir + "/simchassis.ctl"};
        args.insert(args.end(), words.begin(), words.end());
        return e2e::run(SIMCTL, args);
    }
};

// The bytes of every request written to the module's request window, one
// line each, from the control channel's log.
std::string requests(const std::string &log)
{
    const std::string device = "\"device\":\"request\"", key = "\"bytes\":\"";
    std::string out;
    for (size_t at = log.find(device); at != std::string::npos; at = log.find(device, at + 1)) {
        size_t open = log.rfind('{', at), from = log.find(key, open);
        if (open == std::string::npos || from == std::string::npos)
            continue;
        from += key.size();
        out += log.substr(from, log.find('"', from) - from) + "\n";
    }
    return out;
}

e2e::Outcome name_of(const char *at)
{
    return e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotName", "-i", at, "-T", "string", "-r", "oper"});
}

TEST_F(RmyvRun, ThePeerAppearsAndTakesAPortSettingAsARemoteSet)
{
    if (HasFatalFailure() || IsSkipped())
        return;
    start_script(write_chassis("rmyv.json", RMYV_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = name_of("1.3");
        return r.out == "Got <VX520GRMYVKQ at 1.3>\n";
    })) << r.out << r.err;

    // The trunk comes up: the peer is found.
    EXPECT_EQ(ctl({"write", std::string("device=") + CO, std::string("offset=") + TRUNK_BYTE,
                   std::string("bytes=") + TRUNK_UP})
                  .status,
              0);
    EXPECT_EQ(ctl({"write", std::string("device=") + CO, std::string("offset=") + OAM_BYTE,
                   std::string("bytes=") + OAM_STABLE_ON_A})
                  .status,
              0);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = name_of("2.3");
        return r.out == "Got <VX520GRMYVKQ at 2.3>\n";
    })) << r.out << r.err;

    // Port 4 of the peer disabled and enabled again: command 16, parameter
    // 2 {04 00} then {04 01}, which the model shows in the peer's half of
    // its status block (bit 6 of byte 58).
    auto peer_enable_bit = [&] {
        std::string out = ctl({"read", std::string("device=") + CO, "offset=58", "len=1"}).out;
        size_t at = out.find("\"bytes\":\"");
        return at == std::string::npos ? -1 : (std::stoi(out.substr(at + 9, 2), nullptr, 16) & 0x40) != 0;
    };
    // The control channel's log keeps only the newest transfers: the frames
    // the module took are read as soon as it shows the setting.
    EXPECT_EQ(peer_enable_bit(), 1);
    std::string frames;
    for (const char *value : {"2", "3"}) {
        SCOPED_TRACE(value);
        int want = value[0] == '3' ? 1 : 0;
        EXPECT_TRUE(e2e::set_until(
            e2e::POLL_SECONDS,
            [&] {
                r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "2.3.4", "-v", value});
                EXPECT_EQ(r.status, 0) << r.out << r.err;
            },
            [&] {
                if (peer_enable_bit() != want)
                    return false;
                frames += requests(ctl({"log"}).out);
                return true;
            }));
    }
    EXPECT_NE(frames.find(" 03 "), std::string::npos) << frames;

    // A Fast-Ethernet module put into slot 4 while the system runs.
    EXPECT_EQ(ctl({"fill", "slot=4", "board_id=376"}).status, 0);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = name_of("1.4");
        return r.out == "Got <VX520EFRMYVKQ at 1.4>\n";
    })) << r.out << r.err;

    finish_run();
}

}  // namespace rmyv_e2e
