// The register bank transfers and the low-level backplane drivers against
// the simulated backplane: golden transfers on the in-process kit, and the
// detection of the default chassis served by simchassis in another process.
#include "child_process.h"
#include "libbuslink/bridge.h"
#include "sbtd/core/lldriver.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/sbt.h"
#include "simhw/simhw.h"
#include "testlog.h"
#include "tree_fixture.h"

#include <unistd.h>

namespace {

const bool own_ipc = (sim_private_ipc(), true);

using bytes = std::vector<uint8_t>;

// A hand-built sbt chassis of four slots, nothing detected yet.
class Backplane : public TreeTest {
protected:
    element *chassis1 = nullptr;
    element *slots[5] = {};

    void TearDown() override
    {
        con_init();
        // The tree's teardown plugs out what is plugged in.
        for (element *e : {chassis1, slots[1], slots[2], slots[3], slots[4]})
            if (e)
                e->flags |= ELEM_PLUGGED_IN;
        TreeTest::TearDown();
    }

    void build_tree()
    {
        con_init();
        chassis1 = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        to_chassis(chassis1)->nm_slot = 1;
        chassis1->flags = 0;
        for (int n = 1; n <= 4; n++) {
            slots[n] = add(chassis1, ELEMENT_SLOT, n, 8);
            slots[n]->flags = 0;
            slots[n]->selected_bank = -1;
        }
    }

    // Detection as the poller runs it: the chassis, the modules, and the
    // management slot through its own driver.
    void detect_all()
    {
        sbt_detect(chassis1);
        for (int n = 2; n <= 4; n++)
            sbt_detect(slots[n]);
        nmtv_detect(slots[1]);
    }

    void expect_default_chassis()
    {
        EXPECT_TRUE(chassis1->flags & ELEM_PRESENT);
        EXPECT_EQ(chassis1->_idc, 2);
        EXPECT_EQ(chassis1->revision, 1);
        EXPECT_EQ(slots[2]->_idc, 74);
        EXPECT_EQ(slots[2]->revision, 3);
        EXPECT_EQ(slots[3]->_idc, 255);
        EXPECT_EQ(slots[3]->idc, 272);
        EXPECT_EQ(element_rev(slots[3]), 2);
        EXPECT_EQ(slots[3]->eeprom[1], 125);
        EXPECT_EQ(slots[4]->opslo, &asbt_opslo);
        EXPECT_EQ(slots[4]->idc, 0xFEFF);
        EXPECT_EQ(element_rev(slots[4]), 1);
        EXPECT_FALSE(slots[4]->flags & ELEM_CRC);
        EXPECT_EQ(slots[1]->idc, 457);
        for (int n = 1; n <= 4; n++)
            EXPECT_TRUE(slots[n]->flags & ELEM_PRESENT) << "slot " << n;
    }
};

// The same on the in-process kit, with the default chassis.
class Kit : public Backplane {
protected:
    void SetUp() override
    {
        (void)own_ipc;
        TreeTest::SetUp();
        sim_begin();
        sim_chassis_desc d;
        sim_chassis_default(&d);
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        EXPECT_TRUE(unplaced.empty());
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        build_tree();
    }

    void TearDown() override
    {
        con_init();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
        Backplane::TearDown();
    }

    // An element already detected by the driver, without bus traffic.
    element *as_detected(int n, const opslo_ops *lo, uint32_t addr)
    {
        element *e = slots[n];
        e->opslo = lo;
        e->main_devid = e->xfer_devid = addr;
        e->devid = static_cast<int32_t>(addr);
        e->flags = ELEM_PRESENT | ELEM_PLUGGED_IN;
        return e;
    }

    static std::vector<sim_log_entry> transfers(uint32_t dev)
    {
        std::vector<sim_log_entry> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && e.dev == dev)
                out.push_back(e);
        return out;
    }

    // Board `board` of model `model` (revision 1) into slot 4: whether the
    // kit took it.
    static bool swap_slot4(int board, const char *model)
    {
        const std::string swap = std::string(R"({"op": "swap", "slot": 4, "board_id": )") + std::to_string(board) +
                                 R"(, "revision": 1, "model": ")" + model + "\"}";
        return sim_control_request(swap).find("\"ok\":true") != std::string::npos;
    }

    static sim_sbt_controller *controller(const char *name)
    {
        sim_named n;
        EXPECT_TRUE(sim_find_named(name, &n)) << name;
        return dynamic_cast<sim_sbt_controller *>(n.placement->device.get());
    }
};

TEST_F(Kit, DetectsTheDefaultChassis)
{
    detect_all();
    expect_default_chassis();
    // The EEPROM selections were all taken back.
    uint8_t b[2];
    i2c_cmd probe = {0, SBT_EEPROM_ADDR, -1, 2, TARGET_BACKPLANE, b};
    EXPECT_EQ(i2c_access(&probe), -1);
}

// Re-detection keeps the image the module's driver sized: a 4-register asbt
// image has no PEM select, so an all-ones register 3 read later is refused
// at the EEPROM's open, not written to a register the module lacks.
TEST_F(Kit, RedetectionKeepsTheImageTheDriverSized)
{
    detect_all();
    ASSERT_EQ(slots[4]->opslo, &asbt_opslo);
    slots[4]->pout = reallocRegs(slots[4]->pout, 4, 8);
    slots[4]->opslo->detect(slots[4]);
    EXPECT_TRUE(slots[4]->flags & ELEM_PRESENT);
    EXPECT_EQ(slots[4]->pout->nregs, 4);
}

TEST_F(Kit, SbtSelectWritesTheBankCodeAndThePoutValue)
{
    element *e = as_detected(3, &sbt_opslo, 0x22);
    e->pout = reallocRegs(nullptr, 2, 16);
    __setReg(e->pout, 1, 0xABC);
    sim_log_clear();
    EXPECT_EQ(sbt_bank_select(e, 1, SBT_MODE_PIN), 0);
    std::vector<sim_log_entry> log = transfers(0x22);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].flags, I2C_F_WRITE | I2C_F_TOGGLE_SCL);
    EXPECT_EQ(log[0].bytes, (bytes{0xAA, 0xBC}));
    EXPECT_EQ(log[1].flags, I2C_F_TOGGLE_SCL);
    EXPECT_EQ(log[1].len, 2u);
    EXPECT_EQ(e->selected_bank, 1);
    // A mode-0 select of the selected bank costs nothing.
    sim_log_clear();
    EXPECT_EQ(sbt_bank_sel(e, 1, SBT_MODE_PIN), 0);
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(Kit, RunsOfMarkedRegisters)
{
    sim_attach(sim_target(TARGET_PROXY), 0x23, sim_regfile(256));
    struct run {
        uint32_t target;
        int32_t offset;
        uint32_t len;
    };
    struct {
        const char *name;
        uint32_t bank;
        int32_t nregs;
        std::vector<int32_t> marked;
        std::vector<run> runs;
    } cases[] = {
        {"dirty 0 and 2 write two runs", BANK_POUT, 3, {0, 2}, {{1, 0, 1}, {1, 2, 1}}},
        {"a pout refresh reads along two gaps", BANK_REFRESH | BANK_POUT, 3, {0, 2}, {{1, 0, 3}}},
        {"pmem 0 and 10 is one read", BANK_REFRESH | BANK_PMEM, 16, {0, 10}, {{TARGET_PROXY, 0, 11}}},
        {"pmem 0 and 11 is two", BANK_REFRESH | BANK_PMEM, 16, {0, 11}, {{TARGET_PROXY, 0, 1}, {TARGET_PROXY, 11, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        element *e = as_detected(4, &asbt_opslo, 0x23);
        Regs *image = reallocRegs(nullptr, c.nregs, 8);
        for (int32_t r : c.marked)
            image->dirty[r] = (c.bank & BANK_REFRESH) ? REG_DIRTY_READ : REG_DIRTY_WRITE;
        sim_log_clear();
        EXPECT_EQ(ll_bank_sync(e, image, c.bank), 0);
        std::vector<sim_log_entry> log = transfers(0x23);
        ASSERT_EQ(log.size(), c.runs.size());
        for (size_t i = 0; i < log.size(); i++) {
            EXPECT_EQ(log[i].target, c.runs[i].target);
            EXPECT_EQ(log[i].offset, c.runs[i].offset);
            EXPECT_EQ(log[i].len, c.runs[i].len);
        }
        for (int32_t r = 0; r < c.nregs; r++)
            EXPECT_EQ(image->dirty[r], 0) << r;
        freeRegs(image);
    }
}

TEST_F(Kit, IdcIsAcceptedWhenTwoReadsAgree)
{
    element *e = as_detected(3, &sbt_opslo, 0x22);
    for (uint8_t v : {0x21, 0x22, 0x22})
        sim_script_read(TARGET_BACKPLANE, 0x22, {v, 0});
    testlog::clear();
    EXPECT_EQ(sbt_read_idc(e), 0x22);
    EXPECT_EQ(testlog::count("!="), 1);
    EXPECT_TRUE(testlog::contains("idc r 22!=21 (try #2/6)"));
    EXPECT_TRUE(testlog::contains("idc r ok 22 matched (try #3/6)"));
}

TEST_F(Kit, PinIsAcceptedWhenTheThirdReadEqualsTheSecond)
{
    element *e = as_detected(3, &sbt_opslo, 0x22);
    // One bank, and five pin registers: no pout verification.
    e->pout = reallocRegs(nullptr, 1, 16);
    e->pin = reallocRegs(nullptr, 5, 16);
    // Each try is a select, a dummy read and the read.
    for (bytes w : {bytes{0x20, 0}, bytes{0x21, 0x11}, bytes{0x20, 0}, bytes{0x22, 0x22}, bytes{0x20, 0},
                    bytes{0x22, 0x22}})
        sim_script_read(TARGET_BACKPLANE, 0x22, w);
    testlog::clear();
    EXPECT_EQ(sbt_reg_read_ll(e), 0);
    EXPECT_EQ(testlog::count("!="), 1);
    EXPECT_EQ(getReg(e->pin, 0), 0x2222u);
    EXPECT_EQ(e->revision, 2);
}

TEST_F(Kit, ShortBlockReadMarksEveryRegisterForRefresh)
{
    element *e = as_detected(4, &asbt_opslo, 0x23);
    e->pout = reallocRegs(nullptr, 6, 8);
    sim_short(TARGET_BACKPLANE, 0x23, 3, 1);
    EXPECT_EQ(zbt_reg_read_ll(e), -1);
    for (int32_t r = 0; r < 6; r++)
        EXPECT_EQ(e->pout->dirty[r], REG_DIRTY_READ) << r;
}

TEST_F(Kit, PendingWriteSurvivesAFailedFlushOrRead)
{
    struct {
        const char *name;
        int failing; // transfers: two flush tries, then the read
        int rc;
    } cases[] = {{"flush fails, read works", 2, 0}, {"flush and read fail", 3, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        element *e = as_detected(4, &asbt_opslo, 0x23);
        e->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
        e->pout = reallocRegs(e->pout, 6, 8);
        ASSERT_EQ(zbt_reg_read_ll(e), 0);
        uint8_t set = static_cast<uint8_t>(getReg(e->pout, 2) ^ 0x5A);
        setReg(e->pout, 2, set);
        sim_nack(TARGET_BACKPLANE, 0x23, c.failing);
        EXPECT_EQ(zbt_reg_read_ll(e), c.rc);
        EXPECT_EQ(getReg(e->pout, 2), set);
        EXPECT_TRUE(e->pout->dirty[2] & REG_DIRTY_WRITE);
        // The next pass writes it.
        EXPECT_EQ(zbt_reg_read_ll(e), 0);
        EXPECT_EQ(e->pout->dirty[2] & REG_DIRTY_WRITE, 0);
        uint8_t b = 0;
        EXPECT_EQ(zbt_i2c_msg(e, 0, 2, &b, 1), 1);
        EXPECT_EQ(b, set);
    }
}

// A module pulled in the middle of a pass fails every write until it is
// seen gone: said once, and once more when writes go through again.
TEST_F(Kit, WritesThatKeepFailingAreSaidOnce)
{
    element *e = as_detected(4, &asbt_opslo, 0x23);
    e->pout = reallocRegs(e->pout, 6, 8);
    testlog::clear();
    constexpr int FLUSHES = 5, TRIES = 2;
    sim_nack(TARGET_BACKPLANE, 0x23, FLUSHES * TRIES);
    for (int n = 0; n < FLUSHES; n++) {
        setReg(e->pout, 2, static_cast<uint32_t>(n));
        EXPECT_NE(zbt_reg_flush(e), 0);
    }
    EXPECT_TRUE(writes_failing(e));
    EXPECT_EQ(testlog::count("failed zbt_reg_flush_ll"), 1);
    EXPECT_EQ(testlog::count("zbt_reg_flush_ll 0x"), TRIES);
    EXPECT_EQ(zbt_reg_flush(e), 0);
    EXPECT_FALSE(writes_failing(e));
    EXPECT_EQ(testlog::count("register writes go through again"), 1);

    // Failing when the module is plugged out: that ends it, said once.
    sim_nack(TARGET_BACKPLANE, 0x23, TRIES);
    setReg(e->pout, 2, 9);
    EXPECT_NE(zbt_reg_flush(e), 0);
    writes_forget(e);
    writes_forget(e);
    EXPECT_FALSE(writes_failing(e));
    EXPECT_EQ(testlog::count(std::string(e->loc.text) + ": failing register writes ended: module plugged out\n"), 1);
}

TEST_F(Kit, SbtRegisterFiveIsNeverWritten)
{
    element *e = as_detected(3, &sbt_opslo, 0x22);
    e->pout = reallocRegs(nullptr, 6, 16);
    setReg(e->pout, 5, 1);
    sim_log_clear();
    EXPECT_EQ(sbt_reg_flush_ll(e), -1);
    EXPECT_TRUE(transfers(0x22).empty());
    EXPECT_EQ(e->pout->dirty[5], REG_DIRTY_WRITE);
}

TEST_F(Kit, PoutWriteWhoseReadBackNeverMatchesCountsAsDone)
{
    element *e = as_detected(3, &sbt_opslo, 0x22);
    e->pout = reallocRegs(nullptr, 1, 16);
    setReg(e->pout, 0, 0x123);
    controller("slot 3/controller")->stuck_word = 0x456;
    testlog::clear();
    EXPECT_EQ(sbt_reg_flush_ll(e), 0);
    EXPECT_EQ(e->pout->dirty[0], 0);
    EXPECT_EQ(testlog::count("pout[0] w 456!=123"), 5);
    EXPECT_EQ(controller("slot 3/controller")->pout[0], 0x123);
}

// Before plug-in our copy of the outputs is blank and the module holds
// what it powered up with: taken with one line that says so.  Once plugged
// in, every differing read is said.
TEST_F(Kit, PoutTheModuleHoldsBeforePlugInIsTakenWithOneLine)
{
    element *e = as_detected(3, &sbt_opslo, 0x22);
    e->flags = ELEM_PRESENT;
    e->pout = reallocRegs(nullptr, 1, 16);
    e->pin = reallocRegs(nullptr, 1, 16);
    controller("slot 3/controller")->pout[0] = 0x002;
    testlog::clear();
    EXPECT_EQ(sbt_reg_read_ll(e), 0);
    EXPECT_EQ(getReg(e->pout, 0), 0x002u);
    EXPECT_EQ(testlog::count("just plugged in: pout[0] takes the module's 002"), 1);
    EXPECT_EQ(testlog::count("pout[0] reads"), 0);

    e->flags = ELEM_PRESENT | ELEM_PLUGGED_IN | ELEM_MANAGEABLE_CACHED;
    controller("slot 3/controller")->pout[0] = 0x003;
    testlog::clear();
    EXPECT_EQ(sbt_reg_read_ll(e), 0);
    EXPECT_EQ(testlog::count("pout[0] reads 003 from the module, 002 here"), 5);
    EXPECT_EQ(testlog::count("not manageable, updating local cache bank 0"), 1);
}

TEST_F(Kit, AbsentSlotLogsNothing)
{
    std::string error;
    ASSERT_EQ(sim_slot_empty(2, &error), 0) << error;
    testlog::clear();
    sbt_detect(slots[2]);
    EXPECT_FALSE(slots[2]->flags & ELEM_PRESENT);
    EXPECT_TRUE(testlog::lines().empty());
}

TEST_F(Kit, DummyDetectMakesNoTransferAndItsSyncsFail)
{
    sim_log_clear();
    dummy_detect(slots[2]);
    EXPECT_TRUE(sim_log().empty());
    EXPECT_TRUE(slots[2]->flags & ELEM_PRESENT);
    EXPECT_EQ(slots[2]->pmem->nregs, 512);
    slots[2]->opslo = &dummy_opslo;
    EXPECT_EQ(ll_bank_sync(slots[2], slots[2]->pout, BANK_POUT), -1);
}

TEST_F(Kit, AsbtCrcFlagFollowsRegisterThree)
{
    for (uint32_t crc : {0u, 1u}) {
        SCOPED_TRACE(crc ? "with CRC" : "without CRC");
        sim_module_desc d;
        d.board_id = 255;
        d.revision = 1;
        d.model = "asbt";
        d.params = {{"crc", crc}, {"crc_size", 5}};
        std::string error;
        ASSERT_EQ(sim_model_check(&d, &error), 0) << error;
        d.eeprom = sim_chassis_eeprom(d.board_id, d.revision);
        ASSERT_EQ(sim_slot_swap(4, sim_model_create(d), &error), 0) << error;
        slots[4]->flags = 0;
        sbt_detect(chassis1);
        sim_log_clear();
        sbt_detect(slots[4]);
        EXPECT_TRUE(slots[4]->flags & ELEM_PRESENT);
        EXPECT_EQ(slots[4]->pout->nregs, crc ? 68 : 6);
        bool any_crc = false;
        for (const sim_log_entry &e : transfers(0x23))
            any_crc = any_crc || (e.flags & I2C_F_CRC);
        EXPECT_EQ(any_crc, crc == 1);
        if (crc) {
            i2c_cmd c = {0, 0, 0, 1, 0, slots[4]->pout->bank};
            EXPECT_EQ(non_sbt_i2c(slots[4], &c), 1);
            EXPECT_EQ(c.flags & (I2C_F_CRC | I2C_F_CRC_MAX_MASK), I2C_F_CRC | 5u << I2C_F_CRC_MAX_SHIFT);
        }
    }
}

// Was: an all-ones register 3 read into a driver's 4-register image claimed
// the PE feature, and the EEPROM's open stopped sbtd on an assertion; a zbt
// position whose EEPROM named a board with a 4-register image stopped it
// at the next detection's EEPROM open.
TEST_F(Kit, AnImageWithoutItsEepromSelectRefusesTheEeprom)
{
    const struct {
        const char *name;
        const opslo_ops *lo;
        int32_t idc;
        const char *line;
    } cases[] = {
        {"asbt, PE bit read as set", &asbt_opslo, 254,
         "ASBT eep open refused: PE set without a PEM select (4 registers)"},
        {"zbt", &zbt_opslo, 255, "ZBT eep open refused: no EEPROM select in 4 registers"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *e = as_detected(4, k.lo, 0x23);
        e->_idc = k.idc;
        e->pout = reallocRegs(e->pout, 4, 8);
        setReg(e->pout, 3, 0xFF);
        testlog::clear();
        sim_log_clear();
        EXPECT_EQ(k.lo->con_open(e, CON_ID_EEPROM), -1);
        EXPECT_TRUE(testlog::contains(k.line));
        EXPECT_EQ(k.lo->con_close(e, CON_ID_EEPROM), 0);
        EXPECT_EQ(e->xfer_devid, 0x23u);
        EXPECT_TRUE(transfers(0x23).empty());
    }
}

TEST_F(Kit, CleanBackplaneRemovesStaleEepromSelections)
{
    uint8_t b[2];
    i2c_cmd probe = {0, SBT_EEPROM_ADDR, -1, 2, TARGET_BACKPLANE, b};
    // Two selections at once read as a conflict on the kit (no answer), so
    // each is left stale alone.
    struct {
        const char *controller;
        const char *line;
    } cases[] = {
        {"controller", "sbt_clean_1eeprom: Removing SBT EEprom 70 from BP"},
        {"slot 3/controller", "sbt_clean_1eeprom: Removing SBT EEprom 22 from BP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.controller);
        controller(c.controller)->pout[0] |= SIM_SBT_EEPROM_SELECT;
        ASSERT_EQ(i2c_access(&probe), 2);
        testlog::clear();
        clean_backplane();
        EXPECT_EQ(testlog::count(c.line), 1);
        EXPECT_EQ(i2c_access(&probe), -1);
        EXPECT_EQ(controller(c.controller)->pout[0] & SIM_SBT_EEPROM_SELECT, 0);
    }
}

// Windows a killed daemon left on (register 0 of an advanced module or a
// loader) are switched off before the first detection, in every slot; a
// module whose windows are off is not written, an sbt module not touched.
TEST_F(Kit, StartUpSwitchesOffTheWindowsAPreviousRunLeftOn)
{
    struct {
        const char *name;
        int board;
        const char *model;
        uint8_t on;
    } cases[] = {
        {"an advanced module's proxy memory", 600, R"({"name": "asbt", "pe": 1})", 0x01},
        {"a 10G service module's message windows", 595, R"({"name": "vx520_vkr"})", 0x01},
        {"a Fibre Channel card's loader window", 541, R"({"name": "vx520_de400", "in_loader": 1})", 0x01},
        {"an in-system-flash loader's window", 600, R"({"name": "s3an", "pem": 2})", 0x41},
    };
    constexpr uint32_t SLOT4 = 0x23, SLOT2 = 0x21, SLOT3 = 0x22;
    auto reg0 = [](uint32_t dev) {
        uint8_t v = 0xEE;
        i2c_cmd c = {0, dev, 0, 1, TARGET_BACKPLANE, &v};
        return i2c_access(&c) == 1 ? v : -1;
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string swap = std::string(R"({"op": "swap", "slot": 4, "board_id": )") + std::to_string(k.board) +
                                 R"(, "revision": 1, "model": )" + k.model + "}";
        ASSERT_NE(sim_control_request(swap).find("\"ok\":true"), std::string::npos) << swap;
        const std::string other = R"({"op": "swap", "slot": 2, "board_id": 600, "revision": 1, "model": "asbt"})";
        ASSERT_NE(sim_control_request(other).find("\"ok\":true"), std::string::npos);
        uint8_t on = k.on;
        i2c_cmd set = {I2C_F_WRITE, SLOT4, 0, 1, TARGET_BACKPLANE, &on};
        ASSERT_EQ(i2c_access(&set), 1);
        ASSERT_EQ(reg0(SLOT4), k.on);
        testlog::clear();
        sim_log_clear();
        clean_backplane_windows();
        EXPECT_EQ(reg0(SLOT4), 0);
        EXPECT_EQ(testlog::count("slot 4: windows left on"), 1);
        EXPECT_EQ(reg0(SLOT2), 0);
        for (uint32_t dev : {SLOT2, SLOT3})
            for (const sim_log_entry &t : transfers(dev))
                EXPECT_FALSE(t.flags & I2C_F_WRITE && t.offset == 0) << "a window that was off written";
        // Nothing is left to switch off.
        testlog::clear();
        clean_backplane_windows();
        EXPECT_EQ(testlog::count("windows left on"), 0);
    }
}

// An sbt module's window bit is a window on its own board only: the EFRM
// family's bank 0 bit 9 puts the far unit's data on 0x58 (the same bit is
// no window on an ERM or FRM, nor on a plain module, and stays as it is),
// the two-SFP module's bank 1 bits its cages on 0x50/0x51.
TEST_F(Kit, StartUpSwitchesOffAnSbtWindowBitOnlyWhereItsBoardHasIt)
{
    struct {
        const char *name;
        int board;
        const char *model;
        int bank;          // of the window bits
        uint16_t on;
        bool window;
    } cases[] = {
        {"an EFRM its controller names", 246, "vx520_efrm", 0, 0x200, true},
        {"an EFRM its EEPROM names", 346, "vx520_efrm", 0, 0x200, true},
        {"an ERM", 312, "vx520_efrm", 0, 0x200, false},
        {"an FRM", 222, "vx520_efrm", 0, 0x200, false},
        {"a plain sbt module", 74, "sbt", 0, 0x200, false},
        {"a two-SFP module's cage 1", 272, "vx520_2sfp", 1, 0x001, true},
        {"a two-SFP module's cage 2", 272, "vx520_2sfp", 1, 0x006, true},
    };
    constexpr uint32_t SLOT4 = 0x23;
    constexpr uint16_t OTHER = 0x010;  // a bit that is no window anywhere
    constexpr uint8_t BANK_CODE[] = {0x00, 0x20};
    auto pout = [&](uint32_t dev, int bank) {
        uint8_t select[2] = {static_cast<uint8_t>(0x80 | BANK_CODE[bank]), 0x00}, b[2] = {0, 0};
        i2c_cmd sel = {I2C_F_WRITE, dev, -1, 2, TARGET_BACKPLANE, select};
        i2c_cmd rd = {0, dev, -1, 2, TARGET_BACKPLANE, b};
        return i2c_access(&sel) == 2 && i2c_access(&rd) == 2 ? (b[0] & 0x0F) << 8 | b[1] : -1;
    };
    auto answers_at = [](uint32_t dev) {
        uint8_t b[2];
        i2c_cmd c = {0, dev, -1, 2, TARGET_BACKPLANE, b};
        return i2c_access(&c) == 2;
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(swap_slot4(k.board, k.model));
        const uint16_t word = k.on | OTHER;
        uint8_t on[2] = {static_cast<uint8_t>(BANK_CODE[k.bank] | word >> 8), static_cast<uint8_t>(word & 0xFF)};
        i2c_cmd set = {I2C_F_WRITE, SLOT4, -1, 2, TARGET_BACKPLANE, on};
        ASSERT_EQ(i2c_access(&set), 2);
        ASSERT_EQ(pout(SLOT4, k.bank), word);
        // The far unit's data (the empty cages answer nothing).
        const bool answered = k.bank == 0 && answers_at(0x58);
        testlog::clear();
        clean_backplane_windows();
        EXPECT_EQ(pout(SLOT4, k.bank), k.window ? OTHER : word);
        char line[64];
        snprintf(line, sizeof line, "slot 4: windows left on (bank %d: %03x) switched off", k.bank, k.on);
        EXPECT_EQ(testlog::count(line), k.window ? 1 : 0);
        if (k.window && k.bank == 0) {
            EXPECT_TRUE(answered);
            EXPECT_FALSE(answers_at(0x58)) << "the far unit's data still on";
        }
        EXPECT_FALSE(answers_at(SBT_EEPROM_ADDR)) << "an EEPROM left selected";
        EXPECT_EQ(testlog::count("left as it is"), 0);
        testlog::clear();
        clean_backplane_windows();
        EXPECT_EQ(testlog::count("windows left on"), 0);
    }
}

// An advanced module's cage select is a window on its own board only: the
// proxy-engine and switch modules' register 4 and the link multiplexer's
// register 3 put a cage on 0x50/0x51 beside every other slot's; the XFP
// repeater's register 4 selects a cage behind its engine (nothing shared)
// and stays as it is.  With the EEPROM address the board id needs taken by
// another module, the select is left as it is, said once.
TEST_F(Kit, StartUpSwitchesOffAnAdvancedModulesCageSelectOnlyWhereItsBoardHasIt)
{
    struct {
        const char *name;
        int board;
        const char *model;
        int port;          // holding a pluggable, 0 none
        int32_t reg;       // of the select
        uint8_t value;     // the select left on
        uint8_t on;        // its bits that are the board's window, 0 none
        bool eeprom_taken; // another module's EEPROM on the address its own comes on
    } cases[] = {
        {"a proxy-engine module's cage 1", 482, "vx520_pe", 1, 4, 24, 24, false},
        {"a proxy-engine module's cage 4", 482, "vx520_pe", 4, 4, 27, 27, false},
        {"a switch module's cage 2", 461, "vx520_sw22", 2, 4, 25, 25, false},
        {"a link multiplexer's SFP 2", 389, "vx520_bondmux", 2, 3, 10, 10, false},
        {"an XFP repeater's cage behind its engine", 417, "vx520_2xfp", 0, 4, 24, 0, false},
        {"a switch module, its board id unread", 461, "vx520_sw22", 2, 4, 25, 0, true},
    };
    constexpr uint32_t SLOT3 = 0x22, SLOT4 = 0x23;
    auto xfer = [](bool write, uint32_t dev, int32_t offset, uint8_t v) {
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, 1, TARGET_BACKPLANE, &v};
        return i2c_access(&c) == 1 ? v : -1;
    };
    auto answers_at = [](uint32_t dev) {
        uint8_t b[2];
        i2c_cmd c = {0, dev, 0, 2, TARGET_BACKPLANE, b};
        return i2c_access(&c) == 2;
    };
    auto slot3_eeprom = [](bool on) {
        uint8_t word[2] = {static_cast<uint8_t>(on ? 0x04 : 0x00), 0x00};  // bank 0 bit 10
        i2c_cmd c = {I2C_F_WRITE, SLOT3, -1, 2, TARGET_BACKPLANE, word};
        return i2c_access(&c) == 2;
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(swap_slot4(k.board, k.model));
        if (k.port) {
            const std::string fill = R"({"op": "fill", "slot": 4, "port": )" + std::to_string(k.port) +
                                     R"(, "model": "sfp", "a0": "03 04", "a2": "11 22"})";
            ASSERT_NE(sim_control_request(fill).find("\"ok\":true"), std::string::npos) << fill;
        }
        ASSERT_FALSE(answers_at(0x50));
        ASSERT_EQ(xfer(true, SLOT4, k.reg, k.value), k.value);
        ASSERT_EQ(xfer(false, SLOT4, k.reg, 0) & 0x0F, k.value & 0x0F);
        const uint8_t was = static_cast<uint8_t>(xfer(false, SLOT4, k.reg, 0));
        ASSERT_EQ(answers_at(0x50), k.port != 0) << "the cage is on";
        if (k.eeprom_taken) {
            // Slot 3's EEPROM is on the address a module without a proxy
            // engine shows its own on, as an open left it.
            ASSERT_EQ(xfer(false, SLOT4, 3, 0) & 0x04, 0) << "a proxy engine";
            ASSERT_TRUE(slot3_eeprom(true));
            ASSERT_TRUE(answers_at(0x54));
        }
        testlog::clear();
        clean_backplane_windows();
        EXPECT_EQ(xfer(false, SLOT4, k.reg, 0), was & ~k.on);
        char line[80];
        snprintf(line, sizeof line, "slot 4: windows left on (register %d: %02x) switched off", k.reg, k.on);
        EXPECT_EQ(testlog::count(line), k.on ? 1 : 0);
        EXPECT_EQ(testlog::count("slot 4: board id unread"), k.eeprom_taken ? 1 : 0);
        EXPECT_EQ(answers_at(0x50), k.port && !k.on) << "the cage still on";
        EXPECT_EQ(answers_at(0x54), k.eeprom_taken) << "an EEPROM left on";
        EXPECT_FALSE(answers_at(0x59)) << "an EEPROM left on";
        // Slot 3's EEPROM closed, the board id unread before is read: the
        // select goes off.
        EXPECT_TRUE(!k.eeprom_taken || slot3_eeprom(false));
        testlog::clear();
        clean_backplane_windows();
        EXPECT_EQ(testlog::count("windows left on"), k.eeprom_taken ? 1 : 0);
        EXPECT_EQ(xfer(false, SLOT4, k.reg, 0), k.eeprom_taken ? 0 : was & ~k.on);
    }
}

// Windows switched by bytes without register offset: a fibre extender's
// channel selector (its far end's views at 0x59), a YV module's message
// mode (its request and reply windows at 0x58 and 0x59), a T1/E1 module's
// route (at 0x59).  Register 0 alone does not switch them off.
TEST_F(Kit, StartUpSwitchesOffTheWindowsASelectorWordLeftOn)
{
    struct {
        const char *name;
        int board;
        const char *model;
        uint8_t word[2];
    } cases[] = {
        {"a T1/E1 fibre extender's selector", 662, "vx520_zht1e1", {0x01, 0x20}},
        {"a T3/E3 fibre extender's selector", 481, "vx520_t3e3qz", {0x01, 0x20}},
        {"a YV module's message mode", 375, "vx520_rmyv", {0x02, 0x00}},
        {"a T1/E1 module's route to its EEPROM", 559, "vx520_t1e1qz", {0x01, 0x18}},
    };
    constexpr uint32_t SLOT4 = 0x23;
    auto answers_at = [](uint32_t dev) {
        uint8_t b[2];
        i2c_cmd c = {0, dev, 0, 2, TARGET_BACKPLANE, b};
        return i2c_access(&c) == 2;
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(swap_slot4(k.board, k.model));
        ASSERT_FALSE(answers_at(0x59));
        uint8_t word[2] = {k.word[0], k.word[1]};
        i2c_cmd set = {I2C_F_WRITE, SLOT4, -1, 2, TARGET_BACKPLANE, word};
        ASSERT_EQ(i2c_access(&set), 2);
        ASSERT_TRUE(answers_at(0x59)) << "the window is on";
        clean_backplane_windows();
        EXPECT_FALSE(answers_at(0x58));
        EXPECT_FALSE(answers_at(0x59));
    }
}

// A zbt module's channel switch (register 4) puts its EEPROM, a cage or
// its ADC on the hub channel whichever module the carrier selects: start-up
// switches it off on every module, not only the first four.
TEST_F(Kit, StartUpSwitchesOffTheChannelSwitchOfEveryZbtModule)
{
    sim_end();
    sim_begin();
    sim_chassis_desc d;
    std::string error;
    ASSERT_EQ(sim_chassis_parse(R"({"chassis": {"kind": "zbt", "slots": 12}, "management_slot": 12,
        "slots": [{"slot": 2, "board_id": 600, "model": "zbt_module"},
                  {"slot": 6, "board_id": 601, "model": "zbt_module"},
                  {"slot": 11, "board_id": 602, "model": "zbt_module"}]})",
                                &d, &error),
              0)
        << error;
    std::vector<std::string> unplaced;
    sim_chassis_build(d, &unplaced);
    EXPECT_TRUE(unplaced.empty());
    auto xfer = [](bool write, uint32_t dev, int32_t offset, uint8_t v) {
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, 1, TARGET_BACKPLANE, &v};
        return i2c_access(&c) == 1 ? v : -1;
    };
    auto reg4 = [&](int module) {
        xfer(true, ZBT_HUB_ADDR, -1, 1);
        xfer(true, ZBT_CARRIER_ADDR, 2, static_cast<uint8_t>(module));
        return xfer(false, ZBT_CARRIER_ADDR, 4, 0);
    };
    struct {
        int module;
        uint8_t on;
        const char *line;
    } cases[] = {
        {2, 1, "zbt_clean_1eeprom: Removing ZBT 1.2 from BP"},
        {6, 8, "zbt 1.6: windows left on (08) switched off"},
        {11, 3, "zbt 1.11: windows left on (03) switched off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        ASSERT_EQ(reg4(c.module), 0);
        ASSERT_EQ(xfer(true, ZBT_CARRIER_ADDR, 4, c.on), c.on);
        ASSERT_EQ(reg4(c.module), c.on);
        ASSERT_NE(xfer(false, ZBT_EEPROM_ADDR, 0, 0), -1) << "the module's EEPROM answers on the channel";
        testlog::clear();
        clean_backplane();
        EXPECT_EQ(testlog::count(c.line), 1);
        EXPECT_EQ(reg4(c.module), 0);
        EXPECT_EQ(xfer(false, ZBT_EEPROM_ADDR, 0, 0), -1);
    }
}

// Modules change between two detections through the control channel's
// requests: an EEPROM-described module replaces the classic one, a module
// goes, and the asbt module comes with the PE feature (EEPROM on 0x59).
TEST_F(Kit, ModulesChangedByControlRequestsAreSeenByTheNextDetection)
{
    sbt_detect(chassis1);
    struct {
        const char *request;
        int slot;
        int32_t idc;  // 0: absent
    } cases[] = {
        {R"({"op": "swap", "slot": 2, "board_id": 300, "revision": 9, "model": "sbt_eeprom"})", 2, 300},
        {R"({"op": "empty", "slot": 3})", 3, 0},
        {R"({"op": "swap", "slot": 4, "board_id": 600, "revision": 2, "model": {"name": "asbt", "pe": 1}})", 4, 600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_NE(sim_control_request(c.request).find("\"ok\":true"), std::string::npos);
        element *e = slots[c.slot];
        sbt_detect(e);
        EXPECT_EQ((e->flags & ELEM_PRESENT) != 0, c.idc != 0);
        if (c.idc) {
            EXPECT_EQ(e->idc, c.idc);
        }
    }
    EXPECT_EQ(element_rev(slots[2]), 9);
}

// A zbt chassis: modules behind the hub and the carrier of their group.
TEST_F(Kit, ZbtModulesAreReachedThroughHubAndCarrier)
{
    sim_end();
    sim_begin();
    sim_chassis_desc d;
    std::string error;
    ASSERT_EQ(sim_chassis_parse(R"({"chassis": {"kind": "zbt", "slots": 8}, "management_slot": 8,
        "slots": [{"slot": 2, "board_id": 600, "revision": 4, "model": "zbt_module"},
                  {"slot": 6, "board_id": 601, "model": "zbt_module"}]})",
                                &d, &error),
              0)
        << error;
    std::vector<std::string> unplaced;
    sim_chassis_build(d, &unplaced);
    EXPECT_TRUE(unplaced.empty());
    chassis1->opslo = &zbt_opslo;
    struct {
        int slot;
        int32_t idc;
    } cases[] = {{2, 600}, {3, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        element *e = slots[c.slot];
        ASSERT_EQ(con_open(e, CON_ID_REGS), 0);
        zbt_detect(e);
        EXPECT_EQ((e->flags & ELEM_PRESENT) != 0, c.idc > 0);
        if (c.idc > 0) {
            EXPECT_EQ(e->idc, c.idc);
            EXPECT_EQ(element_rev(e), 4);
        }
    }
    // A dirty run goes to the selected module's block.
    element *e = slots[2];
    ASSERT_EQ(con_open(e, CON_ID_FLUSH), 0);
    setReg(e->pout, 1, 0x5A);
    EXPECT_EQ(zbt_reg_flush(e), 0);
    uint8_t b = 0;
    EXPECT_EQ(zbt_i2c_msg(e, 0, 1, &b, 1), 1);
    EXPECT_EQ(b, 0x5A);
}

// ---- garbage from the bus ------------------------------------------------------------------

// A bus whose every transfer may NACK, come up short or read any bytes;
// half of the reads repeat the bytes of the one before, so that reads that
// must agree sometimes do.
uint32_t noise_state;
uint8_t noise_last[EEPROM_SIZE];

uint32_t noise(void)
{
    noise_state ^= noise_state << 13;
    noise_state ^= noise_state >> 17;
    noise_state ^= noise_state << 5;
    return noise_state;
}

int noise_moved(uint8_t *data, uint32_t len, bool write)
{
    uint32_t kind = noise() % 8;
    if (kind == 0)
        return -1;
    uint32_t n = kind == 1 ? noise() % (len + 1) : len;
    bool repeat = kind >= 4;
    for (uint32_t i = 0; i < n && !write; i++) {
        uint8_t &last = noise_last[i % EEPROM_SIZE];
        data[i] = repeat ? last : static_cast<uint8_t>(noise());
        last = data[i];
    }
    return static_cast<int>(n);
}

int noise_access(i2c_cmd *c) { return noise_moved(c->data, c->len, c->flags & I2C_F_WRITE); }
int noise_fpga(fpga_cmd *c, int) { return noise_moved(c->data, c->len, c->flags & FPGA_F_WRITE); }
int noise_spi(spi_cmd *c) { return static_cast<int>(c->len); }
int noise_zero(void) { return 0; }
void noise_fini(void) {}
char *noise_version(char *buf, size_t size)
{
    snprintf(buf, size, "noise");
    return buf;
}
const i2c_driver noise_driver = {"noise", noise_access, noise_spi, noise_fpga, noise_zero,
                                 noise_zero, noise_fini, noise_version, nullptr};

TEST_F(Backplane, GarbageFromTheBusLeavesElementsAbsentOrKnownAndNeverStops)
{
    (void)own_ipc;
    const i2c_driver *list[] = {&noise_driver, nullptr};
    ASSERT_EQ(i2c_probe(list), 0);
    build_tree();
    noise_state = 0x2468ACE1u;
    int found = 0;
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(round);
        for (element *e : {chassis1, slots[1], slots[2], slots[3], slots[4]})
            e->flags = round % 2 ? e->flags & ELEM_PRESENT : 0;
        sbt_detect(chassis1);
        nmtv_detect(slots[1]);
        for (int n = 2; n <= 4; n++) {
            element *e = slots[n];
            sbt_detect(e);
            EXPECT_GE(e->_idc, 0);
            EXPECT_LE(e->_idc, 255);
            if (!(e->flags & ELEM_PRESENT))
                continue;
            found++;
            EXPECT_TRUE(e->opslo == &sbt_opslo || e->opslo == &asbt_opslo);
            EXPECT_LE(e->revision, 15);
            setReg(e->pout, 0, static_cast<uint32_t>(round) & 0xFF);  // an asbt image is 8-bit
            generic_reg_flush(e);
            ll_bank_sync(e, e->pout, BANK_REFRESH | BANK_POUT);
        }
        clean_backplane();
    }
    EXPECT_GT(found, 0);
    con_init();
    i2c_fini();
}

// ---- two processes -----------------------------------------------------------------------

// 127.B.C.D from the pid: the bridge port is fixed, so runs keep apart by address.
uint32_t test_ip(void)
{
    uint32_t p = static_cast<uint32_t>(getpid());
    return 127u << 24 | (65 + ((p >> 16) & 63)) << 16 | ((p >> 8) & 255) << 8 | (p & 255);
}

class TwoProcesses : public Backplane {};

TEST_F(TwoProcesses, DetectionReadsTheDefaultChassisOfSimchassis)
{
    std::string dir = testing::TempDir() + "lldriver-" + std::to_string(getpid()) + "-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    char ip[16];
    print_ip(test_ip(), ip, sizeof ip);
    {
        child_process server({"--listen", ip, "--control", dir + "/ctl"}, SIMCHASSIS_PATH, SIMCHASSIS_EMULATOR);
        ASSERT_TRUE(server.wait_for("serving")) << server.out_text;
        setenv("IBRIDGE_HOST", ip, 1);
        const i2c_driver *list[] = {&i2c_bridge_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        build_tree();
        detect_all();
        expect_default_chassis();
        // A pmem run cannot cross the bridge: it fails like a transfer.
        slots[4]->pmem = reallocRegs(nullptr, 4, 8);
        slots[4]->pmem->dirty[0] = REG_DIRTY_READ;
        testlog::clear();
        EXPECT_EQ(ll_bank_sync(slots[4], slots[4]->pmem, BANK_REFRESH | BANK_PMEM), -1);
        EXPECT_TRUE(testlog::contains("IBRIDGE: I2C request for the proxy target cannot be bridged"));
        con_init();
        i2c_fini();
        unsetenv("IBRIDGE_HOST");
        kill(server.pid, SIGTERM);
        EXPECT_EQ(server.finish(), 0) << server.err_text;
    }
    rmdir(dir.c_str());
}

}  // namespace
