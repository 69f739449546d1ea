// The TLV-managed service module end to end: simchassis with the module in
// slot 3, sbtd finding it as board 545, plugging it in and configuring it
// (the module shows the mark sbtd sets), a slot setting made with callcmd
// read back, and application loads: one to its end, one stopped, one cut by
// pulling the module.  As root, in a run folder of its own.
#include "child_process.h"
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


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

constexpr const char *NSK_LOADER = "103000";  // the slot's ifIndex
constexpr const char *NSK_FILL = R"({"op": "fill", "slot": 3, "board_id": 545, "revision": 1})";

class NskRun : public e2e::ChassisRun {
protected:
    load::rpc_session rpc;

    void SetUp() override
    {
        if (prepare_run("nsk"))
            rpc.start("e2e-nsk");
    }

    void loads();

    // The application revision the module reports, as its NV-area row shows
    // it ("<FPGA word>\"<application>\"<boot>").
    std::string running(void)
    {
        const std::string v = load::bank_version(NSK_LOADER, 1);
        size_t a = v.find('"'), b = a == std::string::npos ? a : v.find('"', a + 1);
        return b == std::string::npos ? "" : v.substr(a + 1, b - a - 1);
    }

    // The module's mark byte, -1 when the control channel does not answer.
    int mark_byte()
    {
        std::string out =
            load::simctl(run_dir, {"read", std::string("device=") + NSK_UNIT, std::string("offset=") + NSK_MARK_BYTE,
                                   "len=1"})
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
    // Only this module's driver answers the service-module objects: the
    // module supports them (2), as its row is published.
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = nsk_read({"-o", "tqsEnskSlotSupportsEnsk", "-i", "1.3", "-r", "oper"});
        return r.out == "Got <2>\n";
    })) << r.out << r.err;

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
    // The module aggregates with the mode set, runs the user port at the
    // rate set, the copper port's autonegotiation wait is recorded for its
    // own port and a port's loopback switched off reads off: oper follows
    // each.
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsEnskSlotUserPortIRAdmin", "-i", "1.3", "-v", "64000"});
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortAutoNegWait", "-i", "1.3.4", "-v", "7"});
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortLoopback", "-i", "1.3.3", "-v", "2"});
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    const struct {
        const char *object, *at, *want;
    } opers[] = {{"tqsEnskSlotLinkAggrAdmin", "1.3", "Got <3>\n"},
                 {"tqsEnskSlotUserPortIRAdmin", "1.3", "Got <64000>\n"},
                 {"tqsTorvPortAutoNegWait", "1.3.4", "Got <7>\n"},
                 {"tqsTorvPortLoopback", "1.3.3", "Got <2>\n"}};
    for (const auto &o : opers) {
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            r = nsk_read({"-o", o.object, "-i", o.at, "-r", "oper"});
            return r.out == o.want;
        })) << o.object << " " << r.out << r.err;
    }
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

    loads();
    finish_run();
}

// A package of the module's FPGA, application and boot files; the version
// line names their revisions.
void nsk_package(const std::string &path, const std::string &app, size_t bytes, uint8_t seed)
{
    pkg::write(path, pkg::package({{"nskvrsn", pkg::text("0000002a " + app + "\"SIM-RM BOOT 1.00\n")},
                                   {"nskfpga.bin", load::image(1000, seed)},
                                   {"nskapp.cof", load::image(bytes, seed)},
                                   {"nskboot.bin", load::image(1000, seed)}}));
}

void NskRun::loads()
{
    // SysFirmware Index 2 and 3, in the order of their names.
    nsk_package(run_dir + "/nsk-a.rev", "2.1", 6000, 1);
    nsk_package(run_dir + "/nsk-b.rev", "2.2", 8000, 2);
    constexpr int FILE_A = 2, FILE_B = 3;

    // 1. A load to its end: the module runs the new application, and the
    // row never read stopped on the way.  (The module restarts at the end
    // and is plugged in again with a new loader: the completed row lasts
    // only until then.)
    EXPECT_TRUE(e2e::set_until(e2e::POLL_SECONDS, [&] { load::start("1.3", FILE_A); }, [&] {
        load::loader_row row = load::loader(NSK_LOADER);
        EXPECT_NE(row.status, load::ABORTED) << load::describe(row);
        return running() == "2.1";
    }, load::follows_row(NSK_LOADER))) << running();
    EXPECT_NE(e2e::read_file(log).find("Slot download complete"), std::string::npos);

    // 2. A stop acts within a pass: the row reads stopped and the module
    // keeps what it ran.
    load::loader_row row;
    load::moving("1.3", NSK_LOADER, FILE_B);
    EXPECT_EQ(load::abort(NSK_LOADER).out, "Ok\n");
    row = load::ended(NSK_LOADER);
    EXPECT_EQ(row.status, load::ABORTED) << load::describe(row);
    EXPECT_LT(row.progress, 100u);
    EXPECT_EQ(running(), "2.1");

    // 3. A load cut by pulling the module: put back, it has an idle loader
    // and the next load runs to its end.
    load::moving("1.3", NSK_LOADER, FILE_B);
    row = load::pulled_and_back(run_dir, 3, NSK_LOADER, NSK_FILL);
    EXPECT_EQ(row.status, load::IDLE) << load::describe(row);
    EXPECT_TRUE(e2e::set_until(e2e::POLL_SECONDS, [&] { load::start("1.3", FILE_B); }, [&] {
        row = load::loader(NSK_LOADER);
        EXPECT_NE(row.status, load::ABORTED) << load::describe(row);
        return running() == "2.2";
    }, load::follows_row(NSK_LOADER))) << running() << " " << load::describe(row);
}

}  // namespace
