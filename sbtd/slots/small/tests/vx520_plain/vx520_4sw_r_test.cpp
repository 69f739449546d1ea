// The four-port copper switch module's driver against its model in slot 3:
// advertisement, MDI pinout, set-up and the port LEDs.
#include "libtagtree/mib_octet.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/codes.h"
#include "sbtd/interlocks/interlocks.h"
#include "simhw/modules/vx520_4sw_r.h"
#include "sbtd/slots/tests/module_kit.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Drives the switch module through its port, slot and bit operations and checks the outcome
// against the register array of the simulated module. Values travel two ways: a setting goes
// through the driver's register image and a flush to the model, and a status byte placed in the
// model shows in the getters after a poll. The control registers belong to the driver, so a test
// that presets one has to change the model and s->pout alike. SetUp starts a managed module for
// each test, and a test that needs another configuration tears it down and starts again.
constexpr int32_t SW4_SLOT = 3;
// Control registers of ports 1-4 as the model keeps them.
constexpr uint32_t SW4_M_CONTROL[] = {204, 193, 192, 205};
// Both masks apply to a port's control byte. The top bit set means negotiation is off, and the low
// four bits are the advertised abilities, so 0xEF is forced and 0x6F negotiating with the same
// advertisement of 0x0F.
constexpr uint8_t SW4_M_ANEG_OFF = 0x80, SW4_M_AD = 0x0F;
// First of a run of registers indexed by port number minus one: port 1 uses 216 and port 3 uses
// 218. The control registers have no such run, hence the table above.
constexpr uint32_t SW4_M_MDI = 216;
constexpr uint32_t SW4_M_DIP_MDI = 202;
// AUTO and MDIX can be both set and read, while MDI is a reading of the operational state and is
// refused as a setting.
constexpr int32_t MDI = 2, MDIX = 3, AUTO = 4;

class FourSwitch : public ModuleKitTest<sim_asbt_block, sim_vx520_4sw_r_of> {
protected:
    void SetUp() override { start_module(SW4_SLOT, 463, "vx520_4sw_r", R"(, "link": 1)", ""); }

    // Hands out a reference into the model's array, so a test can preset a register as well as
    // read it, with no bus transfer and no entry in the simulation log.
    uint8_t &reg(uint32_t r) { return m->regs[r]; }
};

TEST_F(FourSwitch, BindsFourRj45PortsWithTheSwitchOperations)
{
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_4sw_r_driver);
    ASSERT_EQ(s->nmaxchildren, 4);
    for (int32_t n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(to_port(port(n))->row->code, 1u);
        EXPECT_EQ(port(n)->ops->csl_adjust, the_4sw_r_Port_csl_adjust);
    }
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
}

TEST_F(FourSwitch, AdvertisementIsCheckedWrittenAndRestartsNegotiation)
{
    // 0x10 lies outside the four advertisement bits, so the value is refused although its length
    // is right.
    test_octets refused(4, {0x10});
    EXPECT_EQ(ops(2)->setAutoNegAd(port(2), refused.os(), SET_OP_COMMIT), CSL_REFUSED);
    // Both octets would fit the mask; it is the length of two that is refused.
    test_octets two(4, {0x01, 0x02});
    EXPECT_EQ(ops(2)->setAutoNegAd(port(2), two.os(), SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(ops(2)->setAutoNegAd(port(2), nullptr, SET_OP_COMMIT), -1);
    // The support query passes with the same null value that fails at commit, so the setter has to
    // answer it before it needs the octets.
    EXPECT_EQ(ops(2)->setAutoNegAd(port(2), nullptr, SET_OP_SUPPORTED), 0);

    // Drops the traffic of start-up and of the refused calls, so that the writes examined below
    // come from this commit alone.
    sim_log_clear();
    test_octets ad(4, {0x05});
    ASSERT_EQ(ops(2)->setAutoNegAd(port(2), ad.os(), SET_OP_COMMIT), 0);
    // No flush stands between the commit and this check: the setter has to bring its change to the
    // module by itself, because the off and on steps must be separate writes.
    EXPECT_EQ(reg(SW4_M_CONTROL[1]) & SW4_M_AD, 0x05);
    EXPECT_EQ(reg(SW4_M_CONTROL[1]) & SW4_M_ANEG_OFF, 0);
    // Negotiation went off and on again: two writes of port 2's control.
    std::vector<bool> aneg_off;
    // A write counts when its byte range covers register 193, wherever it starts. One of six bytes
    // from offset 190 covers 190 to 195 and carries port 2's control byte at index 193 - 190 = 3.
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.offset >= 0 && e.offset <= 193 && e.offset + static_cast<int32_t>(e.bytes.size()) > 193)
            aneg_off.push_back(e.bytes[193 - e.offset] & SW4_M_ANEG_OFF);
    EXPECT_EQ(aneg_off, (std::vector<bool>{true, false}));

    test_octets got(4);
    poll_system();
    ASSERT_EQ(ops(2)->getAutoNegAd(port(2), got.os(), GET_OP_ADMIN), 0);
    ASSERT_EQ(got.cur_len(), 1u);
    EXPECT_EQ(got.data()[0], 0x05);
    ASSERT_EQ(ops(2)->getAutoNegAd(port(2), got.os(), GET_OP_DEFAULT), 0);
    EXPECT_EQ(got.data()[0], 0x0F);
    // With no room for an octet the getter still succeeds and reports length 0; it must not write
    // past the buffer.
    test_octets none(0);
    ASSERT_EQ(ops(2)->getAutoNegEditable(port(2), none.os(), GET_OP_ADMIN), 0);
    EXPECT_EQ(none.cur_len(), 0u);
    ASSERT_EQ(ops(2)->getAutoNegEditable(port(2), got.os(), GET_OP_ADMIN), 0);
    EXPECT_EQ(got.data()[0], 0x0F);
}

TEST_F(FourSwitch, MdiPinoutFollowsNegotiationTheSettingAndTheStatus)
{
    // While negotiation is on, the administrative answer is AUTO even with the MDI-X bit set; the
    // bit counts once negotiation is off. The operational answer comes from the status bit
    // instead, where a clear bit means crossed.
    struct {
        const char *name;
        bool aneg_off;
        bool mdix;
        uint8_t status;
        int get_op;
        int32_t want;
    } cases[] = {
        {"admin, negotiating", false, true, 0, GET_OP_ADMIN, AUTO},
        {"admin, forced MDI-X", true, true, 0, GET_OP_ADMIN, MDIX},
        {"admin, forced auto", true, false, 0, GET_OP_ADMIN, AUTO},
        {"oper straight", false, false, SIM_SW4_ST_MDI, GET_OP_OPER, MDI},
        {"oper crossed", false, false, 0, GET_OP_OPER, MDIX},
        {"default from the DIP", false, false, 0, GET_OP_DEFAULT, AUTO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Index 2 is port 3, so this is register 192, and the two bytes differ in the negotiation
        // bit alone.
        reg(SW4_M_CONTROL[2]) = static_cast<uint8_t>(c.aneg_off ? 0xEF : 0x6F);
        reg(SW4_M_MDI + 2) = c.mdix ? 0x04 : 0;
        reg(SIM_SW4_STATUS + 2) = c.status;
        // The status register is read from the module, so the driver has to poll before
        // GET_OP_OPER can see the new value.
        poll_system();
        // Control registers are the driver's own: set its image as well.
        setReg(s->pout, SW4_M_CONTROL[2], reg(SW4_M_CONTROL[2]));
        // Copying from the model makes both sides hold the same byte. If the image kept its old
        // value, the admin getter would answer from that, and a flush could overwrite the case's
        // setting.
        setReg(s->pout, SW4_M_MDI + 2, reg(SW4_M_MDI + 2));
        generic_reg_flush(s);
        EXPECT_EQ(get(ops(3)->getMDIPinout, 3, c.get_op), c.want);
    }
}

TEST_F(FourSwitch, MdiPinoutSetterWritesTheFieldForMdixAndAuto)
{
    EXPECT_EQ(ops(1)->setMDIPinout(port(1), MDI, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(ops(1)->setMDIPinout(port(1), MDIX, SET_OP_SUPPORTED), 0);
    ASSERT_EQ(ops(1)->setMDIPinout(port(1), MDIX, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    // Bit 0x04 of register 216 is port 1's field: MDIX sets it and AUTO clears it, the same coding
    // as in the reading test above.
    EXPECT_EQ(reg(SW4_M_MDI) & 0x04, 0x04);
    ASSERT_EQ(ops(1)->setMDIPinout(port(1), AUTO, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    EXPECT_EQ(reg(SW4_M_MDI) & 0x04, 0);
}

TEST_F(FourSwitch, UnmanagedModuleRefusesTheSetters)
{
    // SetUp has already started a managed module. It has to go before another can be started, and
    // the framework still runs TearDown once more for the second one.
    TearDown();
    start_module(SW4_SLOT, 463, "vx520_4sw_r", R"(, "managed": 0)", "");
    test_octets ad(4, {0x05});
    EXPECT_EQ(ops(1)->setAutoNegAd(port(1), ad.os(), SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(ops(1)->setMDIPinout(port(1), MDIX, SET_OP_SUPPORTED), CSL_REFUSED);
    // Zeroed so that any write by the set-up would show. On an unmanaged module hardware_setup
    // reports success and leaves the register alone, whereas the managed module gets 0x44 there.
    reg(220) = 0;
    EXPECT_EQ(s->ops->hardware_setup(s), 0);
    EXPECT_EQ(reg(220), 0);
}

TEST_F(FourSwitch, PortEnableIsLowActiveWithADefaultOfOn)
{
    // 9 cannot come from a one-bit field, so a getter that returned 0 without storing anything
    // would be caught.
    uint32_t v = 9;
    ASSERT_EQ(bitGet(s, PORT_ENABLE, 3, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(bitSet(s, PORT_ENABLE, 3, 0, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    // Turning port 3 off sets its bit, 1 << (3 - 1) = 0x04, because a set bit means disabled.
    EXPECT_EQ(reg(195), 0x04);
    ASSERT_EQ(bitGet(s, PORT_ENABLE, 3, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 0u);
    // Asked again after the change: the default has to stay 1 while the administrative value is
    // now 0.
    ASSERT_EQ(bitGet(s, PORT_ENABLE, 3, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 1u);
}

TEST_F(FourSwitch, SetupWritesThePhyBytes)
{
    // Start-up may already have written these registers, so they are cleared to make sure that the
    // 0x44 comes from the call below.
    for (uint32_t r = 220; r <= 223; r++)
        reg(r) = 0;
    EXPECT_EQ(s->ops->hardware_setup(s), 0);
    for (uint32_t r = 220; r <= 223; r++)
        EXPECT_EQ(reg(r), 0x44) << r;
}

TEST_F(FourSwitch, LedsShowLinkSpeedAndDuplex)
{
    int32_t count = 0;
    slot_ops()->getMaxLed(s, &count);
    EXPECT_EQ(count, 9);
    struct {
        const char *name;
        uint8_t status;
        bool aneg_off;
        // Link shows 2 at 100 Mb/s, 3 at 10 Mb/s and 1 without link. Duplex shows 2 for full and 1
        // otherwise; without link the full-duplex status bit counts when negotiation is off and is
        // ignored while negotiating.
        int32_t lnk, fdx;
    } cases[] = {
        {"100 full", SIM_SW4_ST_LINK | SIM_SW4_ST_FULL, false, 2, 2},
        {"10 half", SIM_SW4_ST_LINK | SIM_SW4_ST_10M, false, 3, 1},
        {"no link, negotiating", SIM_SW4_ST_FULL, false, 1, 1},
        {"no link, forced full", SIM_SW4_ST_FULL, true, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Index 3 is port 4. After the power LED each port has a pair, link at 2n and duplex at 2n
        // + 1, which puts port 4 at LEDs 8 and 9.
        reg(SIM_SW4_STATUS + 3) = c.status;
        setReg(s->pout, SW4_M_CONTROL[3], c.aneg_off ? 0xEF : 0x6F);
        generic_reg_flush(s);
        poll_system();
        int32_t lnk = 0, fdx = 0, pwr = 0;
        slot_ops()->getLedColor(s, 8, &lnk);
        slot_ops()->getLedColor(s, 9, &fdx);
        slot_ops()->getLedColor(s, 1, &pwr);
        EXPECT_EQ(lnk, c.lnk);
        EXPECT_EQ(fdx, c.fdx);
        EXPECT_EQ(pwr, 2);
    }
    char text[32];
    struct {
        int led;
        const char *text;
    } texts[] = {{1, "PWR/NMS"}, {2, "LNK/ACT"}, {7, "FDX"}, {10, "<unknown LED 10>"}};
    for (const auto &t : texts) {
        slot_ops()->getLedDescription(s, t.led, text, sizeof text);
        EXPECT_STREQ(text, t.text);
    }
    int32_t outside = 0;
    // One past the last LED: the call must still store a colour, 1, instead of leaving the 0 it
    // was given.
    slot_ops()->getLedColor(s, 10, &outside);
    EXPECT_EQ(outside, 1);
}

}  // namespace
