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

// Wide modules over each other and over neighbours: the 2-slot amplifier
// (663) in slot 3 over a module in slot 2, the 10G service module (595) in
// slot 13 with its twin in 12, and the 12-slot amplifier (666) in slot 15,
// whose span reaches over both the service module and a module in slot 5;
// and an attenuator (681) in slot 1, too low for its span.
constexpr const char *OVER_EACH_OTHER = R"({
  "chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
  "management_slot": 16,
  "slots": [{"slot": 16, "board_id": 457, "revision": 1},
            {"slot": 15, "board_id": 666, "revision": 1},
            {"slot": 13, "board_id": 595, "revision": 1},
            {"slot": 5, "board_id": 74, "revision": 1},
            {"slot": 3, "board_id": 663, "revision": 1},
            {"slot": 2, "board_id": 74, "revision": 1},
            {"slot": 1, "board_id": 681, "revision": 1}]
})";

struct Named {
    int slot;
    const char *name;
};

// Neighbours, wide modules and the wide modules' own virtual slots.
constexpr Named NAMES[] = {{2, "nb-2"},     {3, "wide-3"},  {5, "nb-5"},      {12, "twin-12"},
                           {13, "wide-13"}, {14, "own-14"}, {15, "wide-15"}};

constexpr const char *LOCKS_OFF = "2", *LOCKS_ON = "3";

class KeptNamesRun : public e2e::RestartableRun, public testing::WithParamInterface<const char *> {
protected:
    void SetUp() override { prepare_run("kept-names"); }

    std::string ctl() const { return run_dir + "/simchassis.ctl"; }

    bool logged_after(size_t from, const std::string &line)
    {
        return e2e::within(e2e::POLL_SECONDS, [&] {
            const std::string text = e2e::read_file(log);
            return text.size() > from && text.find(line, from) != std::string::npos;
        });
    }

    static std::string name_of(int n)
    {
        const std::string out = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotName", "-i", "1." + std::to_string(n),
                                                        "-T", "string", "-r", "oper"})
                                    .out;
        return out.size() > 6 && out.rfind("Got <", 0) == 0 ? out.substr(5, out.size() - 7) : out;
    }

    static bool set_name(int n, const char *name)
    {
        return e2e::run(CALLCMD_PATH,
                        {"-o", "tqsTorvSlotName", "-i", "1." + std::to_string(n), "-T", "string", "-v", name})
                   .out == "Ok\n";
    }

    // Each slot's own name, awaited (a module just back is matched to its
    // configuration first).
    void expect_own_names()
    {
        for (const Named &n : NAMES) {
            SCOPED_TRACE(n.slot);
            EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return name_of(n.slot) == n.name; })) << name_of(n.slot);
        }
    }

    void write_lock(const char *value)
    {
        EXPECT_EQ(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSysLockTypes", "-v", value}).out, "Ok\n") << value;
    }

    // Takes slot n's module out, and waits for the virtual slot that takes
    // its room (a wide module's own slot: for its Module Out).
    void pull(int n, const char *then = " Module In")
    {
        const size_t from = e2e::read_file(log).size();
        ASSERT_TRUE(e2e::sim_ctl(ctl(), {"empty", "slot=" + std::to_string(n)}));
        EXPECT_TRUE(logged_after(from, "Slot 1." + std::to_string(n) + then)) << n;
    }

    // The last line of slot n's Module In trap.
    std::string module_in_line(int n)
    {
        const std::string text = e2e::read_file(log), what = "Slot 1." + std::to_string(n) + " Module In";
        const size_t at = text.rfind(what);
        return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
    }

    // Every module and virtual slot in (the twin and the amplifiers' own
    // virtual slots included).
    bool all_in(size_t from = 0)
    {
        std::string missing;
        const bool in = e2e::within(e2e::POLL_SECONDS, [&] {
            missing.clear();
            const std::string text = e2e::read_file(log);
            for (const Named &n : NAMES)
                if (text.find("Slot 1." + std::to_string(n.slot) + " Module In", from) == std::string::npos)
                    missing += " " + std::to_string(n.slot);
            return missing.empty();
        });
        EXPECT_TRUE(in) << "not in:" << missing;
        return in;
    }

    void put_back(int n, const char *board)
    {
        ASSERT_TRUE(e2e::sim_ctl(ctl(), {"fill", "slot=" + std::to_string(n), std::string("board_id=") + board}));
    }
};

// Was: the lock written with a virtual slot over a neighbour's configuration
// stopped sbtd in the mark's read, and handed that configuration to the
// virtual slot; another wide module's virtual slot purged a wide module's
// own; a virtual slot showed the neighbour's name as its own.  Every name
// stays with its slot's own module through pulls, returns, room taken by
// another wide module, the lock written and a restart of sbtd.
TEST_P(KeptNamesRun, EveryNameStaysWithItsModule)
{
    if (IsSkipped())
        return;
    const std::string chassis = write_chassis("over-each-other.json", OVER_EACH_OTHER);
    ASSERT_NO_FATAL_FAILURE(start_chassis(chassis.c_str()));
    ASSERT_NO_FATAL_FAILURE(start_sbtd());
    ASSERT_TRUE(all_in());
    write_lock(GetParam());
    for (const Named &n : NAMES)
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return set_name(n.slot, n.name); })) << n.slot;
    expect_own_names();

    // A virtual slot over each neighbour and over the service module.
    ASSERT_NO_FATAL_FAILURE(pull(2));
    EXPECT_EQ(module_in_line(2).find("nb-2"), std::string::npos) << module_in_line(2);
    for (const char *lock : {LOCKS_OFF, LOCKS_ON, GetParam()})
        write_lock(lock);
    ASSERT_NO_FATAL_FAILURE(pull(13));
    ASSERT_NO_FATAL_FAILURE(pull(5));
    write_lock(GetParam());
    // Each virtual slot shows its own name, not the module's it stands over.
    for (int n : {2, 5, 12, 13}) {
        SCOPED_TRACE(n);
        std::string shown;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            shown = name_of(n);
            return shown.find(" at 1." + std::to_string(n)) != std::string::npos;
        })) << shown;
    }

    // Back: each takes its room and its name again.
    ASSERT_NO_FATAL_FAILURE(put_back(13, "595"));
    ASSERT_NO_FATAL_FAILURE(put_back(2, "74"));
    ASSERT_NO_FATAL_FAILURE(put_back(5, "74"));
    expect_own_names();
    for (const Named &n : {NAMES[0], NAMES[2]})
        EXPECT_NE(module_in_line(n.slot).find(n.name), std::string::npos) << module_in_line(n.slot);

    // The 12-slot amplifier out and back: the service module's names stay.
    ASSERT_NO_FATAL_FAILURE(pull(15, " Module Out"));
    ASSERT_NO_FATAL_FAILURE(put_back(15, "666"));
    expect_own_names();

    // The attenuator too low for its span left nothing behind: a module
    // put in its place takes its settings, with or without type locks.
    ASSERT_TRUE(e2e::sim_ctl(ctl(), {"empty", "slot=1"}));
    ASSERT_NO_FATAL_FAILURE(put_back(1, "74"));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return set_name(1, "nb-1") && name_of(1) == "nb-1"; }))
        << name_of(1);

    // sbtd started again (in simulation with an empty store): each module
    // in its own place from the discovery pass on, the service module's
    // twin too, and each takes its names.
    stop(sbtd);
    const size_t restarted = e2e::read_file(log).size();
    ASSERT_NO_FATAL_FAILURE(start_sbtd());
    ASSERT_TRUE(all_in(restarted));
    EXPECT_NE(name_of(12).find("VX520VKRV"), std::string::npos) << name_of(12);
    write_lock(GetParam());
    for (const Named &n : NAMES)
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return set_name(n.slot, n.name); })) << n.slot;
    expect_own_names();
    const std::string out = e2e::read_file(log);
    for (const char *fault : {"purging old config", "BUG at", "Assertion failed"})
        EXPECT_EQ(out.find(fault), std::string::npos) << fault;
}

INSTANTIATE_TEST_SUITE_P(Locks, KeptNamesRun, testing::Values(LOCKS_OFF, LOCKS_ON),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == LOCKS_OFF ? "TypesFree" : "TypesLocked";
                         });

}  // namespace
