// The remote-managed T1/E1 modules end to end: simchassis with an
// Ethernet-over-E1 extender in slot 3 and a four-line T1 multiplexer in
// slot 5, sbtd managing both and, once the extender's trunk is up, its CPE
// as slot 2.3; callcmd setting line cable lengths as an operator would (a
// length of the other line type refused), and firmware loaded through the
// daemon.  As root, in a run folder, bridge address and socket name of this
// test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

class RmT1e1Run : public e2e::ChassisRun {
protected:
    load::rpc_session rpc;

    void SetUp() override
    {
        if (prepare_run("rmt1e1"))
            rpc.start("e2e-rmt1e1");
    }

    // Writes bytes into a unit of a module's controller through the control channel.
    int unit_write(const char *device, const char *offset, const char *bytes)
    {
        return load::simctl(run_dir, {"write", std::string("device=") + device, std::string("offset=") + offset,
                                      std::string("bytes=") + bytes})
            .status;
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

// The extender's trunk up with a stable OAM, and its CPE found as 2.3.
void rt_trunk_up(const std::string &run_dir)
{
    for (const char *offset_byte : {"55=01", "56=08"}) {
        std::string w(offset_byte);
        EXPECT_EQ(load::simctl(run_dir, {"write", "device=slot 3/rm-co", "offset=" + w.substr(0, 2),
                                        "bytes=" + w.substr(3)})
                      .status,
                  0);
    }
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = rt_get("tqsTorvPortSpeed", "2.3.3");
        return r.out == "Got <3>\n";
    })) << r.out << r.err;
}

// The extender as the chassis description has it.
constexpr const char *RT_EXTENDER_FILL =
    R"({"op": "fill", "slot": 3, "board_id": 369, "model": {"name": "vx520_rm_t1e1"}, )"
    R"("pluggables": [{"port": 1, "a0": ["03 04 07 00 00 00 00 00 00 00 00 06 67 00 00 00", )"
    R"("00 00 00 00 53 49 4D 55 4C 41 54 45 44 20 53 46", "50 20 20 20 00 00 00 00 53 49 4D 2D 53 46 50 2D", )"
    R"("31 47 20 20 20 20 20 20 41 20 20 20 03 52 00 E6", "00 00 00 00 53 49 4D 30 30 30 30 30 30 31 20 20", )"
    R"("20 20 20 20 32 36 31 32 30 31 20 20 00 00 00 66"]}]})";

// A unit's application revision text as its general status holds it.
std::string rt_unit_app(const std::string &run_dir, const char *unit)
{
    std::string text = load::unit_text(run_dir, std::string("slot 3/") + unit, 14, 32);
    return text.substr(0, text.find('\0'));
}

// One package for the extender: the remote unit is loaded first, then the
// module, each with an application that reports its revision.  A load is
// set as a client sets it; the loader row follows it, a cut or an abort
// leaves nothing held, and a module put in again is not loaded again.
TEST_F(RmT1e1Run, FirmwareLoadsTheRemoteUnitThenTheModule)
{
    if (HasFatalFailure() || IsSkipped())
        return;
    start_script(CHASSIS_VX520_RM_T1E1);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    constexpr const char *REVISION = "2.05-sim";
    const std::string row = load::ifindex_of(1, 3);
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = rt_get("tqsTorvPortSpeed", "1.3.3");
        return r.out == "Got <3>\n";
    })) << r.out << r.err;
    rt_trunk_up(run_dir);
    // Large enough that a load is seen half-way.
    pkg::write(run_dir + "/rax-205.rev",
               pkg::package({{"version.txt", pkg::text("Type: Slot\nIDCs: 369\nDescription: extender\nVersion: "
                                                        "2.05\n")},
                             {"raxvrsn", pkg::text(std::string("00000000 ") + REVISION + "\n")},
                             {"raxapp.bin", load::revision_image(REVISION, 12000)}}));
    const std::vector<uint8_t> caps = load::offered("1.3");
    ASSERT_FALSE(caps.empty());
    auto start_load = [&] {
        EXPECT_EQ(load::start_files("1.3", caps), 0);
    };
    auto half_way = [&] {
        load::loader_row now;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            now = load::loader(row);
            return now.status == load::TRANSFERRING && now.progress > 0 && now.progress < 100;
        })) << load::describe(now);
    };

    {
        SCOPED_TRACE("an abort acts before the file is through");
        start_load();
        half_way();
        EXPECT_EQ(load::abort(row).status, 0);
        load::loader_row now;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            now = load::loader(row);
            return now.status != load::TRANSFERRING;
        }, load::follows_row(row)));
        EXPECT_EQ(now.status, load::ABORTED);
        EXPECT_NE(rt_unit_app(run_dir, "rm-cpe"), REVISION) << "the remote unit took no image";
    }
    {
        SCOPED_TRACE("a load cut by emptying the slot half-way");
        start_load();
        half_way();
        EXPECT_EQ(load::simctl(run_dir, {"empty", "slot=3"}).status, 0);
        // The module's loader goes with it, and a fresh one comes with the next.
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return !load::loader(row).found; }));
        EXPECT_EQ(load::simctl(run_dir, {RT_EXTENDER_FILL}).status, 0);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS,
                                [&] { return load::loader(row).status == load::IDLE; }));
        // Once the CPE is found again the plug-in's restore is long past:
        // the module put in again was not loaded again.
        rt_trunk_up(run_dir);
        load::loader_row now = load::loader(row);
        EXPECT_EQ(now.status, load::IDLE);
        EXPECT_NE(rt_unit_app(run_dir, "rm-co"), REVISION);
        EXPECT_NE(rt_unit_app(run_dir, "rm-cpe"), REVISION);
    }
    {
        SCOPED_TRACE("the next load runs to its end");
        start_load();
        load::loader_row now;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            now = load::loader(row);
            return now.status != load::IDLE && now.status != load::TRANSFERRING;
        }, load::follows_row(row))) << load::describe(now);
        EXPECT_EQ(now.status, load::COMPLETED);
        EXPECT_EQ(now.progress, 100u);
        EXPECT_EQ(rt_unit_app(run_dir, "rm-cpe"), REVISION);
        EXPECT_EQ(rt_unit_app(run_dir, "rm-co"), REVISION);
        // The daemon reads the new revision of both.
        for (uint32_t chassis : {2u, 1u}) {
            std::string v;
            EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
                v = load::bank_version(load::ifindex_of(chassis, 3), 1);
                return v.find(std::string("\"") + REVISION + "\"") != std::string::npos;
            })) << chassis << " " << v;
        }
    }
    finish_run();
}

}  // namespace
