// The EEPROM driver and the cross-connect hub in-process against the kit:
// the exact transfers the backplane saw, the texts printed, and the
// hardware model detected from a described chassis.
#include "rigsh/eep.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/zbt.h"

#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "tempdir.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// The comma expression calls sim_private_ipc while the program's globals are initialised, before
// any test runs. The value true is there so that a variable can hold the call.
const bool zbt_own_ipc = (sim_private_ipc(), true);
// The list given to i2c_probe ends with a null pointer. With the simulated driver as its one
// entry, no other bus can be chosen.
const i2c_driver *const zbt_drivers[] = {&i2c_sim_driver, nullptr};
constexpr uint32_t EEP_DEV = 0x56;

// "W dev off len" or "R dev off len" for every I2C transfer of the log.
std::vector<std::string> eep_xfers(void)
{
    // The device is printed in hexadecimal, offset and length in decimal. Refused transfers are in
    // the log as well, which lets the tests count retries, and an offset of -1 shows up for
    // transfers to the hub.
    std::vector<std::string> out;
    for (const auto &e : sim_log()) {
        if (e.kind != 'I')
            continue;
        char text[48];
        snprintf(text, sizeof text, "%c %02x %d %u", (e.flags & I2C_F_WRITE) ? 'W' : 'R', e.dev, e.offset, e.len);
        out.push_back(text);
    }
    return out;
}

// Runs the function and returns what it printed. Captures do not nest, so the function must not
// capture standard output itself.
std::string zbt_capture(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    run();
    // Text still in the stdio buffer has to reach the descriptor before the capture is taken.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// One EEPROM on the simulated backplane bus, reached through the driver that i2c_probe selects.
class EepDriver : public testing::Test {
protected:
    std::shared_ptr<sim_memory> eeprom;
    // Pauses advance this clock instead of taking real time, which is what makes the thousand
    // polls of a silent device bearable.
    testclock::manual clock;

    void SetUp() override
    {
        (void)zbt_own_ipc;
        sim_begin();
        eeprom = sim_eeprom(256, false, 8);
        sim_attach(sim_target(TARGET_BACKPLANE), EEP_DEV, eeprom);
        ASSERT_EQ(i2c_probe(zbt_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        // Attaching and probing may leave entries of their own, so each test starts from an empty
        // log.
        sim_log_clear();
    }
    void TearDown() override
    {
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }
};

// Both descriptors write in chunks of eight bytes. They differ in one function, the one called
// after each chunk: here it polls the device, in the other it does nothing.
const eep_driver eep_waiting = {8, EEP_DEV, eep_nop, eep_nop, eep_write, eep_wait, eep_read};
const eep_driver eep_no_wait = {8, EEP_DEV, eep_nop, eep_nop, eep_write, eep_nop, eep_read};

TEST_F(EepDriver, WritesChunksFromTheStartOffsetEachFollowedByTheWait)
{
    uint8_t data[20];
    for (int i = 0; i < 20; i++)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(eep_write(&eep_waiting, nullptr, nullptr, 6, data, 20), 0);
    // Twenty bytes from offset 6 go out as 8, 8 and 4 at offsets 6, 14 and 22: the chunks count
    // from the start offset, not from multiples of eight. The wait shows as a one-byte read at
    // offset 0 after each chunk, the last one included.
    EXPECT_EQ(eep_xfers(), (std::vector<std::string>{"W 56 6 8", "R 56 0 1", "W 56 14 8", "R 56 0 1", "W 56 22 4",
                                                     "R 56 0 1"}));

    sim_log_clear();
    ASSERT_EQ(eep_write(&eep_no_wait, nullptr, nullptr, 6, data, 20), 0);
    EXPECT_EQ(eep_xfers(), (std::vector<std::string>{"W 56 6 8", "W 56 14 8", "W 56 22 4"}));

    sim_log_clear();
    // A length of zero or less is a success that sends nothing, not even the poll.
    EXPECT_EQ(eep_write(&eep_waiting, nullptr, nullptr, 0, data, 0), 0);
    EXPECT_EQ(eep_write(&eep_waiting, nullptr, nullptr, 0, data, -5), 0);
    EXPECT_TRUE(eep_xfers().empty());
}

TEST_F(EepDriver, TheWaitOutlastsABusyDeviceAndGivesUpOnASilentOne)
{
    sim_nack(TARGET_BACKPLANE, EEP_DEV, 3);
    EXPECT_EQ(eep_wait(&eep_waiting, nullptr, nullptr), 0);
    // Three refused reads and the fourth one that is answered.
    EXPECT_EQ(eep_xfers().size(), 4u);

    // A device that never answers: 1,000 reads, each pause on the manual clock.
    sim_log_clear();
    // The log needs room for more than the 1,000 reads to come, as they are counted from it below.
    sim_log_limit(2000);
    sim_nack(TARGET_BACKPLANE, EEP_DEV, 100000);
    auto before = clock_monotonic_ms();
    std::string out = zbt_capture([] { EXPECT_EQ(eep_wait(&eep_waiting, nullptr, nullptr), -1); });
    // The pause follows every try, the last one too, so the time passed is the full product,
    // turned from microseconds into milliseconds.
    EXPECT_EQ(clock_monotonic_ms() - before, EEP_WAIT_TRIES * EEP_WAIT_PAUSE_US / 1000);
    EXPECT_EQ(eep_xfers().size(), static_cast<size_t>(EEP_WAIT_TRIES));
    // The message starts with a place in the source between angle brackets. The test pins the
    // opening bracket and the text after the closing one, so that moving code does not break it.
    EXPECT_NE(out.find(">: EEPROM @ 56 did not respond in wait_for_write()\n"), std::string::npos) << out;
    EXPECT_EQ(out.rfind("<", 0), 0u) << out;

    // A failed page write names itself and stops the write at that chunk.
    sim_log_clear();
    uint8_t data[12] = {};
    out = zbt_capture([&] { EXPECT_EQ(eep_write(&eep_no_wait, nullptr, nullptr, 0, data, 12), -1); });
    EXPECT_NE(out.find("eep_write_page(off=0, len=8) failed!\n"), std::string::npos) << out;
    // Twelve bytes would be chunks of 8 and 4. The first is refused, the device still having most
    // of its 100,000 refusals left, and the second is never sent.
    EXPECT_EQ(eep_xfers().size(), 1u);
    out = zbt_capture([&] { EXPECT_EQ(eep_read(&eep_no_wait, nullptr, nullptr, 5, data, 4), -1); });
    EXPECT_NE(out.find("eep_read(devid=0x56, off=5, len=4) failed!\n"), std::string::npos) << out;
}

// Context for eep_record: it keeps a copy of each request, in the order in which they came.
struct eep_recorder {
    std::vector<i2c_cmd> seen;
    int answer_short = 0;
};

int eep_record(i2c_cmd *cmd, void *ctx)
{
    auto *r = static_cast<eep_recorder *>(ctx);
    // The request is copied but its data pointer is not followed, so the copy still points at the
    // caller's buffer.
    r->seen.push_back(*cmd);
    if (!(cmd->flags & I2C_F_WRITE))
        memset(cmd->data, 0x5A, cmd->len);
    // The count of bytes moved is the answer. With answer_short at 0 it equals the length asked
    // for, which the driver takes as success.
    return static_cast<int>(cmd->len) - r->answer_short;
}

TEST_F(EepDriver, AnAccessFunctionTakesEveryRequestInsteadOfTheBus)
{
    eep_recorder rec;
    uint8_t buf[4] = {};
    // A target other than the fixture's shows that requests carry the value i2c_target has at the
    // time of the call.
    i2c_target = TARGET_RTC;
    ASSERT_EQ(eep_read(&eep_waiting, eep_record, &rec, 7, buf, 4), 0);
    ASSERT_EQ(eep_write(&eep_waiting, eep_record, &rec, 7, buf, 4), 0);
    EXPECT_TRUE(eep_xfers().empty());
    // One read, one write and one poll: four bytes fit into a single chunk of eight, so there is
    // one wait.
    ASSERT_EQ(rec.seen.size(), 3u);
    // The read carries 0x10 and the write below 0x11, so the two differ in the lowest bit alone.
    EXPECT_EQ(rec.seen[0].flags, 0x10u);
    EXPECT_EQ(rec.seen[0].dev, EEP_DEV);
    EXPECT_EQ(rec.seen[0].offset, 7);
    EXPECT_EQ(rec.seen[0].len, 4u);
    EXPECT_EQ(rec.seen[0].target, TARGET_RTC);
    EXPECT_EQ(rec.seen[0].data, buf);
    EXPECT_EQ(buf[3], 0x5A);
    EXPECT_EQ(rec.seen[1].flags, 0x11u);
    EXPECT_EQ(rec.seen[2].offset, 0);  // the wait's poll goes the same way
    EXPECT_EQ(rec.seen[2].len, 1u);
}

TEST(EepDriverDeath, ADeviceIdOfZeroIsABrokenInvariant)
{
    testsupport::in_temp_dir here;  // for the crash log
    // The second field, the device id, is zero and everything else is as in eep_waiting, so that
    // field alone can trip the check.
    const eep_driver broken = {8, 0, eep_nop, eep_nop, eep_write, eep_wait, eep_read};
    uint8_t b = 0;
    // Each death test runs its statement in a child process, so this process lives on to try the
    // second function.
    EXPECT_DEATH(eep_read(&broken, nullptr, nullptr, 0, &b, 1), "eep->devid");
    EXPECT_DEATH(eep_wait(&broken, nullptr, nullptr), "eep->devid");
}

// ---- locations and identification -------------------------------------------------

TEST(ZbtLocation, ParsesChassisSlotAndPort)
{
    struct loc_case {
        const char *text;
        int rc;
        hw_location loc;
        const char *out;
    };
    // Missing parts count as 0 and numbers may be hexadecimal. On failure the parts read so far
    // are kept: "1.2.-3" leaves 1 and 2 with a port of 0. A number too large for an int is held at
    // 2147483647 and not refused.
    const loc_case cases[] = {
        {"1.2.3", 0, {1, 2, 3}, ""},
        {"1", 0, {1, 0, 0}, ""},
        {"0", 0, {0, 0, 0}, ""},
        {"", 0, {0, 0, 0}, ""},
        {"0x1.0x2", 0, {1, 2, 0}, ""},
        {"2.1", -1, {0, 0, 0}, "Can't find chassis in loc:2.1\n"},
        {"1.-2", -1, {1, 0, 0}, "Can't find Slot in location:1.-2\n"},
        {"1.2.-3", -1, {1, 2, 0}, "Can't find Port in location:1.2.-3\n"},
        {"1.2.3.4", -1, {1, 2, 3}, "Doesn't look like a valid location:1.2.3.4\n"},
        {"1.99999999999.3", 0, {1, 2147483647, 3}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from sevens proves that the parser clears all three fields itself: "1" has to
        // give 1, 0, 0 and not 1, 7, 7.
        hw_location loc = {7, 7, 7};
        std::string out = zbt_capture([&] { EXPECT_EQ(parse_loc_str(&loc, c.text), c.rc); });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(loc.chassis, c.loc.chassis);
        EXPECT_EQ(loc.slot, c.loc.slot);
        EXPECT_EQ(loc.port, c.loc.port);
    }
}

TEST(ZbtIdentification, BoardIdRevisionAndDescriptorMatching)
{
    uint8_t image[HW_EEPROM_SIZE] = {};
    image[0] = 0xC1;
    image[4] = 0xFF;
    // The id's low byte is byte 0 and its high part is byte 4, except that 0xFF there means no
    // high part: the result is 0xC1, not 0x7FC1.
    EXPECT_EQ(hw_idc(image), 0xC1u);
    image[4] = 0x01;
    EXPECT_EQ(hw_idc(image), 0x1C1u);  // 449
    image[4] = 0x81;                   // the top bit is not part of it
    EXPECT_EQ(hw_idc(image), 0x1C1u);

    struct match_case {
        uint32_t idc, rev;
        const char *name;  // null: no row
    };
    // Id and revision choose a row together. For 449, revisions 1 and 99 give the plain slot, 101
    // and 199 the stretch kind, while 0, 100 and 201 lie outside both ranges and match nothing.
    const match_case slots[] = {
        {449, 99, "36 Port SFP Slot"},         {449, 1, "36 Port SFP Slot"},
        {449, 0, nullptr},                     {449, 100, nullptr},
        {449, 101, "36 Port SFP Clc Stretc Slot"}, {449, 199, "36 Port SFP Clc Stretc Slot"},
        {449, 201, nullptr},                   {448, 0, "36 Port SFP CDR Slot"},
        {544, 255, "36 Port SFP CDR MR Slot"}, {386, 1, nullptr},
    };
    for (const auto &c : slots) {
        SCOPED_TRACE(std::to_string(c.idc) + " rev " + std::to_string(c.rev));
        const hw_record *d = hw_match(hw_slot_list, hw_slot_count, c.idc, c.rev);
        if (!c.name) {
            EXPECT_EQ(d, nullptr);
            // No row is the expected answer here, so the checks below, which follow the pointer,
            // have to be skipped.
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name, c.name);
        EXPECT_EQ(d->child_count, 36);
        EXPECT_STREQ(d->port_template->name, "SFP");
    }
    const match_case chassis[] = {
        {535, 101, "288 Port Vitesse Chassis"}, {535, 199, nullptr}, {535, 100, nullptr},
        {385, 1, "144 Port 3X QCX chassis"},  {385, 0, nullptr},     {674, 0, "ZR520_36LQD_HS"},
    };
    for (const auto &c : chassis) {
        SCOPED_TRACE(std::to_string(c.idc) + " rev " + std::to_string(c.rev));
        const hw_record *d = hw_match(hw_chassis_list, hw_chassis_count, c.idc, c.rev);
        if (!c.name) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name, c.name);
    }
    // The count and the end entries pin the table's extent: index 13 is the last of 14.
    EXPECT_EQ(hw_chassis_count, 14);
    EXPECT_EQ(hw_chassis_list[0]->child_count, 8);
    EXPECT_EQ(hw_chassis_list[13]->child_count, 1);
}

// ---- the hub and the model on a described chassis -----------------------------------------

constexpr const char *ZBT_144 = R"({"chassis": {"kind": "zbt", "board_id": 385, "revision": 1, "slots": 4}, "management_slot": 4,
    "slots": [{"slot": 1, "board_id": 448, "revision": 3}, {"slot": 3, "board_id": 449, "revision": 50}]})";

// Builds the four-slot chassis described above, with cards in slots 1 and 3 and nothing in 2 and
// 4, and leaves the hub ready for the slots. Tests change the hardware by writing to the simulated
// EEPROMs.
class ZbtHub : public testing::Test {
protected:
    hw_system *model = nullptr;

    void SetUp() override
    {
        (void)zbt_own_ipc;
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        ASSERT_EQ(sim_chassis_parse(ZBT_144, &d, &error), 0) << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        // An empty list means that every part of the description found its place on the simulated
        // bus. Otherwise the tests would run against an incomplete chassis.
        EXPECT_TRUE(unplaced.empty());
        ASSERT_EQ(i2c_probe(zbt_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        // The tests that go through rigsh_handle_line need the commands registered first.
        rigsh_register_all();
        ASSERT_EQ(zbt_init(0), 0);  // the hub on the slots' channel, as the commands leave it
        sim_log_clear();
    }
    void TearDown() override
    {
        // Freeing also works for tests that never built a model, since a null model is accepted.
        free_system(&model);
        rigsh_fini();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // Passes the address of the fixture's model, so the first call creates it and later calls
    // update the same one. It expects success, which is why the unknown chassis is tested without
    // it.
    std::string detect(void)
    {
        return zbt_capture([&] { EXPECT_EQ(detect_system(&model), 0); });
    }
};

const std::string ZBT_BANNER = std::string(50, '*') + "\n* Detecting hardware...\n" + std::string(50, '*') + "\n";

TEST_F(ZbtHub, DetectionBuildsTheModelAndRebuildsOnlyChangedSlots)
{
    // A line with id, revision and an exclamation mark reports something new or changed. On the
    // first run this holds for the chassis and both cards.
    EXPECT_EQ(detect(), ZBT_BANNER +
                            "detect: chassis 144 Port 3X QCX chassis (idc 385, rev 1)!\n"
                            "detect: slot 1: 36 Port SFP CDR Slot (idc 448, rev 3)!\n"
                            "detect: slot 2: empty\n"
                            "detect: slot 3: 36 Port SFP Slot (idc 449, rev 50)!\n"
                            "detect: slot 4: empty\n");
    ASSERT_NE(model, nullptr);
    hw_record *c = model->chassis;
    EXPECT_EQ(model->test_seconds, 60);
    EXPECT_EQ(c->number, 1);
    EXPECT_EQ(c->child_count, 4);
    // Children are indexed from 0 but numbered from 1, so slot 3 is children[2], and likewise its
    // port 36 is ports[35].
    hw_record *s3 = &c->children[2];
    EXPECT_EQ(s3->present, 1);
    EXPECT_EQ(s3->number, 3);
    EXPECT_EQ(s3->parent, c);
    ASSERT_NE(s3->ports, nullptr);
    EXPECT_EQ(s3->ports[35].number, 36);
    EXPECT_EQ(s3->ports[35].parent, s3);
    EXPECT_EQ(c->children[1].present, 0);
    // The address serves as a mark: as long as it stays the same, slot 1 has not been rebuilt.
    hw_record *old_ports_1 = c->children[0].ports;

    // Unchanged hardware: the plain lines, nothing rebuilt.
    EXPECT_EQ(detect(), ZBT_BANNER +
                            "detect: chassis 144 Port 3X QCX chassis\n"
                            "detect: slot 1: 36 Port SFP CDR Slot\n"
                            "detect: slot 2: empty\n"
                            "detect: slot 3: 36 Port SFP Slot\n"
                            "detect: slot 4: empty\n");
    EXPECT_EQ(c->children[0].ports, old_ports_1);

    // Slot 3's card now reads as the stretch kind: only slot 3 is rebuilt.
    auto *e3 = sim_named_device<sim_memory>("slot 3/eeprom");
    ASSERT_NE(e3, nullptr);
    // Byte 3 of the image is the revision. Going from 50 to 150 moves board 449 from the plain row
    // to the stretch row.
    e3->bytes[3] = 150;
    std::string out = detect();
    EXPECT_NE(out.find("detect: slot 1: 36 Port SFP CDR Slot\n"), std::string::npos) << out;
    EXPECT_NE(out.find("detect: slot 3: 36 Port SFP Clc Stretc Slot (idc 449, rev 150)!\n"), std::string::npos) << out;
    EXPECT_EQ(c->children[0].ports, old_ports_1);

    // An image no row knows.
    e3->bytes[0] = 0x77;
    out = detect();
    EXPECT_NE(out.find("detect: slot 3: unknown idc 375, rev 150!\n"), std::string::npos) << out;
    // An unknown card counts as an absent one, and detection as a whole still succeeds.
    EXPECT_EQ(c->children[2].present, 0);

    free_system(&model);
    EXPECT_EQ(model, nullptr);
    // The first call has set the pointer to null, so a second one finds nothing to free.
    free_system(&model);
}

TEST_F(ZbtHub, AnUnknownChassisLeavesNoModel)
{
    auto *e = sim_named_device<sim_memory>("carrier1-eeprom");
    ASSERT_NE(e, nullptr);
    // With the high part 1 left in byte 4 the id reads 0x111, which is 273. The revision stays at
    // 1.
    e->bytes[0] = 0x11;
    EXPECT_EQ(zbt_capture([&] { EXPECT_EQ(detect_system(&model), -1); }),
              ZBT_BANNER + "detect: unknown chassis idc 273, rev 1!\n"
                           "detect: ignoring (this chassis is probalby not supported).\n");
    // Unlike an unknown card, an unknown chassis makes detection fail, and the caller's pointer
    // stays null.
    EXPECT_EQ(model, nullptr);
}

TEST_F(ZbtHub, CommandsSelectTheHubSlotAndCage)
{
    struct cmd_case {
        const char *line;
        std::string out;
        std::vector<std::string> xfers;
    };
    // Hub writes go to device 0x71 without a register, hence the offset -1. Module and cage are
    // registers 2 and 4 of device 0x60. A missing or non-numeric argument prints the complaint and
    // sends nothing.
    const cmd_case cases[] = {
        {"zbt-init", "zbt_switch_hub: to 0x0\nzbt_switch_hub: to 0x2\nzbt_switch_hub: to 0x0\nzbt_switch_hub: to 0x1\n",
         {"W 71 -1 1", "W 71 -1 1", "W 71 -1 1", "W 71 -1 1"}},
        {"zbt-module 3", "zbt_switch_module: to 3\n", {"W 60 2 1"}},
        {"zbt-sfp 2", "zbt_select_sfp: to 2\n", {"W 60 4 1"}},
        {"zbt-hub 0x1", "zbt_switch_hub: to 0x1\n", {"W 71 -1 1"}},
        {"zbt-hub", "sorry, that isn't a valid to! or something!\n", {}},
        {"zbt-sfp x", "sorry, that isn't a valid to! or something!\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        EXPECT_EQ(zbt_capture([&] { rigsh_handle_line(c.line, 0); }), c.out);
        EXPECT_EQ(eep_xfers(), c.xfers);
    }
    // zbt-sfp 2 wrote 9 to register 4.
    sim_log_clear();
    // The capture here just keeps the command's text out of the test output.
    zbt_capture([] { rigsh_handle_line("zbt-sfp 2", 0); });
    auto log = sim_log();
    // Checked before indexing: the command has to make exactly one log entry.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, std::vector<uint8_t>{9});

    // One refused hub write is enough to make the programming helper give up before it asks for
    // any input.
    sim_nack(TARGET_BACKPLANE, 0x71, 1);
    std::string out = zbt_capture([] { rigsh_handle_line("zbt-prog-eep", 0); });
    EXPECT_NE(out.find("Welcome to your friendly EEPROM programming helper!\nYou can quit any time by typing in "
                       "'quit' or pressing ctrl-d\n<"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<zbt.cpp:"), std::string::npos) << out;
    EXPECT_NE(out.find(">: no QCX chassis found (no hub select)!\n"), std::string::npos) << out;
}

TEST_F(ZbtHub, PresenceCagesAndTheIdentificationEeprom)
{
    ASSERT_EQ(zbt_init(0), 0);
    ASSERT_EQ(zbt_switch_module(1, 0), 0);
    // The question is about the module selected at the moment: slot 1 holds a card, while the same
    // call after switching to slot 2 gives 0.
    EXPECT_EQ(zbt_module_exists(0), 1);
    sim_log_clear();
    EXPECT_EQ(sfp_exists_p(1), 0);  // no pluggable described
    ASSERT_EQ(eep_xfers(), std::vector<std::string>{"R 60 8 1"});
    ASSERT_EQ(zbt_switch_module(2, 0), 0);
    EXPECT_EQ(zbt_module_exists(0), 0);

    uint8_t image[HW_EEPROM_SIZE];
    ASSERT_EQ(zbt_read_from_eep(3, image), 0);
    EXPECT_EQ(hw_idc(image), 449u);
    // Number 0 stands for the chassis' own EEPROM, 1 and up for the slots, so the ids differ: 385
    // here, 449 for slot 3 above.
    ASSERT_EQ(zbt_read_from_eep(0, image), 0);
    EXPECT_EQ(hw_idc(image), 385u);

    // Writing refuses images without identification, and writes the rest.
    uint8_t bad[8] = {0xC1, 1, 0, 0, 1};
    EXPECT_EQ(zbt_capture([&] { EXPECT_EQ(zbt_write_to_eep(3, bad, 8), -1); }), "*****Invalid revision*****\n");
    // The revision is still 0, yet the complaint is about the id, so the id is examined first.
    bad[0] = 0;
    EXPECT_EQ(zbt_capture([&] { EXPECT_EQ(zbt_write_to_eep(3, bad, 8), -1); }), "*****Invalid IDC*****\n");
    bad[0] = 0xC1;
    bad[3] = 7;
    // Id and revision are valid by now, which leaves the port code in byte 1 as the reason for the
    // refusal.
    bad[1] = 0;
    EXPECT_EQ(zbt_capture([&] { EXPECT_EQ(zbt_write_to_eep(3, bad, 8), -1); }), "*****Invalid port code*****\n");
    bad[1] = 2;
    EXPECT_EQ(zbt_write_to_eep(3, bad, 8), 0);
    zbt_select_eep(ZBT_REG_PING, 0);
    ASSERT_EQ(zbt_read_from_eep(3, image), 0);
    // Reading the 7 back shows that the accepted image reached the device.
    EXPECT_EQ(image[3], 7);
}

// A bus failure, not a fault of the program: status 1, no crash trace.
TEST_F(ZbtHub, AFailedSelectionReadEndsTheProgramWithStatus1)
{
    // The statement runs in a child whose standard output is redirected to standard error, because
    // the pattern is matched against standard error alone. The anchors at both ends demand that
    // the message is the entire output, so a trace would fail the test. A thousand refusals leave
    // no chance for a retry to succeed.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            sim_nack(TARGET_BACKPLANE, 0x60, 1000);
            zbt_module_exists(0);
        },
        testing::ExitedWithCode(1), "^zbt_read_reg: something bad happened; offset=0; exiting.\n$");
}

}  // namespace
