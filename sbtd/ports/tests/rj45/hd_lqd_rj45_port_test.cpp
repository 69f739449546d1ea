// The copper carrier ports of the RJ-45 cards in process against the kit's
// cross-connect chassis (board 384) with RJ-45 cards and their BCM5464
// model: the ability tables, the PHY window, the settings, the debug dump,
// the SerDes negotiation towards a 100FX source, plug-in and set-up.
#include "sbtd/ports/rj45_phy.h"

#include "sbtd/chassis/hd_lqd_rj45_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_100fx_port.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "simhw/modules/bcm5464.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/simhw.h"
#include "kit_fixture.h"
#include "rj45_kit.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace rj45kit;

// Tags of stored settings. A test pushes {location, tag, value} rows into stored before start(),
// because plug-in reads them while the chassis comes up; a row added later would miss it.
constexpr uint32_t TAG_AUTONEG = 271;
constexpr uint32_t TAG_ENABLE_ADMIN = 278;
constexpr uint32_t TAG_LIN = 280;
constexpr uint32_t TAG_LINK_MATCH = 320;
constexpr uint32_t TAG_MDI_PINOUT = 321;
constexpr uint32_t TAG_TRANSMIT_UNMAPPED = 345;
constexpr uint32_t TAG_ZONE_IFINDEX = 348;
// PHY register numbers. 24 and 28 (0x1C) are windows onto shadow registers: the value written
// there also carries the number of the shadow meant, so one register number stands for several
// registers.
constexpr uint8_t REG_CONTROL = 0, REG_ADVERT = 4, REG_EXT = 16, REG_AUX = 24, REG_SHADOW_1C = 28;

// Pure table functions, so this test runs without a chassis.
TEST(Rj45Tables, AbilitiesCodesAndAddresses)
{
    // The MIB's low four bits stay in the low four of the abilities, while MIB bits 4 and 5 land
    // in bits 5 and 6: 0x30 becomes 0x60. Ability bit 4 has no MIB bit, so 0x7F comes back as
    // 0x3F, and 0x3F goes out as 0x6F.
    EXPECT_EQ(rj45_mib_to_abilities(0x30), 0x60);
    EXPECT_EQ(rj45_abilities_to_mib(0x60), 0x30);
    EXPECT_EQ(rj45_abilities_to_mib(0x7F), 0x3F);
    EXPECT_EQ(rj45_mib_to_abilities(0x3F), 0x6F);
    // With several abilities the best one decides: 0x0C holds 0x08 and 0x04 and answers 5, as 0x08
    // alone does. The codes don't rise with the bit value, since 0x10 gives 4. No ability at all
    // gives 255.
    const struct {
        uint8_t abilities, code;
    } codes[] = {{0x60, 7}, {0x08, 5}, {0x10, 4}, {0x0C, 5}, {0x01, 1}, {0x00, 255}};
    for (const auto &c : codes) {
        SCOPED_TRACE(c.abilities);
        EXPECT_EQ(hcd_from_abilities(c.abilities), c.code);
    }
    // The address doesn't follow the port number in steps of one, so ports from both ends are
    // sampled. Ports outside 1 to 36 answer -1.
    EXPECT_EQ(rj45_phy_address(1), 35);
    EXPECT_EQ(rj45_phy_address(5), 15);
    EXPECT_EQ(rj45_phy_address(36), 8);
    EXPECT_EQ(rj45_phy_address(0), -1);
    EXPECT_EQ(rj45_phy_address(37), -1);
}

class HdLqdRj45Port : public Rj45KitTest {};

TEST_F(HdLqdRj45Port, TheWindowTakesRegisterThenDataThenTheAddress)
{
    // A fatal failure inside start() returns only from start() itself; the macro ends the test as
    // well, so port() and phy1 aren't used on a chassis that never came up.
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    clear_log();
    ASSERT_EQ(rj45_write_port_phy(p, REG_CONTROL, 0x00, 0x21), 0);
    // Each entry is slot, card register, value. The address byte goes last, when register number
    // and both data bytes are in place. 0x63 is port 1's address 35 (0x23) with 0x40 added for a
    // write, and the bytes 0x00 and 0x21 make 0x2100 in the PHY.
    const std::vector<rj45_card_write> expected = {{1, 50, 0x00}, {1, 52, 0x00}, {1, 53, 0x21}, {1, 51, 0x63}};
    EXPECT_EQ(card_writes(50), expected);
    EXPECT_EQ(phy1->port(1).control, 0x2100);

    uint8_t low = 0, high = 0;
    phy1->port(1).advert = 0x05E1;
    ASSERT_EQ(rj45_read_port_phy(p, REG_ADVERT, &low, &high), 0);
    EXPECT_EQ(high << 8 | low, 0x05E1);
    // A refused window: the write says so, the read brings nothing.
    phy1->nack = -1;
    // A nack of -1 refuses each access until it is set back to 0; a positive count refuses only
    // that many.
    EXPECT_EQ(rj45_write_port_phy(p, REG_CONTROL, 0x40, 0x11), -1);
    EXPECT_EQ(rj45_read_port_phy(p, REG_ADVERT, &low, &high), -1);
    // Both bytes still held 0x05E1 from the read above, so 0 shows that a failed read clears them.
    EXPECT_EQ(high << 8 | low, 0);
    phy1->nack = 0;
}

TEST_F(HdLqdRj45Port, SpeedSettingsWriteControlInsideAPollingStop)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    const PortOps *ops = to_port(p)->port_ops;
    // 4 stands for 1000 Mbps, which getSpeed can report but which can't be forced. It is refused
    // at the first stage as well as at COMMIT.
    EXPECT_EQ(ops->setSpeed(p, 4, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(ops->setSpeed(p, 4, SET_OP_COMMIT), CSL_REFUSED);
    clear_log();
    // CHECK only judges the value: polling isn't stopped, so register 44 sees no write.
    EXPECT_EQ(ops->setSpeed(p, 3, SET_OP_CHECK), 0);
    EXPECT_TRUE(card_writes(44).empty());

    // Speed sits in bits 13 and 6 of the control register. From 0x1140, 100 Mbps sets 0x2000 and
    // clears 0x0040, giving 0x3100; 10 Mbps clears both, giving 0x1100. Negotiation (0x1000) and
    // duplex (0x0100) stay as they were.
    const struct {
        const char *name;
        int32_t value;
        uint16_t control;
    } cases[] = {{"100 Mbps", 3, 0x3100}, {"10 Mbps", 2, 0x1100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        phy1->port(1).control = 0x1140;
        clear_log();
        EXPECT_EQ(ops->setSpeed(p, c.value, SET_OP_COMMIT), 0);
        EXPECT_EQ(phy1->port(1).control, c.control);
        const auto writes = card_writes(44);
        ASSERT_GE(writes.size(), 2u);
        // Polling goes off before the first window access and on after the last one. The count
        // must be back at 0, or a later setter's release would not switch polling on again.
        EXPECT_EQ(writes.front(), (rj45_card_write{1, 44, 0}));
        EXPECT_EQ(writes.back(), (rj45_card_write{1, 44, 3}));
        EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
    }
}

TEST_F(HdLqdRj45Port, AFailedWindowFailsTheSetterWithItsLine)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    const PortOps *ops = to_port(p)->port_ops;
    testlog::clear();
    phy1->nack = -1;
    EXPECT_EQ(ops->setSpeed(p, 3, SET_OP_COMMIT), -1);
    EXPECT_EQ(ops->setDuplex(p, 2, SET_OP_COMMIT), -1);
    EXPECT_EQ(ops->setAutoNegotiation(p, 2, SET_OP_COMMIT), -1);
    phy1->nack = 0;
    // The texts are matched literally, so a changed log line in the driver needs the same change
    // here.
    EXPECT_TRUE(testlog::contains("Failed setting Speed at port="));
    EXPECT_TRUE(testlog::contains("to enumeration value=3"));
    EXPECT_TRUE(testlog::contains("Failed setting Duplex at port="));
    EXPECT_TRUE(testlog::contains("Failed setting Auto-negotiaion at port="));
    // The cache follows the request even so; polling is on again.
    int32_t an = 0;
    EXPECT_EQ(ops->getAutoNegotiation(p, &an, GET_OP_ADMIN), 0);
    EXPECT_EQ(an, 2);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
    // The stop has to be released on the failure path too, otherwise the card would stay unpolled
    // after one bad access.
    EXPECT_EQ(card(1)->bytes[HD_LQD_RJ45_REG_POLLING], HD_LQD_RJ45_POLLING_ON);
}

TEST_F(HdLqdRj45Port, DuplexAndNegotiationKeepOnlyTheModeBits)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    const PortOps *ops = to_port(p)->port_ops;
    EXPECT_EQ(ops->setDuplex(p, 3, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(ops->setDuplex(p, 4, SET_OP_COMMIT), CSL_REFUSED);
    // 0x1340 is negotiation, restart (0x0200), full duplex (0x0100) and 0x0040. Half duplex drops
    // 0x0100 and the restart bit, leaving 0x1040; switching negotiation off then takes 0x1000 and
    // leaves 0x0040.
    phy1->port(1).control = 0x1340;  // a restart still pending is dropped
    EXPECT_EQ(ops->setDuplex(p, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(phy1->port(1).control, 0x1040);
    EXPECT_EQ(ops->setAutoNegotiation(p, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(phy1->port(1).control, 0x0040);
    int32_t an = 0;
    ops->getAutoNegotiation(p, &an, GET_OP_ADMIN);
    EXPECT_EQ(an, 2);
    ops->getAutoNegotiation(p, &an, GET_OP_DEFAULT);
    // The default stays 3 (on) whatever was set; only the admin answer follows the setter.
    EXPECT_EQ(an, 3);
}

TEST_F(HdLqdRj45Port, AdvertisementGoesToRegistersFourAndNineThenRestarts)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    const PortOps *ops = to_port(p)->port_ops;
    MIB_OctetString *os = MIB_Array_malloc(2);
    os->cur_len = 2;
    os->data[0] = 0x30;
    // The advertisement is a single byte: a length of 2 is refused, and so is a null string,
    // already at CACHE.
    EXPECT_EQ(ops->setAutoNegAd(p, os, SET_OP_CACHE), -1);
    EXPECT_EQ(ops->setAutoNegAd(p, nullptr, SET_OP_CACHE), -1);
    os->cur_len = 1;
    EXPECT_EQ(ops->setAutoNegAd(p, os, SET_OP_CACHE), 0);
    // CACHE converts the MIB byte and keeps it in pmem: 0x30 becomes 0x60 in both the wanted and
    // the current advertisement.
    EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_WANTED_ADV), 0x60u);
    EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_AUTO_NEG_ADV), 0x60u);
    clear_log();
    const uint32_t restarts = phy1->restarts[0];
    EXPECT_EQ(ops->setAutoNegAd(p, os, SET_OP_COMMIT), 0);
    // 0x30 asks for the two gigabit modes only. Register 4 keeps just its selector value 0x0001
    // with no 10/100 ability, and register 9 gets 0x0300.
    EXPECT_EQ(phy1->port(1).advert, 0x0001);
    EXPECT_EQ(phy1->port(1).gig, 0x0300);
    const auto writes = phy_writes();
    ASSERT_EQ(writes.size(), 3u);
    // The restart has to be the last write, since a negotiation started earlier would still offer
    // the old abilities.
    EXPECT_EQ(writes[2].reg, REG_CONTROL);
    EXPECT_EQ(writes[2].value & 0x0200, 0x0200);
    // restarts counts from index 0, so port 1 is entry 0.
    EXPECT_EQ(phy1->restarts[0], restarts + 1);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);

    // The getter shows the PHY's advertisement in MIB layout.
    poll_system();
    // max_len is the room the getter may fill. With 0 it answers -1 instead of writing a byte.
    os->max_len = 2;
    EXPECT_EQ(ops->getAutoNegAd(p, os, GET_OP_OPER), 0);
    EXPECT_EQ(os->cur_len, 1u);
    EXPECT_EQ(os->data[0], 0x30);
    EXPECT_EQ(ops->getAutoNegAd(p, os, GET_OP_DEFAULT), 0);
    EXPECT_EQ(os->data[0], 0x3F);
    os->max_len = 0;
    EXPECT_EQ(ops->getAutoNegAd(p, os, GET_OP_OPER), -1);
    EXPECT_EQ(ops->getAutoNegEditable(p, os, GET_OP_OPER), -1);
    // The string stays the test's own through every call and is given back with a plain free.
    free(os);
}

TEST_F(HdLqdRj45Port, MdiPinoutSetsModeAndSwap)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    const PortOps *ops = to_port(p)->port_ops;
    EXPECT_EQ(ops->setMDIPinout(p, 5, SET_OP_CHECK), CSL_REFUSED);
    // Both registers start with bits set, so a bit that should be cleared, or a register that
    // should be left alone, shows up in the comparison.
    phy1->port(1).misc = 0x1234;
    phy1->port(1).ext = 0x4000;
    clear_log();
    EXPECT_EQ(ops->setMDIPinout(p, 4, SET_OP_COMMIT), 0);
    std::vector<uint8_t> regs;
    for (const auto &w : phy_writes())
        regs.push_back(w.reg);
    // Register 24 appears twice because a shadow is changed by reading it first: one write selects
    // the shadow, the next one stores the changed value. Value 4 (auto-sense) doesn't write misc
    // at all.
    EXPECT_EQ(regs, (std::vector<uint8_t>{REG_EXT, REG_AUX, REG_AUX}));
    EXPECT_EQ(phy1->port(1).ext & 0x4000, 0);
    EXPECT_EQ(phy1->port(1).aux[7] & 0x0200, 0x0200);
    EXPECT_EQ(phy1->port(1).misc, 0x1234);

    EXPECT_EQ(ops->setMDIPinout(p, 2, SET_OP_COMMIT), 0);
    // A fixed pinout turns both bits round: 0x4000 in ext is set and 0x0200 in shadow 7 is
    // cleared.
    EXPECT_EQ(phy1->port(1).ext & 0x4000, 0x4000);
    EXPECT_EQ(phy1->port(1).aux[7] & 0x0200, 0);
    // Values 2 and 3 also write misc and differ there only in the swap bit 0x0080: 0x1000 against
    // 0x1080.
    EXPECT_EQ(phy1->port(1).misc, 0x1000);
    EXPECT_EQ(ops->setMDIPinout(p, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(phy1->port(1).misc, 0x1080);
    int32_t mdi = 0;
    ops->getMDIPinout(p, &mdi, GET_OP_OPER);
    // The operational answer isn't the setting: it is 1 here, while the admin answer is the 3 just
    // stored.
    EXPECT_EQ(mdi, 1);
    ops->getMDIPinout(p, &mdi, GET_OP_ADMIN);
    EXPECT_EQ(mdi, 3);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
}

TEST_F(HdLqdRj45Port, SpeedAndDuplexFollowTheNegotiation)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    const PortOps *ops = to_port(p)->port_ops;
    int32_t v = 0;
    EXPECT_EQ(ops->getSpeed(p, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 3);
    // Negotiating, not done: the card's own bits (PHY_SPEED 1, SPEED 0: 1000).
    card(1)->bytes[8] = 0x08;
    // Code 5 is already there but not marked as done, so the getter must not use it. The model's
    // change reaches the getters only through a poll, hence poll_system() after each
    // set_resolved().
    phy1->set_resolved(1, 5, false);
    poll_system();
    EXPECT_EQ(ops->getSpeed(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 4);
    phy1->set_resolved(1, 5, true);
    poll_system();
    EXPECT_EQ(ops->getSpeed(p, &v, GET_OP_OPER), 0);
    // Once negotiation is done, code 5 reads as 100 Mbps (3) full duplex (3), and code 1 below as
    // 10 Mbps (2) half duplex (2).
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ops->getDuplex(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
    phy1->set_resolved(1, 1, true);
    poll_system();
    ops->getSpeed(p, &v, GET_OP_OPER);
    EXPECT_EQ(v, 2);
    ops->getDuplex(p, &v, GET_OP_OPER);
    EXPECT_EQ(v, 2);
}

TEST_F(HdLqdRj45Port, EnableSwitchesTheTransmitterUnlessDarkWhenUnmapped)
{
    // Port 2 is to be dark while unmapped, and nothing maps it in this test.
    stored.push_back({rj45_loc(1, 2), TAG_TRANSMIT_UNMAPPED, 2});
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        const char *name;
        int32_t port, value;
        bool tx_off;
    } cases[] = {{"disable", 1, 2, true}, {"enable", 1, 3, false}, {"enable while dark when unmapped", 2, 3, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        element *p = port(1, c.port);
        phy1->port(static_cast<uint32_t>(c.port)).ext = 0x2000;
        if (!c.tx_off)
            phy1->port(static_cast<uint32_t>(c.port)).ext = 0;
        EXPECT_EQ(to_port(p)->port_ops->setEnable(p, c.value, SET_OP_COMMIT), 0);
        EXPECT_EQ((phy1->port(static_cast<uint32_t>(c.port)).ext & 0x2000) != 0, c.tx_off);
        // pmem keeps what the user asked for, even on port 2 where the transmitter stays off. A
        // later mapping needs that value to know whether it may switch the transmitter on.
        EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_ENABLE), static_cast<uint32_t>(c.value));
    }
    element *p = port(1, 1);
    EXPECT_EQ(to_port(p)->port_ops->setEnable(p, 7, SET_OP_CHECK), CSL_REFUSED);
    poll_system();
    int32_t v = 0;
    // The operational state follows the transmitter: port 1 answers 3, while port 2 answers 2
    // although 3 was requested.
    to_port(p)->port_ops->getEnable(p, &v, GET_OP_OPER);
    EXPECT_EQ(v, 3);
    to_port(port(1, 2))->port_ops->getEnable(port(1, 2), &v, GET_OP_OPER);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(to_port(p)->port_ops->getEnable(p, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    // Mapping switches only: a port the user disabled stays dark.
    setReg(p->pmem, RJ45_PMEM_ENABLE, 2);
    phy1->port(1).ext = 0x2000;
    // The call answers 0 but writes nothing, since pmem says 2. Only values that aren't valid,
    // like 9, are refused.
    EXPECT_EQ(hd_lqd_rj45_hw_only_set_enable(p, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(phy1->port(1).ext, 0x2000);
    EXPECT_EQ(hd_lqd_rj45_hw_only_set_enable(p, 9, SET_OP_COMMIT), CSL_REFUSED);
}

TEST_F(HdLqdRj45Port, DebugDumpShowsShadowsAndStopsAtTheLastRegister)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    testlog::clear();
    // For a read, reg is the first register and value the number of registers. 29 with 3 covers
    // 1d, 1e and 1f; the last one is out of range, so the call answers -1 after logging the two
    // before it.
    reg_request r{.bank = 0, .reg = 29, .value = 3, .dev = 0, .sel = 1};
    EXPECT_EQ(p->ops->get_reg(p, &r), -1);
    EXPECT_TRUE(testlog::contains("Reg:1d, Shadow:1, Data:100\n"));
    EXPECT_TRUE(testlog::contains("Reg:1e, Data:"));
    EXPECT_TRUE(testlog::contains("Address:1f is out of bcm5464 range\n"));

    clear_log();
    testlog::clear();
    r = {.bank = 0, .reg = 24, .value = 1, .dev = 0, .sel = 1};
    EXPECT_EQ(p->ops->get_reg(p, &r), 0);
    // Register 24 is dumped as its five shadows 0, 1, 2, 4 and 7, not as one value.
    EXPECT_EQ(testlog::count("Reg:18, Shadow:"), 5);
    std::vector<uint16_t> selects;
    for (const auto &w : phy_writes())
        selects.push_back(w.value);
    // Each shadow is selected by a write before its read. The low bits 7 ask for the selection and
    // bits 12 to 14 name the shadow, so shadow 4 is 0x4007.
    EXPECT_EQ(selects, (std::vector<uint16_t>{0x0007, 0x1007, 0x2007, 0x4007, 0x7007}));

    r = {.bank = 0, .reg = 28, .value = 1, .dev = 0, .sel = 1};
    testlog::clear();
    EXPECT_EQ(p->ops->get_reg(p, &r), 0);
    EXPECT_EQ(testlog::count("Reg:1c, Shadow:"), 17);

    testlog::clear();
    r = {.bank = 0, .reg = 31, .value = 1, .dev = 0, .sel = 1};
    EXPECT_EQ(p->ops->get_reg(p, &r), -1);
    EXPECT_TRUE(testlog::contains("Start address:1f is out of bcm5464 range\n"));
    // A count of 0 reads nothing and isn't an error.
    r = {.bank = 0, .reg = 3, .value = 0, .dev = 0, .sel = 1};
    EXPECT_EQ(p->ops->get_reg(p, &r), 0);

    // A failed read is logged and the dump goes on (a flush tries twice).
    testlog::clear();
    // Two refusals use up both tries for register 4, so register 5 is read normally and the call
    // still answers 0.
    phy1->nack = 2;
    r = {.bank = 0, .reg = 4, .value = 2, .dev = 0, .sel = 1};
    EXPECT_EQ(p->ops->get_reg(p, &r), 0);
    EXPECT_TRUE(testlog::contains("Failure reading register: 4\n"));
    EXPECT_TRUE(testlog::contains("Reg:5, Data:"));
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);

    testlog::clear();
    // For a write, value is the data, not a count.
    r = {.bank = 0, .reg = 0, .value = 0x1140, .dev = 0, .sel = 1};
    EXPECT_EQ(p->ops->set_reg(p, &r), 0);
    EXPECT_TRUE(testlog::contains("Writing 1140 to Reg:0 in Loc:"));
    EXPECT_TRUE(testlog::contains(" OK\n"));
    phy1->nack = 2;  // the address flush fails on both tries
    EXPECT_EQ(p->ops->set_reg(p, &r), -1);
    EXPECT_TRUE(testlog::contains(" Failed\n"));
    // An unknown bank is only logged; both calls still answer 0.
    r.bank = 5;
    EXPECT_EQ(p->ops->set_reg(p, &r), 0);
    EXPECT_EQ(p->ops->get_reg(p, &r), 0);
    EXPECT_EQ(testlog::count("Can't find the requested register in Loc:"), 2);
}

TEST_F(HdLqdRj45Port, SerdesNegotiationFollowsA100FxSourceOnce)
{
    ASSERT_NO_FATAL_FAILURE(start(R"({"slot": 2, "board_id": 543})"));
    element *p = port(1, 1);
    element *fx = port(2, 1), *fx_other = port(2, 2);
    ASSERT_NE(fx, nullptr);
    ASSERT_NE(fx_other, nullptr);
    ASSERT_EQ(to_port(fx)->port_ops, &hd_lqd_100fx_port_ops);
    // 1.1.1 and 1.2.1 are mapped to each other.
    rj45_store_int(rj45_loc(1, 1), 348, 102001);
    rj45_store_int(rj45_loc(2, 1), 348, 101001);
    // This port isn't mapped to the copper port, so its protocol change must leave the SerDes
    // setting at 0.
    ASSERT_EQ(hd_lqd_100fx_port_set_protocol(fx_other, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_SERDES_AN), 0u);
    const uint16_t copper = phy1->port(1).control;
    // Keeps only slot 1's PHY writes, as the assertions are about the copper card alone.
    const auto rj45_phy_writes = [this] {
        std::vector<rj45_phy_write> out;
        for (const rj45_phy_write &w : phy_writes())
            if (w.slot == 1)
                out.push_back(w);
        return out;
    };

    // Switching the 100FX port to 100BASE-TX brings its copper source along.
    clear_log();
    ASSERT_EQ(hd_lqd_100fx_port_set_protocol(fx, 33, SET_OP_COMMIT), 0);
    const auto writes = rj45_phy_writes();
    ASSERT_EQ(writes.size(), 3u);
    // Bit 0 of shadow 31 decides which side register 0 reaches. 0xFC0D is write enable 0x8000,
    // shadow 31 (0x7C00) and 0x0D; 0xFC0C takes bit 0 away again. Without the last write, later
    // control accesses would go to the SerDes instead of the copper side.
    EXPECT_EQ(writes[0].reg, REG_SHADOW_1C);
    EXPECT_EQ(writes[0].value, 0xFC0D);
    EXPECT_EQ(writes[1].reg, REG_CONTROL);
    EXPECT_EQ(writes[1].value, 0x1140);
    EXPECT_EQ(writes[2].value, 0xFC0C);
    EXPECT_EQ(phy1->port(1).serdes_control, 0x1140);
    EXPECT_EQ(phy1->port(1).control, copper);  // the copper side is untouched
    EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_SERDES_AN), 1u);
    clear_log();
    // RJ45_PMEM_SERDES_AN already says 1, so the same protocol again costs no PHY access.
    ASSERT_EQ(hd_lqd_100fx_port_set_protocol(fx, 33, SET_OP_COMMIT), 0);
    EXPECT_TRUE(rj45_phy_writes().empty());

    // Below COMMIT nothing is written; another protocol switches it off
    // again; a missing port is an error.
    const location fx_loc = rj45_loc(2, 1), fx_other_loc = rj45_loc(2, 2), nowhere = rj45_loc(2, 40);
    EXPECT_EQ(bcm5464_match_1000base_x_autoneg(p, &fx_other_loc, SET_OP_CACHE), 0);
    EXPECT_TRUE(rj45_phy_writes().empty());
    EXPECT_EQ(bcm5464_match_1000base_x_autoneg(p, &fx_loc, SET_OP_COMMIT), 0);
    EXPECT_TRUE(rj45_phy_writes().empty());
    // This port runs protocol 2, so negotiation is taken out: 0x1140 loses 0x1000 and becomes
    // 0x0140.
    EXPECT_EQ(bcm5464_match_1000base_x_autoneg(p, &fx_other_loc, SET_OP_COMMIT), 0);
    EXPECT_EQ(phy1->port(1).serdes_control, 0x0140);
    EXPECT_EQ(bcm5464_match_1000base_x_autoneg(p, &nowhere, SET_OP_COMMIT), -1);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
}

TEST_F(HdLqdRj45Port, PlugInSetsUpAFreshCard)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    EXPECT_EQ(to_port(p)->driver, &hd_lqd_rj45_port_driver);
    EXPECT_EQ(to_port(p)->phy_ops, &qcx_port_rj45_elem_ops);
    EXPECT_TRUE(p->flags & ELEM_XP_MAPPING);
    ASSERT_EQ(p->pmem->nregs, RJ45_PMEM_REGS);
    // 0x6F is the MIB value 0x3F, each ability the MIB knows, in ability layout.
    EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_WANTED_ADV), 0x6Fu);
    EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_FIRST_POLL), 0u);
    EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_LINK_MATCH), 3u);
    EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_MDI), 4u);
    EXPECT_EQ(to_port(p)->autoneg, 3);
    // Set-up: the transmitter off until a setting switches it on, and the
    // auxiliary control written.
    EXPECT_EQ(phy1->port(2).ext & 0x2000, 0x2000);
    EXPECT_EQ(phy1->port(2).aux[0], 0x4400);
    EXPECT_EQ(p->ops->metamib_vars[0].id, 25u);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
}

class HdLqdRj45MarkedCard : public Rj45KitTest {
protected:
    // Runs inside start(), before the first poll. What plug-in is to find on the card must be in
    // the model by then.
    void before_first_poll(void) override
    {
        Rj45KitTest::before_first_poll();
        card(1)->bytes[3] = 0xC0;  // the card kept its configuration
        // Partner abilities 0x0F and the negotiation bit in 0x1140 are what plug-in has to read
        // back from the hardware; they aren't in the stored settings.
        phy1->set_partner(1, 0x0F, 0);
        phy1->port(1).serdes_control = 0x1140;
    }
};

TEST_F(HdLqdRj45MarkedCard, PlugInPicksUpWhereTheLastRunLeft)
{
    const location l = rj45_loc(1, 1);
    for (const auto &[tag, value] : std::vector<std::pair<uint32_t, int32_t>>{{TAG_ENABLE_ADMIN, 2},
                                                                              {TAG_TRANSMIT_UNMAPPED, 2},
                                                                              {TAG_AUTONEG, 2},
                                                                              {TAG_MDI_PINOUT, 2},
                                                                              {TAG_LINK_MATCH, 2},
                                                                              {TAG_ZONE_IFINDEX, 102007},
                                                                              {TAG_LIN, 3}})
        stored.push_back({l, tag, value});
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    // The previous source comes from splitting 102007 into chassis 1, slot 2, port 7. The
    // partner's 0x0F fills both the current and the previous byte, so the first comparison sees no
    // change.
    const struct {
        int32_t byte;
        uint32_t value;
    } bytes[] = {{RJ45_PMEM_ENABLE, 2},    {RJ45_PMEM_UNMAPPED, 2},      {RJ45_PMEM_MDI, 2},
                 {RJ45_PMEM_LINK_MATCH, 2}, {RJ45_PMEM_PREV_PORT, 7},     {RJ45_PMEM_PREV_SLOT, 2},
                 {RJ45_PMEM_PREV_CHASSIS, 1}, {RJ45_PMEM_LP_CURRENT, 0x0F}, {RJ45_PMEM_LP_PREVIOUS, 0x0F},
                 {RJ45_PMEM_LINK_PART_CAPAB, 0x0F}, {RJ45_PMEM_SERDES_AN, 1}, {RJ45_PMEM_ADMIN_LIN, 0}};
    for (const auto &b : bytes) {
        SCOPED_TRACE(b.byte);
        EXPECT_EQ(getReg(p->pmem, b.byte), b.value);
    }
    EXPECT_EQ(to_port(p)->autoneg, 2);
    uint32_t lin = 0;
    // The stored value 3 ends up as bit 1 in the card's PORT_LIN field, not in the port's own pmem
    // byte, which stays 0.
    EXPECT_EQ(bitGet(p->parent, PORT_LIN, 1, &lin, GET_OP_ADMIN), 0);
    EXPECT_EQ(lin, 1u);
    // No set-up on a card that kept its configuration.
    EXPECT_EQ(phy1->port(1).aux[0], 0);
}

}  // namespace
