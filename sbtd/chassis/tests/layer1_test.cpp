// The layer-1 cross-point card of the LQD box: its tables and the port
// source without hardware; set-up, connections and CDR programming in
// process against the kit's box model.
#include "sbtd/chassis/layer1.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "libtagtree/mib_octet.h"
#include "simhw/modules/lqd.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A connection takes two writes: 94 names the output, then 95 gives the input that feeds it.
// setup_writes below expects the pairs in that order.
constexpr int32_t REG_XP_OUTPUT = 94;
constexpr int32_t REG_XP_INPUT = 95;
constexpr uint32_t BOX_DEV = 0x60;  // the carrier that serves the box FPGA

// ---- tables ----------------------------------------------------------------------------

TEST(Layer1Tables, OutputNumbersCdrBytesAndRateClasses)
{
    // Two runs meet in the middle: ports 1 to 17 take the even numbers downwards, 34 - 2p, and
    // ports 18 to 34 the odd numbers upwards, 2p - 35. Port 17 is therefore output 0 and port 18
    // output 1.
    const int32_t outputs[34] = {32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8,  6,  4,  2,  0,
                                 1,  3,  5,  7,  9,  11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33};
    for (int32_t p = 1; p <= 34; p++)
        EXPECT_EQ(layer1_output_number(p), outputs[p - 1]) << "port " << p;
    // Output 0 is a real output (port 17), so a port off the card has to be told apart by -1.
    // Inputs differ: port p has input 2p - 1, so 5 gives 9 and 34 gives 67, and 0 stays free to
    // mean no source.
    EXPECT_EQ(layer1_output_number(0), -1);
    EXPECT_EQ(layer1_output_number(35), -1);
    EXPECT_EQ(layer1_input_number(0), 0);
    EXPECT_EQ(layer1_input_number(5), 9);
    EXPECT_EQ(layer1_input_number(34), 67);

    // The high hex digit is (p - 1) / 4, the CDR chip. The low digit is the lane, handed out in
    // the order 0, 3, 1, 2 within each group of four. Port 6 is the second port of chip 1, hence
    // 0x13; port 32 is the fourth of chip 7, hence 0x72.
    struct {
        int32_t port, cdr;
    } cdrs[] = {{1, 0x00}, {2, 0x03}, {3, 0x01}, {4, 0x02}, {5, 0x10}, {6, 0x13},
                {32, 0x72}, {33, 0x80}, {34, 0x83}, {0, -1}, {35, -1}};
    for (const auto &k : cdrs)
        EXPECT_EQ(layer1_port_cdr(k.port), k.cdr) << "port " << k.port;

    // The ranges of the classes overlap in places and leave gaps in others. The lowest matching
    // class wins, so reordering the table would change the class of 1500 and 3000, and a rate in a
    // gap, such as 1400, gets -1 rather than its nearest class.
    struct {
        const char *name;
        int32_t rate;
        int cls;
    } classes[] = {
        {"rate 0 is class 0", 0, 0},
        {"1250 lies in class 10", 1250, 10},
        {"1500 matches class 7 first, not 8", 1500, 7},
        {"1425 is class 8", 1425, 8},
        {"3000 matches class 1 first, not 2", 3000, 1},
        {"the top of class 1", 3250, 1},
        {"the bottom of class 31", 94, 31},
        {"above every class", 4000, -1},
        {"between classes 8 and 9", 1400, -1},
        {"below every class", 93, -1},
        {"a negative rate", -1250, -1},
    };
    for (const auto &k : classes) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(layer1_rate_class(k.rate), k.cls);
    }
}

// ---- the port source without hardware --------------------------------------------------

// Port n of a card in slot 2 of box `chassis`, with an image of the card's
// own and no bus behind it: writes at SET_OP_COMMIT fail.
struct HandCard {
    // A copy per card, not a shared constant, because the constructor overwrites the port count to
    // get a 32-port card.
    module_row row = {"LAYER1-TEST", 275, &layer1_slot_driver, 34, 0, 0, 0, 275};
    slot card{};
    std::unique_ptr<port> p = std::make_unique<port>();

    // Links the port to its card and gives both their place in the box. The chassis number
    // matters: the source checks below compare it with the one inside the requested interface
    // index.
    HandCard(int32_t chassis, int32_t ports, int32_t n)
    {
        row.ports = ports;
        card.me.type = ELEMENT_SLOT;
        card.me.id = 2;
        // Without this flag the source setter answers -1, which the `unmapped` case below shows.
        card.me.flags = ELEM_XP_MAPPING;
        // The image has to reach past registers 94 and 95, and the table below counts on both
        // starting at 0.
        card.me.pout = reallocRegs(nullptr, 128, 8);
        card.row = &row;
        snprintf(card.me.loc.text, sizeof card.me.loc.text, "%d.2", static_cast<int>(chassis));
        p->me.type = ELEMENT_PORT;
        p->me.id = n;
        p->me.parent = &card.me;
        p->me.loc.idx[0] = static_cast<uint32_t>(chassis);
        p->me.loc.idx[1] = 2;
        p->me.loc.idx[2] = static_cast<uint32_t>(n);
        snprintf(p->me.loc.text, sizeof p->me.loc.text, "%d.2.%d", static_cast<int>(chassis), static_cast<int>(n));
    }
    // The image is not owned by the slot structure, so it is released here; the port goes with its
    // unique_ptr.
    ~HandCard() { freeRegs(card.me.pout); }
    element *e(void) { return &p->me; }
};

TEST(Layer1PortSource, SourcesAreCheckedAgainstTheCard)
{
    // A source is chassis * 100000 + slot * 1000 + port, so 102005 is chassis 1, slot 2, port 5.
    // The rows show how far an operation goes: SUPPORTED tests chassis and slot, CHECK also the
    // port, CACHE then fills the image and the record, and COMMIT writes to the box as well. A
    // foreign chassis or slot is CSL_REFUSED, while a bad port number on the right card is -1.
    struct {
        const char *name;
        int32_t chassis, ports, port, s;
        int op, rc;
        uint32_t src;          // port.src_ifindex after (it starts 0)
        int32_t out, in;       // registers 94 and 95 after (they start 0)
    } cases[] = {
        {"no source at CACHE", 1, 34, 1, 0, SET_OP_CACHE, 0, 0, 32, 0},
        {"port 5 feeds port 1 at CACHE", 1, 34, 1, 102005, SET_OP_CACHE, 0, 102005, 32, 9},
        {"port 34 feeds port 18", 1, 34, 18, 102034, SET_OP_CACHE, 0, 102034, 1, 67},
        {"SUPPORTED", 1, 34, 1, 102005, SET_OP_SUPPORTED, 0, 0, 0, 0},
        {"CHECK of source port 34 on a 34-port card", 1, 34, 1, 102034, SET_OP_CHECK, 0, 0, 0, 0},
        {"CHECK of source port 33 on a 32-port card", 1, 32, 1, 102033, SET_OP_CHECK, -1, 0, 0, 0},
        {"CACHE of source port 33 on a 32-port card", 1, 32, 1, 102033, SET_OP_CACHE, -1, 0, 0, 0},
        {"a port beyond a 32-port card", 1, 32, 33, 102001, SET_OP_CACHE, -1, 0, 0, 0},
        {"a source in slot 1, SUPPORTED", 1, 34, 1, 101005, SET_OP_SUPPORTED, CSL_REFUSED, 0, 0, 0},
        {"a source in slot 1, CHECK", 1, 34, 1, 101005, SET_OP_CHECK, CSL_REFUSED, 0, 0, 0},
        {"a source in slot 1, CACHE", 1, 34, 1, 101005, SET_OP_CACHE, CSL_REFUSED, 0, 0, 0},
        {"a source in slot 1, COMMIT", 1, 34, 1, 101005, SET_OP_COMMIT, CSL_REFUSED, 0, 0, 0},
        {"a source in chassis 2, SUPPORTED", 1, 34, 1, 202005, SET_OP_SUPPORTED, CSL_REFUSED, 0, 0, 0},
        {"a source in chassis 2, CHECK", 1, 34, 1, 202005, SET_OP_CHECK, CSL_REFUSED, 0, 0, 0},
        {"a source in chassis 2, CACHE", 1, 34, 1, 202005, SET_OP_CACHE, CSL_REFUSED, 0, 0, 0},
        {"a source in chassis 2, COMMIT", 1, 34, 1, 202005, SET_OP_COMMIT, CSL_REFUSED, 0, 0, 0},
        {"a negative source", 1, 34, 1, -102005, SET_OP_CHECK, CSL_REFUSED, 0, 0, 0},
        // Would have wired the second box's own port 5 while recording the
        // first box's as the source.
        {"the second box's card refuses chassis 1", 2, 34, 1, 102005, SET_OP_CHECK, CSL_REFUSED, 0, 0, 0},
        {"the second box's card takes its own", 2, 34, 1, 202005, SET_OP_CACHE, 0, 202005, 32, 9},
        // Would have disconnected the port and recorded 102000.
        {"a source without its port part, CHECK", 1, 34, 1, 102000, SET_OP_CHECK, -1, 0, 0, 0},
        {"a source without its port part, CACHE", 1, 34, 1, 102000, SET_OP_CACHE, -1, 0, 0, 0},
        {"RESTORE_DEFAULT changes nothing", 1, 34, 1, 0, SET_OP_RESTORE_DEFAULT, CSL_REFUSED, 0, 0, 0},
        {"an unknown operation", 1, 34, 1, 102005, 7, -1, 0, 0, 0},
        {"COMMIT whose write fails keeps the source", 1, 34, 1, 102005, SET_OP_COMMIT, -1, 0, 32, 9},
    };
    // A new card for each row, so the expected registers and source are measured from zero and no
    // row depends on the one before. In the failed COMMIT row the image already holds 32 and 9
    // although the source stays 0: the record moves after the write has succeeded.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        HandCard hc(k.chassis, k.ports, k.port);
        EXPECT_EQ(layer1_port_set_zone_ifindex(hc.e(), k.s, k.op), k.rc);
        EXPECT_EQ(hc.p->src_ifindex, k.src);
        EXPECT_EQ(getReg(hc.card.me.pout, REG_XP_OUTPUT), static_cast<uint32_t>(k.out));
        EXPECT_EQ(getReg(hc.card.me.pout, REG_XP_INPUT), static_cast<uint32_t>(k.in));
    }

    // The same request passes on a mapped card, so the missing flag alone causes the -1.
    HandCard unmapped(1, 34, 1);
    unmapped.card.me.flags = 0;
    EXPECT_EQ(layer1_port_set_zone_ifindex(unmapped.e(), 102005, SET_OP_CHECK), -1);

    // set_xp itself: ports off the card change nothing.
    HandCard hc(1, 34, 1);
    // Port 0 counts as off the card here and returns 1, although a source index of 0 is a valid
    // request to layer1_port_set_zone_ifindex and selects input 0.
    EXPECT_EQ(set_xp(&hc.card.me, 1, 0, SET_OP_CACHE), 1);
    EXPECT_EQ(set_xp(&hc.card.me, 1, 35, SET_OP_CACHE), 1);
    EXPECT_EQ(set_xp(&hc.card.me, -1, 2, SET_OP_CACHE), 1);
    EXPECT_EQ(set_xp(&hc.card.me, 35, 2, SET_OP_CACHE), 1);
    EXPECT_EQ(getReg(hc.card.me.pout, REG_XP_OUTPUT), 0u);
    // A port may feed itself: port 34 has output 33 and input 67. This is also the highest pair a
    // 34-port card allows, one step inside the refused 35.
    EXPECT_EQ(set_xp(&hc.card.me, 34, 34, SET_OP_CACHE), 0);
    EXPECT_EQ(getReg(hc.card.me.pout, REG_XP_OUTPUT), 33u);
    EXPECT_EQ(getReg(hc.card.me.pout, REG_XP_INPUT), 67u);
}

TEST(Layer1PortSource, ProtocolGetters)
{
    HandCard hc(1, 34, 1);
    int32_t v = 0;
    // The administrative and operational values are both 1; there is neither a default nor a
    // jumper value, and those two requests report CSL_NO_VALUE.
    EXPECT_EQ(layer1_plus_cdr_get_proto(hc.e(), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(layer1_plus_cdr_get_proto(hc.e(), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(layer1_plus_cdr_get_proto(hc.e(), &v, GET_OP_DEFAULT), CSL_NO_VALUE);
    EXPECT_EQ(layer1_plus_cdr_get_proto(hc.e(), &v, GET_OP_JUMPER), CSL_NO_VALUE);

    // The full answer is seven bytes, 0x40 followed by zeros. A shorter buffer gets as many bytes
    // as fit and still succeeds; with no room at all the call fails and the length stays 0.
    struct {
        const char *name;
        uint32_t max_len;
        int rc;
        uint32_t len;
    } caps[] = {
        {"room for more", 16, 0, 7},
        {"exactly seven", 7, 0, 7},
        {"three bytes of room", 3, 0, 3},
        {"one byte", 1, 0, 1},
        {"no room", 0, -1, 0},
    };
    for (const auto &k : caps) {
        SCOPED_TRACE(k.name);
        // One byte more than the getter is told about. It stays inside the allocation and keeps
        // its 0xAA, so a write past max_len shows up in the check below. The fill also proves that
        // the zero bytes are written and not just assumed.
        MIB_Array *os = MIB_Array_malloc(k.max_len + 1);
        ASSERT_NE(os, nullptr);
        os->max_len = k.max_len;
        os->cur_len = 0;
        memset(os->data, 0xAA, k.max_len + 1);  // what a careless caller leaves
        EXPECT_EQ(layer1_plus_cdr_get_proto_caps(hc.e(), os, GET_OP_OPER), k.rc);
        EXPECT_EQ(os->cur_len, k.len);
        for (uint32_t i = 0; i < k.len; i++)
            EXPECT_EQ(os->data[i], i == 0 ? 0x40 : 0x00) << "byte " << i;
        EXPECT_EQ(os->data[k.max_len], 0xAA) << "beyond the string";
        free(os);
    }
}

// ---- against the box model ----------------------------------------------------------------

class Layer1 : public KitTest {
protected:
    // Starts the box whose built-in card, in slot 2, is chosen by the board number: 275 and 317
    // give 34 ports, 350 gives 32. Callers must test HasFatalFailure() afterwards, since a failed
    // ASSERT in here returns from this function and not from the test.
    void start_box(int board)
    {
        start_kit(R"({"chassis": {"kind": "zbt", "board_id": )" + std::to_string(board) +
                  R"(, "slots": 2}, "management_slot": 1, "slots": [{"slot": 1, "board_id": 457}]})");
        if (HasFatalFailure())
            return;
        box = dynamic_cast<sim_lqd_box *>(named("slot 2/box"));
        ASSERT_NE(box, nullptr);
        card = slot_at(2);
        ASSERT_NE(card, nullptr);
        // The ports come with the first ordinary pass.
        poll_system();
    }

    // Gives nullptr both for an unknown name and for a device that is not a sim_memory. The set-up
    // test uses the first to show that a box has no CDR chips. The device belongs to the model and
    // must not be freed.
    sim_memory *named(const std::string &name)
    {
        sim_named n{};
        if (!sim_find_named(name, &n))
            return nullptr;
        return dynamic_cast<sim_memory *>(n.placement->device.get());
    }

    element *port_at(int32_t n)
    {
        location loc;
        calc_element_loc(&loc, card, ELEMENT_PORT, n, 0);
        return GetElementAt(poller_tree, &loc);
    }

    // Every box register written, with its value, in order.
    std::vector<std::pair<int, int>> box_writes(void)
    {
        std::vector<std::pair<int, int>> out;
        for (const sim_log_entry &e : sim_log()) {
            // Failed writes are left out, so a list compared with this one says what the box
            // really took. Entries without a register offset cannot be placed and are skipped too.
            if (e.kind != 'I' || !(e.flags & I2C_F_WRITE) || e.dev != BOX_DEV || e.result < 0 || e.offset < 0)
                continue;
            // A side effect the tests rely on: the bus of the box is learned from its traffic.
            // Some tests call box_writes() just for this, before they pass `bus` to sim_nack.
            bus = e.target;
            // A burst is split into single registers: two bytes written at 98 become entries for
            // 98 and 99. The comparison therefore does not depend on how the driver groups its
            // writes.
            for (size_t i = 0; i < e.bytes.size(); i++)
                out.emplace_back(e.offset + static_cast<int>(i), e.bytes[i]);
        }
        return out;
    }

    // The writes of a set-up of an n-port card whose register 97 held `control`.
    static std::vector<std::pair<int, int>> setup_writes(int n, int control)
    {
        // Register 97 drops bit 1, raises it again and then sets bits 1 to 3, with the other bits
        // kept from `control`. For 0x0E the values are 0x0C, 0x0E and 0x0E; the drop is what
        // resets the chip.
        std::vector<std::pair<int, int>> w = {{3, 0}, {97, control & ~0x02}, {97, control | 0x02}, {97, control | 0x0E}};
        // Two registers per port, starting at 128, are given the value 3 through the same 94 and
        // 95 pair. With 34 ports the range ends at (34 + 64) * 2 - 1 = 195, with 32 ports at 191.
        for (int r = 128; r <= (n + 64) * 2 - 1; r++) {
            w.emplace_back(REG_XP_OUTPUT, r);
            w.emplace_back(REG_XP_INPUT, 3);
        }
        // Neighbours are crossed: an odd port takes its input from the port after it, an even one
        // from the port before. Port 1 gives the writes 94 = 32 and 95 = 3, port 2 gives 94 = 30
        // and 95 = 1.
        for (int p = 1; p <= n; p++) {
            w.emplace_back(REG_XP_OUTPUT, layer1_output_number(p));
            w.emplace_back(REG_XP_INPUT, layer1_input_number(p % 2 ? p + 1 : p - 1));
        }
        return w;
    }

    // Checks the state left by start-up, then runs the set-up again and checks its exact writes.
    // It needs the log cleared before start_box, and it leaves `bus` known for the caller.
    void expect_set_up(int ports, int last_input_reg)
    {
        // A single set-up logs this line twice, as the second run below confirms, so two here
        // means that start-up ran the set-up once.
        EXPECT_EQ(testlog::count("I am here to init xp "), 2);
        sim_memory *xp = named("slot 2/xp");
        ASSERT_NE(xp, nullptr);
        // Pairs 1 <-> 2 and the last two ports feed each other.
        EXPECT_EQ(xp->bytes[32], 3);
        EXPECT_EQ(xp->bytes[30], 1);
        // On a 34-port card, port 33 gets input 67 and port 34 gets input 65.
        EXPECT_EQ(xp->bytes[layer1_output_number(ports - 1)], 2 * ports - 1);
        EXPECT_EQ(xp->bytes[layer1_output_number(ports)], 2 * ports - 3);
        for (int r = 128; r <= last_input_reg; r++)
            EXPECT_EQ(xp->bytes[r], 3) << "input register " << r;
        // The register after the range must be untouched; on the 32-port card this catches a loop
        // that uses the 34-port limit.
        EXPECT_EQ(xp->bytes[last_input_reg + 1], 0);
        EXPECT_EQ(box->bytes[97], 0x0E);

        // Again, from the state the first set-up left: the reset clears
        // whatever the chip held.
        xp->bytes[100] = 0x55;
        // Drops the traffic and messages of start-up, so that the counts and writes below belong
        // to the second run alone.
        sim_log_clear();
        testlog::clear();
        EXPECT_EQ(card->ops->hardware_setup(card), 0);
        // The first run left 0x0E in register 97, so that is the value the expected reset sequence
        // starts from.
        EXPECT_EQ(box_writes(), setup_writes(ports, 0x0E));
        EXPECT_EQ(xp->bytes[100], 0);
        EXPECT_EQ(xp->bytes[32], 3);
        EXPECT_EQ(testlog::count("I am here to init xp "), 2);
    }

    sim_lqd_box *box = nullptr;
    element *card = nullptr;
    // Stays 0 until box_writes() has seen a successful write to the box, hence the ASSERT_NE
    // before it is used for a fault.
    uint32_t bus = 0;
};

TEST_F(Layer1, SetUpOfA34PortCardPairsThePorts)
{
    testlog::clear();
    start_box(275);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(to_slot(card)->row->driver, &layer1_slot_driver);
    EXPECT_TRUE(card->flags & ELEM_XP_MAPPING);
    EXPECT_EQ(card->pout, poller_tree->root->pout) << "the card shares the box's image";
    EXPECT_EQ(named("slot 2/cdr0"), nullptr) << "no CDR chips on this box";
    expect_set_up(34, 195);

    // A box that stops answering is not asked a hundred times more.
    ASSERT_NE(bus, 0u);
    // A complete set-up writes just over 200 registers, so 1000 refusals outlast it and the driver
    // cannot get through by persistence.
    sim_nack(bus, BOX_DEV, 1000);
    sim_log_clear();
    testlog::clear();
    // The set-up returns 0 even when it gives up; the message in the log is the sign of it.
    EXPECT_EQ(card->ops->hardware_setup(card), 0);
    sim_faults_clear(bus, BOX_DEV);
    int tries = 0;
    for (const sim_log_entry &e : sim_log())
        tries += e.kind == 'I' && e.dev == BOX_DEV && (e.flags & I2C_F_WRITE);
    // The bounds leave room for a few retries of one write, but not for going on to the following
    // registers.
    EXPECT_GE(tries, 1);
    EXPECT_LE(tries, 4);
    EXPECT_EQ(testlog::count("cross-point set-up abandoned"), 1);
    EXPECT_EQ(testlog::count("I am here to init xp "), 2);
}

TEST_F(Layer1, SetUpOfA32PortCard)
{
    testlog::clear();
    start_box(350);
    ASSERT_FALSE(HasFatalFailure());
    // The smaller card ends two ports earlier, which moves the last input register from 195 to
    // 191.
    expect_set_up(32, 191);
}

TEST_F(Layer1, PortsTakeTheCardsDrivers)
{
    start_box(275);
    ASSERT_FALSE(HasFatalFailure());
    element *p1 = port_at(1);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(to_port(p1)->driver, &layer1_port_driver);
    EXPECT_TRUE(p1->flags & ELEM_XP_MAPPING);
    const PortOps *ops = to_port(p1)->port_ops;
    EXPECT_EQ(ops->setZoneIfIndex, layer1_port_set_zone_ifindex);
    EXPECT_EQ(ops->getZoneIfIndex, hd_lqd_port_get_zone_ifindex);
    EXPECT_EQ(ops->getMappingType, hd_lqd_port_get_mapping_type);
    EXPECT_EQ(ops->setMappingType, hd_lqd_port_set_mapping_type);
    EXPECT_EQ(ops->setRMPort, port_set_not_supported);
    // The plain card has the source setter of the CDR card but not its rate handling, so the rate
    // getter must come from elsewhere.
    EXPECT_NE(ops->getNominalBitRate, layer1_plus_cdr_get_rate);
    EXPECT_EQ(p1->ops->plugin, layer1_port_plugin);
}

TEST_F(Layer1, ASourceIsConnectedInTheChip)
{
    start_box(275);
    ASSERT_FALSE(HasFatalFailure());
    sim_memory *xp = named("slot 2/xp");
    ASSERT_NE(xp, nullptr);
    element *p1 = port_at(1);
    ASSERT_NE(p1, nullptr);

    // Port 1 is output 32 and port 5 is input 9, so the connection shows as byte 32 of the chip
    // holding 9.
    EXPECT_EQ(layer1_port_set_zone_ifindex(p1, 102005, SET_OP_COMMIT), 0);
    EXPECT_EQ(xp->bytes[32], 9);
    EXPECT_EQ(to_port(p1)->src_ifindex, 102005u);
    int32_t v = 0;
    EXPECT_EQ(to_port(p1)->port_ops->getZoneIfIndex(p1, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 102005);

    // Disconnecting is a write as well: input 0 goes into the output's register and the record
    // returns to 0.
    EXPECT_EQ(layer1_port_set_zone_ifindex(p1, 0, SET_OP_COMMIT), 0);
    EXPECT_EQ(xp->bytes[32], 0);
    EXPECT_EQ(to_port(p1)->src_ifindex, 0u);

    // CACHE changes the record, never the chip, nor does a later flush.
    EXPECT_EQ(layer1_port_set_zone_ifindex(p1, 102007, SET_OP_CACHE), 0);
    // CACHE has put the pair for port 7 into the image. If the flush sent registers 94 and 95 like
    // ordinary ones, it would make the connection here without a COMMIT.
    EXPECT_EQ(generic_reg_flush(p1->parent), 0);
    EXPECT_EQ(xp->bytes[32], 0);

    // A refused source leaves the chip and the record.
    EXPECT_EQ(layer1_port_set_zone_ifindex(p1, 101007, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(xp->bytes[32], 0);
    EXPECT_EQ(to_port(p1)->src_ifindex, 102007u);

    // A box that does not take the write: -1, the record kept.
    sim_log_clear();
    // Does two jobs: it sets a known source, port 3 with input 5, for the failure below to
    // preserve, and it leaves a write in the log from which the next line learns the bus.
    EXPECT_EQ(layer1_port_set_zone_ifindex(p1, 102003, SET_OP_COMMIT), 0);
    box_writes();
    ASSERT_NE(bus, 0u);
    sim_nack(bus, BOX_DEV, 100);
    EXPECT_EQ(layer1_port_set_zone_ifindex(p1, 102009, SET_OP_COMMIT), -1);
    sim_faults_clear(bus, BOX_DEV);
    EXPECT_EQ(to_port(p1)->src_ifindex, 102003u);
    EXPECT_EQ(xp->bytes[32], 5);
    // The failed COMMIT may have left its pair in the image, so the flush is tried once the box
    // answers again.
    EXPECT_EQ(generic_reg_flush(p1->parent), 0);
    EXPECT_EQ(xp->bytes[32], 5) << "a later flush connects nothing";
}

class Layer1PlusCdr : public Layer1 {};

TEST_F(Layer1PlusCdr, SetUpEnablesTheCdrFirst)
{
    testlog::clear();
    start_box(317);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(to_slot(card)->row->driver, &layer1_plus_cdr_slot_driver);
    EXPECT_EQ(box->bytes[108] & 1, 1);
    // Start-up has already set the bit. Clearing it makes the second set-up show that it writes
    // the bit itself.
    box->bytes[108] = 0;
    sim_log_clear();
    EXPECT_EQ(card->ops->hardware_setup(card), 0);
    std::vector<std::pair<int, int>> writes = box_writes();
    ASSERT_FALSE(writes.empty());
    // The enable must come before everything else; with it removed, the remaining sequence has to
    // equal that of the plain card.
    EXPECT_EQ(writes.front(), std::make_pair(108, 1));
    writes.erase(writes.begin());
    EXPECT_EQ(writes, setup_writes(34, 0x0E));
}

TEST_F(Layer1PlusCdr, TheCdrFollowsTheRateClass)
{
    start_box(317);
    ASSERT_FALSE(HasFatalFailure());
    element *p2 = port_at(2), *p5 = port_at(5);
    ASSERT_NE(p2, nullptr);
    ASSERT_NE(p5, nullptr);
    EXPECT_EQ(to_port(p2)->driver, &layer1_plus_cdr_port_driver);
    const PortOps *ops = to_port(p2)->port_ops;
    EXPECT_EQ(ops->setNominalBitRate, layer1_plus_cdr_set);
    EXPECT_EQ(ops->setZoneIfIndex, layer1_port_set_zone_ifindex);
    EXPECT_EQ(ops->getProtoCapabilities, layer1_plus_cdr_get_proto_caps);

    int32_t v = 0;
    // 1250 is both the default and the rate in force after plug-in, so the first step below starts
    // from class 10.
    EXPECT_EQ(ops->getNominalBitRate(p2, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 1250);
    EXPECT_EQ(ops->getNominalBitRate(p2, &v, GET_OP_JUMPER), CSL_NO_VALUE);
    EXPECT_EQ(ops->getNominalBitRate(p2, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1250) << "the rate after plug-in";

    using writes = std::vector<std::pair<int, int>>;
    // The steps run in order and each starts from the rate the last one left on that port, so rows
    // cannot be moved. Register 98 takes lane * 64 + CDR register; 99 is the data for chip 0 and
    // 100 for chip 1. Port 2 has CDR byte 0x03, so 0xC7 is lane 3, register 7. Values that differ
    // between the old and new class are written and no others: class 10 to 0 needs three, class 10
    // to 1 just one.
    struct {
        const char *name;
        element *port;
        int32_t rate;
        int op, rc;
        writes expected;
        int32_t rate_after;
    } steps[] = {
        {"port 2 from 1250 to 0 (class 10 to 0)", p2, 0, SET_OP_COMMIT, 0,
         {{98, 0xC2}, {99, 0x3B}, {98, 0xC7}, {99, 0x24}, {98, 0xD2}, {99, 0x98}}, 0},
        {"port 2 from 0 to 3000 (class 0 to 1)", p2, 3000, SET_OP_COMMIT, 0,
         {{98, 0xC7}, {99, 0x54}, {98, 0xD2}, {99, 0x88}}, 3000},
        {"the same class again stores the rate only", p2, 3100, SET_OP_COMMIT, 0, {}, 3100},
        {"a rate in no class", p2, 4000, SET_OP_COMMIT, -1, {}, 3100},
        {"a rate in no class at CACHE", p2, 4000, SET_OP_CACHE, -1, {}, 3100},
        {"SUPPORTED takes any rate, stores nothing", p2, 4000, SET_OP_SUPPORTED, 0, {}, 3100},
        // A check that stored would leave the rate of a refused request.
        {"CHECK stores nothing", p2, 800, SET_OP_CHECK, 0, {}, 3100},
        {"CACHE stores without writing", p2, 800, SET_OP_CACHE, 0, {}, 800},
        {"an unknown operation", p2, 1250, 7, -1, {}, 800},
        {"port 5 from 1250 to 3000 (class 10 to 1)", p5, 3000, SET_OP_COMMIT, 0, {{98, 0x02}, {100, 0x3B}}, 3000},
        {"port 5 from 3000 to 800 (class 1 to 13)", p5, 800, SET_OP_COMMIT, 0,
         {{98, 0x00}, {100, 0x50}, {98, 0x0E}, {100, 0x02}}, 800},
    };
    for (const auto &k : steps) {
        SCOPED_TRACE(k.name);
        sim_log_clear();
        EXPECT_EQ(layer1_plus_cdr_set(k.port, k.rate, k.op), k.rc);
        // An empty list is a real expectation here: refused, checked and cached rates must cause
        // no traffic to the box.
        EXPECT_EQ(box_writes(), k.expected);
        int32_t v = 0;
        EXPECT_EQ(ops->getNominalBitRate(k.port, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.rate_after);
    }
    sim_memory *cdr0 = named("slot 2/cdr0"), *cdr1 = named("slot 2/cdr1");
    ASSERT_NE(cdr0, nullptr);
    ASSERT_NE(cdr1, nullptr);
    // Port 2 was last programmed for 3000. The later 800 was cached and so never reached chip 0.
    EXPECT_EQ(cdr0->bytes[3 * 64 + 7], 0x54);
    EXPECT_EQ(cdr0->bytes[3 * 64 + 18], 0x88);
    // Port 5 is lane 0 of chip 1, so its CDR registers 0 and 14 lie at those same offsets.
    EXPECT_EQ(cdr1->bytes[0 * 64 + 0], 0x50);
    EXPECT_EQ(cdr1->bytes[0 * 64 + 14], 0x02);
}

// A failed write leaves the old rate, so that the next try writes every
// register that may still differ.
TEST_F(Layer1PlusCdr, AFailedCdrWriteKeepsTheOldRate)
{
    start_box(317);
    ASSERT_FALSE(HasFatalFailure());
    element *p5 = port_at(5);
    ASSERT_NE(p5, nullptr);
    sim_log_clear();
    // Moves port 5 to class 1 and puts a write in the log, so that the bus is known before the
    // fault is set.
    EXPECT_EQ(layer1_plus_cdr_set(p5, 3000, SET_OP_COMMIT), 0);
    box_writes();
    ASSERT_NE(bus, 0u);
    sim_nack(bus, BOX_DEV, 100);
    EXPECT_EQ(layer1_plus_cdr_set(p5, 800, SET_OP_COMMIT), -1);
    sim_faults_clear(bus, BOX_DEV);
    int32_t v = 0;
    EXPECT_EQ(layer1_plus_cdr_get_rate(p5, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3000);
    sim_log_clear();
    // The stored rate is still 3000, so the change from class 1 to 13 is worked out afresh and
    // both registers are written. Had 800 been stored, the retry would have found the class
    // unchanged and written nothing.
    EXPECT_EQ(layer1_plus_cdr_set(p5, 800, SET_OP_COMMIT), 0);
    EXPECT_EQ(box_writes(), (std::vector<std::pair<int, int>>{{98, 0x00}, {100, 0x50}, {98, 0x0E}, {100, 0x02}}));
    sim_memory *cdr1 = named("slot 2/cdr1");
    ASSERT_NE(cdr1, nullptr);
    EXPECT_EQ(cdr1->bytes[0], 0x50);
}

}  // namespace
