// The remote-managed T1/E1 modules end to end: simchassis with an
// Ethernet-over-E1 extender in slot 3 and a four-line T1 multiplexer in
// slot 5, sbtd managing both and, once the extender's trunk is up, its CPE
// as slot 2.3; callcmd setting line cable lengths as an operator would, and
// a length of the other line type refused.  As
// root, in a run folder, bridge address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char *RT_SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

class RmT1e1Run : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("rmt1e1"); }

    // Writes bytes into a unit of a module's controller through the control channel.
    int unit_write(const char *device, const char *offset, const char *bytes)
    {
        child_process c({"--control", run_dir + "/simchassis.ctl", "write", std::string("device=") + device,
                         std::string("offset=") + offset, std::string("bytes=") + bytes},
                        RT_SIMCTL, "");
        return c.finish();
    }
};

e2e::Outcome rt_get(const char *object, const char *at)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-r", "oper"});
}

e2e::Outcome rt_set(const char *object, const char *at, const char *value)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-v", value});
}

TEST_F(RmT1e1Run, LinesTakeTheirCableLengthsAndTheCpeShowsBehindTheTrunk)
{
    start_script(CHASSIS_VX520_RM_T1E1);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;
    // Both modules found: their trunks run at 100 Mbit/s.
    for (const char *trunk : {"1.3.3", "1.5.5"}) {
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            r = rt_get("tqsTorvPortSpeed", trunk);
            return r.out == "Got <3>\n";
        })) << trunk << " " << r.out << r.err;
    }

    // An E1 line takes a long haul; the module's status follows.
    auto cable_length = [&](const char *at, const char *value) {
        const std::string want = std::string("Got <") + value + ">\n";
        EXPECT_TRUE(e2e::set_until(
            e2e::POLL_SECONDS, [&] { EXPECT_EQ(rt_set("tqsTorvPortCableLen", at, value).out, "Ok\n"); },
            [&] {
                r = rt_get("tqsTorvPortCableLen", at);
                return r.out == want;
            }))
            << at << " " << r.out << r.err;
    };
    cable_length("1.3.2", "8");
    // A T1 length on that E1 line is refused at COMMIT as at SUPPORTED:
    // nothing stored, nothing sent (the job queued next shows the queue ran).
    r = rt_set("tqsTorvPortCableLen", "1.3.2", "3");
    EXPECT_EQ(r.out, "Error\n") << r.err;
    // The multiplexer's T1 line 2: 655 feet.
    cable_length("1.5.2", "6");
    for (const char *selector : {"admin", "oper"}) {
        r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortCableLen", "-i", "1.3.2", "-r", selector});
        EXPECT_EQ(r.out, "Got <8>\n") << selector << " " << r.err;
    }

    // The extender's trunk comes up with a stable OAM: its CPE shows as 2.3.
    EXPECT_EQ(unit_write("slot 3/rm-co", "55", "01"), 0);
    EXPECT_EQ(unit_write("slot 3/rm-co", "56", "08"), 0);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = rt_get("tqsTorvPortSpeed", "2.3.3");
        return r.out == "Got <3>\n";
    })) << r.out << r.err;
    finish_run();
}

}  // namespace
