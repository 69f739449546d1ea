// The xfl loaders' flash primitives on the loader model: detection, the
// records the flash holds (metadata, control records, mark byte), image
// loading and its bit order, status checks, page writes and the waits.
#include "xfl_fixture.h"

#include <numeric>

namespace xflt {
namespace {

// Calls the flash primitives directly on a local xfl_loc, without plugging a loader into the
// element tree. A test first places a model on the element's segment, then calls detect(), then
// works through x.ops, and compares the result with the model's flash and registers.
class XflFlash : public XflTest {
protected:
    // A detected loader of the element's segment.
    xfl_loc detect(element *e)
    {
        // Detection needs just the register address in an otherwise zeroed record; it fills in the
        // type, the bank layout and the operations for that type. The segment opened here is the
        // one the test's later calls go through.
        xfl_loc x = {};
        x.reg_addr = e->type == ELEMENT_CHASSIS ? XFL_CHASSIS_ADDR : XFL_SLOT_ADDR;
        EXPECT_EQ(0, open_segment(e->type == ELEMENT_CHASSIS ? 0 : static_cast<uint32_t>(e->id)));
        EXPECT_EQ(0, xf_l_detect_loader(&x));
        return x;
    }

    // Loads the package's image into a region: the answer.
    int load(xfl_loc *x, const std::vector<uint8_t> &image, xfl_region *r)
    {
        // The image takes the real path through a package file in the working folder. After a
        // success the caller has to release the region with xf_l_free_data(); the region is reset
        // first, so one variable can serve many loads once it is freed.
        write_package(image);
        *r = {};
        return alloc_data_fill_region_file(x, r, package.c_str());
    }
};

// The expected record for description "FPGA", version "1.0" and sum 0x1234. The tests below spoil
// single bytes of it: 17 belongs to the end of the third line, 18 is the NUL after the text and 19
// the record's own sum.
const std::vector<uint8_t> golden_meta = {0x46, 0x50, 0x47, 0x41, 0x0A, 0x31, 0x2E, 0x30, 0x0A, 0x30, 0x30,
                                          0x30, 0x30, 0x31, 0x32, 0x33, 0x34, 0x0A, 0x00, 0x55, 0x00};

TEST_F(XflFlash, MetadataIsTheGoldenRecordAndReadsBack)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    xfl_loc x = detect(chassis1);
    nv_bank_info row = {};
    row.Bank = 1;
    snprintf(row.Descr, sizeof row.Descr, "FPGA");
    snprintf(row.Version, sizeof row.Version, "1.0");
    row.Cksum = 0x1234;
    ASSERT_EQ(0, write_metadata(&x, &row));
    std::vector<uint8_t> page = l->bytes(0, 0x200, XFL_PAGE_SIZE);
    std::vector<uint8_t> expect = golden_meta;
    // The record takes 21 bytes; the rest of the page must still read as erased flash, which is
    // 0xFF.
    expect.resize(XFL_PAGE_SIZE, 0xFF);
    EXPECT_EQ(expect, page);
    EXPECT_TRUE(testlog::contains("writing \"FPGA\" ver \"1.0\" (21 bytes) meta to 0:0200\n"));

    nv_bank_info back;
    ASSERT_EQ(0, read_metadata(&x, &back, 1));
    EXPECT_STREQ("FPGA", back.Descr);
    EXPECT_STREQ("1.0", back.Version);
    EXPECT_EQ(0x1234u, back.Cksum);
    EXPECT_EQ(1u, back.Bank);

    // Bank 2's record goes to sector 1.
    row.Bank = 2;
    ASSERT_EQ(0, write_metadata(&x, &row));
    // Both banks hold the same 21 bytes, so the bank number is not part of the record. It follows
    // from the sector alone, and read_metadata fills it in from its argument.
    EXPECT_EQ(l->bytes(0, 0x200, 21), l->bytes(1, 0x200, 21));
}

TEST_F(XflFlash, BadMetadataReadsAsABlankBank)
{
    std::vector<uint8_t> good = golden_meta;
    good.resize(XFL_META_SIZE, 0xFF);
    // Returns a changed copy, so each case differs from the good record in exactly one byte.
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = good;
        b[at] = v;
        return b;
    };
    std::vector<uint8_t> long_text(XFL_META_SIZE, 'a');
    // The text does have three line ends, but the third sits at index 61, where the scan no longer
    // counts it, so the record is refused like one with two lines.
    long_text[20] = long_text[40] = long_text[61] = '\n';
    struct {
        const char *name;
        std::vector<uint8_t> record;
        const char *line;
    } cases[] = {
        {"erased", std::vector<uint8_t>(XFL_META_SIZE, 0xFF), "no readable data in meta buffer\n"},
        {"two lines", with(17, 0), "couldn't parse meta data\n"},
        {"wrong sum", with(19, 0x56), "meta csum 0x005500!=0x005600\n"},
        {"no NUL after the text", with(18, 0x20), "meta csum 0x005500!=0x205500\n"},
        {"third line at the scan's end", long_text, "couldn't parse meta data\n"},
    };
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    xfl_loc x = detect(chassis1);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        // Written straight into the model's sector 1, past the loader, because write_metadata
        // would not produce such records.
        l->set_bytes(1, 0x200, c.record);
        nv_bank_info row;
        EXPECT_EQ(-1, read_metadata(&x, &row, 2));
        EXPECT_EQ(uint32_t{NV_BANK_ERASED}, row.Status);
        EXPECT_TRUE(testlog::contains(c.line));
        EXPECT_TRUE(testlog::contains("Bank 2 is blank\n"));
    }

    // A failed read leaves the row invalid.
    l->powered = false;
    nv_bank_info row;
    EXPECT_EQ(-1, read_metadata(&x, &row, 1));
    l->power_on();
    EXPECT_EQ(uint32_t{NV_BANK_INVALID}, row.Status);
    EXPECT_TRUE(testlog::contains("Failed to read metadata for bank 1\n"));

    // A text of 62 characters does not fit.
    snprintf(row.Descr, sizeof row.Descr, "%s", std::string(50, 'd').c_str());
    snprintf(row.Version, sizeof row.Version, "v");
    row.Bank = 1;
    // The size is checked on the finished text: the 50 characters of the description count
    // together with the version, the sum and the line ends.
    EXPECT_EQ(-1, write_metadata(&x, &row));
    EXPECT_TRUE(testlog::contains("Sorry, metadata is too large!\n"));
}

TEST_F(XflFlash, ParallelControlRecordKeepsBankOneMetadata)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    xfl_loc x = detect(chassis1);
    // The control record at 0x000, the mark byte at 0x100 and bank 1's metadata at 0x200 share
    // sector 0. Flash is erased by whole sectors, so rewriting the control record takes the other
    // two with it.
    l->set_bytes(0, 0x100, {0xFD});  // bank 2 marked
    nv_bank_info rows[2] = {};
    rows[0].Bank = 1;
    rows[0].Status = NV_BANK_BACKUP;
    snprintf(rows[0].Descr, sizeof rows[0].Descr, "FPGA");
    snprintf(rows[0].Version, sizeof rows[0].Version, "1.0");
    rows[0].Cksum = 0x1234;
    // The third argument is the bank that becomes primary. Bank 1's metadata is written back from
    // rows[0], so the caller must pass a row that is filled in, or the record is lost.
    ASSERT_EQ(0, x.ops.update_control(&x, rows, 2, 0));
    std::vector<uint8_t> control(XFL_PAGE_SIZE, 0xFF);
    control[0] = 0x4E;
    control[1] = control[2] = 1;
    EXPECT_EQ(control, l->bytes(0, 0, XFL_PAGE_SIZE));
    // The mark is not restored: after a swap the byte is back to 0xFF, with no bank marked.
    EXPECT_EQ(0xFF, *l->at(0, 0x100));
    EXPECT_EQ(golden_meta, l->bytes(0, 0x200, 21));
    EXPECT_TRUE(testlog::contains("swap banks: pri=2, bck=1\n"));
    EXPECT_TRUE(testlog::contains("restoring metadata for bank 1\n"));

    ASSERT_EQ(0, x.ops.update_control(&x, rows, 1, 0));
    EXPECT_EQ(0xE4, *l->at(0, 0));
    // A row with status ERASED has nothing worth restoring, so the metadata stays blank after the
    // sector's erase.
    rows[0].Status = NV_BANK_ERASED;
    ASSERT_EQ(0, x.ops.update_control(&x, rows, 1, 0));
    EXPECT_EQ(0xFF, *l->at(0, 0x200));
    EXPECT_TRUE(testlog::contains("leaving bank 1 metadata blank (status = 4)\n"));
    EXPECT_EQ(-1, x.ops.update_control(&x, rows, 3, 0));

    // A control record that could not be written is no success.
    l->fail_sector = 0;
    EXPECT_EQ(-1, x.ops.update_control(&x, rows, 2, 0));
    EXPECT_TRUE(testlog::contains("write to control sector failed\n"));
}

TEST_F(XflFlash, SelectorsNameThePrimary)
{
    model(chassis1, SIM_XFL_PARALLEL);
    xfl_loc x = detect(chassis1);
    EXPECT_EQ(1, xf_l_get_primary_loc(&x, 0xE4));
    EXPECT_EQ(2, xf_l_get_primary_loc(&x, 0x4E));
    // Checked before the bad selector is tried, because the log is not cleared in between and the
    // message would be there afterwards.
    EXPECT_FALSE(testlog::contains("Error found while reading the pri byte\n"));
    // 0xFF is what an erased control record reads as, so a blank flash names no primary bank.
    EXPECT_EQ(-1, xf_l_get_primary_loc(&x, 0xFF));
    EXPECT_TRUE(testlog::contains("Error found while reading the pri byte\n"));
}

TEST_F(XflFlash, MarkByteClearsOneBitPerBank)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    xfl_loc x = detect(chassis1);
    // Bank n clears bit n - 1: 0xFF without 0x02 is 0xFD, and bank 1 then takes 0x01 away, leaving
    // 0xFC. Programming flash can clear bits without an erase, so a second mark adds to the first
    // and the rest of sector 0 is left alone.
    ASSERT_EQ(0, xf_l_mark_dirty_byte(&x, 2));
    uint8_t mark = 0;
    ASSERT_EQ(0, xf_l_read_dirty_byte(&x, &mark));
    EXPECT_EQ(0xFD, mark);
    EXPECT_TRUE(testlog::contains("MARK DIRTY - bank=2, data=fd\n"));
    ASSERT_EQ(0, xf_l_mark_dirty_byte(&x, 1));
    EXPECT_EQ(0xFC, *l->at(0, 0x100));
    EXPECT_EQ(-1, xf_l_mark_dirty_byte(&x, 3));
    EXPECT_TRUE(testlog::contains("MARK DIRTY - Bank:3 doesn't exist\n"));
}

TEST_F(XflFlash, ImageLimitsAndBitOrder)
{
    model(chassis1, SIM_XFL_PARALLEL);
    model(slot3, SIM_XFL_SERIAL);
    xfl_loc par = detect(chassis1);
    xfl_loc ser = detect(slot3);
    xfl_region r;

    // The loader appends one sum byte to the image, so 0x4FFFE (327678) bytes of file fill a
    // region of 0x4FFFF. One more byte in the file is already too large.
    std::vector<uint8_t> biggest = image_of(0x4FFFE, false);
    ASSERT_EQ(0, load(&par, biggest, &r));
    ASSERT_EQ(0x4FFFFu, static_cast<uint32_t>(r.in - r.out));
    // The appended byte is the sum of all file bytes modulo 256, stored right behind the last of
    // them.
    EXPECT_EQ(std::accumulate(biggest.begin(), biggest.end(), 0u) & 0xFF, r.data[0x4FFFE]);
    EXPECT_TRUE(testlog::contains("fpga.bin: got 327678/327679 bytes\n"));
    xf_l_free_data(&r);
    EXPECT_EQ(-1, load(&par, image_of(0x4FFFF, false), &r));
    EXPECT_TRUE(testlog::contains("Sorry, file is too large!\n"));
    // After a refusal the region holds no buffer, so there is nothing to free.
    EXPECT_EQ(nullptr, r.data);

    // The two loader types want opposite bit orders. Reversing the bits of a byte turns 0xAA into
    // 0x55 and back but leaves 0x99 and 0x66 unchanged, so the four bytes after the 0xFF filler
    // tell the order. When they match neither order, the parallel loader keeps the image as it is,
    // while the serial one reverses it and logs a message.
    struct {
        const char *name;
        xfl_loc *x;
        std::vector<uint8_t> image;
        bool reversed;
        const char *line;
    } cases[] = {
        {"parallel, swapped", &par, {0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66, 0x01}, true,
         "Bit order is probably wrong - swap bits in the file\n"},
        {"parallel, right", &par, {0xFF, 0x55, 0x99, 0xAA, 0x66, 0x01}, false, nullptr},
        {"parallel, neither", &par, {0x12, 0x34}, false, nullptr},
        {"parallel, filler only", &par, {0xFF, 0xFF}, false, nullptr},
        {"serial, swapped", &ser, {0xFF, 0x55, 0x99, 0xAA, 0x66, 0x01}, true,
         "Check FPGA file results - Need TO Swap Bytes\n"},
        {"serial, right", &ser, {0xFF, 0xAA, 0x99, 0x55, 0x66, 0x01}, false, nullptr},
        {"serial, neither", &ser, {0x12, 0x34}, true, "Check FPGA file results - Not a Xilinx file\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        ASSERT_EQ(0, load(c.x, c.image, &r));
        std::vector<uint8_t> expect = c.image;
        // The multiplications reverse the bits within each byte without a loop: for b = 1 only
        // 0x8000 passes the masks, the product shifted by 16 ends in 0x80, and the cast keeps that
        // byte.
        if (c.reversed)
            for (uint8_t &b : expect)
                b = static_cast<uint8_t>(((b * 0x0802u & 0x22110u) | (b * 0x8020u & 0x88440u)) * 0x10101u >> 16);
        // Compares the image's bytes without the sum byte that follows them in the region.
        EXPECT_EQ(expect, std::vector<uint8_t>(r.data, r.data + c.image.size()));
        if (c.line) {
            EXPECT_TRUE(testlog::contains(c.line));
        }
        xf_l_free_data(&r);
    }

    EXPECT_EQ(-1, load(&par, {}, &r));  // a package without data is no member
    EXPECT_TRUE(testlog::contains("Can't open file: fpga.bin"));
}

TEST_F(XflFlash, StatusChecksReadAndClearTheErrors)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    xfl_loc x = detect(chassis1);
    struct {
        const char *name;
        uint32_t reg;
        uint8_t bits;
        int sector_check;
        int rc;
        const char *line;
    } cases[] = {
        {"watchdog alone", 206, 0x80, 0, -1, "ERROR: watchdog timer went off.\n"},
        {"flash write", 205, 0x04, 0, -1, "ERROR: writing to flash.\n"},
        {"sector sum", 207, 0x01, 1, -1, "XFL ERROR: sector checksum bad! rv=0\n"},
        {"sector sum not asked", 207, 0x01, 0, 0, nullptr},
        {"no DONE", 207, 0x80, 0, -1, "XFL ERROR: FPGA loaded but no DONE signal!\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        // Sets the error bits in the model as the hardware would. The sector sum in register 207
        // counts as an error only if the second argument asks for it, so the same bit gives -1 in
        // one case and 0 in the next.
        l->regs[c.reg] = c.bits;
        EXPECT_EQ(c.rc, x.ops.check_status(&x, c.sector_check, 1));
        if (c.line) {
            EXPECT_TRUE(testlog::contains(c.line));
        }
        EXPECT_EQ(c.rc != 0, testlog::contains("XFL Check status - error found! rv=ffffffff\n"));
        // The test clears 207 itself. It leaves 205 and 206 alone, because the check after the
        // loop expects check_status to have cleared the errors it read there.
        l->regs[207] = 0;
    }
    EXPECT_EQ(0, l->regs[205] | l->regs[206]);
}

TEST_F(XflFlash, PageWriteIsTriedTwice)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    xfl_loc x = detect(chassis1);
    std::vector<uint8_t> page(XFL_PAGE_SIZE, 0x5A);
    // The address is given as byte, page, sector: this is page 4 of sector 9, where the result is
    // looked up below.
    const uint8_t addr[3] = {0, 4, 9};
    ASSERT_EQ(0, x.ops.set_address(&x, addr));
    // Puts a write error on the model's next operation alone, so the first try fails and the
    // second succeeds. The caller sees 0, and just the log tells of the retry.
    l->errors_at[l->ops + 1] = {205, 0x04};
    EXPECT_EQ(0, x.ops.write_page(&x, page.data(), XFL_PAGE_SIZE, 0));
    EXPECT_TRUE(testlog::contains("xf_l_write_to_pem: 1 tries left: check status errors\n"));
    EXPECT_EQ(page, l->bytes(9, 4 * XFL_PAGE_SIZE, XFL_PAGE_SIZE));

    testlog::clear();
    // Now each operation on the sector fails, so both tries are used up and the error reaches the
    // caller.
    l->fail_sector = 9;
    EXPECT_EQ(-1, x.ops.write_page(&x, page.data(), XFL_PAGE_SIZE, 0));
    EXPECT_TRUE(testlog::contains("xf_l_write_to_pem: 0 tries left: check status errors\n"));
}

TEST_F(XflFlash, WaitsTimeOutOnTheClockSeam)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    xfl_loc x = detect(chassis1);
    l->busy_forever = true;
    // The fixture's manual clock stands in for real time, so the wait of at least 5000 ms passes
    // on that clock and the test does not sleep for it.
    int64_t before = clock_monotonic_ms();
    EXPECT_EQ(-1, x.ops.erase_one_sector(&x, 3));
    EXPECT_GE(clock_monotonic_ms() - before, 5000);
    EXPECT_TRUE(testlog::contains("xf_l_erase_one_sector: flash timed out! ctrl=b ("));
    l->busy_forever = false;

    // A reload that never ends, one that fails, one that succeeds.
    l->reload_reads = 1000000;
    EXPECT_EQ(-1, x.ops.reload_fpga_by_loc(&x));
    EXPECT_TRUE(testlog::contains("XFL loader reload fpga: No response from xf_l_wait_for_regs\n"));
    // Brings the model back from the unfinished reload; the next attempt would otherwise start in
    // the middle of it.
    l->power_on();
    l->reload_reads = 3;
    l->reload_fails = true;
    EXPECT_EQ(-1, x.ops.reload_fpga_by_loc(&x));
    EXPECT_TRUE(testlog::contains("reload failed!\n"));
    l->power_on();
    l->reload_fails = false;
    EXPECT_EQ(0, x.ops.reload_fpga_by_loc(&x));
    EXPECT_TRUE(testlog::contains("reload successful, in main fpga now\n"));
}

TEST_F(XflFlash, SerialLoaderOfASlot)
{
    auto l = model(slot3, SIM_XFL_SERIAL);
    xfl_loc x = detect(slot3);
    // The layout fills the flash exactly: seven sectors of 0x10000 bytes are the 0x70000 of an
    // image, so bank 1 takes sectors 2 to 8 and bank 2 sectors 9 to 15 of the 16. The low digit of
    // a selector is the primary's first sector: 0x92 for bank 1, 0x29 for bank 2.
    EXPECT_EQ(uint32_t{XFL_SERIAL}, x.type);
    EXPECT_EQ(16u, x.sectors);
    EXPECT_EQ(2u, x.bank1_sector);
    EXPECT_EQ(9u, x.bank2_sector);
    EXPECT_EQ(0x92u, x.bank1_sel);
    EXPECT_EQ(0x29u, x.bank2_sel);
    EXPECT_EQ(128u, x.buf_size);
    EXPECT_EQ(7u, x.image_sectors);
    EXPECT_EQ(0x70000u, x.image_bytes);
    EXPECT_EQ(0x22u, x.page_addr);

    // One page write: both halves through the window, then the program.
    std::vector<uint8_t> page(XFL_PAGE_SIZE);
    // Rising values make the two halves differ, so swapped halves or one half written twice would
    // show in the flash.
    for (uint32_t i = 0; i < XFL_PAGE_SIZE; i++)
        page[i] = static_cast<uint8_t>(i);
    const uint8_t addr[3] = {0, 3, 5};
    ASSERT_EQ(0, x.ops.set_address(&x, addr));
    // Cleared after set_address, so that the list below holds the transfers of write_page alone.
    sim_log_clear();
    ASSERT_EQ(0, x.ops.write_page(&x, page.data(), XFL_PAGE_SIZE, 0));
    // Register writes as "register:length:byte", SPI commands but the status
    // reads of the waits as "cmd N".
    std::vector<std::string> writes;
    for (const sim_log_entry &e : sim_log()) {
        if (!(e.flags & I2C_F_WRITE) || e.dev != XFL_SLOT_ADDR)
            continue;
        if (e.offset == 4 && e.bytes[0] != 0x05)
            writes.push_back("cmd " + std::to_string(e.bytes[0]));
        else if (e.offset != 4)
            writes.push_back(std::to_string(e.offset) + ":" + std::to_string(e.len) + ":" +
                             std::to_string(e.len == 1 ? e.bytes[0] : 0));
    }
    // Register 2 picks the half that the 128-byte window at register 128 shows. Command 6, write
    // enable, must come before command 2, the program, which the flash otherwise refuses. Data
    // writes longer than one byte are listed with 0 in the last field.
    EXPECT_EQ((std::vector<std::string>{"2:1:0", "128:128:0", "2:1:1", "128:128:0", "cmd 6", "cmd 2", "3:1:0"}),
              writes);
    EXPECT_EQ(page, l->bytes(5, 3 * XFL_PAGE_SIZE, XFL_PAGE_SIZE));

    // Reading it back through the loader.
    xfl_region r;
    xfl_region_at(&r, 5, 3, 0);
    // 300 bytes are the 256 of page 3 and 44 of page 4. The last one, at index 299, is therefore
    // erased flash, and the read must cross the page end to get it.
    xf_l_alloc_data(&r, 300);
    ASSERT_EQ(0, x.ops.read_region(&x, &r));
    EXPECT_EQ(page, std::vector<uint8_t>(r.data, r.data + XFL_PAGE_SIZE));
    EXPECT_EQ(0xFF, r.data[299]);
    EXPECT_TRUE(testlog::contains("\rread 300 bytes @ #5.0x0300:        0 -- done\n"));
    xf_l_free_data(&r);
}

TEST_F(XflFlash, SerialFlashKeepsItsWriteRules)
{
    auto l = model(slot3, SIM_XFL_SERIAL);
    xfl_loc x = detect(slot3);
    ASSERT_EQ(0, open_segment(3));
    // A program without write enable changes nothing.
    uint8_t v = 0x00;
    // Goes to the registers directly, since write_page would send the write enable first.
    ASSERT_EQ(1, i2c_write(XFL_SLOT_ADDR, 128, &v, 1));
    uint8_t cmd = 0x02;
    ASSERT_EQ(1, i2c_write(XFL_SLOT_ADDR, 4, &cmd, 1));
    EXPECT_EQ(1u, l->refused);
    EXPECT_EQ(0xFF, *l->at(0, 0));

    // Block protection refuses an erase of a protected sector.
    ASSERT_EQ(0, sl_set_block_protect_bits(&x, 7));
    EXPECT_EQ(7, l->bp);
    // A byte other than 0xFF shows whether an erase took place: it must survive the refused one
    // and be gone after protection is lifted.
    l->set_bytes(15, 0, {0x00});
    EXPECT_EQ(-1, x.ops.erase_one_sector(&x, 15));
    EXPECT_EQ(0x00, *l->at(15, 0));
    ASSERT_EQ(0, sl_set_block_protect_bits(&x, 0));
    EXPECT_EQ(0, x.ops.erase_one_sector(&x, 15));
    EXPECT_EQ(0xFF, *l->at(15, 0));
}

// Broke: the model programmed the whole page buffer from byte 0 whatever
// the byte address said, and ignored an erase past the last sector, so a
// wrong address never showed.
TEST_F(XflFlash, SerialProgramAndEraseFollowTheAddress)
{
    auto l = model(slot3, SIM_XFL_SERIAL);
    xfl_loc x = detect(slot3);
    // A page of zeros leaves the page buffer all zero.
    std::vector<uint8_t> zeros(XFL_PAGE_SIZE, 0x00);
    const uint8_t page3[3] = {0, 3, 5};
    ASSERT_EQ(0, x.ops.set_address(&x, page3));
    ASSERT_EQ(0, x.ops.write_page(&x, zeros.data(), XFL_PAGE_SIZE, 0));
    ASSERT_EQ(zeros, l->bytes(5, 3 * XFL_PAGE_SIZE, XFL_PAGE_SIZE));

    // These 16 bytes go to page-buffer offset 0x80, while the rest of the buffer keeps the zeros
    // of the page before. Any of those that were programmed by mistake would show against erased
    // flash.
    const std::vector<uint8_t> data(16, 0x11);
    const std::vector<uint8_t> erased(0x80, 0xFF);
    struct {
        const char *name;
        uint8_t byte;   // the address's byte; the data goes to page-buffer byte 0x80
        uint8_t page;
        bool landed;
    } cases[] = {
        {"the byte address of the data", 0x80, 4, true},
        {"a byte address past the data", 0xC0, 5, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The address in flash and the buffer offset passed to write_page are separate, and the
        // program starts at the address's byte. With 0x80 the data lands; with 0xC0 the program
        // starts behind it, and offset 0x80 stays erased.
        const uint8_t addr[3] = {c.byte, c.page, 5};
        ASSERT_EQ(0, x.ops.set_address(&x, addr));
        ASSERT_EQ(0, x.ops.write_page(&x, data.data(), static_cast<uint32_t>(data.size()), 0x80));
        uint32_t page = c.page * XFL_PAGE_SIZE;
        EXPECT_EQ(erased, l->bytes(5, page, 0x80));  // before the byte address: untouched
        EXPECT_EQ(c.landed ? data : std::vector<uint8_t>(16, 0xFF), l->bytes(5, page + 0x80, 16));
    }

    // Past the last of the slot's 16 sectors: refused with the error bit.
    testlog::clear();
    // Sectors count from 0 to 15, so 16 is the first that does not exist. Both the erase and a
    // page write there must fail.
    EXPECT_EQ(-1, x.ops.erase_one_sector(&x, 16));
    EXPECT_TRUE(testlog::contains("SL Check status - error found! rv=1\n"));
    const uint8_t past[3] = {0, 0, 16};
    ASSERT_EQ(0, x.ops.set_address(&x, past));
    EXPECT_NE(0, x.ops.write_page(&x, data.data(), static_cast<uint32_t>(data.size()), 0));
}

TEST_F(XflFlash, SerialControlRecordCarriesTheLengths)
{
    auto l = model(slot3, SIM_XFL_SERIAL);
    xfl_loc x = detect(slot3);
    // As the checks below show, byte 0 is the selector, bytes 1 to 3 the primary's length, 4 to 6
    // bank 1's and 7 to 9 bank 2's, each with the low byte first.
    l->set_bytes(0, 0, {0x92, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    nv_bank_info rows[2] = {};
    // 200000 is 0x030D40, stored as 40 0D 03. As the image belongs to bank 2, it goes into that
    // bank's field and, with bank 2 becoming primary, into the primary's as well; bank 1's field
    // is kept.
    x.image_len = 200000;
    x.image_bank = 2;
    ASSERT_EQ(0, x.ops.update_control(&x, rows, 2, 1));
    EXPECT_EQ((std::vector<uint8_t>{0x29, 0x40, 0x0D, 0x03, 0x11, 0x22, 0x33, 0x40, 0x0D, 0x03, 0xFF}),
              l->bytes(0, 0, 11));
    // Back to bank 1: its own recorded length, not the last image's.
    ASSERT_EQ(0, x.ops.update_control(&x, rows, 1, 1));
    EXPECT_EQ((std::vector<uint8_t>{0x92, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x40, 0x0D, 0x03}),
              l->bytes(0, 0, 10));
    // Flag 0 keeps the lengths.
    ASSERT_EQ(0, x.ops.update_control(&x, rows, 2, 0));
    EXPECT_EQ((std::vector<uint8_t>{0x29, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x40, 0x0D, 0x03}),
              l->bytes(0, 0, 10));
}

TEST_F(XflFlash, SerialSelectorNamesTheBanks)
{
    model(slot3, SIM_XFL_SERIAL);
    xfl_loc x = detect(slot3);
    // The two hex digits are the banks' first sectors. The smaller is bank 1 whichever comes
    // first, so 0x82 and 0x28 both give 2 and 8. A refused byte, such as one with equal digits,
    // answers 0 and leaves the sectors as they were, here 2 and 9.
    struct {
        uint8_t byte;
        int taken;
        uint32_t bank1, bank2;
    } cases[] = {
        {0x82, 1, 2, 8}, {0x28, 1, 2, 8}, {0x29, 1, 2, 9}, {0x11, 0, 2, 9},
        {0x31, 0, 2, 9}, {0x2F, 0, 2, 9}, {0x5F, 0, 2, 9}, {0x33, 0, 2, 9},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.byte);
        // Works on a copy, because an accepted byte changes the bank sectors and the next case
        // must start from the detected ones.
        xfl_loc y = x;
        EXPECT_EQ(c.taken, sl_banks_from_selector(&y, c.byte));
        EXPECT_EQ(c.bank1, y.bank1_sector);
        EXPECT_EQ(c.bank2, y.bank2_sector);
    }
}

}  // namespace
}  // namespace xflt
