// The optical switch modules' driver against their model: the 1x8 switch in
// slot 3 and the 1x128 switch with its physical slot in slot 16 (common
// port in slot 4) of a 16-slot chassis, the map value of the common port
// in both directions, the DIP position of an unmanaged switch, and the
// virtual slots of the 1x128 switch.
#include "sbtd/core/driver_records.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "simhw/modules/vx520_osw.h"
#include "kit_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test builds a chassis from a JSON description holding one switch board, starts the daemon
// on it, and then works from both ends: through the element tree's slot and port operations, and
// through the model's registers. A map value is read in decimal as chassis, two digits of slot and
// three of port, so 103005 is chassis 1, slot 3, port 5. Setters are checked by the output the
// model then holds, getters by the value that output or the DIP register turns into. A poll has to
// run between a change in the model and the getter that should show it.
constexpr int32_t OSW8_SLOT = 3;
constexpr int32_t OSW128_SLOT = 16;      // its common port's slot: 4
constexpr int32_t COMMON_SLOT = 4;
constexpr int32_t COMMON_PORT = 9;

// Holds the model's block and the element of the physical slot, both filled by start(), so start()
// comes first in each test.
class OswKit : public KitTest {
protected:
    sim_osw_block *m = nullptr;
    element *home = nullptr;

    void start(int32_t slot, uint32_t board, const std::string &params = "")
    {
        // The params text is spliced in directly behind the model's name, inside the same JSON
        // object, so a non-empty one has to begin with a comma.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457},
                                {"slot": )" +
                  std::to_string(slot) + R"(, "board_id": )" + std::to_string(board) +
                  R"(, "model": {"name": "vx520_osw")" + params + "}}]}");
        // A failed ASSERT inside a helper returns from that helper alone; without this test the
        // set-up would run on with a chassis that was not built.
        ASSERT_FALSE(HasFatalFailure());
        m = sim_vx520_osw_of(static_cast<uint32_t>(slot));
        ASSERT_NE(m, nullptr);
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        home = slot_at(slot);
        ASSERT_NE(home, nullptr);
        poll_system();
    }

    element *port_at(int32_t s, int32_t p)
    {
        element *sl = slot_at(s);
        // Ports count from 1 and index children_map directly, so the range is tested before the
        // lookup. A missing slot and a port out of range both give null.
        return sl && p >= 1 && p <= sl->nmaxchildren ? sl->children_map[p] : nullptr;
    }

    element *common(int32_t s) { return port_at(s, COMMON_PORT); }

    // The examples' map values are seen from chassis 2: the port's location
    // says so for the one call (the poll must find it in chassis 1).
    template <class F>
    auto in_chassis2(element *p, F call)
    {
        p->loc.idx[0] = 2;
        auto rc = call();
        p->loc.idx[0] = 1;
        return rc;
    }

    int32_t get_map(element *p, int get_op)
    {
        // The getter's return code is dropped here. A getter that writes nothing leaves -12345,
        // which is no map value these tests expect, so the comparison fails.
        int32_t v = -12345;
        to_port(p)->port_ops->getMapWithIfIndex(p, &v, get_op);
        return v;
    }

    int set_map(element *p, int32_t value, int set_op = SET_OP_COMMIT)
    {
        // The setter comes from the common port of p's slot, not from p. An output port passed in
        // therefore meets the switch driver's own refusal instead of whatever its own table holds.
        return to_port(common(loc_slot(&p->loc)))->port_ops->setMapWithIfIndex(p, value, set_op);
    }
};

TEST_F(OswKit, OneByEightTakesAnOutputPortOfItsOwnSlot)
{
    start(OSW8_SLOT, 623);
    EXPECT_EQ(to_slot(home)->row->driver, &vx520_osw8_driver);
    ASSERT_EQ(home->nmaxchildren, 9);
    EXPECT_EQ(m->regs[SIM_OSW8_MODE], 2) << "set-up: the switch follows 203";
    element *p = common(OSW8_SLOT);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(to_port(p)->row->code, 207u);
    EXPECT_EQ(to_port(p)->port_ops->getZoneIfIndex, to_port(p)->port_ops->getMapWithIfIndex);
    // An output port keeps the default setter; the driver's setter sits on the common port.
    EXPECT_EQ(to_port(port_at(OSW8_SLOT, 1))->port_ops->setMapWithIfIndex,
              default_port_ops.setMapWithIfIndex);
    // The rows run in order on one switch, and a refused row expects the output left by the row
    // before it. Port 5 gives output 4 (port less one), port 8 gives 7, and 7 then stands through
    // four refusals. A value without chassis and slot, plain 5, is taken as a port of the switch's
    // own slot.
    struct {
        const char *name;
        int32_t value;
        int rc;
        int output;
    } cases[] = {
        {"port 5 of its slot", 103005, 0, 4},   {"port 8", 103008, 0, 7},
        {"the common port", 103009, CSL_REFUSED, 7}, {"port 5 of slot 4", 104005, CSL_REFUSED, 7},
        {"port 0", 103000, CSL_REFUSED, 7},      {"slot 0 port 5", 5, 0, 4},
        {"negative", -103005, CSL_REFUSED, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set_map(p, c.value, SET_OP_CHECK), c.rc);
        EXPECT_EQ(set_map(p, c.value), c.rc);
        EXPECT_EQ(m->output(), c.output);
        poll_system();
        // The way back adds the output to the value of port 1: output 4 reads 103001 + 4 = 103005.
        EXPECT_EQ(get_map(p, GET_OP_OPER), 103001 + c.output);
        EXPECT_EQ(get_map(p, GET_OP_ADMIN), 103001 + c.output);
    }
    EXPECT_EQ(get_map(p, GET_OP_JUMPER), 103001) << "the DIP switch at 0";
}

TEST_F(OswKit, UnmanagedOneByEightShowsItsDipPosition)
{
    start(OSW8_SLOT, 623, R"(, "managed": 0, "dip": 6)");
    element *p = common(OSW8_SLOT);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(is_manageable(home));
    EXPECT_EQ(m->regs[SIM_OSW8_MODE], 0) << "no set-up on an unmanaged switch";
    // With no management each read operation falls back to the DIP switch: position 6 is port 7,
    // hence 103007.
    for (int op : {GET_OP_ADMIN, GET_OP_OPER, GET_OP_JUMPER, GET_OP_DEFAULT})
        EXPECT_EQ(get_map(p, op), 103007) << op;
    EXPECT_EQ(set_map(p, 103005, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(set_map(p, 103005), CSL_REFUSED);
}

TEST_F(OswKit, OneByOneTwentyEightSpansThirteenSlots)
{
    start(OSW128_SLOT, 644);
    EXPECT_EQ(home->pin, nullptr);
    EXPECT_EQ(m->strobes, 1) << "set-up applies output 0";
    EXPECT_EQ(m->latched, 0);
    // The module reaches from slot 16 down to slot 4. Board codes rise while slots fall, so slot
    // 16 has 644 and slot 4, where i is 12, has 656.
    for (int32_t i = 0; i <= 12; i++) {
        SCOPED_TRACE(i);
        element *s = slot_at(OSW128_SLOT - i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(element_idc(s), 644 + i);
        EXPECT_EQ(to_slot(s)->module_slot, 13 - i);
        EXPECT_EQ(to_slot(s)->module_type, 644 + i);
        EXPECT_EQ(to_slot(s)->operation_type, 5);
        // The slot of the common port has eight outputs and the common port, the other twelve have
        // ten outputs each: 8 + 12 * 10 = 128.
        EXPECT_EQ(s->nmaxchildren, i == 12 ? 9 : 10);
        EXPECT_EQ(to_port(port_at(OSW128_SLOT - i, 1))->row->code, 207u);
        if (i >= 1) {
            EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
        }
    }
    EXPECT_EQ(to_slot(slot_at(COMMON_SLOT))->row->driver, &vx520_osw128v2_driver);
    EXPECT_EQ(to_slot(slot_at(COMMON_SLOT + 1))->row->driver, &vx520_osw128v_driver);
    publish_copy();
    EXPECT_TRUE(m->regs[251] & 0x10) << "marked configured";
    // Plugging out the physical slot has to remove the twelve virtual slots below it as well.
    EXPECT_EQ(home->ops->plugout(home), 0);
    for (int32_t s = COMMON_SLOT; s < OSW128_SLOT; s++)
        EXPECT_EQ(slot_at(s), nullptr) << s;
}

TEST_F(OswKit, OneByOneTwentyEightMapsIfIndexAndOutputBothWays)
{
    start(OSW128_SLOT, 644);
    element *p = common(COMMON_SLOT);
    ASSERT_NE(p, nullptr);
    // Slot 4 holds outputs 0 to 7. From slot 5 on the output is 8 + (slot - 5) * 10 + port - 1, so
    // 205010 is 17 and 216010 is 8 + 110 + 9 = 127. 217001 would be 128, one too many.
    struct {
        const char *name;
        int32_t value;
        int rc;
        int output;
    } cases[] = {
        {"port 8 of its slot", 204008, 0, 7},
        {"port 1 of the next slot", 205001, 0, 8},
        {"port 10 of slot 5", 205010, 0, 17},
        {"port 10 of slot 16", 216010, 0, 127},
        {"port 11 of slot 5", 205011, CSL_REFUSED, 127},
        {"port 9 of its slot", 204009, CSL_REFUSED, 127},
        // Left of the common port the output would be negative (-8).
        {"port 5 of slot 3", 203005, CSL_REFUSED, 127},
        {"past output 127", 217001, CSL_REFUSED, 127},
        {"another chassis", 104008, CSL_REFUSED, 127},
        {"port 0", 205000, CSL_REFUSED, 127},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted afresh for each row: the check must not strobe the switch, an accepted commit
        // strobes it once, and a refused one not at all.
        int strobes = m->strobes;
        EXPECT_EQ(in_chassis2(p, [&] { return set_map(p, c.value, SET_OP_CHECK); }), c.rc);
        EXPECT_EQ(in_chassis2(p, [&] { return set_map(p, c.value); }), c.rc);
        EXPECT_EQ(m->latched, c.output);
        EXPECT_EQ(m->strobes, strobes + (c.rc == 0 ? 1 : 0));
    }
    struct {
        uint8_t output;
        int32_t value;
    } back[] = {{0, 204001}, {7, 204008}, {8, 205001}, {17, 205010}, {18, 206001}, {127, 216010}};
    for (const auto &b : back) {
        SCOPED_TRACE(b.output);
        // Written into the model behind the driver's back, so the value can reach the getters only
        // through the poll that follows.
        m->regs[SIM_OSW128_SET] = b.output;
        poll_system();
        EXPECT_EQ(in_chassis2(p, [&] { return get_map(p, GET_OP_OPER); }), b.value);
        EXPECT_EQ(in_chassis2(p, [&] { return get_map(p, GET_OP_ADMIN); }), b.value);
    }
    m->regs[SIM_OSW_DIP] = 17;
    poll_system();
    EXPECT_EQ(in_chassis2(p, [&] { return get_map(p, GET_OP_JUMPER); }), 205010);
    EXPECT_EQ(in_chassis2(p, [&] { return get_map(p, GET_OP_DEFAULT); }), 205010)
        << "operation 0 reads the DIP position";
    // Only the common port takes a map value.
    EXPECT_EQ(set_map(port_at(COMMON_SLOT, 1), 204008, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(set_map(p, 204008, SET_OP_SUPPORTED), 0);
}

}  // namespace
