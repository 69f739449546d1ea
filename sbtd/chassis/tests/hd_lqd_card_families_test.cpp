// The carrier-card families beside the generic card: LEDs, the 9-port XFP
// card's groups and the catalogue without hardware; set-up traffic, the
// RJ-45 PHY polling control and status copy, and the 8-port XFP card's own
// switch in process against the kit's cross-connect chassis and card models.
#include "sbtd/chassis/hd_lqd_rj45_slot.h"
#include "sbtd/chassis/hd_lqd_sas_slot.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/chassis/hd_lqd_sfp_variants_slot.h"
#include "sbtd/chassis/hd_lqd_xfp_slot.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The first tests need no chassis: they put values in a bare element's register image or look rows
// up in the catalogue. The fixture tests start the daemon on a simulated chassis, call the card
// drivers directly and compare the result with three things: the daemon's register image, the
// simulator's card model and its transaction log. start() must come first, since it fills card and
// s1. clear_log() before an action and card_writes() or writes_of() after it isolate the traffic
// of that action. Cards share one carrier address, so a logged write belongs to a card only
// through the slot selected at that moment.
constexpr uint32_t CARRIER = 0x60;
// Offset of the carrier register whose value is the number of the slot that the following
// transfers reach.
constexpr int32_t CARRIER_SELECT = 2;

// A card element with a 128-register image of its own, without a tree.
struct FamilyCard {
    slot s{};
    // Sets only the fields the LED functions are tested with. The image belongs to this struct and
    // is freed in the destructor, so a FamilyCard must not be copied: both copies would free the
    // same registers.
    FamilyCard()
    {
        s.me.type = ELEMENT_SLOT;
        s.me.id = 1;
        s.me.pout = reallocRegs(nullptr, 128, 8);
        snprintf(s.me.loc.text, sizeof s.me.loc.text, "1.1");
    }
    ~FamilyCard() { freeRegs(s.me.pout); }
    element *e(void) { return &s.me; }
};

TEST(HdLqdCardFamilyLeds, XfpAndSasLedsReadTheirPortRegister)
{
    FamilyCard card;
    // XFP ports have two LEDs in one register, 19 plus the port: LED 17 is port 9, register 28,
    // and LED 2 is port 1, register 20. Odd LEDs use bits 0-1 and even ones bits 2-3, so 0x0B
    // gives 3 for SP although the DD bits hold 2. SAS LEDs have a register each, 47 plus the LED:
    // LED 36 reads 83. The raw codes differ too: 1 is amber on XFP but green on SAS.
    struct {
        const char *name;
        void (*colour_of)(element *, int, int32_t *);
        int led;
        uint32_t reg, value;
        // Expected answer in the common colour codes: 1 off, 2 green, 3 amber.
        int32_t colour;
    } cases[] = {
        {"XFP LED 17 is port 9's SP LED: 1 amber", hd_lqd_xfp_slot_get_led_color, 17, 28, 0x01, 3},
        {"XFP SP 2 green", hd_lqd_xfp_slot_get_led_color, 17, 28, 0x02, 2},
        {"XFP SP 3 off", hd_lqd_xfp_slot_get_led_color, 17, 28, 0x0B, 1},
        {"XFP LED 18 DD bits 2-3: 1 amber", hd_lqd_xfp_slot_get_led_color, 18, 28, 0x04, 3},
        {"XFP DD 2 green", hd_lqd_xfp_slot_get_led_color, 2, 20, 0x08, 2},
        {"SAS LED 36 reads register 83: 1 green", hd_lqd_sas_slot_get_led_color, 36, 83, 1, 2},
        {"SAS 2 amber", hd_lqd_sas_slot_get_led_color, 1, 48, 2, 3},
        {"SAS 3 off", hd_lqd_sas_slot_get_led_color, 1, 48, 3, 1},
        {"SAS LED 37 does not exist", hd_lqd_sas_slot_get_led_color, 37, 84, 1, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        setReg(card.e()->pout, static_cast<int32_t>(k.reg), k.value);
        // No case expects 0, so a function that leaves the output unwritten fails.
        int32_t colour = 0;
        k.colour_of(card.e(), k.led, &colour);
        EXPECT_EQ(colour, k.colour);
        setReg(card.e()->pout, static_cast<int32_t>(k.reg), 0);
    }
    // Just enough for the longest texts, three letters and the terminator.
    char text[4];
    hd_lqd_xfp_slot_get_led_description(card.e(), 17, text, sizeof text);
    EXPECT_STREQ(text, "SP");
    hd_lqd_xfp_slot_get_led_description(card.e(), 18, text, sizeof text);
    EXPECT_STREQ(text, "DD");
    // An even number, yet still SP: SAS ports have a single LED, so the odd and even rule of the
    // XFP card does not apply here.
    hd_lqd_sas_slot_get_led_description(card.e(), 36, text, sizeof text);
    EXPECT_STREQ(text, "SP");
    hd_lqd_rj45_slot_get_led_description(card.e(), 1, text, sizeof text);
    EXPECT_STREQ(text, "LNK");
    hd_lqd_rj45_slot_get_led_description(card.e(), 2, text, sizeof text);
    EXPECT_STREQ(text, "SPD");
}

TEST(HdLqdCardFamilyCatalogue, ModuleCodesPortsAndWiringFollowTheFamilies)
{
    // Several boards can share a module code while keeping their own driver: 448 and 544 both
    // report 386. Boards 387 and 450 share the driver as well. Code that needs to tell such cards
    // apart must therefore look at the board and not at the module code alone.
    struct {
        int32_t board, code, ports;
        const slot_driver *driver;
    } rows[] = {
        {448, 386, 36, &hd_lqd_sfp_cdr_slot_driver},   {544, 386, 36, &hd_lqd_sfp_mr_cdr_slot_driver},
        {543, 386, 36, &hd_lqd_100fx_slot_driver},     {565, 386, 36, &hd_lqd_8g_fc_sfp_slot_driver},
        {592, 386, 36, &hd_lqd_10g_mr_sfp_slot_driver}, {387, 387, 36, &hd_lqd_rj45_slot_driver},
        {450, 387, 36, &hd_lqd_rj45_slot_driver},      {583, 387, 36, &hd_lqd_rj45c_slot_driver},
        {451, 451, 9, &hd_lqd_9xfp_slot_driver},       {555, 555, 8, &hd_lqd_8xfp_mr_slot_driver},
        {622, 622, 36, &hd_lqd_sas_slot_driver},       {673, 673, 36, &hd_lqd_9qsfp_slot_driver},
    };
    for (const auto &k : rows) {
        SCOPED_TRACE(k.board);
        const module_row *row = lookup_slot(k.board, 0);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->module_type, k.code);
        EXPECT_EQ(row->ports, k.ports);
        EXPECT_EQ(row->driver, k.driver);
        EXPECT_EQ(row->driver->operation_type, 27u);
        EXPECT_EQ(row->driver->pin_count, 0u);
        // Register image sizes: 129 for the two XFP boards, 127 for board 673 and 128 for the
        // rest.
        EXPECT_EQ(row->driver->pout_count, k.board == 451 || k.board == 555 ? 129u : k.board == 673 ? 127u : 128u);
        // Only the SAS driver states an LED count. The others have 0 here, even where their family
        // has LED functions, as XFP and RJ-45 do.
        EXPECT_EQ(row->driver->led_count, k.board == 622 ? 36u : 0u);
    }
    // The RJ-45 lane table goes by module code 387 and boards 387/450.
    const module_row *r450 = lookup_slot(450, 0), *r583 = lookup_slot(583, 0);
    // Both boards have module code 387, but output port 19 moves to position 2 on board 450 and
    // stays at 19 on board 583.
    EXPECT_EQ(hd_lqd_port_position(r450->module_type, 450, r450->ports, 19, XP_SIDE_OUTPUT), 2);
    EXPECT_EQ(hd_lqd_port_position(r583->module_type, 583, r583->ports, 19, XP_SIDE_OUTPUT), 19);
    // Each family's port row.
    struct {
        const port_override *ov;
        uint32_t code;
    } overrides[] = {
        {hd_lqd_rj45_port_override, 1},       {hd_lqd_rj45c_port_override, 1},    {hd_lqd_xfp_port_override, 197},
        {hd_lqd_xfp_mr_port_override, 197},   {hd_lqd_sfp_cdr_port_override, 125}, {hd_lqd_100fx_port_override, 125},
        {hd_lqd_10g_mr_port_override, 125},   {hd_lqd_qsfp_port_override, 219},   {hd_lqd_sas_port_override, 218},
    };
    for (const auto &k : overrides) {
        SCOPED_TRACE(k.code);
        EXPECT_EQ(k.ov[0].code, k.code);
        // The end mark directly after the first row shows that each table holds exactly one
        // override.
        EXPECT_EQ(k.ov[1].port, PORT_OVERRIDE_END);
    }
}

// ---- against the kit ------------------------------------------------------------------------

class HdLqdCardFamily : public KitTest {
protected:
    // The cross-connect chassis with a card of `board` in slot 1 (and
    // `board2` in slot 2 unless 0) and the management module in slot 3.
    void start(int32_t board, int32_t board2 = 0)
    {
        std::string slots = R"([{"slot": 1, "board_id": )" + std::to_string(board) + "}";
        // A zero board2 leaves slot 2 out of the description altogether.
        if (board2)
            slots += R"(, {"slot": 2, "board_id": )" + std::to_string(board2) + "}";
        slots += R"(, {"slot": 3, "board_id": 457}])";
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3, "slots": )" +
                  slots + "}");
        // A fatal failure inside build_kit only returns from that function, so it has to be tested
        // here before the daemon is started on a kit that was not built.
        if (HasFatalFailure())
            return;
        // Set before the daemon starts, because the set-up test reads back the traffic of
        // discovery and must find it still in the log.
        sim_log_limit(1u << 20);
        card = sim_hd_lqd_card_of_slot(1);
        ASSERT_NE(card, nullptr);
        start_daemon();
        poll_system();  // the ports come with the first pass after discovery
        s1 = slot_at(1);
        ASSERT_NE(s1, nullptr);
    }

    // The set-up test also calls this by hand after each board, so it runs once more on a fixture
    // that is already torn down. Anything added here has to stand being repeated.
    void TearDown() override
    {
        card.reset();
        KitTest::TearDown();
    }

    // Empties the transaction log, keeping which module carrier 1 selects.
    void clear_log(void)
    {
        sim_named n{};
        ASSERT_TRUE(sim_find_named("carrier1", &n));
        uint8_t b = 0;
        // Traffic after the clear can begin without a new select write, since the carrier keeps
        // its selection. Its present value is read from the device model so that card_writes() can
        // still tell which slot the first writes go to.
        ASSERT_EQ(n.placement->device->read({n.bus, CARRIER, CARRIER_SELECT, 0, 1}, &b), 1);
        selected_at_clear = b;
        sim_log_clear();
    }

    // The registers written to the card in slot `slot` since the log was
    // last cleared, one pair (register, value) per byte, in order.
    std::vector<std::pair<int32_t, uint8_t>> card_writes(uint32_t slot = 1)
    {
        sim_named n{};
        EXPECT_TRUE(sim_find_named("slot " + std::to_string(slot) + "/fpga", &n));
        std::vector<std::pair<int32_t, uint8_t>> out;
        uint32_t selected = selected_at_clear;
        for (const sim_log_entry &e : sim_log()) {
            // Keeps only successful writes to the carrier on this card's bus. A refused transfer
            // has a negative result and so never counts as written.
            if (e.kind != 'I' || !(e.flags & I2C_F_WRITE) || e.dev != CARRIER || e.target != n.bus || e.result < 0 ||
                e.offset < 0)
                continue;
            // A one-byte write at this offset is the carrier's own select and not card data. It
            // changes the owner of all that follows until the next select.
            if (e.offset == CARRIER_SELECT && e.bytes.size() == 1) {
                selected = e.bytes[0];
                continue;
            }
            if (selected != slot)
                continue;
            // A block write is spread over consecutive registers, so FF 01 at offset 5 becomes (5,
            // 0xFF) and (6, 1). Tests therefore need not know whether the driver wrote bytes
            // singly or in one transfer.
            for (size_t i = 0; i < e.bytes.size(); i++)
                out.emplace_back(e.offset + static_cast<int32_t>(i), e.bytes[i]);
        }
        return out;
    }

    // The values written to one register of the card, in order.
    std::vector<uint8_t> writes_of(int32_t reg, uint32_t slot = 1)
    {
        std::vector<uint8_t> out;
        for (const auto &[r, v] : card_writes(slot))
            if (r == reg)
                out.push_back(v);
        return out;
    }

    // The simulator's side of the card: what the hardware holds, as opposed to the daemon's image
    // in s1.
    std::shared_ptr<sim_hd_lqd_card_fpga> card;
    // Belongs to the daemon's tree and is replaced at each start(), so it must not be used after
    // TearDown().
    element *s1 = nullptr;
    uint32_t selected_at_clear = 0;  // before start: nothing selected yet
};

// Whether `part` appears in `all` as one unbroken run.
bool runs_in(const std::vector<std::pair<int32_t, uint8_t>> &all, const std::vector<std::pair<int32_t, uint8_t>> &part)
{
    // Adding on the left avoids an unsigned subtraction that would wrap when the part is longer
    // than the whole. With 3 writes and a part of 5 the loop simply does not run.
    for (size_t i = 0; i + part.size() <= all.size(); i++)
        if (std::equal(part.begin(), part.end(), all.begin() + static_cast<std::ptrdiff_t>(i)))
            return true;
    return false;
}

TEST_F(HdLqdCardFamily, EachCardWritesItsSetUpRegistersInOrder)
{
    // Order matters as much as content: board 450 clears registers 5 and 6 before setting them,
    // while board 451 sets them first and then clears them.
    struct {
        int32_t board;
        std::vector<std::pair<int32_t, uint8_t>> writes;
    } cases[] = {
        {450, {{5, 0}, {6, 0}, {5, 0xFF}, {6, 1}, {44, 3}}},
        {583, {{5, 0xFF}, {6, 0xFF}, {45, 3}, {46, 0xFF}, {47, 0xFF}, {48, 3}, {44, 3}}},
        {451, {{5, 0xFF}, {6, 1}, {5, 0}, {6, 0}, {44, 0xFF}, {45, 1}}},
        {555, {{3, 0x41}, {5, 0xFF}, {30, 10}, {31, 3}}},  // bit 0 beside the mark support
        {543, {{5, 0xFF}, {6, 1}}},
        {673, {{94, 0xFF}, {95, 1}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.board);
        ASSERT_NO_FATAL_FAILURE(start(k.board));
        EXPECT_EQ(to_slot(s1)->row->idc, k.board);
        // The log has not been cleared since start(), so it covers discovery and the first poll.
        // That is why the expected writes are sought as a run inside it and not compared with the
        // whole.
        std::vector<std::pair<int32_t, uint8_t>> all = card_writes();
        EXPECT_TRUE(runs_in(all, k.writes)) << testing::PrintToString(all);
        // Takes the kit down so that the next board can start on a fresh one.
        TearDown();
    }
}

TEST_F(HdLqdCardFamily, PhyPollingStopsNestAndTheLastReleaseRestartsIt)
{
    ASSERT_NO_FATAL_FAILURE(start(450));
    // The counter is read without naming a card, so it is not kept per element. A stop left over
    // from elsewhere would shift every count below.
    ASSERT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
    clear_log();
    // The count goes 1, 2, then 1 after the first release, stays at 1 for the unknown request 7
    // and reaches 0 with the last release. Polling resumes only at that point.
    EXPECT_EQ(hd_lqd_rj45_slot_set_fpga_polling(s1, HD_LQD_RJ45_POLLING_STOP), 0);
    EXPECT_FALSE(card->phy_polling());
    EXPECT_EQ(hd_lqd_rj45_slot_set_fpga_polling(s1, HD_LQD_RJ45_POLLING_STOP), 0);
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 2);
    EXPECT_EQ(hd_lqd_rj45_slot_set_fpga_polling(s1, HD_LQD_RJ45_POLLING_RELEASE), 0);
    EXPECT_FALSE(card->phy_polling());
    EXPECT_EQ(hd_lqd_rj45_slot_set_fpga_polling(s1, 7), 0);  // leaves the count
    EXPECT_EQ(hd_lqd_rj45_slot_set_fpga_polling(s1, HD_LQD_RJ45_POLLING_RELEASE), 0);
    EXPECT_TRUE(card->phy_polling());
    // Five calls give four writes: 0 as long as a stop is outstanding, 3 once the count is back at
    // zero.
    EXPECT_EQ(writes_of(44), (std::vector<uint8_t>{0, 0, 0, 3}));

    // A release without a stop.
    clear_log();
    testlog::clear();
    // The surplus release is logged and the count held at 0, so a later stop still counts from
    // zero. The enable value 3 is written all the same.
    EXPECT_EQ(hd_lqd_rj45_slot_set_fpga_polling(s1, HD_LQD_RJ45_POLLING_RELEASE), 0);
    EXPECT_TRUE(testlog::contains("Error:fpga polling counter < 0"));
    EXPECT_EQ(hd_lqd_rj45_slot_fpga_polling_count(), 0);
    EXPECT_EQ(writes_of(44), std::vector<uint8_t>{3});
}

TEST_F(HdLqdCardFamily, ThePollCopiesThePhyStatusAndAlwaysSwitchesTheWindowBack)
{
    ASSERT_NO_FATAL_FAILURE(start(387));
    ASSERT_NE(s1->pmem, nullptr);
    EXPECT_TRUE(s1->flags & ELEM_KEEPS_CONFIG);
    card->phy_page[3] = 0x01;
    // The port's byte is 60 plus the port less one, so port 5 is at 64. Only the two full-duplex
    // bits are set, which makes the 1000 half query below read 0.
    card->phy_page[60 + 4] = 0x48;  // port 5: 1000 full and 100 full
    EXPECT_EQ(hd_lqd_rj45_slot_poll(s1), 0);
    // The copy in pmem keeps the page's own offsets. The capability queries that follow give what
    // was planted in the page.
    EXPECT_EQ(getReg(s1->pmem, 3), 1u);
    // Neither 0 nor 1, so an unwritten output shows.
    uint32_t v = 9;
    EXPECT_EQ(bitGet(s1, PORT_1000FULL_CAPABLE, 5, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(bitGet(s1, PORT_1000HALF_CAPABLE, 5, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(bitGet(s1, PORT_100FULL_CAPABLE, 5, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(bitGet(s1, PORT_10HALF_CAPABLE, 0, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 1u);
    // Bit 0 of the card's register 3 opens the PHY window. It is a different register from
    // phy_page[3], which is seen only through that window.
    EXPECT_EQ(card->bytes[3] & 0x01, 0);

    // Every transfer of more than one byte comes short: the copy fails, the
    // window is switched back all the same.
    sim_named n{};
    ASSERT_TRUE(sim_find_named("slot 1/fpga", &n));
    // Now differs from the 1 copied earlier, so a stale copy can be told from a fresh one.
    card->phy_page[3] = 0;
    clear_log();
    sim_short(n.bus, CARRIER, 1, 50);
    hd_lqd_rj45_slot_poll(s1);
    sim_faults_clear(n.bus, CARRIER);
    EXPECT_EQ(getReg(s1->pmem, 3), 1u);  // not refreshed
    EXPECT_EQ(card->bytes[3] & 0x01, 0);
    // One write opens the window and one closes it. Both are single bytes, which is why they get
    // through while the block copy comes short.
    EXPECT_EQ(writes_of(3).size(), 2u);
}

// A port getSpeed answers for the RJ-45 LED tests.
int32_t fake_speed = 0;
// Ignores the element and the kind of query and reads fake_speed at each call, so the table below
// can change the speed between cases.
int fake_get_speed(element *, int32_t *value, int)
{
    *value = fake_speed;
    return 0;
}

TEST_F(HdLqdCardFamily, RjLedsShowSignalAndTheSpeedOfTheLivePort)
{
    ASSERT_NO_FATAL_FAILURE(start(450));
    location loc;
    calc_element_loc(&loc, s1, ELEMENT_PORT, 1, 0);
    element *p1 = GetElementAt(poller_tree, &loc);
    ASSERT_NE(p1, nullptr);
    // A copy of the real table with one entry replaced, so the other port operations keep working.
    // It lives on this stack frame, so the saved pointer must go back before the test ends.
    PortOps ops = *to_port(p1)->port_ops;
    ops.getSpeed = fake_get_speed;
    const PortOps *saved = to_port(p1)->port_ops;
    to_port(p1)->port_ops = &ops;
    // LED 1 is port 1's LNK and LED 2 its SPD. Speed codes 4, 3 and 2 show as off, green and
    // amber, but only with signal: code 3 without it turns both LEDs off.
    struct {
        const char *name;
        bool sd;
        int32_t speed;
        int32_t lnk, spd;
    } cases[] = {
        {"1 Gbps with signal", true, 4, 2, 1},
        {"100 Mbps with signal", true, 3, 2, 2},
        {"10 Mbps with signal", true, 2, 2, 3},
        {"100 Mbps without signal", false, 3, 1, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // In register 8 of the image, 0x20 is the signal bit of port 1.
        __setReg(s1->pout, 8, k.sd ? 0x20 : 0);
        fake_speed = k.speed;
        int32_t colour = 0;
        to_slot(s1)->slot_ops->getLedColor(s1, 1, &colour);
        EXPECT_EQ(colour, k.lnk);
        to_slot(s1)->slot_ops->getLedColor(s1, 2, &colour);
        EXPECT_EQ(colour, k.spd);
    }
    // Port 2 has no element: its SPD LED stays off.
    p1->flags &= ~ELEM_PRESENT;
    __setReg(s1->pout, 8, 0x20);
    int32_t colour = 0;
    to_slot(s1)->slot_ops->getLedColor(s1, 2, &colour);
    EXPECT_EQ(colour, 1);
    p1->flags |= ELEM_PRESENT;
    to_port(p1)->port_ops = saved;
}

TEST_F(HdLqdCardFamily, TheEightPortCardSwitchesItsOwnPorts)
{
    ASSERT_NO_FATAL_FAILURE(start(555));
    EXPECT_EQ(card->regs, 129u);
    clear_log();

    // Port 3 fed from port 1: the image at once, the card only at commit.
    port_pair pp = {.in_slot = 1, .in_port = 1, .out_port = 3};
    // Register 30 takes the switch's output number and 31 its input number. Here 6 stands for
    // output port 3 and 7 for input port 1. The setter returns 1 on success and 0 on failure.
    EXPECT_EQ(hd_lqd_8xfp_mr_slot_set_xp(s1, &pp, SET_OP_CHECK), 1);
    EXPECT_EQ(getReg(s1->pout, 30), 6u);
    EXPECT_EQ(getReg(s1->pout, 31), 7u);
    // A check changes the image without leaving anything for the flush to send, so an unrelated
    // flush cannot make the connection early.
    EXPECT_EQ(generic_reg_flush(s1), 0);
    EXPECT_TRUE(card_writes().empty());
    EXPECT_EQ(hd_lqd_8xfp_mr_slot_set_xp(s1, &pp, SET_OP_COMMIT), 1);
    EXPECT_EQ(card_writes(), (std::vector<std::pair<int32_t, uint8_t>>{{30, 6}, {31, 7}}));
    EXPECT_EQ(card->switch_input[6], 7);

    // Read back: output port 3 shows input 7, port 1.
    port_pair back = {.out_xp = 3};
    EXPECT_EQ(hd_lqd_8xfp_mr_get_hw_mapping(s1, &back, 1), 0);
    EXPECT_EQ(back.in_xp, 1u);
    EXPECT_EQ(back.in_slot, 1u);

    // A disconnect.
    clear_log();
    // Source port 0 means no source, which the switch knows as input 8.
    pp = {.in_slot = 1, .in_port = 0, .out_port = 3};
    EXPECT_EQ(hd_lqd_8xfp_mr_slot_set_xp(s1, &pp, SET_OP_COMMIT), 1);
    EXPECT_EQ(writes_of(31), std::vector<uint8_t>{8});
    back = {.out_xp = 3};
    EXPECT_EQ(hd_lqd_8xfp_mr_get_hw_mapping(s1, &back, 1), 0);
    EXPECT_EQ(back.in_xp, 0u);

    // Ports beyond the switch: refused with a line, nothing written.
    struct {
        const char *name;
        uint32_t in_port, out_port;
    } refused[] = {{"source port 9", 9, 3}, {"source port 36", 36, 3}, {"destination port 9", 1, 9}};
    for (const auto &k : refused) {
        SCOPED_TRACE(k.name);
        clear_log();
        testlog::clear();
        pp = {.in_slot = 1, .in_port = k.in_port, .out_port = k.out_port};
        EXPECT_EQ(hd_lqd_8xfp_mr_slot_set_xp(s1, &pp, SET_OP_COMMIT), 0);
        EXPECT_TRUE(card_writes().empty());
        // Still the 8 of the disconnect: a refused request must not touch the image either.
        EXPECT_EQ(getReg(s1->pout, 31), 8u);
        EXPECT_TRUE(testlog::contains("the card's switch has ports 1-8"));
    }
    // The preset 5 shows that a failed read-back leaves in_xp alone.
    back = {.in_xp = 5, .out_xp = 9};
    EXPECT_EQ(hd_lqd_8xfp_mr_get_hw_mapping(s1, &back, 1), -1);
    EXPECT_EQ(back.in_xp, 5u);
    EXPECT_EQ(back.in_slot, 0u);

    // A commit the card refuses fails, and no later flush makes it.
    sim_named n{};
    ASSERT_TRUE(sim_find_named("slot 1/fpga", &n));
    pp = {.in_slot = 1, .in_port = 1, .out_port = 3};
    sim_nack(n.bus, CARRIER, -1);
    EXPECT_EQ(hd_lqd_8xfp_mr_slot_set_xp(s1, &pp, SET_OP_COMMIT), 0);
    sim_faults_clear(n.bus, CARRIER);
    // The card answers again by now, so a write left pending would go out here and make a
    // connection the caller was told had failed. Output 6 keeps the 8 of the disconnect.
    EXPECT_EQ(generic_reg_flush(s1), 0);
    EXPECT_EQ(card->switch_input[6], 8);
}

TEST_F(HdLqdCardFamily, TheNinePortXfpCardSharesOneProtocolBit)
{
    ASSERT_NO_FATAL_FAILURE(start(451));
    location loc;
    calc_element_loc(&loc, s1, ELEMENT_PORT, 1, 0);
    element *p1 = GetElementAt(poller_tree, &loc);
    calc_element_loc(&loc, s1, ELEMENT_PORT, 9, 0);
    element *p9 = GetElementAt(poller_tree, &loc);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p9, nullptr);
    // The card's own rule puts ports 1 and 9 in one group for 337. For the other two codes its
    // answer has to match the default rule.
    EXPECT_EQ(s1->ops->kid_same_group(s1, 337, p1, p9), 1);
    EXPECT_EQ(s1->ops->kid_same_group(s1, 280, p1, p9), default_slot_kid_same_group(s1, 280, p1, p9));
    EXPECT_EQ(s1->ops->kid_same_group(s1, 340, p1, p9), default_slot_kid_same_group(s1, 340, p1, p9));
    // Port 4 and port 9 read the card's one bit.
    __setReg(s1->pout, 3, getReg(s1->pout, 3) | 1);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(bitGet(s1, PORT_PROTOCOL, 4, &a, GET_OP_ADMIN), 0);
    EXPECT_EQ(bitGet(s1, PORT_PROTOCOL, 9, &b, GET_OP_ADMIN), 0);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 1u);
}

TEST_F(HdLqdCardFamily, SasPollScansTheCardVoltage)
{
    ASSERT_NO_FATAL_FAILURE(start(622));
    sim_named adc{};
    ASSERT_TRUE(sim_find_named("slot 1/adc", &adc));
    clear_log();
    EXPECT_EQ(hd_lqd_sas_slot_poll(s1), 0);
    bool read_adc = false;
    for (const sim_log_entry &e : sim_log())
        read_adc |= e.kind == 'I' && e.dev == adc.addr && e.target == adc.bus && !(e.flags & I2C_F_WRITE);
    EXPECT_TRUE(read_adc);
    // Register 4 chooses what is reached behind the card. It must go to 3 before the voltage is
    // read and return to 0 afterwards. Later writes are allowed, as only the first two are
    // compared.
    std::vector<uint8_t> channel = writes_of(4);
    ASSERT_GE(channel.size(), 2u);
    EXPECT_EQ(channel[0], 3);  // the ADC
    EXPECT_EQ(channel[1], 0);
}

TEST_F(HdLqdCardFamily, TheCdrCardReadsOneFpgaByte)
{
    ASSERT_NO_FATAL_FAILURE(start(448));
    // Planted in the card model after discovery, so the value can only come from a fresh read.
    card->bytes[1] = 0x5A;
    uint8_t b = 9;
    EXPECT_EQ(hd_lqd_sfp_cdr_slot_read_fpga_reg(s1, 1, &b), 0);
    EXPECT_EQ(b, 0x5A);
    b = 9;
    EXPECT_EQ(hd_lqd_sfp_cdr_slot_read_fpga_reg(s1, 200, &b), -1);  // no RAM page selected
    // A failed read clears the output, so the preset 9 does not survive.
    EXPECT_EQ(b, 0);
    EXPECT_EQ(hd_lqd_sfp_cdr_slot_read_fpga_reg(s1, 300, &b), -1);
    EXPECT_TRUE(testlog::contains("offset 300 is not on the card"));
}

}  // namespace
