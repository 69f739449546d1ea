// The cross-connect main road end to end: runs of the cross-connect
// chassis of board 384 (carrier cards in slots 1 and 2) and of the 288-port
// chassis of board 460, where callcmd's zone sources and system.Map reach
// the chips through sbtd's mapping engine, the carrier-port driver and the
// simulated chassis; and sbtd started again beside the running chassis
// reads the connections back.  As root, in run folders, bridge addresses and socket names of this
// test's own.
#include "libtoolrpc/toolrpc.h"
#include "child_process.h"
#include "e2e_kit.h"
#include "other_user.h"
#include "libwirecall/client.h"
#include "tempdir.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cross_connect_e2e {

e2e::Outcome run_callcmd(const std::vector<std::string> &args)
{
    return e2e::run(CALLCMD_PATH, args);
}

constexpr uid_t NOBODY = 65534;
constexpr int XP288_SELECTS = 144;  // output selects of each chip of the 288-port chassis
constexpr const char *SBTD = BUILD_DIR "/sbtd/xmlsrv/sbtd";

std::string user_name(uid_t uid)
{
    if (passwd *pw = getpwuid(uid))
        return pw->pw_name;
    return std::to_string(uid);
}

// One byte of the chassis's chip 0, as simchassis-ctl prints it ("26").
std::string xp_byte(const std::string &ctl, int offset)
{
    return e2e::chip_bytes(ctl, 0, offset, 1);
}

// The zone source callcmd reads at a port ("Got <N>").
std::string zone(const char *where, const char *op)
{
    e2e::Outcome r = run_callcmd({"-o", "tqsTorvPortZoneIfIndexAdmin", "-i", where, "-r", op});
    return r.out;
}

// The same from a process of another user, identified by the kernel.
std::string system_map_as(uid_t uid, const char *type, const char *first, const char *second)
{
    return report_as_user(uid, [&] {
        xmlrpc_client_cleanup();
        std::pair<int, std::string> r = e2e::system_map(type, first, second);
        return std::to_string(r.first) + " " + r.second;
    });
}

// Whether the port's stored (admin) and applied (oper) sources both come
// to read `got` within a few passes.
bool settles(const char *where, const std::string &got)
{
    return e2e::within(e2e::POLL_SECONDS, [&] { return zone(where, "admin") == got && zone(where, "oper") == got; });
}

int audits_of(const std::vector<std::string> &messages, const std::string &text)
{
    int n = 0;
    for (const std::string &m : messages)
        n += m.find(text) != std::string::npos;
    return n;
}

class CrossConnect : public e2e::ChassisRun {
protected:
    std::string ctl;

    void SetUp() override
    {
        if (!prepare_run("xc"))
            return;
        ctl = run_dir + "/simchassis.ctl";
        rpc_init("e2e-xc");
    }

    void TearDown() override
    {
        rpc_fini();
        e2e::ChassisRun::TearDown();
    }

    // The run on `chassis`, up and entered.
    void start(const std::string &chassis)
    {
        start_script(chassis);
        enter_run(e2e::START_SECONDS);
    }

    // Waits for the write queue: -Q returns once it has drained.
    void drain(void)
    {
        e2e::Outcome q = run_callcmd({"-Q"});
        EXPECT_EQ(q.status, 0) << q.err;
    }
};

TEST_F(CrossConnect, ZoneSourcesAndMapsReachTheCrossPointAndRefusalsLeaveIt)
{
    ASSERT_NO_FATAL_FAILURE(start(CHASSIS_384));

    // 0. A column nobody sets reads as sbtd publishes it: the carrier card's
    // type is its board.
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        return run_callcmd({"-o", "tqsTorvSlotType", "-i", "1.1", "-r", "oper"}).out == "Got <386>\n";
    })) << run_callcmd({"-o", "tqsTorvSlotType", "-i", "1.1", "-r", "oper"}).out;

    // 1. A zone source through the store's shim: input 38 (port 1.1.2)
    // feeds output 4 (port 1.1.1).
    e2e::Outcome r = run_callcmd({"-o", "tqsTorvPortZoneIfIndexAdmin", "-i", "1.1.1", "-v", "101002"});
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    drain();
    EXPECT_EQ(xp_byte(ctl, 4), "26");

    // 2. A two-way map: both directions wired, both stored, both audited.
    const double cookie = rpc_get_event_queue_current_cookie();
    EXPECT_EQ(e2e::system_map("with", "1.1.1", "1.1.2"), std::make_pair(0, std::string()));
    drain();
    EXPECT_EQ(xp_byte(ctl, 4), "26");
    EXPECT_EQ(xp_byte(ctl, 16), "24");
    EXPECT_EQ(zone("1.1.1", "admin"), "Got <101002>\n");
    EXPECT_EQ(zone("1.1.2", "admin"), "Got <101001>\n");
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        return audits_of(e2e::events_after(HOST, cookie), "set tqsTorvPortZoneIfIndexAdmin to ") >= 2;
    }));
    std::vector<std::string> events = e2e::events_after(HOST, cookie);
    EXPECT_EQ(audits_of(events, "set tqsTorvPortZoneIfIndexAdmin to 101002"), 1);
    EXPECT_EQ(audits_of(events, "set tqsTorvPortZoneIfIndexAdmin to 101001"), 1);

    // 3. A local user who may read 1.1.1 but write only 1.1.2 is refused,
    // and the cross-point stays.
    for (const std::vector<std::string> &set : std::vector<std::vector<std::string>>{
             {"-o", "tqsUserGroups", "-i", user_name(NOBODY), "-T", "string", "-v", "xc"},
             {"-o", "tqsGroupPortsWrite", "-i", "xc", "-T", "string", "-v", "1.1.2"},
             {"-o", "tqsGroupPortsRead", "-i", "xc", "-T", "string", "-v", "1.1.1"}}) {
        r = run_callcmd(set);
        EXPECT_EQ(r.out, "Ok\n") << r.err;
    }
    EXPECT_EQ(system_map_as(NOBODY, "with", "1.1.1", "1.1.2"), "-1 No permission to write to port 1.1.1.\n");
    drain();
    EXPECT_EQ(xp_byte(ctl, 4), "26");
    EXPECT_EQ(xp_byte(ctl, 16), "24");

    // 4. Clearing the source disconnects the output.
    r = run_callcmd({"-o", "tqsTorvPortZoneIfIndexAdmin", "-i", "1.1.1", "-v", "0"});
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    drain();
    EXPECT_EQ(xp_byte(ctl, 4), "FF");
    EXPECT_EQ(xp_byte(ctl, 16), "24");

    finish_run();
}

// A four-lane port whose cross-point writes the chassis refuses part-way:
// the map fails, the lanes written are set back, and the port reads the
// source the chip carries.
TEST_F(CrossConnect, AFailedLaneLeavesThePortAsTheChipCarriesIt)
{
    ASSERT_NO_FATAL_FAILURE(start(write_chassis("xfp.json", R"({
        "chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33}, "management_slot": 3,
        "slots": [{"slot": 1, "board_id": 386}, {"slot": 2, "board_id": 451},
                  {"slot": 3, "board_id": 457, "revision": 1}]})")));

    // Port 1.2.4 (outputs 48-51) without a source: its first lane refused
    // twice, so the request fails before any lane is written.
    drain();
    ASSERT_EQ(e2e::chip_bytes(ctl, 0, 48, 4), "FF FF FF FF");
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"fault", "kind=store", "count=3"}));
    EXPECT_EQ(e2e::system_map("also-to", "1.2.3", "1.2.4"),
              std::make_pair(-1, std::string("1.2.4: tqsTorvPortZoneIfIndexAdmin 102003 not written to the hardware.\n")));
    drain();
    EXPECT_EQ(e2e::chip_bytes(ctl, 0, 48, 4), "FF FF FF FF");
    EXPECT_TRUE(settles("1.2.4", "Got <0>\n"));
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"clear"}));

    // Fed from 1.2.1, then 1.2.3 asked for with the third lane refused: the
    // two lanes written go back to 1.2.1.
    EXPECT_EQ(e2e::system_map("also-to", "1.2.1", "1.2.4"), std::make_pair(0, std::string()));
    drain();
    const std::string fed = e2e::chip_bytes(ctl, 0, 48, 4);
    EXPECT_NE(fed, "FF FF FF FF");
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"fault", "kind=store", "count=2", "after=2"}));
    EXPECT_EQ(e2e::system_map("also-to", "1.2.3", "1.2.4").first, -1);
    drain();
    EXPECT_EQ(e2e::chip_bytes(ctl, 0, 48, 4), fed);
    EXPECT_TRUE(settles("1.2.4", "Got <102001>\n"));
    drain();
    EXPECT_EQ(e2e::chip_bytes(ctl, 0, 48, 4), fed) << "the stored source set back is the one the chip carries";

    // The same source through the store's value method waits for the chip
    // writes as the map does and fails with them; the source set back is
    // audited as the daemon's own.
    const double cookie = rpc_get_event_queue_current_cookie();
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"fault", "kind=store", "count=2", "after=2"}));
    e2e::Outcome r = run_callcmd({"-o", "tqsTorvPortZoneIfIndexAdmin", "-i", "1.2.4", "-v", "102003"});
    EXPECT_EQ(r.out.find("Ok"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("102003 not written to the hardware"), std::string::npos) << r.out << r.err;
    drain();
    EXPECT_EQ(e2e::chip_bytes(ctl, 0, 48, 4), fed);
    EXPECT_TRUE(settles("1.2.4", "Got <102001>\n"));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        return audits_of(e2e::events_after(HOST, cookie), ": sbtd set tqsTorvPortZoneIfIndexAdmin to 102001") == 1;
    }));
    EXPECT_EQ(audits_of(e2e::events_after(HOST, cookie), "*unknown app*"), 0);

    finish_run();
}

// The 288-port chassis: a route its chips refuse part-way fails the map;
// the chips keep the connection they had, the port reads its old source,
// and the routing state holds only what the chips carry, so the same map
// goes through once the chips take writes again.
TEST_F(CrossConnect, AFailedRouteOfThe288PortChassisFailsTheMapAndLeavesTheOldOne)
{
    ASSERT_NO_FATAL_FAILURE(start(CHASSIS_460));

    const std::pair<int, std::string> done{0, ""};
    EXPECT_EQ(e2e::system_map("also-to", "1.1.1", "1.3.1"), done);
    EXPECT_EQ(e2e::system_map("also-to", "1.1.2", "1.3.2"), done);
    drain();
    // Every select of the six chips, in one pass.
    auto chips = [&] {
        std::string all;
        for (int c = 0; c < 6; c++)
            all += e2e::chip_bytes(ctl, c, 0, XP288_SELECTS) + "\n";
        return all;
    };
    const std::string routed = chips();

    ASSERT_TRUE(e2e::sim_ctl(ctl, {"fault", "kind=store", "count=5"}));
    EXPECT_EQ(e2e::system_map("also-to", "1.1.5", "1.3.2"),
              std::make_pair(-1, std::string("1.3.2: tqsTorvPortZoneIfIndexAdmin 101005 not written to the hardware.\n")));
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"clear"}));
    drain();
    EXPECT_EQ(chips(), routed);
    EXPECT_EQ(zone("1.3.2", "oper"), "Got <101002>\n");
    EXPECT_EQ(zone("1.3.2", "admin"), "Got <101002>\n");

    EXPECT_EQ(e2e::system_map("also-to", "1.1.5", "1.3.2"), done);
    EXPECT_EQ(zone("1.3.2", "oper"), "Got <101005>\n");
    EXPECT_EQ(zone("1.3.1", "oper"), "Got <101001>\n");

    finish_run();
}

// sbtd started beside a running chassis whose cross-point holds
// connections: the chassis keeps its mark, so nothing is set up again, and
// the first poll reads the connections back.
TEST_F(CrossConnect, SbtdStartedAgainReadsTheConnectionsBack)
{
    ASSERT_EQ(mkdir(run_dir.c_str(), 0700), 0);
    const std::string addr = e2e::own_bridge_address();
    const auto sim = e2e::start_simchassis(addr, ctl, CHASSIS_384, tmp.dir + "/simchassis.log");
    ASSERT_FALSE(sim->ended()) << e2e::read_file(tmp.dir + "/simchassis.log");
    auto start_sbtd = [&](const char *name) {
        return std::make_unique<child_process>(
            std::vector<std::string>{"-c", "cd \"$0\" && IBRIDGE_HOST=\"$1\" exec \"$2\" >\"$3\" 2>&1", run_dir, addr,
                                     SBTD, tmp.dir + "/" + name},
            "/bin/sh", "");
    };
    std::unique_ptr<child_process> sbtd = start_sbtd("sbtd1.log");
    ASSERT_TRUE(e2e::within(
        e2e::START_SECONDS, [&] { return e2e::exists(run_dir + "/running"); },
        [&] { return e2e::chassis_progress(ctl, tmp.dir + "/sbtd1.log"); }))
        << e2e::read_file(tmp.dir + "/sbtd1.log");
    ASSERT_EQ(chdir(run_dir.c_str()), 0);
    EXPECT_EQ(e2e::system_map("with", "1.1.1", "1.1.2"), std::make_pair(0, std::string()));
    drain();
    ASSERT_EQ(xp_byte(ctl, 16), "24");

    kill(sbtd->pid, SIGINT);
    EXPECT_EQ(sbtd->finish(), 0);
    ASSERT_FALSE(e2e::exists(run_dir + "/running"));
    xmlrpc_client_cleanup();
    sbtd = start_sbtd("sbtd2.log");
    ASSERT_TRUE(e2e::within(
        e2e::START_SECONDS, [&] { return e2e::exists(run_dir + "/running"); },
        [&] { return e2e::chassis_progress(ctl, tmp.dir + "/sbtd2.log"); }))
        << e2e::read_file(tmp.dir + "/sbtd2.log");
    EXPECT_EQ(zone("1.1.2", "oper"), "Got <101001>\n");
    EXPECT_EQ(xp_byte(ctl, 16), "24");
    EXPECT_EQ(xp_byte(ctl, 4), "26");
    std::string second = e2e::read_file(tmp.dir + "/sbtd2.log");
    EXPECT_NE(second.find("1.1: reading xport mapping"), std::string::npos);

    ASSERT_EQ(chdir(tmp.dir.c_str()), 0);
    kill(sbtd->pid, SIGINT);
    EXPECT_EQ(sbtd->finish(), 0);
    kill(sim->pid, SIGINT);
    sim->finish();
    for (const char *name : {"sbtd1.log", "sbtd2.log"}) {
        std::string out = e2e::read_file(tmp.dir + "/" + name);
        EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << name;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << name;
    }
}

}  // namespace cross_connect_e2e
