// Link match of two copper ports mapped to each other, against the kit's
// RJ-45 cards and their BCM5464 model: the stable-reading rule, a mismatch
// corrected until the pair is in step with LIN held off, the cases that end
// early, the first poll after a marked plug-in, and a pair on two cards.
#include "sbtd/ports/rj45_phy.h"

#include "sbtd/chassis/hd_lqd_rj45_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/ports/hd_lqd_rj45c_port.h"
#include "simhw/modules/bcm5464.h"
#include "rj45_kit.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using namespace rj45kit;

constexpr uint8_t ADDRESS_PORT2 = 34;
constexpr int32_t PAGE2_BYTES = 96;
constexpr int32_t REG_PHY_STATUS = 59;  // + port

class HdLqdRj45LinkMatch : public Rj45KitTest {
protected:
    // Ports 1.a.x and 1.b.y, mapped both ways.
    void pair(int32_t slot_a, int32_t a, int32_t slot_b, int32_t b)
    {
        map(slot_a, a, 100000 + slot_b * 1000 + b);
        map(slot_b, b, 100000 + slot_a * 1000 + a);
    }

    sim_bcm5464 &phy(uint32_t slot) { return slot == 1 ? *phy1 : *phy2; }

    // The card's poll, as far as link match reads it: the page-2 copy and
    // the PHY status registers from the model.
    void sync(uint32_t slot)
    {
        phy(slot).mirror();
        auto f = card(slot);
        element *c = slot_at(static_cast<int32_t>(slot));
        for (int32_t r = 0; r < PAGE2_BYTES; r++)
            __setReg(c->pmem, r, f->phy_page[r]);
        for (int32_t n = 1; n <= 36; n++)
            __setReg(c->pout, REG_PHY_STATUS + n, f->bytes[REG_PHY_STATUS + n]);
    }

    // A port's accepted partner reading, as after earlier evaluations.
    void accept_partner(element *e, uint8_t lp)
    {
        for (int32_t b : {RJ45_PMEM_LINK_PART_CAPAB, RJ45_PMEM_LP_CURRENT, RJ45_PMEM_LP_PREVIOUS})
            setReg(e->pmem, b, lp);
    }

    void set_lin(element *e, uint32_t on) { bitSet(e->parent, PORT_LIN, e->id, on, SET_OP_COMMIT); }

    uint32_t lin(element *e)
    {
        uint32_t v = 0;
        bitGet(e->parent, PORT_LIN, e->id, &v, GET_OP_ADMIN);
        return v;
    }

    uint32_t byte(element *e, int32_t n) { return getReg(e->pmem, n); }
};

TEST_F(HdLqdRj45LinkMatch, APartnerReadingMustHoldForTwoEvaluations)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *a = port(1, 1), *b = port(1, 2);
    pair(1, 1, 1, 2);
    update_pmem_prev_zone(a, 101002);
    phy1->set_partner(1, 0x0F, 0);
    phy1->set_resolved(2, 7, false);
    phy1->port(1).restarted = true;
    sync(1);
    clear_log();
    testlog::clear();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    EXPECT_EQ(testlog::count("prev!=current\n"), 1);
    EXPECT_EQ(byte(a, RJ45_PMEM_LP_PREVIOUS), 0x0Fu);
    EXPECT_EQ(byte(a, RJ45_PMEM_FAKE_LINK_UP), 1u);
    // The same reading again, without a restart: the pending evaluation goes on.
    phy1->port(1).restarted = false;
    sync(1);
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    EXPECT_EQ(testlog::count("prev!=current\n"), 1);
    EXPECT_TRUE(testlog::contains("Auto_neg of mapped port wasn't completed\n"));
    EXPECT_EQ(byte(a, RJ45_PMEM_LINK_PART_CAPAB), 0x0Fu);
    EXPECT_TRUE(phy_writes().empty());
    EXPECT_EQ(byte(b, RJ45_PMEM_MY_RESTART), 0u);
}

TEST_F(HdLqdRj45LinkMatch, AMismatchIsCorrectedAndLinComesBackTenPollsAfter)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *a = port(1, 1), *b = port(1, 2);
    pair(1, 1, 1, 2);
    update_pmem_prev_zone(a, 101002);
    update_pmem_prev_zone(b, 101001);
    phy1->scripted = true;
    phy1->set_partner(1, 0x0F, 0);  // resolves 100 full (5)
    phy1->set_partner(2, 0x6F, 0);  // resolves 1000 full (7)
    accept_partner(a, 0x0F);
    accept_partner(b, 0x6F);
    set_lin(a, 1);
    set_lin(b, 1);
    ASSERT_EQ(byte(a, RJ45_PMEM_WANTED_ADV), 0x6Fu);
    ASSERT_EQ(byte(b, RJ45_PMEM_AUTO_NEG_ADV), 0x6Fu);
    phy1->port(1).restarted = true;
    sync(1);
    clear_log();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);

    // Only port 2 is re-advertised what port 1's link can use, and restarted.
    const auto writes = phy_writes();
    ASSERT_FALSE(writes.empty());
    for (const auto &w : writes)
        EXPECT_EQ(w.address, ADDRESS_PORT2);
    EXPECT_EQ(writes.back().reg, 0);
    EXPECT_EQ(byte(b, RJ45_PMEM_AUTO_NEG_ADV), 0x0Fu);
    EXPECT_EQ(phy1->advert_abilities(2), 0x0F);
    EXPECT_EQ(phy1->port(2).gig & 0x0300, 0);
    EXPECT_EQ(byte(b, RJ45_PMEM_MY_RESTART), 1u);
    EXPECT_EQ(byte(a, RJ45_PMEM_MY_RESTART), 0u);
    for (element *p : {a, b}) {
        EXPECT_EQ(lin(p), 0u);
        EXPECT_EQ(byte(p, RJ45_PMEM_ADMIN_LIN), 1u);
    }
    EXPECT_EQ(phy1->port(2).resolved, 5);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);

    // Port 2 came back at 100 full: in step; port 2 advertises all again.
    phy1->port(1).restarted = true;
    phy1->port(2).restarted = false;
    sync(1);
    testlog::clear();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    EXPECT_TRUE(testlog::contains("START ---------------------------\n"));
    EXPECT_TRUE(testlog::contains("END ---------------------------\n"));
    EXPECT_EQ(phy1->advert_abilities(2), 0x6F);
    EXPECT_EQ(byte(b, RJ45_PMEM_AUTO_NEG_ADV), 0x6Fu);
    EXPECT_EQ(byte(a, RJ45_PMEM_LIN_COUNTDOWN), 10u);
    EXPECT_EQ(byte(b, RJ45_PMEM_LIN_COUNTDOWN), 10u);

    phy1->port(1).restarted = false;
    sync(1);
    for (int poll = 1; poll <= 10; poll++) {
        SCOPED_TRACE(poll);
        EXPECT_EQ(lin(a), 0u);
        EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    }
    EXPECT_EQ(lin(a), 1u);
    EXPECT_EQ(byte(a, RJ45_PMEM_ADMIN_LIN), 0u);
    EXPECT_EQ(testlog::count("ENABLE LIN\n"), 1);
}

TEST_F(HdLqdRj45LinkMatch, DisabledLinkMatchStillEndsTheCountdown)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *a = port(1, 1);
    pair(1, 1, 1, 2);
    setReg(a->pmem, RJ45_PMEM_LINK_MATCH, 2);
    setReg(a->pmem, RJ45_PMEM_LIN_COUNTDOWN, 1);
    setReg(a->pmem, RJ45_PMEM_ADMIN_LIN, 1);
    set_lin(a, 0);
    phy1->port(1).restarted = true;
    sync(1);
    testlog::clear();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    EXPECT_EQ(lin(a), 1u);
    EXPECT_EQ(byte(a, RJ45_PMEM_LIN_COUNTDOWN), 0u);
    EXPECT_TRUE(testlog::contains("ENABLE LIN\n"));
    EXPECT_FALSE(testlog::contains("START"));
}

TEST_F(HdLqdRj45LinkMatch, PairsThatEndEarly)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *a = port(1, 1);
    // A source that feeds another port: not a pair; the record is cleared.
    map(1, 1, 101002);
    map(1, 2, 101003);
    update_pmem_prev_zone(a, 101002);
    phy1->port(1).restarted = true;
    sync(1);
    testlog::clear();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    for (int32_t n : {RJ45_PMEM_PREV_PORT, RJ45_PMEM_PREV_SLOT, RJ45_PMEM_PREV_CHASSIS})
        EXPECT_EQ(byte(a, n), 0u);
    EXPECT_FALSE(testlog::contains("START"));

    // Mapped both ways, a new partner: evaluated without a restart.
    map(1, 2, 101001);
    phy1->port(1).restarted = false;
    phy1->set_partner(1, 0, 0);
    sync(1);
    clear_log();
    testlog::clear();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    EXPECT_TRUE(testlog::contains("port zone changed: port=2,slot=1,chas=1\n"));
    EXPECT_TRUE(testlog::contains("START ---------------------------\n"));
    EXPECT_EQ(byte(a, RJ45_PMEM_PREV_PORT), 2u);
    // Its link partner offers nothing: nothing is changed.
    EXPECT_TRUE(testlog::contains("Bad value in a_n_link_part=0\n"));
    EXPECT_FALSE(testlog::contains("prev!=current"));
    EXPECT_TRUE(phy_writes().empty());

    // The page-2 copy is not valid.
    phy1->page_valid = false;
    sync(1);
    testlog::clear();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), -1);
    EXPECT_TRUE(testlog::contains("can't find second page!!!!\n"));
}

TEST_F(HdLqdRj45LinkMatch, TheFirstPollAfterAMarkedPlugInReadsOnlyThePause)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *a = port(1, 1);
    pair(1, 1, 1, 2);
    setReg(a->pmem, RJ45_PMEM_FIRST_POLL, 1);
    phy1->set_partner(1, 0x0F, 1);
    phy1->set_partner(2, 0x6F, 2);
    phy1->port(1).restarted = true;
    sync(1);
    clear_log();
    testlog::clear();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    EXPECT_EQ(byte(a, RJ45_PMEM_OTHER_LP_PAUSE), 2u);
    EXPECT_EQ(byte(a, RJ45_PMEM_PAUSE_ADV), 1u);
    EXPECT_EQ(byte(a, RJ45_PMEM_FIRST_POLL), 0u);
    EXPECT_TRUE(phy_writes().empty());
    EXPECT_FALSE(testlog::contains("START"));
}

TEST_F(HdLqdRj45LinkMatch, APairOnTwoCardsStopsOneCardAtATime)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *a = port(1, 1), *b = port(2, 1);
    pair(1, 1, 2, 1);
    update_pmem_prev_zone(a, 102001);
    phy1->set_partner(1, 0x0F, 0);
    phy2->set_partner(1, 0x6F, 1);  // its pause bits differ from port 1's advertisement
    accept_partner(a, 0x0F);
    accept_partner(b, 0x6F);
    phy1->port(1).restarted = true;
    sync(1);
    sync(2);
    clear_log();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    EXPECT_EQ(byte(a, RJ45_PMEM_MY_RESTART), 1u);
    EXPECT_EQ(byte(b, RJ45_PMEM_MY_RESTART), 1u);

    std::map<uint32_t, uint8_t> polling = {{1, 3}, {2, 3}};
    std::map<uint32_t, int> phy_accesses;
    for (const auto &w : card_writes(44)) {
        if (w.reg == 44)
            polling[w.slot] = w.value;
        if (w.reg != 51)
            continue;
        SCOPED_TRACE(w.slot);
        phy_accesses[w.slot]++;
        EXPECT_EQ(polling[w.slot], 0);
        EXPECT_EQ(polling[w.slot == 1 ? 2 : 1], 3);
    }
    EXPECT_GT(phy_accesses[1], 0);
    EXPECT_GT(phy_accesses[2], 0);
    EXPECT_EQ(polling[1], 3);
    EXPECT_EQ(polling[2], 3);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
}

// A port of the RJ-45C card is a copper partner through its own PHY table:
// mapping switches its transmitter and link match pairs it with an RJ-45
// port on another card.
TEST_F(HdLqdRj45LinkMatch, CopperPortsOfTheRj45cCardPairThroughTheirOwnTable)
{
    ASSERT_NO_FATAL_FAILURE(start(R"({"slot": 2, "board_id": 583})"));
    element *a = port(1, 1), *c = port(2, 1);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(to_port(c)->phy_ops, &qcx_port_rj45c_elem_ops);
    EXPECT_EQ(hd_lqd_rj45_hw_only_set_enable(c, 3, SET_OP_COMMIT), 0);
    pair(1, 1, 2, 1);
    update_pmem_prev_zone(a, 102001);
    phy1->port(1).restarted = true;
    sync(1);
    testlog::clear();
    EXPECT_EQ(hd_lqd_rj45_port_do_link_match(a), 0);
    EXPECT_EQ(byte(a, RJ45_PMEM_PREV_PORT), 1u);
    EXPECT_TRUE(testlog::contains("START"));
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
}

}  // namespace
