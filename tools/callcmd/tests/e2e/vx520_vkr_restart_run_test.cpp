// sbtd started again on the same simulated chassis: a 10G service module
// whose firmware download was cut by an sbtd killed in the middle of an
// exchange with it (SIGKILL: nothing closes the module's message windows)
// is found again, its neighbour too, and loaded to the end, and a stop of
// sbtd stops its next load first; a T1/E1 fibre extender's NV area reads
// the bank the module runs before and after; a Fibre Channel card left in
// its loader comes back, and one whose load SIGINT or SIGTERM meets is
// brought back before sbtd ends; a remote-managed module and its remote
// unit come back.  simchassis and the sbtd
// runs are started here, not by the run script, which ends the chassis with
// its sbtd.  As root, in a run folder, bridge address and socket name of
// this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

namespace vkr_restart {

constexpr const char *VKR_LOADER = "104000";  // the slot's ifIndex
// A download that takes many passes, and one of a few polls.
constexpr size_t VKR_LONG_BYTES = 60 * 15 * 3840, VKR_IMAGE_BYTES = 8 * 15 * 3840 + 1000;
constexpr int FILE_IMAGE = 2, FILE_LONG = 3;  // SysFirmware Index, in the order of the names
constexpr int STOP_TRIES = 200;
constexpr const char *ZHT_TYPE = "Got <13>\n";  // the fibre extender as a central-office end

class VkrRestartRun : public e2e::RestartableRun {
protected:
    load::rpc_session rpc;

    void SetUp() override
    {
        if (prepare_run("vkr-restart"))
            rpc.start("e2e-vkr-restart");
    }

    nlohmann::json download() { return load::module_state(run_dir, 4, {"download"}); }

    // Waits until sbtd drives the module at `at` (again): its driver's
    // operation type reads `type`.
    void module_up(const char *at = "1.4", const char *type = "Got <3>\n")
    {
        e2e::Outcome r;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotOperationType", "-i", at, "-r", "oper"});
            return r.out == type;
        })) << r.out << r.err;
    }

    void started_load(int file)
    {
        nlohmann::json d;
        EXPECT_TRUE(e2e::set_until(
            e2e::POLL_SECONDS, [&] { load::start("1.4", file); },
            [&] {
                d = download();
                return d.value("active", false) && d.value("blocks", -1L) > 0;
            }))
            << load::describe(load::loader(VKR_LOADER)) << " " << d.dump();
    }

    // Kills sbtd while it talks to the module: stopped at a moment the
    // module's windows are on (the download's exchanges take most of a
    // pass), then SIGKILL.  Whether it left them on.
    bool killed_in_an_exchange()
    {
        const pid_t pid = sbtd->pid;
        if (pid <= 0 || sbtd->ended())
            return false;
        bool on = false;
        for (int i = 0; i < STOP_TRIES && !on; i++) {
            kill(pid, SIGSTOP);
            on = download().value("windows", false);
            if (!on) {
                kill(pid, SIGCONT);
                usleep(20000 + 7000 * (i % 5));
            }
        }
        kill(pid, SIGKILL);
        e2e::within(e2e::POLL_SECONDS, [&] { return sbtd->ended(); });
        return on;
    }
};

// The 10G service module (slot 4) beside a Fibre Channel card (slot 3),
// whose identification EEPROM answers at 0x59 where the service module's
// message windows answer while they are on.
constexpr const char *VKR_AND_FC = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457, "revision": 1},
    {"slot": 3, "board_id": 541, "revision": 1, "model": {"name": "vx520_de400"}},
    {"slot": 4, "board_id": 595, "revision": 1, "model": {"name": "vx520_vkr", "mode": 0, "channel1": 1}}
  ]
})";

TEST_F(VkrRestartRun, AModuleWhoseLoadAKilledSbtdCutIsFoundAndLoadedByTheNext)
{
    ASSERT_NO_FATAL_FAILURE(start_chassis(write_chassis("vkr-and-fc.json", VKR_AND_FC).c_str()));
    ASSERT_NO_FATAL_FAILURE(start_sbtd());
    ASSERT_EQ(chdir(run_dir.c_str()), 0);
    module_up();
    const pkg::bytes image = load::image(VKR_IMAGE_BYTES, 4);
    load::write_package(run_dir + "/vkr.rev", "595", "2.0", {{"vkrapp.bin", image}});
    load::write_package(run_dir + "/vkrz.rev", "595", "2.1", {{"vkrapp.bin", load::image(VKR_LONG_BYTES, 5)}});

    started_load(FILE_LONG);
    ASSERT_TRUE(killed_in_an_exchange()) << "sbtd never stopped in an exchange with the module";
    EXPECT_TRUE(download().value("windows", false));

    const size_t before = e2e::read_file(log).size();
    const std::string sim_log = tmp.dir + "/simchassis.log";
    const size_t sim_before = e2e::read_file(sim_log).size();
    EXPECT_EQ(load::simctl(run_dir, {"log_clear"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(start_sbtd());
    // Found again, not lost to a failing identification read.
    std::string after;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        after = e2e::read_file(log).substr(before);
        return after.find("Slot 1.4 Module In") != std::string::npos || after.find("eep r fail") != std::string::npos;
    }));
    const size_t failed = after.find("eep r fail");
    ASSERT_EQ(failed, std::string::npos) << after.substr(failed < 200 ? 0 : failed - 200, 400);
    module_up();
    // The neighbour too: the windows the killed daemon left on were off
    // before the new one's first exchange.  Was: slot 3's identification
    // read met slot 4's windows at 0x59.
    module_up("1.3");
    const std::string sim_said = e2e::read_file(sim_log).substr(sim_before);
    const size_t both = sim_said.find("devices at once");
    EXPECT_EQ(both, std::string::npos) << sim_said.substr(both < 200 ? 0 : both - 200, 400);
    const e2e::Outcome bus = load::simctl(run_dir, {"log"});
    EXPECT_EQ(bus.out.find("conflict"), std::string::npos) << "two windows answered one address";

    // A new download runs to its end; the module holds its image.
    load::moving("1.4", VKR_LOADER, FILE_IMAGE);
    load::loader_row row;
    EXPECT_TRUE(e2e::within(
        e2e::POLL_SECONDS,
        [&] {
            row = load::loader(VKR_LOADER);
            return row.status == load::COMPLETED || row.status == load::ABORTED;
        },
        [&] { return load::describe(row); }))
        << load::describe(row);
    EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
    EXPECT_EQ(download().value("bank2_md5", ""), load::md5_text(image));

    after = e2e::read_file(log).substr(before);
    EXPECT_EQ(after.find("eep r fail"), std::string::npos);

    // The second sbtd ends cleanly, and stops a load under way before it
    // does: the module's download ends.  Was: cut, the module went on
    // waiting for the rest of the file.
    started_load(FILE_LONG);
    const size_t stopping = e2e::read_file(log).size();
    ASSERT_EQ(chdir(tmp.dir.c_str()), 0);
    ASSERT_GT(sbtd->pid, 0);
    kill(sbtd->pid, SIGINT);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return sbtd->ended(); }));
    EXPECT_EQ(sbtd->finish(), 0);
    after = e2e::read_file(log);
    EXPECT_NE(after.find("1.4: stopping the load of", stopping), std::string::npos) << after.substr(stopping);
    EXPECT_FALSE(download().value("active", true));
}

// What a client reads of the NV area the module in slot 1.3 runs.
std::string running_bank()
{
    return e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotNVAreaAdmin", "-i", "1.3", "-r", "oper"}).out;
}

TEST_F(VkrRestartRun, AFibreExtendersRunningBankReadsTheSameAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(start_chassis(CHASSIS_VX520_ZHT1E1));
    ASSERT_NO_FATAL_FAILURE(start_sbtd());
    ASSERT_EQ(chdir(run_dir.c_str()), 0);
    module_up("1.3", ZHT_TYPE);
    // Blank flash: the module runs neither bank.
    const std::string before = running_bank();
    EXPECT_EQ(before, "Got <0>\n");

    kill(sbtd->pid, SIGINT);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return sbtd->ended(); }));
    EXPECT_EQ(sbtd->finish(), 0);
    ASSERT_NO_FATAL_FAILURE(start_sbtd());
    module_up("1.3", ZHT_TYPE);
    EXPECT_EQ(running_bank(), before);
}

// A Fibre Channel card left in its loader (slot 4): put in that way, and
// by an sbtd killed while it loaded the card.  Its flash stays busy a while
// after each chunk, so that a load spans many passes.
constexpr const char *FC_IN_LOADER = R"({
  "chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
  "management_slot": 16,
  "slots": [
    {"slot": 16, "board_id": 457, "revision": 1},
    {"slot": 4, "board_id": 541, "revision": 1,
     "model": {"name": "vx520_de400", "in_loader": 1, "flash_busy_reads": 40}}
  ]
})";
constexpr const char *FC_LOADER = "104000";
constexpr const char *FC_TYPE = "Got <3>\n";
constexpr size_t FC_SMALL = 6000, FC_LONG = 150 * 1000;

// Was: a card answering as its loader read as an empty slot (no type, no
// loader row), so nothing could bring it back short of re-seating it.
TEST_F(VkrRestartRun, AFibreChannelCardLeftInItsLoaderIsFoundAndBroughtBack)
{
    ASSERT_NO_FATAL_FAILURE(start_chassis(write_chassis("fc-in-loader.json", FC_IN_LOADER).c_str()));
    ASSERT_NO_FATAL_FAILURE(start_sbtd());
    ASSERT_EQ(chdir(run_dir.c_str()), 0);
    const pkg::bytes small = load::image(FC_SMALL, 3);
    load::write_package(run_dir + "/fc.rev", "541", "5c", {{"de400", small}});
    load::write_package(run_dir + "/fcz.rev", "541", "5d", {{"de400", load::image(FC_LONG, 4)}});
    constexpr int FILE_SMALL = 2, FILE_LONG = 3;  // in the order of their names
    auto flash = [&] { return load::module_state(run_dir, 4, {"flash"}); };
    {
        SCOPED_TRACE("a card put in with its loader running: a load brings it back");
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::loader(FC_LOADER).found; }));
        EXPECT_TRUE(flash().value("in_loader", false));
        const size_t from = e2e::read_file(log).size();
        load::offered("1.4");
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::start("1.4", FILE_SMALL) == 0; }));
        load::loader_row row;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            row = load::loader(FC_LOADER);
            return row.status == load::COMPLETED || row.status == load::ABORTED;
        }, load::follows_row(FC_LOADER))) << load::describe(row);
        EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
        EXPECT_FALSE(flash().value("in_loader", true));
        EXPECT_EQ(flash().value("image", ""), load::md5_text(small));
        module_up("1.4", FC_TYPE);
        // Plugged in again as the module it is.
        EXPECT_NE(e2e::read_file(log).find("Slot 1.4 Module In", from), std::string::npos);
    }
    {
        SCOPED_TRACE("a load cut by a killed sbtd: the next one reloads the card's image");
        load::moving("1.4", FC_LOADER, FILE_LONG);
        kill(sbtd->pid, SIGKILL);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return sbtd->ended(); }));
        EXPECT_TRUE(flash().value("in_loader", false)) << "the card stays in its loader";
        ASSERT_NO_FATAL_FAILURE(start_sbtd());
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::loader(FC_LOADER).found; }));
        std::string answer;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            answer = load::firmware_cmd("reload", "1.4");
            return !flash().value("in_loader", true);
        })) << answer;
        module_up("1.4", FC_TYPE);
        EXPECT_EQ(flash().value("image", ""), load::md5_text(small)) << "the image in use before the cut";
    }
    // Was: SIGINT cut the load as SIGKILL does, and SIGTERM killed sbtd.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "sbtd stopped by SIGINT during a load" : "by SIGTERM");
        load::moving("1.4", FC_LOADER, FILE_LONG);
        const size_t from = e2e::read_file(log).size();
        kill(sbtd->pid, signal);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return sbtd->ended(); }));
        EXPECT_EQ(sbtd->finish(), 0);
        const std::string said = e2e::read_file(log).substr(from);
        EXPECT_NE(said.find("1.4: stopping the load of"), std::string::npos) << said;
        EXPECT_NE(said.find("loads stopped"), std::string::npos) << said;
        // The load stopped before the sbtd ended: the card runs its image again.
        EXPECT_FALSE(flash().value("in_loader", true));
        EXPECT_EQ(flash().value("image", ""), load::md5_text(small));
        ASSERT_NO_FATAL_FAILURE(start_sbtd());
        module_up("1.4", FC_TYPE);
    }
    ASSERT_EQ(chdir(tmp.dir.c_str()), 0);
    kill(sbtd->pid, SIGINT);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return sbtd->ended(); }));
    EXPECT_EQ(sbtd->finish(), 0);
}

// The remote-managed module of rm.json with its unit behind the trunk
// (slot 2.5), configured by one sbtd: a plain restart of sbtd takes both
// back.  Was: "1.5 is not configured yet" every pass, and 2.5 never came.
TEST_F(VkrRestartRun, ARemoteManagedModuleAndItsUnitComeBackAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(start_chassis(CHASSIS_RM));
    ASSERT_NO_FATAL_FAILURE(start_sbtd());
    ASSERT_EQ(chdir(run_dir.c_str()), 0);
    const std::string ctl = run_dir + "/simchassis.ctl";
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"write", "device=slot 5/rm-co", "offset=55", "bytes=01"}));
    ASSERT_TRUE(e2e::sim_ctl(ctl, {"write", "device=slot 5/rm-co", "offset=56", "bytes=08"}));
    auto unit_type = [] {
        return e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotType", "-i", "2.5", "-r", "oper"}).out;
    };
    std::string type;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        type = unit_type();
        return type == "Got <370>\n";
    })) << type;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        return e2e::read_file(log).find("1.5 is now configured") != std::string::npos;
    }));

    kill(sbtd->pid, SIGINT);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return sbtd->ended(); }));
    EXPECT_EQ(sbtd->finish(), 0);
    const size_t from = e2e::read_file(log).size();
    ASSERT_NO_FATAL_FAILURE(start_sbtd());
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        type = unit_type();
        return type == "Got <370>\n";
    })) << type << e2e::read_file(log).substr(from);
    const std::string after = e2e::read_file(log).substr(from);
    EXPECT_EQ(after.find("1.5 is not configured yet"), std::string::npos) << after;
    ASSERT_EQ(chdir(tmp.dir.c_str()), 0);
    kill(sbtd->pid, SIGINT);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return sbtd->ended(); }));
    EXPECT_EQ(sbtd->finish(), 0);
}

}  // namespace vkr_restart
