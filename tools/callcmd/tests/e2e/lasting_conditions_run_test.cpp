// Conditions that last, end to end: sbtd on simchassis with a T3/E3 fibre
// extender without far ends and with empty cages (slot 2), an asbt module
// whose cages are empty (slot 3) and a GbE switch module whose mode DIP
// switches are set to no mode (slot 4).  Pass after pass, nothing is read
// from the empty cages or behind the dark trunks, and the wrong switches
// are logged once when seen and once when they are right again.  On a
// chassis of its own, a blank XFP (no identity page) is read and logged on
// its first pass, not on every pass.  As root, in a run folder, bridge
// address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lasting_e2e {

constexpr const char *CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
            {"slot": 2, "board_id": 481, "revision": 1, "model": {"name": "vx520_t3e3qz"}},
            {"slot": 3, "board_id": 255, "revision": 1, "model": "asbt"},
            {"slot": 4, "board_id": 568, "revision": 1, "model": {"name": "vx520_hbnqz", "mode": 7}}]
})";

constexpr const char *BLANK_XFP_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
            {"slot": 2, "board_id": 417, "revision": 1, "pluggables": [{"port": 1, "model": "xfp"}]}]
})";

constexpr const char *BAD_MODE = "Unsupported DIP-switch setting at 1.4";
constexpr const char *GOOD_AGAIN = "DIP-switch setting at 1.4 is supported again.";
constexpr const char *EMPTY_CAGE_READ = "i2c error while reading std data";
constexpr const char *EMPTY_VIEW_READ = "pluggable view read failed";

int lines_with(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The tries of a pluggable's 64-byte base image that failed.
int base_read_tries(const std::string &text)
{
    return lines_with(text, "/64.0 trailing 1s (try #") + lines_with(text, "is 64 zeros (try #") +
           lines_with(text, "len=64 (try #");
}

class LastingConditions : public e2e::ChassisRun {
protected:
    // Starts the run on a description; false when the test is skipped.
    bool start(const char *name, const char *chassis)
    {
        if (!prepare_run(name))
            return false;
        rpc_init("e2e-lasting");
        rpc_started = true;
        start_script(write_chassis("lasting.json", chassis));
        return true;
    }

    void TearDown() override
    {
        stop_script();
        if (rpc_started)
            rpc_fini();
        e2e::ChassisRun::TearDown();
    }

    bool rpc_started = false;

    // Waits for `more` passes after the current one.
    bool wait_passes(long more)
    {
        long long until = -1;
        return e2e::within(e2e::POLL_SECONDS, [&] {
            const long long now = e2e::passes();
            if (until < 0 && now >= 0)
                until = now + more;
            return until >= 0 && now >= until;
        });
    }
};

TEST_F(LastingConditions, EmptyCagesAreNotReadAndWrongSwitchesAreLoggedAtStartAndEnd)
{
    if (!start("lasting", CHASSIS))
        return;
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return lines_with(e2e::read_file(log), BAD_MODE) > 0; }))
        << e2e::read_file(log);
    // The start-up plugs every module in twice: each plug-in may say it once.
    ASSERT_TRUE(wait_passes(2));
    const int said = lines_with(e2e::read_file(log), BAD_MODE);
    ASSERT_TRUE(wait_passes(3));
    std::string out = e2e::read_file(log);
    EXPECT_EQ(lines_with(out, BAD_MODE), said) << "not said again while it lasts";
    EXPECT_EQ(lines_with(out, EMPTY_CAGE_READ), 0);
    EXPECT_EQ(lines_with(out, EMPTY_VIEW_READ), 0);
    // A wait for a line that never comes ends once a few passes completed
    // without it, however long they take.
    const long long before = e2e::passes();
    EXPECT_FALSE(e2e::within(e2e::POLL_SECONDS, [&] { return lines_with(e2e::read_file(log), BAD_MODE) > said; }));
    const long long waited = e2e::passes() - before;
    EXPECT_GE(waited, e2e::PASSES_WITHOUT);
    EXPECT_LE(waited, 2 * e2e::PASSES_WITHOUT) << "passes while the wait went on";

    // The switches set to switch mode: one line says so, and no more.
    const std::string ctl = BUILD_DIR "/simhw/simchassis/simchassis-ctl";
    e2e::Outcome r = e2e::run(ctl.c_str(), {"--control", run_dir + "/simchassis.ctl", "write",
                                            "device=slot 4/controller", "offset=234", "bytes=03"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return lines_with(e2e::read_file(log), GOOD_AGAIN) > 0; }));
    ASSERT_TRUE(wait_passes(2));
    out = e2e::read_file(log);
    EXPECT_EQ(lines_with(out, BAD_MODE), said);
    EXPECT_EQ(lines_with(out, GOOD_AGAIN), 1);
    EXPECT_EQ(lines_with(out, EMPTY_CAGE_READ), 0);
    EXPECT_EQ(lines_with(out, EMPTY_VIEW_READ), 0);

    finish_run();
}

TEST_F(LastingConditions, BlankXfpIsNotReadEveryPass)
{
    if (!start("blank-xfp", BLANK_XFP_CHASSIS))
        return;
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return lines_with(e2e::read_file(log), EMPTY_CAGE_READ) > 0; }))
        << e2e::read_file(log);
    // The start-up plugs every module in twice: each plug-in may read it once.
    ASSERT_TRUE(wait_passes(2));
    std::string out = e2e::read_file(log);
    const int said = lines_with(out, EMPTY_CAGE_READ), tries = base_read_tries(out);
    EXPECT_LE(said, 2);
    ASSERT_TRUE(wait_passes(3));
    out = e2e::read_file(log);
    EXPECT_EQ(lines_with(out, EMPTY_CAGE_READ), said) << "not read again while it lasts";
    EXPECT_GT(tries, 0);
    EXPECT_EQ(base_read_tries(out), tries);
    finish_run();
}

}  // namespace lasting_e2e
