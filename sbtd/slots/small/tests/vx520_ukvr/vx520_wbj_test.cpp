// The two-port converter's driver in process against the kit's EEPROM-
// described sbt module in slot 3, its DIP switches set through the
// controller's pin mask before the module plugs in.
#include "sbtd/slots/small/vx520_ukvr.h"
#include "sbtd/slots/small/vx520_small.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element_rows.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/codes.h"
#include "simhw/modules/sbt.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int32_t WBJ_SLOT = 3;
constexpr uint16_t WBJ_MANAGED = 1u << 0;     // bit 0 low: management disabled
constexpr uint16_t WBJ_LOOPBACK_OFF = 1u << 1;  // bit 1 low: the loopback DIP set
constexpr uint16_t WBJ_DIP_MASK = WBJ_MANAGED | WBJ_LOOPBACK_OFF;
constexpr uint16_t WBJ_LOOPBACK_CTL = 1u << 0;  // pout: both ports looped back

// The lookup goes by name, "slot 3/controller" for slot 3. The answer is null when nothing has
// that name, and also when the device there is not an sbt controller, because the dynamic_cast
// then fails. Callers have to check for null before touching the pins.
sim_sbt_controller *wbj_controller_of(uint32_t slot)
{
    sim_named n{};
    if (!sim_find_named("slot " + std::to_string(slot) + "/controller", &n))
        return nullptr;
    return dynamic_cast<sim_sbt_controller *>(n.placement->device.get());
}

class WbjModule : public ModuleKitTest<sim_sbt_controller, wbj_controller_of> {
protected:
    // The module of `board_id` with its DIP switches as given from the start.
    void start(bool loopback_dip, int board_id = 393)
    {
        // Slot 3 carries the module under test with port codes 5 and 6, which the first test
        // expects back from the ports.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 3, "board_id": )" +
                  std::to_string(board_id) +
                  R"(, "model": {"name": "sbt_eeprom"}, "revision": 1, "port_codes": [5, 6]}]})");
        // An ASSERT failing inside a helper returns from that helper alone, so the failure has to
        // be looked for here before going on.
        if (HasFatalFailure())
            return;
        m = wbj_controller_of(WBJ_SLOT);
        ASSERT_NE(m, nullptr);
        // The last argument is the mask of bits to change. With the loopback switch set the value
        // is 1 (management on, bit 1 low), otherwise 3. This comes before start_daemon so that the
        // driver finds the switches in place when it plugs the module in.
        m->set_pin(0, loopback_dip ? WBJ_MANAGED : WBJ_DIP_MASK, WBJ_DIP_MASK);
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(WBJ_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        poll_system();
    }
};

TEST_F(WbjModule, EachBoardIdBindsTheRecordWithEepromPortCodes)
{
    for (int board_id : {393, 394, 395, 396}) {
        SCOPED_TRACE(board_id);
        start(false, board_id);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(to_slot(s)->row->driver, &vx520_wbj_driver);
        ASSERT_EQ(s->nmaxchildren, 2);
        EXPECT_EQ(to_port(port(1))->row->code, 5u);
        EXPECT_EQ(to_port(port(2))->row->code, 6u);
        EXPECT_EQ(ops(2)->getLoopback, vx520_wbj_port_get_loopback);
        EXPECT_EQ(ops(1)->setLoopback, vx520_wbj_port_set_loopback);
        EXPECT_TRUE(is_manageable(s));
        // Each pass builds a kit and starts the daemon anew, so the one from this pass is taken
        // down by hand before the next board id.
        TearDown();
    }
}

TEST_F(WbjModule, WithTheLoopbackDipOnEverySelectorReadsOnAndSetsAreRefused)
{
    start(true);
    // With the switch set the answer does not depend on the selector, so even the default and
    // admin values read on while the control bit is clear.
    for (int op : {GET_OP_DEFAULT, GET_OP_ADMIN, GET_OP_JUMPER, GET_OP_OPER})
        for (int32_t n : {1, 2}) {
            SCOPED_TRACE("port " + std::to_string(n) + " op " + std::to_string(op));
            int32_t v = 0;
            EXPECT_EQ(ops(n)->getLoopback(port(n), &v, op), 0);
            EXPECT_EQ(v, TWO_STATE_ON);
        }
    EXPECT_EQ(ops(1)->setLoopback(port(1), TWO_STATE_OFF, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(module_msg_of(port(1)), "");  // the poller thread gets no text
    // The refusal text is written for requests from outside the poller. Clearing the mark makes
    // this thread count as such a caller, and it is set again right after the call for the rest of
    // the test.
    mark_poller_thread(false);
    EXPECT_EQ(ops(2)->setLoopback(port(2), TWO_STATE_ON, SET_OP_CHECK), CSL_REFUSED);
    mark_poller_thread(true);
    EXPECT_EQ(module_msg_of(port(2)), "Loopback can not be changed. Current DIP-switch position prevents any change.\n");
    // Neither refused set may have touched the loopback control on the module.
    EXPECT_EQ(m->pout[0] & WBJ_LOOPBACK_CTL, 0);
}

TEST_F(WbjModule, WithTheDipOffOneControlLoopsBothPortsBack)
{
    start(false);
    struct {
        int op;
        int rc;
        int32_t value;
    } off[] = {{GET_OP_DEFAULT, 0, TWO_STATE_OFF}, {GET_OP_JUMPER, 0, TWO_STATE_OFF},
               {GET_OP_ADMIN, 0, TWO_STATE_OFF}};
    for (const auto &c : off) {
        SCOPED_TRACE(c.op);
        int32_t v = 0;
        EXPECT_EQ(ops(1)->getLoopback(port(1), &v, c.op), c.rc);
        EXPECT_EQ(v, c.value);
    }
    // The set goes through port 2 and the checks below read both ports, which shows that they
    // share one control bit.
    ASSERT_EQ(ops(2)->setLoopback(port(2), TWO_STATE_ON, SET_OP_COMMIT), 0);
    // A poll runs between the commit and the look at the simulated output, so that the check does
    // not rest on when the write is sent.
    poll_system();
    EXPECT_EQ(m->pout[0] & WBJ_LOOPBACK_CTL, WBJ_LOOPBACK_CTL);
    EXPECT_EQ(get(ops(1)->getLoopback, 1, GET_OP_ADMIN), TWO_STATE_ON);
    EXPECT_EQ(get(ops(2)->getLoopback, 2, GET_OP_ADMIN), TWO_STATE_ON);
    // Software loopback leaves the jumper reading off, as that selector reports the switch and not
    // the control.
    EXPECT_EQ(get(ops(1)->getLoopback, 1, GET_OP_JUMPER), TWO_STATE_OFF);
    EXPECT_EQ(m->pin_word(0) & WBJ_DIP_MASK, WBJ_DIP_MASK);  // the DIP switches read apart
    // A port that cannot loop back.
    to_port(port(1))->nl = 1;
    int32_t v = 0;
    // The getter still succeeds and tells of the missing support through the value, while the
    // setter refuses even the value off.
    EXPECT_EQ(ops(1)->getLoopback(port(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, TWO_STATE_NOT_SUPPORTED);
    EXPECT_EQ(ops(1)->setLoopback(port(1), TWO_STATE_OFF, SET_OP_COMMIT), CSL_REFUSED);
    to_port(port(1))->nl = 0;
}

TEST_F(WbjModule, LoopbackAndLinGroupThePorts)
{
    start(false);
    for (uint32_t tag : {SMALL_TAG_LOOPBACK, SMALL_TAG_LIN}) {
        SCOPED_TRACE(tag);
        // Both argument orders are tried, since the grouping has to be symmetric.
        EXPECT_EQ(s->ops->kid_same_group(s, tag, port(1), port(2)), 1);
        EXPECT_EQ(s->ops->kid_same_group(s, tag, port(2), port(1)), 1);
    }
    constexpr uint32_t OTHER_TAG = 340;
    // For other tags the test compares with the default operation's own answer, so it holds
    // whatever that answer is.
    EXPECT_EQ(s->ops->kid_same_group(s, OTHER_TAG, port(1), port(2)),
              default_slot_kid_same_group(s, OTHER_TAG, port(1), port(2)));
}

TEST_F(WbjModule, StatusBitsOfRegisterZero)
{
    start(false);
    // Link and activity are active low, signal detect active high: bit 4 set gives link 0, no bit
    // set gives link 1, and bit 5 set gives signal detect 1.
    struct {
        uint32_t func;
        int32_t idx;
        uint16_t pin;  // bit set in the pin word
        uint32_t value;
    } cases[] = {
        {PORT_LINK, 2, 1u << 4, 0}, {PORT_LINK, 2, 0, 1},  {PORT_RX_ACT, 2, 0, 1},
        {PORT_TX_ACT, 2, 1u << 3, 0}, {PORT_SD, 1, 1u << 5, 1}, {PORT_SD, 1, 0, 0},
    };
    constexpr uint16_t STATUS_MASK = 0x3C;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(bit_func_names[c.func]) + " pin " + std::to_string(c.pin));
        // The mask covers the status bits as well as the switches, so each case also clears the
        // status bit left by the one before. For the first case the value is 3 | 16 = 19, which
        // keeps the module managed with loopback off.
        m->set_pin(0, static_cast<uint16_t>(WBJ_DIP_MASK | c.pin), WBJ_DIP_MASK | STATUS_MASK);
        poll_system();
        // No case expects 9, so a bitGet that returned 0 without storing a value would show up.
        uint32_t v = 9;
        ASSERT_EQ(bitGet(s, c.func, c.idx, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, c.value);
    }
}

}  // namespace
