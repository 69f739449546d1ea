// The carrier-card slot driver: lane positions and LEDs without hardware;
// set-up, the configured mark, the read-back of connections and the voltage
// monitor in process against the kit's cross-connect chassis and card models.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/firmware/xfl.h"
#include "simhw/control.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/xfl_loader.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tag under which before_first_poll stores a port's source; the entry's value is an ifindex, such
// as 102005.
constexpr uint32_t TAG_PORT_ZONE_IFINDEX = 348;

// Checks both directions of the wiring: port to position, and lane back to port. The module code,
// the board id and the side all take part, so the same port number can give different answers.
TEST(HdLqdSlotLanes, PortsAndLanesFollowTheCardWiring)
{
    // Two results are not positions: 0 stands for no source port, and -1 for a port the card has
    // no lane for. SAS port 5 shows why the side matters: it is at 7 as a destination and at 8 as
    // a source.
    struct {
        const char *name;
        int32_t code, board;
        uint32_t port;
        int side;
        int32_t position;
    } positions[] = {
        {"RJ-45 450 port 19 as destination", 387, 450, 19, XP_SIDE_OUTPUT, 2},
        {"RJ-45 583 keeps the port number", 387, 583, 19, XP_SIDE_OUTPUT, 19},
        {"SAS port 5 as destination", 622, 622, 5, XP_SIDE_OUTPUT, 7},
        {"SAS port 5 as source", 622, 622, 5, XP_SIDE_INPUT, 8},
        {"T1/E1 port 7 as destination", 530, 530, 7, XP_SIDE_OUTPUT, 8},
        {"T1/E1 port 7 as source", 530, 530, 7, XP_SIDE_INPUT, 8},
        {"no source port", 530, 530, 0, XP_SIDE_INPUT, 0},
        {"T1/E1 source port 30 has no lane", 530, 530, 30, XP_SIDE_INPUT, -1},
        {"SFP port 36", 386, 386, 36, XP_SIDE_OUTPUT, 36},
        {"SFP port 37 has no lane", 386, 386, 37, XP_SIDE_OUTPUT, -1},
    };
    for (const auto &k : positions) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(hd_lqd_port_position(k.code, k.board, 36, k.port, k.side), k.position);
    }
    // Here the answer for a lane without a port is 0. A port may own several lanes: on the 530
    // card lanes 15 and 16 both give port 7, and on the 451 card lane 5 already belongs to port 2.
    struct {
        const char *name;
        int32_t code, board;
        uint32_t lane;
        int side;
        uint32_t port;
    } lanes[] = {
        {"RJ-45 450 lane 2", 387, 450, 2, XP_SIDE_OUTPUT, 19},
        {"RJ-45 583 lane 2", 387, 583, 2, XP_SIDE_OUTPUT, 2},
        {"SAS destination lane 7", 622, 622, 7, XP_SIDE_OUTPUT, 5},
        {"SAS source lane 8", 622, 622, 8, XP_SIDE_INPUT, 5},
        {"T1/E1 lane 15", 530, 530, 15, XP_SIDE_OUTPUT, 7},
        {"T1/E1 lane 16", 530, 530, 16, XP_SIDE_INPUT, 7},
        {"DS3 lane 36", 533, 533, 36, XP_SIDE_OUTPUT, 18},
        {"XFP lane 5", 451, 451, 5, XP_SIDE_OUTPUT, 2},
        {"lane 37 has no port", 386, 386, 37, XP_SIDE_OUTPUT, 0},
    };
    for (const auto &k : lanes) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(hd_lqd_lane_port(k.code, k.board, k.lane, k.side), k.port);
    }
    // Every wiring order is a permutation: each lane goes back to its port.
    for (int32_t code : {387, 622, 530, 386})
        for (int side : {XP_SIDE_OUTPUT, XP_SIDE_INPUT})
            for (uint32_t p = 1; p <= 36; p++) {
                int32_t pos = hd_lqd_port_position(code, code, 36, p, side);
                // Code 530 is left out because its position is not a lane number: port 7 has
                // position 8, but its lanes are 15 and 16. The test for pos > 0 must come before
                // the cast, which would turn -1 into a huge lane number.
                if (pos > 0 && code != 530) {
                    EXPECT_EQ(hd_lqd_lane_port(code, code, static_cast<uint32_t>(pos), side), p)
                        << code << " port " << p;
                }
            }
}

// A card element with an image of its own, without a tree.
struct Card {
    // Value-initialised, so whatever the constructor does not set is zero or null. The card owns
    // the register image, and a copy would free the same image twice.
    slot s{};
    Card()
    {
        s.me.type = ELEMENT_SLOT;
        s.me.id = 1;
        // 128 registers of 8 bits, so 0x7f is the last valid address and 0x80 the first one
        // outside; the range checks below depend on this size.
        s.me.pout = reallocRegs(nullptr, 128, 8);
        // The text is filled in by hand because no tree computes it here; the log messages checked
        // below print it as Loc:1.1.
        snprintf(s.me.loc.text, sizeof s.me.loc.text, "1.1");
    }
    ~Card() { freeRegs(s.me.pout); }
    element *e(void) { return &s.me; }
};

TEST(HdLqdSlotRegisters, LedsComeFromThePortLedRegister)
{
    Card card;
    // 0x05 and 0x0A have opposite bits set, and the two LEDs swap colours between them. With none
    // or all of the four bits set, both LEDs give 1.
    struct {
        uint32_t reg49;
        int32_t led3, led4;
    } cases[] = {{0x05, 2, 3}, {0x0A, 3, 2}, {0x00, 1, 1}, {0x0F, 1, 1}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.reg49);
        setReg(card.e()->pout, 49, k.reg49);
        int32_t colour = 0;
        hd_lqd_slot_get_led_color(card.e(), 3, &colour);
        EXPECT_EQ(colour, k.led3);
        hd_lqd_slot_get_led_color(card.e(), 4, &colour);
        EXPECT_EQ(colour, k.led4);
    }
    // Preset to a value the calls never give here, so finding 1 afterwards proves that the call
    // stored its fallback and did not just leave the variable alone.
    int32_t colour = 9;
    hd_lqd_slot_get_led_color(card.e(), 200, &colour);  // past the image
    EXPECT_EQ(colour, 1);
    char text[3];
    hd_lqd_slot_get_led_description(card.e(), 3, text, sizeof text);
    EXPECT_STREQ(text, "SP");
    // A size of 2 leaves room for one character and the terminator, so the description is cut to D
    // although the array itself could hold more.
    hd_lqd_slot_get_led_description(card.e(), 4, text, 2);
    EXPECT_STREQ(text, "D");
}

TEST(HdLqdSlotRegisters, DebugAccessStaysInsideTheImage)
{
    Card card;
    setReg(card.e()->pout, 0x7e, 0x12);
    testlog::clear();
    // Four registers from 0x7e: 7e and 7f are inside the image and are logged, 0x80 is not. The
    // call therefore returns -1 after a partial dump, not before it.
    reg_request r = {1, 0x7e, 4, 0, 0};
    EXPECT_EQ(hd_lqd_slot_get_reg(card.e(), &r), -1);
    EXPECT_TRUE(testlog::contains("Reg:7e, Data:12"));
    EXPECT_TRUE(testlog::contains("Reg:7f, Data:0"));
    EXPECT_TRUE(testlog::contains("Address:80 is out of range"));
    r = {1, 0x10, 0, 0, 0};
    EXPECT_EQ(hd_lqd_slot_get_reg(card.e(), &r), 0);
    // A first field of 2 selects nothing the driver knows. This is only logged, and the result
    // stays 0, unlike an address outside the image.
    r = {2, 0x10, 1, 0, 0};
    EXPECT_EQ(hd_lqd_slot_get_reg(card.e(), &r), 0);
    EXPECT_TRUE(testlog::contains("slot_get_reg: can't find the requested register in Loc:1.1"));
    // The register is 8 bits wide, so 0x1AB is stored as 0xAB, while the log line repeats the
    // requested value 1ab.
    r = {1, 0x20, 0x1AB, 0, 0};
    EXPECT_EQ(hd_lqd_slot_set_reg(card.e(), &r), 0);
    EXPECT_EQ(getReg(card.e()->pout, 0x20), 0xABu);
    EXPECT_TRUE(testlog::contains("Writing 1ab to Reg:20 in Loc:1.1 OK"));
    r = {1, 0x80, 1, 0, 0};
    EXPECT_EQ(hd_lqd_slot_set_reg(card.e(), &r), -1);
}

// Tests build the kit first, then prepare model registers, marks or a stored source, and start the
// daemon last, because the driver decides during the start whether to set a card up or to read
// back what it finds.
class HdLqdSlot : public KitTest {
protected:
    // A 72-port chassis with carrier cards in slots 1 and 2 (unless
    // card2 is false) and the management module in slot 3.
    // card1_keys: more keys of slot 1's module (model parameters).
    void build(bool card2 = true, const std::string &card1_keys = "")
    {
        // card1_keys is spliced in directly behind the board id, so a non-empty value must begin
        // with a comma, as in the model keys the tests pass.
        std::string slots = R"([{"slot": 1, "board_id": 386)" + card1_keys + "}";
        if (card2)
            slots += R"(, {"slot": 2, "board_id": 386})";
        slots += R"(, {"slot": 3, "board_id": 457}])";
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3, "slots": )" +
                  slots + "}");
        // A fatal failure inside build_kit leaves only that function, so it has to be asked for
        // here. For the same reason the tests wrap build in ASSERT_NO_FATAL_FAILURE.
        if (HasFatalFailure())
            return;
        fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
    }

    void TearDown() override
    {
        // The fixture gives up its share of the chassis model before the base class takes the kit
        // down, so the model is not kept alive by this pointer.
        fpga.reset();
        KitTest::TearDown();
    }

    // The pointer is borrowed from the placement, which owns the device. An unknown name records a
    // failure and gives null, as does a device that is not a sim_memory.
    sim_memory *card_fpga(int slot)
    {
        sim_named n{};
        EXPECT_TRUE(sim_find_named("slot " + std::to_string(slot) + "/fpga", &n));
        return n.placement ? dynamic_cast<sim_memory *>(n.placement->device.get()) : nullptr;
    }

    // Puts chip 0 register `reg` := value through the model's window.
    void connect(uint32_t reg, uint8_t value)
    {
        // The register number is split over bytes 93 and 94, low byte first, and must be in place
        // before the value goes to 95. For connect(4, 38) that is 4, 0 and then 38. The last step
        // uses write because the model has to see the access to pass the value on to the chip.
        fpga->bytes[93] = static_cast<uint8_t>(reg & 0xFF);
        fpga->bytes[94] = static_cast<uint8_t>(reg >> 8);
        sim_xfer x = {0, 0x60, 95, 0, 1};
        fpga->write(x, &value);
    }

    // Bank 1 of slot 1's card loader holds an image of this version and
    // is primary.
    void bank1_primary(const char *version, uint32_t cksum = 0)
    {
        // Slot 1 must have been built with the loader key set, as both callers do; otherwise there
        // may be no loader to fill.
        std::shared_ptr<sim_xfl_loader> l = sim_xfl_of_slot(1);
        ASSERT_NE(l, nullptr);
        nv_bank_info row = {};
        snprintf(row.Descr, sizeof row.Descr, "%s", "FPGA");
        snprintf(row.Version, sizeof row.Version, "%s", version);
        row.Cksum = cksum;
        std::vector<uint8_t> meta(XFL_META_SIZE);
        // The metadata comes from the driver's own builder, so the bank has the layout the driver
        // expects when it reads the version back.
        ASSERT_GT(xf_l_build_metadata(&row, meta.data()), 0);
        l->set_bytes(0, 0, {0xE4, 1, 1});
        l->set_bytes(0, 0x200, meta);
    }

    // Searches the poller's tree, not the published copy, so the result shows what the driver
    // itself last stored.
    element *port_of(element *card, int32_t n)
    {
        location loc;
        calc_element_loc(&loc, card, ELEMENT_PORT, n, 0);
        return GetElementAt(poller_tree, &loc);
    }

    // The source of port 1.1.1 a restored configuration holds, 0 none.
    void before_first_poll(void) override
    {
        // stored_source must be set before start_daemon. The entry has to exist before the first
        // poll, since the read-back done there falls back on it when a lane's source cannot be
        // resolved.
        if (!stored_source)
            return;
        location loc;
        loc_init(&loc, TABLE_PORT);
        loc.idx[0] = 1;
        loc.idx[1] = 1;
        loc.idx[2] = 1;
        loc_s_update(&loc);
        csl_array *ary = csl_user_find_or_insert(&loc);
        csl_entry ent;
        csl_entry_init_value(&ent, TAG_PORT_ZONE_IFINDEX);
        ent.v.d.i32 = stored_source;
        csl_array_insert(ary, &ent);
    }

    std::shared_ptr<sim_hd_lqd_fpga> fpga;
    int32_t stored_source = 0;
};

TEST_F(HdLqdSlot, CardsAreSetUpAndMarked)
{
    ASSERT_NO_FATAL_FAILURE(build());
    start_daemon();
    publish_copy();
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        element *s = slot_at(n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(to_slot(s)->row->driver, &hd_lqd_slot_driver);
        EXPECT_TRUE(s->flags & ELEM_XP_MAPPING);
        EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
        EXPECT_TRUE(s->flags & ELEM_MARK_SUPPORTED);
        // Both top bits of register 3 have to be set. Other tests preset the same 0xC0 to present
        // a card as already configured, and clear_mark takes 0x80 away again.
        EXPECT_EQ(card_fpga(n)->bytes[3] & 0xC0, 0xC0);
    }
    // Slot 1's first outputs are disconnected.
    for (uint32_t out : {4, 16, 28, 2, 14, 26}) {
        SCOPED_TRACE(out);
        // 0xFF is the value of an output without a source. Registers 4 and 16 belong to ports 1
        // and 2 of slot 1, as the connections made in the next test show.
        EXPECT_EQ(fpga->chip_reg(0, out), 0xFF);
    }
}

TEST_F(HdLqdSlot, AMarkedCardKeepsItsConnectionsAndTheyAreReadBack)
{
    ASSERT_NO_FATAL_FAILURE(build());
    // Everything is prepared before the start: with this byte and both card marks in place, the
    // driver must leave the cross-connect alone and learn the sources from it.
    fpga->bytes[98] = 1;
    for (int n : {1, 2})
        card_fpga(n)->bytes[3] = 0xC0;
    connect(4, 38);  // slot 1 port 1 from slot 1 port 2
    // The input map is indexed from 0 with 36 entries per card, so index 36 is the first port of
    // slot 2.
    connect(16, static_cast<uint8_t>(hd_lqd_map_72a_in[36]));  // slot 1 port 2 from slot 2 port 1
    start_daemon(false);
    EXPECT_EQ(fpga->chip_reg(0, 4), 38);  // not set up again
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    element *p1 = port_of(s1, 1), *p2 = port_of(s1, 2);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    // An ifindex here is 100000 plus 1000 times the slot plus the port: slot 1 port 2 gives
    // 101002, slot 2 port 1 gives 102001.
    EXPECT_EQ(to_port(p1)->src_ifindex, 101002u);
    EXPECT_EQ(to_port(p2)->src_ifindex, 102001u);
}

TEST_F(HdLqdSlot, ALaneFromAnEmptySlotKeepsTheStoredSource)
{
    ASSERT_NO_FATAL_FAILURE(build(false));
    fpga->bytes[98] = 1;
    card_fpga(1)->bytes[3] = 0xC0;
    connect(4, static_cast<uint8_t>(hd_lqd_map_72a_in[36]));  // slot 1 port 1 from slot 2 port 1
    // Port 5 on purpose, while the lane itself points at port 1 of slot 2. A result of 102005 can
    // then only come from the store, as decoding the lane would give 102001.
    stored_source = 102005;
    start_daemon(false);
    element *p1 = port_of(slot_at(1), 1);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(to_port(p1)->src_ifindex, 102005u);
    EXPECT_TRUE(testlog::contains("1.1.1: no remote slot, assuming CSL is correct (102005)."));
}

TEST_F(HdLqdSlot, ACardWithoutMarkSupportAnswersNoValue)
{
    ASSERT_NO_FATAL_FAILURE(build(true, R"(, "model": {"name": "hd_lqd_card", "mark_support": 0})"));
    start_daemon();
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    // Probed but not supported is a state of its own: the driver has asked the card once and
    // remembers that the answer was no.
    EXPECT_TRUE(s1->flags & ELEM_MARK_PROBED);
    EXPECT_FALSE(s1->flags & ELEM_MARK_SUPPORTED);
    EXPECT_TRUE(testlog::contains("LOC: 1.1, No HW configured support!"));
    // Cleared so that the empty log below proves the answer comes from the remembered flag,
    // without any access to the hardware.
    sim_log_clear();
    int mark = 7;
    EXPECT_EQ(s1->ops->get_mark(s1, &mark), CSL_NO_VALUE);
    EXPECT_TRUE(sim_log().empty());

    // The card beside it keeps its mark.
    element *s2 = slot_at(2);
    ASSERT_NE(s2, nullptr);
    s2->ops->set_mark(s2);
    EXPECT_EQ(s2->ops->get_mark(s2, &mark), 0);
    EXPECT_EQ(mark, 1);
    s2->ops->clear_mark(s2);
    // Clearing is judged by the top bit alone; the other bits of register 3 are not checked here.
    EXPECT_EQ(card_fpga(2)->bytes[3] & 0x80, 0);
}

TEST_F(HdLqdSlot, APowerCycleOfTheCardLosesItsMark)
{
    ASSERT_NO_FATAL_FAILURE(build());
    start_daemon();
    publish_copy();
    ASSERT_EQ(card_fpga(1)->bytes[3] & 0xC0, 0xC0);
    EXPECT_NE(sim_control_request(R"({"op": "fault", "kind": "power_cycle", "slot": 1})").find("\"ok\":true"),
              std::string::npos);
    EXPECT_EQ(card_fpga(1)->bytes[3], 0);
    EXPECT_EQ(card_fpga(2)->bytes[3] & 0xC0, 0xC0);
    int mark = 7;
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    // The result 0 with a mark of 0 says the card supports the mark but has lost it. A card
    // without support would answer CSL_NO_VALUE instead.
    EXPECT_EQ(s1->ops->get_mark(s1, &mark), 0);
    EXPECT_EQ(mark, 0);
    // The chassis has three slots, so a power cycle of slot 4 has to be turned down.
    EXPECT_NE(sim_control_request(R"({"op": "fault", "kind": "power_cycle", "slot": 4})").find("\"ok\":false"),
              std::string::npos);
}

// Every card's loader sits at 0x22 of the carrier's one hub channel: only
// the card whose slot the carrier selects answers there.
TEST_F(HdLqdSlot, TheCardLoaderAnswersOnlyWhileItsSlotIsSelected)
{
    ASSERT_NO_FATAL_FAILURE(build(true, R"(, "model": {"name": "hd_lqd_card", "loader": 1})"));
    // The bank is filled before the start, so the plug-in during the start already finds a primary
    // bank with version 3.1.
    ASSERT_NO_FATAL_FAILURE(bank1_primary("3.1", 0x1234));
    start_daemon();
    element *s1 = slot_at(1), *s2 = slot_at(2);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
    ASSERT_NE(s1->loader, nullptr);
    EXPECT_EQ(xf_l_get_primary_bank(s1), 1);
    EXPECT_EQ(xf_l_match_active_version(s1, "3.1"), 1);
    EXPECT_EQ(s2->loader, nullptr);  // its slot selected, slot 1's loader kept quiet
    EXPECT_TRUE(testlog::contains("Doesn't support 'Download FPGA Firmware'"));

    // The same plug-in with slot 2 selected finds no loader; with its own slot, the loader again.
    ASSERT_EQ(con_open(s2, CON_ID_REGS), 0);
    // The plug-in is asked for slot 1 while the open connection selects slot 2. It must fail and
    // also drop the loader that s1 had from the start, or later calls would use one that does not
    // answer.
    EXPECT_EQ(xf_l_plugin(s1), -95);
    // The open connection decides which slot is selected, so it is closed before the one for the
    // other slot is opened.
    con_close();
    EXPECT_EQ(s1->loader, nullptr);
    ASSERT_EQ(con_open(s1, CON_ID_REGS), 0);
    EXPECT_EQ(xf_l_plugin(s1), 0);
    con_close();
    EXPECT_EQ(xf_l_get_primary_bank(s1), 1);
}

// A started sbtd (its store empty, as after a restart) reads the bank the
// card runs as a client reads it: from the pass's read-only copy.
TEST_F(HdLqdSlot, AClientReadsTheBankTheCardRunsAfterAStart)
{
    ASSERT_NO_FATAL_FAILURE(build(true, R"(, "model": {"name": "hd_lqd_card", "loader": 1})"));
    start_daemon();
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s1->loader, nullptr);
    // Bank 1, primary, holds the version the card's FPGA reports.
    constexpr int32_t REG_VERSION = 1;
    char version[8];
    // The version text is the register's low byte as two hex digits, so 0x0A becomes 0a. The bank
    // has to carry exactly this text to count as the running one.
    snprintf(version, sizeof version, "%02x", static_cast<unsigned>(getReg(s1->pout, REG_VERSION) & 0xFF));
    ASSERT_NO_FATAL_FAILURE(bank1_primary(version));
    int32_t running = -7;
    ASSERT_EQ(con_open(s1, CON_ID_REGS), 0);
    // The start ran its plug-in before the bank was filled, so it is repeated here, with the
    // card's own slot selected, to pick up the new contents.
    EXPECT_EQ(xf_l_plugin(s1), 0);
    con_close();
    ASSERT_EQ(s1->ops->getNVArea(s1, &running, GET_OP_OPER), 0);
    EXPECT_EQ(running, 1);
    // The copy must be published after getNVArea has found the running bank; clients read the copy
    // and would otherwise see the state from before.
    publish_copy();
    int32_t read = -7;
    {
        // The lock covers just the read of the shared copy and is released at the end of this
        // block.
        ro_tree_read_locked hold;
        EXPECT_EQ(csl_integer_get(&s1->loc, find_csl_from_name("tqsTorvSlotNVAreaAdmin"), &read, GET_OP_OPER), 0);
    }
    EXPECT_EQ(read, running);
    EXPECT_NE(read, -1);
}

TEST_F(HdLqdSlot, ASourcePortWithoutALaneSetsNothing)
{
    ASSERT_NO_FATAL_FAILURE(build());
    start_daemon();
    element *s1 = slot_at(1), *s2 = slot_at(2);
    ASSERT_NE(s2, nullptr);
    // Only the driver row changes; the board id stays 386. The test can therefore tell which of
    // the two the wiring follows.
    to_slot(s2)->row = lookup_slot(530, 0);  // an 18-lane card as the source
    testlog::clear();
    sim_log_clear();
    port_pair pp = {.in_slot = 2, .in_port = 30, .out_port = 1};
    // Port 30 does not exist on an 18-lane card. The commit returns 0 and touches no hardware,
    // while a connection that is made returns 1, as below.
    EXPECT_EQ(hd_lqd_slot_set_xp(s1, &pp, SET_OP_COMMIT), 0);
    EXPECT_EQ(pp.in_card, 386u);  // the board id; the wiring goes by the module code
    EXPECT_TRUE(testlog::contains("1.1: port 1 from slot 2 port 30: the source card has no such port"));
    EXPECT_TRUE(sim_log().empty());

    pp = {.in_slot = 2, .in_port = 7, .out_port = 1};
    EXPECT_EQ(hd_lqd_slot_set_xp(s1, &pp, SET_OP_COMMIT), 1);
    // Slot 2 starts at index 36 and position 8 is the eighth entry, so the index is 43. Using the
    // port number 7 directly would have picked 42.
    EXPECT_EQ(fpga->chip_reg(0, 4), hd_lqd_map_72a_in[36 + 8 - 1]);  // port 7 is wired at position 8
}

TEST_F(HdLqdSlot, TheVoltageMonitorIsReadBehindTheCardSwitch)
{
    ASSERT_NO_FATAL_FAILURE(build());
    start_daemon();
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    sim_named adc{};
    ASSERT_TRUE(sim_find_named("slot 1/adc", &adc));
    // High byte first, this is 0x8000 or 32768. Scaled by 3.3 / 65535 it gives the 1.650025 volts
    // expected below.
    dynamic_cast<sim_memory *>(adc.placement->device.get())->bytes = {0x80, 0x00};
    EXPECT_EQ(hd_lqd_sfp_slot_scan_voltage_monitor(s1, 3.3f), 0);
    // Register 4 of the card has to be back at 0 after the scan, and also after the failed one
    // below, so the monitor does not stay connected.
    EXPECT_EQ(card_fpga(1)->bytes[4], 0);
    metamib_row *row = metamib_table_get_row(101000, 26);
    ASSERT_NE(row, nullptr);
    // The value is copied out before the row is put back; the row must not be used after that.
    float volts = row->oper.d.f;
    metamib_table_put_row(row);
    EXPECT_NEAR(volts, 1.650025f, 1e-6f);

    // The row of the first scan is removed, or its value would pass for a result of the second
    // scan, whose transfer is cut short.
    metamib_table_delete_row(101000, 26);
    sim_short(adc.bus, adc.addr, 1, 1);
    EXPECT_EQ(hd_lqd_sfp_slot_scan_voltage_monitor(s1, 3.3f), 0);
    EXPECT_EQ(card_fpga(1)->bytes[4], 0);
    row = metamib_table_get_row(101000, 26);  // an empty row if nothing came
    const oid_type_ops *pushed = row->oper.ops;
    metamib_table_put_row(row);
    EXPECT_EQ(pushed, nullptr);
}

}  // namespace
