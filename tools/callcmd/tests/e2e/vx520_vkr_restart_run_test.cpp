// sbtd started again on the same simulated chassis: a 10G service module
// whose firmware download was cut by an sbtd killed in the middle of an
// exchange with it (SIGKILL: nothing closes the module's message windows)
// is found again and loaded to the end; a T1/E1 fibre extender's NV area
// reads the bank the module runs before and after.  simchassis and the sbtd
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

class VkrRestartRun : public e2e::ChassisRun {
protected:
    load::rpc_session rpc;
    std::unique_ptr<child_process> sim, sbtd;
    std::string address;

    void SetUp() override
    {
        if (prepare_run("vkr-restart"))
            rpc.start("e2e-vkr-restart");
    }

    void TearDown() override
    {
        stop(sbtd);
        stop(sim);
        ChassisRun::TearDown();
    }

    static void stop(std::unique_ptr<child_process> &c)
    {
        if (c && c->pid > 0 && kill(c->pid, SIGINT) == 0)
            e2e::within(e2e::POLL_SECONDS, [&] { return c->ended(); });
        c.reset();
    }

    // A program in the background with its output added to `to`.
    static std::unique_ptr<child_process> background(const std::string &dir, const std::string &to,
                                                     std::vector<std::string> words)
    {
        words.insert(words.begin(), {"-c", "cd \"$1\" && shift && exec \"$@\" >>\"$OUT\" 2>&1", "run", dir});
        setenv("OUT", to.c_str(), 1);
        auto c = std::make_unique<child_process>(words, "/bin/sh", "");
        unsetenv("OUT");
        return c;
    }

    void start_chassis(const char *description)
    {
        address = e2e::own_bridge_address();
        ASSERT_EQ(mkdir(run_dir.c_str(), 0755), 0);
        const std::string ctl = run_dir + "/simchassis.ctl";
        sim = e2e::start_simchassis(address, ctl, description, tmp.dir + "/simchassis.log");
        ASSERT_FALSE(sim->ended()) << e2e::read_file(tmp.dir + "/simchassis.log");
    }

    // sbtd on the chassis, until it marks itself running: the marker names
    // it (a killed one leaves its own behind).
    void start_sbtd()
    {
        setenv("IBRIDGE_HOST", address.c_str(), 1);
        sbtd = background(run_dir, log, {BUILD_DIR "/sbtd/xmlsrv/sbtd"});
        unsetenv("IBRIDGE_HOST");
        const std::string marker = std::to_string(sbtd->pid) + "\n";
        auto marked = [&] { return e2e::read_file(run_dir + "/running") == marker; };
        e2e::within(e2e::START_SECONDS, [&] { return marked() || sbtd->ended(); });
        ASSERT_FALSE(sbtd->ended()) << e2e::read_file(log);
        ASSERT_TRUE(marked()) << e2e::read_file(log);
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

TEST_F(VkrRestartRun, AModuleWhoseLoadAKilledSbtdCutIsFoundAndLoadedByTheNext)
{
    ASSERT_NO_FATAL_FAILURE(start_chassis(CHASSIS_VX520_VKR));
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

    // The second sbtd ends cleanly.
    ASSERT_EQ(chdir(tmp.dir.c_str()), 0);
    ASSERT_GT(sbtd->pid, 0);
    kill(sbtd->pid, SIGINT);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return sbtd->ended(); }));
    EXPECT_EQ(sbtd->finish(), 0);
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

}  // namespace vkr_restart
