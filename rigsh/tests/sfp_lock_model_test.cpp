// The part database's EEPROM methods against the kit's programmable SFPs:
// a locked part acknowledges and ignores writes to its ID area, the unlock
// sequence opens it, the lock sequence closes it again, and the faults (a
// lock that NACKs, a byte that reads back flipped) show.
#include "rigsh/i2c.h"
#include "rigsh/sfp-db.h"
#include "rigsh/sfp-prog.h"

#include "simhw/modules/catalogue.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const bool sfp_lock_ipc = (sim_private_ipc(), true);
const i2c_driver *const sfp_lock_drivers[] = {&i2c_sim_driver, nullptr};

constexpr uint32_t SFP_LOCK_UNLOCK_PASSWORD = 0xA1A2;
constexpr uint32_t SFP_LOCK_UNLOCK_COMMAND = 0xB1;
constexpr uint32_t SFP_LOCK_LOCK_COMMAND = 0xC1;
constexpr uint32_t SFP_LOCK_LOCK_PASSWORD = 0xD1D2;
constexpr uint32_t SFP_LOCK_STS_UNLOCK = 0xE1;
constexpr uint32_t SFP_LOCK_STS_LOCK = 0xF1;
// The same codes as the programmer's setting.
constexpr const char *SFP_LOCK_SETTING = "a1a2b1c1d1d2e1f1";

class SfpLockModel : public testing::Test {
protected:
    testclock::manual clock;
    std::shared_ptr<sim_cage> cage = std::make_shared<sim_cage>();

    void SetUp() override
    {
        (void)sfp_lock_ipc;
        sim_begin();
        ASSERT_EQ(i2c_probe(sfp_lock_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        ASSERT_EQ(sfp_lock_codes_parse(SFP_LOCK_SETTING, &sfp_lock_settings), 0);
        sim_cage_place(sim_target(TARGET_BACKPLANE), 1, "cage", cage, {0x52}, {0x53}, nullptr);
    }
    void TearDown() override
    {
        sfp_lock_codes_load();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // Plugs an SFP of the lock kind with the given further parameters.
    void plug(uint32_t lock, sim_params more = {})
    {
        sim_pluggable_desc d;
        d.params = {{"lock", lock},
                    {"unlock_password", SFP_LOCK_UNLOCK_PASSWORD},
                    {"unlock_command", lock == 2 ? SFP_LOCK_STS_UNLOCK : SFP_LOCK_UNLOCK_COMMAND},
                    {"lock_command", lock == 2 ? SFP_LOCK_STS_LOCK : SFP_LOCK_LOCK_COMMAND},
                    {"lock_password", SFP_LOCK_LOCK_PASSWORD}};
        for (const auto &[name, value] : more)
            d.params[name] = value;
        std::string error;
        ASSERT_EQ(sim_pluggable_check(&d, &error), 0) << error;
        ASSERT_EQ(cage->change(&d, cage->pluggable != nullptr, &error), 0) << error;
    }

    static std::vector<uint8_t> image(uint8_t first)
    {
        std::vector<uint8_t> bytes(SFP_IMAGE_SIZE);
        for (int i = 0; i < SFP_IMAGE_SIZE; i++)
            bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
        return bytes;
    }
    static std::vector<uint8_t> read_back(const eep_driver *eep)
    {
        std::vector<uint8_t> bytes(SFP_IMAGE_SIZE);
        EXPECT_EQ(eep->read(eep, nullptr, nullptr, 0, bytes.data(), SFP_IMAGE_SIZE), 0);
        return bytes;
    }
    // Unlock, write, lock and read back, as a programming pass does.
    static int program(const eep_driver *eep, std::vector<uint8_t> bytes)
    {
        if (eep->close(eep, nullptr, nullptr) || eep->write(eep, nullptr, nullptr, 0, bytes.data(), SFP_IMAGE_SIZE))
            return -1;
        return eep->open(eep, nullptr, nullptr);
    }
};

TEST_F(SfpLockModel, ALockedPartTakesWritesOnlyBetweenUnlockAndLock)
{
    const struct {
        const char *name;
        uint32_t lock;
        const eep_driver *eep;
    } kinds[] = {{"dallas", 1, &sfp_eep_dallas}, {"sts", 2, &sfp_eep_sts}, {"no lock", 0, &sfp_eep_philips}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        plug(k.lock, {{"programmable", 1}});
        std::vector<uint8_t> blank = read_back(k.eep);
        std::vector<uint8_t> first = image(1);
        // Acknowledged, and for a locked part ignored.
        EXPECT_EQ(k.eep->write(k.eep, nullptr, nullptr, 0, first.data(), SFP_IMAGE_SIZE), 0);
        EXPECT_EQ(read_back(k.eep), k.lock ? blank : first);

        EXPECT_EQ(program(k.eep, image(2)), 0);
        EXPECT_EQ(read_back(k.eep), image(2));
        // Locked again.
        EXPECT_EQ(k.eep->write(k.eep, nullptr, nullptr, 0, first.data(), SFP_IMAGE_SIZE), 0);
        EXPECT_EQ(read_back(k.eep), k.lock ? image(2) : first);
    }
}

TEST_F(SfpLockModel, TheCageSeesUnlockPagesLockAndTheReadBack)
{
    plug(1);
    sim_log_clear();
    ASSERT_EQ(program(&sfp_eep_dallas, image(0)), 0);
    ASSERT_EQ(read_back(&sfp_eep_dallas), image(0));
    std::vector<std::string> writes;
    std::vector<std::string> reads;
    for (const auto &e : sim_log()) {
        if (e.kind != 'I' || e.dev != 0x52)
            continue;
        std::string line = std::to_string(e.offset) + "/" + std::to_string(e.len);
        (e.flags & I2C_F_WRITE ? writes : reads).push_back(line);
    }
    std::vector<std::string> expected = {"251/2", "250/1"};
    for (int at = 0; at < SFP_IMAGE_SIZE; at += 8)
        expected.push_back(std::to_string(at) + "/8");
    expected.insert(expected.end(), {"250/1", "251/2"});
    EXPECT_EQ(writes, expected);
    // A one-byte wait after each of the 20 writes, then the read back.
    ASSERT_EQ(reads.size(), 21u);
    EXPECT_EQ(reads.back(), "0/128");
}

TEST_F(SfpLockModel, AWrongPasswordLeavesThePartLocked)
{
    plug(1, {{"unlock_password", 0x1234}});
    std::vector<uint8_t> blank = read_back(&sfp_eep_dallas);
    EXPECT_EQ(program(&sfp_eep_dallas, image(3)), 0);
    EXPECT_EQ(read_back(&sfp_eep_dallas), blank);
}

TEST_F(SfpLockModel, FaultsShowAsTheProgrammerSeesThem)
{
    plug(1, {{"nack_lock", 1}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(program(&sfp_eep_dallas, image(4)), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(">: locking EEPROM failed (command phase)\n"), std::string::npos) << out;

    plug(2, {{"nack_lock", 1}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(program(&sfp_eep_sts, image(4)), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(">: locking EEPROM failed \n"), std::string::npos) << out;

    plug(1, {{"flip_at", 70}});
    EXPECT_EQ(program(&sfp_eep_dallas, image(5)), 0);
    std::vector<uint8_t> expected = image(5);
    expected[70] ^= 0x01;
    EXPECT_EQ(read_back(&sfp_eep_dallas), expected);
}

// ---- a cycle over three cages of one card ----------------------------------------------------

// The port the test's hub has put on the bus; each cage answers only then.
int sfp_cycle_selected;

int sfp_cycle_select(const sfp_port *port, eep_access_fn *access, void **ctx)
{
    sfp_cycle_selected = port->port;
    *access = nullptr;
    *ctx = nullptr;
    return 0;
}

const sfp_port_bus sfp_cycle_bus = {.select = sfp_cycle_select, .present = nullptr};

class SfpCycle : public SfpLockModel {
protected:
    std::shared_ptr<sim_cage> cages[3] = {std::make_shared<sim_cage>(), std::make_shared<sim_cage>(),
                                          std::make_shared<sim_cage>()};
    sfp_part part = {};
    sfp_prog_state st;

    void SetUp() override
    {
        SfpLockModel::SetUp();
        sim_end();  // the base fixture's single cage is not wanted here
        sim_begin();
        ASSERT_EQ(i2c_probe(sfp_lock_drivers), 0);
        for (int n = 0; n < 3; n++)
            sim_cage_place(sim_target(TARGET_BACKPLANE), 1, "cage" + std::to_string(n + 1), cages[n], {0x52}, {0x53},
                           [n] { return sfp_cycle_selected == n + 1; });
        static char name[] = "CYCLE";
        part.name = name;
        part.key = 'C';
        part.method = &sfp_eep_dallas;
        memcpy(part.image, "\x03\x04\x07", 3);
        sfp_prog_state_init(&st);
        st.part = &part;
        st.bus = &sfp_cycle_bus;
        sfp_port_set(&st.end, 1, 3);
        setenv(SFP_LOCK_CODES_ENV, SFP_LOCK_SETTING, 1);
    }
    void TearDown() override
    {
        unsetenv(SFP_LOCK_CODES_ENV);
        sfp_prog_state_reset(&st);
        SfpLockModel::TearDown();
    }
    void plug_all(uint32_t lock, int flip_cage = 0)
    {
        for (int n = 0; n < 3; n++) {
            std::swap(cage, cages[n]);
            sim_params more = {{"programmable", 1}};
            if (n + 1 == flip_cage)
                more["flip_at"] = 70;
            plug(lock, more);
            std::swap(cage, cages[n]);
        }
    }
    std::string cycle(int program)
    {
        EXPECT_EQ(sfp_build_records(&st), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(sfp_program_and_verify(&st, program), MENU_DONE);
        sfp_print_report(&st);
        return testing::internal::GetCapturedStdout();
    }
    std::vector<uint8_t> stored(int n) const
    {
        const auto &a0 = cages[n - 1]->pluggable->a0;
        return std::vector<uint8_t>(a0.begin(), a0.begin() + SFP_IMAGE_SIZE);
    }
};

TEST_F(SfpCycle, EveryPortIsUnlockedWrittenLockedAndVerified)
{
    plug_all(1);
    std::string out = cycle(1);
    EXPECT_NE(out.find("\nProgramming 3 ports:   0\rFinished programming!          "), std::string::npos) << out;
    EXPECT_NE(out.find("\nThere are no bad SFPs in this batch!\n"), std::string::npos) << out;
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        const uint8_t *image = st.records[n - 1].image;
        EXPECT_EQ(stored(n), std::vector<uint8_t>(image, image + SFP_IMAGE_SIZE));
        EXPECT_TRUE(cages[n - 1]->pluggable->locked);
    }
    EXPECT_NE(stored(1), stored(2));  // the serials
}

TEST_F(SfpCycle, ANackingCageIsAWriteFailureAndIsNotVerified)
{
    part.method = &sfp_eep_philips;
    plug_all(0);
    std::string error;
    ASSERT_EQ(cages[2]->change(nullptr, false, &error), 0) << error;
    std::string out = cycle(1);
    EXPECT_EQ(st.records[2].status, SFP_PORT_WRITE_FAILED);
    EXPECT_STREQ(st.records[2].failure, "write failed");
    EXPECT_NE(out.find(">: port <1.3>: failed: write failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nThere is 1 bad SFP, listed below:\n[<1.3>: WRITE_FAILED, S/N 11400B0C500C, write failed] \n"),
              std::string::npos)
        << out;
}

TEST_F(SfpCycle, AFlippedByteIsAReadFailure)
{
    plug_all(2, 2);
    part.method = &sfp_eep_sts;
    std::string out = cycle(1);
    EXPECT_EQ(st.records[0].status, SFP_PORT_GOOD);
    EXPECT_EQ(st.records[1].status, SFP_PORT_READ_FAILED);
    EXPECT_NE(out.find("[<1.2>:  READ_FAILED, S/N 11400B0C500B, compare failed] \n"), std::string::npos) << out;
}

TEST_F(SfpCycle, TestOnlyAfterAProgrammingRunIsNotASuccess)
{
    plug_all(1);
    cycle(1);
    std::string out = cycle(0);
    EXPECT_EQ(out.find("Programming"), std::string::npos) << out;
    EXPECT_NE(out.find("  Last programming attempt was NOT SUCCESSFUL!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("There are no bad SFPs"), std::string::npos) << out;
}

TEST_F(SfpCycle, MalformedLockCodesWriteNoCage)
{
    plug_all(1);
    setenv(SFP_LOCK_CODES_ENV, "a1a2b1", 1);
    ASSERT_EQ(sfp_build_records(&st), 0);
    sim_log_clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(sfp_program_and_verify(&st, 1), MENU_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RIGSH_SFP_LOCK_CODES must hold eight hex bytes\n");
    for (const auto &e : sim_log())
        EXPECT_FALSE(e.kind == 'I' && (e.flags & I2C_F_WRITE)) << e.dev;
    EXPECT_EQ(st.menu.flag, -1);
}

}  // namespace
