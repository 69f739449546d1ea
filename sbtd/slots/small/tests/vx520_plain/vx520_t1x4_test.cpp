// The T1 and E1 multiplexer modules' driver against the sbt controller model
// in slot 3: its pin words set through the controller's pin mask.
#include "sbtd/core/bits.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/codes.h"
#include "simhw/modules/sbt.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the multiplexer driver against a simulated controller whose input pins are set by hand. A
// test starts a module of the wanted board id, changes pins under a mask and polls, after which
// the port operations or the bit layer must report the new state. Port 1 is the uplink and ports 2
// to 5 are the tributaries, and the two kinds answer differently to the same pins. Where several
// board ids are tried, each module is torn down before the next is started.
constexpr int32_t MUX_SLOT = 3;
// MUX_NONE is what the loopback getter stores for a selector that has no field behind it, together
// with a result of 0.
constexpr int32_t MUX_OFF = 2, MUX_ON = 3, MUX_NONE = 1;
// Pin word 1 as the module drives it: loopback and its type are low active.
constexpr uint16_t MUX_MANAGED = 0x01, MUX_LOOPBACK_OFF = 0x08, MUX_TYPE_OFF = 0x10;

// Finds the controller by its name in the simulation, such as "slot 3/controller". The result is
// null when nothing has that name or when the device is of another type, and the simulation keeps
// ownership of it.
sim_sbt_controller *mux_controller_of(uint32_t slot)
{
    sim_named n{};
    if (!sim_find_named("slot " + std::to_string(slot) + "/controller", &n))
        return nullptr;
    return dynamic_cast<sim_sbt_controller *>(n.placement->device.get());
}

class T1x4Module : public ModuleKitTest<sim_sbt_controller, mux_controller_of> {
protected:
    // The module in slot 3, its management switched on (or off) before it
    // is found: the daemon reads manageability at plug-in.
    void start(int board_id, bool managed = true)
    {
        // The kit is built first and the daemon started later, which leaves a gap in which the
        // pins can be set.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 3, "board_id": )" +
                  std::to_string(board_id) + R"(, "model": {"name": "sbt_eeprom"}, "port_codes": [5, 6]}]})");
        // A fatal assertion in a called function ends that function alone, so each step has to
        // look for one before it goes on with half-built state.
        if (HasFatalFailure())
            return;
        m = mux_controller_of(MUX_SLOT);
        ASSERT_NE(m, nullptr);
        // The bit is set for a managed module and cleared for an unmanaged one; the mask leaves
        // the other pins as they are.
        m->set_pin(1, managed ? MUX_MANAGED : 0, MUX_MANAGED);
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(MUX_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        poll_system();
        ASSERT_EQ(is_manageable(s), managed);
    }

    // Bits under the mask take their value from data and the rest stay. The poll is part of the
    // helper because the driver sees new pin values after it has read them.
    void pins(int bank, uint16_t data, uint16_t mask)
    {
        m->set_pin(bank, data, mask);
        poll_system();
    }
};

TEST_F(T1x4Module, FivePortsUplinkCodeFromTheEepromTributariesRj48)
{
    struct {
        int board_id;
        const slot_driver *driver;
    } cases[] = {{241, &vx520_t1x4_driver}, {242, &vx520_t1x4_driver}, {243, &vx520_e1x4_driver},
                 {244, &vx520_e1x4_driver}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board_id);
        start(c.board_id);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(to_slot(s)->row->driver, c.driver);
        ASSERT_EQ(s->nmaxchildren, 5);
        // The uplink's code is the first entry of port_codes in the kit description. The
        // tributaries have code 58 whatever that list says.
        EXPECT_EQ(to_port(port(1))->row->code, 5u);
        for (int32_t n = 2; n <= 5; n++)
            EXPECT_EQ(to_port(port(n))->row->code, 58u) << "port " << n;
        // Only the T1 record replaces these three operations. Comparing with the flag checks both
        // directions: T1 must differ from the default and E1 must equal it.
        bool t1 = c.driver == &vx520_t1x4_driver;
        EXPECT_EQ(ops(3)->getCableLen != default_port_ops.getCableLen, t1);
        EXPECT_EQ(ops(3)->setLoopback != default_port_ops.setLoopback, t1);
        EXPECT_EQ(ops(3)->getTrapErrorInfo != default_port_ops.getTrapErrorInfo, t1);
        EXPECT_EQ(ops(1)->getProto, default_port_ops.getProto);
        // The next start builds a new kit, so this one has to be gone first.
        TearDown();
    }
}

TEST_F(T1x4Module, LoopbackOfTheUplinkAndTheTributariesFollowsTheTypeSwitch)
{
    start(241);
    struct {
        const char *name;
        bool loopback, type;
        // The type switch decides who loops: clear gives the uplink, set gives the tributaries.
        // Without the loopback switch it has no effect.
        int32_t uplink, trib;
    } cases[] = {
        {"none", false, false, MUX_OFF, MUX_OFF},
        {"loopback, type clear", true, false, MUX_ON, MUX_OFF},
        {"loopback, type set", true, true, MUX_OFF, MUX_ON},
        {"type alone", false, true, MUX_OFF, MUX_OFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An active switch leaves its bit out. "loopback, type clear" gives 0x01 | 0x10 = 0x11:
        // managed, loopback low and so on, type high and so clear.
        pins(1, static_cast<uint16_t>(MUX_MANAGED | (c.loopback ? 0 : MUX_LOOPBACK_OFF) | (c.type ? 0 : MUX_TYPE_OFF)),
             MUX_MANAGED | MUX_LOOPBACK_OFF | MUX_TYPE_OFF);
        for (int op : {GET_OP_ADMIN, GET_OP_OPER}) {
            EXPECT_EQ(get(ops(1)->getLoopback, 1, op), c.uplink);
            EXPECT_EQ(get(ops(4)->getLoopback, 4, op), c.trib);
        }
    }
    // Default and jumper have no field: "not supported", result 0.
    for (int op : {GET_OP_DEFAULT, GET_OP_JUMPER}) {
        // Starting from 0 shows that the getter really stores MUX_NONE and does not just return
        // success.
        int32_t v = 0;
        EXPECT_EQ(ops(2)->getLoopback(port(2), &v, op), 0);
        EXPECT_EQ(v, MUX_NONE);
    }
}

TEST_F(T1x4Module, LoopbackSetterRefusesWithTheDipTextOffThePoller)
{
    start(241);
    EXPECT_EQ(ops(2)->setLoopback(port(2), MUX_ON, SET_OP_COMMIT), CSL_REFUSED);
    // The test thread counts as the poller here, and a refusal on the poller thread leaves no
    // message.
    EXPECT_EQ(module_msg_of(port(2)), "");
    mark_poller_thread(false);
    // Refused even for OFF and for a mere check, so the text does not depend on the value or on a
    // commit. The thread mark is put back right after the call.
    EXPECT_EQ(ops(2)->setLoopback(port(2), MUX_OFF, SET_OP_CHECK), CSL_REFUSED);
    mark_poller_thread(true);
    EXPECT_EQ(module_msg_of(port(2)), "Loopback can not be changed. Current DIP-switch position prevents any change.\n");
    // Unmanaged: refused without the text.
    TearDown();
    start(241, false);
    mark_poller_thread(false);
    EXPECT_EQ(ops(3)->setLoopback(port(3), MUX_ON, SET_OP_COMMIT), CSL_REFUSED);
    mark_poller_thread(true);
    // Off the poller thread as well, an unmanaged module gives no text: management is the obstacle
    // here and not the loopback switch.
    EXPECT_EQ(module_msg_of(port(3)), "");
}

TEST_F(T1x4Module, CableLengthAndLineCoding)
{
    start(241);
    struct {
        uint16_t reading;
        // The three-bit reading at pins 4 to 6 gives a length one lower, so 5 becomes 4. A reading
        // of 0 gives 1, the same as a reading of 2.
        int32_t len;
    } lengths[] = {{2, 1}, {3, 2}, {5, 4}, {7, 6}, {0, 1}};
    for (const auto &c : lengths) {
        SCOPED_TRACE(c.reading);
        pins(0, static_cast<uint16_t>(c.reading << 4), 7u << 4);
        EXPECT_EQ(get(ops(2)->getCableLen, 2, GET_OP_OPER), c.len);
    }
    int32_t v = 0;
    // The two selectors fail with different codes: there is no default, and there is no jumper
    // value.
    EXPECT_EQ(ops(2)->getCableLen(port(2), &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(ops(2)->getCableLen(port(2), &v, GET_OP_JUMPER), CSL_NO_VALUE);
    EXPECT_EQ(ops(2)->getProto(port(2), &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(ops(2)->getProto(port(2), &v, GET_OP_JUMPER), CSL_NO_VALUE);
    char text[16] = {};
    ops(5)->getTrapErrorInfo(port(5), text, sizeof text);
    EXPECT_STREQ(text, "AIS.");

    struct {
        int board_id;
        // Pin 7 selects the line coding, and the same pin state means different codes on the two
        // types: clear is 21 on T1 and 27 on E1.
        int32_t clear, set;
    } codings[] = {{242, 21, 22}, {244, 27, 28}};
    for (const auto &c : codings) {
        SCOPED_TRACE(c.board_id);
        // Also removes the module started at the top of the test for the cable lengths.
        TearDown();
        start(c.board_id);
        pins(0, 0, 1u << 7);
        EXPECT_EQ(get(ops(3)->getProto, 3, GET_OP_OPER), c.clear);
        pins(0, 1u << 7, 1u << 7);
        EXPECT_EQ(get(ops(3)->getProto, 3, GET_OP_ADMIN), c.set);
    }
}

TEST_F(T1x4Module, StatusBitsReachTheirPorts)
{
    start(243);
    // Tributary 3 (bit 1) loses its signal; the uplink links, present.
    pins(0, 1u << 1, 0x0F);
    // Data 0x23 under mask 0x27: bit 2 is in the mask but not in the data, so it is driven low.
    // The managed bit is repeated so that the module stays managed, as the last row of the table
    // expects.
    pins(1, MUX_MANAGED | (1u << 5) | (1u << 1), MUX_MANAGED | (1u << 5) | (1u << 1) | (1u << 2));
    struct {
        uint32_t func;
        // The index is the port number, so receive-loss bit 0 is port 2 and bit 1 is port 3; index
        // 0 asks for a bit of the slot itself.
        int32_t idx;
        uint32_t want;
    } cases[] = {{PORT_RX_LOS, 2, 0}, {PORT_RX_LOS, 3, 1}, {PORT_LINK, 1, 1}, {PORT_SD, 1, 1},
                 {PORT_PO_PRESENT, 1, 1}, {SLOT_MNG_DISABLE, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(bit_func_names[c.func]) + " " + std::to_string(c.idx));
        uint32_t v = 9;
        EXPECT_EQ(bitGet(s, c.func, c.idx, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, c.want);
    }
}

}  // namespace
