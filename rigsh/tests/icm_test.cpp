// The ICM and the carrier-card proxy in-process against the kit: the exact
// transfers on the backplane, the command blocks the ICM model received,
// the log lines of the ICM steps and the texts of the card paths.
#include "rigsh/icm.h"
#include "rigsh/i2c.h"
#include "rigsh/zbt.h"

#include "kit_shell.h"
#include "simhw/chassis.h"
#include "simhw/modules/asbt.h"
#include "simhw/modules/hd_lqd_proxy.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks three ways of reaching a device that sits behind another one, by comparing the exact list
// of bus transfers with what the models received. IcmAccess drives icm_access against a bare
// engine model, IcmEeprom drives icm_access_eep on a module in a built chassis, and IcmCard drives
// i2c_proxy_access and i2c_direct_access on carrier cards. Each SetUp starts the simulator,
// attaches its devices, probes the driver and clears the transfer log, so a list starts with the
// access under test. A transfer reads as device in hex, offset and length in decimal, then the
// written bytes in brackets; reads have no brackets.
const bool icm_own_ipc = (sim_private_ipc(), true);
// Null-terminated, since i2c_probe gets no length.
const i2c_driver *const icm_drivers[] = {&i2c_sim_driver, nullptr};

constexpr uint32_t ICMT_MODULE = 0x2A;   // the module's control device
// Offset in the module where the command block starts. The block's last byte lands on the control
// register, so that register's offset moves with the block's length: 16 + 4 = 20 for five bytes,
// 19 for four.
constexpr uint8_t ICMT_BASE = 0x10;
constexpr uint8_t ICMT_PAGE = 3;
constexpr uint32_t ICMT_DATA = 0x58;
constexpr uint32_t ICMT_FAR = 0x50;      // the device behind the ICM

// The callback must not capture standard output itself, as GoogleTest allows one such capture at a
// time.
std::string icm_stdout(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    run();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The log lines recorded since the last clear, joined.
std::string icm_log_text(void)
{
    std::string s;
    for (const auto &l : testlog::lines())
        s += l.text;
    return s;
}

// The ICM model attached as module ICMT_MODULE, its window at ICMT_DATA and
// an EEPROM behind it whose byte i is i.
class IcmAccess : public testing::Test {
protected:
    std::shared_ptr<sim_memory> far;
    std::shared_ptr<sim_icm_engine> engine;

    void SetUp() override
    {
        (void)icm_own_ipc;
        sim_begin();
        ASSERT_EQ(i2c_probe(icm_drivers), 0);
        make_engine(SIM_ICM_SELECTOR | SIM_ICM_RW_BIT);
    }
    void TearDown() override
    {
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // Builds a fresh engine, window and EEPROM at the same addresses, so a test can change the
    // layout or drop an earlier fault midway. The layout must agree with the flags later given to
    // run, or the model would split the block differently from the code that sent it.
    void make_engine(uint32_t layout)
    {
        far = sim_eeprom(256, false, 8);
        for (size_t i = 0; i < far->bytes.size(); i++)
            far->bytes[i] = static_cast<uint8_t>(i);
        engine = std::make_shared<sim_icm_engine>(ICMT_BASE, layout, far, ICMT_FAR);
        // One poll without the grant and one while busy, so a good access shows two status reads
        // before GO and two after it.
        engine->grant_polls = 1;
        engine->busy_polls = 1;
        sim_attach(sim_target(TARGET_BACKPLANE), ICMT_MODULE, engine);
        sim_attach(sim_target(TARGET_BACKPLANE), ICMT_DATA, engine->data);
        // Clearing both logs here lets a test that calls this again compare transfers from the
        // start of its next access.
        sim_log_clear();
        testlog::clear();
    }

    // Returns what icm_access returns: the byte count, or -1 on failure. The selector goes into
    // the block only when the flags hold ICM_F_SELECTOR, so the default 0x33 does no harm in the
    // other layouts.
    int run(uint32_t flags, int32_t offset, uint32_t len, uint8_t *data, bool write = false, uint8_t selector = 0x33)
    {
        const icm_dev icm = {.base = ICMT_BASE, .page = ICMT_PAGE, .data_dev = ICMT_DATA, .flags = flags, .name = "T"};
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, ICMT_FAR, offset, len, TARGET_BACKPLANE, data};
        return icm_access(&icm, ICMT_MODULE, selector, &c);
    }
};

TEST_F(IcmAccess, AReadSendsItsBlockRequestsTheBusAndFetchesTheData)
{
    uint8_t got[4] = {};
    ASSERT_EQ(run(ICM_F_SELECTOR | ICM_F_RW_BIT, 0x10, 4, got), 4);
    // The block holds the selector 33, the address a1, which is 0x50 shifted left with the read
    // bit set, the offset 10, the length 04 and the control byte 5e. Register 0 then turns PEM on
    // and register 5 takes the page. GO is the control byte with bit 0 set, 5f. The data are read
    // at window offset 16, the same as the far offset 0x10. PEM goes off before the bus is
    // released.
    EXPECT_EQ(kit_shell::transfers(kit_shell::PLAIN),
              (std::vector<std::string>{"2a 16 5 [33 a1 10 04 5e]", "2a 0 1 [01]", "2a 5 1 [03]",
                                        "2a 20 1", "2a 20 1",          // requested, then granted
                                        "2a 20 1 [5f]", "2a 20 1", "2a 20 1",  // running, then done
                                        "58 16 4", "2a 0 1 [00]", "2a 20 1 [00]"}));
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13}));
    ASSERT_EQ(engine->blocks.size(), 1u);
    EXPECT_EQ(engine->blocks[0], (std::vector<uint8_t>{0x33, 0xA1, 0x10, 0x04, 0x5E}));
    EXPECT_EQ(icm_log_text(), "");  // quiet unless verbose

    // A write: the data go to the window, then the ICM moves them.
    make_engine(SIM_ICM_RW_BIT);
    // Without a selector the block is one byte shorter, and a0 is 0x50 shifted with the read bit
    // clear. The data go to window offset 64, which is 0x40.
    uint8_t put[3] = {0xC1, 0xC2, 0xC3};
    ASSERT_EQ(run(ICM_F_RW_BIT, 0x40, 3, put, true), 3);
    auto t = kit_shell::transfers(kit_shell::PLAIN);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], "2a 16 4 [a0 40 03 5e]");
    EXPECT_NE(std::find(t.begin(), t.end(), "58 64 3 [c1 c2 c3]"), t.end());
    EXPECT_EQ(std::vector<uint8_t>(far->bytes.begin() + 0x40, far->bytes.begin() + 0x43),
              (std::vector<uint8_t>{0xC1, 0xC2, 0xC3}));
}

TEST_F(IcmAccess, TheBlockLayoutFollowsTheFlagsAndRefusesWhatItCannotCarry)
{
    struct layout_case {
        const char *name;
        uint32_t flags;
        int32_t offset;
        uint32_t len;
        std::vector<uint8_t> block;  // empty: refused
        const char *line;
    };
    // Without ICM_F_RW_BIT the address goes out unshifted as 50. The 16-bit offset stops at 65534,
    // although 65535 would fit two bytes. An 8-bit length can carry 256 because 0 stands for it,
    // whereas a 16-bit length of 65536 is refused and not wrapped to 0. An offset of -1 is refused
    // with the same text as one that is too large.
    const layout_case cases[] = {
        {"16-bit offset at its top", ICM_F_OFFSET16, 65534, 1, {0x50, 0xFF, 0xFE, 0x01, 0x5E}, nullptr},
        {"16-bit offset past it", ICM_F_OFFSET16, 65535, 1, {},
         "]: offset too large (16 bit offset, you sent in 65535)!\n"},
        {"8-bit offset past it", 0, 256, 1, {}, "]: offset too large (8 bit offset, you sent in 256)!\n"},
        {"no offset", 0, -1, 1, {}, "]: offset too large (8 bit offset, you sent in -1)!\n"},
        {"8-bit length 256 goes as 0", 0, 0, 256, {0x50, 0x00, 0x00, 0x5E}, nullptr},
        {"8-bit length 257", 0, 0, 257, {}, "]: len too large (8 bit size, you sent in 257)!\n"},
        {"16-bit length at its top", ICM_F_LEN16, 0, 65535, {0x50, 0x00, 0xFF, 0xFF, 0x5E}, nullptr},
        {"16-bit length past it", ICM_F_LEN16, 0, 65536, {}, "]: len too large (16 bit size, you sent in 65536)!\n"},
        {"GO code 0x7E", ICM_F_GO_7E | ICM_F_SELECTOR, 1, 2, {0x33, 0x50, 0x01, 0x02, 0x7E}, nullptr},
    };
    // As large as the longest length in the table, so no row names more bytes than the buffer has.
    std::vector<uint8_t> buffer(65536);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Picks the model's layout out of the driver's flags. This works only while the SIM_ICM
        // and ICM_F constants for these features have the same bit values.
        make_engine(c.flags & (SIM_ICM_SELECTOR | SIM_ICM_OFFSET16 | SIM_ICM_LEN16 | SIM_ICM_RW_BIT));
        int rc = run(c.flags, c.offset, c.len, buffer.data());
        // A refusal must come before the bus is used, so the transfer list has to be empty and not
        // merely lack a GO.
        if (c.block.empty()) {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(kit_shell::transfers(kit_shell::PLAIN).empty());
            EXPECT_TRUE(testlog::contains(std::string("ICM(T) [icm_access:"))) << icm_log_text();
            EXPECT_TRUE(testlog::contains(c.line)) << icm_log_text();
            continue;
        }
        ASSERT_EQ(engine->blocks.size(), 1u);
        EXPECT_EQ(engine->blocks[0], c.block);
        // The control register is the block's last.
        auto t = kit_shell::transfers(kit_shell::PLAIN);
        char go[32];
        // Offset and value both follow from the block. The 0x7E row has five bytes, so it expects
        // "2a 20 1 [7f]".
        snprintf(go, sizeof go, "2a %zu 1 [%02x]", ICMT_BASE + c.block.size() - 1, c.block.back() | 1);
        EXPECT_NE(std::find(t.begin(), t.end(), go), t.end()) << go;
    }
}

TEST_F(IcmAccess, ABusNeverGrantedTimesOutAndStillGivesPemAndTheBusBack)
{
    // The wait is measured on the test clock, which is why the bounds can be as tight as 2 ms past
    // the limit.
    testclock::manual clock;
    engine->grant_never = true;
    engine->tick_clock = true;
    const int64_t start = clock_monotonic_ms();
    uint8_t got[4];
    EXPECT_EQ(run(ICM_F_SELECTOR | ICM_F_RW_BIT, 0, 4, got), -1);
    EXPECT_TRUE(testlog::contains("ICM(T) [wait_bus:")) << icm_log_text();
    EXPECT_TRUE(testlog::contains("]: timeout after 900 mS waiting for bus grant!\n")) << icm_log_text();
    const int64_t waited = clock_monotonic_ms() - start;
    EXPECT_GT(waited, ICM_WAIT_MS);
    EXPECT_LE(waited, ICM_WAIT_MS + 2);
    auto t = kit_shell::transfers(kit_shell::PLAIN);
    // Clean-up must happen after the timeout as well: PEM off first, then 0 to the control
    // register at 20, which withdraws the request.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "2a 0 1 [00]");
    EXPECT_EQ(t.back(), "2a 20 1 [00]");
    EXPECT_EQ(std::count(t.begin(), t.end(), "2a 20 1 [5f]"), 0);  // no GO
}

TEST_F(IcmAccess, FailingStepsEndTheAccessWithTheirLine)
{
    testclock::manual clock;
    struct step_case {
        const char *name;
        std::function<void(sim_icm_engine &)> fault;
        uint32_t flags;
        const char *line;     // null: no line at all
    };
    // ACCESS_FAIL and DEVID_FAIL are logged only with ICM_F_VERBOSE, while the other faults give
    // their line regardless. For DEVID_FAIL the model's far device answers at 0x51, so the 0x50 in
    // the block finds nobody.
    const step_case cases[] = {
        {"ERROR", [](sim_icm_engine &e) { e.status_next = SIM_ICM_ERROR; }, 0, "]: ERROR bit set!\n"},
        {"IGNORE", [](sim_icm_engine &e) { e.status_next = SIM_ICM_IGNORE; }, 0, "]: IGNORE bit set!\n"},
        {"ACCESS_FAIL quiet", [](sim_icm_engine &e) { e.status_next = SIM_ICM_ACCESS_FAIL; }, 0, nullptr},
        {"ACCESS_FAIL verbose", [](sim_icm_engine &e) { e.status_next = SIM_ICM_ACCESS_FAIL; }, ICM_F_VERBOSE,
         "]: ACCESS_FAIL bit set!\n"},
        {"DEVID_FAIL quiet", [](sim_icm_engine &e) { e.device_addr = 0x51; }, 0, nullptr},
        {"DEVID_FAIL verbose", [](sim_icm_engine &e) { e.device_addr = 0x51; }, ICM_F_VERBOSE,
         "]: DEVID_FAIL bit set!\n"},
        {"request vanished", [](sim_icm_engine &e) { e.busreq_dropped = true; }, 0, "]: bus request vanished?\n"},
        {"never done", [](sim_icm_engine &e) { e.busy_forever = true; e.tick_clock = true; }, 0,
         "]: timeout after 900 mS waiting for access to finish!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is set on a new engine, so nothing from the row before remains.
        make_engine(SIM_ICM_RW_BIT);
        c.fault(*engine);
        // 0xEE marks the buffer; it must survive, since a failed access may not deliver data.
        uint8_t got[2] = {0xEE, 0xEE};
        EXPECT_EQ(run(c.flags | ICM_F_RW_BIT, 4, 2, got), -1);
        if (c.line) {
            EXPECT_TRUE(testlog::contains(c.line)) << icm_log_text();
        } else {
            EXPECT_EQ(icm_log_text(), "");
        }
        EXPECT_EQ(got[0], 0xEE);
        auto t = kit_shell::transfers(kit_shell::PLAIN);
        ASSERT_GE(t.size(), 2u);
        // These blocks have no selector, so the control register to clear is at 19 and not at 20.
        EXPECT_EQ(t[t.size() - 2], "2a 0 1 [00]");
        EXPECT_EQ(t.back(), "2a 19 1 [00]");
    }

    // A block the module does not take: PEM and the bus are still given back.
    make_engine(SIM_ICM_RW_BIT);
    // Refuses one transfer, the block write. Enabling PEM, selecting the page and polling are then
    // skipped, leaving three entries: the failed block and the two clean-up writes, which are sent
    // although PEM was never switched on.
    sim_nack(TARGET_BACKPLANE, ICMT_MODULE, 1);
    uint8_t got[2];
    EXPECT_EQ(run(ICM_F_RW_BIT, 4, 2, got), -1);
    EXPECT_TRUE(testlog::contains("]: unable to write command block!\n")) << icm_log_text();
    auto t = kit_shell::transfers(kit_shell::PLAIN);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1], "2a 0 1 [00]");
    EXPECT_EQ(t[2], "2a 19 1 [00]");
}

TEST_F(IcmAccess, VerboseLogsEveryStepThatWentWell)
{
    // Layout 0 gives the shortest block, 50 07 01 5e, which puts the control register at 19, as
    // the first line says.
    make_engine(0);
    uint8_t got[1];
    ASSERT_EQ(run(ICM_F_VERBOSE, 7, 1, got), 1);
    EXPECT_EQ(got[0], 7);
    const char *const steps[] = {
        "ICM(T) [icm_access:", "]: setting control register at 19 to 0x5e\n",
        "ICM(T) [enable_pem:", "]: enabled PEM!\n",
        "ICM(T) [page_select:", "]: selected page 0x3",
        "ICM(T) [wait_bus:", "]: bus granted!\n",
        "ICM(T) [do_access:", "]: proxied access finished, status 0xc0!\n",
        "ICM(T) [disable_pem:", "]: disabled PEM\n",
        "ICM(T) [release_bus:", "]: released bus\n",
    };
    // Looks for the text of each step anywhere in the log, so the order of the lines is not
    // checked here.
    for (const char *s : steps)
        EXPECT_TRUE(testlog::contains(s)) << s << "\n" << icm_log_text();
    for (const auto &l : testlog::lines())
        EXPECT_EQ(l.level, 6) << l.text;
}

// ---- the EEPROM ICM of an advanced module ---------------------------------------------

constexpr uint32_t ICMT_SLOT = 3;

class IcmEeprom : public testing::Test {
protected:
    uint32_t module = 0;
    // Borrowed from the simulator, like eeprom below; neither may be used after sim_end.
    sim_icm_engine *icm = nullptr;
    sim_memory *eeprom = nullptr;

    void SetUp() override
    {
        (void)icm_own_ipc;
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        // Slot 3 holds the module under test. Its board id of 255 is what the read test later
        // expects in EEPROM byte 0.
        ASSERT_EQ(sim_chassis_parse(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
            "management_slot": 1, "slots": [{"slot": 3, "board_id": 255, "revision": 1,
            "model": {"name": "asbt", "pe": 1}}]})",
                                    &d, &error),
                  0)
            << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        // The build reports what it could not place in this list and not through a result, so it
        // must be checked before the devices are looked up.
        ASSERT_TRUE(unplaced.empty());
        ASSERT_EQ(i2c_probe(icm_drivers), 0);
        module = sim_slot_controller(ICMT_SLOT);
        icm = sim_asbt_icm_of(ICMT_SLOT);
        ASSERT_NE(icm, nullptr);
        eeprom = sim_named_device<sim_memory>("slot 3/eeprom");
        ASSERT_NE(eeprom, nullptr);
        sim_log_clear();
        testlog::clear();
    }
    void TearDown() override
    {
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // Unlike icm_access, this call is given no description of the ICM, just the module's address
    // and the command.
    int eep(bool write, int32_t offset, uint32_t len, uint8_t *data)
    {
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, 0x50, offset, len, TARGET_BACKPLANE, data};
        return icm_access_eep(module, &c);
    }

    // The module's address comes from its slot at run time, so expected lines for it are built
    // here and not written out.
    std::string mod(const char *rest) const
    {
        char text[16];
        snprintf(text, sizeof text, "%02x ", module);
        return text + std::string(rest);
    }
};

TEST_F(IcmEeprom, ReadsTheIdentificationEepromThroughTheWindowPages)
{
    uint8_t got[16] = {};
    ASSERT_EQ(eep(false, 0, 16, got), 16);
    // Command block and data share window 0x58 under two pages, 0x60 and 0x61. The block starts at
    // offset 2 with a two-byte offset and a two-byte length, so its seventh byte, the control
    // register, is at 8. After the data are read, page 0x60 must be selected again, or the release
    // would land in the data. The bus is released before PEM goes off, the reverse of icm_access.
    EXPECT_EQ(kit_shell::transfers(kit_shell::PLAIN),
              (std::vector<std::string>{mod("0 1 [01]"), mod("5 1 [60]"), "58 2 7 [01 a1 00 00 00 10 5e]",
                                        "58 8 1", "58 8 1", "58 8 1 [5f]", "58 8 1", "58 8 1", mod("5 1 [61]"),
                                        "58 0 16", mod("5 1 [60]"), "58 8 1 [00]", mod("0 1 [00]")}));
    EXPECT_EQ(std::vector<uint8_t>(got, got + 16),
              std::vector<uint8_t>(eeprom->bytes.begin(), eeprom->bytes.begin() + 16));
    EXPECT_EQ(got[0], 255);  // the board id
    ASSERT_EQ(icm->blocks.size(), 1u);
    EXPECT_EQ(icm->blocks[0], (std::vector<uint8_t>{0x01, 0xA1, 0x00, 0x00, 0x00, 0x10, 0x5E}));
    EXPECT_EQ(icm_log_text(), "");
}

TEST_F(IcmEeprom, WritesGoThroughTheDataPageAndAWholeImageFitsTheWindow)
{
    uint8_t put[4] = {0xD0, 0xD1, 0xD2, 0xD3};
    ASSERT_EQ(eep(true, 0x80, 4, put), 4);
    auto t = kit_shell::transfers(kit_shell::PLAIN);
    // For a write the data must be in the window before GO: select page 0x61, write at 128, which
    // is 0x80, return to page 0x60, then send 5f.
    const std::vector<std::string> head = {mod("0 1 [01]"), mod("5 1 [60]"), "58 2 7 [01 a0 00 80 00 04 5e]",
                                           "58 8 1", "58 8 1", mod("5 1 [61]"), "58 128 4 [d0 d1 d2 d3]",
                                           mod("5 1 [60]"), "58 8 1 [5f]"};
    ASSERT_GE(t.size(), head.size());
    // Compares just the part up to GO; the polls and the release after it are left to the other
    // tests.
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(std::vector<uint8_t>(eeprom->bytes.begin() + 0x80, eeprom->bytes.begin() + 0x84),
              std::vector<uint8_t>(put, put + 4));

    // All 256 bytes at once: the count's high byte says so.
    std::vector<uint8_t> image(256);
    // 256 is 01 00 in the two length bytes, so it needs no special meaning for 0 as an 8-bit
    // length does.
    ASSERT_EQ(eep(false, 0, 256, image.data()), 256);
    EXPECT_EQ(icm->blocks.back(), (std::vector<uint8_t>{0x01, 0xA1, 0x00, 0x00, 0x01, 0x00, 0x5E}));
    EXPECT_EQ(image, std::vector<uint8_t>(eeprom->bytes.begin(), eeprom->bytes.begin() + 256));

    // What would run past the window is refused before the bus is touched.
    sim_log_clear();
    // 200 + 100 is 300, past the 256-byte window, so a length that would fit on its own is refused
    // because of its offset. The message still quotes the 100 that was asked for.
    EXPECT_EQ(eep(false, 200, 100, image.data()), -1);
    EXPECT_EQ(eep(false, 256, 1, image.data()), -1);
    EXPECT_TRUE(kit_shell::transfers(kit_shell::PLAIN).empty());
    EXPECT_TRUE(testlog::contains("ICM(EEPROM) [icm_access_eep:")) << icm_log_text();
    EXPECT_TRUE(testlog::contains("]: len too large (8 bit size, you sent in 100)!\n")) << icm_log_text();
    EXPECT_TRUE(testlog::contains("]: offset too large (8 bit offset, you sent in 256)!\n")) << icm_log_text();
}

TEST_F(IcmEeprom, AFailedAccessReleasesTheBusAndAFailedReleaseKeepsPem)
{
    icm->status_next = SIM_ICM_ERROR;
    uint8_t got[2];
    EXPECT_EQ(eep(false, 0, 2, got), -1);
    EXPECT_TRUE(testlog::contains("ICM(EEPROM) [icm_access_eep:")) << icm_log_text();
    EXPECT_TRUE(testlog::contains("]: ERROR bit set!\n")) << icm_log_text();
    auto t = kit_shell::transfers(kit_shell::PLAIN);
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "58 8 1 [00]");
    EXPECT_EQ(t.back(), mod("0 1 [00]"));

    // The window gone before the release: the answer is -1 and PEM stays on.
    sim_log_clear();
    testlog::clear();
    // The count is far above what one access needs, so the block write and the later release both
    // fail. The module's own registers still answer, so the missing PEM-off write is the code's
    // choice and not a result of the fault.
    sim_nack(TARGET_BACKPLANE, 0x58, 100000);
    EXPECT_EQ(eep(false, 0, 2, got), -1);
    EXPECT_TRUE(testlog::contains("]: unable to write command block!\n")) << icm_log_text();
    EXPECT_TRUE(testlog::contains("]: release bus failed\n")) << icm_log_text();
    t = kit_shell::transfers(kit_shell::PLAIN);
    EXPECT_EQ(std::count(t.begin(), t.end(), mod("0 1 [00]")), 0);
    sim_faults_clear(TARGET_BACKPLANE, 0x58);
}

// ---- the carrier card: the proxy and the direct path --------------------------------------

const char *const ICMT_SFP_A0 = R"(["03 04 07 00 00 00 00 00 00 00 00 06 67 00 00 00",
        "00 00 00 00 50 52 4F 58 49 45 44 20 53 46 50 20"])";

// Gives one port the same first 32 bytes, where byte 20 is 0x50 and byte 21 is 0x52; the card
// tests read those two.
std::string icmt_sfp(int port)
{
    return R"({"port": )" + std::to_string(port) + R"(, "a0": )" + ICMT_SFP_A0 + "}";
}

// The members used by the fault table are public because its callbacks get an IcmCard reference,
// and C++ does not let a derived test class reach protected members through a reference to the
// base.
class IcmCard : public testing::Test {
public:
    sim_hd_lqd_proxy *proxy = nullptr;

    void SetUp() override
    {
        (void)icm_own_ipc;
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        // Slot 1 carries ports 5 and 20 for the proxy tests, slot 2 carries port 3 for the direct
        // path. Ports 6 and 7 of slot 1 stay empty on purpose, as the fault table needs cages
        // without a device.
        ASSERT_EQ(sim_chassis_parse(R"({"chassis": {"kind": "zbt", "board_id": 385, "revision": 1, "slots": 4},
            "management_slot": 4, "slots": [
              {"slot": 1, "board_id": 449, "revision": 150, "pluggables": [)" +
                                        icmt_sfp(5) + ", " + icmt_sfp(20) + R"(]},
              {"slot": 2, "board_id": 449, "revision": 50, "pluggables": [)" +
                                        icmt_sfp(3) + R"(]}]})",
                                    &d, &error),
                  0)
            << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        ASSERT_TRUE(unplaced.empty());
        ASSERT_EQ(i2c_probe(icm_drivers), 0);
        ASSERT_EQ(zbt_init(0), 0);
        // Both card paths act on the module selected here; the direct test switches to module 2
        // itself.
        ASSERT_EQ(zbt_switch_module(1, 0), 0);
        proxy = sim_hd_lqd_card_proxy(1);
        ASSERT_NE(proxy, nullptr);
        sim_log_clear();
    }
    void TearDown() override
    {
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // One access of port n through fn; what it printed goes to *out.
    int access(int (*fn)(i2c_cmd *, void *), int n, bool write, uint32_t dev, int32_t offset, uint8_t *data,
               uint32_t len, std::string *out)
    {
        // The access function receives the port as its opaque second argument, so the record has
        // to live until the call returns, as it does here.
        hw_record port{};
        port.kind = "port";
        port.number = n;
        i2c_cmd c = {write ? I2C_F_WRITE | I2C_F_100 : I2C_F_100, dev, offset, len, TARGET_BACKPLANE, data};
        int rc = 0;
        *out = icm_stdout([&] { rc = fn(&c, &port); });
        return rc;
    }

protected:
    // The card's transfers (device 0x60) but the module select.
    static std::vector<std::string> card_xfers(void)
    {
        // Port 5's selection, for one, shows up here as a write to register 4 of the card.
        std::vector<std::string> out;
        for (const auto &e : sim_log())
            if (e.kind == 'I' && e.dev == 0x60)
                out.push_back(kit_shell::xfer(e, kit_shell::PLAIN));
        return out;
    }
};

TEST_F(IcmCard, AProxiedReadAddressesTheCageAndCopiesTheWindowOut)
{
    proxy->busy_reads = 1;
    uint8_t got[2] = {};
    std::string out;
    ASSERT_EQ(access(i2c_proxy_access, 5, false, 0x52, 20, got, 2, &out), 2);
    EXPECT_EQ(out, "");
    // Register 93 is the status, read once before the start. Registers 90 to 92 take the offset
    // 20, the length 2 and the address byte. Register 4 takes the port plus 7, so port 5 gives 0c
    // and port 20 gives 1b. One busy answer makes two status reads, and the data come from 20 +
    // 0x80 = 148.
    EXPECT_EQ(card_xfers(), (std::vector<std::string>{"60 93 1", "60 90 3 [14 02 a1]", "60 4 1 [0c]", "60 93 1",
                                                      "60 93 1", "60 148 2"}));
    EXPECT_EQ(got[0], 0x50);  // "PR"
    EXPECT_EQ(got[1], 0x52);

    // Port 20 shows its status in the upper nibble.
    sim_log_clear();
    ASSERT_EQ(access(i2c_proxy_access, 20, false, 0x50, 21, got, 2, &out), 2) << out;
    EXPECT_EQ(got[0], 0x52);
    auto t = card_xfers();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[2], "60 4 1 [1b]");
    // Keeps the last status read of register 0x5D, the one that ended the wait; 0x80 has its bit
    // in the upper nibble.
    std::vector<uint8_t> last_status;
    for (const auto &e : sim_log())
        if (e.dev == 0x60 && e.offset == 0x5D)
            last_status = e.bytes;
    EXPECT_EQ(last_status, std::vector<uint8_t>{0x80});

    // A write copies into the window at offset + 0x80 and answers at once.
    sim_log_clear();
    uint8_t put[2] = {0xAB, 0xCD};
    ASSERT_EQ(access(i2c_proxy_access, 5, true, 0x50, 0x60, put, 2, &out), 2) << out;
    // The window is filled at 0x60 + 0x80 = 224 before the request is written. No status read
    // follows the selection, so an error in a write shows up at the next access.
    EXPECT_EQ(card_xfers(), (std::vector<std::string>{"60 93 1", "60 224 2 [ab cd]", "60 90 3 [60 02 a0]",
                                                      "60 4 1 [0c]"}));
}

TEST_F(IcmCard, ProxyFaultsAnswerNothingWithTheirText)
{
    struct fault_case {
        const char *name;
        std::function<void(IcmCard &)> before;
        int port;
        bool write;
        std::string out;
    };
    // Failures return 0 here, not -1, and print one line for the cause and one for the step. In
    // sim_short the first number is the bytes let through and the second the transfers affected: 2
    // bytes spare the one-byte status read but cut the three-byte request, and 1 byte cuts the
    // two-byte window write.
    const fault_case cases[] = {
        // A write to an empty cage leaves the DID status for the next access.
        {"DID error at the start",
         [](IcmCard &t) {
             uint8_t b = 0;
             std::string o;
             // The write itself reports its 1 byte as done; the error waits in the status until
             // port 5 is tried.
             EXPECT_EQ(t.access(i2c_proxy_access, 6, true, 0x50, 0, &b, 1, &o), 1);
         },
         5, false, "Proxy DID error\nfail proxy start\n"},
        {"DID error on the read", [](IcmCard &) {}, 7, false, "Proxy DID error\nfail proxy read\n"},
        {"plain I2C error", [](IcmCard &t) { t.proxy->plain_error = true; }, 5, false,
         "Proxy plain I2C error\nfail proxy read\n"},
        {"never idle", [](IcmCard &t) { t.proxy->stuck_busy = true; }, 5, false, "Proxy timeout\nfail proxy start\n"},
        // The status read goes through whole, the request registers take two bytes.
        {"request cut short", [](IcmCard &) { sim_short(TARGET_BACKPLANE, 0x60, 2, 2); }, 5, false,
         "fail proxy reg write\n"},
        {"window write cut short", [](IcmCard &) { sim_short(TARGET_BACKPLANE, 0x60, 1, 2); }, 5, true,
         "fail proxy i2c access\nfail proxy write\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The proxy model serves the whole table, so switches set by one row are put back before
        // the next.
        proxy->plain_error = false;
        proxy->stuck_busy = false;
        c.before(*this);
        // Must follow the row's preparation, which may make transfers of its own.
        sim_log_clear();
        uint8_t got[2] = {0xEE, 0xEE};
        std::string out;
        EXPECT_EQ(access(i2c_proxy_access, c.port, c.write, 0x50, 0, got, 2, &out), 0);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(got[0], 0xEE);
        if (c.out.rfind("Proxy timeout", 0) == 0) {
            // The wait is bounded by a number of reads: the status is read 101 times and no
            // request goes out.
            EXPECT_EQ(card_xfers().size(), 101u);
        }
    }
    // Without this a leftover fault could fail the cases below, which must be refused for their
    // span alone.
    proxy->stuck_busy = false;
    proxy->plain_error = false;

    // Requests the window cannot hold never reach the card.
    struct span_case {
        int32_t offset;
        uint32_t len;
    };
    // 0x70 + 17 is 129, one byte across the 128-byte half, and 0xF0 + 17 is 257, one past the end.
    // The others have a negative offset, an offset past the end and a length of 0.
    const span_case spans[] = {{-1, 1}, {0x70, 17}, {0xF0, 17}, {256, 1}, {0, 0}};
    for (const auto &s : spans) {
        SCOPED_TRACE(s.offset);
        sim_log_clear();
        std::vector<uint8_t> buf(32);
        std::string out;
        EXPECT_EQ(access(i2c_proxy_access, 5, false, 0x50, s.offset, buf.data(), s.len, &out), 0);
        EXPECT_EQ(out, "fail proxy i2c access\n");
        EXPECT_TRUE(card_xfers().empty());
    }
}

TEST_F(IcmCard, DirectAccessSelectsTheCageFirst)
{
    ASSERT_EQ(zbt_switch_module(2, 0), 0);
    sim_log_clear();
    uint8_t got[2] = {};
    std::string out;
    ASSERT_EQ(access(i2c_direct_access, 3, false, 0x50, 20, got, 2, &out), 2) << out;
    auto t = kit_shell::transfers(kit_shell::PLAIN);
    // The cage is selected first, 3 + 7 = 0a, then device 0x50 is read at offset 20 straight on
    // the backplane. The order matters, because the device is reached through the selected cage.
    EXPECT_EQ(t, (std::vector<std::string>{"60 4 1 [0a]", "50 20 2"}));
    EXPECT_EQ(got[0], 0x50);

    // The card does not take the selection: nothing else is tried.
    sim_log_clear();
    // Refuses one transfer, the selection. The single log entry below is that failed write, so no
    // read went to a cage that was not selected.
    sim_nack(TARGET_BACKPLANE, 0x60, 1);
    EXPECT_EQ(access(i2c_direct_access, 3, false, 0x50, 20, got, 2, &out), 0);
    EXPECT_EQ(out, "select_zbt_sfp(3) failed!\n");
    EXPECT_EQ(kit_shell::transfers(kit_shell::PLAIN).size(), 1u);
}

}  // namespace
