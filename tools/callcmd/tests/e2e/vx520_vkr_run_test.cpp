// The 10G service module end to end: simchassis with the module in slot 4
// (its twin in slot 3) as a central-office end with channel 1 up, sbtd
// managing it and the remote unit behind port 1 (slot 2.4), callcmd
// disabling a port as an operator would and settings the driver refuses
// refused at commit, the unit's last gasp when the channel goes with its
// power-fail flag up, and firmware loads into the module: one to its end,
// one stopped, one cut by pulling the module.  As root, in a run folder,
// bridge address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The module as its chassis description places it, put back as a fresh
// module: without the configured mark it got when it first came up.
constexpr const char *VKR_FILL = R"({"op": "fill", "slot": 4, "board_id": 595, "revision": 1, )"
                                 R"("model": {"name": "vx520_vkr", "mode": 0, "channel1": 1}})";
constexpr const char *VKR_LOADER = "104000";  // the slot's ifIndex
// The package's firmware member: a few polls' worth of blocks (at most 15
// of 3840 bytes leave per poll); and one that takes many passes.
constexpr size_t VKR_IMAGE_BYTES = 8 * 15 * 3840 + 1000, VKR_LONG_BYTES = 60 * 15 * 3840;
constexpr long VKR_BLOCKS_PER_POLL = 15;

// The module's word on its downloads: blocks taken by the current one, the
// downloads it verified, the digest of the image in its second bank.
struct vkr_download {
    bool active = false;
    long blocks = -1, completed = -1;
    std::string bank2_md5;
};

class VkrRun : public e2e::ChassisRun {
protected:
    load::rpc_session rpc;

    void SetUp() override
    {
        if (prepare_run("vkr"))
            rpc.start("e2e-vkr");
    }

    e2e::Outcome module(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"module", "slot=4"};
        all.insert(all.end(), args.begin(), args.end());
        return load::simctl(run_dir, all);
    }

    vkr_download download()
    {
        const nlohmann::json j = load::module_state(run_dir, 4, {"download"});
        return {j.value("active", false), j.value("blocks", -1L), j.value("completed", -1L), j.value("bank2_md5", "")};
    }

    // A load set as a client sets it, once the module has taken its first
    // blocks; the module's word then.
    vkr_download started_load(int file)
    {
        vkr_download d;
        EXPECT_TRUE(e2e::set_until(
            e2e::POLL_SECONDS, [&] { load::start("1.4", file); },
            [&] {
                d = download();
                return d.active && d.blocks > 0;
            }))
            << load::describe(load::loader(VKR_LOADER));
        return d;
    }

    void loads();
};

e2e::Outcome vkr_get(const char *object, const char *at)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-r", "oper"});
}


TEST_F(VkrRun, TheModuleItsTwinItsRemoteUnitAndItsLoads)
{
    start_script(CHASSIS_VX520_VKR);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = vkr_get("tqsTorvSlotOperationType", "2.4");
        return r.out == "Got <3>\n";
    })) << r.out << r.err;
    EXPECT_EQ(vkr_get("tqsTorvSlotOperationType", "1.4").out, "Got <3>\n");
    EXPECT_EQ(vkr_get("tqsTorvSlotOperationType", "1.3").out, "Got <3>\n");

    // Values the driver refuses at SUPPORTED are refused at COMMIT: the
    // remote unit's trunk port cannot be disabled, nor a port without an SFP+
    // cage preferred.  The job queued after them shows nothing was sent.
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "2.4.2", "-v", "2", "-w", "commit"});
    EXPECT_EQ(r.out, "Error\n") << r.err;
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortPreferred", "-i", "1.4.1", "-v", "3"});
    EXPECT_EQ(r.out, "Error\n") << r.err;
    // Bank 2 holds no firmware yet: it never becomes primary, the client is
    // told why, and nothing is stored.
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotNVAreaAdmin", "-i", "1.4", "-v", "2"});
    EXPECT_EQ(r.out, "Error\n") << r.err;
    EXPECT_NE((r.out + r.err).find("1.4: bank 2 is invalid, NV area change refused"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotNVAreaAdmin", "-i", "1.4", "-r", "admin"}).out, "Got <2>\n");
    // Rows no element holds are refused and not stored: a flow attenuation
    // at an ifIndex no chassis has, a VLAN map at the management module, an
    // SNMP user under a name longer than any user's.
    const std::vector<std::vector<std::string>> elementless = {
        {"tqsSigCondVoaFlowAttenuAdmin", "999999.5.5", "100"},
        {"tqsSigCondVoaFlowAttenuAdmin", "104001.1.1", "100"},
        {"tqsEnskVidMapToVid", "1.1.9", "10"},
        {"usmUserStorageType", std::string(33, 'u'), "3"},
    };
    for (const std::vector<std::string> &row : elementless) {
        SCOPED_TRACE(row[0] + " " + row[1]);
        for (const char *when : {"check", "commit"}) {
            r = e2e::run(CALLCMD_PATH, {"-o", row[0], "-i", row[1], "-v", row[2], "-w", when});
            EXPECT_EQ(r.out, "Error\n") << r.err;
        }
        r = e2e::run(CALLCMD_PATH, {"-o", row[0], "-i", row[1], "-r", "admin"});
        EXPECT_NE(r.out, "Got <" + row[2] + ">\n");
    }

    // Port 3 disabled: one PortEnable object at the port's index.
    std::string commits;
    EXPECT_TRUE(e2e::set_until(
        e2e::POLL_SECONDS,
        [&] {
            r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "1.4.3", "-v", "2"});
            EXPECT_EQ(r.out, "Ok\n") << r.err;
        },
        [&] {
            commits = module({"commits"}).out;
            return commits.find("[50331662,104003,2]") != std::string::npos;
        }))
        << commits;
    EXPECT_EQ(commits.find("[50331662,204002,"), std::string::npos) << commits;  // PortEnable at 2.4.2
    EXPECT_EQ(commits.find("[16787218,104000,4]"), std::string::npos) << commits;  // CardPreferredSFPPlus 4
    r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortEnableAdmin", "-i", "2.4.2", "-r", "admin"});
    EXPECT_NE(r.out, "Got <2>\n") << r.err;

    // What the module takes it reports back: oper follows each setting (the
    // loopback through its action, the link selected through the XFP port
    // preferred).
    e2e::expect_taken(CALLCMD_PATH, {
        {"tqsTorvPortLoopback", "1.4.4", "3"},
        {"tqsTorvPortSelectLink", "1.4.2", "3"},
        {"tqsTorvPortLIN", "1.4.1", "3"},
        {"tqsTorvPortPreferred", "1.4.4", "3"},
    });
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        return (r = vkr_get("tqsTorvPortEnableAdmin", "1.4.3")).out == "Got <2>\n";
    })) << r.out << r.err;

    // Channel 1 goes down with the last-gasp flag up.
    r = module({"channel", "channel=1", "state=1", "flags=128"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    const std::string gasp = "Slot 2.4 Shutting Down, Shutdown Reason: Last gasp";
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return e2e::read_file(log).find(gasp) != std::string::npos; }));
    // The 48 header bytes fit their object: the store reads their default
    // without a warning every pass.
    EXPECT_EQ(e2e::read_file(log).find("'tqsSlaTrafficGenHeaders'"), std::string::npos);

    loads();
    finish_run();
}

void VkrRun::loads()
{
    // SysFirmware Index 2 and 3, in the order of their names.
    const pkg::bytes image = load::image(VKR_IMAGE_BYTES, 4);
    load::write_package(run_dir + "/vkr.rev", "595", "2.0", {{"vkrapp.bin", image}});
    load::write_package(run_dir + "/vkrz.rev", "595", "2.1", {{"vkrapp.bin", load::image(VKR_LONG_BYTES, 5)}});
    constexpr int FILE = 2, FILE_LONG = 3;

    // 1. A load runs to its end: the row reads completed at 100 % only once
    // the module holds the image, and the module reports it in bank 2.
    started_load(FILE);
    load::loader_row row;
    vkr_download d;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        row = load::loader(VKR_LOADER);
        if (row.status == load::COMPLETED)
            return true;
        EXPECT_NE(row.status, load::ABORTED) << load::describe(row);
        return false;
    }, load::follows_row(VKR_LOADER))) << load::describe(row);
    d = download();
    EXPECT_EQ(row.progress, 100u);
    EXPECT_EQ(row.file_id, static_cast<uint32_t>(FILE));
    EXPECT_EQ(d.completed, 1);
    EXPECT_EQ(d.bank2_md5, load::md5_text(image));
    std::string version;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        version = load::bank_version(VKR_LOADER, 2);
        return version == "new.1";
    })) << version;

    // 2. A start the module never answers is no load: the row does not
    // keep the last one's success, and a stop ends the wait.
    const std::string started = "Slot 1.4: Code download started";
    auto starts = [&] {
        const std::string text = e2e::read_file(log);
        size_t n = 0;
        for (size_t at = text.find(started); at != std::string::npos; at = text.find(started, at + 1))
            n++;
        return n;
    };
    const size_t before = starts();
    EXPECT_EQ(module({"download", "start=silent"}).status, 0);
    EXPECT_TRUE(e2e::set_until(e2e::POLL_SECONDS, [&] { load::start("1.4", FILE); }, [&] { return starts() > before; }));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        row = load::loader(VKR_LOADER);
        return row.status != load::COMPLETED;
    })) << load::describe(row);
    EXPECT_EQ(row.status, load::IDLE) << load::describe(row);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::abort(VKR_LOADER).out == "Ok\n"; }));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        row = load::loader(VKR_LOADER);
        return row.status == load::ABORTED;
    })) << load::describe(row);
    EXPECT_EQ(module({"download", "start=9"}).status, 0);

    // 3. A stop acts at once: the module is told, the row reads aborted
    // well before the image could have been sent.
    d = started_load(FILE);
    // The check reads the copy sbtd publishes after each pass: until the
    // copy shows the load, there is nothing to stop.
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::abort(VKR_LOADER).out == "Ok\n"; }));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        row = load::loader(VKR_LOADER);
        return row.status == load::ABORTED;
    })) << load::describe(row);
    d = download();
    EXPECT_FALSE(d.active);
    EXPECT_LT(d.blocks, static_cast<long>(VKR_IMAGE_BYTES / 3840));
    EXPECT_EQ(d.completed, 1);
    // The row keeps the progress the stopped load reached.
    EXPECT_LT(row.progress, 100u);
    if (d.blocks >= 2)
        EXPECT_GT(row.progress, 0u) << d.blocks << " blocks taken";

    // 4. While a long load runs, the other slots are polled: a module put
    // into the empty slot 2 is found before the load ends.  A stop then acts
    // within the slot's next poll: no more than one poll's blocks follow it.
    started_load(FILE_LONG);
    row = load::found_during_load(run_dir, 2, VKR_LOADER);
    EXPECT_EQ(row.status, load::TRANSFERRING) << load::describe(row);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::abort(VKR_LOADER).out == "Ok\n"; }));
    const long at_stop = download().blocks;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        row = load::loader(VKR_LOADER);
        return row.status == load::ABORTED;
    })) << load::describe(row);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return !download().active; }));
    d = download();
    EXPECT_LE(d.blocks - at_stop, VKR_BLOCKS_PER_POLL) << at_stop;
    EXPECT_LT(d.blocks, static_cast<long>(VKR_LONG_BYTES / 3840));
    EXPECT_EQ(d.completed, 1);

    // 5. A load cut by pulling the module: the module put back starts with
    // an idle loader, and the next load runs to its end.
    started_load(FILE);
    row = load::pulled_and_back(run_dir, 4, VKR_LOADER, VKR_FILL);
    EXPECT_EQ(row.status, load::IDLE) << load::describe(row);
    EXPECT_FALSE(download().active);
    started_load(FILE);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        row = load::loader(VKR_LOADER);
        return row.status == load::COMPLETED || row.status == load::ABORTED;
    }, load::follows_row(VKR_LOADER))) << load::describe(row);
    EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
    d = download();
    EXPECT_EQ(d.completed, 1);
    EXPECT_EQ(d.bank2_md5, load::md5_text(image));
}

}  // namespace
