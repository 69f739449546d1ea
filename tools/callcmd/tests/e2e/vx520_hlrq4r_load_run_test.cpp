// FPGA loads into the Gigabit Ethernet multiplexer's serial configuration
// flash end to end: simchassis with the module in slot 5, sbtd managing it,
// packages in the run folder loaded as a client loads them: one cut by
// emptying the slot half-way, one stopped, one to its end; the loaded image
// then made primary, which the module boots and reports.  As root, in a run
// folder, bridge address and socket name of this test's own.
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char *HL_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
  "management_slot": 16,
  "slots": [
    {"slot": 16, "board_id": 457, "revision": 1},
    {"slot": 5, "board_id": 671, "revision": 1}
  ]
})";
// The module in slot 5 beside a module of its own in its span's slot 4.
constexpr const char *HL_CROWDED_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
  "management_slot": 16,
  "slots": [
    {"slot": 16, "board_id": 457, "revision": 1},
    {"slot": 5, "board_id": 671, "revision": 1},
    {"slot": 4, "board_id": 74, "revision": 1}
  ]
})";
constexpr const char *HL_FILL = R"({"op": "fill", "slot": 5, "board_id": 671, "revision": 1})";
constexpr const char *HL_LOADER = "105000";  // the slot's ifIndex
// A small image and one large enough to be seen half-way and stopped
// (256 pages are written, then verified, per poll).
constexpr size_t HL_SMALL = 200 * 1000, HL_LARGE = 1500 * 1000;

// The module's word on its flash: the digests of images 0-3 and the
// version it shows.
struct hl_flash {
    std::vector<std::string> images;
    int version = -1;
};

class HlLoadRun : public e2e::ChassisRun {
protected:
    load::rpc_session rpc;

    void SetUp() override
    {
        if (prepare_run("hlload"))
            rpc.start("e2e-hlload");
    }

    hl_flash flash()
    {
        const nlohmann::json j = load::module_state(run_dir, 5, {"flash"});
        return {load::strings(j, "images"), j.value("version", -1)};
    }
};

TEST_F(HlLoadRun, ImagesLoadIntoTheFlashAndTheModuleBootsThem)
{
    start_script(write_chassis("hlload.json", HL_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    // SysFirmware Index 2 and 3, in the order of their names.
    const pkg::bytes a = load::image(HL_SMALL, 1), b = load::image(HL_LARGE, 2);
    load::write_package(run_dir + "/hl-a.rev", "671", "21", {{"fpga.bin", a}});
    load::write_package(run_dir + "/hl-b.rev", "671", "22", {{"fpga.bin", b}});
    constexpr int FILE_A = 2, FILE_B = 3;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::loader(HL_LOADER).found; }));
    load::loader_row row;

    {
        SCOPED_TRACE("a load cut by emptying the slot half-way");
        load::moving("1.5", HL_LOADER, FILE_B);
        row = load::pulled_and_back(run_dir, 5, HL_LOADER, HL_FILL);
        EXPECT_EQ(row.status, load::IDLE) << load::describe(row);
    }
    {
        SCOPED_TRACE("a stop acts before the image is through: the image it went to reads erased");
        row = load::moving("1.5", HL_LOADER, FILE_B);
        EXPECT_EQ(row.abort, load::SUPPORTED);
        // While it runs a second load and a reload are refused, the reload
        // with its reason; the load goes on with its own file.
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::start("1.5", FILE_A) != 0; }));
        std::string reload;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            reload = load::firmware_cmd("reload", "1.5");
            return reload.find("a load is running, reload refused") != std::string::npos;
        })) << reload;
        EXPECT_NE(reload.find("Command \"reload\" failed"), std::string::npos) << reload;
        EXPECT_EQ(load::loader(HL_LOADER).file_id, static_cast<uint32_t>(FILE_B));
        // The check reads the copy sbtd publishes after each pass: until the
        // copy shows the load, there is nothing to stop.
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::abort(HL_LOADER).out == "Ok\n"; }));
        row = load::ended(HL_LOADER);
        EXPECT_EQ(row.status, load::ABORTED) << load::describe(row);
        EXPECT_EQ(flash().images.at(1), "");
        EXPECT_EQ(load::bank_version(HL_LOADER, 1), "");
    }
    {
        SCOPED_TRACE("the erased image never becomes primary: refused with the reason, nothing changes");
        const auto admin = [] {
            return e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotNVAreaAdmin", "-i", "1.5", "-r", "admin"}).out;
        };
        const std::string before = admin();
        e2e::Outcome r;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotNVAreaAdmin", "-i", "1.5", "-v", "1"});
            return r.err.find("1.5: bank 1 is erased, NV area change refused") != std::string::npos;
        })) << r.out << r.err;
        EXPECT_EQ(r.out, "Error\n");
        const std::string swap = load::firmware_cmd("swap-primary", "1.5");
        EXPECT_NE(swap.find("swap-primary refused"), std::string::npos) << swap;
        EXPECT_NE(swap.find("Command \"swap-primary\" failed"), std::string::npos) << swap;
        EXPECT_EQ(admin(), before);
        EXPECT_EQ(flash().images.at(1), "");
    }
    {
        SCOPED_TRACE("the next load runs to its end, into the first image");
        EXPECT_TRUE(e2e::set_until(
            e2e::POLL_SECONDS, [&] { load::start("1.5", FILE_A); },
            [&] { return load::loader(HL_LOADER).status == load::TRANSFERRING; }));
        row = load::ended(HL_LOADER);
        EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
        EXPECT_EQ(row.progress, 100u);
        EXPECT_EQ(row.file_id, static_cast<uint32_t>(FILE_A));
        EXPECT_EQ(flash().images.at(1), load::md5_text(a));
        std::string version;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            version = load::bank_version(HL_LOADER, 1);
            return version == "21";
        })) << version;
    }
    {
        SCOPED_TRACE("the loaded image made primary: the module boots it and reports its version");
        EXPECT_EQ(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotNVAreaAdmin", "-i", "1.5", "-v", "1"}).out, "Ok\n");
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return flash().version == 0x21; }));
        e2e::Outcome r;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotNVAreaAdmin", "-i", "1.5", "-r", "oper"});
            return r.out == "Got <1>\n";
        })) << r.out << r.err;
        EXPECT_EQ(flash().images.at(1), load::md5_text(a));
    }
    finish_run();
}

// Was: the neighbour leaving the module's span, or coming back, plugged the
// module out and in again: its load stopped ("Aborting download!") and its
// row read Idle, progress 0.  Room taken or given back changes the virtual
// slot only: the load runs to its end.
TEST_F(HlLoadRun, ALoadRunsOnWhileANeighbourLeavesItsSpanAndComesBack)
{
    start_script(write_chassis("hlcrowded.json", HL_CROWDED_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    load::write_package(run_dir + "/hl-b.rev", "671", "22", {{"fpga.bin", load::image(HL_LARGE, 2)}});
    constexpr int FILE_B = 2;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::loader(HL_LOADER).found; }));
    const struct {
        const char *name;
        std::vector<std::string> request;
        const char *seen;
    } steps[] = {
        {"the neighbour leaves: the module takes its slot", {"empty", "slot=4"},
         "1.5: the module's span has room again: its virtual slots follow"},
        {"the neighbour comes back: the virtual slot makes room", {"fill", "slot=4", "board_id=74"},
         "1.5: a module of its own came into the module's span: its virtual slots follow"},
    };
    const std::string ctl = run_dir + "/simchassis.ctl";
    for (const auto &k : steps) {
        SCOPED_TRACE(k.name);
        load::moving("1.5", HL_LOADER, FILE_B);
        const size_t from = e2e::read_file(log).size();
        ASSERT_TRUE(e2e::sim_ctl(ctl, k.request));
        std::string out;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            out = e2e::read_file(log);
            return out.find(k.seen, from) != std::string::npos;
        })) << out.substr(from);
        EXPECT_EQ(load::loader(HL_LOADER).status, load::TRANSFERRING);
        const load::loader_row row = load::ended(HL_LOADER);
        EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
        EXPECT_EQ(row.progress, 100u);
        out = e2e::read_file(log);
        for (const char *fault : {"Aborting download!", "Slot 1.5 Module Out", "so pup'ing", "purging old config"})
            EXPECT_EQ(out.find(fault, from), std::string::npos) << fault;
    }
    finish_run();
}

}  // namespace
