// The xfl loader kind on the loader model: plug-in, downloads driven by the
// loader state machine and the manual clock, stops, swaps, the bank rows,
// and the recovery from power cuts and failing writes.
#include "xfl_fixture.h"

#include "sbtd/core/seams.h"
#include "simhw/modules/catalogue.h"
#include "../leak_check.h"

#include <numeric>

namespace xflt {
namespace {

const bank_meta old_image = {"FPGA", "1.0", 0x1234};
const bank_meta backup_image = {"FPGA", "0.9", 0x0999};
const bank_meta new_image = {"FPGA", "2.0", 0xBEEF};  // what commit_download writes by default
constexpr uint32_t IMAGE_SIZE = 300 * 1024;

class XflKind : public XflTest {
protected:
    // The image and its sum byte, as a bank holds them.
    static std::vector<uint8_t> stored(std::vector<uint8_t> image)
    {
        image.push_back(static_cast<uint8_t>(std::accumulate(image.begin(), image.end(), 0u)));
        return image;
    }

    SysLoaderRow session(element *e)
    {
        SysLoaderRow row = {};
        EXPECT_EQ(0, loader_get_sess_struct(e, &row));
        return row;
    }

    int stop(element *e) { return xf_l_loader_cmd(e, LOADER_CMD_STOP, nullptr, SET_OP_COMMIT); }
};

TEST_F(XflKind, DownloadsIntoTheBackupBankOnBothVariants)
{
    struct {
        const char *name;
        element *e;
        uint32_t type;
        uint8_t bank1_selector, bank2_selector;
        uint32_t bank2_sector;
        int busy_reads;  // enough for the write step to span polls on the parallel flash
    } cases[] = {
        {"parallel chassis", chassis1, SIM_XFL_PARALLEL, 0xE4, 0x4E, 7, 4},
        {"serial slot", slot3, SIM_XFL_SERIAL, 0x92, 0x29, 9, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        auto l = model(c.e, c.type);
        prime(l.get(), c.bank1_selector, &old_image, &backup_image);
        l->busy_reads = c.busy_reads;
        ASSERT_EQ(0, plugin(c.e));
        xfl_loc *x = xfl(c.e);
        EXPECT_EQ(1u, x->primary);
        EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, x->banks[0].Status);
        EXPECT_EQ(uint32_t{NV_BANK_BACKUP}, x->banks[1].Status);

        std::vector<uint8_t> image = image_of(IMAGE_SIZE, c.type == SIM_XFL_SERIAL);
        write_package(image);
        ASSERT_EQ(0, commit_download(c.e));
        int polls = 0;
        uint32_t progress_seen = 0;
        while (c.e->loader->cmd != LOADER_CMD_NONE && polls++ < 200) {
            ASSERT_EQ(0, con_open(c.e, CON_ID_REGS));
            EXPECT_EQ(0, xfl_loader_poll(c.e));
            uint32_t p = session(c.e).Progress;
            if (p > 0 && p < 100)
                progress_seen = p;
        }
        EXPECT_EQ(uint32_t{LOADER_CMD_NONE}, c.e->loader->cmd);
        if (c.type == SIM_XFL_PARALLEL) {
            EXPECT_GT(polls, 10);  // the write step gave up the poller in between
            EXPECT_GT(progress_seen, 0u);
        }

        EXPECT_EQ(stored(image), l->bytes(c.bank2_sector, 0, IMAGE_SIZE + 1));
        EXPECT_EQ(c.bank2_selector, *l->at(0, 0));
        EXPECT_EQ(meta_record({"FPGA", "2.0", 0xBEEF}), l->bytes(1, 0x200, XFL_META_SIZE));
        EXPECT_EQ(meta_record(old_image), l->bytes(0, 0x200, XFL_META_SIZE));
        EXPECT_EQ(0xFF, *l->at(0, 0x100));
        EXPECT_EQ(2u, x->primary);
        EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, x->banks[1].Status);
        EXPECT_STREQ("2.0", x->banks[1].Version);
        EXPECT_EQ(uint32_t{NV_BANK_BACKUP}, x->banks[0].Status);
        SysLoaderRow row = session(c.e);
        EXPECT_EQ(uint32_t{LOADER_COMPLETED}, row.Status);
        EXPECT_EQ(100u, row.Progress);
        EXPECT_TRUE(testlog::contains("XF_L_DNLOAD_ERASE_REGION (sectors erased = " +
                                      std::to_string(c.type == SIM_XFL_SERIAL ? 7 : 5) + ")\n"));
        EXPECT_TRUE(testlog::contains("'Download Firmware' was successful\n"));
        if (c.type == SIM_XFL_SERIAL) {
            const std::vector<uint8_t> len = {0x00, 0xB0, 0x04};  // 300 KiB, little-endian
            EXPECT_EQ(len, l->bytes(0, 1, 3));
            EXPECT_EQ(len, l->bytes(0, 7, 3));
        }
    }
}

TEST_F(XflKind, StopDuringTheWriteLeavesThePrimary)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    l->busy_reads = 4;
    ASSERT_EQ(0, plugin(chassis1));
    write_package(image_of(IMAGE_SIZE, false));
    ASSERT_EQ(0, commit_download(chassis1));
    ASSERT_TRUE(poll_to_step(chassis1, 5));
    ASSERT_EQ(0, con_open(chassis1, CON_ID_REGS));
    xfl_loader_poll(chassis1);
    LoaderReq *req = chassis1->loader->req;
    ASSERT_GT(req->remaining, 0u);
    ASSERT_LT(req->remaining, req->total);

    ASSERT_EQ(0, stop(chassis1));
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_TRUE(testlog::contains("Firmware download was aborted at:1\n"));
    EXPECT_TRUE(testlog::contains("Chassis 1: Bank 2 corrupt\n"));
    xfl_loc *x = xfl(chassis1);
    EXPECT_EQ(uint32_t{NV_BANK_ERASED}, x->banks[1].Status);
    EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, x->banks[0].Status);
    EXPECT_EQ(1u, x->primary);
    EXPECT_EQ(0xE4, *l->at(0, 0));
    EXPECT_EQ(nullptr, x->region.data);
    EXPECT_EQ(0u, x->step);
    EXPECT_EQ(uint32_t{LOADER_ABORTED}, req->status);
}

// A module pulled in the middle of its download, then the chassis itself:
// each loader holds its image buffer, and each is freed with its element.
TEST_F(XflKind, UnpluggingDuringADownloadKeepsNoBuffer)
{
    struct {
        const char *name;
        element *e;
        uint32_t type;
        uint8_t selector;
    } cases[] = {
        {"serial slot", slot3, SIM_XFL_SERIAL, 0x92},
        {"parallel chassis", chassis1, SIM_XFL_PARALLEL, 0xE4},
    };
    std::vector<std::shared_ptr<sim_xfl_loader>> models;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        models.push_back(model(c.e, c.type));
        prime(models.back().get(), c.selector, &old_image, &backup_image);
        ASSERT_EQ(0, plugin(c.e));
        write_package(image_of(IMAGE_SIZE, c.type == SIM_XFL_SERIAL));
        ASSERT_EQ(0, commit_download(c.e));
        ASSERT_TRUE(poll_to_step(c.e, 5));
        ASSERT_NE(nullptr, xfl(c.e)->region.data);
    }

    drop_element(slot3);
    slot3 = nullptr;
    EXPECT_FALSE(leakcheck::leaked()) << "slot";
    free_poller_tree_root(0);
    chassis1 = nullptr;
    EXPECT_FALSE(leakcheck::leaked()) << "chassis";
}

TEST_F(XflKind, MarkedPrimaryAtPlugInSwapsTheBanks)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    l->set_bytes(0, 0x100, {0xFE});
    EXPECT_EQ(0, plugin(chassis1));
    EXPECT_TRUE(testlog::contains("Chassis 1: Bank 1 corrupt\n"));
    EXPECT_TRUE(testlog::contains("Chassis 1: need to swap banks, current primary (1) is invalid\n"));
    EXPECT_EQ(0x4E, *l->at(0, 0));
    EXPECT_EQ(2, xf_l_get_primary_bank(chassis1));
    EXPECT_EQ(uint32_t{NV_BANK_ERASED}, xfl(chassis1)->banks[0].Status);
    EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, xfl(chassis1)->banks[1].Status);
}

TEST_F(XflKind, PlugInOfASerialSlotTakesTheBanksFromTheSelector)
{
    auto l = model(slot3, SIM_XFL_SERIAL);
    prime(l.get(), 0x82, &old_image, nullptr);
    EXPECT_EQ(0, plugin(slot3));
    xfl_loc *x = xfl(slot3);
    EXPECT_EQ(1u, x->primary);
    EXPECT_EQ(2u, x->bank1_sector);
    EXPECT_EQ(8u, x->bank2_sector);
    EXPECT_TRUE(testlog::contains("Slot 1.3: Updating banks' location, bank1=2, bank2=8\n"));
    EXPECT_EQ(uint32_t{NV_BANK_ERASED}, x->banks[1].Status);
}

TEST_F(XflKind, CatalogueModelAnswersOnItsSlotSegment)
{
    sim_module_desc d;
    d.model = "xfl_loader";
    d.params = {{"serial", 1}};
    std::string error;
    ASSERT_EQ(0, sim_model_check(&d, &error)) << error;
    ASSERT_EQ(0, sim_slot_fill(3, sim_model_create(d), &error)) << error;
    std::shared_ptr<sim_xfl_loader> l = sim_xfl_of_slot(3);
    ASSERT_NE(nullptr, l);
    prime(l.get(), 0x92, &old_image, nullptr);
    EXPECT_EQ(0, plugin(slot3));
    EXPECT_EQ(uint32_t{XFL_SERIAL}, xfl(slot3)->type);
    EXPECT_EQ(1, xf_l_get_primary_bank(slot3));
}

TEST_F(XflKind, PlugInRefusals)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    element *port1 = add(slot3, ELEMENT_PORT, 1, 0);
    EXPECT_EQ(-1, xf_l_plugin(port1));
    EXPECT_EQ(nullptr, port1->loader);
    EXPECT_TRUE(testlog::contains("Error during 'Download FPGA Firmware'\n"));

    EXPECT_EQ(-95, plugin(slot3));  // nothing answers on its segment
    EXPECT_EQ(nullptr, slot3->loader);
    EXPECT_TRUE(testlog::contains("Slot 1.3: Doesn't support 'Download FPGA Firmware'\n"));

    l->regs[65] = 0x00;
    EXPECT_EQ(-95, plugin(chassis1));
    l->regs[65] = 0xFD;
    l->regs[206] = 0x01;
    EXPECT_EQ(-1, plugin(chassis1));  // an erased flash names no primary
    EXPECT_TRUE(testlog::contains("Chassis 1: Status errors found in loader [ffffffff]\n"));
    EXPECT_TRUE(testlog::contains("Chassis 1: Can't find any primary bank\n"));
    EXPECT_NE(nullptr, chassis1->loader);
    // Its rows publish what the metadata read gives: a blank bank erased.
    nv_bank_info blank[2] = {};
    ASSERT_EQ(2, xf_l_get_nv_area_info(chassis1, blank, 2));
    for (const nv_bank_info &row : blank)
        EXPECT_EQ(static_cast<uint32_t>(NV_BANK_ERASED), row.Status) << "bank " << row.Bank;
}

TEST_F(XflKind, NvAreaOperations)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    ASSERT_EQ(0, plugin(chassis1));

    int32_t banks = 0;
    EXPECT_EQ(0, xf_l_get_nvarea_banks(chassis1, &banks, GET_OP_OPER));
    EXPECT_EQ(2, banks);
    EXPECT_EQ(0, xf_l_get_nvarea_banks(slot3, &banks, GET_OP_OPER));
    EXPECT_EQ(0, banks);
    nv_bank_info rows[2] = {};
    EXPECT_EQ(2, xf_l_get_nv_area_info(chassis1, rows, 2));
    EXPECT_STREQ("0.9", rows[1].Version);
    EXPECT_EQ(2u, rows[1].Bank);
    EXPECT_EQ(element_ifindex(chassis1), rows[0].IfIndex);
    EXPECT_EQ(0, xf_l_get_nv_area_info(chassis1, rows, 3));
    EXPECT_EQ(0, xf_l_get_nv_area_info(slot3, rows, 1));

    EXPECT_EQ(2, xf_l_match_active_version(chassis1, "0.9"));
    EXPECT_EQ(1, xf_l_match_active_version(chassis1, "1.0"));
    EXPECT_EQ(0, xf_l_match_active_version(chassis1, "2.0"));
    {
        // The read-only copy, which clients read, answers the same.
        element_tree *copy = nullptr;
        copySbtnixTree(&copy, tree);
        element *c = GetElementAt(copy, &chassis1->loc);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(2, xf_l_match_active_version(c, "0.9"));
        EXPECT_EQ(xf_l_get_primary_bank(chassis1), xf_l_get_primary_bank(c));
        destroySbtnixTree(copy);
    }
    EXPECT_EQ(-1, xf_l_match_active_version(slot3, "1.0"));
    EXPECT_EQ(-1, xf_l_get_primary_bank(slot3));
    snprintf(xfl(chassis1)->banks[1].Version, LOADER_TEXT_SIZE, "Rel-B");
    EXPECT_EQ(2, xf_l_match_active_version(chassis1, "rEL-b"));

    EXPECT_EQ(0, xf_l_set_nvarea(chassis1, 1, SET_OP_SUPPORTED));
    EXPECT_EQ(-1, xf_l_set_nvarea(chassis1, 3, SET_OP_CHECK));
    EXPECT_EQ(0, xf_l_set_nvarea(chassis1, 2, SET_OP_CHECK));
    EXPECT_EQ(-1, xf_l_set_nvarea(slot3, 1, SET_OP_SUPPORTED));

    // The primary bank: refused, and nothing reaches the loader.
    sim_log_clear();
    EXPECT_EQ(-1, xf_l_set_nvarea(chassis1, 1, SET_OP_COMMIT));
    for (const sim_log_entry &e : sim_log())
        EXPECT_EQ(SIM_XFL_SWITCH, e.dev);

    EXPECT_EQ(0, xf_l_set_nvarea(chassis1, 2, SET_OP_COMMIT));
    EXPECT_TRUE(testlog::contains("Chassis 1: Must swap banks to activate backup bank 2\n"));
    EXPECT_TRUE(testlog::contains("xf_l_set_nvarea: calling reload firmware\n"));
    EXPECT_EQ(0x4E, *l->at(0, 0));
    EXPECT_EQ(2, xf_l_get_primary_bank(chassis1));
}

TEST_F(XflKind, SwapAndReloadThroughTheStateMachine)
{
    auto l = model(slot3, SIM_XFL_SERIAL);
    prime(l.get(), 0x92, &old_image, nullptr);
    ASSERT_EQ(0, plugin(slot3));
    // No valid backup: nothing to swap to.
    ASSERT_EQ(0, xf_l_loader_cmd(slot3, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    EXPECT_GT(poll_to_inactive(slot3), 0);
    EXPECT_TRUE(testlog::contains("Slot 1.3: data in bank 2 is invalid can't swap banks\n"));
    EXPECT_EQ(0x92, *l->at(0, 0));

    l->set_bytes(1, 0x200, meta_record(backup_image));
    ASSERT_EQ(0, replug(slot3));
    ASSERT_EQ(0, xf_l_loader_cmd(slot3, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
    EXPECT_GT(poll_to_inactive(slot3), 0);
    EXPECT_EQ(0x29, *l->at(0, 0));
    EXPECT_EQ(2, xf_l_get_primary_bank(slot3));

    ASSERT_EQ(0, xf_l_loader_cmd(slot3, LOADER_CMD_RELOAD, nullptr, SET_OP_COMMIT));
    EXPECT_GT(poll_to_inactive(slot3), 0);
    EXPECT_TRUE(testlog::contains("Slot 1.3: 'Reload Firmware' was successful\n"));
}

// ---- power cuts and failing writes ----------------------------------------------------------

TEST_F(XflKind, CutWhileWritingMarksTheTargetCorrupt)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    ASSERT_EQ(0, plugin(chassis1));
    write_package(image_of(IMAGE_SIZE, false));
    l->cut_sector = 9;
    ASSERT_EQ(0, commit_download(chassis1));
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_FALSE(l->powered);

    l->power_on();
    testlog::clear();
    EXPECT_EQ(0, replug(chassis1));
    EXPECT_TRUE(testlog::contains("Chassis 1: Bank 2 corrupt\n"));
    xfl_loc *x = xfl(chassis1);
    EXPECT_EQ(uint32_t{NV_BANK_ERASED}, x->banks[1].Status);
    EXPECT_EQ(1u, x->primary);
    EXPECT_EQ(0xFF, *l->at(1, 0x200));

    ASSERT_EQ(0, commit_download(chassis1));
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_EQ(2u, xfl(chassis1)->primary);
    EXPECT_EQ(0x4E, *l->at(0, 0));
}

TEST_F(XflKind, CutBetweenControlEraseAndWrite)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    std::vector<uint8_t> backplane(XFL_PAGE_SIZE);
    std::iota(backplane.begin(), backplane.end(), 0);
    l->set_bytes(14, 0, backplane);
    ASSERT_EQ(0, plugin(chassis1));
    write_package(image_of(IMAGE_SIZE, false));
    ASSERT_EQ(0, commit_download(chassis1));
    ASSERT_TRUE(poll_to_step(chassis1, 6));
    l->cut_after = 2;  // bank 2's metadata sector, then the control sector's erase
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_EQ(0xFF, *l->at(0, 0));

    l->power_on();
    testlog::clear();
    EXPECT_EQ(-1, replug(chassis1));
    EXPECT_TRUE(testlog::contains("Chassis 1: Can't find any primary bank\n"));
    ASSERT_NE(nullptr, chassis1->loader);

    // Neither bank is valid: bank 1 is written and becomes primary, and
    // nothing past bank 2's image is erased.
    std::vector<uint8_t> image = image_of(IMAGE_SIZE / 2, false);
    write_package(image);
    ASSERT_EQ(0, commit_download(chassis1));
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_TRUE(testlog::contains("XF_L_DNLOAD_ERASE_REGION (sectors erased = 10)\n"));
    EXPECT_EQ(0xE4, *l->at(0, 0));
    EXPECT_EQ(1, xf_l_get_primary_bank(chassis1));
    EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, xfl(chassis1)->banks[0].Status);
    EXPECT_EQ(stored(image), l->bytes(2, 0, static_cast<uint32_t>(image.size()) + 1));
    EXPECT_EQ(0xFF, *l->at(1, 0x200));
    EXPECT_EQ(0xFF, *l->at(7, 0));
    EXPECT_EQ(backplane, l->bytes(14, 0, XFL_PAGE_SIZE));
}

TEST_F(XflKind, CutBeforeBankTwoMetadataFallsBackToBankOne)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    ASSERT_EQ(0, plugin(chassis1));
    write_package(image_of(IMAGE_SIZE, false));
    ASSERT_EQ(0, commit_download(chassis1));
    ASSERT_TRUE(poll_to_step(chassis1, 6));
    l->cut_after = 4;  // erase of sector 1, control erase and write, bank 1's metadata
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_EQ(0x4E, *l->at(0, 0));

    l->power_on();
    testlog::clear();
    EXPECT_EQ(0, replug(chassis1));
    EXPECT_TRUE(testlog::contains("Bank 2 is blank\n"));
    EXPECT_TRUE(testlog::contains("Chassis 1: need to swap banks, current primary (2) is invalid\n"));
    EXPECT_EQ(0xE4, *l->at(0, 0));
    EXPECT_EQ(1, xf_l_get_primary_bank(chassis1));
    EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, xfl(chassis1)->banks[0].Status);

    ASSERT_EQ(0, commit_download(chassis1));
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_EQ(2, xf_l_get_primary_bank(chassis1));
    EXPECT_EQ(0x4E, *l->at(0, 0));
    EXPECT_EQ(meta_record({"FPGA", "2.0", 0xBEEF}), l->bytes(1, 0x200, XFL_META_SIZE));
}

// The control write used to make bank 2 primary before its old metadata was
// erased: a cut in between named the previous image's Version and Cksum for
// the new image.  A cut at any operation of the last step must leave a
// primary whose row describes what its bank holds.
TEST_F(XflKind, CutAtAnyPointOfTheLastStepLeavesATruePrimary)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    bool completed = false;
    for (int cut = 1; cut <= 12 && !completed; cut++) {
        SCOPED_TRACE("cut after operation " + std::to_string(cut) + " of the last step");
        testlog::clear();
        std::fill(l->flash.begin(), l->flash.end(), 0xFF);
        prime(l.get(), 0xE4, &old_image, &backup_image);
        ASSERT_EQ(0, replug(chassis1));
        write_package(image_of(IMAGE_SIZE, false));
        ASSERT_EQ(0, commit_download(chassis1));
        ASSERT_TRUE(poll_to_step(chassis1, 6));
        l->cut_after = cut;
        EXPECT_GT(poll_to_inactive(chassis1), 0);
        completed = l->powered;
        l->cut_after = 0;
        l->power_on();
        uint8_t control = *l->at(0, 0);

        testlog::clear();
        int rc = replug(chassis1);
        xfl_loc *x = xfl(chassis1);
        ASSERT_NE(nullptr, x);
        if (control == 0xFF) {
            // Between the control sector's erase and its write: no primary
            // until the next download.
            EXPECT_EQ(-1, rc);
            EXPECT_TRUE(testlog::contains("Chassis 1: Can't find any primary bank\n"));
        } else {
            EXPECT_EQ(0, rc);
        }
        // Bank 1 may have lost its metadata with the control sector; a bank
        // that reads valid names what it holds.
        const bank_meta *holds[] = {&old_image, &new_image};
        for (int bank = 1; bank <= 2; bank++) {
            const nv_bank_info &row = x->banks[bank - 1];
            if (row.Status == NV_BANK_PRIMARY || row.Status == NV_BANK_BACKUP) {
                SCOPED_TRACE("bank " + std::to_string(bank));
                EXPECT_STREQ(holds[bank - 1]->version, row.Version);
                EXPECT_EQ(holds[bank - 1]->cksum, row.Cksum);
            }
        }
        if (control == 0x4E && x->primary == 1) {
            EXPECT_TRUE(testlog::contains("Chassis 1: need to swap banks, current primary (2) is invalid\n"));
        }

        // The next download leaves a good primary.
        ASSERT_EQ(0, commit_download(chassis1, "FPGA", "3.0", 0xCAFE));
        EXPECT_GT(poll_to_inactive(chassis1), 0);
        int primary = xf_l_get_primary_bank(chassis1);
        ASSERT_TRUE(primary == 1 || primary == 2);
        EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, x->banks[primary - 1].Status);
        EXPECT_STREQ("3.0", x->banks[primary - 1].Version);
        EXPECT_EQ(0xCAFEu, x->banks[primary - 1].Cksum);
    }
    EXPECT_TRUE(completed);  // the cuts ran past the step's last operation
}

TEST_F(XflKind, FailingPageEndsTheDownloadAndTheNextStartsAfresh)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    ASSERT_EQ(0, plugin(chassis1));
    std::vector<uint8_t> image = image_of(IMAGE_SIZE, false);
    write_package(image);
    l->fail_sector = 8;
    ASSERT_EQ(0, commit_download(chassis1));
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_TRUE(testlog::contains("Chassis 1: 'Download Firmware' failed\n"));
    EXPECT_TRUE(testlog::contains("Chassis 1: Bank 2 corrupt\n"));
    xfl_loc *x = xfl(chassis1);
    EXPECT_EQ(uint32_t{NV_BANK_ERASED}, x->banks[1].Status);
    EXPECT_EQ(1u, x->primary);
    EXPECT_EQ(0u, x->step);
    EXPECT_EQ(0, chassis1->loader->req->wait);
    EXPECT_EQ(uint32_t{LOADER_ABORTED}, chassis1->loader->req->status);

    // The next download writes the whole image, from its first step.
    l->fail_sector = -1;
    testlog::clear();
    ASSERT_EQ(0, commit_download(chassis1));
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_TRUE(testlog::contains("XF_L_DNLOAD_LOADER_SETUP req->wait=1\n"));
    EXPECT_EQ(stored(image), l->bytes(7, 0, IMAGE_SIZE + 1));
    EXPECT_EQ(2u, x->primary);
    EXPECT_EQ(uint32_t{LOADER_COMPLETED}, chassis1->loader->req->status);
}

TEST_F(XflKind, MetadataTooLongFailsBeforeAnythingIsErased)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    ASSERT_EQ(0, plugin(chassis1));
    write_package(image_of(1024, false));
    uint32_t ops = l->ops;
    ASSERT_EQ(0, commit_download(chassis1, std::string(60, 'D').c_str()));
    EXPECT_GT(poll_to_inactive(chassis1), 0);
    EXPECT_TRUE(testlog::contains("Sorry, metadata is too large!\n"));
    EXPECT_EQ(ops, l->ops);
    EXPECT_EQ(uint32_t{NV_BANK_BACKUP}, xfl(chassis1)->banks[1].Status);
}


// ---- a busy flash or a long reload holds the poller a bounded time ----------------------------

class XflBusy : public XflKind {
protected:
    // One poll of the element as the poller runs it: the manual time it took.
    int64_t timed_poll(element *e)
    {
        EXPECT_EQ(0, con_open(e, CON_ID_REGS));
        const int64_t before = clock_monotonic_ms();
        xfl_loader_poll(e);
        return clock_monotonic_ms() - before;
    }

    // Polls until the machine is idle: the polls taken (-1 when it never
    // was) and the longest of them.
    int polls_to_idle(element *e, int64_t *longest, int most = 400)
    {
        *longest = 0;
        for (int n = 1; n <= most; n++) {
            *longest = std::max(*longest, timed_poll(e));
            if (e->loader->cmd == LOADER_CMD_NONE)
                return n;
        }
        return -1;
    }

    int64_t timed_commit(element *e, int32_t bank, int *rc)
    {
        const int64_t before = clock_monotonic_ms();
        *rc = xf_l_set_nvarea(e, bank, SET_OP_COMMIT);
        return clock_monotonic_ms() - before;
    }
};

constexpr int64_t STEP_HOLD_MS = 550;   // a download step's half second, and a read's worth
constexpr int64_t CALL_HOLD_MS = 1050;  // a plug-in's, swap's, reload's or commit's second

TEST_F(XflBusy, ASlowFlashHoldsADownloadPollHalfASecondAndTheLoadEnds)
{
    struct {
        const char *name;
        element *e;
        uint32_t type;
        uint8_t selector, new_selector;
        uint32_t bank2_sector;
    } cases[] = {
        {"parallel chassis", chassis1, SIM_XFL_PARALLEL, 0xE4, 0x4E, 7},
        {"serial slot", slot3, SIM_XFL_SERIAL, 0x92, 0x29, 9},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        auto l = model(c.e, c.type);
        prime(l.get(), c.selector, &old_image, &backup_image);
        ASSERT_EQ(0, plugin(c.e));
        // Each erase and page program outlasts a step.
        l->busy_reads = 700;
        const std::vector<uint8_t> image = image_of(2048, c.type == SIM_XFL_SERIAL);
        write_package(image);
        ASSERT_EQ(0, commit_download(c.e));
        int64_t longest = 0;
        const int polls = polls_to_idle(c.e, &longest);
        ASSERT_GT(polls, 0);
        EXPECT_LE(longest, STEP_HOLD_MS);
        EXPECT_GT(polls, 20);  // the waits went on across polls
        EXPECT_TRUE(testlog::contains("'Download Firmware' was successful\n"));
        EXPECT_EQ(stored(image), l->bytes(c.bank2_sector, 0, 2049));
        EXPECT_EQ(c.new_selector, *l->at(0, 0));
        EXPECT_EQ(meta_record(new_image), l->bytes(1, 0x200, XFL_META_SIZE));
        EXPECT_EQ(meta_record(old_image), l->bytes(0, 0x200, XFL_META_SIZE));
        EXPECT_EQ(2u, xfl(c.e)->primary);
        EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, xfl(c.e)->banks[1].Status);
    }
}

TEST_F(XflBusy, AFlashThatStaysBusyEndsTheDownloadAtItsBoundAndSaysSo)
{
    auto l = model(slot3, SIM_XFL_SERIAL);
    prime(l.get(), 0x92, &old_image, &backup_image);
    ASSERT_EQ(0, plugin(slot3));
    write_package(image_of(8192, true));
    ASSERT_EQ(0, commit_download(slot3));
    ASSERT_TRUE(poll_to_step(slot3, 5));
    l->busy_forever = true;
    const int64_t start = clock_monotonic_ms();
    int64_t longest = 0;
    const int polls = polls_to_idle(slot3, &longest);
    ASSERT_GT(polls, 0);
    EXPECT_LE(longest, STEP_HOLD_MS);
    EXPECT_GE(clock_monotonic_ms() - start, 5000);  // the flash's bound, counted across polls
    EXPECT_GE(polls, 10);
    EXPECT_TRUE(testlog::contains("sl_write_to_pem: flash timed out!"));
    EXPECT_TRUE(testlog::contains("Slot 1.3: 'Download Firmware' failed\n"));
    EXPECT_NE(uint32_t{LOADER_COMPLETED}, slot3->loader->req->status);
    EXPECT_EQ(0x92, *l->at(0, 0));
}

// A plug-in that meets a busy flash holds the poller about a second; the
// banks are read at a later poll once the flash answers, and no download
// runs on unread banks meanwhile (they would read as neither valid).
TEST_F(XflBusy, APlugInThatMeetsABusyFlashReadsTheBanksOnceItAnswers)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    l->busy_forever = true;
    const int64_t before = clock_monotonic_ms();
    EXPECT_EQ(S3AN_BUSY, plugin(chassis1));
    EXPECT_LE(clock_monotonic_ms() - before, CALL_HOLD_MS);
    EXPECT_TRUE(testlog::contains("Chassis 1: the loader's flash stays busy: its banks are not read\n"));
    EXPECT_FALSE(testlog::contains("failed to read control sector"));
    EXPECT_EQ(0xE4, *l->at(0, 0));

    write_package(image_of(1024, false));
    const uint32_t ops = l->ops;
    ASSERT_EQ(0, commit_download(chassis1));
    int64_t longest = 0;
    EXPECT_GT(polls_to_idle(chassis1, &longest), 0);
    EXPECT_TRUE(testlog::contains("the loader's banks are not read yet: no download\n"));
    EXPECT_EQ(ops, l->ops);

    // Still busy: each poll about a second, the banks unread.
    ASSERT_EQ(0, con_open(chassis1, CON_ID_REGS));
    const int64_t poll_start = clock_monotonic_ms();
    xf_l_poll(chassis1);
    EXPECT_LE(clock_monotonic_ms() - poll_start, CALL_HOLD_MS);
    EXPECT_EQ(0, xf_l_get_primary_bank(chassis1));

    l->busy_forever = false;
    ASSERT_EQ(0, con_open(chassis1, CON_ID_REGS));
    xf_l_poll(chassis1);
    EXPECT_TRUE(testlog::contains("Chassis 1: the loader's flash answers again: its banks are read\n"));
    EXPECT_EQ(1, xf_l_get_primary_bank(chassis1));
    EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, xfl(chassis1)->banks[0].Status);
    EXPECT_EQ(uint32_t{NV_BANK_BACKUP}, xfl(chassis1)->banks[1].Status);
    EXPECT_EQ(0xE4, *l->at(0, 0));
}

// An NV area commit holds the poller about a second; a long reload, or a
// swap a slow flash cut short, goes on at the element's next polls, each
// about a second, and the machine says how it ended.
TEST_F(XflBusy, ACommitHoldsThePollerASecondAndWhatIsLeftGoesOn)
{
    struct {
        const char *name;
        element *e;
        uint32_t type;
        uint8_t selector, swapped;
        int busy_reads, reload_reads;
        bool reload_fails;
        int rc;             // of the commit
        bool handed_over;   // to the next polls
        const char *line;   // logged at the end
    } cases[] = {
        {"a reload of seconds", chassis1, SIM_XFL_PARALLEL, 0xE4, 0x4E, 1, 8000, false, 0, true,
         "Chassis 1: 'Reload Firmware' was successful\n"},
        {"a reload that never ends", chassis1, SIM_XFL_PARALLEL, 0xE4, 0x4E, 1, 1000000, false, 0, true,
         "XFL loader reload fpga: No response from xf_l_wait_for_regs\n"},
        {"a reload that fails late", chassis1, SIM_XFL_PARALLEL, 0xE4, 0x4E, 1, 8000, true, 0, true,
         "Chassis 1: 'Reload Firmware' failed\n"},
        {"an erase slower than the commit", slot3, SIM_XFL_SERIAL, 0x92, 0x29, 1500, 3, false, 0, true,
         "Slot 1.3: 'Reload Firmware' was successful\n"},
        {"a quick flash and reload", slot3, SIM_XFL_SERIAL, 0x92, 0x29, 1, 3, false, 0, false,
         "xf_l_set_nvarea: calling reload firmware\n"},
    };
    const std::shared_ptr<sim_xfl_loader> par = model(chassis1, SIM_XFL_PARALLEL), ser = model(slot3, SIM_XFL_SERIAL);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        sim_xfl_loader *l = c.type == SIM_XFL_PARALLEL ? par.get() : ser.get();
        std::fill(l->flash.begin(), l->flash.end(), 0xFF);
        l->power_on();
        prime(l, c.selector, &old_image, &backup_image);
        ASSERT_EQ(0, replug(c.e));
        l->busy_reads = c.busy_reads;
        l->reload_reads = c.reload_reads;
        l->reload_fails = c.reload_fails;
        int rc = 0;
        EXPECT_LE(timed_commit(c.e, 2, &rc), CALL_HOLD_MS);
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.handed_over, c.e->loader->cmd == LOADER_CMD_RELOAD);
        int64_t longest = 0;
        EXPECT_GT(polls_to_idle(c.e, &longest), 0);
        EXPECT_LE(longest, CALL_HOLD_MS);
        EXPECT_TRUE(testlog::contains(c.line));
        EXPECT_EQ(c.swapped, *l->at(0, 0));
        EXPECT_EQ(2, xf_l_get_primary_bank(c.e));
        EXPECT_EQ(meta_record(old_image), l->bytes(0, 0x200, XFL_META_SIZE));
    }
}

TEST_F(XflBusy, ACommitThatMeetsABusyFlashIsRefusedAndChangesNothing)
{
    auto l = model(chassis1, SIM_XFL_PARALLEL);
    prime(l.get(), 0xE4, &old_image, &backup_image);
    ASSERT_EQ(0, plugin(chassis1));
    l->busy_forever = true;
    const uint32_t ops = l->ops;
    int rc = 0;
    EXPECT_LE(timed_commit(chassis1, 2, &rc), CALL_HOLD_MS);
    EXPECT_EQ(-1, rc);
    EXPECT_TRUE(testlog::contains("Chassis 1: the loader's flash stays busy: bank 2 not made primary\n"));
    EXPECT_EQ(ops, l->ops);
    EXPECT_EQ(0xE4, *l->at(0, 0));
    EXPECT_EQ(1, xf_l_get_primary_bank(chassis1));
    EXPECT_EQ(uint32_t{LOADER_CMD_NONE}, chassis1->loader->cmd);

    // Once the flash answers, the commit is taken.
    l->busy_forever = false;
    EXPECT_EQ(0, xf_l_set_nvarea(chassis1, 2, SET_OP_COMMIT));
    EXPECT_EQ(0x4E, *l->at(0, 0));
}

// Was: a mark byte that could not be read (for another reason than a busy
// flash) declared both banks erased and deleted their metadata, so a
// read failure at a plug-in or at a swap's read back wiped the flash's
// record of both images.  The rows now stay as they were, no download or
// swap goes into banks whose mark is unknown, the mark is read again at a
// later poll, and the condition is said once when it starts and once when
// it ends.
TEST_F(XflBusy, AMarkThatCannotBeReadKeepsTheBanksAndIsReadAgain)
{
    constexpr int64_t MARK_AT = XFL_MARK_PAGE * XFL_PAGE_SIZE;
    struct {
        const char *name;
        element *e;
        uint32_t type;
        uint8_t selector;
        bool at_swap;       // the mark fails at a swap's read back, else at the plug-in
        uint32_t primary;   // the rows' primary while the mark is unread
    } cases[] = {
        {"plug-in, parallel chassis", chassis1, SIM_XFL_PARALLEL, 0xE4, false, 1},
        {"plug-in, serial slot", slot3, SIM_XFL_SERIAL, 0x92, false, 1},
        {"swap, serial slot", slot3, SIM_XFL_SERIAL, 0x92, true, 2},
    };
    const std::shared_ptr<sim_xfl_loader> par = model(chassis1, SIM_XFL_PARALLEL), ser = model(slot3, SIM_XFL_SERIAL);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        sim_xfl_loader *l = c.type == SIM_XFL_PARALLEL ? par.get() : ser.get();
        std::fill(l->flash.begin(), l->flash.end(), 0xFF);
        l->power_on();
        l->unreadable = -1;
        prime(l, c.selector, &old_image, &backup_image);
        if (c.at_swap) {
            ASSERT_EQ(0, replug(c.e));
            l->unreadable = MARK_AT;
            ASSERT_EQ(0, xf_l_loader_cmd(c.e, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
            EXPECT_GT(poll_to_inactive(c.e), 0);
        } else {
            l->unreadable = MARK_AT;
            EXPECT_EQ(-1, replug(c.e));
        }
        const uint8_t selector = *l->at(0, 0);
        EXPECT_EQ(1, testlog::count("the loader's mark byte cannot be read: its banks are kept as they were\n"));
        EXPECT_EQ(c.primary, xfl(c.e)->primary);
        EXPECT_EQ(uint32_t{c.primary == 1 ? NV_BANK_PRIMARY : NV_BANK_BACKUP}, xfl(c.e)->banks[0].Status);
        EXPECT_EQ(uint32_t{c.primary == 2 ? NV_BANK_PRIMARY : NV_BANK_BACKUP}, xfl(c.e)->banks[1].Status);
        EXPECT_EQ(meta_record(old_image), l->bytes(0, 0x200, XFL_META_SIZE));
        EXPECT_EQ(meta_record(backup_image), l->bytes(1, 0x200, XFL_META_SIZE));

        // Neither a download nor a swap goes into a bank whose mark is unknown.
        write_package(image_of(1024, c.type == SIM_XFL_SERIAL));
        ASSERT_EQ(0, commit_download(c.e));
        EXPECT_GT(poll_to_inactive(c.e), 0);
        EXPECT_TRUE(testlog::contains("the loader's banks are not read yet: no download\n"));
        EXPECT_EQ(-1, xf_l_set_nvarea(c.e, c.primary == 1 ? 2 : 1, SET_OP_COMMIT));
        EXPECT_EQ(selector, *l->at(0, 0));
        EXPECT_EQ(meta_record(old_image), l->bytes(0, 0x200, XFL_META_SIZE));
        EXPECT_EQ(meta_record(backup_image), l->bytes(1, 0x200, XFL_META_SIZE));

        // Polls meanwhile say nothing more; once it reads, the banks are read.
        for (int i = 0; i < 5; i++) {
            clock.advance_ms(S3AN_STUCK_RETRY_MS);
            ASSERT_EQ(0, con_open(c.e, CON_ID_REGS));
            xf_l_poll(c.e);
        }
        EXPECT_EQ(1, testlog::count("mark byte cannot be read"));
        l->unreadable = -1;
        clock.advance_ms(S3AN_STUCK_RETRY_MS);
        ASSERT_EQ(0, con_open(c.e, CON_ID_REGS));
        xf_l_poll(c.e);
        EXPECT_EQ(1, testlog::count("the loader's mark byte reads again\n"));
        EXPECT_EQ(0u, xfl(c.e)->unread);
        EXPECT_EQ(c.primary, xfl(c.e)->primary);
        EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, xfl(c.e)->banks[c.primary - 1].Status);
        EXPECT_EQ(uint32_t{NV_BANK_BACKUP}, xfl(c.e)->banks[2 - c.primary].Status);
    }
}

// Was: a stop committed while a swap (or the reload a commit handed over,
// which first ends its swap) waited for a slow flash ended the machine's
// command and left the control sector half rewritten until somebody next
// asked for a swap, a reload, a download or a commit: a power cut then
// found no primary.  The element's next polls finish it once the flash
// answers, one look at the flash while it is busy.
TEST_F(XflBusy, ASwapAStopCutShortIsFinishedAtTheNextPolls)
{
    struct {
        const char *name;
        bool commit;  // the NV area commit's reload, else the swap command
    } cases[] = {
        {"swap command", false},
        {"commit handed over as a reload", true},
    };
    auto l = model(slot3, SIM_XFL_SERIAL);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        std::fill(l->flash.begin(), l->flash.end(), 0xFF);
        l->power_on();
        prime(l.get(), 0x92, &old_image, &backup_image);
        ASSERT_EQ(0, replug(slot3));
        l->busy_reads = 1500;  // an erase slower than a call
        if (c.commit) {
            ASSERT_EQ(0, xf_l_set_nvarea(slot3, 2, SET_OP_COMMIT));
        } else {
            ASSERT_EQ(0, xf_l_loader_cmd(slot3, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_COMMIT));
            timed_poll(slot3);
        }
        ASSERT_NE(0u, xfl(slot3)->swap_to) << "the swap waits for the flash";
        ASSERT_EQ(0, stop(slot3));
        int64_t longest = 0;
        ASSERT_GT(polls_to_idle(slot3, &longest), 0);

        // Nobody asks again: the polls end the swap.
        l->busy_forever = true;
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(0, con_open(slot3, CON_ID_REGS));
            const int64_t before = clock_monotonic_ms();
            xf_l_poll(slot3);
            EXPECT_LE(clock_monotonic_ms() - before, STEP_HOLD_MS);
        }
        l->busy_forever = false;
        l->busy = 0;  // the erase ended meanwhile, and the flash is quick again
        l->busy_reads = 1;
        for (int i = 0; i < 20 && (xfl(slot3)->swap_to != 0 || xfl(slot3)->ctrl_stage != XFL_CTRL_NONE); i++) {
            ASSERT_EQ(0, con_open(slot3, CON_ID_REGS));
            const int64_t before = clock_monotonic_ms();
            xf_l_poll(slot3);
            EXPECT_LE(clock_monotonic_ms() - before, CALL_HOLD_MS);
        }
        EXPECT_EQ(0u, xfl(slot3)->swap_to);
        EXPECT_EQ(uint32_t{XFL_CTRL_NONE}, xfl(slot3)->ctrl_stage);
        EXPECT_EQ(0x29, *l->at(0, 0));
        EXPECT_EQ(meta_record(old_image), l->bytes(0, 0x200, XFL_META_SIZE));
        EXPECT_EQ(meta_record(backup_image), l->bytes(1, 0x200, XFL_META_SIZE));
        EXPECT_EQ(2, xf_l_get_primary_bank(slot3));
        EXPECT_EQ(1, testlog::count("a control sector rewrite left under way waits for the loader's flash\n"));
        EXPECT_EQ(1, testlog::count("the control sector rewrite left under way is finished\n"));

        // A fresh loader reading the flash agrees.
        ASSERT_EQ(0, replug(slot3));
        EXPECT_EQ(2, xf_l_get_primary_bank(slot3));
        EXPECT_EQ(uint32_t{NV_BANK_BACKUP}, xfl(slot3)->banks[0].Status);
    }
}

// Was: a control sector rewrite whose write failed after its erase ended
// there, the sector left blank with no record: nothing wrote it again and
// the next plug-in found no primary.  Now it stays owed with its record,
// the rows show its primary, and the element's polls write it once the
// flash takes writes again, at most once every retry time.
TEST_F(XflBusy, AControlRewriteThatFailsAfterItsEraseIsWrittenAtALaterPoll)
{
    enum How { COMMIT, SWAP, MARKED_AT_PLUG_IN };
    struct {
        const char *name;
        element *e;
        uint32_t type;
        uint8_t selector, new_selector;
        How how;
    } cases[] = {
        {"NV area commit, parallel chassis", chassis1, SIM_XFL_PARALLEL, 0xE4, 0x4E, COMMIT},
        {"swap, serial slot", slot3, SIM_XFL_SERIAL, 0x92, 0x29, SWAP},
        {"the mark check's swap at plug-in, parallel chassis", chassis1, SIM_XFL_PARALLEL, 0xE4, 0x4E,
         MARKED_AT_PLUG_IN},
        {"the mark check's swap at plug-in, serial slot", slot3, SIM_XFL_SERIAL, 0x92, 0x29, MARKED_AT_PLUG_IN},
    };
    const std::shared_ptr<sim_xfl_loader> par = model(chassis1, SIM_XFL_PARALLEL), ser = model(slot3, SIM_XFL_SERIAL);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_xfl_loader *l = c.type == SIM_XFL_PARALLEL ? par.get() : ser.get();
        std::fill(l->flash.begin(), l->flash.end(), 0xFF);
        l->power_on();
        l->fail_sector = -1;
        prime(l, c.selector, &old_image, &backup_image);
        ASSERT_EQ(0, replug(c.e));
        testlog::clear();
        // Bank 1 half written: its metadata goes, bank 2 becomes primary.
        const bool marked = c.how == MARKED_AT_PLUG_IN;
        const uint32_t bank1_status = marked ? NV_BANK_ERASED : NV_BANK_BACKUP;
        const std::vector<uint8_t> bank1_meta =
            marked ? std::vector<uint8_t>(XFL_META_SIZE, 0xFF) : meta_record(old_image);
        l->fail_sector = XFL_CONTROL_SECTOR;  // erases go, writes fail
        if (c.how == COMMIT) {
            EXPECT_EQ(-1, xf_l_set_nvarea(c.e, 2, SET_OP_COMMIT));
        } else if (c.how == SWAP) {
            ASSERT_EQ(0, con_open(c.e, CON_ID_REGS));
            EXPECT_EQ(-1, xf_l_swap_banks(c.e));
        } else {
            l->set_bytes(0, XFL_MARK_PAGE * XFL_PAGE_SIZE, {0xFE});
            EXPECT_EQ(-1, replug(c.e));
        }
        EXPECT_EQ(0xFF, *l->at(0, 0)) << "the sector is erased";
        EXPECT_NE(uint32_t{XFL_CTRL_NONE}, xfl(c.e)->ctrl_stage);
        EXPECT_EQ(2, xf_l_get_primary_bank(c.e));
        EXPECT_EQ(bank1_status, xfl(c.e)->banks[0].Status);
        EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, xfl(c.e)->banks[1].Status);

        // While the flash still refuses, one try per retry time and one line.
        constexpr const char *TRY_FAILED = "write to control sector failed\n";
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(0, con_open(c.e, CON_ID_REGS));
            const int tries = testlog::count(TRY_FAILED);
            xf_l_poll(c.e);
            EXPECT_EQ(tries, testlog::count(TRY_FAILED)) << "no try before its time";
            clock.advance_ms(S3AN_STUCK_RETRY_MS);
            ASSERT_EQ(0, con_open(c.e, CON_ID_REGS));
            xf_l_poll(c.e);
            EXPECT_EQ(tries + 1, testlog::count(TRY_FAILED)) << "one try at its time";
        }
        EXPECT_NE(uint32_t{XFL_CTRL_NONE}, xfl(c.e)->ctrl_stage);
        EXPECT_EQ(2, xf_l_get_primary_bank(c.e));
        EXPECT_EQ(1, testlog::count("the control sector rewrite failed: it is owed and written at later polls\n"));

        l->fail_sector = -1;
        clock.advance_ms(S3AN_STUCK_RETRY_MS);
        ASSERT_EQ(0, con_open(c.e, CON_ID_REGS));
        xf_l_poll(c.e);
        EXPECT_EQ(uint32_t{XFL_CTRL_NONE}, xfl(c.e)->ctrl_stage);
        EXPECT_EQ(c.new_selector, *l->at(0, 0));
        EXPECT_EQ(bank1_meta, l->bytes(0, 0x200, XFL_META_SIZE));
        EXPECT_EQ(meta_record(backup_image), l->bytes(1, 0x200, XFL_META_SIZE));
        EXPECT_EQ(1, testlog::count("the control sector rewrite left under way is finished\n"));
        EXPECT_EQ(1, testlog::count("the control sector rewrite failed"));

        // A fresh loader reading the flash finds the primary.
        ASSERT_EQ(0, replug(c.e));
        EXPECT_EQ(2, xf_l_get_primary_bank(c.e));
        EXPECT_EQ(bank1_status, xfl(c.e)->banks[0].Status);
        EXPECT_EQ(uint32_t{NV_BANK_PRIMARY}, xfl(c.e)->banks[1].Status);
    }
}

}  // namespace
}  // namespace xflt
