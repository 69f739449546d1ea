// Flash access through the module's loader: the formats (geometry, offsets,
// metadata page, control page) and the flash commands against the model.
#include "s3an_fixture.h"

#include "sbtd/firmware/s3an-flash.h"

namespace s3an_test {
namespace {

// Checks the flash layer at two levels. The S3anFormat tests work on a zeroed loader struct whose
// geometry is parsed from a status byte, so they need no module. The S3anFlash tests send flash
// commands to the simulated module and compare three records of the result: the model's flash
// bytes, the register writes in the simulation log, and the log text. Their SetUp reads the
// geometry through the enabled window and then clears both logs, so each test counts just its own
// traffic. This constant's initializer calls sim_private_ipc() during static initialization, ahead
// of the tests.
const bool flash_own_ipc = (sim_private_ipc(), true);

s3an_loader parsed(uint8_t status)
{
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. A refused status is therefore reported, and the struct is still
    // handed back.
    s3an_loader s = {};
    EXPECT_EQ(0, s3an_parse_status(&s, &s.flash_info, status));
    return s;
}

TEST(S3anFormat, GeometryFollowsTheStatusByte)
{
    // 0x24 >> 2 gives selector 9, and a clear bit 0 means 264-byte pages. A slot holds 264 +
    // 341580 + 2 = 341846 bytes, rounded up to 1295 pages = 341880. That runs past five sectors of
    // 67584, so the second slot starts at sector 6, 405504. The control page is the last of 4096
    // pages: 4095 * 264 = 1081080.
    s3an_loader s = parsed(0x24);
    EXPECT_EQ(264, s.flash_info.page_size);
    EXPECT_EQ(0, s.flash_info.image_offset[0]);
    EXPECT_EQ(405504, s.flash_info.image_offset[1]);
    EXPECT_EQ(1081080, s.flash_info.control_offset);
    EXPECT_EQ(341880, s3an_image_size(&s));
    EXPECT_EQ(0, s.flash_info.protect);

    // 0x2D is selector 11 with bit 0 set. The second slot is at 5 * 135168 = 675840, and the
    // control page is the last 512 bytes of sixteen such sectors.
    s = parsed(0x2D);  // selector 11, binary page mode
    EXPECT_EQ(512, s.flash_info.page_size);
    EXPECT_EQ(2162176, s.flash_info.control_offset);
    EXPECT_EQ(135168, s.flash_info.sector_size);
    EXPECT_EQ(675840, s.flash_info.image_offset[1]);
    EXPECT_EQ(594412, s.flash_info.image_size);

    // 0x27 differs from 0x24 in bits 0 and 1: bit 0 chooses the binary page size, bit 1 reports
    // protection.
    s = parsed(0x27);  // selector 9, binary page mode, protected
    EXPECT_EQ(256, s.flash_info.page_size);
    EXPECT_EQ(1081088, s.flash_info.control_offset);
    EXPECT_EQ(1, s.flash_info.protect);

    struct {
        const char *name;
        uint8_t status;
        const char *text;
    } refused[] = {
        {"selector 7", 0x1C, "loader: Error: 4Mbit not supported yet"},
        {"selector 3", 0x0C, "loader: Error: 1Mbit not supported yet"},
        {"selector 5", 0x14, "loader: Error: Unknown FPGA selector 5!"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        s3an_loader r = {};
        EXPECT_EQ(-1, s3an_parse_status(&r, &r.flash_info, c.status));
        // The struct starts zeroed, so this shows that a refused status leaves no image slots on
        // offer.
        EXPECT_EQ(0, r.flash_info.num_images);
        EXPECT_TRUE(testlog::contains(c.text));
    }
}

TEST(S3anFormat, OffsetsMapBetweenLinearAndPageAddressed)
{
    // A 264-byte page needs 9 offset bits, so physical addresses have gaps between pages: linear
    // 1327 is page 5, byte 7, which becomes 5 << 9 | 7 = 2567.
    s3an_loader s = parsed(0x24);
    EXPECT_EQ(9, s3an_page_bits(&s));
    EXPECT_EQ(2567u, s3an_virt_to_phys(&s, 264 * 5 + 7));
    EXPECT_EQ(1327u, s3an_phys_to_virt(&s, 2567));
    EXPECT_EQ(6u, s3an_sector_of_virt(&s, 405504));
    EXPECT_EQ(s3an_sector_to_virt(&s, 6), 405504u);
    EXPECT_EQ(5u, s3an_page_of_virt(&s, 264 * 5 + 7));
    EXPECT_EQ(s3an_page_to_virt(&s, 5), 1320u);
    s = parsed(0x2D);
    EXPECT_EQ(9, s3an_page_bits(&s));
    // With 512-byte pages the 9 offset bits are fully used, so linear and physical addresses are
    // the same.
    EXPECT_EQ(12345u, s3an_virt_to_phys(&s, 12345));
}

TEST(S3anFormat, MetadataIsEscapedAndReadsBackUnchanged)
{
    s3an_loader s = parsed(0x24);
    SysFirmware row = {};
    const char version[] = {0x31, 0x2E, 0x30, static_cast<char>(0x99), 0};
    memcpy(row.Version, version, sizeof version);
    snprintf(row.Descr, sizeof row.Descr, "%s", "desc \xFA here");
    // The checksum carries both bytes that need escaping, so the escapes are exercised in the
    // binary field as well as in the text. It is stored high byte first.
    row.Cksum = 0x0102FA99;
    bytes page(PAGE);
    ASSERT_EQ(264, s3an_row2page(&s, &row, page.size(), page.data()));
    EXPECT_EQ((bytes{0x31, 0x2E, 0x30, 0xFA, 0x01, 0x00}), bytes(page.begin(), page.begin() + 6));
    // Two 0x99 and two 0xFA take four more bytes; the rest is erased.
    int used = 45 + 4;
    // Byte 48 is the record's own sum, 0x3B here, which needs no escape. Being the last byte used,
    // it pins the escaped length at exactly 49.
    EXPECT_NE(0xFF, page[used - 1]);
    EXPECT_TRUE(std::all_of(page.begin() + used, page.end(), [](uint8_t b) { return b == 0xFF; }));
    uint8_t rec[S3AN_META_SIZE];
    ASSERT_EQ(0, s3an_decode_meta(page.data(), 264, rec));
    EXPECT_EQ(0, memcmp(rec, version, 4));
    EXPECT_EQ(0, memcmp(rec + 8, "desc \xFA here", 11));
    EXPECT_EQ((bytes{0x01, 0x02, 0xFA, 0x99}), bytes(rec + 40, rec + 44));
    // The fixture's meta_page builds the same page independently, so an error made alike in
    // encoder and decoder would still show here.
    EXPECT_EQ(page, meta_page(std::string(version), "desc \xFA here", 0x0102FA99));

    struct {
        const char *name;
        bytes page;
        int32_t size;
    } bad[] = {
        {"unknown escape", {0xFA, 0x02}, 264},
        {"escape at the page's end", bytes(45, 0x00), 45},
        {"page ends first", bytes(44, 0x00), 44},
    };
    // 44 plain bytes and then 0xFA: the escape has no second byte within the 45 bytes the decoder
    // is given.
    bad[1].page.back() = 0xFA;
    for (auto &c : bad) {
        SCOPED_TRACE(c.name);
        // Pads the vector up to the size passed on, so the decoder may read that many bytes
        // without leaving the buffer.
        c.page.resize(std::max<size_t>(c.page.size(), static_cast<size_t>(c.size)), 0);
        EXPECT_EQ(-1, s3an_decode_meta(c.page.data(), c.size, rec));
    }
    testlog::clear();
    EXPECT_EQ(-1, s3an_row2page(&s, &row, 263, page.data()));
    EXPECT_TRUE(testlog::contains("loader: Error: buffer to small. Need at least 264 bytes!\n"));
    // A record of escapes only does not fit a small page.
    memset(row.Version, 0x99, 7);
    // Version and description alone now escape to 2 * (7 + 31) = 76 bytes, more than the 64-byte
    // page set next. The buffer is still 264 bytes, so its size is not what fails.
    memset(row.Descr, 0x99, 31);
    s.flash_info.page_size = 64;
    EXPECT_EQ(-1, s3an_row2page(&s, &row, page.size(), page.data()));
}

TEST(S3anFormat, ControlPageNamesTheActiveSlot)
{
    s3an_loader s = parsed(0x24);
    bytes page(PAGE);
    // 405504 is page 1536, physical 0x0C0000, stored low byte first as 00 00 0C.
    s3an_format_active(&s, SLOT2, page.data());
    EXPECT_EQ(control_page(SLOT2), page);
    EXPECT_EQ(static_cast<int32_t>(SLOT2), s3an_parse_active(&s, page.data()));
    testlog::clear();
    bytes erased(PAGE, 0xFF);
    EXPECT_EQ(-1, s3an_parse_active(&s, erased.data()));
    // Twelve bytes of 0xFF sum to 3060 = 0xBF4, so the wanted sum is f4, while the erased sum byte
    // reads ff.
    EXPECT_TRUE(testlog::contains("loader: Error: control sector bad checksum got ff, wanted f4\n"));
}

// Uses its own bare loader struct, addressed straight at the module. No plug-in runs, so the
// element has no session and each test may change geometry, scheme or debug flags freely.
class S3anFlash : public S3anTest {
protected:
    s3an_loader s = {};

    // The order matters: the base SetUp creates the model, the window must be on before the status
    // can be read, and the logs are cleared last so that this set-up is not counted.
    void SetUp() override
    {
        (void)flash_own_ipc;
        S3anTest::SetUp();
        s.devid = MODULE_ADDR;
        model->regs[0] = 0x41;  // the loader's window is enabled
        ASSERT_EQ(0, s3an_read_status(&s, &s.flash_info));
        sim_log_clear();
        testlog::clear();
    }
};

// Broke: code and model used 0xB0 0x07 where the module's documentation gives 0xDE 0xAD.
TEST_F(S3anFlash, TheRebootCodeIsDeadInRegister62)
{
    ASSERT_EQ(0, s3an_reboot(MODULE_ADDR));
    EXPECT_EQ(1, model->reboots);
    int writes = 0;
    for (const sim_log_entry &x : sim_log())
        if (x.dev == MODULE_ADDR && (x.flags & I2C_F_WRITE) && x.offset == 62) {
            // Counting the writes keeps the byte comparison from passing merely because the loop
            // met no write to the register.
            writes++;
            EXPECT_EQ((bytes{0xDE, 0xAD}), x.bytes);
        }
    EXPECT_EQ(1, writes);

    struct {
        const char *name;
        bytes code;
        int reboots;
    } cases[] = {
        {"the reboot code", {0xDE, 0xAD}, 1},
        {"the old code", {0xB0, 0x07}, 0},
        {"half the code", {0xDE}, 0},
    };
    model->boot_reads = 0;  // the module answers again at once after a reboot
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The model's count adds up over the resets, so it starts at zero for each case.
        model->reboots = 0;
        ASSERT_EQ(static_cast<int>(c.code.size()),
                  i2c_write(MODULE_ADDR, 62, c.code.data(), static_cast<uint32_t>(c.code.size())));
        EXPECT_EQ(c.reboots, model->reboots);
    }
}

TEST_F(S3anFlash, ErasesTakeSectorsWherePossible)
{
    s.verbose = 1;
    // Two sectors take three erases, because sector 0 is erased in two parts: 0a is 8 pages (2112
    // bytes) and 0b the other 248 (65472 bytes). Part 0b starts at page 8, physical 8 << 9 =
    // 0x1000.
    ASSERT_EQ(0, s3an_erase_flash(&s, 0, 2 * 67584));
    EXPECT_EQ(3, writes_of(153, 12));
    EXPECT_EQ(0, writes_of(153, 13));
    EXPECT_TRUE(testlog::contains("loader: erase sector 0a @ phys 0x0 (2112 bytes)\n"));
    EXPECT_TRUE(testlog::contains("loader: erase sector 0b @ phys 0x1000 (65472 bytes)\n"));
    EXPECT_TRUE(testlog::contains("loader: erase sector 1 @ phys 0x20000 (67584 bytes)\n"));

    sim_log_clear();
    // Zeroes the flash so that erased bytes stand out and the bytes on either side of the range
    // can show they were left alone.
    model->flash.bytes.assign(model->flash.bytes.size(), 0x00);
    // Three pages do not fill a sector part, so each is erased by itself with command 13 instead
    // of 12.
    ASSERT_EQ(0, s3an_erase_flash(&s, 5 * PAGE, 3 * PAGE));
    EXPECT_EQ(3, writes_of(153, 13));
    EXPECT_EQ(0, writes_of(153, 12));
    EXPECT_EQ(bytes(3 * PAGE, 0xFF), flash(5 * PAGE, 3 * PAGE));
    EXPECT_EQ(0, model->flash.bytes[5 * PAGE - 1]);
    EXPECT_EQ(0, model->flash.bytes[8 * PAGE]);

    testlog::clear();
    EXPECT_EQ(-1, s3an_erase_flash(&s, 7, PAGE));
    EXPECT_TRUE(testlog::contains("loader: Error: offset must be page aligned in erase_flash\n"));
    EXPECT_EQ(-1, s3an_erase_flash(&s, PAGE, 100));
    EXPECT_TRUE(testlog::contains("loader: Error: length must be a multiple of page size in erase_area!\n"));
}

TEST_F(S3anFlash, WriteRetriesAPageThatFailsItsSum)
{
    bytes data(2 * PAGE);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i);
    // The numbers count page writes, failed ones included: writes 1 and 2 fail, 3 stores the first
    // page and 4 the second.
    model->sum_error_writes = {1, 2};
    ASSERT_EQ(0, s3an_write_flash(&s, 10 * PAGE, data.data(), 2 * PAGE));
    EXPECT_EQ(4, model->page_writes);
    EXPECT_EQ(2, testlog::count("loader: Error: FPGA reported checksum error!\n"));
    EXPECT_EQ(data, flash(10 * PAGE, 2 * PAGE));

    // Unlike a write, a read may end inside a page: 518 bytes here. Only its start must be
    // aligned.
    bytes back(2 * PAGE - 10);
    ASSERT_EQ(0, s3an_read_flash(&s, 10 * PAGE, back.data(), static_cast<uint32_t>(back.size())));
    EXPECT_EQ(bytes(data.begin(), data.begin() + back.size()), back);

    // 100 failures of one page give up; the pages before stay written.
    testlog::clear();
    // Restarts the numbering: write 1 stores the first page, and 2 to 101 are the hundred failures
    // of the second.
    model->page_writes = 0;
    model->sum_error_writes.clear();
    for (int i = 2; i <= 101; i++)
        model->sum_error_writes.insert(i);
    EXPECT_EQ(-1, s3an_write_flash(&s, 20 * PAGE, data.data(), 2 * PAGE));
    EXPECT_EQ(101, model->page_writes);
    EXPECT_TRUE(testlog::contains(
        "loader: Error: Checksum error while writing to PEM, giving up after 100 tries!\n"));
    EXPECT_EQ(bytes(data.begin(), data.begin() + PAGE), flash(20 * PAGE, PAGE));

    EXPECT_EQ(-1, s3an_write_flash(&s, 3, data.data(), PAGE));
    EXPECT_TRUE(testlog::contains("loader: Error: offset must be page aligned in write_flash\n"));
    EXPECT_EQ(-1, s3an_write_flash(&s, PAGE, data.data(), 10));
    EXPECT_TRUE(testlog::contains("loader: Error: length must be multiple of page size in write_flash\n"));
    EXPECT_EQ(-1, s3an_read_flash(&s, 3, back.data(), 10));
    EXPECT_TRUE(testlog::contains("loader: Error: offset must be page aligned in read_flash\n"));
}

TEST_F(S3anFlash, VerboseWritesShowProgressOnTheClock)
{
    s.verbose = 1;
    // 200 pages at 10 ms take about 2 s. One progress line falls due after the first second and
    // the next not before 3 s, hence exactly one.
    model->busy_polls = 10;  // 10 ms a page on the manual clock
    bytes data(200 * PAGE, 0x3C);
    ASSERT_EQ(0, s3an_write_flash(&s, 0, data.data(), static_cast<uint32_t>(data.size())));
    // The first line after one second, then at most every two.
    EXPECT_EQ(1, testlog::count("loader: write @ 0x"));
    EXPECT_TRUE(testlog::contains("loader: write @ 0x"));
    EXPECT_TRUE(testlog::contains("bytes left, avg "));
    EXPECT_TRUE(testlog::contains("loader: write 52800 bytes took 2."));
    testlog::clear();
    s.verbose = 0;
    ASSERT_EQ(0, s3an_read_flash(&s, 0, data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(0, testlog::count("loader: read"));
}

TEST_F(S3anFlash, AddressBytesThatDidNotChangeAreNotResent)
{
    bytes back(3 * PAGE);
    // Addresses go out low byte first. For pages 1 and 2 the high byte is still 0 and is left out,
    // while the low byte is sent again along with the middle one.
    ASSERT_EQ(0, s3an_read_flash(&s, 0, back.data(), static_cast<uint32_t>(back.size())));
    std::vector<bytes> addresses;
    for (const sim_log_entry &x : sim_log())
        if (x.dev == MODULE_ADDR && (x.flags & I2C_F_WRITE) && x.offset == 150)
            addresses.push_back(x.bytes);
    // Pages 0, 1, 2 at 0x000, 0x200, 0x400.
    EXPECT_EQ((std::vector<bytes>{{0, 0, 0}, {0, 2}, {0, 4}}), addresses);
    // The command register carries size bit 8 in bit 7.
    EXPECT_EQ(1, writes_of(153, 4 | 0x80));
    // 264 is 0x108: the low byte 8 goes to register 154 and bit 8 into the command, 4 | 0x80.
    // writes_of counts one-byte writes only.
    EXPECT_EQ(1, writes_of(154, 8));
}

TEST_F(S3anFlash, NewSchemeSelectsChunksInRegisterFive)
{
    // This swaps in a fresh model, so its window must be enabled again. The scheme is kept in
    // flash_info, so the status has to be read again too.
    fill(0x24, 2);
    model->regs[0] = 0x41;
    ASSERT_EQ(0, s3an_read_status(&s, &s.flash_info));
    EXPECT_EQ(S3AN_PEM_NEW, s.flash_info.pem_scheme);
    bytes data(PAGE, 0x5A);
    sim_log_clear();
    ASSERT_EQ(0, s3an_write_flash(&s, 0, data.data(), PAGE));
    // One page goes out in two chunks, selected by 0x70 and 0x71, once each.
    EXPECT_EQ(1, writes_of(5, 0x70));
    EXPECT_EQ(1, writes_of(5, 0x71));
    EXPECT_EQ(data, flash(0, PAGE));
}

TEST_F(S3anFlash, RegisterAccessIsLoggedWithDebugAndOnFailure)
{
    s.debug = 1;
    uint8_t info[4];
    ASSERT_EQ(0, s3an_read_info(&s, info));
    EXPECT_EQ((bytes{0x1F, 0x27, 0x01, 0x00}), bytes(info, info + 4));
    EXPECT_TRUE(testlog::contains("loader: Error: I2C WR   OK REG[153] <-  0\n"));
    EXPECT_TRUE(testlog::contains("loader: Error: I2C RD   OK REG[158] -> 1f\n"));
    s.debug = 0;
    testlog::clear();
    // Refuses a single transfer. With debug off, the failing access must still be logged.
    sim_nack(TARGET_BACKPLANE, MODULE_ADDR, 1);
    EXPECT_EQ(-1, s3an_read_info(&s, info));
    EXPECT_TRUE(testlog::contains("loader: Error: I2C WR FAIL REG[153] <-  0\n"));
    sbuf text;
    // Three error bits are set, and each gives its own line in the text.
    model->loader_status = 0x0E;
    EXPECT_EQ(0, s3an_status(&s, &text));
    EXPECT_STREQ("loader: FIRMWARE: Control sector checksum error!\n"
                 "loader: FIRMWARE: Second image checksum error!\n"
                 "loader: FIRMWARE: State machine error!\n",
                 text.buf);
    // The text lives in the buffer, so it is released only after the comparison.
    sbfree(&text);
}

TEST_F(S3anFlash, WaitClearsErrorBitsAndGivesUpOnABusyLoader)
{
    bytes back(PAGE);
    // An ignored request is logged and its error bits are cleared by writing 6 to register 155,
    // but the read still returns 0.
    model->ignore_next = true;
    sim_log_clear();
    EXPECT_EQ(0, s3an_read_flash(&s, 0, back.data(), PAGE));  // a read goes on
    EXPECT_TRUE(testlog::contains("loader: Error: FPGA ignored last request!\n"));
    EXPECT_EQ(2, writes_of(155, 6));

    testlog::clear();
    // The wait runs on the manual clock, so the 100 s bound costs no real time.
    model->busy_forever = true;
    EXPECT_EQ(-1, s3an_read_flash(&s, 0, back.data(), PAGE));
    EXPECT_TRUE(testlog::contains("loader: Error: loader still busy after 100 s!\n"));
}

TEST_F(S3anFlash, StatusNeedsAKnownSelectorAndScheme)
{
    model->flash.status = 0x1C;
    EXPECT_EQ(-1, s3an_read_status(&s, &s.flash_info));
    EXPECT_TRUE(testlog::contains("loader: Error: 4Mbit not supported yet"));
    // Set by hand, because the scheme comes from the status read and is looked at again by each
    // transfer.
    s.flash_info.pem_scheme = S3AN_PEM_UNKNOWN;
    bytes back(PAGE);
    testlog::clear();
    EXPECT_EQ(-1, s3an_read_flash(&s, 0, back.data(), PAGE));
    EXPECT_TRUE(testlog::contains("loader: Error: Unknown page selection scheme!\n"));
    // Restores a known scheme, so that the next failure comes from the transfer itself and not
    // from the scheme check.
    s.flash_info.pem_scheme = S3AN_PEM_OLD;
    model->regs[0] = 0;  // the window is off: a transfer fails
    testlog::clear();
    EXPECT_EQ(-1, s3an_read_flash(&s, 0, back.data(), PAGE));
    EXPECT_TRUE(testlog::contains("loader: Error: PEM access failed!\n"));
}

}  // namespace
}  // namespace s3an_test
