// The protocol-selectable carrier ports against the kit's card models: the
// multi-rate CDR, 8-port XFP, 8G Fibre Channel, 10G multi-rate and QSFP
// members on a generic SFP carrier card (they take the member's driver),
// and the IC protocol match on the 36-port IC card with its CDR model.
#include "sbtd/ports/hd_lqd_proto.h"
#include "sbtd/ports/hd_lqd_100fx_port.h"

#include "sbtd/chassis/hd_lqd_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "simhw/modules/bcm5464_window.h"
#include "simhw/modules/hd_lqd_proxy.h"
#include "simhw/modules/vsc8228.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t PP_SFP_SLOT = 1;  // generic SFP card with the VSC8228 window
constexpr int32_t PP_IC_SLOT = 2;   // 36-port IC card

// One recorded call of the chassis bypass hook; the element argument is dropped, so tests compare
// slot, port, value and set op.
struct pp_bypass_call {
    int32_t slot, port, value;
    int set_op;
};
// Filled in call order by the hook below. It is global because the hook is a plain function
// pointer with no context argument, so SetUp has to empty it for each test.
std::vector<pp_bypass_call> pp_bypass_calls;

// Answers 0, so the driver under test takes the bypass change as done and carries on with its
// remaining steps.
int pp_record_bypass(element *, int32_t slot, int32_t port, int32_t value, int set_op)
{
    pp_bypass_calls.push_back({slot, port, value, set_op});
    return 0;
}

class HdLqdProtoPorts : public KitTest {
protected:
    void SetUp() override
    {
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3,
                      "slots": [)" + slot1() + R"(,
                                {"slot": 2, "board_id": 679},
                                {"slot": 3, "board_id": 457}]})");
        // A failed ASSERT inside build_kit returns from that helper alone; without this check
        // SetUp would start the daemon on a half-built kit.
        if (HasFatalFailure())
            return;
        start_daemon();
        poll_system();
        publish_copy();
        pp_bypass_calls.clear();
        // The hook goes in after the daemon has started and polled, so bypass calls made during
        // bring-up are not recorded and the tests can count from zero.
        to_chassis(chassis_e())->ch_info.bypass_bp_cdr = pp_record_bypass;
        sim_named carrier{};
        ASSERT_TRUE(sim_find_named("carrier1", &carrier));
        // Kept for sim_nack, which needs the bus number to make a transfer of the carrier card
        // fail.
        bus = carrier.bus;
    }

    // The card in slot 1: by default a generic SFP card with the CDR and
    // PHY windows, whose ports the tests give the driver they exercise.
    virtual std::string slot1(void) const
    {
        // Called from SetUp and not from a constructor, so the virtual call reaches the override
        // of a derived fixture and each fixture can choose its own card.
        return R"({"slot": 1, "board_id": 449, "revision": 1,
                   "model": {"name": "hd_lqd_sfp_card", "cdr": 1, "phys": 1}})";
    }

    // The ifindex is 100000 + slot * 1000 + port, so slot 1 port 4 is 101004. A null tree means
    // the poller's tree; a test that wants the published copy passes ro_tree. The result can be
    // null when the slot has no such port.
    element *port(int32_t slot, int32_t n, element_tree *tree = nullptr)
    {
        location loc;
        loc_from_ifindex(&loc, static_cast<uint32_t>(100000 + slot * 1000 + n));
        return GetPortAt(tree ? tree : poller_tree, &loc);
    }

    // Changes driver, port_ops and ops together, because the daemon reaches a port through all
    // three and a mix would run functions of two drivers. The driver's plug-in is not run here; a
    // test that depends on it calls it itself. A missing port comes back as null, untouched.
    element *with_driver(int32_t slot, int32_t n, const port_driver *d)
    {
        element *p = port(slot, n);
        if (p) {
            to_port(p)->driver = d;
            to_port(p)->port_ops = d->port_ops;
            p->ops = d->elem_ops;
        }
        return p;
    }

    uint32_t field(int32_t slot, uint32_t func, int32_t n)
    {
        // Starts at a value the tests never expect, so a bitGet that fails without storing
        // anything cannot pass for a field of 0.
        uint32_t v = 99;
        EXPECT_EQ(bitGet(slot_at(slot), func, n, &v, GET_OP_OPER), 0);
        return v;
    }

    uint8_t card_reg(int32_t slot, uint32_t reg)
    {
        sim_named named{};
        EXPECT_TRUE(sim_find_named("slot " + std::to_string(slot) + "/fpga", &named));
        // Reads the model's memory directly, without a bus transfer: the log stays as it was, and
        // a value still waiting in the card's output image does not show until it is flushed.
        return dynamic_cast<sim_memory *>(named.placement->device.get())->bytes[reg];
    }

    // The card RAM holds one code byte per port, counted from 0, so port 7 is byte 6. The 0xEE
    // start value keeps a failed read from looking like an empty code.
    uint8_t ram_code(int32_t slot, int32_t n)
    {
        uint8_t code = 0xEE;
        EXPECT_EQ(hd_lqd_slot_read_fpga_ram_byte(slot_at(slot), 1, static_cast<uint32_t>(n - 1), &code), 0);
        return code;
    }

    // The answer is a bit string with bit 0 as the top bit of the first byte: protocol n is byte n
    // / 8, mask 0x80 >> (n % 8). Protocol 44 is therefore 0x08 in byte 5. A getter that fails
    // gives an empty vector, which matches none of the expected ten-byte lists.
    std::vector<uint8_t> caps(element *p)
    {
        MIB_OctetString *c = MIB_Array_malloc(10);
        std::vector<uint8_t> out;
        if (to_port(p)->port_ops->getProtoCapabilities(p, c, GET_OP_OPER) == 0)
            out.assign(c->data, c->data + c->cur_len);
        free(c);
        return out;
    }

    uint32_t bus = 0;
};

// Protocol 55 turns the port's timer field on and 44 turns it off again, so the second set also
// proves that the field is cleared and not merely left alone.
TEST_F(HdLqdProtoPorts, MultiRateCdrPortsSetTheTimerOnlyForTheRetimer)
{
    element *p = with_driver(PP_SFP_SLOT, 4, &hd_lqd_sfp_mr_cdr_port_driver);
    sim_vsc8228 *cdr = sim_hd_lqd_card_cdr(PP_SFP_SLOT);
    ASSERT_NE(cdr, nullptr);
    ASSERT_EQ(hd_lqd_sfp_mr_cdr_port_set_protocol(p, 55, SET_OP_COMMIT), 0);
    EXPECT_EQ(field(PP_SFP_SLOT, PORT_TIMER_CTRL, 4), 1u);
    ASSERT_EQ(hd_lqd_sfp_mr_cdr_port_set_protocol(p, 44, SET_OP_COMMIT), 0);
    EXPECT_EQ(field(PP_SFP_SLOT, PORT_PROTOCOL, 4), 1u);
    EXPECT_EQ(field(PP_SFP_SLOT, PORT_TIMER_CTRL, 4), 0u);
    // Guards the index size() - 2 below, which would wrap around on an empty list.
    ASSERT_GE(cdr->writes.size(), 6u);
    EXPECT_EQ(cdr->writes[cdr->writes.size() - 2].value, 0xA0);  // 0x24 of Gigabit Ethernet
    int32_t value = 0;
    EXPECT_EQ(hd_lqd_sfp_mr_cdr_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 44);
    // 12 is missing from the capability list checked at the end (2, 19, 44, 53, 55), so it is
    // refused already at the check stage.
    EXPECT_EQ(hd_lqd_sfp_mr_cdr_port_set_protocol(p, 12, SET_OP_CHECK), CSL_REFUSED);

    // A CDR that cannot be programmed leaves the card fields alone.
    cdr->stuck_busy = true;
    // The protocol field still holds the 1 that protocol 44 stored, which shows that the CDR is
    // programmed before the card fields change. Reversing that order would leave the card
    // reporting a protocol its CDR does not run.
    EXPECT_EQ(hd_lqd_sfp_mr_cdr_port_set_protocol(p, 19, SET_OP_COMMIT), -1);
    EXPECT_EQ(field(PP_SFP_SLOT, PORT_PROTOCOL, 4), 1u);
    EXPECT_EQ(caps(p), (std::vector<uint8_t>{0x20, 0x00, 0x10, 0x00, 0x00, 0x08, 0x05, 0x00, 0x00, 0x00}));
}

// The members whose checks need their card's own record and bit table.
class HdLqdProto555 : public HdLqdProtoPorts {
protected:
    std::string slot1(void) const override { return R"({"slot": 1, "board_id": 555})"; }
};

class HdLqdProto565 : public HdLqdProtoPorts {
protected:
    std::string slot1(void) const override { return R"({"slot": 1, "board_id": 565})"; }
};

class HdLqdProto592 : public HdLqdProtoPorts {
protected:
    std::string slot1(void) const override { return R"({"slot": 1, "board_id": 592})"; }
};

// The cache stage changes the published copy without any bus traffic, and the commit on the
// poller's port then carries the value towards the card. Protocol 61 is field value 3 in both.
TEST_F(HdLqdProto555, EightPortXfpSetsItsFieldAtCacheOnTheCopyOnly)
{
    ASSERT_NE(port(PP_SFP_SLOT, 3), nullptr);
    ASSERT_EQ(to_port(port(PP_SFP_SLOT, 3))->driver, &hd_lqd_xfp_mr_port_driver);
    {
        // The copy is modified here, so the write lock is held for the whole block; it is released
        // before the commit on the poller's tree.
        ro_tree_write_locked lock;
        element *copy = port(PP_SFP_SLOT, 3, ro_tree);
        ASSERT_NE(copy, nullptr);
        sim_log_clear();
        EXPECT_EQ(hd_lqd_xfp_mr_port_set_protocol(copy, 61, SET_OP_CACHE), 0);
        EXPECT_TRUE(sim_log().empty());
        uint32_t v = 0;
        // Read as the admin value, since the cached setting has not reached the hardware.
        EXPECT_EQ(bitGet(copy->parent, PORT_PROTOCOL, 3, &v, GET_OP_ADMIN), 0);
        EXPECT_EQ(v, 3u);
    }
    element *p = with_driver(PP_SFP_SLOT, 3, &hd_lqd_xfp_mr_port_driver);
    ASSERT_EQ(hd_lqd_xfp_mr_port_set_protocol(p, 61, SET_OP_COMMIT), 0);
    EXPECT_EQ(field(PP_SFP_SLOT, PORT_PROTOCOL, 3), 3u);
    ASSERT_EQ(generic_reg_flush(slot_at(PP_SFP_SLOT)), 0);
    // The commit leaves the value in the output image and the flush sends it. Port 3 has the two
    // bits at shift 4 of register 40.
    EXPECT_EQ((card_reg(PP_SFP_SLOT, 40) >> 4) & 3, 3);
    int32_t value = 0;
    EXPECT_EQ(hd_lqd_xfp_mr_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 61);
    EXPECT_EQ(hd_lqd_xfp_mr_port_set_protocol(p, 2, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(caps(p), (std::vector<uint8_t>{0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x20, 0x04, 0x00, 0x00}));
}

TEST_F(HdLqdProto565, FibreChannelRateBitsGoOutAtTheNextFlush)
{
    ASSERT_EQ(to_port(port(PP_SFP_SLOT, 5))->driver, &hd_lqd_8g_fc_port_driver);
    element *p5 = with_driver(PP_SFP_SLOT, 5, &hd_lqd_8g_fc_port_driver);
    element *p21 = with_driver(PP_SFP_SLOT, 21, &hd_lqd_8g_fc_port_driver);
    element *card = slot_at(PP_SFP_SLOT);
    EXPECT_EQ(hd_lqd_8g_fc_port_set_protocol(p5, 12, SET_OP_COMMIT), CSL_REFUSED);
    // Both registers start with 0x40 set outside the two rate bits, to show that a rate change
    // keeps its neighbours: 0x40 becomes 0x43 for protocol 49, and 0x43 becomes 0x40 for protocol
    // 2.
    setReg(card->pout, 94, 0x40);
    setReg(card->pout, 112, 0x43);
    ASSERT_EQ(generic_reg_flush(card), 0);
    ASSERT_EQ(hd_lqd_8g_fc_port_set_protocol(p5, 49, SET_OP_COMMIT), 0);
    ASSERT_EQ(hd_lqd_8g_fc_port_set_protocol(p21, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(card_reg(PP_SFP_SLOT, 94), 0x40);  // not flushed yet
    ASSERT_EQ(generic_reg_flush(card), 0);
    EXPECT_EQ(card_reg(PP_SFP_SLOT, 94), 0x43);
    EXPECT_EQ(card_reg(PP_SFP_SLOT, 112), 0x40);
    int32_t value = 0;
    EXPECT_EQ(hd_lqd_8g_fc_port_get_protocol(p5, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 49);
    // Changed in the output image without a flush: the card still holds 0x43, yet the getter
    // fails, so it decodes the image. Rate bits 01 stand for neither protocol, and the answer is
    // an error instead of a guess.
    setReg(card->pout, 94, 0x41);
    EXPECT_EQ(hd_lqd_8g_fc_port_get_protocol(p5, &value, GET_OP_OPER), -1);
    EXPECT_EQ(caps(p21), (std::vector<uint8_t>{0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}));
}

// One commit has three effects that must agree: rate bits in register 96, the RAM code and the
// backplane CDR bypass. Protocol 12 gives 3, code 2 and bypass 0; protocol 2 gives 0, code 1 and
// bypass 1. The getter works from the RAM code, so a code of 0 is an error.
TEST_F(HdLqdProto592, TenGigMultiRateWritesRateRamCodeAndBypass)
{
    ASSERT_EQ(to_port(port(PP_SFP_SLOT, 7))->driver, &hd_lqd_10g_mr_port_driver);
    element *p = with_driver(PP_SFP_SLOT, 7, &hd_lqd_10g_mr_port_driver);
    element *card = slot_at(PP_SFP_SLOT);
    int32_t value = 0;
    ASSERT_EQ(hd_lqd_slot_ram_write_byte(card, 1, 6, 0), 0);  // the restored protocol is gone
    EXPECT_EQ(hd_lqd_10g_mr_port_get_protocol(p, &value, GET_OP_OPER), -1);
    ASSERT_EQ(hd_lqd_10g_mr_port_set_protocol(p, 12, SET_OP_COMMIT), 0);
    ASSERT_EQ(generic_reg_flush(card), 0);
    EXPECT_EQ(card_reg(PP_SFP_SLOT, 96) & 3, 3);
    EXPECT_EQ(ram_code(PP_SFP_SLOT, 7), 2);
    ASSERT_EQ(pp_bypass_calls.size(), 1u);
    EXPECT_EQ(pp_bypass_calls[0].slot, PP_SFP_SLOT);
    EXPECT_EQ(pp_bypass_calls[0].port, 7);
    EXPECT_EQ(pp_bypass_calls[0].value, 0);
    EXPECT_EQ(hd_lqd_10g_mr_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 12);

    ASSERT_EQ(hd_lqd_10g_mr_port_set_protocol(p, 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(generic_reg_flush(card), 0);
    EXPECT_EQ(card_reg(PP_SFP_SLOT, 96) & 3, 0);
    EXPECT_EQ(ram_code(PP_SFP_SLOT, 7), 1);
    ASSERT_EQ(pp_bypass_calls.size(), 2u);
    EXPECT_EQ(pp_bypass_calls[1].value, 1);
    EXPECT_EQ(caps(p), (std::vector<uint8_t>{0x20, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// The bus is the poller's for good: an RPC thread reading the protocol of a
// RAM-code port answers the code the poller read or wrote last, never the
// card's RAM (an access there stopped the daemon).
TEST_F(HdLqdProto592, OffThePollerTheKeptRamCodeAnswers)
{
    element *p = with_driver(PP_SFP_SLOT, 7, &hd_lqd_10g_mr_port_driver);
    element *card = slot_at(PP_SFP_SLOT);
    int32_t value = 0;
    // Running the plug-in drops the code kept from bring-up, so the read off the poller that
    // follows has nothing to answer with and fails.
    hd_lqd_port_plugin(p);
    mark_poller_thread(false);
    EXPECT_EQ(hd_lqd_10g_mr_port_get_protocol(p, &value, GET_OP_OPER), -1);  // not read yet
    mark_poller_thread(true);
    ASSERT_EQ(hd_lqd_10g_mr_port_set_protocol(p, 12, SET_OP_COMMIT), 0);
    // RAM now holds code 1 (protocol 2) while the kept code is still 2 (protocol 12). The two
    // differ on purpose, so each read below tells which source it used.
    ASSERT_EQ(hd_lqd_slot_ram_write_byte(card, 1, 6, 1), 0);  // behind the driver's back
    mark_poller_thread(false);
    EXPECT_EQ(hd_lqd_10g_mr_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 12);
    mark_poller_thread(true);
    // A read on the poller goes to the RAM and also refreshes the kept code, which is why the next
    // read off the poller answers 2 and no longer 12.
    EXPECT_EQ(hd_lqd_10g_mr_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 2);
    mark_poller_thread(false);
    EXPECT_EQ(hd_lqd_10g_mr_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 2);
    // The thread mark outlives the reads above, so it is put back before the fixture is torn down.
    mark_poller_thread(true);
}

TEST_F(HdLqdProtoPorts, QsfpPortsWriteTheirCodeAtCommitAndKeepTheirSettings)
{
    element *p = with_driver(PP_SFP_SLOT, 9, &hd_lqd_qsfp_port_driver);
    // The cache stage must leave the card's RAM alone: the code stays 0 here and becomes 3 at the
    // commit.
    ASSERT_EQ(hd_lqd_qsfp_port_set_protocol(p, 39, SET_OP_CACHE), 0);
    EXPECT_EQ(ram_code(PP_SFP_SLOT, 9), 0);
    ASSERT_EQ(hd_lqd_qsfp_port_set_protocol(p, 39, SET_OP_COMMIT), 0);
    EXPECT_EQ(ram_code(PP_SFP_SLOT, 9), 3);
    int32_t value = 0;
    EXPECT_EQ(hd_lqd_qsfp_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 39);
    EXPECT_EQ(caps(p), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));

    // The plug-in keeps the stored enable and transmit-unmapped settings.
    {
        ro_tree_write_locked lock;
        ASSERT_EQ(csl_integer_set(&p->loc, 278, 2, SET_OP_COMMIT, nullptr), 0);
        ASSERT_EQ(csl_integer_set(&p->loc, 345, 2, SET_OP_COMMIT, nullptr), 0);
    }
    // Cleared first, so that finding the flag set afterwards proves the plug-in set it.
    p->flags &= ~ELEM_XP_MAPPING;
    setReg(p->pmem, HD_LQD_PMEM_I2C_SPEED, 0);  // as a new port record's image holds it
    hd_lqd_qsfp_port_plugin(p);
    EXPECT_TRUE(p->flags & ELEM_XP_MAPPING);
    ASSERT_NE(p->pmem, nullptr);
    EXPECT_EQ(p->pmem->nregs, 9);
    // Registers 0 and 1 of the port's pmem hold the two settings stored above; both were set to 2,
    // so a plug-in that reset them would show here.
    EXPECT_EQ(getReg(p->pmem, 0), 2u);
    EXPECT_EQ(getReg(p->pmem, 1), 2u);
    // The I2C speed nobody set reads as the default it reports, normal (3).
    value = 0;
    EXPECT_EQ(to_port(p)->port_ops->getI2CSpeed(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(to_port(p)->port_ops->getI2CSpeed(p, &value, GET_OP_DEFAULT), 0);
    EXPECT_EQ(value, 3);
}

// Each protocol has its own ordered list of PHY register writes, compared entry by entry. The
// second case starts from the state the first one left, so the order of the table matters.
TEST_F(HdLqdProtoPorts, HundredFxPortsSwitchThePhyAndItsSelectBit)
{
    element *p = with_driver(PP_SFP_SLOT, 5, &hd_lqd_100fx_port_driver);
    element *card = slot_at(PP_SFP_SLOT);
    sim_bcm5464_window *phys = sim_hd_lqd_card_phys(PP_SFP_SLOT);
    ASSERT_NE(phys, nullptr);
    setReg(card->pout, 52, 0x1C);
    ASSERT_EQ(generic_reg_flush(card), 0);
    EXPECT_EQ(hd_lqd_100fx_port_set_protocol(p, 44, SET_OP_COMMIT), CSL_REFUSED);
    struct {
        int32_t protocol;
        uint8_t select;
        std::vector<std::pair<uint8_t, uint16_t>> phy;  // register, value
    } const cases[] = {
        {33, 0x03, {{28, 0x8810}, {24, 0x0502}, {24, 0x0430}, {0, 0x2100}}},
        {2, 0x13, {{0, 0x0C00}, {24, 0x0522}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        phys->writes.clear();
        ASSERT_EQ(hd_lqd_100fx_port_set_protocol(p, c.protocol, SET_OP_COMMIT), 0);
        // Read without a flush by the test: the setter flushes the select register itself. Between
        // the two cases the register differs in bit 0x10 alone, the bit of port 5.
        EXPECT_EQ(card_reg(PP_SFP_SLOT, 52), c.select);
        ASSERT_EQ(phys->writes.size(), c.phy.size());
        for (size_t i = 0; i < c.phy.size(); i++) {
            // PHY addresses count from 0, so port 5 is PHY 4.
            EXPECT_EQ(phys->writes[i].phy, 4);
            EXPECT_EQ(phys->writes[i].reg, c.phy[i].first);
            EXPECT_EQ(phys->writes[i].value, c.phy[i].second);
        }
        int32_t value = 0;
        EXPECT_EQ(hd_lqd_100fx_port_get_protocol(p, &value, GET_OP_OPER), 0);
        EXPECT_EQ(value, c.protocol);
    }

    // One PHY write: three flushes, the data bytes in one.
    sim_log_clear();
    // The value is passed as high byte, then low byte, but goes out low byte first: 0x8810 is
    // logged as 0x10, 0x88 at offset 102. The register number 28 (0x1C) goes to 100 before it, and
    // 101 is written last, once register number and data are in place.
    ASSERT_EQ(hd_lqd_100fx_port_bcm5464_write_regs(p, 28, 0x88, 0x10), 0);
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> card_writes;
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && e.dev == 0x60 && (e.flags & I2C_F_WRITE) && e.offset >= 100)
            card_writes.push_back({e.offset, e.bytes});
    EXPECT_EQ(card_writes, (std::vector<std::pair<int32_t, std::vector<uint8_t>>>{
                               {100, {0x1C}}, {102, {0x10, 0x88}}, {101, {0x44}}}));
    EXPECT_EQ(caps(p), (std::vector<uint8_t>{0x20, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

class HdLqdIcMatch : public HdLqdProtoPorts {
protected:
    // The backing memory of one IC port's CDR. Tests preset and inspect registers here without
    // adding transfers to the log.
    sim_memory *cdr(int32_t n)
    {
        sim_named named{};
        EXPECT_TRUE(sim_find_named("slot 2/cdr" + std::to_string(n), &named));
        return dynamic_cast<sim_memory *>(named.placement->device.get());
    }

    // Writes of card register 1 and of the CDR of the log, in order.
    std::vector<std::string> selects_and_cdr_writes(void)
    {
        std::vector<std::string> out;
        for (const sim_log_entry &e : sim_log()) {
            if (e.kind != 'I' || !(e.flags & I2C_F_WRITE))
                continue;
            if (e.dev == 0x60 && e.offset == 1)
                out.push_back("sel " + std::to_string(e.bytes[0]));
            else if (e.dev == 0x24)
                out.push_back("cdr " + std::to_string(e.offset) + "=" + std::to_string(e.bytes[0]));
        }
        return out;
    }

    // The source port 1.1.n, its card taken for board `board`.
    location source(int32_t n, int32_t board)
    {
        element *card = slot_at(PP_SFP_SLOT);
        card->_idc = board;
        card->idc = board;
        return port(PP_SFP_SLOT, n)->loc;
    }
};

// For board 451 the source's card decides the protocol. The presets show which bits change:
// register 14 goes from 0xFF to 0xC7, losing 0x38, and register 24 from 0x30 to 0x04.
TEST_F(HdLqdIcMatch, ANinePortXfpSourceGivesQuarterTenGig)
{
    element *ic = port(PP_IC_SLOT, 3);
    ASSERT_NE(ic, nullptr);
    cdr(3)->bytes[14] = 0xFF;
    cdr(3)->bytes[24] = 0x30;
    const location src = source(1, 451);
    sim_log_clear();
    ASSERT_EQ(hd_lqd_ic_port_match_protocol(ic, &src), 0);
    EXPECT_EQ(cdr(3)->bytes[14], 0xC7);
    EXPECT_EQ(cdr(3)->bytes[24], 0x04);  // the old mode's rate bits are gone
    // Port 3 is selected with 13 and deselected with 0 around each access, so the CDR is never
    // left on the bus between steps. The first two pairs enclose no write; the writes of 14 (199
    // is 0xC7) and 24 follow.
    EXPECT_EQ(selects_and_cdr_writes(),
              (std::vector<std::string>{"sel 13", "sel 0", "sel 13", "sel 0", "sel 13", "cdr 14=199", "sel 0",
                                        "sel 13", "cdr 24=4", "sel 0"}));
    EXPECT_EQ(ram_code(PP_IC_SLOT, 3), 18);
    ASSERT_EQ(pp_bypass_calls.size(), 1u);
    EXPECT_EQ(pp_bypass_calls[0].value, 1);
    EXPECT_EQ(pp_bypass_calls[0].set_op, SET_OP_COMMIT);
}

TEST_F(HdLqdIcMatch, OtherSourcesGiveTheirOwnProtocol)
{
    element *ic = port(PP_IC_SLOT, 5);
    element *xfp = with_driver(PP_SFP_SLOT, 2, &hd_lqd_xfp_mr_port_driver);
    // Here the source port's own protocol decides: 12 becomes IC code 21 with the bypass off,
    // unlike the 451 card, which gave code 18 with the bypass on.
    ASSERT_EQ(hd_lqd_xfp_mr_port_set_protocol(xfp, 12, SET_OP_COMMIT), 0);
    const location src = source(2, 555);
    ASSERT_EQ(hd_lqd_ic_port_match_protocol(ic, &src), 0);
    EXPECT_EQ(ram_code(PP_IC_SLOT, 5), 21);
    EXPECT_EQ(cdr(5)->bytes[14], 0x20);
    ASSERT_EQ(pp_bypass_calls.size(), 1u);
    EXPECT_EQ(pp_bypass_calls[0].value, 0);

    // 50 has no IC row.
    ASSERT_EQ(hd_lqd_xfp_mr_port_set_protocol(xfp, 50, SET_OP_COMMIT), 0);
    testlog::clear();
    EXPECT_EQ(hd_lqd_ic_port_match_protocol(ic, &src), -1);
    EXPECT_EQ(testlog::count("Port:1.2.5, can't set protocol"), 1);

    // Another IC port needs nothing; a vanished source fails.
    sim_log_clear();
    const location ic_src = port(PP_IC_SLOT, 6)->loc;
    EXPECT_EQ(hd_lqd_ic_port_match_protocol(ic, &ic_src), 0);
    EXPECT_TRUE(selects_and_cdr_writes().empty());
    location gone;
    // Ifindex 101040 is slot 1 port 40, where the tree has no port.
    loc_from_ifindex(&gone, 101040);
    EXPECT_EQ(hd_lqd_ic_port_match_protocol(ic, &gone), -1);
}

// The match is not called directly: committing the mapping to ifindex 101002, slot 1 port 2, has
// to trigger it. The source's protocol must be set first, because it is read at that moment.
TEST_F(HdLqdIcMatch, AMappingCommittedOnTheIcCardMatchesItsSource)
{
    element *xfp = with_driver(PP_SFP_SLOT, 2, &hd_lqd_xfp_mr_port_driver);
    ASSERT_EQ(hd_lqd_xfp_mr_port_set_protocol(xfp, 12, SET_OP_COMMIT), 0);
    element *ic = port(PP_IC_SLOT, 8);
    ASSERT_EQ(hd_lqd_port_set_zone_ifindex(ic, 101002, SET_OP_COMMIT), 0);
    EXPECT_EQ(ram_code(PP_IC_SLOT, 8), 21);
    EXPECT_EQ(cdr(8)->bytes[24], 0x20);
    ASSERT_EQ(pp_bypass_calls.size(), 1u);
    EXPECT_EQ(pp_bypass_calls[0].port, 8);
    EXPECT_EQ(pp_bypass_calls[0].value, 0);
}

TEST_F(HdLqdIcMatch, ACdrRegisterThatCannotBeReadIsNotWritten)
{
    element *ic = port(PP_IC_SLOT, 7);
    // 0x81 lies outside the bits the match changes in either register, so whatever else appears
    // afterwards was put there by the match.
    cdr(7)->bytes[14] = 0x81;
    cdr(7)->bytes[24] = 0x81;
    const location src = source(1, 451);
    // Fails just the first transfer to the CDR, the read of register 14. That register is then
    // left unwritten, since its other bits are unknown, while register 24 is still read and
    // updated from 0x81 to 0x85. The overall result is nevertheless -1.
    sim_nack(bus, 0x24, 1);
    EXPECT_EQ(hd_lqd_ic_port_match_protocol(ic, &src), -1);
    EXPECT_EQ(cdr(7)->bytes[14], 0x81);
    EXPECT_EQ(cdr(7)->bytes[24], 0x85);
    EXPECT_EQ(card_reg(PP_IC_SLOT, 1), 0);  // the CDR is off the bus again
}

// The mapping type is fixed: each of the four get operations answers 7, without any setting having
// been stored, and the set to 3 is refused at the check stage.
TEST_F(HdLqdIcMatch, IcPortsAreInterChassisLinks)
{
    element *ic = with_driver(PP_IC_SLOT, 1, &hd_lqd_ic_port_driver);
    for (int op : {GET_OP_DEFAULT, GET_OP_ADMIN, GET_OP_OPER, GET_OP_JUMPER}) {
        SCOPED_TRACE(op);
        int32_t value = 0;
        EXPECT_EQ(hd_lqd_ic_port_get_mapping_type(ic, &value, op), 0);
        EXPECT_EQ(value, 7);
    }
    EXPECT_EQ(hd_lqd_ic_port_set_mapping_type(ic, 3, SET_OP_CHECK), CSL_REFUSED);
}

}  // namespace
