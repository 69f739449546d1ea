// The serial-configuration-flash kind on its module model: the FAT and
// control pages, the command execution, and the download with its
// recovery after a stop, a power cut or a failed write.
#include "altera_fixture.h"

#include <syslog.h>

namespace s3an_test {
namespace {

const bool altera_own_ipc = (sim_private_ipc(), true);

class AlteraFlash : public AlteraTest {
protected:
    altera_loader s = {};

    void SetUp() override
    {
        (void)altera_own_ipc;
        AlteraTest::SetUp();
        s.devid = MODULE_ADDR;
        am->regs[0] = 1;  // the loader's window is enabled
        ASSERT_EQ(0, altera_get_flash_info(&s, &s.flash_info));
        sim_log_clear();
        testlog::clear();
    }

    void TearDown() override
    {
        free(s.flash_info.cache);
        AlteraTest::TearDown();
    }

    // Forget the cache, as a new loader state would.
    void reread()
    {
        free(s.flash_info.cache);
        s.flash_info.cache = nullptr;
    }

    static int command_writes(uint8_t command)
    {
        int n = 0;
        for (const sim_log_entry &x : sim_log())
            if (x.dev == MODULE_ADDR && (x.flags & I2C_F_WRITE) && x.offset == 138 && x.bytes == bytes{command})
                n++;
        return n;
    }

    static int window_writes(void)
    {
        int n = 0;
        for (const sim_log_entry &x : sim_log())
            if (x.dev == 0x58 && (x.flags & I2C_F_WRITE) && x.result > 0)
                n++;
        return n;
    }
};

TEST_F(AlteraFlash, GeometryComesFromTheLoader)
{
    EXPECT_EQ(0x7F0100, s.flash_info.control_offset);
    EXPECT_EQ(0x7F0000, s.flash_info.fat_offset);
    EXPECT_EQ(127, s.flash_info.fat_sector);
    EXPECT_EQ(4, s.flash_info.num_images);
    EXPECT_EQ(2031616, s.flash_info.max_image_size);
    EXPECT_EQ(93, s.flash_info.image_sector[3]);

    // The module's control offset must leave the FAT page in its sector,
    // above the image areas, inside the flash.
    struct {
        const char *name;
        uint32_t offset;
    } refused[] = {
        {"not page aligned", 0x7F0180},
        {"first page of its sector", 0x7F0000},
        {"beyond the flash", 0x800100},
        {"FAT inside the images", 0x7B0100},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 4; i++)
            am->regs[188 + i] = static_cast<uint8_t>(c.offset >> (24 - 8 * i));
        testlog::clear();
        EXPECT_EQ(-1, altera_get_flash_info(&s, &s.flash_info));
        EXPECT_EQ(0, s.flash_info.valid);
        EXPECT_TRUE(testlog::contains("loader: control page offset 0x"));
    }
    am->regs[129] = 7;
    EXPECT_EQ(-1, altera_get_flash_info(&s, &s.flash_info));
    EXPECT_TRUE(testlog::contains("loader: Unknown flash type 7!"));
}

TEST_F(AlteraFlash, AFatWriteErasesTheSectorAndWritesTwoPages)
{
    ASSERT_EQ(0, altera_write_fat(&s, 1, 123456));
    EXPECT_EQ(1, command_writes(4));
    EXPECT_EQ(2, window_writes());
    bool erase_at_fat = false;
    for (const sim_log_entry &x : sim_log())
        erase_at_fat = erase_at_fat || (x.offset == 132 && x.bytes == bytes{0x00, 0x7F, 0x00, 0x00});
    EXPECT_TRUE(erase_at_fat);
    EXPECT_EQ(fat_entry(123456, 31), fat(1));
    // The blank FAT was reformatted; the control page holds no entry.
    EXPECT_EQ(fat_entry(0, 0), fat(0));
    EXPECT_EQ(fat_entry(0, 93), fat(3));
    EXPECT_EQ(control_entries(0xFF, 0, 0xFF, 0), control());
}

TEST_F(AlteraFlash, TheCacheCheckRebuildsWhatIsInvalid)
{
    struct {
        const char *name;
        uint32_t size1;
        bool reformatted;
    } cases[] = {
        {"a size of the image room", 2031616, true},
        {"a size just below", 2031615, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t sizes[4] = {10, c.size1, 0, 0};
        put_fat(sizes);
        put(CONTROL_PAGE, control_entries(31, 5000, 31, 5000));
        reread();
        ASSERT_NE(nullptr, get_fat_cache(&s));
        const uint8_t *cache = s.flash_info.cache;
        EXPECT_EQ(c.reformatted ? fat_entry(0, 31) : fat_entry(c.size1, 31), bytes(cache + 8, cache + 16));
        EXPECT_EQ(c.reformatted ? fat_entry(0, 0) : fat_entry(10, 0), bytes(cache, cache + 8));
        EXPECT_EQ(altera_image_size(&s, 1), c.reformatted ? 0 : static_cast<int32_t>(c.size1));
        // Both control entries at 31: entry 1 is emptied.
        EXPECT_EQ(control_entries(31, 5000, 0xFF, 0), bytes(cache + 256, cache + 267));
    }
    EXPECT_EQ(31 * 65536, altera_image_offset(&s, 1));
    EXPECT_EQ(-1, altera_image_offset(&s, 4));
}

TEST_F(AlteraFlash, SetActiveMovesThePrimaryToBackup)
{
    const uint32_t sizes[4] = {100, 200, 300, 0};
    put_fat(sizes);
    put(CONTROL_PAGE, control_entries(31, 200, 0xFF, 0));
    ASSERT_EQ(1, altera_get_active(&s));
    ASSERT_EQ(0, altera_set_active(&s, 2));
    EXPECT_EQ(control_entries(62, 300, 31, 200), control());
    EXPECT_EQ(2, s.active);
    EXPECT_EQ(2, altera_get_active(&s));

    EXPECT_EQ(-1, altera_set_backup(&s, 0));
    EXPECT_TRUE(testlog::contains("loader: cannot set image 0 @ sector 0 to backup"));
}

TEST_F(AlteraFlash, SwapExchangesTheEntries)
{
    const uint32_t sizes[4] = {100, 200, 300, 0};
    put_fat(sizes);
    put(CONTROL_PAGE, control_entries(31, 200, 62, 300));
    ASSERT_EQ(0, altera_swap(&s));
    EXPECT_EQ(control_entries(62, 300, 31, 200), control());
    EXPECT_EQ(2, s.active);
    // Without entries the factory image is active, and the swap finds the
    // first other image.
    put(CONTROL_PAGE, control_entries(0xFF, 0, 0xFF, 0));
    reread();
    s.verbose = 1;
    EXPECT_EQ(0, altera_get_active(&s));
    EXPECT_TRUE(testlog::contains("loader: image 0 is at sector 0, assuming it is active\n"));
    ASSERT_EQ(0, altera_swap(&s));
    EXPECT_EQ(1, s.active);
    EXPECT_EQ(control_entries(31, 200, 0xFF, 0), control());
}

TEST_F(AlteraFlash, APageWhoseSumDoesNotMatchIsSentAgain)
{
    am->sum_mismatch_writes = {1};
    bytes page(A_PAGE, 0x5C);
    ASSERT_EQ(0, altera_write_flash(&s, 0, page.data(), A_PAGE));
    EXPECT_EQ(2, am->page_writes);
    EXPECT_TRUE(testlog::contains("loader: FPGA checksum error 0x00 != 0x01\n"));
    EXPECT_EQ(page, get(0, A_PAGE));

    testlog::clear();
    am->page_writes = 0;
    for (int i = 1; i <= 100; i++)
        am->sum_mismatch_writes.insert(i);
    EXPECT_EQ(-1, altera_write_flash(&s, A_PAGE, page.data(), A_PAGE));
    EXPECT_EQ(100, am->page_writes);
    EXPECT_TRUE(testlog::contains("loader: Checksum error while writing to PEM, giving up after 100 tries!\n"));

    EXPECT_EQ(-1, altera_erase_flash(&s, A_PAGE, A_SECTOR));
    EXPECT_TRUE(testlog::contains("loader: erase_flash: offset 0x100 is not sector aligned\n"));
    EXPECT_EQ(-1, altera_write_flash(&s, 0, page.data(), 10));
    EXPECT_TRUE(testlog::contains("loader: write_flash: length 0xa is not page aligned\n"));
}

// Broke: the duration line of a write carried the loader's name.
TEST_F(AlteraFlash, TheWriteDurationLineIsUnnamed)
{
    s.debug = 1;
    bytes page(A_PAGE, 0x5C);
    ASSERT_EQ(0, altera_write_flash(&s, 0, page.data(), A_PAGE));
    int found = 0;
    for (const testlog::Line &l : testlog::lines())
        if (l.text.find("bytes took") != std::string::npos) {
            found++;
            EXPECT_EQ(LOG_DEBUG, l.level);
            EXPECT_EQ(0u, l.text.rfind("write 256 bytes took ", 0)) << l.text;
        }
    EXPECT_EQ(1, found);
}

TEST_F(AlteraFlash, TheRebootCodeRestartsTheModule)
{
    ASSERT_EQ(0, s3an_reboot(MODULE_ADDR));
    EXPECT_EQ(1, am->reboots);
    bytes old_code = {0xB0, 0x07};
    ASSERT_EQ(2, i2c_write(MODULE_ADDR, 62, old_code.data(), 2));
    EXPECT_EQ(1, am->reboots);
}

TEST_F(AlteraFlash, ExecutionGivesUpOnABusyLoader)
{
    am->busy_forever = true;
    bytes page(A_PAGE);
    EXPECT_EQ(-1, altera_read_flash(&s, 0, page.data(), A_PAGE));
    EXPECT_TRUE(testlog::contains("loader: gave up after 100000 tries, control=0x01\n"));
    am->busy_forever = false;
    am->access_busy = true;
    testlog::clear();
    EXPECT_EQ(-1, altera_read_flash(&s, 0, page.data(), A_PAGE));
    EXPECT_TRUE(testlog::contains("loader: FPGA busy!\n"));

    uint8_t info[3];
    ASSERT_EQ(0, altera_get_info(&s, info));
    EXPECT_EQ((bytes{0x16, 0x20, 0x00}), bytes(info, info + 3));
    EXPECT_GE(altera_execute_highwater(), 2);  // one read busy, the next done
}

TEST_F(AlteraFlash, TheStatusDumpNamesTheLoadersBits)
{
    am->regs[146] = 0x3B;  // both sums bad, no load, "do nothing" 3
    am->regs[152] = 0x7F;
    am->regs[153] = 0x1F;
    am->regs[156] = 0x12;
    am->regs[157] = 0x34;
    am->regs[159] = 0x56;
    am->regs[160] = 0x78;
    sbuf text;
    ASSERT_EQ(0, altera_loader_status(&s, &text));
    std::string dump = text.buf;
    sbfree(&text);
    for (const char *line : {"loader: LOADER: 146=0x3b 158=0x00\n", "loader: PU: FIX MSEL PINS\n",
                             "loader: LOADER: Control sector checksum error! read=12 calc=34\n",
                             "loader: LOADER: Image checksum error! read=78 calc=56\n", "loader: LOADER: No Load!\n",
                             "loader: LOADER: Do Nothing = 0x3\n", "loader: COMMAND: 138=0x"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(std::string::npos, dump.find(line));
    }
}

class AlteraLoader : public AlteraTest {
protected:
    void SetUp() override
    {
        (void)altera_own_ipc;
        AlteraTest::SetUp();
    }

    int download(const SysFirmware &row, int set_op = SET_OP_COMMIT)
    {
        SysFirmware r = row;
        return e->ops->loader_cmd(e, LOADER_CMD_DNLOAD, &r, set_op);
    }

    bytes member(size_t n) const
    {
        bytes b(n);
        for (size_t i = 0; i < n; i++)
            b[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
        return b;
    }

    void replug()
    {
        plugout();
        con_init();
        testlog::clear();
        ASSERT_EQ(0, plugin());
        ASSERT_NE(nullptr, aloc());
    }
};

TEST_F(AlteraLoader, PluginReadsTheThreeImageRows)
{
    two_images();
    ASSERT_EQ(0, plugin());
    EXPECT_EQ(1, am->regs[0]);
    ASSERT_NE(nullptr, aloc());
    EXPECT_EQ(1, aloc()->loader.active);
    EXPECT_EQ(NV_BANK_PRIMARY, aloc()->bank[0].Status);
    EXPECT_STREQ("1.0", aloc()->bank[0].Version);
    EXPECT_EQ(NV_BANK_BACKUP, aloc()->bank[1].Status);
    EXPECT_EQ(NV_BANK_ERASED, aloc()->bank[2].Status);
    EXPECT_EQ(3u, aloc()->bank[2].Bank);
    int32_t v = 0;
    EXPECT_EQ(0, altera_get_nvarea_banks(e, &v, GET_OP_OPER));
    EXPECT_EQ(3, v) << "the three rows the record holds";
    EXPECT_EQ(0, altera_get_nvarea(e, &v, GET_OP_ADMIN));
    EXPECT_EQ(1, v);
    nv_bank_info rows[3];
    EXPECT_EQ(2, altera_get_nv_area_info(e, rows, 2));
    EXPECT_EQ(3, altera_get_nv_area_info(e, rows, 3));
    EXPECT_EQ(3, altera_get_nv_area_info(e, rows, 5));
}

TEST_F(AlteraLoader, ADownloadGoesToTheBackupImage)
{
    two_images();
    ASSERT_EQ(0, plugin());
    bytes before = control();
    SysFirmware row = package(member(1000000), "3.0");
    ASSERT_EQ(0, download(row));
    EXPECT_EQ(1000237, aloc()->loader.size);
    EXPECT_EQ(3000711u, req()->total);
    EXPECT_EQ(NV_BANK_BUSY, aloc()->bank[1].Status);
    EXPECT_TRUE(testlog::contains("1.3: starting download 1000237 bytes to bank 2.\n"));
    EXPECT_TRUE(testlog::contains("1.3: bare image is 1000000 bytes.\n"));
    int polls = run_download(200);
    EXPECT_EQ(LOADER_COMPLETED, req()->status);
    EXPECT_GT(polls, 10);
    EXPECT_EQ(fat_entry(1000000, 62), fat(2));
    EXPECT_EQ(control_entries(31, 6000, 62, 1000000), control());
    EXPECT_EQ(before[0], control()[0]);
    EXPECT_EQ(NV_BANK_BACKUP, aloc()->bank[1].Status);
    EXPECT_STREQ("3.0", aloc()->bank[1].Version);
    EXPECT_TRUE(get(62 * A_SECTOR, 1000000) == member(1000000));

    // Made primary, the image's row says so at once: the next download
    // goes into image 1, never into the image the module boots.
    ASSERT_EQ(0, altera_set_nvarea(e, 2, SET_OP_COMMIT));
    EXPECT_EQ(NV_BANK_PRIMARY, aloc()->bank[1].Status);
    EXPECT_EQ(NV_BANK_BACKUP, aloc()->bank[0].Status);
    testlog::clear();
    ASSERT_EQ(0, download(package(member(1000), "3.1")));
    EXPECT_TRUE(testlog::contains("1.3: starting download 1069 bytes to bank 1.\n"));
    EXPECT_EQ(LOADER_COMPLETED, (run_download(200), req()->status));
    EXPECT_TRUE(get(62 * A_SECTOR, 1000000) == member(1000000));
}

TEST_F(AlteraLoader, NothingOfTheSessionOutlivesIt)
{
    for (const session_end &how : session_ends) {
        SCOPED_TRACE(how.name);
        fill_altera();
        two_images();
        ASSERT_EQ(0, plugin());
        ASSERT_NE(nullptr, aloc()->loader.flash_info.cache);
        if (how.downloading) {
            ASSERT_EQ(0, download(package(member(1000000), "3.0")));
            e->ops->poll(e);
            ASSERT_EQ(LOADER_TRANSFERRING, req()->status);
            ASSERT_NE(nullptr, aloc()->loader.image);
        }
        EXPECT_FALSE(end_session(how));
    }
}

TEST_F(AlteraLoader, ImageSizesAndTargetsAreChecked)
{
    two_images();
    ASSERT_EQ(0, plugin());
    EXPECT_EQ(-1, download(package(member(2031104))));
    EXPECT_TRUE(testlog::contains("1.3: fpga image size from REV file 2031104 + 2*256 >= 2031616!\n"));
    EXPECT_EQ(LOADER_ABORTED, req()->status);
    EXPECT_EQ(S3AN_STEP_NONE, aloc()->loader.step);
    EXPECT_EQ(nullptr, aloc()->loader.image);
    ASSERT_EQ(0, download(package(member(2031103))));
    EXPECT_EQ(LOADER_TRANSFERRING, req()->status);
    EXPECT_EQ(-1, download(package(member(10))));
    EXPECT_TRUE(testlog::contains("1.3: already loading!\n"));
    e->loader->req->status = LOADER_IDLE;
    plugout();

    // Only image 3 free: refused, the session untouched.
    two_images();
    put(CONTROL_PAGE, control_entries(31, 6000, 62, 7000));
    con_init();
    ASSERT_EQ(0, plugin());
    aloc()->bank[1].Status = NV_BANK_PRIMARY;
    testlog::clear();
    EXPECT_EQ(-1, download(package(member(100))));
    EXPECT_TRUE(testlog::contains("1.3: invalid destination bank 3"));
    EXPECT_EQ(LOADER_IDLE, req()->status);
    aloc()->bank[2].Status = NV_BANK_PRIMARY;
    testlog::clear();
    EXPECT_EQ(-1, download(package(member(100))));
    EXPECT_TRUE(testlog::contains("1.3: Unable to figure out which bank to download to!\n"));
    EXPECT_TRUE(testlog::contains("1.3: invalid destination bank -1"));
    EXPECT_EQ(LOADER_IDLE, req()->status);
}

TEST_F(AlteraLoader, AStopLeavesTheTargetErasedAndTheControlPageAsBefore)
{
    two_images();
    ASSERT_EQ(0, plugin());
    bytes before = control();
    ASSERT_EQ(0, download(package(member(300000))));
    EXPECT_EQ(0, altera_loader_cmd(e, LOADER_CMD_STOP, nullptr, SET_OP_CHECK));
    SysLoaderRow session;
    ASSERT_EQ(0, loader_get_sess_struct(e, &session));
    EXPECT_EQ(LOADER_SUPPORTED, session.Abort);
    while (aloc()->loader.step != S3AN_STEP_WRITE)
        e->ops->poll(e);
    e->ops->poll(e);
    EXPECT_EQ(0, altera_loader_cmd(e, LOADER_CMD_STOP, nullptr, SET_OP_COMMIT));
    EXPECT_EQ(LOADER_ABORTED, req()->status);
    ASSERT_EQ(0, loader_get_sess_struct(e, &session));
    EXPECT_GT(session.Progress, 0u);
    EXPECT_LT(session.Progress, 100u) << "an aborted load shows the progress it reached";
    // Nothing runs now: a stop is refused, the row stays aborted.
    EXPECT_EQ(CSL_REFUSED, altera_loader_cmd(e, LOADER_CMD_STOP, nullptr, SET_OP_CHECK));
    EXPECT_EQ(CSL_REFUSED, altera_loader_cmd(e, LOADER_CMD_STOP, nullptr, SET_OP_COMMIT));
    EXPECT_TRUE(testlog::contains("1.3: Aborting download!\n"));
    EXPECT_EQ(fat_entry(0, 62), fat(2));
    EXPECT_EQ(before, control());
    EXPECT_EQ(NV_BANK_ERASED, aloc()->bank[1].Status);

    int32_t v;
    EXPECT_EQ(CSL_REFUSED, altera_set_nvarea(e, 3, SET_OP_CHECK));
    EXPECT_TRUE(testlog::contains("altera_set_nvarea: set_op=1 val=3 invalid (max 2)"));
    // No bank is no setting: the store's fallback default 0 is not one to
    // restore at a plug-in.
    testlog::clear();
    EXPECT_EQ(CSL_REFUSED, altera_set_nvarea(e, 3, SET_OP_SUPPORTED));
    EXPECT_EQ(CSL_REFUSED, altera_set_nvarea(e, 0, SET_OP_SUPPORTED));
    EXPECT_EQ(0, altera_set_nvarea(e, 1, SET_OP_SUPPORTED));
    EXPECT_FALSE(testlog::contains("invalid")) << "asking is no fault";
    EXPECT_EQ(0, altera_get_nvarea(e, &v, GET_OP_ADMIN));
    EXPECT_EQ(1, v);
}

TEST_F(AlteraLoader, PowerCutsAndFailedPagesLeaveTheActiveImage)
{
    // A cut during the write.
    two_images();
    ASSERT_EQ(0, plugin());
    bytes before = control();
    ASSERT_EQ(0, download(package(member(300000))));
    am->cut_after = am->flash_ops + 3 + 5 + 100;  // the FAT flush, the erases, 100 pages
    run_download();
    EXPECT_EQ(LOADER_ABORTED, req()->status);
    am->powered = true;
    am->cut_after = -1;
    am->regs[0] = 0;
    replug();
    EXPECT_EQ(fat_entry(0, 62), fat(2));
    EXPECT_EQ(before, control());
    EXPECT_EQ(1, aloc()->loader.active);
    EXPECT_EQ(NV_BANK_ERASED, aloc()->bank[1].Status);

    // The erased image never becomes primary; nothing is written.
    EXPECT_EQ(CSL_REFUSED_NOW, altera_set_nvarea(e, 2, SET_OP_COMMIT));
    EXPECT_EQ(before, control());

    // A cut between the FAT sector's erase and its pages.
    am->fat_erased = false;
    am->cut_at_fat = true;
    EXPECT_EQ(-1, altera_set_nvarea(e, 1, SET_OP_COMMIT));
    am->powered = true;
    am->cut_at_fat = false;
    am->regs[0] = 0;
    EXPECT_EQ(bytes(512, 0xFF), get(FAT_PAGE, 512));
    replug();
    EXPECT_EQ(0, aloc()->loader.active);
    for (int b = 0; b < 3; b++)
        EXPECT_EQ(NV_BANK_ERASED, aloc()->bank[b].Status) << "image " << b + 1;
    ASSERT_EQ(0, download(package(member(1000))));
    EXPECT_TRUE(testlog::contains("1.3: starting download 1069 bytes to bank 1.\n"));
    run_download();
    EXPECT_EQ(LOADER_COMPLETED, req()->status);

    // A page that fails 100 times: nothing more is written.
    e->loader->req->status = LOADER_IDLE;
    bytes control_before = control();
    ASSERT_EQ(0, download(package(member(300000))));
    EXPECT_TRUE(testlog::contains("1.3: starting download 300077 bytes to bank 1.\n"));
    for (int i = 1; i <= 100; i++)
        am->sum_mismatch_writes.insert(am->page_writes + 2 + 50 + i);
    run_download();
    EXPECT_EQ(LOADER_ABORTED, req()->status);
    EXPECT_TRUE(testlog::contains("1.3: Error writing image to flash!\n"));
    EXPECT_EQ(fat_entry(0, 31), fat(1));
    EXPECT_EQ(control_before, control());
}

// Was: outside a download a loader that stayed busy held the poller 100 s
// at each command of the plug-in, a swap and an NV area commit, and a
// plug-in that met it ran without upgrades until plugged in again.  Each
// now gives up after about a second: the plug-in makes no session (its
// pages unread, a download could go into the image the module boots) until
// a later poll finds the loader answering; a swap or a commit fails with
// the pages, the rows and the active image as they were.
TEST_F(AlteraLoader, ABusyLoaderHoldsAPlugInASwapOrACommitASecondOrSo)
{
    constexpr int64_t CALL_WITH_ROWS_MS = 2 * S3AN_CALL_MS + 500;  // the call, then the image rows
    two_images();
    const bytes before = control();
    am->busy_forever = true;
    int64_t start = clock_monotonic_ms();
    ASSERT_EQ(0, plugin());
    EXPECT_LE(clock_monotonic_ms() - start, CALL_WITH_ROWS_MS);
    EXPECT_TRUE(testlog::contains("1.3: firmware upgrade disabled.\n"));
    EXPECT_EQ(nullptr, aloc());
    // The set-up is tried again at the slot's polls, each held about a
    // second, said once; once the loader answers the session is made.
    for (int i = 0; i < 3; i++) {
        start = clock_monotonic_ms();
        e->ops->poll(e);
        EXPECT_LE(clock_monotonic_ms() - start, CALL_WITH_ROWS_MS);
        EXPECT_EQ(nullptr, aloc());
    }
    EXPECT_EQ(1, testlog::count("firmware upgrade disabled"));
    EXPECT_FALSE(testlog::contains("fill cache failed"));
    am->busy_forever = false;
    e->ops->poll(e);
    ASSERT_NE(nullptr, aloc());
    EXPECT_TRUE(testlog::contains("1.3: the loader answers again, firmware upgrade enabled.\n"));
    ASSERT_EQ(NV_BANK_PRIMARY, aloc()->bank[0].Status);
    EXPECT_EQ(1, aloc()->loader.active);

    am->busy_forever = true;
    start = clock_monotonic_ms();
    EXPECT_NE(0, altera_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    EXPECT_LE(clock_monotonic_ms() - start, CALL_WITH_ROWS_MS);
    start = clock_monotonic_ms();
    EXPECT_EQ(-1, altera_set_nvarea(e, 2, SET_OP_COMMIT));
    EXPECT_LE(clock_monotonic_ms() - start, CALL_WITH_ROWS_MS);
    EXPECT_FALSE(testlog::contains("gave up after"));
    EXPECT_EQ(0, am->reboots);
    EXPECT_EQ(1, aloc()->loader.active);
    EXPECT_EQ(NV_BANK_PRIMARY, aloc()->bank[0].Status);
    EXPECT_EQ(NV_BANK_BACKUP, aloc()->bank[1].Status);

    // Busy no more: the cache still holds the pages as they were, and the
    // swap works.
    am->busy_forever = false;
    EXPECT_EQ(0, altera_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    EXPECT_EQ(control_entries(62, 7000, 31, 6000), control());
    EXPECT_NE(before, control());
    EXPECT_EQ(2, aloc()->loader.active);
    EXPECT_EQ(NV_BANK_PRIMARY, aloc()->bank[1].Status);
}

// Was: a swap or a commit that gave up on a busy loader after the FAT
// sector's erase had started put the cached pages back, while the flash
// kept an erased FAT sector until the next write to it: a reboot or a fresh
// loader found no FAT and no active image.  So did a load stopped while its
// first FAT write waited, and its row read busy for good.  The flash is
// owed the pages the cache holds; the slot's polls write them back once the
// loader answers, then read the rows.
TEST_F(AlteraLoader, AFatRewriteGivenUpAfterItsEraseIsWrittenBackAtAPoll)
{
    constexpr int64_t POLL_MS = 600;
    const struct {
        const char *name;
        bool load;  // a load runs, stopped while its first FAT write waits
        int (*change)(element *e);
    } changes[] = {
        {"swap", false,
         [](element *x) { return altera_loader_cmd(x, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT); }},
        {"commit", false, [](element *x) { return altera_set_nvarea(x, 2, SET_OP_COMMIT); }},
        {"stopped load", true,
         [](element *x) {
             x->ops->poll(x);
             return altera_loader_cmd(x, LOADER_CMD_STOP, nullptr, SET_OP_COMMIT);
         }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        fill_altera();
        two_images();
        ASSERT_EQ(0, plugin());
        const bool load = c.load;
        if (load)
            ASSERT_EQ(0, download(package(member(300000), "3.0")));
        testlog::clear();
        am->fat_erased = false;
        am->busy_forever = true;
        const int rc = c.change(e);
        if (load) {
            EXPECT_EQ(LOADER_ABORTED, req()->status);
        } else {
            EXPECT_EQ(-1, rc) << "the caller is told the change failed";
        }
        ASSERT_TRUE(am->fat_erased);
        EXPECT_TRUE(testlog::contains("1.3: the FAT sector was erased and its pages are not written back yet\n"));
        EXPECT_EQ(1, aloc()->loader.active);
        EXPECT_EQ(0, am->reboots);

        // Still busy: the poll gives up again, held half a second or so.
        int64_t start = clock_monotonic_ms();
        e->ops->poll(e);
        EXPECT_LE(clock_monotonic_ms() - start, POLL_MS);
        EXPECT_EQ(1, testlog::count("the FAT sector was erased"));
        EXPECT_TRUE(std::all_of(am->flash.begin() + FAT_PAGE, am->flash.begin() + FAT_PAGE + 2 * A_PAGE,
                                [](uint8_t b) { return b == 0xFF; }));

        // Answering again: the erase left running ends, the pages are written.
        am->busy_forever = false;
        const int erases = am->erases;
        e->ops->poll(e);
        EXPECT_EQ(erases, am->erases) << "the erase left running is waited for, not started again";
        EXPECT_TRUE(testlog::contains("1.3: the FAT sector is written back.\n"));
        EXPECT_EQ(fat_entry(5000, 0), fat(0));
        EXPECT_EQ(fat_entry(6000, 31), fat(1));
        EXPECT_EQ(fat_entry(load ? 0 : 7000, 62), fat(2));
        EXPECT_EQ(control_entries(31, 6000, 62, 7000), control());
        EXPECT_EQ(0, am->reboots);
        // The rows the busy loader left unread are read (the stopped load's
        // no longer busy: a download may take it).
        EXPECT_EQ(NV_BANK_PRIMARY, aloc()->bank[0].Status);
        EXPECT_EQ(load ? NV_BANK_ERASED : NV_BANK_BACKUP, aloc()->bank[1].Status);

        // A fresh loader reading the flash agrees.
        replug();
        EXPECT_EQ(1, aloc()->loader.active);
        EXPECT_EQ(NV_BANK_PRIMARY, aloc()->bank[0].Status);
        EXPECT_STREQ("1.0", aloc()->bank[0].Version);
        EXPECT_EQ(load ? NV_BANK_ERASED : NV_BANK_BACKUP, aloc()->bank[1].Status);
        plugout();
        EXPECT_FALSE(testlog::contains("plugged out with"));
    }
}

// Was: an erase step erased four sectors in one poll, each waited for to
// the end: with sectors that take seconds the poller was held for many.
// A poll now holds the poller half a second or so; the load reads
// transferring and goes on at the next poll, a sector erase that outlasts
// polls is waited for and never started again, and the load completes.  A
// loader busy for good fails the load after the overall bound.
TEST_F(AlteraLoader, ASlowOrBusyFlashHoldsAPollHalfASecondAtMost)
{
    constexpr int64_t POLL_MS = 600;
    two_images();
    ASSERT_EQ(0, plugin());
    am->erase_polls = 1500;  // 1.5 s a sector
    ASSERT_EQ(0, download(package(member(300000), "3.0")));
    const int erases = am->erases;
    int polls = 0, longest = 0;
    while (req()->status == LOADER_TRANSFERRING && polls < 400) {
        const int64_t start = clock_monotonic_ms();
        e->ops->poll(e);
        longest = std::max(longest, static_cast<int>(clock_monotonic_ms() - start));
        polls++;
        if (polls == 10) {  // while the load runs, the loader busy for a while
            am->busy_forever = true;
            for (int i = 0; i < 3; i++) {
                const uint32_t remaining = req()->remaining;
                e->ops->poll(e);
                EXPECT_EQ(LOADER_TRANSFERRING, req()->status);
                EXPECT_EQ(remaining, req()->remaining);
            }
            am->busy_forever = false;
        }
    }
    EXPECT_EQ(LOADER_COMPLETED, req()->status);
    EXPECT_LE(longest, POLL_MS);
    EXPECT_TRUE(get(62 * A_SECTOR, 300000) == member(300000));
    EXPECT_EQ(fat_entry(300000, 62), fat(2));
    EXPECT_EQ(control_entries(31, 6000, 62, 300000), control());
    // Five sectors of the image and the FAT sector's three erases (clear,
    // record, backup): none started again.
    EXPECT_EQ(1, testlog::count("1.3: Erasing image.\n"));
    EXPECT_EQ(5 + 3, am->erases - erases);

    // Busy for good: the load fails after the overall bound, and the active
    // image stays.
    am->erase_polls = 0;
    e->loader->req->status = LOADER_IDLE;
    ASSERT_EQ(0, download(package(member(1000), "3.1")));
    am->busy_forever = true;
    testlog::clear();
    const int64_t start = clock_monotonic_ms();
    polls = run_download(1000);
    EXPECT_EQ(LOADER_ABORTED, req()->status);
    EXPECT_TRUE(testlog::contains("1.3: gave up after 100000 tries, control=0x01\n"));
    EXPECT_GE(polls, 150);
    EXPECT_LE(clock_monotonic_ms() - start, 110000);
    am->busy_forever = false;
    EXPECT_EQ(1, aloc()->loader.active);
}

// Was: a FAT rewrite owed by a loader that stays busy for good was tried at
// every poll, each try past the overall bound giving up again with its
// line.  Giving up is a lasting condition now: said once, the owed rewrite
// tried again every ten seconds with one look at the loader (no poll held),
// and said once more when the loader answers.
TEST_F(AlteraLoader, AnOwedFatRewriteOnALoaderThatStaysBusyIsSaidOnceAndTriedNowAndThen)
{
    two_images();
    ASSERT_EQ(0, plugin());
    testlog::clear();
    am->busy_forever = true;
    EXPECT_EQ(-1, altera_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    for (int polls = 0; polls < 400 && !testlog::contains("gave up after"); polls++)
        e->ops->poll(e);
    ASSERT_TRUE(testlog::contains("1.3: gave up after 100000 tries, control=0x01\n"));
    for (int pass = 0; pass < 60; pass++) {
        clock.advance_ms(1000);
        const int64_t before = clock_monotonic_ms();
        e->ops->poll(e);
        EXPECT_LE(clock_monotonic_ms() - before, 5);
    }
    EXPECT_EQ(1, testlog::count("gave up after"));
    EXPECT_EQ(1, testlog::count("the FAT sector was erased"));

    // Answering again: not asked before its ten seconds are up, then written.
    am->busy_forever = false;
    e->ops->poll(e);
    EXPECT_FALSE(testlog::contains("the FAT sector is written back"));
    // The command left running takes a few more looks at the loader.
    for (int tries = 0; tries < 10 && !testlog::contains("the FAT sector is written back"); tries++) {
        clock.advance_ms(S3AN_STUCK_RETRY_MS);
        e->ops->poll(e);
    }
    EXPECT_EQ(1, testlog::count("1.3: the loader answers again\n"));
    EXPECT_EQ(1, testlog::count("1.3: the FAT sector is written back.\n"));
    EXPECT_EQ(control_entries(31, 6000, 62, 7000), control());
    EXPECT_EQ(1, aloc()->loader.active);
}

// Was: a reading of the rows that met a flash it could not read (for
// another reason than a busy loader: here the module's window does not
// answer) made every row "erased", so the next download could go into the
// image the module boots.  The rows stay as they were, no download goes
// in while they are unknown, a later poll reads them, and the condition is
// said once when it starts and once when it ends.
TEST_F(AlteraLoader, RowsTheFlashCannotGiveAreKeptAndTakeNoDownload)
{
    two_images();
    ASSERT_EQ(0, plugin());
    testlog::clear();
    am->powered = false;
    altera_kind.read_banks(aloc());
    altera_kind.read_banks(aloc());
    EXPECT_EQ(1, testlog::count("1.3: the flash cannot be read: the banks' rows are kept as they were\n"));
    EXPECT_EQ(NV_BANK_PRIMARY, aloc()->bank[0].Status);
    EXPECT_EQ(NV_BANK_BACKUP, aloc()->bank[1].Status);
    EXPECT_NE(0, download(package(member(1000), "3.1")));
    EXPECT_TRUE(testlog::contains("the banks' rows are not read: no download\n"));
    EXPECT_EQ(1, aloc()->loader.active);

    am->powered = true;
    e->ops->poll(e);
    EXPECT_EQ(1, testlog::count("1.3: the flash reads again: the banks' rows are read\n"));
    EXPECT_EQ(NV_BANK_PRIMARY, aloc()->bank[0].Status);
    EXPECT_EQ(NV_BANK_BACKUP, aloc()->bank[1].Status);
    EXPECT_EQ(0, aloc()->rows_failed);
}

}  // namespace
}  // namespace s3an_test
