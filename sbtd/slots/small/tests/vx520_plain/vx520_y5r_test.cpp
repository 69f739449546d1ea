// The loopback-code converter's driver against the sbt controller model in
// slot 3: the code transitions, the per-selector readings and the blinking
// power LED.
#include "sbtd/core/bits.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/codes.h"
#include "simhw/modules/sbt.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests a converter that keeps the loopback state of both ports in one four-bit code instead of a
// bit for each port. The port setter therefore has to read the present code and work out the next
// one, and the tests preset a code through the bit layer, call the setter, flush and read the code
// from the controller's output word. The DIP switches arrive on the input pins and become visible
// after a poll. Polling also drives the power LED, which blinks while a loopback is on.
constexpr int32_t Y5_SLOT = 3;
constexpr int32_t Y5_OFF = 2, Y5_ON = 3, Y5_NONE = 1;
constexpr uint16_t Y5_MANAGED = 0x001;       // pin bit 0
// Low active: a set bit means that the port's loopback switch is off.
constexpr uint16_t Y5_DIP_LOOP_P1_OFF = 0x002, Y5_DIP_LOOP_P2_OFF = 0x004;
// The code sits one bit up in the word, so code 5 appears as 0x0A.
constexpr uint16_t Y5_CODE_MASK = 0x01E;      // pout bits 1-4
constexpr uint16_t Y5_LED_DARK = 0x800;       // pout bit 11, inverted

// Null when the slot has no controller by that name or the device is of another type. The
// simulation owns the controller, so the pointer must not be used once the kit is gone.
sim_sbt_controller *y5_controller_of(uint32_t slot)
{
    sim_named n{};
    if (!sim_find_named("slot " + std::to_string(slot) + "/controller", &n))
        return nullptr;
    return dynamic_cast<sim_sbt_controller *>(n.placement->device.get());
}

class Y5rModule : public ModuleKitTest<sim_sbt_controller, y5_controller_of> {
protected:
    // Delivered managed, both loopback DIP switches off.
    void SetUp() override
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 3, "board_id": 134, "model": {"name": "sbt"}}]})");
        if (HasFatalFailure())
            return;
        m = y5_controller_of(Y5_SLOT);
        ASSERT_NE(m, nullptr);
        // Set before the daemon starts, so that the module is already managed when it is found.
        m->set_pin(0, Y5_MANAGED | Y5_DIP_LOOP_P1_OFF | Y5_DIP_LOOP_P2_OFF,
                   Y5_MANAGED | Y5_DIP_LOOP_P1_OFF | Y5_DIP_LOOP_P2_OFF);
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(Y5_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        poll_system();
        ASSERT_TRUE(is_manageable(s));
    }

    // Writes the code through the bit layer, past the port setter, so that a test can begin from
    // any state, unknown codes included.
    void set_code(uint32_t code)
    {
        ASSERT_EQ(bitSet(s, SLOT_LOOPBACK, 0, code, SET_OP_COMMIT), 0);
        generic_reg_flush(s);
    }

    uint32_t code() { return (m->pout[0] & Y5_CODE_MASK) >> 1; }
};

TEST_F(Y5rModule, BindsTwoPortsWithTheLoopbackOperations)
{
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_y5r_driver);
    ASSERT_EQ(s->nmaxchildren, 2);
    EXPECT_EQ(to_port(port(1))->row->code, 47u);
    EXPECT_EQ(to_port(port(2))->row->code, 2u);
    // One getter serves both ports, so it has to tell them apart by the element it is given.
    EXPECT_EQ(ops(1)->getLoopback, ops(2)->getLoopback);
    EXPECT_NE(ops(2)->setLoopback, default_port_ops.setLoopback);
}

TEST_F(Y5rModule, EveryTransitionOfTheLoopbackCode)
{
    // Code 0 is no loopback, 2 is port 1, 8 is port 2 and 5 is both. From 5, turning port 1 off
    // leaves port 2 and gives 8; from 8, turning port 1 on gives 5 again. A request for the state
    // a port already has keeps the code.
    struct {
        uint32_t current;
        int32_t port, value;
        uint32_t next;
    } cases[] = {
        {0, 1, Y5_ON, 2}, {0, 1, Y5_OFF, 0}, {0, 2, Y5_ON, 8}, {0, 2, Y5_OFF, 0},
        {2, 1, Y5_ON, 2}, {2, 1, Y5_OFF, 0}, {2, 2, Y5_ON, 5}, {2, 2, Y5_OFF, 2},
        {5, 1, Y5_ON, 5}, {5, 1, Y5_OFF, 8}, {5, 2, Y5_ON, 5}, {5, 2, Y5_OFF, 2},
        {8, 1, Y5_ON, 5}, {8, 1, Y5_OFF, 8}, {8, 2, Y5_ON, 8}, {8, 2, Y5_OFF, 0},
        // Unknown codes are written back unchanged.
        {3, 1, Y5_ON, 3}, {15, 2, Y5_OFF, 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.current) + " port " + std::to_string(c.port) +
                     (c.value == Y5_ON ? " on" : " off"));
        set_code(c.current);
        ASSERT_EQ(ops(c.port)->setLoopback(port(c.port), c.value, SET_OP_COMMIT), 0);
        generic_reg_flush(s);
        EXPECT_EQ(code(), c.next);
    }
}

TEST_F(Y5rModule, Port2OnWhilePort1LoopsGivesBothThenPort1OffLeavesPort2)
{
    set_code(2);
    ASSERT_EQ(ops(2)->setLoopback(port(2), Y5_ON, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    EXPECT_EQ(code(), 5u);
    EXPECT_EQ(get(ops(1)->getLoopback, 1, GET_OP_ADMIN), Y5_ON);
    EXPECT_EQ(get(ops(2)->getLoopback, 2, GET_OP_OPER), Y5_ON);
    ASSERT_EQ(ops(1)->setLoopback(port(1), Y5_OFF, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    EXPECT_EQ(code(), 8u);
    EXPECT_EQ(get(ops(1)->getLoopback, 1, GET_OP_ADMIN), Y5_OFF);
    EXPECT_EQ(get(ops(2)->getLoopback, 2, GET_OP_ADMIN), Y5_ON);
}

TEST_F(Y5rModule, CheckWritesNothing)
{
    set_code(0);
    EXPECT_EQ(ops(1)->setLoopback(port(1), Y5_ON, SET_OP_CHECK), 0);
    // The flush would carry out any write that the check had wrongly left in the image.
    generic_reg_flush(s);
    EXPECT_EQ(code(), 0u);
}

TEST_F(Y5rModule, JumperReadsEachPortsDipDefaultHasNoValue)
{
    // The port 2 switch is in the mask but not in the data, so its bit goes low and the switch
    // reads on.
    m->set_pin(0, Y5_MANAGED | Y5_DIP_LOOP_P1_OFF, Y5_MANAGED | Y5_DIP_LOOP_P1_OFF | Y5_DIP_LOOP_P2_OFF);
    poll_system();
    EXPECT_EQ(get(ops(1)->getLoopback, 1, GET_OP_JUMPER), Y5_OFF);
    EXPECT_EQ(get(ops(2)->getLoopback, 2, GET_OP_JUMPER), Y5_ON);
    int32_t v = 0;
    EXPECT_EQ(ops(1)->getLoopback(port(1), &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, Y5_NONE);
}

TEST_F(Y5rModule, PowerLedBlinksWhileALoopbackIsOn)
{
    set_code(8);
    // Records the LED after each pass. The loop below compares neighbours, so it does not matter
    // in which state the blinking starts.
    std::vector<bool> dark;
    for (int i = 0; i < 4; i++) {
        poll_system();
        dark.push_back((m->pout[0] & Y5_LED_DARK) != 0);
    }
    for (size_t i = 1; i < dark.size(); i++)
        EXPECT_NE(dark[i], dark[i - 1]) << "poll " << i;
    // Loopback off with the LED left dark: the next passes light it and keep it lit.
    set_code(0);
    ASSERT_EQ(bitSet(s, PS_POWER_GOOD_LED, 0, 0, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    poll_system();
    poll_system();
    EXPECT_EQ(m->pout[0] & Y5_LED_DARK, 0);
    // One more pass: a LED that was still blinking would be dark now.
    poll_system();
    EXPECT_EQ(m->pout[0] & Y5_LED_DARK, 0);
}

}  // namespace
