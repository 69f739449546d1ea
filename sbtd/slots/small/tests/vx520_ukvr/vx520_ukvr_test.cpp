// The optical protection switch's driver in process against its model in
// slot 3 of the kit's sbt chassis: levels, LEDs and DIP switches through
// the pin masks, thresholds read from the model's threshold memory.
#include "sbtd/slots/small/vx520_ukvr.h"
#include "sbtd/slots/small/vx520_small.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element_rows.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "libtagtree/mib_octet.h"
#include "simhw/modules/vx520_ukvr.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t UKVR_SLOT = 3;
// The level banks run against the port numbers: input 1 is read from bank 1 and input 2 from bank
// 0, so swapping these two constants would feed each test level to the wrong input.
constexpr int UKVR_BANK_LEVEL2 = 0, UKVR_BANK_LEVEL1 = 1, UKVR_BANK_CONTROL = 2;
constexpr uint16_t UKVR_MANAGED = 0x001;       // pin bank 2 bit 0 (low: disabled)
// 0x0FD covers bit 0 and bits 2 to 7. It leaves out bit 1, which the tests check as the preferred
// bit on the output side of the same bank.
constexpr uint16_t UKVR_STATUS_MASK = 0x0FD;   // DIP and status bits of pin bank 2
constexpr uint16_t UKVR_REVERTIVE = 1u << 8, UKVR_PREFERRED = 1u << 1, UKVR_FORCE = 1u << 2;

using writes_t = std::vector<std::pair<uint32_t, uint16_t>>;

// Fixture that plugs one simulated module into the slot and drives it from both ends: input pins
// are set on the model, and results are read back through the slot and port operations or from the
// model's outputs, threshold memory and write log.
class UkvrModule : public ModuleKitTest<sim_ukvr_controller, sim_vx520_ukvr_controller> {
protected:
    void start(int board_id = 197, int revision = 5, bool managed = true)
    {
        // Board 197 runs on the model's defaults, while the other board ids also need the idc key.
        // The managed key is added only to switch it off.
        std::string model = board_id == 197 ? "" : R"(, "idc": 255)";
        if (!managed)
            model += R"(, "managed": 0)";
        start_module(UKVR_SLOT, board_id, "vx520_ukvr", model,
                     R"(, "revision": )" + std::to_string(revision) + R"(, "port_codes": [5, 6])");
    }

    void SetUp() override { start(); }

    // Pin bits under mask of a bank read as data, from the next poll on.
    void pins(int bank, uint16_t data, uint16_t mask)
    {
        m->set_pin(bank, data, mask);
        // The driver sees new pins only after a poll, so a read made without it could still return
        // the previous state.
        poll_system();
    }

    // The managed bit is inside the mask, so it is put back on each call. Passing bare status bits
    // would drive it low and turn the module unmanaged in the middle of a test.
    void status(uint16_t bits) { pins(UKVR_BANK_CONTROL, static_cast<uint16_t>(UKVR_MANAGED | bits), UKVR_STATUS_MASK); }

    // Returns the logged address and value pairs in order and empties the log, so a second call
    // reports only what was written in between.
    writes_t take_writes()
    {
        writes_t out;
        for (const sim_ukvr_write &w : m->writes)
            out.emplace_back(w.address, w.value);
        m->writes.clear();
        return out;
    }

    // Room is the capacity of the array handed to the getter. The text is built from cur_len
    // because the data is not assumed to end in a null byte.
    std::string value_text(int32_t n, uint32_t room = 16, int get_op = GET_OP_OPER)
    {
        MIB_Array *v = MIB_Array_malloc(room);
        EXPECT_NE(v, nullptr);
        if (!v)
            return "?";
        EXPECT_EQ(ops(n)->getValue(port(n), v, get_op), 0);
        std::string text(reinterpret_cast<const char *>(v->data), v->cur_len);
        free(v);
        return text;
    }

    int set_threshold(int32_t n, int32_t dbm, int op) { return ops(n)->setThreshold(port(n), dbm, op); }
};

TEST_F(UkvrModule, EachBoardIdBindsItsRecordThreePortsAndTheirCode)
{
    // SetUp has already started a default module, which has to go before another board can be
    // started in the same slot.
    TearDown();
    struct {
        int board_id;
        const slot_driver *driver;
        uint32_t code;
    } cases[] = {{197, &vx520_ukvr_driver, 200}, {538, &vx520_ukvr_driver, 200}, {659, &vx520_ukvr_lc_driver, 207}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board_id);
        start(c.board_id);
        // A fatal assertion inside start() only leaves that helper, so the test has to stop here
        // itself before it dereferences the slot.
        if (HasFatalFailure())
            return;
        EXPECT_EQ(to_slot(s)->row->driver, c.driver);
        ASSERT_EQ(s->nmaxchildren, 3);
        for (int32_t n = 1; n <= 3; n++) {
            EXPECT_EQ(to_port(port(n))->row->code, c.code) << "port " << n;
            EXPECT_EQ(ops(n)->setThreshold, vx520_ukvr_port_set_both_thresholds);
            EXPECT_EQ(ops(n)->getLink, vx520_ukvr_port_get_link);
        }
        int32_t leds = 0;
        slot_ops()->getMaxLed(s, &leds);
        EXPECT_EQ(leds, 3);
        // The fixture's own TearDown still runs after the last pass, so it must tolerate being
        // called with the module already gone.
        TearDown();
    }
}

TEST_F(UkvrModule, RevisionNibbleIsTheFpgaVersionAndRedundancyAConstant)
{
    uint32_t v = 0;
    ASSERT_EQ(bitGet(s, FPGA_VERSION, 0, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 5u);
    ASSERT_EQ(bitGet(s, SLOT_REDUNDANCY, 0, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 1u);
}

TEST_F(UkvrModule, LevelsReadAsDbmText)
{
    // The values sit on both sides of a step, such as 1748 for -19 and 1749 for -18, and at the
    // clamped ends: 0 and 1 share -41, 3179 and 4095 share -1.
    struct {
        uint16_t level;
        const char *text;
    } cases[] = {{0, "-41"},    {1, "-41"},    {2, "-40"},  {3, "-39"},   {1700, "-19"},
                 {1748, "-19"}, {1749, "-18"}, {3178, "-2"}, {3179, "-1"}, {4095, "-1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        pins(UKVR_BANK_LEVEL1, c.level, 0xFFF);
        // Bank 0 gets the complement so that the inputs differ. At 1700 it holds 2395, well past
        // 1748 where the -19 band ends, so input 2 showing -19 would mean the banks were mixed up.
        pins(UKVR_BANK_LEVEL2, static_cast<uint16_t>(4095 - c.level), 0xFFF);
        EXPECT_EQ(value_text(1), c.text);
        // Input 2 reads bank 0, not bank 1.
        EXPECT_NE(value_text(2), c.level == 1700 ? "-19" : "no such text");
    }
    pins(UKVR_BANK_LEVEL1, 1700, 0xFFF);
    // Three characters fit exactly with no space for a terminator. With room for two the getter
    // still returns 0 but leaves the text empty, since a cut "-1" would pass for a real level.
    EXPECT_EQ(value_text(1, 3), "-19");
    EXPECT_EQ(value_text(1, 2), "");  // no room: an empty text
}

TEST_F(UkvrModule, CheckAndSupportedKeepTheRangeAndTheInputs)
{
    // CHECK accepts -40 to -5 on inputs 1 and 2 only, and SUPPORTED rejects port 3 as well. CACHE
    // takes even -60, and COMMIT on port 3 succeeds without writing anything.
    struct {
        int32_t port, dbm;
        int op, rc;
    } cases[] = {
        {1, -41, SET_OP_CHECK, -1}, {1, -40, SET_OP_CHECK, 0},  {2, -5, SET_OP_CHECK, 0}, {2, -4, SET_OP_CHECK, -1},
        {3, -20, SET_OP_CHECK, -1}, {1, -20, SET_OP_SUPPORTED, 0}, {3, -20, SET_OP_SUPPORTED, -1},
        {1, -60, SET_OP_CACHE, 0},  {3, -20, SET_OP_COMMIT, 0},
    };
    // Drops anything logged during set-up, so the final comparison covers only the calls in the
    // table.
    take_writes();
    for (const auto &c : cases) {
        SCOPED_TRACE("port " + std::to_string(c.port) + " " + std::to_string(c.dbm) + " op " + std::to_string(c.op));
        EXPECT_EQ(set_threshold(c.port, c.dbm, c.op), c.rc);
    }
    EXPECT_EQ(take_writes(), writes_t{});
}

TEST_F(UkvrModule, CommitWritesLowerUpperAndEndAddressesEachFlushed)
{
    // Input 1 uses odd addresses and input 2 even ones, in the order lower, upper, end. The limits
    // lie 57 either side of a centre: -20 dBm gives 1579, hence 1522 and 1636. At -40 the centre
    // is 1, so the lower limit stops at 0 and the upper is 58.
    struct {
        int32_t port, dbm;
        writes_t writes;
    } cases[] = {
        {1, -20, {{1, 1522}, {3, 1636}, {7, 0}}},
        {2, -20, {{0, 1522}, {2, 1636}, {6, 0}}},
        {1, -40, {{1, 0}, {3, 58}, {7, 0}}},  // 1 - 57 would wrap in 12 bits
        {2, -5, {{0, 2785}, {2, 2899}, {6, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("port " + std::to_string(c.port) + " " + std::to_string(c.dbm));
        take_writes();
        EXPECT_EQ(set_threshold(c.port, c.dbm, SET_OP_COMMIT), 0);
        EXPECT_EQ(take_writes(), c.writes);
        EXPECT_EQ(get(ops(c.port)->getThreshold, c.port, GET_OP_ADMIN), c.dbm);
        EXPECT_EQ(m->thresholds[c.writes[1].first], c.writes[1].second);
    }
    // Out of range at COMMIT (a stored configuration): refused, nothing written.
    EXPECT_EQ(set_threshold(1, -50, SET_OP_COMMIT), -1);
    EXPECT_EQ(take_writes(), writes_t{});
    // -40 is the last value the table committed on port 1, so reading it back shows the refused
    // -50 did not replace it.
    EXPECT_EQ(get(ops(1)->getThreshold, 1, GET_OP_OPER), -40);
}

TEST_F(UkvrModule, ThresholdGettersAndPreferredJumper)
{
    struct {
        int32_t port;
        int op;
        int32_t value;
        int rc;
    } thresholds[] = {{1, GET_OP_DEFAULT, -20, 0}, {2, GET_OP_JUMPER, -20, 0}, {3, GET_OP_ADMIN, INT32_MIN, 0},
                      {3, GET_OP_DEFAULT, -20, 0}};
    for (const auto &c : thresholds) {
        SCOPED_TRACE("threshold port " + std::to_string(c.port) + " op " + std::to_string(c.op));
        int32_t v = 0;
        EXPECT_EQ(ops(c.port)->getThreshold(port(c.port), &v, c.op), c.rc);
        EXPECT_EQ(v, c.value);
    }
    // Here the return code comes before the value, the reverse of the threshold table above.
    struct {
        int32_t port;
        int op;
        int rc;
        int32_t value;
    } preferred[] = {{1, GET_OP_JUMPER, 0, 2}, {2, GET_OP_JUMPER, 0, 3}, {3, GET_OP_JUMPER, CSL_NO_VALUE, -7},
                     {1, GET_OP_DEFAULT, CSL_NO_DEFAULT, -7}};
    for (const auto &c : preferred) {
        SCOPED_TRACE("preferred port " + std::to_string(c.port) + " op " + std::to_string(c.op));
        // -7 is a marker: where the getter reports no value or no default, the variable must still
        // hold it.
        int32_t v = -7;
        EXPECT_EQ(ops(c.port)->getPreferred(port(c.port), &v, c.op), c.rc);
        EXPECT_EQ(v, c.value);
    }
}

TEST_F(UkvrModule, LinkAndLedsFollowTheInputsStatusBits)
{
    constexpr uint16_t G2 = 1u << 3, G1 = 1u << 4, A2 = 1u << 5, A1 = 1u << 6;
    constexpr int32_t NS = PORT_LINK_NO_SIGNAL, SD = PORT_LINK_SIGNAL_DETECT, UP = PORT_LINK_UP;
    // An input's G bit means up, even with its A bit set; the A bit alone means signal detect, and
    // neither means no signal. Port 3 reports the better of the two inputs, so A1 with G2 gives
    // up. LED colours 1, 2 and 3 stand for no signal, up and signal detect.
    struct {
        uint16_t bits;
        int32_t link1, link2, link3, led1, led2;
    } cases[] = {
        {0, NS, NS, NS, 1, 1},           {G1, UP, NS, UP, 2, 1},           {A2, NS, SD, SD, 1, 3},
        {G1 | A1, UP, NS, UP, 2, 1},     {A1 | G2, SD, UP, UP, 3, 2},      {A1 | A2, SD, SD, SD, 3, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        status(c.bits);
        EXPECT_EQ(read(ops(1)->getLink, 1), c.link1);
        EXPECT_EQ(read(ops(2)->getLink, 2), c.link2);
        EXPECT_EQ(read(ops(3)->getLink, 3), c.link3);
        int32_t colour[5] = {};
        // LED 4 is one past the last. Its colour is still written, as 1 over the initial 0,
        // whereas its description leaves the buffer alone.
        for (int led = 1; led <= 4; led++)
            slot_ops()->getLedColor(s, led, &colour[led]);
        EXPECT_EQ(colour[1], c.led1);
        EXPECT_EQ(colour[2], c.led2);
        EXPECT_EQ(colour[3], 2);
        EXPECT_EQ(colour[4], 1);
    }
    const char *texts[] = {"LINK1", "LINK2", "PWR"};
    for (int led = 1; led <= 4; led++) {
        char buf[16] = "untouched";
        slot_ops()->getLedDescription(s, led, buf, sizeof buf);
        EXPECT_STREQ(buf, led <= 3 ? texts[led - 1] : "untouched");
    }
}

TEST_F(UkvrModule, PlugInSetsUpAManagedModuleAndTheThresholds)
{
    uint16_t ctl = m->pout[UKVR_BANK_CONTROL];
    EXPECT_TRUE(ctl & UKVR_REVERTIVE);
    EXPECT_TRUE(ctl & UKVR_PREFERRED);
    EXPECT_FALSE(ctl & UKVR_FORCE);
    // Both inputs start at -20 dBm: lower limits at 0 and 1, upper at 2 and 3, end entries at 6
    // and 7.
    const uint16_t memory[8] = {1522, 1522, 1636, 1636, 0, 0, 0, 0};
    for (uint32_t a = 0; a < 8; a++)
        EXPECT_EQ(m->thresholds[a], memory[a]) << "address " << a;
    for (int32_t n = 1; n <= 2; n++)
        EXPECT_EQ(get(ops(n)->getThreshold, n, GET_OP_ADMIN), -20);
    // Starting from 9, which matches neither expected value, proves that both reads stored a
    // result.
    uint32_t preferred2 = 9, preferred1 = 9;
    ASSERT_EQ(bitGet(s, PORT_PREFERRED, 2, &preferred2, GET_OP_ADMIN), 0);
    ASSERT_EQ(bitGet(s, PORT_PREFERRED, 1, &preferred1, GET_OP_ADMIN), 0);
    EXPECT_EQ(preferred2, 1u);
    EXPECT_EQ(preferred1, 0u);
}

TEST_F(UkvrModule, SetUpsLeaveAnUnmanagedModuleAlone)
{
    TearDown();
    start(197, 5, false);
    EXPECT_FALSE(m->pout[UKVR_BANK_CONTROL] & UKVR_REVERTIVE);
    EXPECT_FALSE(m->pout[UKVR_BANK_CONTROL] & UKVR_PREFERRED);
    EXPECT_EQ(take_writes(), writes_t{});
    // -20 is within range, so the refusal comes from the unmanaged state and not from the value.
    EXPECT_EQ(set_threshold(1, -20, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(set_threshold(2, -20, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(take_writes(), writes_t{});
    int32_t v = 0;
    // Without management the jumper read falls back to the default port operation; only the return
    // codes are compared.
    EXPECT_EQ(ops(1)->getPreferred(port(1), &v, GET_OP_JUMPER),
              default_port_get_preferred(port(1), &v, GET_OP_JUMPER));
}

TEST_F(UkvrModule, PreferredGroupsTheInputs)
{
    constexpr uint32_t TAG_PREFERRED = 340;
    // The two inputs share a group in either argument order and port 3 stays outside it. Other
    // tags get the default slot answer.
    EXPECT_EQ(s->ops->kid_same_group(s, TAG_PREFERRED, port(1), port(2)), 1);
    EXPECT_EQ(s->ops->kid_same_group(s, TAG_PREFERRED, port(2), port(1)), 1);
    EXPECT_EQ(s->ops->kid_same_group(s, TAG_PREFERRED, port(1), port(3)), 0);
    EXPECT_EQ(s->ops->kid_same_group(s, SMALL_TAG_LOOPBACK, port(1), port(2)),
              default_slot_kid_same_group(s, SMALL_TAG_LOOPBACK, port(1), port(2)));
}

}  // namespace
