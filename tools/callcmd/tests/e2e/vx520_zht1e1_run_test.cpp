// The T1/E1 fibre extender end to end: simchassis with an E1 CO in slot 3
// and its CPE behind the trunk, sbtd managing both (the CPE as slot 2.3),
// callcmd setting the CPE's termination through the CO as an operator
// would, the CPE's last gasp when the trunk goes after the CO saw its
// power fail, and FPGA loads into the CO's flash: one cut by pulling the
// module, two to their end, the second made primary.  As root, in a run
// folder, bridge address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "load_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char *ZHT_LOADER = "103000";  // the CO's ifIndex
constexpr const char *ZHT_FILL =
    R"({"op": "fill", "slot": 3, "board_id": 662, "revision": 1, "model": {"name": "vx520_zht1e1", "e1": 1, "far": 1}})";
// The FPGA image of the module's flash: what the loader reads of the
// package's "fpga.bin".
constexpr size_t ZHT_BITSTREAM = 341580;

class ZhtRun : public e2e::ChassisRun {
protected:
    load::rpc_session rpc;

    void SetUp() override
    {
        if (prepare_run("zht"))
            rpc.start("e2e-zht");
    }

    // Writes bytes into the CO's register file through the control channel.
    int co_regs(const char *offset, const char *bytes)
    {
        return load::simctl(run_dir, {"write", "device=slot 3/regs", std::string("offset=") + offset,
                                      std::string("bytes=") + bytes})
            .status;
    }

    // The digests of the images in the CO's two flash slots.
    std::vector<std::string> flash_images()
    {
        std::vector<std::string> images = load::strings(load::module_state(run_dir, 3, {"flash"}), "images");
        images.resize(2);
        return images;
    }

    // Loads package `file` into the CO as a client does, to its end: the
    // row reads completed at 100 % and never aborted on the way.
    void load_to_end(int file)
    {
        EXPECT_TRUE(e2e::set_until(
            e2e::POLL_SECONDS, [&] { load::start("1.3", file); },
            [&] { return load::loader(ZHT_LOADER).status == load::TRANSFERRING; }));
        load::loader_row row = load::ended(ZHT_LOADER);
        EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
        EXPECT_EQ(row.progress, 100u);
        EXPECT_EQ(row.file_id, static_cast<uint32_t>(file));
    }

    void loads();
};

e2e::Outcome zht_get(const char *object, const char *at)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-r", "oper"});
}

TEST_F(ZhtRun, TheCpeIsManagedThroughItsCoAndAnnouncesItsLastGasp)
{
    start_script(CHASSIS_VX520_ZHT1E1);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = zht_get("tqsTorvSlotOperationType", "2.3");
        return r.out == "Got <14>\n";
    })) << r.out << r.err;
    EXPECT_EQ(zht_get("tqsTorvSlotOperationType", "1.3").out, "Got <13>\n");
    EXPECT_EQ(zht_get("tqsTorvPortRMChassis", "1.3.2").out, "Got <2>\n");

    // The CPE's line port terminated at 120 ohm, through the CO; an E1
    // refuses a T1 cable length.
    EXPECT_EQ(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortTermination", "-i", "2.3.1", "-v", "3"}).out, "Ok\n");
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = zht_get("tqsTorvPortTermination", "2.3.1");
        return r.out == "Got <3>\n";
    })) << r.out << r.err;
    EXPECT_NE(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvPortCableLen", "-i", "1.3.1", "-v", "4"}).status, 0);

    // The CO sees the CPE's power fail, then the trunk's signal goes.
    EXPECT_EQ(co_regs("207", "05"), 0);
    EXPECT_EQ(co_regs("24", "00"), 0);
    const std::string gasp = "Slot 2.3 Shutting Down, Shutdown Reason: Last gasp";
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return e2e::read_file(log).find(gasp) != std::string::npos; }));

    loads();
    finish_run();
}

void ZhtRun::loads()
{
    // SysFirmware Index 2 and 3, in the order of their names.
    const pkg::bytes a = load::image(ZHT_BITSTREAM, 1), b = load::image(ZHT_BITSTREAM, 2);
    load::write_package(run_dir + "/zht-a.rev", "662", "2a", {{"fpga.bin", a}});
    load::write_package(run_dir + "/zht-b.rev", "662", "2b", {{"fpga.bin", b}});
    constexpr int FILE_A = 2, FILE_B = 3;

    // 1. A load cut by pulling the module: put back, it has an idle loader.
    load::moving("1.3", ZHT_LOADER, FILE_A);
    load::loader_row row = load::pulled_and_back(run_dir, 3, ZHT_LOADER, ZHT_FILL);
    EXPECT_EQ(row.status, load::IDLE) << load::describe(row);

    // 2. The next load runs to its end, into the first (erased) bank.
    load_to_end(FILE_A);
    EXPECT_EQ(flash_images()[0], load::md5_text(a));
    EXPECT_EQ(load::bank_version(ZHT_LOADER, 1), "2a");
    // The erased second bank never becomes primary: the NV-area object and
    // the swap are refused with the reason, and the bank primary stays so.
    const std::string admin = zht_get("tqsTorvSlotNVAreaAdmin", "1.3").out;
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotNVAreaAdmin", "-i", "1.3", "-v", "2"});
        return r.err.find("1.3: bank 2 is erased, NV area change refused") != std::string::npos;
    })) << r.out << r.err;
    EXPECT_EQ(r.out, "Error\n");
    const std::string swap = load::firmware_cmd("swap-primary", "1.3");
    EXPECT_NE(swap.find("swap-primary refused"), std::string::npos) << swap;
    EXPECT_NE(swap.find("Command \"swap-primary\" failed"), std::string::npos) << swap;
    EXPECT_EQ(zht_get("tqsTorvSlotNVAreaAdmin", "1.3").out, admin);

    // 3. The second image to the other bank; this kind cannot stop a load,
    // and says so.  While it runs the other slots are polled: a module put
    // into the empty slot 4 is found before the load ends.
    EXPECT_TRUE(e2e::set_until(
        e2e::POLL_SECONDS, [&] { load::start("1.3", FILE_B); },
        [&] {
            row = load::loader(ZHT_LOADER);
            return row.status == load::TRANSFERRING;
        }));
    EXPECT_EQ(row.abort, load::NOT_SUPPORTED);
    EXPECT_NE(load::abort(ZHT_LOADER).status, 0);
    // A second load is refused while the first runs, which keeps its file.
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return load::start("1.3", FILE_A) != 0; }));
    EXPECT_EQ(load::loader(ZHT_LOADER).file_id, static_cast<uint32_t>(FILE_B));
    row = load::found_during_load(run_dir, 4, ZHT_LOADER);
    EXPECT_EQ(row.status, load::TRANSFERRING) << load::describe(row);
    row = load::ended(ZHT_LOADER);
    EXPECT_EQ(row.status, load::COMPLETED) << load::describe(row);
    EXPECT_EQ(flash_images(), (std::vector<std::string>{load::md5_text(a), load::md5_text(b)}));
    EXPECT_EQ(load::bank_version(ZHT_LOADER, 2), "2b");

    // 4. The second bank made primary: the module boots it and runs its
    // version (the NV-area object read as oper: the bank running).
    EXPECT_EQ(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotNVAreaAdmin", "-i", "1.3", "-v", "2"}).out, "Ok\n");
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = zht_get("tqsTorvSlotNVAreaAdmin", "1.3");
        return r.out == "Got <2>\n";
    })) << r.out << r.err;
}

}  // namespace
