// FPGA loads into a two-bank flash through an xfl loader, end to end:
// simchassis with an SFP card whose loader drives a serial flash in slot 1,
// or with the cross-connect chassis's own loader and its parallel flash,
// sbtd managing it, a package in the run folder loaded as a client loads
// it: on the card one cut by emptying the slot half-way, and on both one
// stopped and one to its end.  As root, in a run folder, bridge address and
// socket name of this test's own.
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

namespace {

constexpr const char *XFL_CHASSIS = R"({
  "chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
  "management_slot": 3,
  "slots": [
    {"slot": 1, "board_id": 449, "revision": 101, "model": {"name": "hd_lqd_sfp_card", "loader": 2}},
    {"slot": 3, "board_id": 457, "revision": 1}
  ]
})";
constexpr const char *XFL_FILL = R"({"op": "fill", "slot": 1, "board_id": 449, "revision": 101, )"
                                 R"("model": {"name": "hd_lqd_sfp_card", "loader": 2}})";
constexpr const char *XFL_LOADER = "101000";  // the slot's ifIndex
constexpr size_t XFL_IMAGE = 300 * 1000;  // near the most a bank takes: some polls of writing
constexpr size_t XFL_BANK1_AT = 2 * 0x10000;  // the serial flash's first bank: sector 2
constexpr const char *XFL_VERSION = "2a";
constexpr int XFL_FILE = 2;  // the package's SysFirmware Index
// The sync words of a bitstream as each kind of flash keeps it.
constexpr std::array<uint8_t, 4> XFL_SERIAL_SYNC = {0xAA, 0x99, 0x55, 0x66};
constexpr std::array<uint8_t, 4> XFL_PARALLEL_SYNC = {0x55, 0x99, 0xAA, 0x66};

// The chassis with the loader of its own FPGA; its flash starts blank.
constexpr const char *XFL_OWN_CHASSIS = R"({
  "chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33, "loader": 1},
  "management_slot": 3,
  "slots": [{"slot": 3, "board_id": 457, "revision": 1}]
})";
constexpr const char *XFL_CHASSIS_LOADER = "100000";
constexpr size_t XFL_CHASSIS_BANK_AT[] = {2 * 0x10000, 7 * 0x10000};  // the parallel flash's banks

class XflLoadRun : public e2e::ChassisRun {
protected:
    load::rpc_session rpc;

    void SetUp() override
    {
        if (prepare_run("xflload"))
            rpc.start("e2e-xflload");
    }

    // The digest of the image's length of the card's flash at `offset`.
    std::string flash_md5(size_t offset)
    {
        return load::module_state(run_dir, 1,
                                  {"flash", "offset=" + std::to_string(offset), "len=" + std::to_string(XFL_IMAGE)})
            .value("md5", "");
    }

    // A package of a bitstream in the bit order the flash keeps (filler,
    // then `sync`: any other sync word would be written bit-reversed) for
    // the board ids `idcs` (of the elements of `type`, slots unless named):
    // the bitstream.
    pkg::bytes package(const std::string &idcs, const std::array<uint8_t, 4> &sync, const std::string &type = "")
    {
        pkg::bytes image = load::image(XFL_IMAGE, 3);
        std::fill_n(image.begin(), 4, 0xFF);
        std::copy(sync.begin(), sync.end(), image.begin() + 4);
        load::write_package(run_dir + "/xfl.rev", idcs, XFL_VERSION, {{"fpga.bin", image}}, type);
        return image;
    }

    // A load of the element at `at` stopped as soon as it shows: it acts
    // before the image is through.
    void stopped(const std::string &at, const std::string &ifindex)
    {
        EXPECT_TRUE(e2e::set_until(
            e2e::POLL_SECONDS, [&] { load::start(at, XFL_FILE); },
            [&] { return load::loader(ifindex).status == load::TRANSFERRING; }));
        // A second load is refused while the first runs.
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::start(at, XFL_FILE) != 0; }));
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::abort(ifindex).out == "Ok\n"; }));
        const load::loader_row row = load::ended(ifindex);
        EXPECT_EQ(row.status, load::ABORTED) << load::describe(row);
    }

    // A load of the element at `at` run to its end: the row reads it
    // complete and, once published, `bank` shows the new version.
    void completed(const std::string &at, const std::string &ifindex, const std::function<int()> &bank)
    {
        load::moving(at, ifindex, XFL_FILE);
        const load::loader_row row = load::ended(ifindex);
        EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
        EXPECT_EQ(row.progress, 100u);
        EXPECT_EQ(row.file_id, static_cast<uint32_t>(XFL_FILE));
        std::string version;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            version = load::bank_version(ifindex, bank());
            return version == XFL_VERSION;
        })) << version;
    }
};

TEST_F(XflLoadRun, ImagesLoadIntoTheCardsFlash)
{
    start_script(write_chassis("xflload.json", XFL_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    const pkg::bytes image = package("449", XFL_SERIAL_SYNC);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::loader(XFL_LOADER).found; }));

    {
        SCOPED_TRACE("a load cut by emptying the slot half-way");
        load::moving("1.1", XFL_LOADER, XFL_FILE);
        const load::loader_row row = load::pulled_and_back(run_dir, 1, XFL_LOADER, XFL_FILL);
        EXPECT_EQ(row.status, load::IDLE) << load::describe(row);
    }
    {
        SCOPED_TRACE("a stop asked as soon as the load shows acts before the image is through");
        stopped("1.1", XFL_LOADER);
        EXPECT_NE(load::bank_version(XFL_LOADER, 1), XFL_VERSION);
    }
    {
        SCOPED_TRACE("the next load runs to its end: the bank it wrote holds the new version");
        completed("1.1", XFL_LOADER, [] { return 1; });
        EXPECT_EQ(flash_md5(XFL_BANK1_AT), load::md5_text(image));
    }
    finish_run();
}

// The chassis's own FPGA image, loaded through the chassis's load object.
TEST_F(XflLoadRun, ImagesLoadIntoTheChassisFlash)
{
    start_script(write_chassis("xflchassis.json", XFL_OWN_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    const pkg::bytes image = package("384", XFL_PARALLEL_SYNC, "Chassis");
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::loader(XFL_CHASSIS_LOADER).found; }));
    // The bank the chassis names primary (its NV-area admin), from one
    // publication; 0 when it names none.
    auto primary = [] {
        const uint32_t bank = load::column_u32(load::published_row(TABLE_CHASSIS, "1"), "tqsTorvChassisNVAreaAdmin");
        return bank == 1 || bank == 2 ? static_cast<int>(bank) : 0;
    };

    {
        SCOPED_TRACE("a stop asked as soon as the load shows acts before the image is through");
        stopped("1", XFL_CHASSIS_LOADER);
        EXPECT_NE(load::bank_version(XFL_CHASSIS_LOADER, 1), XFL_VERSION);
        EXPECT_NE(load::bank_version(XFL_CHASSIS_LOADER, 2), XFL_VERSION);
    }
    {
        SCOPED_TRACE("the next load runs to its end: the bank it made primary holds the image and the version");
        completed("1", XFL_CHASSIS_LOADER, primary);
        const int bank = primary();
        ASSERT_NE(bank, 0);
        EXPECT_EQ(load::md5_text(load::unit_bytes(run_dir, "xfl-flash", XFL_CHASSIS_BANK_AT[bank - 1], XFL_IMAGE)),
                  load::md5_text(image));
    }
    finish_run();
}

}  // namespace
