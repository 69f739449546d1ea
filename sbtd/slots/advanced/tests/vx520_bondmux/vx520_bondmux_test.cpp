// The link multiplexers' driver in process against their model: the module
// in slot 3 of the kit's sbt chassis, SFPs in some of its four cages.
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "simhw/modules/vx520_bondmux.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests two boards that share one driver family: four cages, where ports 1 and 2 are line ports
// and 3 and 4 are client ports. Both client ports take their protocol from one 3-bit index in
// register 0, or from switches when the module is unmanaged. Setters change the slot's image and
// the module sees it at the next flush, while opening a connection writes the cage selection at
// once. Several tests put an index straight into the image to reach values no setter accepts.
constexpr int32_t BM_SLOT = 3;
constexpr uint32_t R_SETUP = 0, R_MARK = 2, R_SELECT = 3, R_PREFERRED = 5;
// The first board only reports the client protocol; the second can also set it.
constexpr int32_t HLRQ2R = 389, PWLQ2R = 444;

// Adds short getters that take a port number. They default to the admin value, which on a managed
// module is computed from the slot's image, so an unflushed change already shows.
class BondMux : public ModuleKitTest<sim_bondmux_block, sim_bondmux_of> {
protected:
    void start(int board, const std::string &params = "", const std::string &slot_extra = "")
    {
        start_module(BM_SLOT, board, "vx520_bondmux", params, slot_extra);
    }

    // The client index in the slot's image, as the next flush writes it.
    void set_index_image(uint32_t idx) { __setReg(s->pout, R_SETUP, (getReg(s->pout, R_SETUP) & ~7u) | idx); }

    int32_t proto(int32_t n, int get_op = GET_OP_ADMIN) { return get(ops(n)->getProto, n, get_op); }
    int32_t rate(int32_t n) { return get(ops(n)->getNominalBitRate, n, GET_OP_ADMIN); }
};

TEST_F(BondMux, PlugInAndHardwareSetUp)
{
    // The model begins with index 3, so the zero expected in register 0 shows that the set-up
    // wrote it.
    start(PWLQ2R, R"(, "index": 3)", R"(, "pluggables": [)" + kit_sfp(4) + "]");
    EXPECT_EQ(s->nmaxchildren, 4);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_EQ(s->pout->nregs, 128);
    EXPECT_EQ(s->i2c_speed, ELEM_SPEED_100);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_EQ(vx520_pwlq2r_driver.operation_type, 15u);
    for (int32_t n = 1; n <= 4; n++) {
        ASSERT_NE(port(n), nullptr) << n;
        EXPECT_EQ(to_port(port(n))->row->code, 125u) << n;
        EXPECT_EQ(port(n)->i2c_speed, ELEM_SPEED_25) << n;
    }
    EXPECT_EQ(m->regs[R_SETUP], 0) << "set-up: register 0 := 0";
    EXPECT_EQ(m->regs[R_MARK], 14);
    EXPECT_EQ(m->regs[R_PREFERRED] & 0xC0, 0xC0);
    // Nothing may stay selected, because the cages take turns on one bus.
    EXPECT_EQ(m->regs[R_SELECT], 0) << "closed after the poll";

    char vendor[51] = {};
    ops(4)->getVendorInfo(port(4), vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "SIMULATED SFP") << "port 4's SFP switched onto the bus";
    ops(3)->getVendorInfo(port(3), vendor, sizeof vendor);
    EXPECT_STRNE(vendor, "SIMULATED SFP") << "an empty cage";

    // Preferred line: register 5 bit 2, port 1 high, port 2 low.
    uint32_t v = 9;
    EXPECT_EQ(bitGet(s, PORT_PREFERRED, 1, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(bitGet(s, PORT_PREFERRED, 2, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1u);
    // One bit serves both ports with opposite polarity. Setting it for port 1 turns 0xC0 into 0xC4
    // and makes port 2 read 0; port 2's default stays 1, as it doesn't depend on the bit.
    ASSERT_EQ(bitSet(s, PORT_PREFERRED, 1, 1, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    EXPECT_EQ(m->regs[R_PREFERRED], 0xC4);
    EXPECT_EQ(bitGet(s, PORT_PREFERRED, 2, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(bitGet(s, PORT_PREFERRED, 2, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(bitGet(s, PORT_PO_PRESENT, 4, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1u) << "register 8 (q = 0) bit 0";
    EXPECT_EQ(bitGet(s, PORT_PO_PRESENT, 3, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 0u);
}

TEST_F(BondMux, ConnectionSelectsTheCage)
{
    start(HLRQ2R);
    sim_log_clear();
    ASSERT_EQ(s->ops->con_open(s, con_child_select(port(4))), 0);
    // Port 4 gives 12 - 4 = 8 and port 1 gives 11. The model counts cages from zero, so port 4 is
    // cage 3.
    EXPECT_EQ(m->regs[R_SELECT], 8) << "12 - p, written at once";
    EXPECT_EQ(m->selected_cage(), 3);
    ASSERT_EQ(s->ops->con_close(s, con_child_select(port(4))), 0);
    EXPECT_EQ(m->regs[R_SELECT], 0);
    ASSERT_EQ(s->ops->con_open(s, con_child_select(port(1))), 0);
    EXPECT_EQ(m->regs[R_SELECT], 11);
    s->ops->con_close(s, con_child_select(port(1)));
}

TEST_F(BondMux, SetProtoWritesTheClientIndexAtTheNextFlush)
{
    start(PWLQ2R);
    // Sets bits outside the index, to show that setProto() replaces only the lowest three.
    setReg(s->pout, R_SETUP, 0x50);
    generic_reg_flush(s);
    EXPECT_EQ(ops(3)->setProto(port(3), 45, SET_OP_COMMIT), 0);
    EXPECT_EQ(getReg(s->pout, R_SETUP), 0x51u) << "index 1, the other bits kept";
    EXPECT_EQ(m->regs[R_SETUP], 0x50) << "not yet written";
    generic_reg_flush(s);
    EXPECT_EQ(m->regs[R_SETUP], 0x51);
    EXPECT_EQ(proto(4), 45) << "one client protocol for both client ports";
    EXPECT_EQ(proto(3, GET_OP_OPER), 45);

    struct refusal {
        const char *name;
        int32_t port, value;
        int set_op;
        int rc;
    };
    // Only the last case may write. Protocol 3 is index 2, so the image goes from 0x51 to 0x52;
    // the check and supported calls answer without storing.
    const refusal cases[] = {
        {"not one of the four", 3, 33, SET_OP_COMMIT, CSL_REFUSED},
        {"check on a line port", 1, 35, SET_OP_CHECK, CSL_REFUSED},
        {"supported on a line port", 2, 35, SET_OP_SUPPORTED, CSL_REFUSED},
        {"check on a client port", 4, 62, SET_OP_CHECK, 0},
        {"cache", 4, 3, SET_OP_CACHE, 0},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ops(c.port)->setProto(port(c.port), c.value, c.set_op), c.rc);
    }
    EXPECT_EQ(getReg(s->pout, R_SETUP), 0x52u) << "only the cache wrote";
    EXPECT_EQ(ops(3)->setSpeed(port(3), 4, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ops(3)->setNominalBitRate(port(3), 1250, SET_OP_CHECK), CSL_REFUSED);
}

TEST_F(BondMux, TheFirstModelOnlyReportsTheProtocol)
{
    start(HLRQ2R);
    EXPECT_NE(ops(3)->setProto, vx520_pwlq2r_driver.overrides[0].driver->port_ops->setProto);
    EXPECT_EQ(proto(3), 35) << "index 0 after the set-up";
}

TEST_F(BondMux, ProtocolsAndRates)
{
    struct rate_case {
        const char *name;
        int board;
        int32_t port;
        uint32_t index;
        int32_t proto, rate;  // -1: the driver answers -1
    };
    // Indices 0 to 3 select the client protocols, but the 3-bit field can hold up to 7. For 5 and
    // 7 both getters must fail instead of reading past the table. Line ports don't use the index
    // and have a fixed rate for each board.
    const rate_case cases[] = {
        {"line port of the first model", HLRQ2R, 1, 0, 0, 2500},
        {"line port of the second model", PWLQ2R, 2, 0, 0, 2520},
        {"Ethernet", HLRQ2R, 3, 0, 35, 1250},
        {"Fibre Channel", HLRQ2R, 4, 1, 45, 1063},
        {"ESCON", PWLQ2R, 3, 2, 3, 200},
        {"SDI", PWLQ2R, 4, 3, 62, 270},
        {"an index past the table", PWLQ2R, 3, 5, -1, -1},
        {"the largest index", HLRQ2R, 4, 7, -1, -1},
    };
    for (const rate_case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.board);
        if (HasFatalFailure())
            return;
        // Has to follow start(), whose set-up clears register 0. No poll or flush comes between
        // this and the getters, so the image keeps the index.
        set_index_image(c.index);
        // A value no protocol or rate has, so a getter that reports success without writing is
        // caught.
        int32_t v = -12345;
        EXPECT_EQ(ops(c.port)->getProto(port(c.port), &v, GET_OP_ADMIN), c.proto < 0 ? -1 : 0);
        if (c.proto >= 0) {
            EXPECT_EQ(v, c.proto);
        }
        v = -12345;
        EXPECT_EQ(ops(c.port)->getNominalBitRate(port(c.port), &v, GET_OP_ADMIN), c.rate < 0 ? -1 : 0);
        if (c.rate >= 0) {
            EXPECT_EQ(v, c.rate);
        }
        TearDown();
    }
}

TEST_F(BondMux, SelectorsOfTheProtocol)
{
    // Unmanaged (25 bit 0), index 3 on the switches (bits 4-5).
    start(PWLQ2R, R"(, "dip": 49)");
    // Index 1 would be protocol 45. Switch value 49 is 0x31: bit 0 makes the module unmanaged and
    // bits 4 and 5 give index 3, so admin and oper both answer 62.
    set_index_image(1);
    EXPECT_EQ(proto(3, GET_OP_ADMIN), 62) << "unmanaged: the switches";
    EXPECT_EQ(proto(4, GET_OP_OPER), 62);
    EXPECT_EQ(proto(3, GET_OP_JUMPER), 62);
    EXPECT_EQ(proto(3, GET_OP_DEFAULT), 35);
    EXPECT_EQ(ops(3)->setProto(port(3), 45, SET_OP_COMMIT), CSL_REFUSED) << "unmanaged";

    int32_t v = -12345;
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_JUMPER), CSL_NO_VALUE);
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 0);
    testlog::clear();
    EXPECT_EQ(ops(1)->getProto(port(1), &v, 7), -1) << "a selector no table knows";
    EXPECT_TRUE(testlog::contains("bad get_op 7"));
    EXPECT_EQ(ops(3)->getSpeed(port(3), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1) << "not supported";
}

TEST_F(BondMux, ManagedReadsTheSetting)
{
    start(HLRQ2R, R"(, "dip": 48)");
    // Here the switches are 0x30, still index 3 but managed. Admin and oper follow index 2 in the
    // image, protocol 3, and only the jumper selector reads the switches.
    set_index_image(2);
    EXPECT_EQ(proto(3, GET_OP_ADMIN), 3);
    EXPECT_EQ(proto(3, GET_OP_OPER), 3);
    EXPECT_EQ(proto(3, GET_OP_JUMPER), 62);
}

TEST_F(BondMux, KidSameGroup)
{
    start(HLRQ2R);
    struct group_case {
        uint32_t tag;
        int32_t a, b;
        int want;
    };
    // Tag 337 joins the two client ports, 280 all four ports, and 340 and 342 the two line ports.
    // A port is always in its own group, even for a tag that doesn't join its kind, as with port 4
    // and tag 340.
    const group_case cases[] = {
        {337, 3, 4, 1}, {337, 1, 3, 0}, {337, 1, 1, 1}, {337, 1, 2, 0},
        {280, 1, 4, 1}, {280, 2, 3, 1},
        {340, 1, 2, 1}, {340, 1, 3, 0}, {340, 4, 4, 1}, {340, 3, 4, 0},
        {342, 2, 1, 1}, {342, 2, 4, 0},
    };
    for (const group_case &c : cases)
        EXPECT_EQ(s->ops->kid_same_group(s, c.tag, port(c.a), port(c.b)), c.want)
            << c.tag << " " << c.a << "-" << c.b;
    // A tag the driver has no rule for must get the same answer as the common default.
    EXPECT_EQ(s->ops->kid_same_group(s, 1, port(1), port(2)), default_slot_kid_same_group(s, 1, port(1), port(2)));
}

}  // namespace
