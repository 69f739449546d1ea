// The two-port optical switch module's driver against its model in slot 3:
// binding, the preferred-port bit through the default port operations, the
// grouping of the two ports and the LEDs.
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/codes.h"
#include "simhw/modules/vx520_os2.h"
#include "sbtd/slots/tests/module_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Exercises an optical switch whose choice of port is a single register bit, seen by the bit layer
// as one preferred flag for each port. A test sets the flag, flushes it to the model, polls so
// that the status follows, and then reads both ports back through the preferred helper. The ports
// use the default port driver, so what is particular to this module lies in its bit table, its
// grouping rule and its LEDs.
constexpr int32_t OS2_SLOT = 3;
// The tag under which ports 1 and 2 count as one group. Any other tag tried here goes to the slot
// default.
constexpr uint32_t OS2_TAG = 340;
constexpr uint32_t OS2_M_PREFERRED = 200;

class OpticalSwitch : public ModuleKitTest<sim_asbt_block, sim_vx520_os2_of> {
protected:
    void SetUp() override { start_module(OS2_SLOT, 585, "vx520_os2", "", ""); }

    // Reads one port's flag with the given selector. A failed read is recorded but the value is
    // still returned; it is then 9 if nothing was stored, which matches neither 0 nor 1.
    uint32_t preferred(int32_t n, int get_op)
    {
        uint32_t v = 9;
        EXPECT_EQ(bitGet(s, PORT_PREFERRED, n, &v, get_op), 0);
        return v;
    }
};

TEST_F(OpticalSwitch, BindsTwoPortsOfCode120WithTheDefaultDriver)
{
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_os2_driver);
    ASSERT_EQ(s->nmaxchildren, 2);
    for (int32_t n = 1; n <= 2; n++) {
        EXPECT_EQ(to_port(port(n))->row->code, 120u) << n;
        EXPECT_EQ(to_port(port(n))->driver, &default_port_driver) << n;
    }
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_TRUE(is_manageable(s));
    // Cleared right before the call, so the empty log proves that the set-up succeeds without any
    // bus transfer.
    sim_log_clear();
    EXPECT_EQ(s->ops->hardware_setup(s), 0);
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(OpticalSwitch, OneBitPrefersPort1OrPort2AndTheStatusFollows)
{
    // Port 2 comes first so that the bit is seen both set and cleared again by a request.
    for (int32_t want : {2, 1}) {
        SCOPED_TRACE(want);
        ASSERT_EQ(bitSet(s, PORT_PREFERRED, want, 1, SET_OP_COMMIT), 0);
        generic_reg_flush(s);
        // Bit clear means port 1 and bit set means port 2. Writing 1 for one port therefore takes
        // the preference from the other, which the four readings below confirm.
        EXPECT_EQ(m->regs[OS2_M_PREFERRED] & 1, want == 2 ? 1 : 0);
        poll_system();
        EXPECT_EQ(preferred(1, GET_OP_ADMIN), want == 1 ? 1u : 0u);
        EXPECT_EQ(preferred(2, GET_OP_ADMIN), want == 2 ? 1u : 0u);
        EXPECT_EQ(preferred(1, GET_OP_OPER), want == 1 ? 1u : 0u);
        EXPECT_EQ(preferred(2, GET_OP_OPER), want == 2 ? 1u : 0u);
    }
}

TEST_F(OpticalSwitch, DipSwitchChoosesWhileUnmanaged)
{
    TearDown();
    start_module(OS2_SLOT, 585, "vx520_os2", R"(, "managed": 0, "dip_port2": 1)", "");
    EXPECT_FALSE(is_manageable(s));
    EXPECT_EQ(preferred(1, GET_OP_JUMPER), 0u);
    EXPECT_EQ(preferred(2, GET_OP_JUMPER), 1u);
    // With management off the operational state follows the DIP switch, so no setting is needed to
    // get port 2.
    EXPECT_EQ(preferred(2, GET_OP_OPER), 1u);
}

TEST_F(OpticalSwitch, PortsOneAndTwoArePreferredTogether)
{
    // The module has two ports, so a zeroed element with id 3 serves as a port outside the group.
    element third{};
    third.id = 3;
    struct {
        const char *name;
        element *a, *b;
        int same;
    } cases[] = {
        {"1 and 2", port(1), port(2), 1}, {"2 and 1", port(2), port(1), 1},
        {"itself", port(2), port(2), 1},  {"1 and 3", port(1), &third, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s->ops->kid_same_group(s, OS2_TAG, c.a, c.b), c.same);
    }
    // For another tag the expected answer is computed by the default function itself, so the test
    // does not depend on what that default is.
    EXPECT_EQ(s->ops->kid_same_group(s, 277, port(1), port(2)),
              default_slot_kid_same_group(s, 277, port(1), port(2)));
}

TEST_F(OpticalSwitch, ThreeGreenLeds)
{
    int32_t count = 0;
    slot_ops()->getMaxLed(s, &count);
    EXPECT_EQ(count, 3);
    struct {
        int led;
        int32_t colour;
        // LEDs 2 and 3 carry the numbers of ports 1 and 2. Numbers 0 and 4 lie just outside the
        // range at either end and give colour 1 with a text naming the number.
        const char *text;
    } cases[] = {{1, 2, "PWR/NMS"}, {2, 2, "1"}, {3, 2, "2"}, {4, 1, "<unknown LED 4>"}, {0, 1, "<unknown LED 0>"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.led);
        int32_t colour = 0;
        char text[32] = {};
        slot_ops()->getLedColor(s, c.led, &colour);
        slot_ops()->getLedDescription(s, c.led, text, sizeof text);
        EXPECT_EQ(colour, c.colour);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
