// The optical protection switch end to end: an sbt chassis with the module
// in slot 2, placed from the chassis description.  A threshold set with
// callcmd reaches the module's threshold memory (read through the control
// channel), and reads back.  As root, in a run folder, bridge address and
// socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ukvr_e2e {

constexpr const char *SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

const char *const CHASSIS_UKVR = R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
 "management_slot": 1,
 "slots": [{"slot": 1, "board_id": 457, "revision": 1}, {"slot": 2, "board_id": 197, "revision": 3}]})";

// The controller's image ends in the eight threshold words (after 30 bytes
// of pin data, masks and pout).
constexpr int THRESHOLD_IMAGE = 30;

e2e::Outcome callcmd(const std::vector<std::string> &args)
{
    return e2e::run(CALLCMD_PATH, args);
}

// The threshold word at `address`, as simchassis-ctl prints it ("05 F2").
std::string threshold_word(const std::string &ctl, int address)
{
    child_process c({"--control", ctl, "read", "device=slot 2/controller",
                     "offset=" + std::to_string(THRESHOLD_IMAGE + 2 * address), "len=2"},
                    SIMCTL, "");
    c.finish();
    const std::string key = "\"bytes\":\"";
    size_t at = c.out_text.find(key);
    return at == std::string::npos ? c.out_text : c.out_text.substr(at + key.size(), 5);
}

class UkvrRun : public e2e::ChassisRun {
protected:
    std::string ctl;

    void SetUp() override
    {
        if (!prepare_run("ukvr"))
            return;
        ctl = run_dir + "/simchassis.ctl";
    }
};

TEST_F(UkvrRun, AThresholdSetWithCallcmdReachesTheModule)
{
    start_script(write_chassis("chassis.json", CHASSIS_UKVR));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    // The plug-in's set-up: -20 dBm on both inputs (1522 and 1636 counts).
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        return threshold_word(ctl, 1) == "05 F2" && threshold_word(ctl, 3) == "06 64";
    })) << threshold_word(ctl, 1) << " " << threshold_word(ctl, 3);

    // -30 dBm on input 1: entry 738, written as 681 and 795.
    e2e::Outcome r = callcmd({"-o", "tqsTorvPortThreshold", "-i", "1.2.1", "-v", "-30"});
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    r = callcmd({"-Q"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The upper word is written last of the two.
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return threshold_word(ctl, 3) == "03 1B"; }))
        << threshold_word(ctl, 3);
    EXPECT_EQ(threshold_word(ctl, 1), "02 A9");
    EXPECT_EQ(threshold_word(ctl, 0), "05 F2");  // input 2 keeps its own
    r = callcmd({"-o", "tqsTorvPortThreshold", "-i", "1.2.1", "-r", "admin"});
    EXPECT_EQ(r.out, "Got <-30>\n") << r.err;
    // Out of range: refused, the module untouched.
    r = callcmd({"-o", "tqsTorvPortThreshold", "-i", "1.2.1", "-v", "-41"});
    EXPECT_NE(r.out, "Ok\n");
    EXPECT_EQ(threshold_word(ctl, 1), "02 A9");

    finish_run();
}

}  // namespace ukvr_e2e
