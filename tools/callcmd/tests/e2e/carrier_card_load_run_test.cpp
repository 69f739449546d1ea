// FPGA loads into a carrier card's two-bank flash through its xfl loader,
// end to end: simchassis with an SFP card whose loader drives a serial
// flash in slot 1, sbtd managing it, a package in the run folder loaded as
// a client loads it: one cut by emptying the slot half-way, one stopped,
// one to its end.  As root, in a run folder, bridge address and socket name
// of this test's own.
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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
        const std::string out = load::simctl(run_dir, {"module", "slot=1", "flash", "offset=" + std::to_string(offset),
                                                       "len=" + std::to_string(XFL_IMAGE)})
                                    .out;
        const size_t at = out.find("\"md5\":\"");
        return at == std::string::npos ? "" : out.substr(at + 7, out.find('"', at + 7) - at - 7);
    }
};

TEST_F(XflLoadRun, ImagesLoadIntoTheCardsFlash)
{
    start_script(write_chassis("xflload.json", XFL_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    // A bitstream in the bit order the serial flash keeps: filler, then the
    // sync word (any other would be written bit-reversed).
    pkg::bytes image = load::image(XFL_IMAGE, 3);
    const uint8_t head[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
    std::copy(std::begin(head), std::end(head), image.begin());
    load::write_package(run_dir + "/xfl.rev", "449", "2a", {{"fpga.bin", image}});
    constexpr int FILE = 2;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::loader(XFL_LOADER).found; }));
    load::loader_row row;

    {
        SCOPED_TRACE("a load cut by emptying the slot half-way");
        load::moving("1.1", XFL_LOADER, FILE);
        row = load::pulled_and_back(run_dir, 1, XFL_LOADER, XFL_FILL);
        EXPECT_EQ(row.status, load::IDLE) << load::describe(row);
    }
    {
        SCOPED_TRACE("a stop asked as soon as the load shows acts before the image is through");
        EXPECT_TRUE(e2e::set_until(
            e2e::POLL_SECONDS, [&] { load::start("1.1", FILE); },
            [&] { return load::loader(XFL_LOADER).status == load::TRANSFERRING; }));
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::abort(XFL_LOADER).out == "Ok\n"; }));
        row = load::ended(XFL_LOADER);
        EXPECT_EQ(row.status, load::ABORTED) << load::describe(row);
        EXPECT_NE(load::bank_version(XFL_LOADER, 1), "2a");
    }
    {
        SCOPED_TRACE("the next load runs to its end: the bank it wrote holds the new version");
        row = load::moving("1.1", XFL_LOADER, FILE);
        row = load::ended(XFL_LOADER);
        EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
        EXPECT_EQ(row.progress, 100u);
        EXPECT_EQ(row.file_id, static_cast<uint32_t>(FILE));
        EXPECT_EQ(flash_md5(XFL_BANK1_AT), load::md5_text(image));
        std::string version;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            version = load::bank_version(XFL_LOADER, 1);
            return version == "2a";
        })) << version;
    }
    finish_run();
}

}  // namespace
