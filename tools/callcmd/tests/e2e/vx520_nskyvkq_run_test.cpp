// The TLV-managed service module end to end: simchassis with the module in
// slot 3, sbtd finding it as board 545, plugging it in and configuring it
// (the module shows the mark sbtd sets), and a slot setting made with
// callcmd read back.  As root, in a run folder of its own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char *NSK_SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

constexpr const char *NSK_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457, "revision": 1},
    {"slot": 3, "board_id": 545, "revision": 1}
  ]
})";

// The module's general status in its unit memory: byte 50 bit 1 is the
// mark of a configured module.
constexpr const char *NSK_UNIT = "slot 3/rm-co";
constexpr const char *NSK_MARK_BYTE = "50";
constexpr int NSK_MARK_BIT = 0x02;

class NskRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("nsk"); }

    // The module's mark byte, -1 when the control channel does not answer.
    int mark_byte()
    {
        std::string out = e2e::run(NSK_SIMCTL, {"--control", run_dir + "/simchassis.ctl", "read",
                                                std::string("device=") + NSK_UNIT,
                                                std::string("offset=") + NSK_MARK_BYTE, "len=1"})
                              .out;
        size_t at = out.find("\"bytes\":\"");
        return at == std::string::npos ? -1 : std::stoi(out.substr(at + 9, 2), nullptr, 16);
    }
};

e2e::Outcome nsk_read(const std::vector<std::string> &args)
{
    return e2e::run(CALLCMD_PATH, args);
}

TEST_F(NskRun, TheModuleIsFoundConfiguredAndTakesASlotSetting)
{
    if (HasFatalFailure() || IsSkipped())
        return;
    start_script(write_chassis("nskyvkq.json", NSK_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = nsk_read({"-o", "tqsTorvSlotName", "-i", "1.3", "-T", "string", "-r", "oper"});
        return r.out == "Got <VX520NSKYVKQ at 1.3>\n";
    })) << r.out << r.err;
    // Only this module's driver answers the service-module objects.
    r = nsk_read({"-o", "tqsEnskSlotSupportsEnsk", "-i", "1.3", "-r", "oper"});
    EXPECT_EQ(r.out, "Got <1>\n") << r.err;

    // sbtd configures the module and marks it so.
    int mark = -1;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        mark = mark_byte();
        return mark >= 0 && (mark & NSK_MARK_BIT) != 0;
    })) << mark;

    // Link aggregation enabled (3) at the module, and read back.
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsEnskSlotLinkAggrAdmin", "-i", "1.3", "-v", "3"});
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    r = nsk_read({"-o", "tqsEnskSlotLinkAggrAdmin", "-i", "1.3", "-r", "admin"});
    EXPECT_EQ(r.out, "Got <3>\n") << r.err;
    // The modes beyond on/off, and the class-of-service default (none).
    const struct {
        const char *object, *value;
    } settings[] = {{"tqsEnskSlotLinkAggrAdmin", "8"}, {"tqsEnskSlotCoSMode", "5"}};
    for (const auto &s : settings) {
        r = e2e::run(CALLCMD_PATH, {"-o", s.object, "-i", "1.3", "-v", s.value});
        EXPECT_EQ(r.out, "Ok\n") << s.object << " " << r.err;
    }

    // The VLAN translation table holds four rows: once the module has them,
    // a fifth is refused at COMMIT as at CHECK, and nothing is stored.
    for (const char *row : {"1.3.100", "1.3.200", "1.3.300", "1.3.400"}) {
        r = e2e::run(CALLCMD_PATH, {"-o", "tqsEnskVidMapRowStatus", "-i", row, "-v", "4"});
        EXPECT_EQ(r.out, "Ok\n") << row << " " << r.err;
    }
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = e2e::run(CALLCMD_PATH, {"-o", "tqsEnskVidMapRowStatus", "-i", "1.3.500", "-v", "4", "-w", "check"});
        return r.out == "Error\n";
    })) << r.out << r.err;
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsEnskVidMapRowStatus", "-i", "1.3.500", "-v", "4", "-w", "commit"});
    EXPECT_EQ(r.out, "Error\n") << r.err;
    r = nsk_read({"-o", "tqsEnskVidMapRowStatus", "-i", "1.3.500", "-r", "admin"});
    EXPECT_NE(r.out, "Got <4>\n") << r.err;

    finish_run();
}

}  // namespace
