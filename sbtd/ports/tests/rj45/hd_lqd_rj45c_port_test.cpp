// The copper ports of the RJ-45C card (board 583) in process against the
// kit's cross-connect chassis with RJ-45C cards in slots 1 and 2 and their
// VSC8664 model: the card's address byte, register pages, the reset that
// keeps the settings, the fiber mode, the mapping hooks, the PHY tables,
// the debug register access, plug-in, set-up and poll.
#include "sbtd/ports/hd_lqd_rj45c_port.h"

#include "sbtd/chassis/hd_lqd_rj45_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/modules/vsc8664.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "rj45_kit.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace rj45kit;
using vsc_access = sim_vsc8664::access_rec;

// Tags of the fiber settings, used in stored rows like the other tags. Their values are 32 bits
// wide while pmem keeps one byte each.
constexpr uint32_t RJC_TAG_FIBER_MODE = 0x40000059;
constexpr uint32_t RJC_TAG_FIBER_SPEED = 0x4000005D;
constexpr uint32_t RJC_TAG_FIBER_AUTONEG = 0x40000061;
// Writing this register selects the page that the following accesses see.
constexpr uint8_t RJC_PAGE_REG = 31;
constexpr uint32_t RJC_CARRIER = 0x60;

// (write, page, register) of an access, for sequences that leave out the
// page selections around every access.
using rjc_step = std::tuple<bool, uint8_t, uint8_t>;

// Fixture with an RJ-45C card in slot 1 and, by default, another in slot 2. Tests act through the
// port functions and then compare the PHY models' registers, their access logs and the bytes the
// card saw. Each test calls start() itself, so it can push stored rows first.
class HdLqdRj45cPort : public Rj45ChassisKit {
protected:
    // Another description for slot 2 may bring a card without this PHY model. vsc2 is then null,
    // which is why attach_models() asserts vsc1 only and clear_logs() tests the pointers.
    void start(const std::string &slot2 = R"({"slot": 2, "board_id": 583})") { start_chassis(583, slot2); }

    void attach_models(void) override
    {
        vsc1 = sim_vsc8664_of_slot(1);
        vsc2 = sim_vsc8664_of_slot(2);
        ASSERT_NE(vsc1, nullptr);
    }

    // The references to the models are dropped before the base class takes the chassis down, so
    // the fixture doesn't keep them alive beyond it.
    void TearDown() override
    {
        vsc1.reset();
        vsc2.reset();
        Rj45ChassisKit::TearDown();
    }

    void clear_logs(void)
    {
        // Clearing the log also loses the entry that selected the current card. The slot is
        // therefore remembered first, so that rj45_card_log() can assign the writes that follow; 0
        // keeps the earlier value.
        if (uint32_t s = rj45_selected_module())
            selected_at_clear = s;
        sim_log_clear();
        for (auto *v : {vsc1.get(), vsc2.get()})
            if (v)
                v->log.clear();
        testlog::clear();
    }

    // The bytes written to card register 51 of slot 1 since the last clear.
    std::vector<uint8_t> address_bytes(void)
    {
        std::vector<uint8_t> out;
        for (const auto &w : rj45_card_log(selected_at_clear))
            if (w.slot == 1 && w.reg == REG_WINDOW_ADDRESS)
                out.push_back(w.value);
        return out;
    }

    // The model's accesses of one port's PHY without the page selections.
    static std::vector<rjc_step> steps(const sim_vsc8664 &v, uint32_t p, bool be)
    {
        std::vector<rjc_step> out;
        for (const vsc_access &a : v.log)
            if (a.port == p && a.be == be && a.reg != RJC_PAGE_REG)
                out.emplace_back(a.write, a.page, a.reg);
        return out;
    }

    // The polling stop was released on every path.
    void expect_polling_on(const char *where)
    {
        SCOPED_TRACE(where);
        EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
        EXPECT_EQ(card(1)->bytes[HD_LQD_RJ45_REG_POLLING], HD_LQD_RJ45_POLLING_ON);
    }

    // Answers the published operational value, or -1000 if there is no such row or it has no
    // operational value. The row is held from get to put, so the value is copied out before the
    // put.
    static int32_t metamib_oper(element *e, uint32_t id)
    {
        metamib_row *row = metamib_table_get_row(element_ifindex(e), id);
        if (!row)
            return -1000;
        const int32_t v = row->oper.ops ? row->oper.d.i32 : -1000;
        metamib_table_put_row(row);
        return v;
    }

    std::shared_ptr<sim_vsc8664> vsc1, vsc2;
};

TEST(Rj45cTables, AddressesAndResolvedCodes)
{
    // The addresses run downwards: up to port 33 the samples fit 33 - port, so port 5 gives 28 and
    // port 33 gives 0. Port 36 gives 3, and 0 and 37 lie outside the range.
    EXPECT_EQ(rj45c_phy_address(1), 32);
    EXPECT_EQ(rj45c_phy_address(5), 28);
    EXPECT_EQ(rj45c_phy_address(33), 0);
    EXPECT_EQ(rj45c_phy_address(36), 3);
    EXPECT_EQ(rj45c_phy_address(0), -1);
    EXPECT_EQ(rj45c_phy_address(37), -1);
    // Index is the card's code, entry the common code. Codes 3 and 7 name no speed and become 255,
    // as does anything above 7, like the 200 below. The conversion is done in place and needs no
    // element.
    const uint8_t common[8] = {1, 3, 6, 255, 2, 5, 7, 255};
    for (uint8_t c = 0; c < 8; c++) {
        SCOPED_TRACE(c);
        uint8_t code = c;
        qcx_port_rj45c_elem_ops.phy_convert_hcd(nullptr, &code);
        EXPECT_EQ(code, common[c]);
    }
    uint8_t code = 200;
    qcx_port_rj45c_elem_ops.phy_convert_hcd(nullptr, &code);
    EXPECT_EQ(code, 255);
}

TEST_F(HdLqdRj45cPort, TheAddressByteNamesThePhyAndTheDirection)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p1 = port(1, 1), *p5 = port(1, 5);
    ASSERT_NE(p5, nullptr);
    clear_logs();
    ASSERT_EQ(rj45c_set_phy_reg(p1, RJ45C_PHY_FE, 0, 4, 0x21, 0x03, 0), 0);
    // The byte is 0x80 for a write, 0x40 for the back end, plus the PHY address. Port 1 has
    // address 32 (0x20), so a front-end write is 0xA0. It appears three times: page selection, the
    // register, the way back to the main page.
    EXPECT_EQ(address_bytes(), (std::vector<uint8_t>{0xA0, 0xA0, 0xA0}));
    EXPECT_EQ(vsc1->reg(1, false, 0, 4), 0x0321);
    clear_logs();
    uint8_t low = 0, high = 0;
    vsc1->set_reg(5, true, 0, 2, 0x0007);
    ASSERT_EQ(rj45c_get_phy_reg(p5, RJ45C_PHY_BE, 0, 2, &low, &high), 0);
    EXPECT_EQ(high << 8 | low, 0x0007);
    // Port 5 has address 28 (0x1C). Only the middle byte lacks 0x80, because selecting and
    // restoring the page are writes even when the register is read.
    EXPECT_EQ(address_bytes(), (std::vector<uint8_t>{0xDC, 0x5C, 0xDC}));
    clear_logs();
    ASSERT_EQ(rj45c_set_phy_reg(p1, RJ45C_PHY_BE, 0, 4, 0x00, 0x00, 0), 0);
    EXPECT_EQ(address_bytes(), (std::vector<uint8_t>{0xE0, 0xE0, 0xE0}));

    // A page: selected, the register, the main page back.
    clear_logs();
    vsc1->set_reg(1, false, 1, 19, 0x0123);
    ASSERT_EQ(rj45c_get_phy_reg(p1, RJ45C_PHY_FE, 1, 19, &low, &high), 0);
    EXPECT_EQ(high << 8 | low, 0x0123);
    // A record is port, back end, write, page, register, value. The selection is logged on page 0
    // and the way back on page 1, since each shows the page in force when it arrived.
    const std::vector<vsc_access> expected = {{1, false, true, 0, 31, 0x0001},
                                              {1, false, false, 1, 19, 0x0123},
                                              {1, false, true, 1, 31, 0x0000}};
    EXPECT_EQ(vsc1->log, expected);
    // Register 31 itself is left as selected.
    clear_logs();
    // Writing the main page back would overwrite the very register asked for, so only the
    // selection and the read take place.
    ASSERT_EQ(rj45c_get_phy_reg(p1, RJ45C_PHY_FE, 0x10, 31, &low, &high), 0);
    EXPECT_EQ(low, 0x10);
    EXPECT_EQ(vsc1->log.size(), 2u);
    // The read above left page 0x10 selected. Page 0 is put back so that later accesses find the
    // main registers.
    ASSERT_EQ(vsc8664_set_reg(p1, RJ45C_PHY_FE, 0, 31, 0, 0), 0);
}

TEST_F(HdLqdRj45cPort, ThePhyNumberIsChecked)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    uint8_t low = 0, high = 0;
    clear_logs();
    // A read needs exactly one PHY: 3 and -1 name none, and RJ45C_PHY_BOTH is valid for writes
    // only.
    EXPECT_EQ(rj45c_get_phy_reg(p, 3, 0, 0, &low, &high), -1);
    EXPECT_TRUE(testlog::contains("Get RJ45C Reg Error, LOC "));
    EXPECT_EQ(rj45c_get_phy_reg(p, -1, 0, 0, &low, &high), -1);
    EXPECT_EQ(rj45c_get_phy_reg(p, RJ45C_PHY_BOTH, 0, 0, &low, &high), -1);
    EXPECT_TRUE(testlog::contains("Can't read from more then one PHY at the time\n"));
    EXPECT_EQ(rj45c_set_phy_reg(p, 3, 0, 0, 0, 0, 0), -1);
    EXPECT_TRUE(testlog::contains("Set RJ45C Reg Error, LOC "));
    // The number is judged before the window is used, so not even a page selection has reached the
    // PHY.
    EXPECT_TRUE(vsc1->log.empty());

    // Both PHYs: the front end first.
    ASSERT_EQ(rj45c_set_phy_reg(p, RJ45C_PHY_BOTH, 0, 30, 0x34, 0x12, 0), 0);
    EXPECT_EQ(steps(*vsc1, 1, false), (std::vector<rjc_step>{{true, 0, 30}}));
    EXPECT_EQ(steps(*vsc1, 1, true), (std::vector<rjc_step>{{true, 0, 30}}));
    ASSERT_FALSE(vsc1->log.empty());
    EXPECT_FALSE(vsc1->log.front().be);
    EXPECT_EQ(vsc1->reg(1, true, 0, 30), 0x1234);
}

TEST_F(HdLqdRj45cPort, AFailedPageSelectionIsLoggedAndTheMainPageWrittenBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    uint8_t low = 0, high = 0;
    clear_logs();
    vsc1->nack = 2;  // the selection's flush tries twice
    EXPECT_EQ(rj45c_get_phy_reg(p, RJ45C_PHY_FE, 1, 19, &low, &high), -1);
    EXPECT_TRUE(testlog::contains("rj45c_get_phy_reg - LOC " + std::string(p->loc.text) +
                                  ": Can't set phy to desired space:1\n"));
    EXPECT_TRUE(vsc1->log.empty());  // nothing read

    clear_logs();
    vsc1->nack = 2;
    EXPECT_EQ(vsc8664_set_reg(p, RJ45C_PHY_FE, 1, 19, 0x08, 0x00), -1);
    EXPECT_TRUE(testlog::contains("vsc8664_set_reg - LOC " + std::string(p->loc.text) +
                                  ": Can't set phy to desired space:1\n"));
    // The register write is skipped, as it would land on the wrong page. Page 0 is still written,
    // in case the selection got through after all.
    EXPECT_EQ(vsc1->log, (std::vector<vsc_access>{{1, false, true, 0, 31, 0}}));

    // The way back fails: logged, the access's own answer stands.
    clear_logs();
    // nack_after lets two accesses pass, here the selection and the register, and the two refusals
    // then hit both tries of the way back.
    vsc1->nack_after = 2;
    vsc1->nack = 2;
    EXPECT_EQ(rj45c_get_phy_reg(p, RJ45C_PHY_FE, 1, 19, &low, &high), 0);
    EXPECT_TRUE(testlog::contains("rj45c_get_phy_reg - LOC " + std::string(p->loc.text) +
                                  ": Can't set phy back to main space\n"));
    clear_logs();
    vsc1->nack_after = 2;
    vsc1->nack = 2;
    EXPECT_EQ(vsc8664_set_reg(p, RJ45C_PHY_FE, 1, 19, 0x08, 0x00), 0);
    EXPECT_TRUE(testlog::contains("vsc8664_set_reg - LOC " + std::string(p->loc.text) +
                                  ": Can't set phy back to main space\n"));
    vsc1->nack = 0;
    vsc1->nack_after = 0;
    // The failed way back left page 1 selected, which has to be undone before the next case.
    ASSERT_EQ(vsc8664_set_reg(p, RJ45C_PHY_FE, 0, 31, 0, 0), 0);

    // A PHY that ignores page writes shows the main page to every access.
    vsc1->port(1).fe.ignore_page_writes = true;
    vsc1->set_reg(1, false, 0, 19, 0x0055);
    ASSERT_EQ(rj45c_get_phy_reg(p, RJ45C_PHY_FE, 1, 19, &low, &high), 0);
    EXPECT_EQ(high << 8 | low, 0x0055);
}

TEST_F(HdLqdRj45cPort, FiberModeResetsTheBackEndKeepingItsSettings)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    // Settings a plain reset would lose.
    vsc1->set_reg(1, true, 0, 4, 0x0DE1);
    vsc1->set_reg(1, true, 1, 19, 0x0123);
    metamib_arg v{};
    // 2 means fiber mode on, speed 1000 and negotiation on, depending on the setter. Each COMMIT
    // applies the whole configuration at once, so the log is cleared before the last one and holds
    // only that step.
    v.word = 2;
    ASSERT_EQ(hd_lqd_rj45c_set_fiber_mode(p, v, SET_OP_COMMIT), 0);
    ASSERT_EQ(hd_lqd_rj45c_set_fiber_speed(p, v, SET_OP_COMMIT), 0);
    const uint32_t resets = vsc1->resets;
    clear_logs();
    ASSERT_EQ(hd_lqd_rj45c_set_fiber_autoneg(p, v, SET_OP_COMMIT), 0);
    // A new mode takes effect through a reset, and the reset loses the PHY's settings. That is why
    // six registers, one of them on page 1, are read before it and written back after it.
    // Negotiation comes last, so that the restored register 0 can't undo it.
    const std::vector<rjc_step> expected = {
        {false, 0, 23},                                                                   // the mode
        {true, 0, 23},                                                                    // new mode
        {false, 0, 0},  {false, 0, 4}, {false, 0, 7}, {false, 0, 9}, {false, 0, 18}, {false, 1, 19},  // saved
        {true, 0, 0},                                                                     // reset
        {true, 0, 0},   {true, 0, 4},  {true, 0, 7},  {true, 0, 9},  {true, 0, 18},  {true, 1, 19},   // restored
        {false, 0, 0},  {true, 0, 0}};                                                    // negotiation on
    EXPECT_EQ(steps(*vsc1, 1, true), expected);
    EXPECT_EQ(vsc1->resets, resets + 1);
    // Bits 8 to 10 of register 23 hold the mode; 6 is 1000 with negotiation.
    EXPECT_EQ((vsc1->reg(1, true, 0, 23) >> 8) & 7, 6);
    EXPECT_EQ(vsc1->reg(1, true, 0, 0) & 0x1000, 0x1000);
    EXPECT_EQ(vsc1->reg(1, true, 0, 4), 0x0DE1);
    EXPECT_EQ(vsc1->reg(1, true, 1, 19), 0x0123);
    // The front end carries the copper link, which a change of the fiber side must not disturb.
    EXPECT_TRUE(steps(*vsc1, 1, false).empty());

    // Again: no mode write, register 0 rewritten.
    clear_logs();
    // The mode bits already match, so neither register 23 is written nor the PHY reset. A reset on
    // each call would drop the link for nothing.
    ASSERT_EQ(hd_lqd_rj45c_apply_fiber_config(p), 0);
    EXPECT_EQ(steps(*vsc1, 1, true), (std::vector<rjc_step>{{false, 0, 23}, {false, 0, 0}, {true, 0, 0}}));

    // Mode 1: bits 10-8 := 1, negotiation cleared once; a second time
    // writes nothing.
    v.word = 1;
    clear_logs();
    ASSERT_EQ(hd_lqd_rj45c_set_fiber_mode(p, v, SET_OP_COMMIT), 0);
    EXPECT_EQ((vsc1->reg(1, true, 0, 23) >> 8) & 7, 1);
    EXPECT_EQ(vsc1->reg(1, true, 0, 0) & 0x1000, 0);
    // The last back-end access is a write, the one that takes 0x1000 out of register 0.
    EXPECT_EQ(std::get<0>(steps(*vsc1, 1, true).back()), true);
    clear_logs();
    ASSERT_EQ(hd_lqd_rj45c_apply_fiber_config(p), 0);
    // Without negotiation register 0 is written only if the bit is still set, so the second call
    // consists of two reads.
    EXPECT_EQ(steps(*vsc1, 1, true), (std::vector<rjc_step>{{false, 0, 23}, {false, 0, 0}}));
    expect_polling_on("fiber");
}

TEST_F(HdLqdRj45cPort, TheFiberTableGivesEachModeItsNegotiation)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 2);
    // Speed and negotiation count only in mode 2. There 1000 gives 6 with negotiation and 2
    // without, and 100 gives 7 and never negotiates in this table. A value outside the known ones
    // gives 0, and any mode other than 2 in the table counts as disabled and gives 1.
    const struct {
        const char *name;
        uint8_t mode, speed, autoneg;
        uint16_t bits;
        bool negotiates;
    } cases[] = {{"disabled", 1, 2, 2, 1, false},    {"100", 2, 1, 2, 7, false},
                 {"1000 no AN", 2, 2, 1, 2, false},  {"1000 AN", 2, 2, 2, 6, true},
                 {"1000 odd AN", 2, 2, 9, 0, false}, {"odd speed", 2, 5, 2, 0, false},
                 {"stored 258", 0, 2, 2, 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes are set directly in pmem, past the setters, so that odd values reach the
        // function too.
        rj45_set_pmem(p, RJ45C_PMEM_FIBER_MODE, c.mode);
        rj45_set_pmem(p, RJ45C_PMEM_FIBER_SPEED, c.speed);
        rj45_set_pmem(p, RJ45C_PMEM_FIBER_AUTONEG, c.autoneg);
        ASSERT_EQ(hd_lqd_rj45c_apply_fiber_config(p), 0);
        EXPECT_EQ((vsc1->reg(2, true, 0, 23) >> 8) & 7, c.bits);
        EXPECT_EQ((vsc1->reg(2, true, 0, 0) & 0x1000) != 0, c.negotiates);
    }
}

TEST_F(HdLqdRj45cPort, AFailedSaveReadLeavesThePhyUnreset)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    const uint32_t resets = vsc1->resets;
    clear_logs();
    // Selection, write, way back, the first save's selection; then its read
    // fails on both tries.
    vsc1->nack_after = 4;
    vsc1->nack = 2;
    // The last argument asks for the reset with saved settings. The register itself is already
    // written (0x0600) when the save fails, but the reset must not follow, as there would be
    // nothing to restore from.
    EXPECT_EQ(rj45c_set_phy_reg(p, RJ45C_PHY_BE, 0, 23, 0x00, 0x06, 1), -1);
    EXPECT_EQ(vsc1->resets, resets);
    EXPECT_EQ(vsc1->reg(1, true, 0, 23), 0x0600);
    // A failed first read of the fiber configuration stops it too.
    vsc1->nack_after = 1;
    vsc1->nack = 2;
    EXPECT_EQ(hd_lqd_rj45c_apply_fiber_config(p), -1);
    EXPECT_EQ(vsc1->resets, resets);
    vsc1->nack = 0;
    vsc1->nack_after = 0;
    expect_polling_on("save read");
}

TEST_F(HdLqdRj45cPort, FiberSettersStoreOnlyAtCommitAndRestore)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 3);
    metamib_arg v{};
    v.word = 2;
    clear_logs();
    // The early stages answer 0 and change nothing: pmem keeps the default 1 and the PHY sees no
    // access.
    for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_CACHE}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(hd_lqd_rj45c_set_fiber_mode(p, v, op), 0);
        EXPECT_EQ(getReg(p->pmem, RJ45C_PMEM_FIBER_MODE), 1u);
    }
    EXPECT_TRUE(vsc1->log.empty());
    // Restoring the default leaves 2 in pmem without any PHY access; unlike COMMIT, it doesn't
    // apply the configuration.
    EXPECT_EQ(hd_lqd_rj45c_set_fiber_speed(p, v, SET_OP_RESTORE_DEFAULT), 0);
    EXPECT_EQ(getReg(p->pmem, RJ45C_PMEM_FIBER_SPEED), 2u);
    EXPECT_TRUE(vsc1->log.empty());
    EXPECT_EQ(hd_lqd_rj45c_set_fiber_mode(p, v, SET_OP_COMMIT), 0);
    EXPECT_EQ(getReg(p->pmem, RJ45C_PMEM_FIBER_MODE), 2u);
    EXPECT_FALSE(vsc1->log.empty());
    // 258 would alias 2 in the byte: it is stored as 0.
    v.word = 258;
    EXPECT_EQ(hd_lqd_rj45c_set_fiber_mode(p, v, SET_OP_COMMIT), 0);
    EXPECT_EQ(getReg(p->pmem, RJ45C_PMEM_FIBER_MODE), 0u);
    // A stored 0 is treated like mode 1, so the fiber side is disabled rather than enabled by the
    // 2 in the low byte of 258.
    EXPECT_EQ((vsc1->reg(3, true, 0, 23) >> 8) & 7, 1);
    // -1 is 0xFFFFFFFF as an unsigned word. It doesn't fit the byte either and is stored as 0.
    v.word = static_cast<uint32_t>(-1);
    EXPECT_EQ(hd_lqd_rj45c_set_fiber_autoneg(p, v, SET_OP_COMMIT), 0);
    EXPECT_EQ(getReg(p->pmem, RJ45C_PMEM_FIBER_AUTONEG), 0u);
    // A failed PHY answers the failure.
    vsc1->nack = -1;
    v.word = 2;
    EXPECT_EQ(hd_lqd_rj45c_set_fiber_mode(p, v, SET_OP_COMMIT), -1);
    vsc1->nack = 0;
    expect_polling_on("setters");
}

TEST_F(HdLqdRj45cPort, ThePollPublishesTheFiberSettings)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 4);
    // Mode 1 hides the other two: speed and negotiation are published as 0 although pmem holds 2
    // for both. In mode 2 they are published as stored.
    rj45_set_pmem(p, RJ45C_PMEM_FIBER_MODE, 1);
    rj45_set_pmem(p, RJ45C_PMEM_FIBER_SPEED, 2);
    rj45_set_pmem(p, RJ45C_PMEM_FIBER_AUTONEG, 2);
    ASSERT_EQ(hd_lqd_rj45c_port_poll(p), 0);
    EXPECT_EQ(metamib_oper(p, 22), 1);
    EXPECT_EQ(metamib_oper(p, 23), 0);
    EXPECT_EQ(metamib_oper(p, 24), 0);
    rj45_set_pmem(p, RJ45C_PMEM_FIBER_MODE, 2);
    rj45_set_pmem(p, RJ45C_PMEM_FIBER_SPEED, 1);
    ASSERT_EQ(hd_lqd_rj45c_port_poll(p), 0);
    EXPECT_EQ(metamib_oper(p, 22), 2);
    EXPECT_EQ(metamib_oper(p, 23), 1);
    EXPECT_EQ(metamib_oper(p, 24), 2);
}

TEST_F(HdLqdRj45cPort, TheZoneHookConfiguresTheSourcePort)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The hook is called for the destination port but works on the source, so the results are
    // looked for in vsc2 and vsc1 must stay untouched.
    element *p = port(1, 1), *src = port(2, 1);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(vsc2, nullptr);
    const location from = rj45_loc(2, 1);
    clear_logs();
    EXPECT_EQ(hd_lqd_rj45c_zone_mapping_config(p, &from, SET_OP_CACHE), 0);
    EXPECT_TRUE(vsc2->log.empty());

    // Whether the source has a source of its own decides three bits. Without one, 0x8000 is set in
    // register 29 of page 1, 0x0008 in register 23 and 0x0020 in the back end's register 0. 0x1000
    // comes on top for fiber mode 2 with negotiation 2: 0x0160 becomes 0x1160.
    const struct {
        const char *name;
        uint32_t zone;
        uint8_t mode, autoneg;
        uint16_t r29, r23, r0;
    } cases[] = {{"no zone, copper", 0, 1, 2, 0x8040, 0x050C, 0x0160},
                 {"no zone, fiber AN", 0, 2, 2, 0x8040, 0x050C, 0x1160},
                 {"zone, fiber AN", 101001, 2, 2, 0x0040, 0x0504, 0x1140},
                 {"zone, fiber no AN", 101001, 2, 1, 0x0040, 0x0504, 0x0140}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        to_port(src)->src_ifindex = c.zone;
        rj45_set_pmem(src, RJ45C_PMEM_FIBER_MODE, c.mode);
        rj45_set_pmem(src, RJ45C_PMEM_FIBER_AUTONEG, c.autoneg);
        clear_logs();
        EXPECT_EQ(hd_lqd_rj45c_zone_mapping_config(p, &from, SET_OP_COMMIT), 0);
        EXPECT_EQ(vsc2->reg(1, false, 1, 29), c.r29);
        EXPECT_EQ(vsc2->reg(1, false, 0, 23), c.r23);
        EXPECT_EQ(vsc2->reg(1, true, 0, 0), c.r0);
        EXPECT_TRUE(vsc1->log.empty());
    }
    // Back to no source, because the steps below expect the 0x050C that belongs to it.
    to_port(src)->src_ifindex = 0;

    // A failed step is logged and the next ones run.
    clear_logs();
    // Only the first step's page selection fails. Its failure doesn't show in the answer, which is
    // still 0; the log line is the only trace.
    vsc2->nack = 2;
    EXPECT_EQ(hd_lqd_rj45c_zone_mapping_config(p, &from, SET_OP_COMMIT), 0);
    EXPECT_TRUE(testlog::contains("Writing to zone_port Reg:29E in Loc:" + std::string(src->loc.text) + " Failed\n"));
    EXPECT_EQ(vsc2->reg(1, false, 0, 23), 0x050C);
    // With each access refused, the answer is -1, and the later steps have still been tried and
    // logged.
    vsc2->nack = -1;
    EXPECT_EQ(hd_lqd_rj45c_zone_mapping_config(p, &from, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("Writing to zone_port Reg:23 in Loc:"));
    EXPECT_TRUE(testlog::contains("Writing to zone_port Reg:0 in Loc:"));
    vsc2->nack = 0;

    // A port number the card doesn't have and a slot without a card both end in -1.
    const location nowhere = rj45_loc(2, 40), empty_slot = rj45_loc(4, 1);
    EXPECT_EQ(hd_lqd_rj45c_zone_mapping_config(p, &nowhere, SET_OP_COMMIT), -1);
    EXPECT_EQ(hd_lqd_rj45c_zone_mapping_config(p, &empty_slot, SET_OP_COMMIT), -1);
    expect_polling_on("zone hook");
}

TEST_F(HdLqdRj45cPort, TheOwnPortHookConfiguresTheMappedPort)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 6);
    // 0x1160 has both bits the hook has to tell apart: 0x0020 must go and negotiation 0x1000 must
    // stay, giving 0x1140.
    vsc1->set_reg(6, true, 0, 0, 0x1160);
    clear_logs();
    EXPECT_EQ(hd_lqd_rj45c_mapping_config(p, SET_OP_CHECK), 0);
    EXPECT_TRUE(vsc1->log.empty());
    EXPECT_EQ(hd_lqd_rj45c_mapping_config(p, SET_OP_COMMIT), 0);
    EXPECT_EQ(vsc1->reg(6, false, 1, 29), 0x0040);
    EXPECT_EQ(vsc1->reg(6, false, 0, 23), 0x0504);
    EXPECT_EQ(vsc1->reg(6, true, 0, 0), 0x1140);

    // Each failed step is logged; the ones after it still run.
    vsc1->set_reg(6, false, 0, 23, 0);
    clear_logs();
    vsc1->nack = 2;
    EXPECT_EQ(hd_lqd_rj45c_mapping_config(p, SET_OP_COMMIT), 0);
    EXPECT_TRUE(testlog::contains("Writing to Reg:2E in Loc:" + std::string(p->loc.text) + " Failed\n"));
    EXPECT_EQ(vsc1->reg(6, false, 0, 23), 0x0504);
    clear_logs();
    vsc1->nack = -1;
    EXPECT_EQ(hd_lqd_rj45c_mapping_config(p, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("Writing to Reg:23 in Loc:"));
    // Register 0 is changed by reading it first, so with a dead PHY the failure is logged for the
    // read.
    EXPECT_TRUE(testlog::contains("Reading from Reg:0 in Loc:"));
    vsc1->nack = 0;
    expect_polling_on("own hook");
}

TEST_F(HdLqdRj45cPort, MappingThroughTheCarrierPortRunsBothHooks)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 7);
    rj45_store_int(rj45_loc(1, 7), 348, 102003);
    {
        ro_tree_write_locked lock;
        ASSERT_EQ(hd_lqd_port_set_zone_ifindex(port(1, 7, ro_tree), 102003, SET_OP_CACHE), 0);
    }
    clear_logs();
    ASSERT_EQ(hd_lqd_port_set_zone_ifindex(p, 102003, SET_OP_COMMIT), 0);
    // The source 1.2.3 has no source of its own.
    EXPECT_EQ(vsc2->reg(3, false, 1, 29), 0x8040);
    EXPECT_EQ(vsc2->reg(3, false, 0, 23), 0x050C);
    EXPECT_EQ(vsc2->reg(3, true, 0, 0), 0x0160);
    // The port itself now has a source, so it gets the mapped values 0x0040 and 0x0504, while the
    // source above got those for a port without one.
    EXPECT_EQ(vsc1->reg(7, false, 1, 29), 0x0040);
    EXPECT_EQ(vsc1->reg(7, false, 0, 23), 0x0504);
    EXPECT_EQ(vsc1->reg(7, true, 0, 0) & 0x0020, 0);
    expect_polling_on("mapping");
}

TEST_F(HdLqdRj45cPort, SpeedAndDuplexComeFromTheCardsCode)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 9);
    const rj45_phy_ops *ops = to_port(p)->phy_ops;
    ASSERT_EQ(ops, &qcx_port_rj45c_elem_ops);
    // The low two bits of the code give the speed and bit 2 the duplex: code 6 is speed 4 (1000)
    // with duplex 3 (full). Codes 3 and 7 have no speed, so both getters answer 1.
    const int32_t speed[8] = {2, 3, 4, 1, 2, 3, 4, 1};
    const int32_t duplex[8] = {2, 2, 2, 1, 3, 3, 3, 1};
    for (uint8_t c = 0; c < 8; c++) {
        SCOPED_TRACE(c);
        vsc1->set_code(9, c);
        // The getters answer from what the last poll brought, so each new code needs one.
        poll_system();
        int32_t s = 0, d = 0;
        EXPECT_EQ(ops->phy_get_speed(p, &s), 0);
        EXPECT_EQ(ops->phy_get_duplex(p, &d), 0);
        EXPECT_EQ(s, speed[c]);
        EXPECT_EQ(d, duplex[c]);
    }
    vsc1->set_partner(9, 0x0F, 2);
    poll_system();
    uint8_t pause = 0;
    EXPECT_EQ(ops->phy_get_lp_pause(p, &pause), 0);
    EXPECT_EQ(pause, 2);
}

TEST_F(HdLqdRj45cPort, PortSettingsReachTheFrontEndPhy)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 10);
    const PortOps *ops = to_port(p)->port_ops;
    // Both RJ-45 cards share these port operations; phy_ops leads them to the right PHY.
    ASSERT_EQ(ops, &hd_lqd_rj45_port_ops);
    const struct {
        const char *name;
        int32_t value;
        uint16_t r18_bit7, r19_bits;
    } mdi[] = {{"mdi", 2, 0x80, 0x8}, {"mdix", 3, 0x80, 0xC}, {"auto-sense", 4, 0x00, 0x0}};
    for (const auto &c : mdi) {
        SCOPED_TRACE(c.name);
        // With 0x00FF as the start, only bits 2 and 3 may change: the mask leaves 0x00F3, and MDI
        // adds 0x8 to make 0x00FB. A setter that touched its neighbours would show here.
        vsc1->set_reg(10, false, 1, 19, 0x00FF);
        ASSERT_EQ(ops->setMDIPinout(p, c.value, SET_OP_COMMIT), 0);
        EXPECT_EQ(vsc1->reg(10, false, 0, 18) & 0x80, c.r18_bit7);
        EXPECT_EQ(vsc1->reg(10, false, 1, 19), 0x00F3 | c.r19_bits);
    }

    // The three settings build on each other: 0x1140 becomes 0x3100 at 100 Mbps, 0x3000 at half
    // duplex and 0x2000 with negotiation off.
    vsc1->set_reg(10, false, 0, 0, 0x1140);
    ASSERT_EQ(ops->setSpeed(p, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(vsc1->reg(10, false, 0, 0), 0x3100);
    ASSERT_EQ(ops->setDuplex(p, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(vsc1->reg(10, false, 0, 0), 0x3000);
    ASSERT_EQ(ops->setAutoNegotiation(p, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(vsc1->reg(10, false, 0, 0), 0x2000);

    // The advertisement, then a restart of the negotiation.
    MIB_OctetString *os = MIB_Array_malloc(1);
    ASSERT_NE(os, nullptr);
    os->cur_len = 1;
    os->data[0] = 0x30;
    clear_logs();
    EXPECT_EQ(ops->setAutoNegAd(p, os, SET_OP_COMMIT), 0);
    free(os);
    // 0x30 offers gigabit only: the 10/100 bits of register 4 are clear and both gigabit bits of
    // register 9 are set.
    EXPECT_EQ(vsc1->reg(10, false, 0, 4) & 0x01E0, 0);
    EXPECT_EQ(vsc1->reg(10, false, 0, 9) & 0x0300, 0x0300);
    ASSERT_FALSE(vsc1->log.empty());
    // The last entry in the log is the way back to the main page, so the restart is the one before
    // it.
    const vsc_access restart = vsc1->log[vsc1->log.size() - 2];
    EXPECT_EQ(restart.reg, 0);
    EXPECT_EQ(restart.value & 0x0200, 0x0200);
    EXPECT_TRUE(testlog::contains("RJ-C: port "));
    EXPECT_TRUE(testlog::contains("- Restarted Auto Negotiation (22,0)"));

    // Transmitter: register 18 bit 15, shown in the card's status.
    ASSERT_EQ(ops->setEnable(p, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(vsc1->reg(10, false, 0, 18) & 0x8000, 0x8000);
    ASSERT_EQ(qcx_port_rj45c_elem_ops.phy_set_tx_disable(p, 0), 0);
    EXPECT_EQ(vsc1->reg(10, false, 0, 18) & 0x8000, 0);

    vsc1->nack = -1;
    EXPECT_EQ(ops->setSpeed(p, 3, SET_OP_COMMIT), -1);
    EXPECT_EQ(ops->setMDIPinout(p, 2, SET_OP_COMMIT), 0);  // the setter answers 0 whatever the PHY did
    EXPECT_EQ(qcx_port_rj45c_elem_ops.phy_restart_autoneg(p), -1);
    // These two answer nothing that could be checked. They are called with a dead PHY so that the
    // polling check at the end covers their failure paths as well.
    qcx_port_rj45c_elem_ops.phy_update_autoneg_ad(p);
    qcx_port_rj45c_elem_ops.phy_write_autoneg_ad(p);
    vsc1->nack = 0;
    expect_polling_on("settings");
}

TEST_F(HdLqdRj45cPort, DebugAccessShowsThePageAndStaysInRange)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    // dev picks the PHY, 0 for the front end and 1 for the back end. Four registers from 30 reach
    // 1e and 1f, then 0x20 ends the dump with -1.
    reg_request r = {.bank = 0, .reg = 30, .value = 4, .dev = 0, .sel = 1};
    clear_logs();
    EXPECT_EQ(p->ops->get_reg(p, &r), -1);
    EXPECT_TRUE(testlog::contains("***** Main register space\n"));
    EXPECT_TRUE(testlog::contains("FE PHY - Reg:1e, Data:"));
    EXPECT_TRUE(testlog::contains("FE PHY - Reg:1f, Data:0\n"));
    EXPECT_TRUE(testlog::contains("Start address:20 is out of VSC8664 range\n"));
    r = {.bank = 0, .reg = 32, .value = 1, .dev = 1, .sel = 1};
    EXPECT_EQ(p->ops->get_reg(p, &r), -1);
    r = {.bank = 0, .reg = 3, .value = 0, .dev = 1, .sel = 1};
    EXPECT_EQ(p->ops->get_reg(p, &r), 0);
    clear_logs();
    r = {.bank = 0, .reg = 0, .value = 1, .dev = 1, .sel = 1};
    EXPECT_EQ(p->ops->get_reg(p, &r), 0);
    EXPECT_TRUE(testlog::contains("BE PHY - Reg:0, Data:"));
    // A PHY position of 2 is refused with -1 in each of these banks.
    for (uint32_t bank : {0u, 3u, 7u}) {
        SCOPED_TRACE(bank);
        clear_logs();
        r = {.bank = bank, .reg = 0, .value = 1, .dev = 2, .sel = 1};
        EXPECT_EQ(p->ops->get_reg(p, &r), -1);
        EXPECT_TRUE(testlog::contains("Can't find phy position: 2 in Loc:"));
    }

    // A dump doesn't select a page. It shows the registers of whatever page the PHY is on, and the
    // heading, taken from register 31, tells the reader which one that is.
    const struct {
        uint16_t page;
        const char *text;
    } pages[] = {{1, "***** Extended register space\n"},
                 {0x10, "***** GPIO register space\n"},
                 {5, "***** Unknown register space - check configuration!!!\n"}};
    for (const auto &pg : pages) {
        SCOPED_TRACE(pg.text);
        vsc1->set_reg(1, true, 0, 31, pg.page);
        clear_logs();
        r = {.bank = 0, .reg = 31, .value = 1, .dev = 1, .sel = 1};
        EXPECT_EQ(p->ops->get_reg(p, &r), 0);
        EXPECT_TRUE(testlog::contains(pg.text));
    }
    // Debug writes land at the page the PHY shows.
    vsc1->set_reg(1, true, 0, 31, 1);
    clear_logs();
    // With page 1 selected, register 19 (0x13) is the extended one, and 0x0104 must arrive there
    // and not on the main page.
    r = {.bank = 0, .reg = 19, .value = 0x0104, .dev = 1, .sel = 1};
    EXPECT_EQ(p->ops->set_reg(p, &r), 0);
    EXPECT_TRUE(testlog::contains("***** Extended register space\n"));
    EXPECT_TRUE(testlog::contains("BE PHY - Writing 104 to Reg:13 in Loc:"));
    EXPECT_EQ(vsc1->reg(1, true, 1, 19), 0x0104);
    // Page 0 again, or the back end would keep showing the extended registers.
    vsc1->set_reg(1, true, 0, 31, 0);
    r.dev = 0;
    EXPECT_EQ(p->ops->set_reg(p, &r), 0);
    EXPECT_TRUE(testlog::contains("FE PHY - Writing 104 to Reg:13 in Loc:"));
    r.dev = 2;
    EXPECT_EQ(p->ops->set_reg(p, &r), -1);
    EXPECT_TRUE(testlog::contains("Please select FE_PHY or BE_PHY\n"));
    r = {.bank = 0, .reg = 0, .value = 0x1140, .dev = 0, .sel = 1};
    vsc1->nack = -1;
    EXPECT_EQ(p->ops->set_reg(p, &r), -1);
    EXPECT_TRUE(testlog::contains("Writing 1140 to Reg:0 in Loc:" + std::string(p->loc.text) + " Failed\n"));
    // The page can't be read either, so the heading says unknown. Failed reads don't change the
    // answer of 0, while the failed write above answered -1.
    r = {.bank = 0, .reg = 0, .value = 2, .dev = 0, .sel = 1};
    EXPECT_EQ(p->ops->get_reg(p, &r), 0);
    EXPECT_TRUE(testlog::contains("***** Unknown register space"));
    vsc1->nack = 0;
    clear_logs();
    r.bank = 5;
    EXPECT_EQ(p->ops->set_reg(p, &r), 0);
    EXPECT_EQ(p->ops->get_reg(p, &r), 0);
    EXPECT_EQ(testlog::count("Can't find the requested register in Loc:"), 2);
    expect_polling_on("debug");
}

TEST_F(HdLqdRj45cPort, ShortReadsOfTheWindowFailEveryPath)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    sim_named n{};
    // The fault is put on the bus of slot 1's card, not into the PHY model, so the window's own
    // registers fail.
    ASSERT_TRUE(sim_find_named("slot 1/fpga", &n));
    // Both bytes start at 0xAA, so a 0 in low comes from the failed read clearing it.
    uint8_t low = 0xAA, high = 0xAA;
    sim_short(n.bus, RJC_CARRIER, 1, 1000);
    EXPECT_EQ(rj45c_get_phy_reg(p, RJ45C_PHY_FE, 0, 0, &low, &high), -1);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(hd_lqd_rj45c_apply_fiber_config(p), -1);
    EXPECT_NE(hd_lqd_rj45c_mapping_config(p, SET_OP_COMMIT), 0);
    // Set-up answers 0 even though its accesses fail, unlike the fiber configuration, which passes
    // the failure on.
    EXPECT_EQ(hd_lqd_rj45c_port_hardware_setup(p), 0);
    sim_faults_clear(n.bus, RJC_CARRIER);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
    EXPECT_EQ(card(1)->bytes[HD_LQD_RJ45_REG_POLLING], HD_LQD_RJ45_POLLING_ON);
}

TEST_F(HdLqdRj45cPort, PlugInAndSetUpOfAFreshCard)
{
    // Port 2 has its own values for all three settings. Port 3's 258 doesn't fit a byte and must
    // come up as 0, just as the setter stores it. Port 1 has no rows and shows the defaults 1, 2
    // and 1.
    stored.push_back({rj45_loc(1, 2), RJC_TAG_FIBER_MODE, 2});
    stored.push_back({rj45_loc(1, 2), RJC_TAG_FIBER_SPEED, 1});
    stored.push_back({rj45_loc(1, 2), RJC_TAG_FIBER_AUTONEG, 2});
    stored.push_back({rj45_loc(1, 3), RJC_TAG_FIBER_MODE, 258});
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    EXPECT_EQ(to_port(p)->driver, &hd_lqd_rj45c_port_driver);
    EXPECT_EQ(to_port(p)->port_ops, &hd_lqd_rj45_port_ops);
    EXPECT_EQ(to_port(p)->phy_ops, &qcx_port_rj45c_elem_ops);
    EXPECT_TRUE(p->flags & ELEM_XP_MAPPING);
    ASSERT_EQ(p->pmem->nregs, RJ45_PMEM_REGS);
    EXPECT_EQ(getReg(p->pmem, RJ45_PMEM_WANTED_ADV), 0x6Fu);
    EXPECT_EQ(getReg(p->pmem, RJ45C_PMEM_FIBER_MODE), 1u);
    EXPECT_EQ(getReg(p->pmem, RJ45C_PMEM_FIBER_SPEED), 2u);
    EXPECT_EQ(getReg(p->pmem, RJ45C_PMEM_FIBER_AUTONEG), 1u);
    element *p2 = port(1, 2), *p3 = port(1, 3);
    EXPECT_EQ(getReg(p2->pmem, RJ45C_PMEM_FIBER_MODE), 2u);
    EXPECT_EQ(getReg(p2->pmem, RJ45C_PMEM_FIBER_SPEED), 1u);
    EXPECT_EQ(getReg(p2->pmem, RJ45C_PMEM_FIBER_AUTONEG), 2u);
    EXPECT_EQ(getReg(p3->pmem, RJ45C_PMEM_FIBER_MODE), 0u);
    EXPECT_EQ(p->ops->post_restore, nullptr);
    // The list of variables ends with id 0, which is checked along with the four ids before it.
    const uint32_t ids[] = {22, 23, 24, 25, 0};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(p->ops->metamib_vars[i].id, ids[i]);
    EXPECT_EQ(p->ops->metamib_vars[0].type, 9u);

    // Set-up, on a port whose PHYs start from their power-on values.
    const uint32_t q = 5;
    element *pq = port(1, q);
    // start() has already set this port up. The registers are put back by hand on both PHYs, so
    // the results below come from the direct call.
    for (bool be : {false, true})
        for (uint8_t r : {18, 23, 24, 29, 30})
            vsc1->set_reg(q, be, 0, r, r == 18 ? 0x8000 : 0);
    vsc1->set_reg(q, true, 0, 0, 0x1140);
    clear_logs();
    EXPECT_EQ(hd_lqd_rj45c_port_hardware_setup(pq), 0);
    // Bit 15 switches the transmitter off. Set-up clears it, so this card's port comes up lit,
    // whereas the BCM5464 card leaves its transmitter off until a setting asks for it.
    EXPECT_EQ(vsc1->reg(q, false, 0, 18) & 0x8000, 0);
    EXPECT_EQ((vsc1->reg(q, false, 0, 23) >> 8) & 7, 5);
    // Fiber mode is 1 by default, so the back end gets mode 1, and its register 0 loses
    // negotiation: 0x1140 becomes 0x0140.
    EXPECT_EQ((vsc1->reg(q, true, 0, 23) >> 8) & 7, 1);
    EXPECT_EQ(vsc1->reg(q, true, 0, 0), 0x0140);
    EXPECT_EQ(vsc1->reg(q, false, 0, 24) & 0x20, 0x20);
    EXPECT_EQ(vsc1->reg(q, true, 0, 24) & 0x20, 0x20);
    EXPECT_EQ(vsc1->reg(q, false, 0, 30), 0x841F);
    EXPECT_EQ(vsc1->reg(q, false, 0, 29), 0x00DD);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
}

class HdLqdRj45cMarkedCard : public HdLqdRj45cPort {
protected:
    // Called during start() before the first poll, when plug-in hasn't yet looked at the card. The
    // mark and the partner's abilities must be there by then.
    void before_first_poll(void) override
    {
        HdLqdRj45cPort::before_first_poll();
        card(1)->bytes[3] = 0xC0;  // the card kept its configuration
        vsc1->set_partner(1, 0x0F, 0);
    }
};

TEST_F(HdLqdRj45cMarkedCard, PlugInPicksUpWhereTheLastRunLeftWithoutSetUp)
{
    const location l = rj45_loc(1, 1);
    // 348 and 280 are the tags of the zone ifindex and of LIN, as named in the RJ-45 card's test.
    // 102007 splits into chassis 1, slot 2, port 7.
    stored.push_back({l, 348, 102007});
    stored.push_back({l, 280, 3});
    stored.push_back({l, RJC_TAG_FIBER_MODE, 2});
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    // The source and the fiber mode come from the stored rows, the partner's 0x0F from the PHY. It
    // fills the current and the previous byte alike, so the restart doesn't look like a change.
    const struct {
        int32_t byte;
        uint32_t value;
    } bytes[] = {{RJ45_PMEM_PREV_PORT, 7},       {RJ45_PMEM_PREV_SLOT, 2},
                 {RJ45_PMEM_PREV_CHASSIS, 1},    {RJ45_PMEM_LP_CURRENT, 0x0F}, {RJ45_PMEM_LP_PREVIOUS, 0x0F},
                 {RJ45_PMEM_LINK_PART_CAPAB, 0x0F}, {RJ45_PMEM_ADMIN_LIN, 0},  {RJ45C_PMEM_FIBER_MODE, 2}};
    for (const auto &b : bytes) {
        SCOPED_TRACE(b.byte);
        EXPECT_EQ(getReg(p->pmem, b.byte), b.value);
    }
    uint32_t lin = 0;
    // The stored 3 becomes bit 1 in the card's PORT_LIN field, while the port's own ADMIN_LIN byte
    // stays 0.
    EXPECT_EQ(bitGet(p->parent, PORT_LIN, 1, &lin, GET_OP_ADMIN), 0);
    EXPECT_EQ(lin, 1u);
    // No set-up on a card that kept its configuration.
    EXPECT_EQ(vsc1->reg(2, false, 0, 30), 0);
    EXPECT_EQ(vsc1->reg(2, false, 0, 29), 0);
}

}  // namespace
