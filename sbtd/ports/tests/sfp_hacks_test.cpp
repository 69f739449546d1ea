// The quirk records of special SFPs against the kit's special SFP models:
// activation writes, the HD-SDI CRC/EDH latch, the SATA/SAS settings.
#include "sbtd/ports/sfp_hacks.h"

#include "cage_card.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "libtagtree/tagtree.h"

#include <syslog.h>

namespace {

using namespace cagecard;

constexpr int SP1 = 1, SP2 = 2;  // both cages SFP cages here
constexpr uint8_t LED_YELLOW = SIM_CAGE_LED_ON | SIM_CAGE_LED_YELLOW;

// File scope because setXpInputDcOffset is a plain function pointer and record_dc_offset has no
// fixture to write to. It outlives each test, so SetUp empties it.
std::vector<std::pair<int32_t, int>> dc_offsets;  // (ifIndex, on) as the chassis was asked

int record_dc_offset(element *, int32_t port, int on)
{
    dc_offsets.emplace_back(port, on);
    return 0;
}

// A copy of the default operations with one entry replaced, so the rest of the chassis behaves as
// usual. It has static storage because the chassis keeps a pointer to it.
const ChassisOps recording_chassis_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    ops.setXpInputDcOffset = record_dc_offset;
    return ops;
}();

// With no_sfp set, this stands in for a chassis that takes no SFPs. ActivationOf1394 swaps it in
// through backplane_unit_row.
const chassis_driver no_sfp_driver = {.pin_count = 0, .pout_count = 0, .no_sfp = 1, .elem_ops = nullptr,
                                      .chassis_ops = nullptr, .bits = nullptr};
const chassis_row backplane_unit_row = {.name = "backplane unit", .idc = 0, .virtual_idc = 0, .slots = 4,
                                        .min_rev = 0, .max_rev = 0, .chassis_type = 0, .driver = &no_sfp_driver};

// Test fixture that puts quirk SFPs into either cage and gathers what the quirk code did: the
// traps since the last look, the LEDs, the control register writes and the DC offset requests.
class SfpHacks : public CageCard {
protected:
    double start = 0;

    void SetUp() override
    {
        // The base set-up has to come first, since the chassis operations are replaced through c.
        // The event position is taken last, so events raised by the set-up are not counted by
        // crc_traps.
        CageCard::SetUp();
        codes[SP1] = codes[SP2] = SG_CODE_SFP;
        to_chassis(c)->chassis_ops = &recording_chassis_ops;
        dc_offsets.clear();
        start = ringtest::current();
    }

    // An SFP of the quirk (simhw's numbering) in the cage, polled once.
    element *insert_quirk(int n, int quirk, const std::string &params = "",
                          const std::function<void(sim_pluggable &)> &edit = {})
    {
        // The a2 image is filled with a pattern, with byte 127 zeroed: that is the offset
        // HdSdiCrcLatch expects to be written when the latch is cleared. Tests place version bytes
        // at 128 or 255 through edit.
        bytes a2 = some_values(256);
        a2[127] = 0;
        std::string images = R"(, "a0": ")" + hex(ident(0x03)) + R"(", "a2": ")" + hex(a2) + "\"";
        // params is spliced in before the closing brace, so it must be empty or begin with a
        // comma. Quirk 3 with the argument of HdSdiCrcLatch gives {"name": "sfp", "quirk": 3,
        // "nack_crc_clear": 1}.
        return insert(n, R"({"name": "sfp", "quirk": )" + std::to_string(quirk) + params + "}", images, edit);
    }

    // The CRC-error traps raised since the last call.
    int crc_traps()
    {
        // Reads the events after start and then moves start forward, so each trap is counted in
        // one call only. A call with its result ignored therefore discards what came before.
        // Priority 4 is syslog's warning level.
        ringtest::Answer a;
        ringtest::read_after(a, start);
        start = ringtest::current();
        int n = 0;
        for (const ringtest::Ev &e : a.events)
            n += e.message.find("Crc Error,") != std::string::npos && (e.priority & LOG_PRIMASK) == 4;
        return n;
    }

    // The cage state belongs to the simulated board, so it is read under the board mutex and
    // returned as a copy.
    static uint8_t leds(int n)
    {
        std::lock_guard<std::recursive_mutex> lock(sim_board_mutex());
        return sim_test_card_cage(SLOT, static_cast<uint32_t>(n))->leds;
    }

    std::vector<uint8_t> control_writes(int n) const
    {
        std::vector<uint8_t> out;
        with_model(n, [&](sim_pluggable &p) { out = p.control_writes; });
        return out;
    }
};

TEST_F(SfpHacks, ActivationOf1394)
{
    {
        std::lock_guard<std::recursive_mutex> lock(sim_board_mutex());
        // Set before the insertion, so that the poll inside insert_quirk already meets the failing
        // transmitter.
        sim_test_card_cage(SLOT, SP1)->tx_fail = true;
    }
    element *e = insert_quirk(SP1, 1);
    EXPECT_EQ(&sfp_activate_hack, to_port(e)->sg.quirk);
    EXPECT_EQ(std::vector<uint8_t>{SFP_1394_ACTIVATION}, control_writes(SP1));
    EXPECT_TRUE(to_port(e)->sg.identified);
    poll(SP1);
    EXPECT_EQ(0, testlog::count("TX-FAIL"));
    // An ordinary SFP beside it does report it.
    {
        std::lock_guard<std::recursive_mutex> lock(sim_board_mutex());
        sim_test_card_cage(SLOT, SP2)->tx_fail = true;
    }
    // The control case: same fault, no quirk, one message. Without it, the zero count above could
    // also mean that the fault is never noticed.
    insert_quirk(SP2, 0);
    EXPECT_EQ(1, testlog::count("Port 1.4.2 SFP TX-FAIL."));

    // A chassis that takes no SFPs: refused once per insertion, never written.
    remove(SP1);
    to_chassis(c)->row = &backplane_unit_row;
    testlog::clear();
    // insert_quirk polls once and two more polls follow, so the single message expected below
    // covers three polls.
    e = insert_quirk(SP1, 1);
    poll(SP1);
    poll(SP1);
    EXPECT_EQ(1, testlog::count("Unable to activate SFP at 1.4.1, not supported in this chassis!"));
    EXPECT_TRUE(control_writes(SP1).empty());
    EXPECT_FALSE(to_port(e)->sg.identified);
    EXPECT_EQ(0, testlog::count("TX-FAIL"));
}

TEST_F(SfpHacks, HdSdiCrcLatch)
{
    // The model rejects the write that clears the latch until nack_crc_clear is turned off further
    // down. Byte 128 holds the CPLD version, printed in hex: 0x1A becomes "v1a".
    element *e = insert_quirk(SP1, 3, R"(, "nack_crc_clear": 1)", [](sim_pluggable &p) { p.a2[128] = 0x1A; });
    ASSERT_EQ(&sfp_hd_sdi_hack, to_port(e)->sg.quirk);
    char rev[64] = "";
    EXPECT_EQ(10, sfp_hd_sdi_hack.revision(e, rev, sizeof rev));
    EXPECT_STREQ(", CPLD v1a", rev);
    char small[5];
    // The return value is the number of characters stored, not the length that was wanted as with
    // snprintf: five bytes hold ", CP" and the terminating zero.
    EXPECT_EQ(4, sfp_hd_sdi_hack.revision(e, small, sizeof small));
    EXPECT_STREQ(", CP", small);

    // A latched error, not cleared: one trap per poll.
    with_model(SP1, [](sim_pluggable &p) { p.crc = 0x80; });
    crc_traps();
    testlog::clear();
    for (int i = 1; i <= 2; i++) {
        SCOPED_TRACE(i);
        poll(SP1);
        EXPECT_EQ(1, crc_traps());
        // The mask includes the green bit, so this demands yellow and also that green is off.
        EXPECT_EQ(LED_YELLOW, leds(SP1) & (LED_YELLOW | SIM_CAGE_LED_GREEN));
        // This count grows with i because the log is not cleared inside the loop, whereas
        // crc_traps starts afresh on every call.
        EXPECT_EQ(i, testlog::count("Could not clear KVO CRC error 1.4.1"));
    }
    // The clear goes through; the next poll finds the latch empty.
    with_model(SP1, [](sim_pluggable &p) { p.nack_crc_clear = false; });
    sim_log_clear();
    // The latch is still set when this poll reads it, so it raises one more trap before the clear
    // succeeds. The LED and the trap count settle on the poll after it.
    poll(SP1);
    EXPECT_EQ(1, crc_traps());
    bool cleared = false;
    for (const transfer &t : writes())
        cleared |= t.dev == 0x53 && t.offset == 127 && t.written == bytes{0x80};
    EXPECT_TRUE(cleared);
    with_model(SP1, [](sim_pluggable &p) { EXPECT_EQ(0, p.crc); });
    poll(SP1);
    EXPECT_EQ(0, crc_traps());
    EXPECT_EQ(0, leds(SP1));

    sbuf dump;
    sfp_hd_sdi_hack.dump(e, &dump, 0);
    // The text is copied out before sbfree releases the buffer. The null check matters because a
    // std::string must not be built from a null pointer.
    std::string text = dump.buf ? dump.buf : "";
    sbfree(&dump);
    EXPECT_NE(std::string::npos, text.find("HD-SFP with special CRC/EDH information..."));
    EXPECT_NE(std::string::npos, text.find("kvo CRC data"));
    EXPECT_NE(std::string::npos, text.find("kvo eeprom data"));
}

TEST_F(SfpHacks, FpgaVersionOf3g)
{
    // Here the version sits in the last byte of the a2 image, at offset 255, and 0x07 is printed
    // without a leading zero.
    element *e = insert_quirk(SP1, 4, "", [](sim_pluggable &p) { p.a2[255] = 0x07; });
    ASSERT_EQ(&sfp_qlpr3g_hack, to_port(e)->sg.quirk);
    char rev[64] = "";
    EXPECT_EQ(9, sfp_qlpr3g_hack.revision(e, rev, sizeof rev));
    EXPECT_STREQ(", FPGA v7", rev);
    sbuf dump;
    sfp_qlpr3g_hack.dump(e, &dump, 0);
    EXPECT_NE(nullptr, strstr(dump.buf, "FPGA rev"));
    sbfree(&dump);

    with_model(SP1, [](sim_pluggable &p) { p.nack_a2_read = true; });
    // A failed read makes identify return 1 and log, while a port without a path to the devices
    // gets 0, as the next test shows.
    EXPECT_EQ(1, sfp_qlpr3g_hack.identify(e));
    EXPECT_TRUE(testlog::contains("Could not read FPGA version number 1.4.1"));
}

// A port driver that says how far its path reaches the SFP's devices.
const port_driver *driver_reaching(const port_driver *of, uint32_t devices)
{
    // Static because the port keeps the pointer after this function returns. Each call overwrites
    // the copy for its kind of path, and everything but pluggable_devices comes from the given
    // driver.
    static port_driver read_only, none;
    port_driver *d = devices == PLUGGABLE_DEVICES_NONE ? &none : &read_only;
    *d = *of;
    d->pluggable_devices = devices;
    return d;
}

// A module that shows the SFP read-only: the latch is read, reported once
// while it stays set, never written; without a path nothing is read and
// nothing is said each poll.
TEST_F(SfpHacks, AnHdSdiLatchIsTouchedAsFarAsThePortsPathReaches)
{
    element *e = insert_quirk(SP1, 3, "", [](sim_pluggable &p) { p.a2[128] = 0x1A; });
    ASSERT_EQ(&sfp_hd_sdi_hack, to_port(e)->sg.quirk);
    // Kept so that both restricted drivers are derived from the real one, and so that it can be
    // put back at the end of the test.
    const port_driver *live = to_port(e)->driver;

    to_port(e)->driver = driver_reaching(live, PLUGGABLE_DEVICES_READ_ONLY);
    // Called directly because the insertion already identified the SFP while the full driver was
    // in place.
    EXPECT_EQ(0, sfp_hd_sdi_hack.identify(e));
    EXPECT_EQ(1, testlog::count("1.4.1: the module shows the SFP read-only, its CRC/EDH latch is not cleared"));
    with_model(SP1, [](sim_pluggable &p) { p.crc = 0x80; });
    crc_traps();
    testlog::clear();
    writes();
    for (int i = 1; i <= 3; i++) {
        SCOPED_TRACE(i);
        poll(SP1);
        // The latch cannot be cleared here, so a trap on every poll would never end. Only the
        // first poll that finds it set raises one, while the LED stays yellow as long as it is
        // set.
        EXPECT_EQ(i == 1 ? 1 : 0, crc_traps());
        EXPECT_EQ(LED_YELLOW, leds(SP1) & (LED_YELLOW | SIM_CAGE_LED_GREEN));
    }
    EXPECT_EQ(std::vector<transfer>{}, writes());
    with_model(SP1, [](sim_pluggable &p) { EXPECT_EQ(0x80, p.crc); });
    EXPECT_EQ(0, testlog::count("Could not"));
    // Cleared by other means, then latched again: a new error.
    with_model(SP1, [](sim_pluggable &p) { p.crc = 0; });
    // This poll is needed: it lets the code see the latch empty. Without it, the second 0x80 would
    // look like the error already reported and raise no trap.
    poll(SP1);
    EXPECT_EQ(0, leds(SP1));
    with_model(SP1, [](sim_pluggable &p) { p.crc = 0x80; });
    poll(SP1);
    EXPECT_EQ(1, crc_traps());

    to_port(e)->driver = driver_reaching(live, PLUGGABLE_DEVICES_NONE);
    testlog::clear();
    transfers();
    EXPECT_EQ(0, sfp_hd_sdi_hack.identify(e));
    EXPECT_EQ(0, sfp_qlpr3g_hack.identify(e));
    for (int i = 1; i <= 3; i++)
        poll(SP1);
    // The model's latch still holds 0x80 from above, so no trap here means that it was not
    // consulted.
    EXPECT_EQ(0, crc_traps());
    // Offsets from 127 up on device 0x53 hold what the quirks use: the latch clear at 127, the
    // CPLD version at 128 and the FPGA version at 255. Transfers below that are not judged.
    for (const cage_transfer &t : transfers())
        EXPECT_FALSE(t.dev == 0x53 && t.offset >= 127) << t.offset;
    EXPECT_EQ(0, testlog::count("Could not"));
    // One message from each of the two identify calls; the three polls add none.
    EXPECT_EQ(2, testlog::count("1.4.1: the module reaches no SFP device: "));
    // No control register is reached either: nothing activated or written.
    EXPECT_EQ(0, sfp_activate_hack.identify(e));
    EXPECT_FALSE(to_port(e)->sg.identified);
    EXPECT_EQ(1, testlog::count("1.4.1: the module reaches no SFP device: not activated"));
    EXPECT_EQ(-1, sata_sas_write_ctrl(e, SATA_SAS_ACTIVATION));
    EXPECT_EQ(0, testlog::count("LOC:1.4.1"));
    char rev[16] = "x";
    EXPECT_EQ(0, sfp_hd_sdi_hack.revision(e, rev, sizeof rev));
    EXPECT_EQ(0, sfp_qlpr3g_hack.revision(e, rev, sizeof rev));
    to_port(e)->driver = live;
}

TEST_F(SfpHacks, SataSasSettings)
{
    element *e = insert_quirk(SP2, 2);
    ASSERT_EQ(&sfp_sata_sas_hack, to_port(e)->sg.quirk);
    // Four writes are expected: the activation itself, then one for each of the three settings. A
    // setting of 1 adds no bits, so all four are equal.
    constexpr uint8_t A = SATA_SAS_ACTIVATION;
    // Nothing stored: every setting 1.
    EXPECT_EQ((std::vector<uint8_t>{A, A, A, A}), control_writes(SP2));
    // Taken while the SFP is present, because the same index is compared again after the removal.
    uint32_t ifindex = element_ifindex(e);
    EXPECT_EQ((std::vector<std::pair<int32_t, int>>{{static_cast<int32_t>(ifindex), 1}}), dc_offsets);

    struct {
        const char *name;
        int (*set)(element *, metamib_arg, int);
        uint32_t value;
    } refused[] = {
        {"equalization 0", sata_sas_set_equalization, 0}, {"equalization 5", sata_sas_set_equalization, 5},
        {"de-emphasis 0", sata_sas_set_de_emphasis, 0},   {"de-emphasis 3", sata_sas_set_de_emphasis, 3},
        {"swing 0", sata_sas_set_swing, 0},               {"swing 3", sata_sas_set_swing, 3},
    };
    for (const auto &k : refused) {
        SCOPED_TRACE(k.name);
        for (int op : {SET_OP_SUPPORTED, SET_OP_COMMIT})
            EXPECT_EQ(CSL_REFUSED, k.set(e, metamib_arg{.word = k.value}, op));
    }
    // A reference to the live field, so the checks below see each change without fetching it
    // again.
    uint8_t &ctrl = to_port(e)->sg.sata_sas_ctrl;
    for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_CACHE})
        EXPECT_EQ(0, sata_sas_set_equalization(e, metamib_arg{.word = 2}, op));
    EXPECT_EQ(A, ctrl);
    // Only the commit changes the register. Equalization 2 sets 0x02, and the value is not simply
    // shifted down by one: 4 gives 0x03 in the next test.
    EXPECT_EQ(0, sata_sas_set_equalization(e, metamib_arg{.word = 2}, SET_OP_COMMIT));
    EXPECT_EQ(A | 0x02, ctrl);
    EXPECT_EQ(A | 0x02, control_writes(SP2).back());
    // The restore updates the held value only. Swing 2 adds 0x40 to the 0x02 already there, which
    // gives 0x42.
    EXPECT_EQ(0, sata_sas_set_swing(e, metamib_arg{.word = 2}, SET_OP_RESTORE_DEFAULT));
    EXPECT_EQ(A | 0x42, ctrl);
    EXPECT_EQ(5u, control_writes(SP2).size());  // the restore wrote nothing

    with_model(SP2, [](sim_pluggable &p) { p.nack_control = true; });
    // The logged map shows that settings accumulate: 0x80 for de-emphasis 2 joins the held 0x42,
    // and the activation bits complete 0xe2. The rejected write is returned as -1.
    EXPECT_EQ(-1, sata_sas_set_de_emphasis(e, metamib_arg{.word = 2}, SET_OP_COMMIT));
    EXPECT_TRUE(testlog::contains("bit_map=e2 len=1 ret=-1: **FAIL**"));

    dc_offsets.clear();
    remove(SP2);
    EXPECT_EQ((std::vector<std::pair<int32_t, int>>{{static_cast<int32_t>(ifindex), 0}}), dc_offsets);
}

TEST_F(SfpHacks, SataSasActivationAppliesStoredSettings)
{
    // The port element must exist before the insertion, since the settings are stored under its
    // location and have to be there when activation looks for them.
    plug_port(SP2, SG_CODE_SFP);  // the cage still empty
    {
        // The tree is changed under its write lock, and the enclosing block releases the lock
        // before insert_quirk polls the port.
        ro_tree_write_locked lock;
        csl_array *ary = csl_user_find_or_insert(&ports[SP2]->loc);
        for (auto [id, value] : {std::pair{9u, 4u}, {10u, 2u}, {11u, 1u}}) {
            csl_entry ent = {};
            ent.tag = metamib_tag(id, METAMIB_VALUE);
            ent.v.ops = &oid_uint32_ops;
            ent.v.d.u32 = value;
            csl_array_insert(ary, &ent);
        }
    }
    insert_quirk(SP2, 2);
    constexpr uint8_t A = SATA_SAS_ACTIVATION;
    // Settings are applied one at a time on top of each other: entry 9 with value 4 adds 0x03,
    // entry 10 with value 2 adds 0x80, and entry 11 with value 1 adds nothing but is still
    // written.
    EXPECT_EQ((std::vector<uint8_t>{A, A | 0x03, A | 0x83, A | 0x83}), control_writes(SP2));
    EXPECT_EQ((std::vector<std::pair<int32_t, int>>{{static_cast<int32_t>(element_ifindex(ports[SP2])), 1}}),
              dc_offsets);
}

}  // namespace
