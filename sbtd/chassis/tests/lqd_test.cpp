// The LQD box against the kit's box model, in process: detection of its
// slots, the slot connection to the card's pluggables, the temperature;
// and the card's bit table without hardware.
#include "sbtd/chassis/lqd.h"
#include "sbtd/core/bits_rows.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/startup/startup.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/writeq.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/lqd.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Starts a two-slot box with the management card in slot 1; slot 2 is the built-in card. The model
// owns the device behind `box`, so the pointer is just borrowed.
class Lqd : public KitTest {
protected:
    void SetUp() override
    {
        start_kit(R"({"chassis": {"kind": "zbt", "board_id": 275, "slots": 2},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457}]})");
        if (HasFatalFailure())
            return;
        sim_named n{};
        ASSERT_TRUE(sim_find_named("slot 2/box", &n));
        box = dynamic_cast<sim_lqd_box *>(n.placement->device.get());
        ASSERT_NE(box, nullptr);
    }

    // Values written to the box's register 4, in order.
    std::vector<int> channel_writes(void)
    {
        std::vector<int> out;
        // A burst counts if it covers register 4, wherever it begins: three bytes written at
        // offset 2 reach 4, and the value is the byte at index 2. Failed writes are left out.
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == 0x60 && e.result >= 0 && e.offset >= 0 &&
                e.offset <= 4 && e.offset + static_cast<int32_t>(e.bytes.size()) > 4)
                out.push_back(e.bytes[static_cast<size_t>(4 - e.offset)]);
        return out;
    }

    sim_lqd_box *box = nullptr;
};

TEST_F(Lqd, TheBuiltInCardSharesTheBoxImage)
{
    element *c = poller_tree->root;
    EXPECT_EQ(to_chassis(c)->row->driver, &lqd_chassis_driver);
    EXPECT_TRUE(c->flags & ELEM_XP_MAPPING);
    EXPECT_EQ(to_chassis(c)->nm_slot, 1);
    element *s2 = slot_at(2);
    ASSERT_NE(s2, nullptr);
    EXPECT_TRUE(s2->flags & ELEM_PRESENT);
    // The short field holds 255 while element_idc gives the full board number 275, so code that
    // needs the number has to go through element_idc.
    EXPECT_EQ(s2->_idc, 255);
    EXPECT_EQ(element_idc(s2), 275);
    EXPECT_EQ(to_slot(s2)->row->driver, &layer1_slot_driver);
    EXPECT_EQ(s2->pout, c->pout);
    // The box and its card each hold a reference to the one register image, so releasing either
    // must not free it for the other.
    EXPECT_EQ(c->pout->_refcount, 2);
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(element_idc(s1), 457);
}

TEST_F(Lqd, PluggableConnectionsSetTheChannelSwitch)
{
    element *c = poller_tree->root;
    element *s2 = slot_at(2);
    ASSERT_NE(s2, nullptr);
    // A pluggable's channel is 8 plus its connection index, so port 1 selects 8 and port 34
    // selects 41, and closing writes 0. The EEPROM selects 1. The last row opens without touching
    // the switch, which leaves the 0 from the close as its single write.
    struct {
        const char *name;
        element *e;
        int (*open)(element *, uint32_t);
        int (*close)(element *, uint32_t);
        uint32_t con_id;
        std::vector<int> writes;
    } cases[] = {
        {"port 1", s2, lqd_slot_con_open, lqd_slot_con_close, CON_ID_CHILD + 0, {8, 0}},
        {"port 34", s2, lqd_slot_con_open, lqd_slot_con_close, CON_ID_CHILD + 33, {41, 0}},
        {"EEPROM kind goes to zbt", s2, lqd_slot_con_open, lqd_slot_con_close, CON_ID_EEPROM, {1, 0}},
        {"register kind goes to zbt", s2, lqd_slot_con_open, lqd_slot_con_close, CON_ID_REGS, {}},
        {"chassis goes to zbt", c, lqd_slot_con_open, lqd_slot_con_close, CON_ID_CHILD + 1, {}},
        {"card-selected pluggable opens nothing", s2, lqd_clc_strec_slot_con_open, lqd_slot_con_close,
         CON_ID_CHILD + 2, {0}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // A register connection is held around each case, and the log is cleared after it opens so
        // that its own traffic is not counted.
        ASSERT_EQ(con_open(s2, CON_ID_REGS), 0);
        sim_log_clear();
        // Points transfers at a pluggable's address, so the check below proves that closing puts
        // the element's main address back.
        ll_set_xfer(k.e, 0x50);
        EXPECT_EQ(k.open(k.e, k.con_id), 0);
        EXPECT_EQ(k.close(k.e, k.con_id), 0);
        EXPECT_EQ(channel_writes(), k.writes);
        EXPECT_EQ(k.e->xfer_devid, k.e->main_devid);
        EXPECT_EQ(box->bytes[4], 0);
        con_close();
    }
}

TEST_F(Lqd, TemperatureReadsTheSensorThroughTheBox)
{
    element *c = poller_tree->root;
    sim_named where{};
    ASSERT_TRUE(sim_find_named("temp", &where));
    auto *temp = dynamic_cast<sim_memory *>(where.placement->device.get());
    ASSERT_NE(temp, nullptr);
    struct {
        const char *name;
        bool nack;
        int32_t degrees, tenths;
    } cases[] = {
        {"a reading with a half degree", false, 25, 5},
        {"a failed read gives 0", true, 0, 0},
    };
    // The first byte is whole degrees and the top bit of the second is a half: 0x19 is 25 and 0x80
    // adds 0.5, stored as 5 tenths.
    temp->bytes = {0x19, 0x80};
    // The good reading comes first on purpose. It leaves 25 and 5 behind, so the failed read has
    // to overwrite them with 0 to pass.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.nack)
            sim_nack(where.bus, where.addr, 1);
        ASSERT_EQ(con_open(c, CON_ID_REGS), 0);
        // The scan reports 0 even when the sensor does not answer; the stored zeros are what shows
        // the failure.
        EXPECT_EQ(lqd_scan_temps(c), 0);
        con_close();
        EXPECT_EQ(to_chassis(c)->temperature, k.degrees);
        EXPECT_EQ(to_chassis(c)->temperature_tenths, k.tenths);
        EXPECT_EQ(box->bytes[4], 0);
    }
}

// The box's part of reaching a pluggable, without the layer-1 card's own
// record: a detected module with the box's bit table, pluggable
// connections and pluggable ports.
const port_override test_card_port = {0, 0, PORT_CODE_OWN_BYTE, 0, &sg_port_driver};

// Gives the same record for any port, since the test is about reaching the module and not about
// choosing a driver.
const port_override *test_card_port_driver(element *, int, int)
{
    return &test_card_port;
}

// Runs the box's own detection first, then marks slot 2 as detected and lends it the box's
// low-level operations. Slot 1 keeps the result of lqd_slot_detect.
void test_card_detect(element *e, int flags, int forced_idc)
{
    lqd_slot_detect(e, flags, forced_idc);
    if (e->type == ELEMENT_SLOT && e->id == 2) {
        e->flags &= ~ELEM_NOT_DETECTED;
        e->opslo = e->parent->opslo;
    }
}

// Copies the defaults and changes one entry, so everything but the choice of port driver behaves
// as for an ordinary slot. The two records below are built the same way.
const SlotOps test_card_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getPortDriver = test_card_port_driver;
    return ops;
}();

const ElementOps test_card_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = test_card_detect;
    ops.con_open = lqd_slot_con_open;
    ops.con_close = lqd_slot_con_close;
    return ops;
}();

const slot_driver test_card_driver = [] {
    slot_driver d = dummy_slot_driver;
    d.slot_ops = &test_card_slot_ops;
    d.elem_ops = &test_card_ops;
    d.bits = lqd_slot_bits;
    // The card asks for no output registers of its own, as it works on the image of the box.
    d.pout_count = 0;
    return d;
}();

const module_row test_card_row = {"LQD-TEST-CARD", 275, &test_card_driver, 34, 0, 0, 0, 275};

// Puts the test record on the card in slot 2, as a plug-in of that record.
void bind_test_card(element *s2)
{
    // The old record must be unplugged while its own operations are still in place, and the new
    // one plugged in last, once the driver, bit table and port count are set. The old bit table is
    // freed before its pointer is replaced.
    plugout_element(s2, 0);
    slot *s = to_slot(s2);
    s->row = &test_card_row;
    s->slot_ops = &test_card_slot_ops;
    s2->ops = &test_card_ops;
    if (s2->bits)
        freeBitTableCache(s2->bits);
    s2->bits = bitTableCompile(lqd_slot_bits, test_card_row.name);
    s2->nmaxchildren = test_card_row.ports;
    s2->flags &= ~ELEM_NOT_DETECTED;
    s2->opslo = s2->parent->opslo;
    plugin_element(s2, 0);
}

TEST_F(Lqd, APluggableOfTheCardIsReadBehindItsCage)
{
    element *s2 = slot_at(2);
    ASSERT_NE(s2, nullptr);
    bind_test_card(s2);
    // The module goes into the cage before the poll, and the log is cleared in between, so the
    // traffic searched below comes from finding it.
    EXPECT_NE(sim_control_request(R"({"op": "fill", "slot": 2, "port": 3, "model": "sfp"})").find("\"ok\":true"),
              std::string::npos);
    sim_log_clear();
    poll_system();

    location loc;
    calc_element_loc(&loc, s2, ELEMENT_PORT, 3, 0);
    element *p3 = GetElementAt(poller_tree, &loc);
    ASSERT_NE(p3, nullptr);
    EXPECT_EQ(to_port(p3)->driver, &sg_port_driver);
    EXPECT_TRUE(p3->flags & ELEM_PLUGGED_IN);

    // Register 4 selects cage 3 (10) before the pluggable answers at 0x52.
    bool selected = false, read_behind = false;
    // Follows the switch through the log in order. Any write that covers register 4 updates
    // `selected`, so a read at 0x52 counts just while the last value was 10, which is 8 plus index
    // 2 for port 3.
    for (const sim_log_entry &e : sim_log()) {
        if (e.kind != 'I' || e.result < 0)
            continue;
        if ((e.flags & I2C_F_WRITE) && e.dev == 0x60 && e.offset >= 0 && e.offset <= 4 &&
            e.offset + static_cast<int32_t>(e.bytes.size()) > 4)
            selected = e.bytes[static_cast<size_t>(4 - e.offset)] == 10;
        else if (!(e.flags & I2C_F_WRITE) && e.dev == 0x52 && selected)
            read_behind = true;
    }
    EXPECT_TRUE(read_behind);
    // The poll may leave a connection open; ending it must return the switch to 0.
    con_fini();
    EXPECT_EQ(box->bytes[4], 0);

    uint32_t present = 0;
    // The bit is refreshed from the box before it is read, so the answer is not an old image. Port
    // 3 lies in register 10; register 9 belongs to port 2, whose cage is empty.
    ASSERT_EQ(bitRegRefreshFunc(s2, PORT_PO_PRESENT, 3, 1), 0);
    ASSERT_EQ(bitGet(s2, PORT_PO_PRESENT, 3, &present, GET_OP_ADMIN), 0);
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(getReg(s2->pout, 10) & 1, 1u);
    EXPECT_EQ(getReg(s2->pout, 9) & 1, 0u);
}

// ---- without hardware ----------------------------------------------------------------------

// Boxes further down a chain, each the root of its tree as the sbt probe of
// a slot expects: in the second, slot 1 is probed on the backplane (nothing
// answers here); beyond it, slot 1 is empty; slot 2 is always the box's own
// built-in card.
TEST(LqdDetect, SlotsOfTheSecondAndFurtherBoxes)
{
    for (int32_t number : {2, 3}) {
        SCOPED_TRACE(number);
        element *c = malloc_element(nullptr, 0, ELEMENT_CHASSIS, sizeof(chassis));
        ASSERT_NE(c, nullptr);
        // A root element is its own parent.
        c->parent = c;
        c->id = number;
        c->_idc = 255;
        c->idc = 317;
        c->eeprom[3] = 4;
        c->main_devid = 0x60;
        c->pout = reallocRegs(nullptr, 128, 8);
        element *s1 = malloc_element(c, 0, ELEMENT_SLOT, sizeof(slot));
        element *s2 = malloc_element(c, 0, ELEMENT_SLOT, sizeof(slot));
        s1->id = 1;
        s2->id = 2;
        s2->pout = reallocRegs(nullptr, 4, 8);  // an image of its own is given up
        // The tree must be in place with the box as its root before detection runs.
        poller_tree = alloc_element_tree();
        poller_tree->root = c;

        lqd_chassis_detect(s1, 0, 0);
        lqd_chassis_detect(s2, 0, 0);
        // In the second box slot 1 gets backplane access and address 0x20, but nothing answers, so
        // it is not present. In the third no probe is made: the slot is present with the number
        // 266.
        if (number == 2) {
            ASSERT_NE(s1->opslo, nullptr);
            EXPECT_EQ(s1->opslo->kind, OPSLO_SBT);
            EXPECT_EQ(s1->main_devid, 0x20u);
            EXPECT_FALSE(s1->flags & ELEM_PRESENT);
        } else {
            EXPECT_EQ(s1->opslo, nullptr);
            EXPECT_TRUE(s1->flags & ELEM_PRESENT);
            EXPECT_EQ(s1->_idc, 266);
        }
        EXPECT_TRUE(s2->flags & ELEM_PRESENT);
        // Slot 2 has no identity of its own here: the board number 317, revision 4 (from byte 3 of
        // the EEPROM copy) and address 0x60 are those set on the box above.
        EXPECT_EQ(element_idc(s2), 317);
        EXPECT_EQ(element_rev(s2), 4);
        EXPECT_EQ(s2->main_devid, 0x60u);
        EXPECT_EQ(s2->pout, c->pout);
        EXPECT_EQ(c->pout->_refcount, 2);

        // The elements were allocated by hand, so the root is detached first; otherwise freeing
        // the tree could reach them and they would be freed twice.
        poller_tree->root = nullptr;
        free_element_tree(poller_tree);
        poller_tree = nullptr;
        for (Regs *r : {s1->pout, s1->pin})
            if (r)
                freeRegs(r);
        // Both calls are needed although the two pointers are equal: the image has two references,
        // one for the slot and one for the box.
        freeRegs(s2->pout);
        freeRegs(c->pout);
        free(s1);
        free(s2);
        free(c);
    }
}

TEST(LqdBits, PortsLieOnTheirRegisters)
{
    Regs *image = reallocRegs(nullptr, 128, 8);
    element e = {};
    e.type = ELEMENT_SLOT;
    e.pout = image;
    e.bits = bitTableCompile(lqd_slot_bits, "lqd-test");
    // Port p has its own register at 7 + p, so port 1 is at 8 and port 34 at 41. Toggling is
    // packed eight ports to a register from 84: port 32 is 84 + 31 / 8 = 87, bit 31 % 8 = 7.
    struct {
        const char *name;
        uint32_t func;
        int32_t port;
        bit_place where;
    } cases[] = {
        {"present of port 1", PORT_PO_PRESENT, 1, {8, 0}},
        {"present of port 17", PORT_PO_PRESENT, 17, {24, 0}},
        {"present of port 34", PORT_PO_PRESENT, 34, {41, 0}},
        {"signal of port 3", PORT_SD, 3, {10, 1}},
        {"LIN of port 2", PORT_LIN, 2, {9, 5}},
        {"yellow LED of port 1", PORT_DD_LED_YELLOW, 1, {48, 2}},
        {"toggling of port 1", PORT_TX_TOGGLING, 1, {84, 0}},
        {"toggling of port 17", PORT_TX_TOGGLING, 17, {86, 0}},
        {"toggling of port 32", PORT_TX_TOGGLING, 32, {87, 7}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const BitEntry *row = bitTableFind(&e, k.func, k.port, BIT_OP_RD, GET_OP_ADMIN);
        ASSERT_NE(row, nullptr);
        bit_place p = bit_row_place(row, image, k.port);
        EXPECT_EQ(p.reg, k.where.reg);
        EXPECT_EQ(p.bit, k.where.bit);
    }
    // The toggling bits stop at port 32, so ports 33 and 34 have no row, and callers have to cope
    // with nullptr. This table has no row for PORT_TX_FAIL at all.
    EXPECT_EQ(bitTableFind(&e, PORT_TX_TOGGLING, 33, BIT_OP_RD, GET_OP_ADMIN), nullptr);
    EXPECT_EQ(bitTableFind(&e, PORT_TX_FAIL, 1, BIT_OP_RD, GET_OP_ADMIN), nullptr);

    // The enable bit reads inverted; the rate is one byte.
    const BitEntry *enable = bitTableFind(&e, PORT_ENABLE, 1, BIT_OP_RD, GET_OP_ADMIN);
    ASSERT_NE(enable, nullptr);
    EXPECT_TRUE(enable->flags & BIT_INVERT);
    const BitEntry *rate = bitTableFind(&e, SLOT_TOGGLE_RATE, 0, BIT_OP_RD, GET_OP_ADMIN);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(bit_field_width(rate), 8u);
    EXPECT_EQ(rate->reg, 89u);
    freeBitTableCache(e.bits);
    freeRegs(image);
}

}  // namespace
