// The s3an loader kind on the module model: plug-in, the bank rows, a
// download one step per poll, the commands while it runs, the primary bank,
// the reset, and the recovery after a power cut or a failed write.
#include "s3an_fixture.h"

#include "sbtd/core/seams.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

namespace s3an_test {
namespace {

const bool loader_own_ipc = (sim_private_ipc(), true);

constexpr uint32_t STEP_BYTES = 256 * PAGE;
constexpr uint32_t TOTAL_UNITS = 1025640;
constexpr int ERASE_OPS = 5 + 15;  // five sectors, then fifteen pages
constexpr int WRITE_OPS = SLOT_SIZE / PAGE;

class S3anLoader : public S3anTest {
protected:
    void SetUp() override
    {
        (void)loader_own_ipc;
        S3anTest::SetUp();
    }

    int32_t get(csl_get_int_fn fn, int op = GET_OP_OPER)
    {
        int32_t v = -7;
        EXPECT_EQ(0, fn(e, &v, op));
        return v;
    }

    int download(const SysFirmware &row, int set_op = SET_OP_COMMIT)
    {
        SysFirmware r = row;
        return e->ops->loader_cmd(e, LOADER_CMD_DNLOAD, &r, set_op);
    }

    // The power comes back: the loader starts with its window off.
    void power_back()
    {
        model->powered = true;
        model->regs[0] = 0;
        model->cut_after = -1;
        model->cut_at_control = false;
        model->control_erased = false;
        con_init();
    }

    void replug()
    {
        plugout();
        testlog::clear();
        ASSERT_EQ(0, plugin());
        ASSERT_NE(nullptr, loc());
    }
};

TEST_F(S3anLoader, PluginReadsTheBanksFromTheFlash)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    EXPECT_TRUE(e->flags & 0x800000);
    EXPECT_EQ(nullptr, e->pin);
    EXPECT_EQ(0x41u, getReg(e->pout, 0));
    EXPECT_EQ(0x41, model->regs[0]);
    ASSERT_NE(nullptr, loc());
    EXPECT_EQ(sizeof(s3an_loc), e->loader->kind_size);
    EXPECT_EQ(LOADER_IDLE, req()->status);

    const nv_bank_info &b1 = loc()->bank[0], &b2 = loc()->bank[1];
    EXPECT_EQ(1u, b1.Bank);
    EXPECT_EQ(NV_BANK_PRIMARY, b1.Status);
    EXPECT_STREQ("1.0", b1.Version);
    EXPECT_STREQ("first image", b1.Descr);
    EXPECT_EQ(0x11223344u, b1.Cksum);
    EXPECT_EQ(2u, b2.Bank);
    EXPECT_EQ(NV_BANK_ERASED, b2.Status);

    EXPECT_EQ(2, get(s3an_get_nvarea_banks));
    EXPECT_EQ(1, get(s3an_get_nvarea, GET_OP_ADMIN));
    EXPECT_EQ(2, get(s3an_slot_get_upgradable));
    int32_t v;
    EXPECT_EQ(CSL_NO_DEFAULT, s3an_get_nvarea(e, &v, GET_OP_DEFAULT));
    EXPECT_EQ(CSL_NO_VALUE, s3an_get_nvarea(e, &v, GET_OP_JUMPER));
    EXPECT_EQ(-1, get(s3an_get_nvarea, 7));
    nv_bank_info rows[2];
    EXPECT_EQ(0, s3an_get_nv_area_info(e, rows, 1));
    EXPECT_EQ(0, s3an_get_nv_area_info(e, nullptr, 2));
    ASSERT_EQ(2, s3an_get_nv_area_info(e, rows, 2));
    EXPECT_EQ(0, memcmp(rows, loc()->bank, sizeof rows));
    manageable(false);
    EXPECT_EQ(1, get(s3an_slot_get_upgradable));
}

TEST_F(S3anLoader, ALoaderThatDoesNotAnswerDisablesUpgrades)
{
    model->flash.status = 0x1C;
    ASSERT_EQ(0, plugin());
    EXPECT_TRUE(testlog::contains("1.3: unable to read flash status!\n"));
    EXPECT_TRUE(testlog::contains("1.3: firmware upgrade disabled.\n"));
    EXPECT_EQ(nullptr, e->loader);
    EXPECT_EQ(0, get(s3an_get_nvarea_banks));
    EXPECT_EQ(1, get(s3an_slot_get_upgradable));
    nv_bank_info rows[2];
    EXPECT_EQ(0, s3an_get_nv_area_info(e, rows, 2));
    int32_t v;
    EXPECT_EQ(-1, s3an_get_nvarea(e, &v, GET_OP_ADMIN));
    EXPECT_EQ(CSL_NO_DEFAULT, s3an_get_nvarea(e, &v, GET_OP_DEFAULT)) << "a failed default is logged at every read";
    EXPECT_EQ(CSL_NO_VALUE, s3an_get_nvarea(e, &v, GET_OP_JUMPER));
    EXPECT_EQ(-1, s3an_set_nvarea(e, 1, SET_OP_COMMIT));
    EXPECT_EQ(-1, download(package(fpga_image(2))));
    EXPECT_EQ(-1, s3an_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
}

TEST_F(S3anLoader, UnreadableControlPageMakesTheFirstBankPrimary)
{
    put_slot(1, slot_bytes(meta_page("1.0", "first image", 1), fpga_image(1)));
    put_control(bytes(PAGE, 0xFF));
    model->loader_status = 0x02;
    ASSERT_EQ(0, plugin());
    EXPECT_TRUE(testlog::contains("1.3: FIRMWARE: Control sector checksum error!\n"));
    EXPECT_TRUE(testlog::contains("1.3: Error: control sector bad checksum got ff, wanted f4\n"));
    EXPECT_TRUE(testlog::contains("1.3: Active bank unknown, assuming first bank.\n"));
    EXPECT_EQ(1, get(s3an_get_nvarea, GET_OP_ADMIN));
    EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[0].Status);
    EXPECT_EQ(NV_BANK_ERASED, loc()->bank[1].Status);
}

TEST_F(S3anLoader, ADownloadWritesTheOtherBankOneStepPerPoll)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    SysFirmware row = package(fpga_image(2), "A5");
    ASSERT_EQ(0, download(row));
    EXPECT_EQ(LOADER_TRANSFERRING, req()->status);
    EXPECT_EQ(TOTAL_UNITS, req()->total);
    EXPECT_EQ(TOTAL_UNITS, req()->remaining);
    EXPECT_EQ(NV_BANK_BUSY, loc()->bank[1].Status);
    EXPECT_STREQ(row.Filename, req()->row.Filename);
    EXPECT_TRUE(testlog::contains("1.3: starting download to bank 2.\n"));

    int polls = 0;
    while (req()->status == LOADER_TRANSFERRING && polls < 100) {
        uint32_t before = req()->remaining;
        testlog::clear();
        e->ops->poll(e);
        polls++;
        EXPECT_LE(before - req()->remaining, STEP_BYTES);
        EXPECT_EQ(testlog::contains("1.3: Download finished.\n"), req()->status == LOADER_COMPLETED);
    }
    EXPECT_EQ(LOADER_COMPLETED, req()->status);
    EXPECT_EQ(0u, req()->remaining);
    EXPECT_EQ(3 * 6 + 1, polls);  // six steps of each phase, then the finish

    bytes expected = slot_bytes(meta_page("A5", "second image", 0xCAFEF00D), fpga_image(2));
    EXPECT_TRUE(flash(SLOT2, SLOT_SIZE) == expected);
    const nv_bank_info &b2 = loc()->bank[1];
    EXPECT_EQ(NV_BANK_BACKUP, b2.Status);
    EXPECT_STREQ("A5", b2.Version);
    EXPECT_STREQ("second image", b2.Descr);
    EXPECT_EQ(0xCAFEF00Du, b2.Cksum);
    EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[0].Status);

    SysLoaderRow session;
    ASSERT_EQ(0, loader_get_sess_struct(e, &session));
    EXPECT_EQ(100u, session.Progress);

    // The running FPGA's version names its bank, whatever its case.
    __setReg(e->pout, VERSION_REG, 0xA5);
    EXPECT_EQ(2, get(s3an_get_nvarea));
    // The read-only copy, which clients read, answers the same.
    element_tree *copy = nullptr;
    copySbtnixTree(&copy, tree);
    element *c = GetElementAt(copy, &e->loc);
    ASSERT_NE(nullptr, c);
    int32_t v = -7;
    EXPECT_EQ(0, s3an_get_nvarea(c, &v, GET_OP_OPER));
    EXPECT_EQ(2, v);
    EXPECT_EQ(0, s3an_get_nvarea(c, &v, GET_OP_ADMIN));
    EXPECT_EQ(get(s3an_get_nvarea, GET_OP_ADMIN), v);
    destroySbtnixTree(copy);
    __setReg(e->pout, VERSION_REG, 0x10);
    EXPECT_EQ(0, get(s3an_get_nvarea));

    testlog::clear();
    EXPECT_EQ(0, s3an_set_nvarea(e, 2, SET_OP_COMMIT));
    EXPECT_TRUE(testlog::contains("1.3: bank 2 is now primary.\n"));
    EXPECT_EQ(control_page(SLOT2), flash(CONTROL, PAGE));
    EXPECT_EQ(1, model->reboots);
    EXPECT_EQ(2, get(s3an_get_nvarea, GET_OP_ADMIN));

    // The rows follow the committed bank: the next download goes into
    // bank 1, never into the image the module boots.
    EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[1].Status);
    EXPECT_EQ(NV_BANK_BACKUP, loc()->bank[0].Status);
    power_back();  // back from its reboot
    model->boot_left = 0;
    testlog::clear();
    ASSERT_EQ(0, download(package(fpga_image(3), "A6")));
    EXPECT_TRUE(testlog::contains("1.3: starting download to bank 1.\n"));
    EXPECT_EQ(LOADER_COMPLETED, (run_download(), req()->status));
    EXPECT_TRUE(flash(SLOT2, SLOT_SIZE) == expected);
}

TEST_F(S3anLoader, CommandsWhileADownloadRuns)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    SysFirmware row = package(fpga_image(2));
    ASSERT_EQ(0, download(row));
    e->ops->poll(e);
    testlog::clear();

    EXPECT_EQ(0, on_copy([&] { return download(row, SET_OP_CHECK); }));
    EXPECT_EQ(-1, download(row));
    EXPECT_TRUE(testlog::contains("1.3: already loading!\n"));
    EXPECT_EQ(-1, s3an_loader_cmd(e, LOADER_CMD_RELOAD, nullptr, SET_OP_CHECK));
    EXPECT_TRUE(testlog::contains("1.3: loading, ignored reload command.\n"));
    // No client stops the download: its stop is refused at the check.
    EXPECT_EQ(CSL_REFUSED, s3an_loader_cmd(e, LOADER_CMD_STOP, nullptr, SET_OP_CHECK));
    EXPECT_EQ(CSL_REFUSED, s3an_loader_cmd(e, 6, nullptr, SET_OP_CHECK));

    // A swap would make the bank being written primary.  Was: it was
    // carried out, and a cut load then left the only whole image backup.
    const bytes control = flash(CONTROL, PAGE);
    EXPECT_EQ(CSL_REFUSED, s3an_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    EXPECT_EQ(CSL_REFUSED,
              off_poller([&] { return s3an_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_CHECK); }));
    EXPECT_EQ("Slot is loading, ignored swap-primary command.\n", msg());
    elem_msg_free(e);
    EXPECT_EQ(control, flash(CONTROL, PAGE));
    EXPECT_EQ(0, model->reboots);

    // setNVArea would reboot the module in the middle of the download.
    EXPECT_EQ(CSL_REFUSED, s3an_set_nvarea(e, 1, SET_OP_COMMIT));
    EXPECT_EQ("", msg());
    EXPECT_EQ(CSL_REFUSED, off_poller([&] { return on_copy([&] { return s3an_set_nvarea(e, 1, SET_OP_CHECK); }); }));
    EXPECT_EQ("Slot is loading, ignored NV area command.\n", msg());
    elem_msg_free(e);
    EXPECT_EQ(0, s3an_set_nvarea(e, 1, SET_OP_SUPPORTED));

    EXPECT_EQ(CSL_REFUSED, s3an_slot_set_reset(e, 7, SET_OP_CHECK));
    EXPECT_EQ(CSL_REFUSED, s3an_slot_set_reset(e, 5, SET_OP_COMMIT));
    EXPECT_EQ("", msg());
    EXPECT_EQ(CSL_REFUSED, off_poller([&] { return s3an_slot_set_reset(e, 5, SET_OP_CHECK); }));
    EXPECT_EQ("Slot is loading, ignored reset command.\n", msg());
    EXPECT_EQ(0, model->reboots);

    run_download();
    EXPECT_EQ(LOADER_COMPLETED, req()->status);
    EXPECT_EQ(0, s3an_slot_set_reset(e, 5, SET_OP_COMMIT));
    EXPECT_EQ(0, s3an_loader_cmd(e, LOADER_CMD_RELOAD, nullptr, SET_OP_COMMIT));
    EXPECT_TRUE(testlog::contains("1.3: reloading FPGA!\n"));
    EXPECT_EQ(2, model->reboots);
    manageable(false);
    EXPECT_EQ(CSL_REFUSED, s3an_slot_set_reset(e, 5, SET_OP_COMMIT));
    EXPECT_EQ(CSL_REFUSED, s3an_set_nvarea(e, 1, SET_OP_SUPPORTED));
    EXPECT_EQ(CSL_REFUSED, s3an_loader_cmd(e, LOADER_CMD_NONE, nullptr, SET_OP_CHECK));
}

// The daemon ending stops a download the way a failed step ends it: the
// module's loader is finished and the session reads aborted.  Was: refused,
// and the load was cut in the middle with the loader left on.
TEST_F(S3anLoader, TheDaemonsOwnStopEndsADownloadAsAFailedStepDoes)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    ASSERT_EQ(0, download(package(fpga_image(2))));
    e->ops->poll(e);
    ASSERT_EQ(LOADER_TRANSFERRING, req()->status);
    testlog::clear();
    EXPECT_EQ(1u, loader_running(true));
    EXPECT_EQ(LOADER_ABORTED, req()->status);
    EXPECT_TRUE(testlog::contains("1.3: Aborting download!\n"));
    EXPECT_EQ(0u, loader_running(false));
    // Nothing to stop any more.
    EXPECT_EQ(CSL_REFUSED, s3an_loader_cmd(e, LOADER_CMD_STOP, nullptr, SET_OP_COMMIT));
}

// Was: a module plugged out and in again while it loaded (the element
// kept, as a swap seen by its mark keeps it) got a fresh session: the row
// read Idle, progress 0, as if no load had run.  It reads Aborted, with
// the progress the load reached.
TEST_F(S3anLoader, ALoadCutByAPlugInAgainReadsAborted)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    ASSERT_EQ(0, download(package(fpga_image(2))));
    e->ops->poll(e);
    e->ops->poll(e);
    ASSERT_EQ(LOADER_TRANSFERRING, req()->status);
    SysLoaderRow before;
    ASSERT_EQ(0, loader_get_sess_struct(e, &before));
    ASSERT_GT(before.Progress, 0u);
    testlog::clear();
    e->ops->plugout(e);
    ASSERT_EQ(0, plugin());
    EXPECT_TRUE(testlog::contains("1.3: Aborting download!\n"));
    SysLoaderRow after;
    ASSERT_EQ(0, loader_get_sess_struct(e, &after));
    EXPECT_EQ(LOADER_ABORTED, after.Status);
    EXPECT_EQ(before.Progress, after.Progress);
    EXPECT_EQ(before.FileId, after.FileId);
    EXPECT_EQ(LOADER_SUPPORTED, after.Ack);
    // A load the row no longer shows running can start again.
    ASSERT_EQ(0, download(package(fpga_image(2))));
    EXPECT_EQ(LOADER_TRANSFERRING, req()->status);
}

TEST_F(S3anLoader, SwapAlternatesTheBanks)
{
    bank1_primary();
    put_slot(2, slot_bytes(meta_page("0.9", "old", 9), fpga_image(3)));
    ASSERT_EQ(0, plugin());
    EXPECT_EQ(NV_BANK_BACKUP, loc()->bank[1].Status);
    EXPECT_EQ(0, s3an_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    EXPECT_EQ(2, get(s3an_get_nvarea, GET_OP_ADMIN));
    EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[1].Status);
    EXPECT_EQ(NV_BANK_BACKUP, loc()->bank[0].Status);
    EXPECT_EQ(0, s3an_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    EXPECT_EQ(control_page(0), flash(CONTROL, PAGE));
    EXPECT_EQ(CSL_REFUSED, s3an_set_nvarea(e, 3, SET_OP_COMMIT));
}

TEST_F(S3anLoader, AVerifyMismatchAbortsAndRereadsTheRows)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    model->flip_at = SLOT2 + 5000;
    ASSERT_EQ(0, download(package(fpga_image(2))));
    run_download();
    EXPECT_EQ(LOADER_ABORTED, req()->status);
    // The row shows the progress reached: erase and write, not the verify.
    SysLoaderRow aborted;
    ASSERT_EQ(0, loader_get_sess_struct(e, &aborted));
    EXPECT_GE(aborted.Progress, 66u);
    EXPECT_LT(aborted.Progress, 100u);
    EXPECT_TRUE(testlog::contains("1.3: Compare fail @ 4752 (0x1290)\n"));
    int dumps = 0;
    for (const testlog::Line &l : testlog::lines())
        if (l.level == LOG_DEBUG && (l.text.rfind("rev:\n", 0) == 0 || l.text.rfind("flash:\n", 0) == 0))
            dumps++;
    EXPECT_EQ(2, dumps);
    EXPECT_TRUE(testlog::contains("1.3: Image and flash do not match! Please try loading again!\n"));
    EXPECT_TRUE(testlog::contains("1.3: Aborting download!\n"));
    EXPECT_TRUE(testlog::contains("1.3: Download finished.\n"));
    EXPECT_EQ(NV_BANK_BACKUP, loc()->bank[1].Status);
    EXPECT_EQ(nullptr, loc()->loader.image);
    testlog::clear();
    ASSERT_EQ(0, download(package(fpga_image(2))));
    EXPECT_TRUE(testlog::contains("1.3: starting download to bank 2.\n"));
}

TEST_F(S3anLoader, ADownloadThatCannotStartReadsAborted)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    SysFirmware no_fpga = package(fpga_image(2));
    no_fpga.Filename[strlen(no_fpga.Filename) - 4] = 0;
    snprintf(no_fpga.Filename + strlen(no_fpga.Filename), 16, "%s", "-other.rev");
    pkg::write(no_fpga.Filename, pkg::package({{.name = "other.bin", .data = fpga_image(2)}}));
    struct {
        const char *name;
        bool no_bank;
        SysFirmware row;
        const char *text;
    } cases[] = {
        {"no bank to take it", true, package(fpga_image(2)), "1.3: -1 invalid image.\n"},
        {"an image too short", false, package(bytes(1000, 0x11)), "1.3: error reading fpga image from REV file!\n"},
        {"no fpga.bin", false, no_fpga, "1.3: Unable to open /"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.no_bank)
            loc()->bank[1].Status = NV_BANK_PRIMARY;
        testlog::clear();
        EXPECT_EQ(-1, download(c.row));
        EXPECT_TRUE(testlog::contains(c.text));
        EXPECT_EQ(c.no_bank, testlog::contains("1.3: Unable to figure out which bank to download to!\n"));
        EXPECT_EQ(LOADER_ABORTED, req()->status);
        SysLoaderRow row;
        ASSERT_EQ(0, loader_get_sess_struct(e, &row));
        EXPECT_EQ(0u, row.Progress) << "nothing of it was done";
        EXPECT_EQ(S3AN_STEP_NONE, loc()->loader.step);
        EXPECT_EQ(NV_BANK_ERASED, loc()->bank[1].Status);
    }
}

TEST_F(S3anLoader, PowerCutsLeaveTheActiveSlotRunning)
{
    struct {
        const char *name;
        int ops;                   // flash operations of the download before the cut
        uint32_t bank2_status;     // at the next plug-in
        const char *bank2_version;
    } cases[] = {
        {"during the erase", 2, NV_BANK_ERASED, ""},
        {"during the write", ERASE_OPS + 100, NV_BANK_ERASED, ""},
        {"during the verify", ERASE_OPS + WRITE_OPS, NV_BANK_BACKUP, "2.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill();
        bank1_primary();
        put_slot(2, slot_bytes(meta_page("0.9", "old", 9), fpga_image(3)));
        ASSERT_EQ(0, plugin());
        ASSERT_EQ(0, download(package(fpga_image(2))));
        model->cut_after = model->flash_ops + c.ops;
        run_download();
        EXPECT_EQ(LOADER_ABORTED, req()->status);
        power_back();
        replug();
        EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[0].Status);
        EXPECT_EQ(c.bank2_status, loc()->bank[1].Status);
        EXPECT_STREQ(c.bank2_version, loc()->bank[1].Version);
        EXPECT_EQ(control_page(0), flash(CONTROL, PAGE));
        ASSERT_EQ(0, download(package(fpga_image(2))));
        EXPECT_TRUE(testlog::contains("1.3: starting download to bank 2.\n"));
        plugout();
    }
}

TEST_F(S3anLoader, NothingOfTheSessionOutlivesIt)
{
    for (const session_end &how : session_ends) {
        SCOPED_TRACE(how.name);
        fill();
        bank1_primary();
        ASSERT_EQ(0, plugin());
        if (how.downloading) {
            ASSERT_EQ(0, download(package(fpga_image(2))));
            e->ops->poll(e);
            ASSERT_EQ(LOADER_TRANSFERRING, req()->status);
            ASSERT_NE(nullptr, loc()->loader.image);
        }
        EXPECT_FALSE(end_session(how));
    }
}

TEST_F(S3anLoader, ACutAtTheControlPageIsMendedBySettingTheBankAgain)
{
    bank1_primary();
    put_slot(2, slot_bytes(meta_page("0.9", "old", 9), fpga_image(3)));
    ASSERT_EQ(0, plugin());
    model->cut_at_control = true;
    EXPECT_EQ(-1, s3an_set_nvarea(e, 2, SET_OP_COMMIT));
    EXPECT_TRUE(testlog::contains("1.3: Unable to set active firmware\n"));
    EXPECT_EQ(0, model->reboots);
    power_back();
    replug();
    EXPECT_TRUE(testlog::contains("1.3: Active bank unknown, assuming first bank.\n"));
    EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[0].Status);
    EXPECT_EQ(NV_BANK_BACKUP, loc()->bank[1].Status);
    EXPECT_EQ(0, s3an_set_nvarea(e, 2, SET_OP_COMMIT));
    EXPECT_EQ(control_page(SLOT2), flash(CONTROL, PAGE));
}

TEST_F(S3anLoader, APageThatKeepsFailingItsSumEndsTheDownload)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    ASSERT_EQ(0, download(package(fpga_image(2))));
    for (int i = 1; i <= 100; i++)
        model->sum_error_writes.insert(10 + i);
    run_download();
    EXPECT_EQ(LOADER_ABORTED, req()->status);
    EXPECT_TRUE(testlog::contains("1.3: Error writing image to flash!\n"));
    EXPECT_EQ(1, get(s3an_get_nvarea, GET_OP_ADMIN));
    EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[0].Status);
    EXPECT_EQ(NV_BANK_ERASED, loc()->bank[1].Status);
    EXPECT_EQ(control_page(0), flash(CONTROL, PAGE));
}

// A flash that stays busy holds a poll for half a second at most: the
// poller goes on to the other slots, the row reads transferring with its
// progress, and the load goes on once the flash is free, or fails after
// the overall bound.
TEST_F(S3anLoader, ABusyFlashHoldsAPollHalfASecondAtMost)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    ASSERT_EQ(0, download(package(fpga_image(2))));
    while (req()->remaining > TOTAL_UNITS / 2)  // into the write step
        e->ops->poll(e);
    const uint32_t remaining = req()->remaining;
    SysLoaderRow before;
    ASSERT_EQ(0, loader_get_sess_struct(e, &before));
    model->busy_forever = true;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const int64_t start = clock_monotonic_ms();
        e->ops->poll(e);
        EXPECT_LE(clock_monotonic_ms() - start, 600);
        EXPECT_EQ(LOADER_TRANSFERRING, req()->status);
        EXPECT_EQ(remaining, req()->remaining);
        SysLoaderRow row;
        ASSERT_EQ(0, loader_get_sess_struct(e, &row));
        EXPECT_EQ(LOADER_TRANSFERRING, row.Status);
        EXPECT_EQ(before.Progress, row.Progress);
        EXPECT_GT(row.Progress, 0u);
    }
    model->busy_forever = false;
    run_download();
    EXPECT_EQ(LOADER_COMPLETED, req()->status);
    EXPECT_TRUE(flash(SLOT2, SLOT_SIZE) == slot_bytes(meta_page("2.0", "second image", 0xCAFEF00D), fpga_image(2)));

    // Busy for good: the load fails after the overall bound, in some two
    // hundred polls of half a second, and the banks stay as they were.
    ASSERT_EQ(0, download(package(fpga_image(3), "A6")));
    e->ops->poll(e);
    model->busy_forever = true;
    testlog::clear();
    const int64_t start = clock_monotonic_ms();
    const int polls = run_download(1000);
    EXPECT_EQ(LOADER_ABORTED, req()->status);
    EXPECT_TRUE(testlog::contains("1.3: Error: loader still busy after 100 s!\n"));
    EXPECT_GE(polls, 150);
    EXPECT_LE(clock_monotonic_ms() - start, 110000);
    model->busy_forever = false;
    EXPECT_EQ(1, get(s3an_get_nvarea, GET_OP_ADMIN));
}

// Was: outside a download a loader that stayed busy held the poller the
// whole overall bound (100 s) at the plug-in, a swap and an NV area commit.
// Each now gives up after about a second; a loader busy no more works again.
TEST_F(S3anLoader, ABusyLoaderHoldsAPlugInASwapOrACommitASecondOrSo)
{
    constexpr int64_t CALL_WITH_ROWS_MS = 2 * S3AN_CALL_MS + 500;  // the call, then the bank rows
    bank1_primary();
    model->busy_forever = true;
    int64_t start = clock_monotonic_ms();
    ASSERT_EQ(0, plugin());
    EXPECT_LE(clock_monotonic_ms() - start, CALL_WITH_ROWS_MS);
    EXPECT_TRUE(testlog::contains("1.3: firmware upgrade disabled.\n"));
    model->busy_forever = false;
    replug();

    model->busy_forever = true;
    start = clock_monotonic_ms();
    EXPECT_NE(0, s3an_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    EXPECT_LE(clock_monotonic_ms() - start, CALL_WITH_ROWS_MS);
    start = clock_monotonic_ms();
    EXPECT_EQ(-1, s3an_set_nvarea(e, 1, SET_OP_COMMIT));
    EXPECT_LE(clock_monotonic_ms() - start, CALL_WITH_ROWS_MS);
    EXPECT_FALSE(testlog::contains("still busy after 100 s"));

    model->busy_forever = false;
    EXPECT_EQ(0, s3an_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    EXPECT_EQ(2, get(s3an_get_nvarea, GET_OP_ADMIN));
}

// Was: a swap or a commit that gave up on a busy loader after the control
// page's erase left the flash naming no bank: a reboot or a fresh loader
// found the active bank unknown, and the rows read while busy showed the
// primary bank erased (a download could go into it).  The flash is owed
// the page as it was; the slot's polls write it back once the loader
// answers, and the rows stay.
TEST_F(S3anLoader, AControlPageRewriteGivenUpAfterItsEraseIsWrittenBackAtAPoll)
{
    constexpr int64_t POLL_MS = 600;
    const struct {
        const char *name;
        int (*change)(element *e);
    } changes[] = {
        {"swap", [](element *x) { return s3an_loader_cmd(x, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT); }},
        {"commit", [](element *x) { return s3an_set_nvarea(x, 2, SET_OP_COMMIT); }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        fill();
        bank1_primary();
        put_slot(2, slot_bytes(meta_page("0.9", "old", 9), fpga_image(3)));
        ASSERT_EQ(0, plugin());
        testlog::clear();
        model->control_erased = false;
        model->busy_forever = true;
        EXPECT_EQ(-1, c.change(e));
        ASSERT_TRUE(model->control_erased);
        EXPECT_TRUE(testlog::contains("1.3: the control page was erased and is not written back yet\n"));
        EXPECT_EQ(1, get(s3an_get_nvarea, GET_OP_ADMIN));
        EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[0].Status);
        EXPECT_EQ(NV_BANK_BACKUP, loc()->bank[1].Status);
        EXPECT_EQ(0, model->reboots);

        // Still busy: the poll gives up again, held half a second or so.
        const int64_t start = clock_monotonic_ms();
        e->ops->poll(e);
        EXPECT_LE(clock_monotonic_ms() - start, POLL_MS);
        EXPECT_EQ(1, testlog::count("the control page was erased"));
        EXPECT_EQ(bytes(PAGE, 0xFF), flash(CONTROL, PAGE));

        model->busy_forever = false;
        e->ops->poll(e);
        EXPECT_TRUE(testlog::contains("1.3: the control page is written back.\n"));
        EXPECT_EQ(control_page(0), flash(CONTROL, PAGE));

        // A fresh loader reading the flash agrees.
        replug();
        EXPECT_FALSE(testlog::contains("Active bank unknown"));
        EXPECT_EQ(1, get(s3an_get_nvarea, GET_OP_ADMIN));
        EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[0].Status);
        EXPECT_EQ(NV_BANK_BACKUP, loc()->bank[1].Status);
        plugout();
        EXPECT_FALSE(testlog::contains("plugged out with"));
    }
}

// Was: a step cut short by a sector erase slower than the step's half
// second started that erase again at the next poll, and again: the load
// never went on.  The erase left running is waited for and counted.
TEST_F(S3anLoader, ASectorEraseSlowerThanAPollIsWaitedForNotStartedAgain)
{
    bank1_primary();
    ASSERT_EQ(0, plugin());
    model->erase_polls = 1500;  // 1.5 s a sector
    ASSERT_EQ(0, download(package(fpga_image(2))));
    const int erases = model->erases;
    int polls = 0, longest = 0;
    while (req()->status == LOADER_TRANSFERRING && polls < 2000) {
        const int64_t start = clock_monotonic_ms();
        e->ops->poll(e);
        longest = std::max(longest, static_cast<int>(clock_monotonic_ms() - start));
        polls++;
    }
    EXPECT_EQ(LOADER_COMPLETED, req()->status);
    EXPECT_LE(longest, 600);
    EXPECT_EQ(5, model->erases - erases);  // the slot's five whole sectors, each once
    EXPECT_EQ(1, testlog::count("1.3: Erasing image.\n"));
    EXPECT_TRUE(flash(SLOT2, SLOT_SIZE) == slot_bytes(meta_page("2.0", "second image", 0xCAFEF00D), fpga_image(2)));
}

// Was: a plug-in that met a busy loader ran without upgrades until the
// module was plugged in again.  The set-up is tried again at the slot's
// polls (each about a second at most, said once) and the session is made
// once the loader answers; a plug-out ends the tries.
TEST_F(S3anLoader, ALoaderBusyAtPlugInIsTakenUpOnceItAnswers)
{
    bank1_primary();
    model->busy_forever = true;
    ASSERT_EQ(0, plugin());
    EXPECT_EQ(nullptr, loc());
    for (int i = 0; i < 3; i++) {
        const int64_t start = clock_monotonic_ms();
        e->ops->poll(e);
        EXPECT_LE(clock_monotonic_ms() - start, S3AN_CALL_MS + 500);
        EXPECT_EQ(nullptr, loc());
    }
    EXPECT_EQ(1, testlog::count("firmware upgrade disabled"));
    EXPECT_FALSE(testlog::contains("unable to read flash status"));
    model->busy_forever = false;
    e->ops->poll(e);
    ASSERT_NE(nullptr, loc());
    EXPECT_TRUE(testlog::contains("1.3: the loader answers again, firmware upgrade enabled.\n"));
    EXPECT_EQ(1, get(s3an_get_nvarea, GET_OP_ADMIN));
    int32_t upgradable = 0;
    EXPECT_EQ(0, s3an_slot_get_upgradable(e, &upgradable, GET_OP_OPER));
    EXPECT_EQ(2, upgradable);

    // Plugged out while the loader is busy: the tries end with the module.
    plugout();
    model->busy_forever = true;
    ASSERT_EQ(0, plugin());
    e->ops->plugout(e);
    model->busy_forever = false;
    testlog::clear();
    e->ops->poll(e);
    EXPECT_EQ(nullptr, e->loader);
    EXPECT_FALSE(testlog::contains("firmware upgrade enabled"));
}

TEST_F(S3anLoader, TheLoaderConnectionAndTheProxyEngine)
{
    EXPECT_EQ(0, s3an_pe_slot_con_open(e, S3AN_CON_LOADER));
    EXPECT_EQ(0x41, model->regs[0]);
    EXPECT_EQ(0, s3an_pe_slot_con_close(e, S3AN_CON_LOADER));
    EXPECT_EQ(0, model->regs[0]);
    // Port 2's pluggable bus: the engine prepared and the port selected.
    EXPECT_EQ(0, s3an_pe_slot_con_open(e, 0x4001));
    EXPECT_EQ(25, model->regs[4]);
    EXPECT_EQ(1, model->regs[0]);
    EXPECT_EQ(0, vx520_default_pe_slot_con_close(e, 0x4001));
    EXPECT_EQ(0, model->regs[4]);
    EXPECT_EQ(0, model->regs[0]);
    EXPECT_EQ(0, s3an_pe_slot_con_open(e, 1));
    EXPECT_EQ(0, default_asbt_slot_plugin(e));
    EXPECT_EQ(nullptr, e->pin);
}

// Was: a control page rewrite owed by a loader that stays busy for good was
// tried at every poll, each try past the overall bound failing again with
// its line.  It is a lasting condition now: said once, tried again every
// ten seconds with one look at the loader (no poll held), and said once
// more when the loader answers.
TEST_F(S3anLoader, AnOwedControlRewriteOnALoaderThatStaysBusyIsSaidOnceAndTriedNowAndThen)
{
    bank1_primary();
    put_slot(2, slot_bytes(meta_page("0.9", "old", 9), fpga_image(3)));
    ASSERT_EQ(0, plugin());
    testlog::clear();
    model->busy_forever = true;
    EXPECT_EQ(-1, s3an_loader_cmd(e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    for (int polls = 0; polls < 400 && !testlog::contains("still busy after"); polls++)
        e->ops->poll(e);
    ASSERT_TRUE(testlog::contains("1.3: Error: loader still busy after 100 s!\n"));
    for (int pass = 0; pass < 60; pass++) {
        clock.advance_ms(1000);
        const int64_t before = clock_monotonic_ms();
        e->ops->poll(e);
        EXPECT_LE(clock_monotonic_ms() - before, 5);
    }
    EXPECT_EQ(1, testlog::count("still busy after"));
    EXPECT_EQ(1, testlog::count("the control page was erased"));

    // Answering again: not asked before its ten seconds are up, then written.
    model->busy_forever = false;
    e->ops->poll(e);
    EXPECT_FALSE(testlog::contains("the control page is written back"));
    // The command left running takes a few more looks at the loader.
    for (int tries = 0; tries < 10 && !testlog::contains("the control page is written back"); tries++) {
        clock.advance_ms(S3AN_STUCK_RETRY_MS);
        e->ops->poll(e);
    }
    EXPECT_EQ(1, testlog::count("1.3: the loader answers again\n"));
    EXPECT_EQ(1, testlog::count("1.3: the control page is written back.\n"));
    EXPECT_EQ(control_page(0), flash(CONTROL, PAGE));
}

// Was: a reading of the rows that met a flash it could not read (for
// another reason than a busy loader: here the module's window does not
// answer) made both rows "erased", so the next download could go into the
// bank the module boots.  The rows stay as they were, no download goes in
// while they are unknown, a later poll reads them, and the condition is
// said once when it starts and once when it ends.
TEST_F(S3anLoader, RowsTheFlashCannotGiveAreKeptAndTakeNoDownload)
{
    bank1_primary();
    put_slot(2, slot_bytes(meta_page("0.9", "old", 9), fpga_image(3)));
    ASSERT_EQ(0, plugin());
    testlog::clear();
    model->powered = false;
    s3an_kind.read_banks(loc());
    s3an_kind.read_banks(loc());
    EXPECT_EQ(1, testlog::count("1.3: the flash cannot be read: the banks' rows are kept as they were\n"));
    EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[0].Status);
    EXPECT_EQ(NV_BANK_BACKUP, loc()->bank[1].Status);
    EXPECT_NE(0, download(package(fpga_image(2))));
    EXPECT_TRUE(testlog::contains("the banks' rows are not read: no download\n"));

    power_back();
    e->ops->poll(e);
    EXPECT_EQ(1, testlog::count("1.3: the flash reads again: the banks' rows are read\n"));
    EXPECT_EQ(NV_BANK_PRIMARY, loc()->bank[0].Status);
    EXPECT_EQ(NV_BANK_BACKUP, loc()->bank[1].Status);
    EXPECT_EQ(0, loc()->rows_failed);
}

}  // namespace
}  // namespace s3an_test
