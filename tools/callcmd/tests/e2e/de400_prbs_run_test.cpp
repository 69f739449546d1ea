// The dual-rate converter's PRBS engines end to end: simchassis with the
// module in slot 4, sbtd managing it, callcmd turning the pair's loopback on
// and, before a poll has copied the new mode, asking for a PRBS start as an
// operator would.  As root, in a run folder, bridge address and socket name
// of this test's own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char *DE400_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [{"slot": 1, "board_id": 457, "revision": 1}, {"slot": 4, "board_id": 541, "revision": 1}]
})";

e2e::Outcome de400_call(const std::vector<std::string> &args)
{
    return e2e::run(CALLCMD_PATH, args);
}

class De400Run : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("de400"); }
};

// Was: a start checked before the poll had copied the loopback passed, and
// the generator's start then replaced the loopback in force.
TEST_F(De400Run, PrbsStartIsRefusedAsSoonAsLoopbackIsCommitted)
{
    start_script(write_chassis("de400.json", DE400_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [] {
        return de400_call({"-o", "tqsPrbsGenAction", "-i", "104001", "-v", "3", "-w", "check"}).status == 0;
    })) << e2e::read_file(log);
    ASSERT_EQ(de400_call({"-o", "tqsTorvPortLoopback", "-i", "1.4.1", "-v", "3", "-w", "commit"}).status, 0);
    const struct {
        const char *object, *index, *op;
    } starts[] = {
        {"tqsPrbsGenAction", "104001", "check"},
        {"tqsPrbsGenAction", "104001", "commit"},
        {"tqsPrbsCheckAction", "104002", "check"},
        {"tqsPrbsCheckAction", "104002", "commit"},
    };
    for (const auto &s : starts) {
        SCOPED_TRACE(std::string(s.object) + " " + s.op);
        e2e::Outcome o = de400_call({"-o", s.object, "-i", s.index, "-v", "3", "-w", s.op});
        EXPECT_NE(o.status, 0);
        EXPECT_NE(o.err.find("Loopback is ON."), std::string::npos) << o.out << o.err;
    }
    // The loopback stays in force; the generator never ran.
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [] {
        return de400_call({"-o", "tqsTorvPortLoopback", "-i", "1.4.1", "-r", "oper"}).out.find("<3>") !=
               std::string::npos;
    }));
    EXPECT_NE(de400_call({"-o", "tqsPrbsGenAction", "-i", "104001", "-r", "oper"}).out.find("<2>"), std::string::npos);
    finish_run();
}

}  // namespace
