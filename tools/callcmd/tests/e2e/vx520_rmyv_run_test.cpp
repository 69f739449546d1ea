// The GbE YV module end to end: simchassis with the module in slot 3,
// sbtd managing it; with its trunk up and the OAM stable (set through the
// control channel) its peer shows as remote slot 2.3, and a port setting of
// the peer made with callcmd reaches the module as a remote SET, as the
// control channel's log shows; a cut line takes the peer away until the
// line is back.  A Fast-Ethernet module filled into slot 4 at run time is
// found too.  A firmware package loads the peer, then the
// module.  As root, in a run folder of its own.
#include "child_process.h"
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace rmyv_e2e {

constexpr const char *RMYV_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457, "revision": 1},
    {"slot": 3, "board_id": 375, "revision": 1}
  ]
})";

// The module's status block in its unit memory: byte 1 bit 0 trunk up,
// byte 2 bit 3 OAM stable and bit 0 trunk A the active one.
constexpr const char *CO = "slot 3/rm-co";
constexpr const char *TRUNK_BYTE = "55", *TRUNK_UP = "01";
constexpr const char *OAM_BYTE = "56", *OAM_STABLE_ON_A = "09";

e2e::Outcome name_of(const char *at)
{
    return e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotName", "-i", at, "-T", "string", "-r", "oper"});
}

class RmyvRun : public e2e::ChassisRun {
protected:
    load::rpc_session rpc;

    void SetUp() override
    {
        if (prepare_run("rmyv"))
            rpc.start("e2e-rmyv");
    }

    e2e::Outcome ctl(const std::vector<std::string> &words) { return load::simctl(run_dir, words); }

    // The module found, then its trunk up with the OAM stable: the peer
    // shows as remote slot 2.3.
    void peer_found(void)
    {
        e2e::Outcome r;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            r = name_of("1.3");
            return r.out == "Got <VX520GRMYVKQ at 1.3>\n";
        })) << r.out << r.err;
        for (const auto &[offset, bytes] : {std::pair{TRUNK_BYTE, TRUNK_UP}, std::pair{OAM_BYTE, OAM_STABLE_ON_A}})
            EXPECT_EQ(ctl({"write", std::string("device=") + CO, std::string("offset=") + offset,
                           std::string("bytes=") + bytes})
                          .status,
                      0);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            r = name_of("2.3");
            return r.out == "Got <VX520GRMYVKQ at 2.3>\n";
        })) << r.out << r.err;
    }
};

// The bytes of every request written to the module's request window, one
// line each, from the control channel's log.
std::string requests(const std::string &log)
{
    const std::string device = "\"device\":\"request\"", key = "\"bytes\":\"";
    std::string out;
    for (size_t at = log.find(device); at != std::string::npos; at = log.find(device, at + 1)) {
        size_t open = log.rfind('{', at), from = log.find(key, open);
        if (open == std::string::npos || from == std::string::npos)
            continue;
        from += key.size();
        out += log.substr(from, log.find('"', from) - from) + "\n";
    }
    return out;
}

TEST_F(RmyvRun, ThePeerAppearsAndTakesAPortSettingAsARemoteSet)
{
    if (HasFatalFailure() || IsSkipped())
        return;
    start_script(write_chassis("rmyv.json", RMYV_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;
    // The trunk comes up: the peer is found.
    peer_found();

    // Port 3 of the peer, its user port in use, disabled and enabled again:
    // command 16, parameter 2 {03 00} then {03 01}, which the model shows in
    // the peer's half of its status block (bit 6 of byte 58).
    auto peer_enable_bit = [&] {
        std::string out = ctl({"read", std::string("device=") + CO, "offset=58", "len=1"}).out;
        size_t at = out.find("\"bytes\":\"");
        return at == std::string::npos ? -1 : (std::stoi(out.substr(at + 9, 2), nullptr, 16) & 0x40) != 0;
    };
    // The control channel's log keeps only the newest transfers: the frames
    // the module took are read as soon as it shows the setting.
    EXPECT_EQ(peer_enable_bit(), 1);
    std::string frames;
    for (const char *value : {"2", "3"}) {
        SCOPED_TRACE(value);
        int want = value[0] == '3' ? 1 : 0;
        EXPECT_TRUE(e2e::set_until(
            e2e::POLL_SECONDS,
            [&] {
                r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "2.3.3", "-v", value});
                EXPECT_EQ(r.status, 0) << r.out << r.err;
            },
            [&] {
                if (peer_enable_bit() != want)
                    return false;
                frames += requests(ctl({"log"}).out);
                return true;
            }));
    }
    EXPECT_NE(frames.find(" 03 "), std::string::npos) << frames;

    // The module's homing (sent in the configuration block) and its flow
    // control (a SET of its own) are in force once taken: oper follows.
    const struct {
        const char *object, *at;
    } taken[] = {{"tqsTorvSlotHoming", "1.3"}, {"tqsTorvPortFlowControl", "1.3.4"}};
    for (const auto &t : taken) {
        SCOPED_TRACE(t.object);
        r = e2e::run(CALLCMD_PATH, {"-o", t.object, "-i", t.at, "-v", "3"});
        EXPECT_EQ(r.out, "Ok\n") << r.err;
        if (r.out != "Ok\n")
            continue;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            r = e2e::run(CALLCMD_PATH, {"-o", t.object, "-i", t.at, "-r", "oper"});
            return r.out == "Got <3>\n";
        })) << r.out << r.err;
    }

    // The line cut: the peer goes and its CO reports it has no CPE; the
    // line back brings the peer back with its port 3 as it was left.
    EXPECT_TRUE(e2e::set_until(
        e2e::POLL_SECONDS,
        [&] { r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "2.3.3", "-v", "2"}); },
        [&] { return peer_enable_bit() == 0; }));
    for (const char *line : {"00", TRUNK_UP}) {
        SCOPED_TRACE(line);
        bool up = line == TRUNK_UP;
        const size_t from = e2e::read_file(log).size();
        const std::string trap = up ? "Slot 1.3 Co Takes Control" : "Slot 1.3 Co Without Cpe";
        EXPECT_EQ(ctl({"write", std::string("device=") + CO, std::string("offset=") + TRUNK_BYTE,
                       std::string("bytes=") + line})
                      .status,
                  0);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            r = name_of("2.3");
            return (r.out == "Got <VX520GRMYVKQ at 2.3>\n") == up &&
                   e2e::read_file(log).find(trap, from) != std::string::npos;
        })) << r.out << r.err;
    }
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "2.3.3", "-r", "oper"});
        return r.out == "Got <2>\n";
    })) << r.out << r.err;

    // A Fast-Ethernet module put into slot 4 while the system runs.
    EXPECT_EQ(ctl({"fill", "slot=4", "board_id=376"}).status, 0);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = name_of("1.4");
        return r.out == "Got <VX520EFRMYVKQ at 1.4>\n";
    })) << r.out << r.err;

    finish_run();
}

// The peer's and the module's revisions as their general status holds
// them: the FPGA word, the application text.
struct RmyvRevisions {
    std::string fpga, app;
};
RmyvRevisions rmyv_unit_revisions(const std::string &run_dir, const char *unit)
{
    const std::string device = std::string("slot 3/") + unit;
    std::string app = load::unit_text(run_dir, device, 14, 32);
    return {load::unit_text(run_dir, device, 46, 4), app.substr(0, app.find('\0'))};
}

// A package of FPGA and application for the GbE module: set as a client
// sets it, it loads the peer, then the module, the loader row running to
// its end; both then run the new images.  The module put in again is not
// loaded again.
TEST_F(RmyvRun, FirmwareLoadsThePeerThenTheModuleOnce)
{
    if (HasFatalFailure() || IsSkipped())
        return;
    start_script(write_chassis("rmyv.json", RMYV_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    constexpr const char *APP = "3.10-sim";
    const std::string fpga_word = {0x00, 0x00, 0x00, 0x2A};
    const std::string row = load::ifindex_of(1, 3);
    peer_found();
    pkg::bytes fpga(fpga_word.begin(), fpga_word.end());
    fpga.resize(1000, 0xC3);
    pkg::write(run_dir + "/pux-310.rev",
               pkg::package({{"version.txt", pkg::text("Type: Slot\nIDCs: 375\nDescription: GbE\nVersion: 3.10\n")},
                             {"puxvrsn", pkg::text(std::string("0000002a ") + APP + "\n")},
                             {"puxfpga.bin", fpga},
                             {"puxapp.bin", load::revision_image(APP, 6000)}}));
    const std::vector<uint8_t> caps = load::offered("1.3");
    ASSERT_FALSE(caps.empty());
    EXPECT_EQ(load::start_files("1.3", caps), 0);
    load::loader_row now;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        now = load::loader(row);
        return now.status == load::COMPLETED || now.status == load::ABORTED;
    }, load::follows_row(row))) << load::describe(now);
    EXPECT_EQ(now.status, load::COMPLETED);
    EXPECT_EQ(now.progress, 100u);
    for (const char *unit : {"rm-cpe", "rm-co"}) {
        RmyvRevisions v = rmyv_unit_revisions(run_dir, unit);
        EXPECT_EQ(v.fpga, fpga_word) << unit;
        EXPECT_EQ(v.app, APP) << unit;
    }
    // The daemon reads the new revisions of both: FPGA word, application.
    for (uint32_t chassis : {2u, 1u}) {
        std::string v;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            v = load::bank_version(load::ifindex_of(chassis, 3), 1);
            return v.compare(0, 18, std::string("0000002a\"") + APP + "\"") == 0;
        })) << chassis << " " << v;
    }

    // Out and in again: a fresh module, which nothing loads.
    EXPECT_EQ(ctl({"empty", "slot=3"}).status, 0);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return !load::loader(row).found; }));
    EXPECT_EQ(ctl({"fill", "slot=3", "board_id=375"}).status, 0);
    // Once the peer is found again the plug-in's restore is long past.
    peer_found();
    now = load::loader(row);
    EXPECT_EQ(now.status, load::IDLE);
    for (const char *unit : {"rm-cpe", "rm-co"})
        EXPECT_NE(rmyv_unit_revisions(run_dir, unit).app, APP) << unit;
    finish_run();
}

}  // namespace rmyv_e2e
