// Wide modules beside modules of their own, end to end: simchassis with
// the Raman amplifier in slot 4 over the 10G converter in slot 2, and the
// 1x128 optical switch in slot 15 over the Raman and the T1/E1 converter,
// sbtd managing them; and the 10G demarcation module, whose twins carry
// half of it, beside modules in its twins' slots.  As root, in a run folder,
// bridge address and socket name of this test's own.
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class WideModulesRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("wide"); }
};

// The demarcation module in slot 15 with a module in its twin slot 14, and
// a module in slot 11.
constexpr const char *TWINS_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
  "management_slot": 16,
  "slots": [{"slot": 16, "board_id": 457, "revision": 1},
            {"slot": 15, "board_id": 626, "revision": 1},
            {"slot": 14, "board_id": 74, "revision": 1},
            {"slot": 11, "board_id": 74, "revision": 1}]
})";

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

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

    // Slot 2 emptied: the amplifier takes its whole span (its ports live on
    // its virtual slots).  Was: it ran on without them until pulled.
    const std::string ctl = run_dir + "/simchassis.ctl";
    size_t from = out.size();
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"empty", "slot=2"}));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        out = e2e::read_file(log);
        return out.find("1.4: the module's span has room again: its virtual slots follow", from) !=
                   std::string::npos &&
               out.find("Slot 1.1 Module In", from) != std::string::npos &&
               out.find("Slot 1.2 Module In", from) != std::string::npos &&
               out.find("Slot 1.3 Module In", from) != std::string::npos;
    })) << out.substr(from);
    // The amplifier itself stays as it is.
    EXPECT_EQ(out.find("Slot 1.4 Module Out", from), std::string::npos);

    // The converter back in slot 2: the virtual slot there makes room, the
    // converter comes in with its own type and the amplifier without it.
    from = out.size();
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"fill", "slot=2", "board_id=574"}));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        out = e2e::read_file(log);
        return out.find("Slot 1.2 Module In, Slot Type: 574", from) != std::string::npos &&
               out.find("1.4: I can't fit 4 slots to my left!", from) != std::string::npos;
    })) << out.substr(from);
    for (const char *fault : {"purging old config", "Different type plugged in"})
        EXPECT_EQ(out.find(fault), std::string::npos) << fault;
    EXPECT_EQ(out.find("Slot 1.4 Module Out", from), std::string::npos);
    finish_run();
}

// Was: sbtd stopped on the missing twin, at start-up and when the module
// was filled in beside a module at run time.  It stays out, said once, and
// comes in once its twins have room.
TEST_F(WideModulesRun, TheDemarcationModuleWaitsForRoomForItsTwins)
{
    if (IsSkipped())
        return;
    start_script(write_chassis("twins.json", TWINS_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    const std::string crowded = "1.15: slot 14 or 13 holds a module of its own: no room for the module's twins";
    std::string out;
    ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        out = e2e::read_file(log);
        return out.find("Slot 1.14 Module In") != std::string::npos && out.find(crowded) != std::string::npos;
    })) << out;

    // Filled at run time beside the module in slot 11: out too.
    const std::string ctl = run_dir + "/simchassis.ctl";
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"fill", "slot=12", "board_id=626"}));
    const std::string crowded12 = "1.12: slot 11 or 10 holds a module of its own: no room for the module's twins";
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        out = e2e::read_file(log);
        return out.find(crowded12) != std::string::npos;
    })) << out;

    // Slot 14 emptied: the module comes in with both twins.
    const size_t from = e2e::read_file(log).size();
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"empty", "slot=14"}));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        out = e2e::read_file(log);
        return out.find("Slot 1.15 Module In", from) != std::string::npos &&
               out.find("Slot 1.13 Module In", from) != std::string::npos;
    })) << out.substr(from);
    EXPECT_EQ(count_of(out, crowded), 1);
    EXPECT_EQ(count_of(out, crowded12), 1);
    EXPECT_EQ(count_of(out, "1.15: the module's twins have room again"), 1);
    for (const char *line : {"Slot 1.12 Module In", "Assertion failed"})
        EXPECT_EQ(out.find(line), std::string::npos) << line;
    finish_run();
}

}  // namespace
