// The part database's EEPROM methods against the kit's programmable SFPs:
// a locked part acknowledges and ignores writes to its ID area, the unlock
// sequence opens it, the lock sequence closes it again, and the faults (a
// lock that NACKs, a byte that reads back flipped) show.
#include "rigsh/i2c.h"
#include "rigsh/icm.h"
#include "rigsh/qcx-chassis.h"
#include "rigsh/sfp-db.h"
#include "rigsh/sfp-prog.h"
#include "rigsh/tests/sfp_kit.h"

#include "simhw/modules/catalogue.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Drives the EEPROM methods twice: first directly against one simulated cage, then through the
// programmer's full cycle on a three-port chassis. SfpLockModel places a bare cage on the
// backplane bus and swaps parts in it, while SfpCycle builds a chassis and runs records,
// programming, verification and report over it. Both judge a run by the bytes that read back, by
// the bus log and by the printed text. SfpCycle works on the global sfp_prog and the lock codes
// are global too, so each fixture puts back what it changed in TearDown. The constant here calls
// sim_private_ipc during static initialisation, before a test body runs.
const bool sfp_lock_ipc = (sim_private_ipc(), true);
// The null entry ends the list that i2c_probe walks; the simulated driver is the only candidate,
// so no real bus can be picked.
const i2c_driver *const sfp_lock_drivers[] = {&i2c_sim_driver, nullptr};

// Works below the programmer: there are no ports, records or chassis, just one cage answering at
// 0x52 and 0x53 and the eep_driver functions called by hand.
class SfpLockModel : public testing::Test {
protected:
    testclock::manual clock;
    std::shared_ptr<sim_cage> cage = std::make_shared<sim_cage>();

    void SetUp() override
    {
        (void)sfp_lock_ipc;
        // The simulation has to be up before the probe can find its driver, and the cage is placed
        // last, on the target the transfers will use.
        sim_begin();
        ASSERT_EQ(i2c_probe(sfp_lock_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        // The codes are parsed straight into the global setting, without going through the
        // environment. They must equal those plug gives the part, or the unlock would have no
        // effect.
        ASSERT_EQ(sfp_lock_codes_parse(sfp_kit::LOCK_SETTING, &sfp_lock_settings), 0);
        sim_cage_place(sim_target(TARGET_BACKPLANE), 1, "cage", cage, {0x52}, {0x53}, nullptr);
    }
    void TearDown() override
    {
        // Loads the codes from the environment again, so that the setting parsed in SetUp does not
        // carry over into the next test.
        sfp_lock_codes_load();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // Plugs an SFP of the lock kind with the given further parameters.
    void plug(uint32_t lock, sim_params more = {})
    {
        sim_pluggable_desc d;
        // An sts part (lock 2) gets its own pair of commands, and the other kinds share the plain
        // pair; the passwords are the same for all.
        d.params = {{"lock", lock},
                    {"unlock_password", sfp_kit::UNLOCK_PASSWORD},
                    {"unlock_command", lock == 2 ? sfp_kit::STS_UNLOCK : sfp_kit::UNLOCK_COMMAND},
                    {"lock_command", lock == 2 ? sfp_kit::STS_LOCK : sfp_kit::LOCK_COMMAND},
                    {"lock_password", sfp_kit::LOCK_PASSWORD}};
        // Applied after the defaults, so a test can replace one of them, as the wrong password
        // test does, as well as add a fault.
        for (const auto &[name, value] : more)
            d.params[name] = value;
        std::string error;
        ASSERT_EQ(sim_pluggable_check(&d, &error), 0) << error;
        // The second argument says whether a part is already in the cage, which lets a test call
        // plug several times and swap parts without pulling the old one first.
        ASSERT_EQ(cage->change(&d, cage->pluggable != nullptr, &error), 0) << error;
    }

    // Byte i holds first + i modulo 256, so images with different first values differ in every
    // byte and a page written to the wrong offset shows. image(5), for example, holds 75 at offset
    // 70.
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
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // form; after a failed read the caller compares whatever is in the buffer.
        EXPECT_EQ(eep->read(eep, nullptr, nullptr, 0, bytes.data(), SFP_IMAGE_SIZE), 0);
        return bytes;
    }
    // Unlock, write, lock and read back, as a programming pass does.
    static int program(const eep_driver *eep, std::vector<uint8_t> bytes)
    {
        // The names run against intuition: close unlocks the part for writing and open, below,
        // locks it again. A failure in either step here returns before the lock sequence is sent.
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
        // Each kind starts with a newly plugged part, so the blank image read next is not what the
        // previous kind left behind.
        plug(k.lock, {{"programmable", 1}});
        std::vector<uint8_t> blank = read_back(k.eep);
        std::vector<uint8_t> first = image(1);
        // Acknowledged, and for a locked part ignored.
        EXPECT_EQ(k.eep->write(k.eep, nullptr, nullptr, 0, first.data(), SFP_IMAGE_SIZE), 0);
        // The write's return value cannot tell the two outcomes apart, so the read back decides:
        // the unlocked part now holds first, the others still hold their blank image.
        EXPECT_EQ(read_back(k.eep), k.lock ? blank : first);

        EXPECT_EQ(program(k.eep, image(2)), 0);
        EXPECT_EQ(read_back(k.eep), image(2));
        // Locked again.
        EXPECT_EQ(k.eep->write(k.eep, nullptr, nullptr, 0, first.data(), SFP_IMAGE_SIZE), 0);
        // Without the relock in program, a dallas or sts part would now hold first instead of
        // image(2).
        EXPECT_EQ(read_back(k.eep), k.lock ? image(2) : first);
    }
}

TEST_F(SfpLockModel, TheCageSeesUnlockPagesLockAndTheReadBack)
{
    plug(1);
    // Cleared after plugging and before programming, so the log holds this one pass and its read
    // back.
    sim_log_clear();
    ASSERT_EQ(program(&sfp_eep_dallas, image(0)), 0);
    ASSERT_EQ(read_back(&sfp_eep_dallas), image(0));
    std::vector<std::string> writes;
    std::vector<std::string> reads;
    for (const auto &e : sim_log()) {
        // Keeps the I2C entries of the ID area's address and drops what went to other devices.
        if (e.kind != 'I' || e.dev != 0x52)
            continue;
        std::string line = std::to_string(e.offset) + "/" + std::to_string(e.len);
        (e.flags & I2C_F_WRITE ? writes : reads).push_back(line);
    }
    // The two-byte password goes to offset 251 and then the one-byte command to 250. Locking,
    // after the pages, sends them in the opposite order.
    std::vector<std::string> expected = {"251/2", "250/1"};
    // 128 bytes in pages of eight make 16 writes, from 0/8 to 120/8; with two for the unlock and
    // two for the lock that is 20.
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
    // The part expects 0x1234 while the programmer sends 0xA1A2, since only the part's side is
    // changed.
    plug(1, {{"unlock_password", 0x1234}});
    std::vector<uint8_t> blank = read_back(&sfp_eep_dallas);
    // Still 0: the part acknowledges the writes it ignores, so a pass can succeed on the bus
    // without changing a byte. Only comparing the read back reveals it.
    EXPECT_EQ(program(&sfp_eep_dallas, image(3)), 0);
    EXPECT_EQ(read_back(&sfp_eep_dallas), blank);
}

TEST_F(SfpLockModel, FaultsShowAsTheProgrammerSeesThem)
{
    // The unlock and the pages go through; the NACK comes in the final lock step, so program
    // returns -1 after the image was sent.
    plug(1, {{"nack_lock", 1}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(program(&sfp_eep_dallas, image(4)), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(">: locking EEPROM failed (command phase)\n"), std::string::npos) << out;

    plug(2, {{"nack_lock", 1}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(program(&sfp_eep_sts, image(4)), -1);
    out = testing::internal::GetCapturedStdout();
    // The sts method has a single lock step, and its message names no phase, unlike the dallas
    // one.
    EXPECT_NE(out.find(">: locking EEPROM failed \n"), std::string::npos) << out;

    plug(1, {{"flip_at", 70}});
    EXPECT_EQ(program(&sfp_eep_dallas, image(5)), 0);
    std::vector<uint8_t> expected = image(5);
    // image(5) holds 75 (0x4B) at offset 70, and with the lowest bit flipped it reads 74 (0x4A).
    // The pass itself returned 0, so the fault shows in the data alone.
    expected[70] ^= 0x01;
    EXPECT_EQ(read_back(&sfp_eep_dallas), expected);
}

// ---- a cycle over three cages of the first carrier card ---------------------------------------

class SfpCycle : public testing::Test {
protected:
    sfp_part part = {};
    // A reference to the programmer's global state, not a copy, so what a test leaves in it would
    // reach the next one without the reset in TearDown.
    sfp_prog_state &st = sfp_prog;

    // The chassis with SFPs in ports 1-3 of slot 1, each of the lock kind;
    // odd gives one of them further parameters.
    void build(uint32_t lock, int odd_port = 0, const std::map<std::string, uint32_t> &odd = {},
               int card_revision = 3)
    {
        std::map<int, std::string> models;
        for (int port = 1; port <= 3; port++)
            models[port] = sfp_kit::sfp_model(lock, port == odd_port ? odd : std::map<std::string, uint32_t>{});
        // Must come before the codes are loaded below, because begin is what puts the kit's
        // setting into the environment.
        sfp_kit::begin(sfp_kit::chassis(models, card_revision));
        ASSERT_EQ(zbt_init(0), 0);
        // Swallows what the detection prints, so that passes captures programming output alone.
        testing::internal::CaptureStdout();
        EXPECT_EQ(detect_system(&st.model), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(st.model, nullptr);
        // Static and writable, because part.name keeps a pointer to it beyond this call.
        static char name[] = "CYCLE";
        part.name = name;
        part.key = 'C';
        part.method = lock == 2 ? &sfp_eep_sts : lock == 1 ? &sfp_eep_dallas : &sfp_eep_philips;
        memcpy(part.image, "\x03\x04\x07", 3);
        st.part = &part;
        st.skip_check = 1;
        // Only the end is moved. The range starts at <1.1>, so records[0] to records[2] belong to
        // ports 1 to 3.
        sfp_port_set(&st.end, 1, 3);
        ASSERT_EQ(sfp_lock_codes_load(), 0);
    }
    // The global state points at this fixture's part, so it is reset here, while the part still
    // exists.
    void TearDown() override { sfp_kit::end(); }

    // With program 1 the ports are written and then verified, with 0 they are only verified.
    // Records are rebuilt on each call, and from the same starting serial they get the same
    // images, which is why a second pass can check what the first one wrote.
    std::string passes(int program)
    {
        EXPECT_EQ(sfp_build_records(&st), 0);
        testing::internal::CaptureStdout();
        sfp_program_and_verify(&st, program);
        sfp_print_report(&st);
        return testing::internal::GetCapturedStdout();
    }
    std::vector<uint8_t> image(int port) const
    {
        // Port numbers start at 1 and record indexes at 0; this holds as long as the range starts
        // at <1.1>.
        const uint8_t *bytes = st.records[port - 1].image;
        return std::vector<uint8_t>(bytes, bytes + SFP_IMAGE_SIZE);
    }
    // The cage's ID-area transfers, "w offset/length" or "r offset/length".
    static std::vector<std::string> cage_log(int port)
    {
        std::vector<std::string> out;
        // Matched as a prefix of the device name, so for port 2 it takes devices that begin with
        // cage2-a.
        const std::string name = "cage" + std::to_string(port) + "-a";
        for (const auto &e : sim_log()) {
            const bool write = (e.flags & I2C_F_WRITE) != 0;
            // Not the one-byte polls of the waits.
            if (e.kind == 'I' && e.slot == 1 && e.device.rfind(name, 0) == 0 && (write || e.len > 1))
                out.push_back(std::string(write ? "w " : "r ") + std::to_string(e.offset) + "/" +
                              std::to_string(e.len));
        }
        return out;
    }
};

// The plain success path, checked from three sides: the printed text, the bytes and lock state in
// the parts, and the order of transfers at one cage.
TEST_F(SfpCycle, EveryPortIsUnlockedWrittenLockedAndVerified)
{
    build(1);
    std::string out = passes(1);
    // The carriage return puts the closing text over the progress line, and its trailing blanks
    // wipe what is left of it.
    EXPECT_NE(out.find("\nProgramming 3 ports:   0\rFinished programming!          "), std::string::npos) << out;
    EXPECT_NE(out.find("\nThere are no bad SFPs in this batch!\n"), std::string::npos) << out;
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(sfp_kit::stored(n), image(n));
        EXPECT_TRUE(sfp_kit::plugged(n)->locked);
    }
    EXPECT_NE(sfp_kit::stored(1), sfp_kit::stored(2));  // the serials
    // Unlock (password, command), the image in pages of eight, lock
    // (command, password), then the read back.
    std::vector<std::string> expected = {"w 251/2", "w 250/1"};
    for (int at = 0; at < SFP_IMAGE_SIZE; at += 8)
        expected.push_back("w " + std::to_string(at) + "/8");
    expected.insert(expected.end(), {"w 250/1", "w 251/2", "r 0/128"});
    // One cage is enough for the order, as the loop above has already checked the contents of all
    // three.
    EXPECT_EQ(cage_log(2), expected);
}

TEST_F(SfpCycle, TheClcStretcCardReachesItsCagesThroughItsProxy)
{
    build(1, 0, {}, 101);
    // Guards the premise: if revision 101 did not select the proxy, the pass below could succeed
    // by the direct route and prove nothing about it.
    ASSERT_EQ(qcx_slot_of(&st.model->chassis->children[0])->sfp_access, i2c_proxy_access);
    std::string out = passes(1);
    EXPECT_NE(out.find("\nThere are no bad SFPs in this batch!\n"), std::string::npos) << out;
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(sfp_kit::stored(n), image(n));
        EXPECT_TRUE(sfp_kit::plugged(n)->locked);
    }
}

TEST_F(SfpCycle, EachPortIsReachedThroughItsCardAndCage)
{
    build(1);
    ASSERT_EQ(sfp_build_records(&st), 0);
    // Building records and detecting the chassis may leave entries in the log; the comparison
    // below wants those of the selection alone.
    sim_log_clear();
    ASSERT_EQ(select_sfp_port(&st, &st.records[1]), 0);
    EXPECT_EQ(st.current, &st.records[1]);
    // Both indexes count from 0, so children[0] is slot 1 and ports[1] is port 2.
    EXPECT_EQ(st.device, &st.model->chassis->children[0].ports[1]);
    EXPECT_EQ(kit_shell::transfers(kit_shell::PLAIN), std::vector<std::string>{"60 2 1 [01]"});
    EXPECT_NE(sfp_current_present(&st), 0);

    // A record made by hand, outside the range. Port 4 exists on the card but has no SFP, so
    // selecting it succeeds and only the presence check says no.
    sfp_port_record far = {};
    sfp_port_set(&far.port, 1, 4);
    ASSERT_EQ(select_sfp_port(&st, &far), 0);
    EXPECT_EQ(sfp_current_present(&st), 0);
    // A port the model does not have.
    sfp_port_set(&far.port, 1, 37);
    EXPECT_EQ(select_sfp_port(&st, &far), -1);
    // The record becomes current even when its port cannot be selected, so current alone does not
    // mean that a device was reached.
    EXPECT_EQ(st.current, &far);
    // far lives on this function's stack, so the global state must not keep its address when the
    // test ends.
    st.current = nullptr;
}

TEST_F(SfpCycle, ANackingCageIsAWriteFailureAndIsNotVerified)
{
    build(1, 3, {{"nack_id_write", 1}});
    std::string out = passes(1);
    EXPECT_EQ(st.records[2].status, SFP_PORT_WRITE_FAILED);
    EXPECT_STREQ(st.records[2].failure, "write failed");
    EXPECT_NE(out.find(">: port <1.3>: failed: write failed\n"), std::string::npos) << out;
    // Port 3 carries the third serial, 11400B0C500A + 2 = 11400B0C500C.
    EXPECT_NE(out.find("\nThere is 1 bad SFP, listed below:\n[<1.3>: WRITE_FAILED, S/N 11400B0C500C, write failed] \n"),
              std::string::npos)
        << out;
    // No read back of the failed port.
    for (const auto &x : cage_log(3))
        EXPECT_NE(x, "r 0/128");
    // One bad cage does not stop the others from being finished.
    EXPECT_EQ(st.records[0].status, SFP_PORT_GOOD);
}

TEST_F(SfpCycle, AFlippedByteIsAReadFailure)
{
    // The write and the lock succeed on this part, so the fault comes out as a failed compare in
    // the verify pass and is counted as a read failure.
    build(2, 2, {{"flip_at", 70}});
    std::string out = passes(1);
    EXPECT_EQ(st.records[0].status, SFP_PORT_GOOD);
    EXPECT_EQ(st.records[1].status, SFP_PORT_READ_FAILED);
    EXPECT_NE(out.find("[<1.2>:  READ_FAILED, S/N 11400B0C500B, compare failed] \n"), std::string::npos) << out;
}

TEST_F(SfpCycle, ALockThatFailsIsAWriteFailure)
{
    build(1, 1, {{"nack_lock", 1}});
    std::string out = passes(1);
    // The image was sent, but a part that could not be locked is not good, and the status is the
    // same as for a failed write; the failure text tells them apart.
    EXPECT_EQ(st.records[0].status, SFP_PORT_WRITE_FAILED);
    EXPECT_STREQ(st.records[0].failure, "lock failed");
    EXPECT_NE(out.find("locking EEPROM failed (command phase)\n"), std::string::npos) << out;
    EXPECT_EQ(st.records[1].status, SFP_PORT_GOOD);
}

TEST_F(SfpCycle, TestOnlyAfterAProgrammingRunIsNotASuccess)
{
    build(1);
    passes(1);
    std::string out = passes(0);
    // The search is case-sensitive, so neither the report's PROGRAMMING headings nor its "Last
    // programming" line match.
    EXPECT_EQ(out.find("Programming"), std::string::npos) << out;
    EXPECT_NE(out.find("  Last programming attempt was NOT SUCCESSFUL!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("There are no bad SFPs"), std::string::npos) << out;
}

TEST_F(SfpCycle, MalformedLockCodesWriteNoCage)
{
    build(1);
    // Three bytes, then the right length with a non-hex last digit, then nine bytes: too short,
    // malformed and too long.
    for (const char *bad : {"a1a2b1", "a1a2b1c1d1d2e1fg", "a1a2b1c1d1d2e1f1f1"}) {
        SCOPED_TRACE(bad);
        setenv(SFP_LOCK_CODES_ENV, bad, 1);
        sim_log_clear();
        testing::internal::CaptureStdout();
        // The cycle reads the environment itself, as nothing here reloads the codes after setenv.
        // It gives up before a plain transfer is made and leaves the menu flag at -1.
        EXPECT_EQ(sfp_program_cycle(&st, 1), MENU_FAILED);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "RIGSH_SFP_LOCK_CODES must hold eight hex bytes\n");
        EXPECT_TRUE(kit_shell::transfers(kit_shell::PLAIN).empty());
        EXPECT_EQ(st.menu.flag, -1);
    }
}

TEST_F(SfpCycle, AStartAfterTheEndRefusesToRun)
{
    build(1);
    // <2.1> lies after <1.36> although its port number is lower: the slot is compared first.
    sfp_port_set(&st.start, 2, 1);
    sfp_port_set(&st.end, 1, 36);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sfp_program_cycle(&st, 1), MENU_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nERROR: I'm sorry but starting port must be lower then ending port!\n");
    // The range is refused before any record is built.
    EXPECT_EQ(st.record_count, 0);
}

}  // namespace
