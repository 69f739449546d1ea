// The slot loader access layer against the Fibre Channel card's loader
// model: addressing, page writes and their sums, the control area copies,
// the geometry, erase, the address check, and the bounded waits.
#include "rigsh/xfl-access.h"

#include "kit_shell.h"
#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/fc.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "tempdir.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs once during the initialisation of the globals, ahead of the first test; SetUp refers to the
// constant so that it counts as used.
const bool xfl_own_ipc = (sim_private_ipc(), true);
const i2c_driver *const xfl_drivers[] = {&i2c_sim_driver, nullptr};

constexpr int XSLOT = 3;  // loader at 0x22
// Bytes in one flash sector, which is 256 pages of 256 bytes. Flash offsets in the tests are
// sector * XSECTOR plus page * 256.
constexpr uint32_t XSECTOR = 65536;

struct xfl_run_result {
    // What xfl_command returned, which need not be the body's own value: a routine may end the
    // command from inside, and the rest of the body is then not run.
    int rc;
    std::string out;
    std::string err;
};

using kit_shell::has;

// Keeps one simulated card in slot XSLOT and the tool's view of it in s. Tests set the card's
// registers and flash directly, call the access layer inside run(), and then look at the card
// again.
class XflAccess : public testing::Test {
protected:
    // Being a member, it is constructed before SetUp and destroyed after TearDown, so set-up and
    // clean-up run on the manual clock too.
    testclock::manual clock;
    // Owned by the slot, not by the fixture. fill() puts another module in the slot, so a pointer
    // copied before such a call must not be used after it.
    sim_fc_card *card = nullptr;
    xfl_slot s;

    void SetUp() override
    {
        (void)xfl_own_ipc;
        sim_begin();
        ASSERT_EQ(i2c_probe(xfl_drivers), 0);
        fill({});
    }
    void TearDown() override
    {
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // A fresh card in its loader; params over the catalogue's defaults.
    void fill(std::map<std::string, uint32_t> params, uint32_t board_id = 602)
    {
        sim_module_desc d;
        d.board_id = board_id;
        d.model = "fc";
        // emplace does not overwrite, so a test that passes its own in_loader keeps it; the others
        // get a card that is already in its loader.
        params.emplace("in_loader", 1);
        for (const auto &p : params)
            d.params[p.first] = p.second;
        std::string error;
        ASSERT_EQ(sim_model_check(&d, &error), 0) << error;
        // SetUp has filled the slot once by the time a test calls fill() itself, so that call has
        // to swap the module instead.
        if (sim_slot_module(XSLOT))
            ASSERT_EQ(sim_slot_swap(XSLOT, sim_model_create(d), &error), 0) << error;
        else
            ASSERT_EQ(sim_slot_fill(XSLOT, sim_model_create(d), &error), 0) << error;
        card = sim_fc_of(XSLOT);
        ASSERT_NE(card, nullptr);
        card->regs[XFL_REG_CTRL] = 0x01;  // PEM on
        // Starts s afresh along with the card; otherwise the geometry detected on the card before
        // would still be in it.
        ASSERT_EQ(xfl_slot_init(&s, XSLOT), 0);
        sim_log_clear();
    }

    template <class Body>
    static xfl_run_result run(Body body)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The two streams are captured apart because the tests also check which of them a message
        // goes to.
        int rc = xfl_command(body);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        return {rc, out, err};
    }

    std::vector<uint8_t> flash_at(uint32_t offset, uint32_t n) const
    {
        // Returns a copy, so later writes to the card do not change it. offset + n has to stay
        // within the flash.
        return {card->flash.begin() + offset, card->flash.begin() + offset + n};
    }

    void put_area(int sector, const fc_control_area &a)
    {
        // Puts the bytes straight into the model at the start of the sector, without erase, write
        // command or bus transfer.
        std::copy(a.begin(), a.end(), card->flash.begin() + sector * XSECTOR);
    }
};

fc_control_area good_area(uint8_t primary, uint8_t secondary)
{
    fc_control_area a = {primary, secondary, 0, 0, 0x01, 0x02, 0x03, 0x01, 0x02, 0x04, 0};
    // The sum covers the bytes in front of its own place and is filled in last; changing any of
    // them afterwards makes the area corrupt.
    a[FC_CSUM] = csum_bytes(a.data(), FC_CSUM);
    return a;
}

TEST_F(XflAccess, SlotsMapToLoaderDevices)
{
    struct slot_case {
        int slot;
        int rc;
        uint32_t dev;
        const char *out;
    };
    // Slots 1 to 16 map to 0x20 + slot - 1, so 16 gives 0x2F, while slot 0 has 0x70 of its own. 17
    // and -1 are the nearest values outside the range.
    const slot_case cases[] = {
        {0, 0, 0x70, ""}, {1, 0, 0x20, ""}, {16, 0, 0x2F, ""},
        {17, -1, 0, "invalid slot number!\n"}, {-1, -1, 0, "invalid slot number!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        xfl_slot x;
        testing::internal::CaptureStdout();
        EXPECT_EQ(xfl_slot_init(&x, c.slot), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        if (c.rc == 0) {
            EXPECT_EQ(x.dev, c.dev);
            EXPECT_EQ(x.pem_dev, 0x58u);
            // -1 stands for a geometry not known yet; detect_flash fills it in later.
            EXPECT_EQ(x.max_sectors, -1);
            EXPECT_EQ(x.code_sector[3], -1);
        }
    }
    // Working out the addresses needs no transfer, so a slot can be initialised whether or not a
    // card is there.
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(XflAccess, ShortChunkIsOnePaddedPageWithItsPageSum)
{
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t sum = csum_page(data.data(), 10);
    // The sum is taken over the padded page: 1 to 10 add up to 55, the 246 filler bytes of 0xFF
    // add 62,730, and the low byte of 62,785 is 0x41.
    EXPECT_EQ(sum, static_cast<uint8_t>(55 + 246 * 0xFF));
    card->regs[XFL_REG_SECTOR] = 4;
    auto r = run([&] { return pem_write(&s, sum, data.data(), 10); });
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(card->regs[XFL_REG_CSUM], sum);
    int pem_writes = 0;
    // Other transfers to the card are in the log as well, so only writes to the PEM device are
    // looked at. The one found must carry the full 256 bytes, though ten were given.
    for (const auto &e : sim_log())
        if (e.dev == XFL_PEM_DEV && (e.flags & I2C_F_WRITE)) {
            pem_writes++;
            ASSERT_EQ(e.bytes.size(), 256u);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), e.bytes.begin()));
            EXPECT_TRUE(std::all_of(e.bytes.begin() + 10, e.bytes.end(), [](uint8_t b) { return b == 0xFF; }));
        }
    EXPECT_EQ(pem_writes, 1);
    EXPECT_EQ(flash_at(4 * XSECTOR, 10), data);
    // The card moves to the next page by itself after an accepted one. The refused page below
    // leaves this at 1, and page 1 stays erased.
    EXPECT_EQ(card->regs[XFL_REG_PAGE], 1);

    // A wrong sum: the page is refused, the address stays.
    auto bad = run([&] { return pem_write(&s, static_cast<uint8_t>(sum + 1), data.data(), 10); });
    EXPECT_EQ(bad.rc, -1);
    EXPECT_TRUE(has(bad.out, "ERROR: sector checksum bad!\n")) << bad.out;
    EXPECT_EQ(card->regs[XFL_REG_PAGE], 1);
    EXPECT_EQ(flash_at(4 * XSECTOR + 256, 10), std::vector<uint8_t>(10, 0xFF));
}

TEST_F(XflAccess, RegionWriteAndReadAcrossASector)
{
    fill({{"write_busy_reads", 3}, {"cmd_busy_reads", 2}});
    flash_region w;
    ASSERT_EQ(alloc_increment_data(&w, 700), 0);
    w.sector = 3;
    // The last page of sector 3, so the 700 bytes go out as 256 in sector 3 and then 256 and 188
    // in sector 4. That ends after two pages there, the #4.0x0200 in the output.
    w.page = 0xFF;
    auto r = run([&] {
        detect_flash(&s, 0);
        return write_region(&s, &w); });
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "write 700 bytes @ #3.0xff00: ")) << r.out;
    EXPECT_TRUE(has(r.out, "(ending #4.0x0200)-- done\n")) << r.out;
    EXPECT_EQ(flash_at(3 * XSECTOR + 0xFF00, 700), w.data);

    flash_region rd;
    // Zeroed and of the same length as the written region, so the comparison can succeed only with
    // bytes that were read back.
    ASSERT_EQ(alloc_zero_data(&rd, 700), 0);
    rd.sector = 3;
    rd.page = 0xFF;
    card->cmd_busy_reads = 0;  // the read command is done once its page is in the window
    auto back = run([&] { return pem_read(&s, &rd); });
    ASSERT_EQ(back.rc, 0) << back.out << back.err;
    EXPECT_EQ(rd.data, w.data);
    EXPECT_TRUE(has(back.out, " -- done\n"));
    free_data(&rd);
    EXPECT_TRUE(rd.data.empty());
}

TEST_F(XflAccess, ControlAreaCopies)
{
    fill({{"version", 0x32}});
    const fc_control_area empty = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    fc_control_area corrupt = good_area(2, 5);
    // One more than the right sum, so the area is not empty but fails its check. The expected
    // message shows the computed sum first and the stored one second.
    corrupt[FC_CSUM] = static_cast<uint8_t>(corrupt[FC_CSUM] + 1);
    struct area_case {
        const char *name;
        fc_control_area primary, secondary;
        int rc;
        fc_control_area want;
        std::vector<std::string> lines;
    };
    char corrupt_line[64];
    snprintf(corrupt_line, sizeof corrupt_line, "primary control area corrupt (%02x!=%02x)\n",
             static_cast<uint8_t>(corrupt[FC_CSUM] - 1), corrupt[FC_CSUM]);
    // The primary copy wins whenever it is valid, even if a valid secondary differs from it; the
    // secondary is used only for an empty or corrupt primary. With neither usable the call returns
    // -1 and the result holds 0xFF bytes.
    const area_case cases[] = {
        {"empty primary", empty, good_area(5, 2), 0, good_area(5, 2),
         {"primary control area is empty!\n", "using secondary control area in sector 1.\n"}},
        {"corrupt primary", corrupt, good_area(5, 2), 0, good_area(5, 2),
         {corrupt_line, "using secondary control area in sector 1.\n"}},
        {"out of sync", good_area(2, 5), good_area(5, 2), 0, good_area(2, 5),
         {"control areas are out of sync!\n** PRIMARY:\n  primary start: 0x2\n",
          "** SECONDARY:\n  primary start: 0x5\n", "using primary control area in sector 0.\n"}},
        {"neither", empty, corrupt, -1, empty,
         {"primary control area is empty!\n", "secondary control area corrupt", "found no useable control area.\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put_area(0, c.primary);
        put_area(1, c.secondary);
        fc_control_area got;
        // Zeroed first, so that the 0xFF bytes wanted in the last case must have been put there by
        // the call.
        got.fill(0);
        auto r = run([&] {
        detect_flash(&s, 0);
        return read_control_area(&s, &got); });
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        EXPECT_EQ(got, c.want);
        for (const auto &l : c.lines)
            EXPECT_TRUE(has(r.out, l)) << l << "\nin:\n" << r.out;
    }
}

TEST_F(XflAccess, ControlAreaWrittenToBothSectorsWithItsSum)
{
    fill({{"version", 0x32}, {"erase_busy_reads", 2}});
    // Sector 0 starts with a different area, so the test also covers replacing old contents.
    put_area(0, good_area(9, 9));
    fc_control_area a = good_area(2, 5);
    // Cleared on purpose: write_control_area has to work out the sum and store it in the caller's
    // area too, which the comparison with good_area(2, 5) checks.
    a[FC_CSUM] = 0;
    auto r = run([&] {
        detect_flash(&s, 0);
        return write_control_area(&s, &a); });
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(a, good_area(2, 5));
    for (int sector = 0; sector < 2; sector++) {
        SCOPED_TRACE(sector);
        auto got = flash_at(sector * XSECTOR, XFL_CTRL_AREA);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
    }
    testing::internal::CaptureStdout();
    print_control_area(&a);
    std::string printed = testing::internal::GetCapturedStdout();
    // Sizes are three bytes, highest first: 01 02 03 is 0x10203.
    EXPECT_TRUE(has(printed, "      real size: 0x10203\n        p1 size: 0x10204\n")) << printed;
    EXPECT_TRUE(has(printed, ", ok)\n")) << printed;
}

TEST_F(XflAccess, Geometry)
{
    struct geo_case {
        const char *name;
        std::map<std::string, uint32_t> params;
        int max_sectors;
        int control[2];
        int code[4];
    };
    // With regions, code starts one sector after the start of its region: two regions of 16 begin
    // at 0 and 16 and give 1 and 17, four regions of 4 give 1, 5, 9 and 13. There are just two
    // control sectors even with four regions, and unused code entries stay -1.
    const geo_case cases[] = {
        {"version 50 ignores regions", {{"version", 0x32}, {"straps", 2}, {"regions", 4}}, 32, {0, 1}, {2, 5, -1, -1}},
        {"two regions of 16", {{"version", 0x40}, {"straps", 2}, {"regions", 2}}, 32, {0, 16}, {1, 17, -1, -1}},
        {"four regions of 4", {{"version", 0x40}, {"regions", 4}}, 16, {0, 4}, {1, 5, 9, 13}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.params);
        auto r = run([&] { return detect_flash(&s, 0); });
        EXPECT_EQ(r.rc, 0) << r.out << r.err;
        EXPECT_EQ(s.max_sectors, c.max_sectors);
        EXPECT_EQ(s.control_sector[0], c.control[0]);
        EXPECT_EQ(s.control_sector[1], c.control[1]);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(s.code_sector[i], c.code[i]) << i;
    }

    // A region count the tool does not know is refused before anything indexes by it.
    fill({});
    card->regions = 5;
    auto r = run([&] { return detect_flash(&s, 1); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "5 flash regions: not supported\n");
    // fill() has reset s, so -1 here means that the refused detection stored no code sector.
    EXPECT_EQ(s.code_sector[0], -1);

    // Out of the loader: the hint.
    card->in_loader = false;
    r = run([&] { return detect_flash(&s, 1); });
    EXPECT_EQ(r.err, "not a loader. try \"xfl-switch-to 0 l\" first\n");
}

TEST_F(XflAccess, DetectLoaderReadsTheIdEeprom)
{
    // The card starts outside its loader, so detect_loader has to switch it over first, as "in
    // loader now!" confirms. The board id 0x1A5 is what comes back as the IDC.
    fill({{"in_loader", 0}, {"straps", 2}}, 0x1A5);
    auto r = run([&] { return detect_loader(&s); });
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(has(r.out, "in loader now!\ndetected loader 40:3 having IDC 0x1a5 (ping 2)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "FPGA set to use parallel flash (resistor says serial flash)\n2 flash regions: [16:1] [16:1]\n"))
        << r.out;
    // Two regions of 16 sectors make 32, at 64 Kbytes each 2048. Sectors 0 and 16 hold control
    // areas, which leaves 15 code sectors in each region.
    EXPECT_TRUE(has(r.out, ": 32 total sectors, 2048 Kbytes\nControl sectors: 0,16\nCode sectors: 1-15 17-31 (15 sectors each)\n"))
        << r.out;
    EXPECT_EQ(card->regs[XFL_REG_EEPROM_GATE], 0);
}

TEST_F(XflAccess, Erase)
{
    // No erase bit in 196 right after the command: the command ends.
    fill({});
    card->flash[2 * XSECTOR] = 0;
    // The -1 would be returned only if erase_sector came back to the body. An rc of 0 therefore
    // shows that the command was ended inside it.
    auto r = run([&] {
        detect_flash(&s, 0);
        erase_sector(&s, 2);
        return -1;
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(has(r.err, "erase succeeded too fast, ctrl=")) << r.err;

    fill({{"erase_busy_reads", 20}});
    // Marks in sectors 2, 3 and 4. The second number of the range is a count, so 2, 2 erases
    // sectors 2 and 3, and the mark in 4 has to survive.
    card->flash[2 * XSECTOR] = 0;
    card->flash[3 * XSECTOR + 5] = 0;
    card->flash[4 * XSECTOR] = 0;
    r = run([&] {
        detect_flash(&s, 0);
        return erase_sector_range(&s, 2, 2); });
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "erase sector range 2-3.\n"));
    EXPECT_TRUE(has(r.out, "\rwaiting for erase sector 3... done ("));
    EXPECT_EQ(card->flash[2 * XSECTOR], 0xFF);
    EXPECT_EQ(card->flash[3 * XSECTOR + 5], 0xFF);
    EXPECT_EQ(card->flash[4 * XSECTOR], 0);

    // The card has sectors 0 to 15, so 16 is the first one past the end. No new detection is
    // needed, as s keeps the geometry from the run before.
    r = run([&] { return erase_sector(&s, 16); });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "sector 16 past end of device[s]\n");
}

TEST_F(XflAccess, AddressReadBackDiffers)
{
    card->regs[XFL_REG_SECTOR] = 5;
    card->regs[XFL_REG_PAGE] = 0x12;
    flash_region want;
    want.sector = 3;
    // A difference ends the command inside verify_address with 0, so the -1 is not reached. The
    // page 0x12 is printed as the offset 0x1200.
    auto r = run([&] {
        verify_address(&s, &want);
        return -1;
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "ERROR: want #3.0x0000 FPGA had #5.0x1200\n");
}

TEST_F(XflAccess, StuckBusyEndsOnTheClockAlone)
{
    card->tick_clock = true;
    card->cmd_running = 0x02;
    // A busy count of -1 does not run out, so the wait can end only through its limit of 40 s.
    card->cmd_busy_left = -1;
    int64_t start = clock_monotonic_ms();
    auto r = run([&] {
        wait_cmd_done(&s, "erase sector 1");
        return -1;
    });
    int64_t spent = clock_monotonic_ms() - start;
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(has(r.err, "status reg says I'm busy: 0x2\n")) << r.err;
    EXPECT_TRUE(has(r.out, "\rwaiting for erase sector 1... timed out! (40.0")) << r.out.substr(r.out.size() - 80);
    EXPECT_GE(spent, 40000);
    EXPECT_LT(spent, 41000);
}

TEST_F(XflAccess, StatusBitsAndStuckStatus)
{
    // Several bits are set in each error register, and each one gets its own line: 0x05 brings the
    // general and the flash error, 0x81 prog0 and the watchdog.
    card->regs[XFL_REG_ERR1] = 0x05;
    card->regs[XFL_REG_ERR2] = 0x81;
    card->regs[XFL_REG_STAT_CTRL] = 0x81;
    auto r = run([&] { return check_status(&s, 1, 1); });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out,
              "196 cmd_status: 0x0\nERROR: sector checksum bad!\n207 ctrl: 0x81\nERROR: FPGA loaded but no DONE signal!\n"
              "204 rdata: 0x0\n205 err1: 0x5\nERROR: general error.\nERROR: writing to flash.\n"
              "206 err2: 0x81\nERROR: prog0.\nERROR: watchdog timer went off.\n");
    // The call also clears what it has reported, so the same errors do not turn up in the next
    // check.
    EXPECT_EQ(card->regs[XFL_REG_ERR1], 0);
    EXPECT_EQ(card->regs[XFL_REG_STAT_CTRL], 0);
    card->init_stuck = true;
    r = run([&] { return check_fctrl(&s, 1); });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "195 flash_ctrl: 0x80 (erase chip command)\nERROR: INIT IN PROGRESS (195 fctrl=80 207 ctrl=00)!\n");

    card->init_stuck = false;
    // Set up so that the register keeps its 0x20 when it is cleared. clear_status then ends the
    // command itself, so rc is 0 and the -1 is not reached.
    card->regs[XFL_REG_STAT_CTRL] = 0x20;
    card->reload_left = 0;
    r = run([&] {
        clear_status(&s);
        return -1;
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "can't clear status regs\n");
    EXPECT_EQ(r.err, "stuck err1=0 err2=0 ctrl=20\n");
}

TEST_F(XflAccess, FlashAddressesAndNames)
{
    struct addr_case {
        const char *text;
        int rc;
        const char *out;
    };
    // The address is sector * 0x10000 plus the offset: 3 and 0x1020 give 0x31020. A missing offset
    // counts as 0. Sector 255 is the highest accepted, which makes 0xffffff the last address.
    const addr_case cases[] = {
        {"3.0x1020", 0, "parsed: 3.0x1020 (0x31020)\n"},
        {"7", 0, "parsed: 7.0x0000 (0x70000)\n"},
        {"255.0xffff", 0, "parsed: 255.0xffff (0xffffff)\n"},
        {"256.0x0000", -1, "bad flash address: 256.0x0000\n"},
        {"x", -1, "bad flash address: x\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        flash_region r;
        testing::internal::CaptureStdout();
        EXPECT_EQ(parse_flash_address(c.text, &r), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
    EXPECT_STREQ(strify_cmd(0), "erase chip command");
    EXPECT_STREQ(strify_cmd(6), "read command");
    EXPECT_STREQ(strify_cmd(7), "unknown command");
    EXPECT_STREQ(strify_cmd(15), "unknown command");
}

TEST_F(XflAccess, SizesFromARegularFileOnly)
{
    testsupport::in_temp_dir here;
    {
        // The inner scope closes the file, so that its full length is on disk before set_sizes
        // looks at it.
        std::ofstream f("image.bin", std::ios::binary);
        f << std::string(0x10203, 'x');
    }
    fc_control_area a = good_area(2, 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_sizes(&a, "image.bin"), 0);
    EXPECT_EQ(set_sizes(&a, "."), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, ".: not a regular file\n");
    EXPECT_EQ(a[FC_REAL_SIZE], 0x01);
    EXPECT_EQ(a[FC_REAL_SIZE + 1], 0x02);
    EXPECT_EQ(a[FC_REAL_SIZE + 2], 0x03);
    // Still the 04 of good_area: only the real size is taken from the file, and p1 keeps its own.
    EXPECT_EQ(a[FC_P1_SIZE + 2], 0x04);
}

TEST_F(XflAccess, ModelHangRecoversThroughRegister209)
{
    fill({{"straps", 2}});
    card->tick_clock = true;
    // The model hangs after the first page, so of the two pages in the 512 bytes the second does
    // not reach the flash.
    card->hang_after_chunk = 1;
    flash_region w;
    ASSERT_EQ(alloc_increment_data(&w, 512), 0);
    w.sector = 3;
    auto r = run([&] {
        detect_flash(&s, 0);
        return write_region(&s, &w);
    });
    EXPECT_EQ(r.rc, -1);  // the second page waits out its second for 195 bit 5
    EXPECT_TRUE(card->hung);
    EXPECT_EQ(flash_at(3 * XSECTOR + 256, 4), std::vector<uint8_t>(4, 0xFF));
    r = run([&] {
        // Writing 3 and then 7 to this register brings the card out of the hang. The region is
        // then sent again from page 1 on, since page 0 already holds data.
        set_reg(&s, XFL_REG_HANG, 3);
        set_reg(&s, XFL_REG_HANG, 7);
        w.page = 1;
        return write_region(&s, &w);
    });
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_FALSE(card->hung);
}

TEST_F(XflAccess, ModelReloadAndLeavingTheLoader)
{
    struct reload_case {
        const char *name;
        bool load_error, takeover_never;
        uint8_t ctrl_after;
        bool main_answers;
    };
    const reload_case cases[] = {
        {"takes over", false, false, 0x00, true},
        {"load error", true, false, 0x80, false},
        {"never hands over", false, true, 0x00, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill({{"reload_reads", 3}, {"takeover_reads", 4}});
        card->load_error = c.load_error;
        card->takeover_never = c.takeover_never;
        auto r = run([&] {
            set_reg(&s, XFL_REG_STAT_CTRL, XFL_CTRL_RELOAD);
            int loader_reads = 0;
            // Each call reads the card once more, which is what moves the reload forward. The
            // limit of 50 ends the loop in the two cases where the loader goes on answering.
            while (in_loader(&s) && loader_reads < 50)
                loader_reads++;
            return loader_reads;
        });
        // With 3 reload reads and 4 takeover reads, six calls still find the loader and the
        // seventh finds it gone, so 6 are counted.
        EXPECT_EQ(r.rc, c.main_answers ? 6 : 50);
        EXPECT_EQ(card->regs[XFL_REG_STAT_CTRL], c.ctrl_after);
    }

    fill({});
    auto r = run([&] {
        set_reg(&s, XFL_REG_LEAVE, 0x04);
        return in_loader(&s) ? 1 : 0;
    });
    EXPECT_EQ(r.rc, 0);
}

TEST_F(XflAccess, ModelChipEraseNeedsWriteEnable)
{
    // One mark in the first sector and one in the last, so the final checks show that the whole
    // chip was erased.
    card->flash[0] = 0;
    card->flash[15 * XSECTOR + 7] = 0;
    auto r = run([&] {
        send_cmd(&s, XFL_CMD_ERASE_CHIP);  // not enabled: nothing happens
        return 0;
    });
    EXPECT_EQ(card->flash[0], 0);
    // 0 takes the protection off and 1 puts it back, so the command again arrives at a protected
    // chip and the mark stays.
    r = run([&] {
        set_write_protect(&s, 0);
        set_write_protect(&s, 1);
        send_cmd(&s, XFL_CMD_ERASE_CHIP);
        return 0;
    });
    EXPECT_EQ(card->flash[0], 0);
    // With the protection left off the erase does start, so the flash is looked at only after
    // wait_cmd_done has seen it finish.
    r = run([&] {
        set_write_protect(&s, 0);
        send_cmd(&s, XFL_CMD_ERASE_CHIP);
        wait_cmd_done(&s, "erase chip command");
        return check_status(&s, 0, 0);
    });
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(card->flash[0], 0xFF);
    EXPECT_EQ(card->flash[15 * XSECTOR + 7], 0xFF);
}

}  // namespace
