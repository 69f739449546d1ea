// The small 16-bit module drivers in process against the sbt module models:
// each module in slot 3 of the kit's sbt chassis, its DIP and status bits
// set through the controller's pin mask.
#include "sbtd/slots/small/vx520_small.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element_rows.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "simhw/control.h"
#include "simhw/modules/sbt.h"
#include "simhw/modules/vx520_2sfp.h"
#include "simhw/modules/vx520_efrm.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/slots/small/remote.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Covers a family of small module drivers by starting one board after another in the same slot and
// checking what each driver record brings with it. Input pins are set under a mask and read by the
// driver at the next poll; settings go into its output image and are checked in the controller's
// output words after a poll. Pluggable parts are filled into and taken out of cages by control
// requests, and what the driver thought of them is read from its log. The last test follows a
// remote module from its appearance behind a local one to its removal.
constexpr int32_t SLOT = 3;
// Picks this module's controller out of the bus log in the reset test, where other devices may
// have traffic as well.
constexpr uint32_t CONTROLLER = 0x22;  // of slot 3
constexpr int32_t OFF = 2, ON = 3;
// The output bit is inverted, so a set bit means that the LED is dark.
constexpr uint16_t LED_OFF = 1u << 11;  // pout bit 11, inverted

// Looks the controller up by name. Both an unknown name and a device of another type give null,
// and the device stays owned by the simulation.
sim_sbt_controller *controller_of(uint32_t slot)
{
    sim_named n{};
    if (!sim_find_named("slot " + std::to_string(slot) + "/controller", &n))
        return nullptr;
    return dynamic_cast<sim_sbt_controller *>(n.placement->device.get());
}

// An SFP for the two-SFP module's cages.
const std::string SMALL_SFP = kit_sfp(2);

class SmallModule : public ModuleKitTest<sim_sbt_controller, controller_of> {
protected:
    // A classic sbt module (board id = idc) or, for board ids above 252,
    // an EEPROM-described one of `model`.
    void start(int board_id, const char *model = nullptr, const char *port_codes = "[5, 6]")
    {
        // Without a model the board id decides: 213 gets the classic "sbt", while 424 is above 252
        // and gets "sbt_eeprom". Ids 72, 73 or 91 can still be given the EEPROM model by name.
        if (!model)
            model = board_id <= 252 ? "sbt" : "sbt_eeprom";
        // Board ids 72 and 73 are catalogued from revision 7 on.
        start_module(SLOT, board_id, model, "", std::string(R"(, "revision": 7, "port_codes": )") + port_codes);
    }

    // Pin bits under mask read as data, from the next poll on.
    void pins(uint16_t data, uint16_t mask, int bank = 0)
    {
        // Only the bits under the mask change, so a test can move one switch and keep the others
        // as they were.
        m->set_pin(bank, data, mask);
        poll_system();
    }

    // Reads the word that has reached the simulated controller, not the driver's image of it; a
    // setting shows here after it has been written out.
    uint16_t pout(int bank = 0) { return m->pout[bank]; }

    std::string module_msg(int32_t n) { return module_msg_of(port(n)); }
};

// ---- binding --------------------------------------------------------------------------------

TEST_F(SmallModule, EachBoardIdBindsItsRecordPortsAndPortDrivers)
{
    struct {
        int board_id;
        const slot_driver *driver;
        int32_t ports;
        // An empty list leaves the port codes unchecked, while the number of ports is still
        // compared.
        std::vector<uint32_t> codes;
        const char *model;
    } cases[] = {
        {213, &vx520_dqt_driver, 2, {}, nullptr},
        {72, &vx520_gr_v7_driver, 2, {5, 6}, "sbt_eeprom"},
        {121, &vx520_e_driver, 2, {}, nullptr},
        {91, &vx520_t1_driver, 2, {5, 6}, "sbt_eeprom"},
        {115, &vx520_e1_driver, 2, {5, 6}, "sbt_eeprom"},
        {272, &vx520_2sfp_driver, 2, {125, 125}, "vx520_2sfp"},
        {424, &vx520_ds3_driver, 2, {47, 6}, nullptr},
        {74, &vx520_f_driver, 2, {}, nullptr},
        {65535, &vx520_sbt_driver, 2, {0, 0}, nullptr},
        {59, &vx520_sc3m_driver, 3, {12, 12, 12}, nullptr},
        {62, &vx520_sc5s_driver, 3, {15, 15, 15}, nullptr},
        {222, &vx520_frm_driver, 3, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board_id);
        // Id 65535 is given port codes of 255, and its ports are expected with code 0 instead.
        start(c.board_id, c.model, c.board_id == 65535 ? "[255, 255]" : "[5, 6]");
        if (HasFatalFailure())
            return;
        EXPECT_EQ(to_slot(s)->row->driver, c.driver);
        ASSERT_EQ(s->nmaxchildren, c.ports);
        for (size_t i = 0; i < c.codes.size(); i++)
            EXPECT_EQ(to_port(port(static_cast<int32_t>(i + 1)))->row->code, c.codes[i]) << "port " << i + 1;
        // Each pass starts a new module, so the old one has to be taken down inside the loop;
        // TearDown after the test deals with whatever is left.
        TearDown();
    }
}

TEST_F(SmallModule, PortDriversCarryTheirOperations)
{
    start(72);
    EXPECT_EQ(ops(1)->getLIN, small_port_get_lin);
    EXPECT_EQ(ops(2)->getLIN, small_port_get_lin);
    TearDown();
    start(424);
    EXPECT_EQ(ops(1)->getCableLen, vx520_ds3_port_get_cable_len);
    // The DS3 module has an operation of its own on port 1 alone; port 2 runs on the default port
    // driver.
    EXPECT_EQ(to_port(port(2))->driver, &default_port_driver);
    EXPECT_EQ(slot_ops()->setReset, vx520_ds3_slot_set_reset);
    TearDown();
    start(272, "vx520_2sfp");
    EXPECT_EQ(ops(2)->getLoopback, vx520_2sfp_port_get_loopback);
    // The entry is the "not supported" getter and not an SFP one, so the cage does not report a
    // speed of its own.
    EXPECT_EQ(ops(2)->getSpeed, port_get_not_supported_Speed);
    EXPECT_EQ(ops(2)->getPluggablesData, sg_port_pluggables_data);
    EXPECT_EQ(s->ops->con_open, sg_xslot_con_open);
    EXPECT_EQ(get(ops(1)->getProto, 1), 2);
    TearDown();
    start(59);
    EXPECT_EQ(to_port(port(3))->driver, &default_port_driver);
}

TEST_F(SmallModule, PairedPortsGroupForTheRecordsTags)
{
    struct {
        int board_id;
        uint32_t tag;
        // Port number 3 stands for a port outside the pair. The order of the two ports must not
        // matter, and a port is grouped with itself.
        int32_t a, b;
        int same;
    } cases[] = {
        {213, SMALL_TAG_LIN, 2, 1, 1},      {213, SMALL_TAG_LIN, 1, 1, 1}, {213, SMALL_TAG_LIN, 1, 3, 0},
        {272, SMALL_TAG_LOOPBACK, 1, 2, 1}, {272, SMALL_TAG_LIN, 2, 1, 1}, {424, SMALL_TAG_LOOPBACK, 2, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.board_id) + " tag " + std::to_string(c.tag));
        start(c.board_id, c.board_id == 272 ? "vx520_2sfp" : nullptr);
        // These modules have two ports, so the outsider is a zeroed element with just its id
        // filled in. It is never linked into the tree.
        element third{};
        third.id = 3;
        element *a = c.a == 3 ? &third : port(c.a);
        element *b = c.b == 3 ? &third : port(c.b);
        EXPECT_EQ(s->ops->kid_same_group(s, c.tag, a, b), c.same);
        TearDown();
    }
    // Tag 277 is not dqt's: the slot default decides.
    start(213);
    // The expected value comes from the default function, which shows that the call is passed on
    // whatever the default answers.
    EXPECT_EQ(s->ops->kid_same_group(s, SMALL_TAG_LOOPBACK, port(1), port(2)),
              default_slot_kid_same_group(s, SMALL_TAG_LOOPBACK, port(1), port(2)));
}

// ---- power LED, LIN -------------------------------------------------------------------------

TEST_F(SmallModule, DqtPowerLedBlinksWhilePort1LoopsBack)
{
    start(213);
    // No explicit flush follows; the polls below have to write the setting out.
    ASSERT_EQ(bitSet(s, PORT_LOOPBACK, 1, 1, SET_OP_COMMIT), 0);
    std::vector<bool> led;
    for (int i = 0; i < 5; i++) {
        poll_system();
        led.push_back((pout() & LED_OFF) != 0);
    }
    // Neighbouring samples must differ. This accepts either state at the first poll and still
    // fails if the LED stays put for one pass.
    for (size_t i = 1; i < led.size(); i++)
        EXPECT_NE(led[i], led[i - 1]) << "poll " << i;
    // Loopback off with the LED left off: the next poll switches it on.
    ASSERT_EQ(bitSet(s, PORT_LOOPBACK, 1, 0, SET_OP_COMMIT), 0);
    // Puts the LED in the state in which blinking could have ended, dark, so that the driver has
    // to light it and cannot pass by luck.
    ASSERT_EQ(bitSet(s, SLOT_PWR_LED, 0, 0, SET_OP_COMMIT), 0);
    poll_system();
    poll_system();
    EXPECT_EQ(pout() & LED_OFF, 0);
    // A further poll tells a steady LED from one that is still toggling.
    poll_system();
    EXPECT_EQ(pout() & LED_OFF, 0);
}

// dqt's DIP and admin rows share bits 0.3 and 0.7 but read pin and pout.
TEST_F(SmallModule, DqtDipAndAdminRowsAtOneBitReadTheirOwnImages)
{
    start(213);
    // Bit 7 goes high and bit 3 low on the input side, and the two settings that follow give the
    // outputs the opposite values. A row that read the wrong image would therefore return the
    // wrong number.
    pins(1u << 7, (1u << 3) | (1u << 7));
    ASSERT_EQ(bitSet(s, PORT_LOOPBACK, 1, 1, SET_OP_COMMIT), 0);
    ASSERT_EQ(bitSet(s, SLOT_LIN, 0, 0, SET_OP_COMMIT), 0);
    poll_system();
    struct {
        uint32_t func;
        int32_t idx;
        // Expected values from the input pins and from the output image; each pair differs on
        // purpose.
        uint32_t dip, admin;
    } cases[] = {{PORT_LOOPBACK, 1, 0, 1}, {SLOT_LIN, 0, 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.func);
        uint32_t dip = 9, admin = 9;
        EXPECT_EQ(bitGet(s, c.func, c.idx, &dip, GET_OP_JUMPER), 0);
        EXPECT_EQ(bitGet(s, c.func, c.idx, &admin, GET_OP_ADMIN), 0);
        EXPECT_EQ(dip, c.dip);
        EXPECT_EQ(admin, c.admin);
    }
}

TEST_F(SmallModule, T1BlinksWithPort2LoopedBackAndEPluginSwitchesTheLedOn)
{
    start(91);
    ASSERT_EQ(bitSet(s, PORT_LOOPBACK, 2, 1, SET_OP_COMMIT), 0);
    // Two polls go by before the first sample, so that the setting has been written out and
    // blinking is under way.
    poll_system();
    poll_system();
    uint16_t before = pout() & LED_OFF;
    poll_system();
    EXPECT_NE(pout() & LED_OFF, before);
    TearDown();
    start(121);
    EXPECT_EQ(pout() & LED_OFF, 0);
    uint32_t led = 0;
    // The administrative value is 1 while the output bit is 0: the bit layer undoes the inversion.
    EXPECT_EQ(bitGet(s, SLOT_PWR_LED, 0, &led, GET_OP_ADMIN), 0);
    EXPECT_EQ(led, 1u);
}

TEST_F(SmallModule, HardwareSetupCopiesLinFromTheDipSwitch)
{
    struct {
        int board_id;
        const char *model;
        uint16_t dip, out;  // pin bit, pout bit (inverted on the two-SFP module)
        // The flag says that the output bit is set when LIN is off. The input bit is not inverted
        // on either module.
        bool inverted;
    } cases[] = {{72, nullptr, 1u << 5, 1u << 5, false}, {272, "vx520_2sfp", 1u << 1, 1u << 1, true}};
    for (const auto &c : cases) {
        // Both positions are tried, so an output that merely kept its start value would fail one
        // of them.
        for (bool on : {true, false}) {
            SCOPED_TRACE(std::to_string(c.board_id) + (on ? " on" : " off"));
            start(c.board_id, c.model);
            pins(on ? c.dip : 0, c.dip);
            EXPECT_EQ(s->ops->hardware_setup(s), 0);
            poll_system();
            // With LIN on, module 72 expects true != false, a set bit, and module 272 expects true
            // != true, a clear bit.
            EXPECT_EQ((pout() & c.out) != 0, on != c.inverted);
            // After the set-up the default, which follows the DIP switch, and the administrative
            // value agree, and either port gives the module's one LIN setting.
            EXPECT_EQ(get(ops(1)->getLIN, 1, GET_OP_DEFAULT), on ? ON : OFF);
            EXPECT_EQ(get(ops(2)->getLIN, 2, GET_OP_ADMIN), on ? ON : OFF);
            TearDown();
        }
    }
}

// ---- two-SFP module -------------------------------------------------------------------------

class SmallTwoSfp : public SmallModule {
protected:
    void SetUp() override { start(272, "vx520_2sfp"); }
    // On means pin 8 low, so the data is 0 for on and the bit itself for off.
    void loopback_dip(bool on) { pins(on ? 0 : 1u << 8, 1u << 8); }  // inverted row
};

TEST_F(SmallTwoSfp, TheLoopbackDipSwitchOverridesEverySelector)
{
    loopback_dip(true);
    // With the switch on, even the default and the administrative selector answer ON, whatever is
    // stored for the port.
    for (int op : {GET_OP_DEFAULT, GET_OP_ADMIN, GET_OP_JUMPER, GET_OP_OPER}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(get(ops(1)->getLoopback, 1, op), ON);
    }
    // Refused although ON is what the port already reports: the switch blocks the setter as a
    // whole and not just a change.
    EXPECT_EQ(ops(1)->setLoopback(port(1), ON, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(module_msg(1), "");  // the poller thread gets no text
    // The text is written for callers off the poller thread, so the mark is taken away for this
    // one call and restored afterwards.
    mark_poller_thread(false);
    EXPECT_EQ(ops(1)->setLoopback(port(1), ON, SET_OP_COMMIT), CSL_REFUSED);
    mark_poller_thread(true);
    EXPECT_EQ(module_msg(1), "Loopback can not be changed. Current DIP-switch position prevents any change.\n");
}

TEST_F(SmallTwoSfp, WithTheDipOffLoopbackIsSetPerPort)
{
    loopback_dip(false);
    EXPECT_EQ(get(ops(1)->getLoopback, 1, GET_OP_DEFAULT), OFF);
    // With the switch off the setter gets as far as looking at the value, and 4 is a bad argument,
    // which is a different answer from a refusal.
    EXPECT_EQ(ops(1)->setLoopback(port(1), 4, SET_OP_COMMIT), CSL_BAD_ARGUMENT);
    struct {
        int32_t port;
        // The bits run against the port numbers: port 1 has bit 5 and port 2 has bit 4.
        uint16_t bit;
    } cases[] = {{1, 1u << 5}, {2, 1u << 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(ops(c.port)->setLoopback(port(c.port), ON, SET_OP_COMMIT), 0);
        poll_system();
        // Masks both ports' bits, so the check also fails if the other port's loopback was
        // switched on.
        EXPECT_EQ(pout() & (3u << 4), c.bit);
        EXPECT_EQ(get(ops(c.port)->getLoopback, c.port, GET_OP_OPER), ON);
        // Switched off again so that the next port starts with both bits clear.
        EXPECT_EQ(ops(c.port)->setLoopback(port(c.port), OFF, SET_OP_COMMIT), 0);
        poll_system();
        EXPECT_EQ(get(ops(c.port)->getLoopback, c.port, GET_OP_ADMIN), OFF);
    }
}

// The kit's SFPs are sound parts, with and without diagnostics: what a
// driver test reads of them says nothing about sums or unusable pages.
// They go into the management module's cage (slot 1, port 3).
TEST_F(SmallTwoSfp, TheKitsSfpsReadWithoutComplaint)
{
    const struct {
        bool diagnostics;
        uint8_t dd_ok;
    } cases[] = {{false, SG_DD_NONE}, {true, SG_DD_VALID}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.diagnostics);
        testlog::clear();
        // The cage is emptied and polled first, so that the driver sees the old part leave before
        // the next one arrives.
        sim_control_request(R"({"op": "empty", "slot": 1, "port": 3})");
        poll_system();
        // kit_sfp returns a complete JSON object. Dropping its first character, the opening brace,
        // lets its members continue the request begun here.
        std::string reply =
            sim_control_request(std::string(R"({"op": "fill", "slot": 1, )") + kit_sfp(3, c.diagnostics).substr(1));
        ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
        // Several passes give the driver time to read the part in steps, the diagnostics included,
        // before the log is searched.
        for (int i = 0; i < 3; i++)
            poll_system();
        // A complaint of any of these kinds would mean that the kit's own image is wrong, and
        // tests built on it would be misleading.
        for (const char *line :
             {"bad checksum", "extended checksum bad", "DD checksum bad", "DD page unusable", "DD all zeros"})
            EXPECT_EQ(testlog::count(line), 0) << line;
        ASSERT_NE(port_at(1, 3), nullptr);
        const sg_eeprom_cache &sg = to_port(port_at(1, 3))->sg;
        EXPECT_TRUE(sg.base_sum_ok);
        EXPECT_TRUE(sg.ext_ok && sg.ext_sum_ok);
        EXPECT_EQ(sg.dd_ok, c.dd_ok);
        // The diagnostics sum is marked good just for the part that has diagnostics; for the other
        // it has to stay false and not be taken as passed.
        EXPECT_EQ(sg.diag_sum_ok, c.diagnostics);
    }
}

// A part's bit-rate range comes from its own extended area, read before
// the part is identified: the range shows with its part, never with the
// part that follows it into the cage.
TEST_F(SmallTwoSfp, ABitRateRangeLeavesWithItsPart)
{
    kit_sfp_image wide = kit_sfp_bytes();
    // Byte 66 raises the upper limit and byte 67 lowers the lower one. From 10300 Mb/s, 10 % up
    // gives 11330 and 20 % down gives 8240, the figures in the expected line.
    wide.a0[66] = 10;  // rate margins, % of the nominal rate
    wide.a0[67] = 20;
    // Byte 95 is the sum over the extended area. The two margins add 10 + 20 = 30 to it, provided
    // both bytes were 0 before, and the cast keeps the sum to eight bits.
    wide.a0[95] = static_cast<uint8_t>(wide.a0[95] + 30);
    const char *const range = "SFP at 1.1.3 reports supporting bit rates between 8240 and 11330 Mb/s";
    const char *const nominal = "SFP at 1.1.3 reports 10300 Mb/s nominal bit rate";
    const struct {
        const char *name;
        std::string part;
        // The order of the parts matters: the plain one follows one with margins, so a range left
        // over from the part before would show up here.
        bool margins;
    } cases[] = {
        {"a part with margins", kit_pluggable(3, wide), true},
        {"a part without after it", kit_sfp(3), false},
        {"one with margins again", kit_pluggable(3, wide), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_control_request(R"({"op": "empty", "slot": 1, "port": 3})");
        poll_system();
        // Cleared after the removal has been polled, so that the counts below belong to the new
        // part alone.
        testlog::clear();
        std::string reply = sim_control_request(R"({"op": "fill", "slot": 1, )" + c.part.substr(1));
        ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
        poll_system();
        EXPECT_EQ(testlog::count(range), c.margins ? 1 : 0);
        // A part gives one of the two lines: the range when it has margins and the nominal rate
        // when it has none.
        EXPECT_EQ(testlog::count(nominal), c.margins ? 0 : 1);
        // Searches for the bare wording, which also catches a range line with other figures than
        // the expected ones.
        EXPECT_EQ(testlog::count("supporting bit rates"), c.margins ? 1 : 0);
        // Confirms that the corrected sum byte matches the changed margins.
        EXPECT_EQ(testlog::count("extended checksum bad"), 0);
    }
}

// The first read after plugging takes the whole part, its extended area
// too, with nothing retried.
TEST_F(SmallTwoSfp, AnSfpFilledIntoCage2IsIdentifiedAtTheSlowSpeed)
{
    testlog::clear();
    // The part was made for port 2, and its leading brace is cut off so that it can be joined to
    // this request for slot 3.
    std::string reply = sim_control_request(std::string(R"({"op": "fill", "slot": 3, )") + SMALL_SFP.substr(1));
    ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    for (int i = 0; i < 3; i++)
        poll_system();
    char vendor[64] = {};
    ASSERT_GT(ops(2)->getVendorInfo(port(2), vendor, sizeof vendor), 0);
    EXPECT_STREQ(vendor, "SIMULATED SFP");
    EXPECT_EQ(port(2)->i2c_speed, static_cast<int32_t>(ELEM_SPEED_25));
    const sg_eeprom_cache &sg = to_port(port(2))->sg;
    EXPECT_TRUE(sg.ext_ok && sg.ext_sum_ok);
    // The second text is the start of a retry note, so a count of 0 means that the first attempt
    // was enough.
    for (const char *line : {"i2c error while reading ext data", "(try #"})
        EXPECT_EQ(testlog::count(line), 0) << line;
    // The location reads chassis, slot, port: 1.3.2 is cage 2 of the module in slot 3.
    EXPECT_EQ(testlog::count("SFP at 1.3.2 reports 10300 Mb/s nominal bit rate"), 1);
    // Cage 1 was left empty, so filling its neighbour must not make it report a part.
    int32_t present = 0;
    ops(1)->getPresent(port(1), &present);
    EXPECT_EQ(present, 0);
    // Both cages are switched off again between transfers.
    EXPECT_EQ(pout(1) & 7, 0);
}

// ---- DS3 ------------------------------------------------------------------------------------

TEST_F(SmallModule, Ds3ResetPulsesItsLineAndCableLengthReadsTheDip)
{
    start(424);
    // Of the two values tried, 5 asks for the reset and 4 is refused.
    EXPECT_EQ(slot_ops()->setReset(s, 4, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(slot_ops()->setReset(s, 5, SET_OP_CHECK), 0);
    // Comes after the check call, so the pulse counted below is that of the commit.
    sim_log_clear();
    EXPECT_EQ(slot_ops()->setReset(s, 5, SET_OP_COMMIT), 0);
    std::vector<bool> reset;
    // Keeps completed two-byte writes to this controller whose first byte has its upper four bits
    // clear, which leaves aside its other commands. Bit 0 of that byte is the reset line, the one
    // seen as bit 8 of the output word below.
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == CONTROLLER && e.len == 2 && e.result == 2 &&
            !(e.bytes[0] & 0xC0) && (e.bytes[0] & 0x30) == 0)
            reset.push_back((e.bytes[0] & 0x01) != 0);
    // The line goes up in one write and down in the next, both within the commit, without waiting
    // for a poll.
    EXPECT_EQ(reset, (std::vector<bool>{true, false}));

    // The line must be released at the end, or the module would be held in reset.
    EXPECT_EQ(pout() & (1u << 8), 0);
    std::string reply =
        sim_control_request(R"({"op": "fault", "device": "slot 3/controller", "kind": "nack", "count": "until cleared"})");
    ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    // With the controller refusing transfers the pulse cannot be sent, and the commit has to
    // report that instead of returning 0.
    EXPECT_EQ(slot_ops()->setReset(s, 5, SET_OP_COMMIT), -1);
    // The fault lasts until it is cleared, so it has to go before the polls of the cable length
    // cases.
    sim_control_request(R"({"op": "clear"})");

    struct {
        uint16_t pin;
        // A low pin reads as length 8 and a high one as 7.
        int32_t len;
    } cases[] = {{0, 8}, {1u << 3, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pin);
        pins(c.pin, 1u << 3);
        EXPECT_EQ(get(ops(1)->getCableLen, 1, GET_OP_JUMPER), c.len);
    }
}

// ---- T1 and E1 ------------------------------------------------------------------------------

TEST_F(SmallModule, T1CableLengthAndLineCoding)
{
    start(91);
    struct {
        uint32_t reading;
        // The reading sits in pins 3 to 5 and the length is one lower: 7 becomes 6. A reading of 0
        // gives 1, as 2 does.
        int32_t len;
    } lengths[] = {{2, 1}, {3, 2}, {7, 6}, {0, 1}};
    for (const auto &c : lengths) {
        SCOPED_TRACE(c.reading);
        pins(static_cast<uint16_t>(c.reading << 3), 7u << 3);
        EXPECT_EQ(get(ops(2)->getCableLen, 2, GET_OP_OPER), c.len);
        // Port 1 stays at 1 for each reading, since the switches describe the line on port 2.
        EXPECT_EQ(get(ops(1)->getCableLen, 1, GET_OP_OPER), 1);
    }
    int32_t v = 0;
    EXPECT_EQ(ops(2)->getCableLen(port(2), &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(ops(2)->getCableLen(port(2), &v, GET_OP_JUMPER), CSL_NO_VALUE);
    char text[16] = {};
    ops(1)->getTrapErrorInfo(port(1), text, sizeof text);
    EXPECT_STREQ(text, "AIS.");
    struct {
        uint32_t encoding;
        // The same two pins, 6 and 7, are decoded by both drivers. 3 and 0 name the two codings,
        // and the mixed readings 1 and 2 share a third answer, 20 on T1 and 26 on E1.
        int32_t t1, e1;
    } codings[] = {{3, 21, 27}, {0, 22, 28}, {1, 20, 26}, {2, 20, 26}};
    for (const auto &c : codings) {
        SCOPED_TRACE(c.encoding);
        pins(static_cast<uint16_t>(c.encoding << 6), 3u << 6);
        EXPECT_EQ(get(ops(1)->getProto, 1, GET_OP_OPER), c.t1);
    }
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_JUMPER), CSL_NO_VALUE);
    TearDown();
    // An E1 board: the table is run again with the same pins, and the e1 column applies.
    start(99);
    for (const auto &c : codings) {
        SCOPED_TRACE(c.encoding);
        pins(static_cast<uint16_t>(c.encoding << 6), 3u << 6);
        EXPECT_EQ(get(ops(2)->getProto, 2, GET_OP_OPER), c.e1);
    }
}

// ---- f, DIP tables --------------------------------------------------------------------------

TEST_F(SmallModule, FReportsLinkFromItsStatusBits)
{
    start(74);
    // Bit 11 goes high and bit 5 low in one step, which gives port 1 link and leaves port 2
    // without a signal.
    pins(1u << 11, (1u << 11) | (1u << 5));
    EXPECT_EQ(read(ops(1)->getLink, 1), PORT_LINK_UP);
    EXPECT_EQ(read(ops(2)->getLink, 2), PORT_LINK_NO_SIGNAL);
}

TEST_F(SmallModule, DipTablesReadBackWithTheirTexts)
{
    struct expected {
        const char *interpret, *silk, *description;
    };
    struct {
        int board_id;
        const char *model;
        // Pins to set and the pins they are chosen from. For 272 both are high: pin 8 is inverted,
        // so loopback reads "Disable", while pin 1 is not, so LIN reads "Enable".
        uint16_t pin, mask;
        std::vector<expected> rows;
    } cases[] = {
        {213, nullptr, 1u << 7, 1u << 7,
         {{"<unknown>", "MNG", "SW1_1: NM Mgmt"},
          {"<unknown>", "LPBK", "SW1_3: Loopback"},
          {"Enable", "LIN", "SW1_4: LIN"}}},
        {272, "vx520_2sfp", (1u << 8) | (1u << 1), (1u << 8) | (1u << 1),
         {{"Disable", "LOOPBACK", "SW1_1: Loopback"},
          {"<unknown>", "NMS", "SW1_2: NM Mgmt"},
          {"Enable", "LIN", "SW1_3: LIN"},
          {"<unknown>", "", "SW1_4: Reserved"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board_id);
        start(c.board_id, c.model);
        pins(c.pin, c.mask);
        // There is room for more rows than either table has; the returned count says how many were
        // filled, and the rest must not be read.
        jumper_row rows[8];
        ASSERT_EQ(s->ops->getJumperTable(s, rows, 8), static_cast<int>(c.rows.size()));
        for (size_t i = 0; i < c.rows.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(rows[i].tqsJumperInterpret, c.rows[i].interpret);
            EXPECT_STREQ(rows[i].tqsJumperSilkScreen, c.rows[i].silk);
            EXPECT_STREQ(rows[i].tqsJumperDescription, c.rows[i].description);
        }
        TearDown();
    }
}

// ---- frm ------------------------------------------------------------------------------------

TEST_F(SmallModule, FrmIsACoOfTheRemoteModules)
{
    start(222, "vx520_efrm");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_frm_driver);
    EXPECT_EQ(to_slot(s)->operation_type, 13);
    // This and the following comparisons show that the record takes the life-cycle handlers shared
    // by modules with remotes, not ones of its own.
    EXPECT_EQ(s->ops->detect, vx520_all_rm_slot_detect);
    EXPECT_EQ(s->ops->plugin, vx520_all_rm_slot_plugin);
    EXPECT_EQ(s->ops->poll, vx520_all_rm_slot_poll);
    EXPECT_EQ(s->ops->get_manageable, vx520_all_rm_slot_get_manageable);
    EXPECT_EQ(port(1)->ops->csl_adjust, frm_Port_csl_adjust);
    EXPECT_EQ(to_port(port(3))->driver, &vx520_rm_ipl_port_driver);
    EXPECT_EQ(to_port(port(3))->row->code, 115u);
    EXPECT_EQ(s->ops->kid_same_group(s, SMALL_TAG_LIN, port(2), port(1)), 1);
    // Port 3 has a driver of its own and stays outside the LIN pair of ports 1 and 2.
    EXPECT_EQ(s->ops->kid_same_group(s, SMALL_TAG_LIN, port(1), port(3)), 0);

    jumper_row rows[VX520_RM_DIP_COUNT];
    ASSERT_EQ(s->ops->getJumperTable(s, rows, VX520_RM_DIP_COUNT), VX520_RM_DIP_COUNT);
    EXPECT_STREQ(rows[0].tqsJumperInterpret, "Managed");
    EXPECT_STREQ(rows[2].tqsJumperInterpret, "<unknown>");
    EXPECT_STREQ(rows[2].tqsJumperSilkScreen, "HD/FD");
    EXPECT_STREQ(rows[4].tqsJumperInterpret, "CO");
    EXPECT_STREQ(rows[4].tqsJumperSilkScreen, "CO|CPE");

    // An EFRM (kind 1) behind a DSC FRM: a remote slot on the frm tables.
    auto *c = dynamic_cast<sim_efrm_controller *>(m);
    // The fixture holds the controller by its base type, and the remote controls below exist on
    // the derived one. The cast gives null if another model was started.
    ASSERT_NE(c, nullptr);
    // The kind is set before the remote appears, so that the driver cannot find it with the wrong
    // kind.
    c->set_remote_kind(SIM_EFRM_REMOTE_A, 1);
    c->set_remote_present(SIM_EFRM_REMOTE_A, true);
    // Two passes let the driver notice the remote and put it into the tree before the lookups.
    poll_system();
    poll_system();
    element *ch = GetChassisAtIndex(poller_tree, 2, 1);
    ASSERT_NE(ch, nullptr);
    location loc;
    // The location is worked out once and kept, because it is needed again after the remote has
    // gone.
    calc_element_loc(&loc, ch, ELEMENT_SLOT, SLOT, 1);
    element *r = GetElementAt(poller_tree, &loc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(element_idc(r), 246);
    // An element without bits gives null here and fails the comparison instead of crashing the
    // test.
    EXPECT_EQ(r->bits ? r->bits->table : nullptr, vx520_frm_rm_bits_for_efrm);
    // The remote goes before the tree does.
    c->set_remote_present(SIM_EFRM_REMOTE_A, false);
    poll_system();
    poll_system();
    // Looks the place up again by its location; the old pointer r must not be used once the remote
    // has been removed.
    EXPECT_EQ(GetElementAt(poller_tree, &loc), nullptr);
}

}  // namespace
