// FPGA loads into the Fibre Channel module's flash end to end: simchassis
// with the module in slot 4, sbtd managing it, a package in the run folder
// loaded as a client loads it: one cut by emptying the slot while the card
// programs it, one on a slow card that the other slots' polls go on beside
// and that a stop ends, one to its end, and one on a slow card that a stop
// of the daemon cuts.  As root, in a run folder,
// bridge address and socket name of this test's own.
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char *FC_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
  "management_slot": 16,
  "slots": [
    {"slot": 16, "board_id": 457, "revision": 1},
    {"slot": 4, "board_id": 541, "revision": 1}
  ]
})";
constexpr const char *FC_FILL = R"({"op": "fill", "slot": 4, "board_id": 541, "revision": 1})";
// A card whose flash stays busy for 200 reads after each chunk: a load
// takes minutes, far more than one poll of the slot.
constexpr const char *FC_SLOW_FILL =
    R"({"op": "fill", "slot": 4, "board_id": 541, "revision": 1, "model": {"name": "vx520_de400", "flash_busy_reads": 200}})";
constexpr const char *FC_LOADER = "104000";  // the slot's ifIndex
constexpr size_t FC_IMAGE = 190 * 1000;       // some 740 chunks of 256 bytes: near the most the card takes
// The image loaded to its end: a few dozen chunks, a few passes even when
// the machine is busy.
constexpr size_t FC_SMALL_IMAGE = 8000;

// The card's word on its flash: the image in use, the chunks programmed,
// whether its loader runs.
struct fc_flash {
    std::string image;
    long chunks = -1;
    bool in_loader = false;
};

class FcLoadRun : public e2e::ChassisRun {
protected:
    load::rpc_session rpc;

    void SetUp() override
    {
        if (prepare_run("fcload"))
            rpc.start("e2e-fcload");
    }

    fc_flash flash()
    {
        const nlohmann::json j = load::module_state(run_dir, 4, {"flash"});
        return {j.value("image", ""), j.value("chunks", -1L), j.value("in_loader", false)};
    }

    // Sets the load once sbtd takes it (a module still being plugged in
    // refuses it): a refused set is asked again, a taken one never.
    void start_once(int file)
    {
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::start("1.4", file) == 0; }));
    }
};

TEST_F(FcLoadRun, ImagesLoadIntoTheCardsFlash)
{
    start_script(write_chassis("fcload.json", FC_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    const pkg::bytes image = load::image(FC_IMAGE, 7);
    load::write_package(run_dir + "/fc.rev", "541", "5c", {{"de400", image}});
    const pkg::bytes small = load::image(FC_SMALL_IMAGE, 8);
    load::write_package(run_dir + "/fcs.rev", "541", "5d", {{"de400", small}});
    constexpr int FILE = 2, FILE_SMALL = 3;  // in the order of their names
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::loader(FC_LOADER).found; }));
    load::offered("1.4");
    load::loader_row row;

    {
        SCOPED_TRACE("a load cut by emptying the slot while the card programs it");
        start_once(FILE);
        fc_flash f;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            f = flash();
            return f.chunks > 0;
        }));
        EXPECT_TRUE(f.in_loader) << "the load was under way";
        row = load::pulled_and_back(run_dir, 4, FC_LOADER, FC_SLOW_FILL);
        EXPECT_EQ(row.status, load::IDLE) << load::describe(row);
        EXPECT_EQ(flash().image, "");
    }
    {
        SCOPED_TRACE("a slow load hands the poller back, and a stop ends it with the card's image kept");
        load::offered("1.4");
        row = load::moving("1.4", FC_LOADER, FILE);
        EXPECT_LT(row.progress, 100u);
        EXPECT_EQ(row.abort, load::SUPPORTED);
        row = load::found_during_load(run_dir, 2, FC_LOADER);
        EXPECT_EQ(row.status, load::TRANSFERRING) << load::describe(row);
        // What cannot be done during the load is refused with its reason,
        // and the load goes on.
        const std::string reload = load::firmware_cmd("reload", "1.4");
        EXPECT_NE(reload.find("a load is running, reload refused"), std::string::npos) << reload;
        EXPECT_NE(reload.find("Command \"reload\" failed"), std::string::npos) << reload;
        EXPECT_NE(load::start("1.4", FILE_SMALL), 0) << "a second load";
        const uint32_t reached = load::loader(FC_LOADER).progress;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::abort(FC_LOADER).out == "Ok\n"; }));
        row = load::ended(FC_LOADER);
        EXPECT_EQ(row.status, load::ABORTED) << load::describe(row);
        // The row keeps the progress the stopped load reached.
        EXPECT_GE(row.progress, reached) << load::describe(row);
        EXPECT_LT(row.progress, 100u) << load::describe(row);
        EXPECT_EQ(row.file_id, static_cast<uint32_t>(FILE)) << load::describe(row);
        const fc_flash f = flash();
        EXPECT_EQ(f.image, "");
        EXPECT_FALSE(f.in_loader) << "the card runs its main FPGA again";
        row = load::pulled_and_back(run_dir, 4, FC_LOADER, FC_FILL);
    }
    {
        SCOPED_TRACE("the next load runs to its end: the card runs the image");
        load::offered("1.4");
        start_once(FILE_SMALL);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            row = load::loader(FC_LOADER);
            return row.status == load::COMPLETED || row.status == load::ABORTED;
        }, load::follows_row(FC_LOADER))) << load::describe(row);
        EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
        EXPECT_EQ(row.progress, 100u);
        EXPECT_EQ(row.file_id, static_cast<uint32_t>(FILE_SMALL));
        EXPECT_EQ(row.abort, load::NOT_SUPPORTED);
        EXPECT_EQ(flash().image, load::md5_text(small));
        // The columns read as the row shows them, and nothing to stop is
        // no stop carried out.
        for (const char *op : {"oper", "admin"}) {
            SCOPED_TRACE(op);
            const e2e::Outcome got = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSysLoaderAbort", "-i", FC_LOADER, "-r", op});
            EXPECT_EQ(got.out, "Got <" + std::to_string(row.abort) + ">\n") << got.err;
        }
        EXPECT_NE(load::abort(FC_LOADER).out, "Ok\n");
        EXPECT_EQ(load::loader(FC_LOADER).status, load::COMPLETED);
    }
    {
        SCOPED_TRACE("a stop of the daemon while a slow load runs ends its poller at once");
        load::pulled_and_back(run_dir, 4, FC_LOADER, FC_SLOW_FILL);
        load::offered("1.4");
        // A second load committed before the first has started is refused
        // (on the poller when it overtakes the first's job, as for the
        // in-system-flash kind): the first runs and keeps its file.
        start_once(FILE);
        load::start("1.4", FILE_SMALL);
        load::moving("1.4", FC_LOADER, FILE);
        EXPECT_EQ(load::loader(FC_LOADER).file_id, static_cast<uint32_t>(FILE));
        EXPECT_NE(load::start("1.4", FILE_SMALL), 0) << "refused while the first runs";
        EXPECT_EQ(load::loader(FC_LOADER).file_id, static_cast<uint32_t>(FILE));
        finish_run();
        EXPECT_NE(e2e::read_file(log).find("ok, poller thread finished.\n"), std::string::npos);
    }
}

}  // namespace
