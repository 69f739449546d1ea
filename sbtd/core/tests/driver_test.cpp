// Catalogues, driver records, the slot and port tables and element set-up.
#include "sbtd/csl/csl_paths.h"
#include "tree_fixture.h"

#include "sbtd/core/driver.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "testlog.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every member of an operation table, as raw pointer words: the tables
// hold nothing but function pointers.
template <typename Ops>
std::vector<int> empty_members(const Ops *ops)
{
    using fn = void (*)();
    // The member count below is the table size divided by the pointer size, which only works out
    // when the division leaves no remainder.
    static_assert(sizeof(Ops) % sizeof(fn) == 0);
    std::vector<int> empty;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(ops);
    for (size_t i = 0; i < sizeof(Ops) / sizeof(fn); i++) {
        fn f;
        // Each member is copied out as bytes, since reading the table through a pointer of another
        // type would break the aliasing rules. The index i that goes into the result is the
        // member's position in the table, which the catalogue test compares with 0 and 147.
        memcpy(&f, bytes + i * sizeof(fn), sizeof f);
        if (!f)
            empty.push_back(static_cast<int>(i));
    }
    return empty;
}

TEST(Catalogue, TablesHaveTheirMemberCounts)
{
    // Adding or removing a member stops the build here. The positions used in
    // EveryBoundTableIsComplete then need a look too: with 148 members the last one has index 147,
    // the slot member that may be empty.
    static_assert(sizeof(SlotOps) == 148 * sizeof(void (*)()));
    static_assert(sizeof(PortOps) == 266 * sizeof(void (*)()));
    static_assert(sizeof(ChassisOps) == 18 * sizeof(void (*)()));
    static_assert(sizeof(ElementOps) == 38 * sizeof(void (*)()));
    // The catalogue sizes are checked at run time, so a row added to a catalogue needs its number
    // raised here.
    EXPECT_EQ(40, chassis_catalogue_size);
    EXPECT_EQ(255, module_catalogue_size);
    EXPECT_EQ(201, portcode_catalogue_size);
}

TEST(Catalogue, LookupsFollowBoardIdRevisionAndFallBack)
{
    struct Case {
        const char *name;
        int32_t idc, rev;
        const slot_driver *driver;
        bool unknown_logged;
    };
    // Board id 449 shows the revision ranges: 50 and 150 lead to different drivers, while 0 and
    // 250 lie in no range and end at the dummy driver. Board id 121 has no row for revision 5 but
    // is found on the second try with revision 0.
    const Case modules[] = {
        {"449 rev 150", 449, 150, &hd_lqd_clc_stretc_slot_driver, false},
        {"449 rev 50", 449, 50, &hd_lqd_sfp_slot_driver, false},
        {"449 rev 250", 449, 250, &dummy_slot_driver, true},
        {"449 rev 0", 449, 0, &dummy_slot_driver, true},
        {"72 rev 3", 72, 3, &dummy_slot_driver, true},
        {"72 rev 7", 72, 7, &vx520_gr_v7_driver, false},
        {"121 rev 4", 121, 4, &vx520_e_driver, false},
        {"121 rev 5 retries with 0", 121, 5, &vx520_e_driver, false},
        {"unknown board id", 12345, 0, &dummy_slot_driver, true},
        {"virtual variant", 100362, 0, &vx520_dwdm2v_driver, false},
    };
    for (const Case &c : modules) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, or the "unknown" line of an earlier case would be
        // counted against a later one that must stay silent.
        testlog::clear();
        const module_row *row = lookup_slot(c.idc, c.rev);
        EXPECT_EQ(c.driver, row->driver);
        // A failed lookup still returns a usable row, named "unknown" and bound to
        // dummy_slot_driver, so row->driver can be read without a null test. A hit through the
        // retry with revision 0 must log nothing.
        if (c.unknown_logged) {
            EXPECT_STREQ("unknown", row->name);
            EXPECT_TRUE(testlog::contains("lookup_slot -- IDC " + std::to_string(c.idc) + " unknown"));
        } else {
            EXPECT_EQ(0, testlog::count("unknown"));
        }
    }
    // The addresses are compared, not the contents, so these lines depend on the order of the rows
    // in the chassis catalogue. Row 0 is the answer for an unknown chassis id such as -99.
    EXPECT_EQ(&chassis_catalogue[11], lookup_chassis(2, 2));
    EXPECT_EQ(&vx520_zq4_v2_driver, lookup_chassis(2, 2)->driver);
    EXPECT_EQ(&chassis_catalogue[10], lookup_chassis(2, 1));
    EXPECT_EQ(&chassis_catalogue[10], lookup_chassis(2, 7));  // through the retry
    EXPECT_EQ(&chassis_catalogue[0], lookup_chassis(-99, 3));
    EXPECT_EQ(&virtual_chassis_driver, lookup_chassis(-16, 0)->driver);

    // An unknown port code gets the row of code 0 with the default port driver, so a caller that
    // needs to know has to compare the code it gets back.
    EXPECT_EQ(0u, lookup_portcode(4444)->code);
    EXPECT_EQ(&default_port_driver, lookup_portcode(4444)->driver);
    EXPECT_EQ(&default_gport_driver, lookup_portcode(21)->driver);
    EXPECT_EQ(&xfp_port_driver, lookup_portcode(197)->driver);
    for (uint32_t code : {121u, 125u, 147u, 219u, 220u})
        EXPECT_EQ(&sg_port_driver, lookup_portcode(code)->driver) << code;
    EXPECT_DOUBLE_EQ(1470.0, lookup_portcode(94)->wavelength);
    EXPECT_DOUBLE_EQ(-1.0, lookup_portcode(0)->wavelength);
    EXPECT_EQ(27u, lookup_portcode(0)->port_type);
    EXPECT_STREQ("47", get_portcode_prefix(94));
}

TEST(Catalogue, TellingModuleRows)
{
    int nl1 = 0, nl3 = 0;
    for (int i = 0; i < module_catalogue_size; i++) {
        const module_row &r = module_catalogue[i];
        // Each comparison adds 1 or 0, so nl1 and nl3 count the rows with exactly that mask; a
        // mask of 3 does not count towards nl1.
        nl1 += r.nl_mask == 1;
        nl3 += r.nl_mask == 3;
        // Each name is compared with those before it, so every pair is met once. The ASSERT form
        // ends the test at the first duplicate.
        for (int j = 0; j < i; j++)
            ASSERT_STRNE(r.name, module_catalogue[j].name);
    }
    EXPECT_EQ(19, nl1);
    EXPECT_EQ(1, nl3);
    EXPECT_EQ(4, lookup_slot(457, 0)->ports);
    EXPECT_EQ(4, lookup_slot(458, 0)->ports);
    EXPECT_EQ(2, lookup_slot(459, 0)->ports);
    EXPECT_EQ(0, lookup_slot(266, 0)->ports);
    EXPECT_EQ(&dummy_slot_driver, lookup_slot(266, 0)->driver);
    EXPECT_EQ(36, lookup_slot(449, 1)->ports);
    EXPECT_EQ(2, lookup_slot(272, 0)->ports);
}

// No driver record of the catalogues may leave a member empty that a
// caller calls without testing.
TEST(Catalogue, EveryBoundTableIsComplete)
{
    for (int i = 0; i < chassis_catalogue_size; i++) {
        SCOPED_TRACE(chassis_catalogue[i].name);
        // lookupXpPort (member 0) is optional: only the 288-port Vitesse families have one.
        const std::vector<int> empty = empty_members(chassis_catalogue[i].driver->chassis_ops);
        // Comparing whole lists means that member 0 may be the only gap: a table that also lacked
        // member 5 would give {0, 5} and fail.
        EXPECT_TRUE(empty.empty() || empty == std::vector<int>{0});
        assert_ChassisOps(chassis_catalogue[i].driver->chassis_ops);
    }
    for (int i = 0; i < module_catalogue_size; i++) {
        SCOPED_TRACE(module_catalogue[i].name);
        const slot_driver *d = module_catalogue[i].driver;
        // ipAddressChanged (member 147) is optional: only the modules that take
        // the management address have one.
        const std::vector<int> empty = empty_members(d->slot_ops);
        EXPECT_TRUE(empty == std::vector<int>{147} || empty.empty());
        // The table must also pass the assertion function, which ends the process when a mandatory
        // member is empty.
        assert_SlotOps(d->slot_ops);
        // This member lies in the element table, which empty_members is not run on here, so it
        // gets a check of its own.
        EXPECT_NE(nullptr, d->elem_ops->exec_oneshot_cfg);
    }
    for (int i = 0; i < portcode_catalogue_size; i++) {
        SCOPED_TRACE(portcode_catalogue[i].name);
        // This is stricter than assert_PortOps, which accepts four empty frame count members, as
        // OptionalMembersMayBeEmpty shows. In a catalogue driver even those have to be filled.
        EXPECT_TRUE(empty_members(portcode_catalogue[i].driver->port_ops).empty());
        assert_PortOps(portcode_catalogue[i].driver->port_ops);
    }
}

TEST(OpsTablesDeathTest, EmptyMandatoryMembersStop)
{
    // The member is cleared in a local copy, so the shared default table stays whole for the other
    // tests. EXPECT_DEATH runs the call in a child process, and the pattern accepts any number as
    // the location, so that it may move.
    SlotOps s = default_slot_ops;
    s.getPortDriver = nullptr;
    EXPECT_DEATH(assert_SlotOps(&s), "Assertion failed at <slot-assert:[0-9]+>: ops->getPortDriver");
    PortOps p = default_port_ops;
    p.getStats = nullptr;
    EXPECT_DEATH(assert_PortOps(&p), "Assertion failed at <port-assert:[0-9]+>: ops->getStats");
}

TEST(OpsTables, OptionalMembersMayBeEmpty)
{
    // There is nothing to compare here: the test passes when the assertion functions return, as a
    // failed assertion would end the process.
    SlotOps s = default_slot_ops;
    s.ipAddressChanged = nullptr;
    assert_SlotOps(&s);
    PortOps p = default_port_ops;
    p.getVkrFrameCount = nullptr;
    p.setVkrFrameCount = nullptr;
    p.getTrafficGenFrameCount = nullptr;
    p.setTrafficGenFrameCount = nullptr;
    assert_PortOps(&p);
}

TEST(OpsTables, DefaultsAnswerAsNotSupported)
{
    // A zeroed element has no parent, row or register images, so the default members must answer
    // without reaching through any of them.
    element e{};
    int32_t v = 1234;
    struct Case {
        const char *name;
        int get_op;
        int rc;
    };
    // tqsTorvSlotIPAddress: no default, no value, the value untouched.
    for (const Case &c : {Case{"default", GET_OP_DEFAULT, CSL_NO_DEFAULT}, Case{"admin", GET_OP_ADMIN, CSL_NO_VALUE},
                          Case{"jumper", GET_OP_JUMPER, CSL_NO_VALUE}, Case{"oper", GET_OP_OPER, CSL_NO_VALUE}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, default_slot_ops.getIPAddress(&e, &v, c.get_op));
        EXPECT_EQ(1234, v);
    }
    // Here the selectors go the other way round from the IP address: the default exists and is
    // CROSS_CONNECT_OFF, while the admin value is answered with NOT_IN_CSL.
    EXPECT_EQ(NOT_IN_CSL, default_slot_ops.getCrossConnect(&e, &v, GET_OP_ADMIN));
    EXPECT_EQ(0, default_slot_ops.getCrossConnect(&e, &v, GET_OP_DEFAULT));
    EXPECT_EQ(CROSS_CONNECT_OFF, v);

    // A not-supported getter: the value for ADMIN and OPER, else a code.
    for (const Case &c : {Case{"admin", GET_OP_ADMIN, 0}, Case{"oper", GET_OP_OPER, 0},
                          Case{"default", GET_OP_DEFAULT, CSL_NO_DEFAULT}, Case{"jumper", GET_OP_JUMPER, CSL_NO_VALUE},
                          Case{"selector 7", 7, -1}}) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because a case that succeeds overwrites it with -1. Where the
        // getter returns a code, the 55 must still be there.
        v = 55;
        EXPECT_EQ(c.rc, default_slot_ops.getStormControlBroadcast(&e, &v, c.get_op));
        EXPECT_EQ(c.rc == 0 ? -1 : 55, v);
        // Unlike the number getter, the text getter fills in its answer even when it returns a
        // code. Starting from null proves that the pointer was written; the length 3 leaves out
        // the terminator.
        const char *text = nullptr;
        int32_t len = 0;
        EXPECT_EQ(c.rc, default_port_ops.getVidList(&e, &text, &len, c.get_op));
        EXPECT_STREQ("N/A", text);
        EXPECT_EQ(3, len);
    }
    // The three setters are called with three different operations, support query, commit and
    // check, and each is refused.
    EXPECT_EQ(CSL_REFUSED, default_slot_ops.setIPAddress(&e, 1, SET_OP_SUPPORTED));
    EXPECT_EQ(CSL_REFUSED, default_port_ops.setVidList(&e, "1", 1, SET_OP_COMMIT));
    EXPECT_EQ(CSL_REFUSED, default_port_ops.setTrafficGenFrameCount(&e, 1, SET_OP_CHECK));
    uint32_t u = 0;
    EXPECT_EQ(0, default_port_ops.getVkrFrameCount(&e, &u, GET_OP_OPER));
    // The value that stands for not supported depends on the getter: the unsigned frame count uses
    // the largest number, and the threshold uses INT32_MIN where the storm control getter above
    // uses -1.
    EXPECT_EQ(UINT32_MAX, u);
    EXPECT_EQ(0, default_port_ops.getThreshold(&e, &v, GET_OP_ADMIN));
    EXPECT_EQ(INT32_MIN, v);

    char buf[4];
    default_port_ops.getTrapErrorInfo(&e, buf, sizeof buf);
    EXPECT_STREQ("Eth", buf);  // bounded by the caller's size
}

TEST(OpsTables, GigabitPortsAnswerTheirSpeedWithoutTheHardware)
{
    // Nothing is attached to this element, so the speed has to be a fixed answer. The value is
    // given for ADMIN and OPER, while DEFAULT and JUMPER get their codes as in the not-supported
    // family.
    element e{};
    int32_t v = 0;
    EXPECT_EQ(0, default_gport_ops.getSpeed(&e, &v, GET_OP_ADMIN));
    EXPECT_EQ(PORT_SPEED_1G, v);
    EXPECT_EQ(0, default_gport_ops.getSpeed(&e, &v, GET_OP_OPER));
    EXPECT_EQ(CSL_NO_DEFAULT, default_gport_ops.getSpeed(&e, &v, GET_OP_DEFAULT));
    EXPECT_EQ(CSL_NO_VALUE, default_gport_ops.getSpeed(&e, &v, GET_OP_JUMPER));
    // The gigabit table differs from the default one in getSpeed but shares getEnable, so a change
    // to the default getEnable reaches gigabit ports too.
    EXPECT_NE(default_port_ops.getSpeed, default_gport_ops.getSpeed);
    EXPECT_EQ(default_port_ops.getEnable, default_gport_ops.getEnable);
}

// Plug-outs raise traps, whose filter reads the store.
class SetupTest : public TreeTest {
protected:
    void SetUp() override
    {
        // The store is opened before the tree is set up and closed after the tree is gone, so it
        // is there for every trap in between.
        csl_init();
        TreeTest::SetUp();
    }
    void TearDown() override
    {
        // The tree has to go first: its plug-outs still raise traps, and they would find the store
        // closed after csl_fini.
        TreeTest::TearDown();
        csl_fini();
    }
};

// A detected element before set-up: location and ids only (marked plugged
// in, so the fixture's plug-out takes it down).
element *detected(element *parent, uint32_t type, int32_t id, size_t size)
{
    // The caller passes the size of the full record, such as sizeof(slot), because the element is
    // later read as that record through to_slot or to_port. The parent does not list the new
    // element until add_child is called.
    element *e = malloc_element(parent, -1, type, size);
    // A chassis has no parent and points at itself instead, so following parent from the root
    // never gives null. The location is still worked out from the null argument.
    if (!parent)
        e->parent = e;
    e->id = id;
    e->flags = ELEM_PRESENT | ELEM_PLUGGED_IN;
    calc_element_loc(&e->loc, parent, type, id, 0);
    return e;
}

TEST_F(SetupTest, ASlotFromItsEepromBindsTheCatalogueAndItsPortsTheirCodes)
{
    element *c = detected(nullptr, ELEMENT_CHASSIS, 1, sizeof(chassis));
    // Id 2 with revision 2 selects row 11 of the chassis catalogue, as in the lookup test; the
    // name, the 4 slots and the element operations checked below follow from that row.
    c->_idc = 2;
    c->revision = 2;
    setup_element(c);
    tree->root = c;
    add_type_list(tree, c);
    EXPECT_EQ(&chassis_catalogue[11], to_chassis(c)->row);
    EXPECT_STREQ("ZR520ZQ-4S", c->model_name);
    EXPECT_EQ(4, c->nmaxchildren);
    EXPECT_EQ(vx520_zq4_v2_driver.elem_ops, c->ops);
    EXPECT_EQ(ELEM_SPEED_100, c->i2c_speed);
    EXPECT_EQ(100000u, c->trapif.tqsTrapIfIndex);
    // Both trap strings start as the chassis defaults (traps 4-10, 55, 56).
    EXPECT_EQ(8u, c->trapif.tqsTrapIfTrapsCaps.cur_len);
    // Trap 0 is the top bit of byte 0, so traps 4 to 7 give 0x0f. Traps 8 to 10 fall in byte 1 and
    // trap 56 in byte 7, which makes the 8 bytes checked above.
    EXPECT_EQ(0x0f, c->trapif.tqsTrapIfTrapsSelect.data[0]);

    element *s = detected(c, ELEMENT_SLOT, 2, sizeof(slot));
    s->_idc = 255;  // board id and revision from the EEPROM
    s->idc = 449;
    // Revision 150 picks the hd_lqd_clc_stretc driver for board id 449; with 50 it would be the
    // plain hd_lqd_sfp one.
    s->eeprom[EEPROM_REVISION_BYTE] = 150;
    s->eeprom[1] = 125;  // port 1: SFP
    s->eeprom[2] = 21;   // port 2: G
    s->pin = reallocRegs(nullptr, 1, 16);
    c->flags |= ELEM_CONFIGURED;
    setup_element(s);
    // The slot joins its parent and the type list only after set-up, and the ports below follow
    // the same order.
    add_child(s);
    add_type_list(tree, s);
    const slot *sr = to_slot(s);
    EXPECT_EQ(&hd_lqd_clc_stretc_slot_driver, sr->row->driver);
    EXPECT_EQ(36, s->nmaxchildren);
    EXPECT_EQ(72, sr->led_count);
    EXPECT_EQ(1, sr->portmap_variant);
    EXPECT_EQ(386, sr->module_type);  // the card family's code
    EXPECT_EQ(&hd_lqd_sfp_slot_ops, sr->slot_ops);
    EXPECT_EQ(1, s->pin->nregs);  // the driver sizes no pin image
    EXPECT_EQ(nullptr, s->pout);  // no image to resize
    EXPECT_TRUE(s->flags & ELEM_CONFIGURED);
    EXPECT_TRUE(s->flags & ELEM_MANAGEABLE);
    EXPECT_NE(nullptr, s->children_map);
    // Slot 2 lies 2 * 1000 above the index 100000 of its chassis.
    EXPECT_EQ(102000u, s->trapif.tqsTrapIfIndex);
    // The ports' plug-out at tear-down reads presence from the card's image.
    s->pout = reallocRegs(nullptr, 128, 8);

    const struct {
        int32_t id;
        const char *model;
        const port_driver *driver;
    } ports[] = {
        // The card's override gives every port the pluggable code, whatever
        // the EEPROM says.
        {1, "SFP", &hd_lqd_clc_stretc_port_driver},
        {2, "SFP", &hd_lqd_clc_stretc_port_driver},
        {3, "SFP", &hd_lqd_clc_stretc_port_driver},
    };
    for (const auto &want : ports) {
        SCOPED_TRACE(want.model);
        element *p = detected(s, ELEMENT_PORT, want.id, sizeof(port));
        setup_element(p);
        add_child(p);
        add_type_list(tree, p);
        EXPECT_STREQ(want.model, p->model_name);
        EXPECT_EQ(want.driver, to_port(p)->driver);
        // The port takes its operation table from the driver that was bound, so the override
        // decides both.
        EXPECT_EQ(want.driver->port_ops, to_port(p)->port_ops);
        EXPECT_EQ(0, p->nmaxchildren);
        EXPECT_TRUE(p->flags & ELEM_CONFIGURED);
    }
}

// A slot driver whose overrides send port 1 to a driver that names the
// code, and any port of variant 2 to EEPROM byte 2.
int32_t code_from_driver(element *, int32_t *value)
{
    *value = 197;
    // Code 197 has a catalogue row of its own, so the port gets the model "XFP" from that row but
    // keeps the driver named by the override.
    return 0;
}

TEST_F(SetupTest, PortOverridesAreSearchedFromExactToAny)
{
    // The tables and records are static because they point to one another and the elements point
    // to them. Each is a copy of a default with one member changed.
    static const PortOps knows_code = [] {
        PortOps ops = default_port_ops;
        ops.getPortCode = code_from_driver;
        return ops;
    }();
    static const port_driver knows_code_driver = {&default_port_elem_ops, &knows_code};
    // The first column is the port and the second the variant, with 0 matching any. A null driver
    // leaves the choice to the catalogue row of the port code, and the PORT_OVERRIDE_END row
    // closes the table, which carries no length.
    static const port_override overrides[] = {
        {1, 0, PORT_CODE_FROM_DRIVER, 0, &knows_code_driver},
        {0, 2, PORT_CODE_EEPROM_2, 0, nullptr},
        {0, 0, PORT_CODE_OWN_BYTE, 0, nullptr},
        {PORT_OVERRIDE_END, 0, 0, 0, nullptr},
    };
    static const slot_driver with_overrides = [] {
        slot_driver d = dummy_slot_driver;
        d.overrides = overrides;
        return d;
    }();
    static const module_row row = {"TEST", 9999, &with_overrides, 4, 0, 0, 0, 1};

    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 1, 4);
    to_slot(s)->row = &row;
    to_slot(s)->slot_ops = &default_slot_ops;
    // No override names variant 1, so port 1 is caught by its own row and port 2 falls through to
    // the last one, (0, 0).
    to_slot(s)->portmap_variant = 1;
    s->eeprom[1] = 21;
    // The 125 serves twice: as port 2's own byte, and as the byte that variant 2 prescribes for
    // port 3.
    s->eeprom[2] = 125;

    element *p1 = detected(s, ELEMENT_PORT, 1, sizeof(port));
    setup_element(p1);
    EXPECT_STREQ("XFP", p1->model_name);
    EXPECT_EQ(&knows_code_driver, to_port(p1)->driver);

    element *p2 = detected(s, ELEMENT_PORT, 2, sizeof(port));
    setup_element(p2);  // (0, 0): the port's own byte
    EXPECT_STREQ("SFP", p2->model_name);
    EXPECT_EQ(&sg_port_driver, to_port(p2)->driver);

    // The variant is read during set-up, so changing it now affects port 3 only; ports 1 and 2 are
    // already bound.
    to_slot(s)->portmap_variant = 2;
    element *p3 = detected(s, ELEMENT_PORT, 3, sizeof(port));
    setup_element(p3);  // (0, 2): EEPROM byte 2
    // The test sets no byte for port 3, so "SFP" can only have come from byte 2.
    EXPECT_STREQ("SFP", p3->model_name);
    // These ports were never passed to add_child, so taking down the tree does not reach them and
    // they are freed here.
    for (element *p : {p1, p2, p3})
        free_element(p);
}

TEST_F(SetupTest, TheDumpShowsTheTablesColumns)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    to_chassis(c)->row = lookup_chassis(1, 0);
    element *s = add(c, ELEMENT_SLOT, 1, 2);
    to_slot(s)->slot_ops = &default_slot_ops;
    element *p = add(s, ELEMENT_PORT, 1, 0);
    to_port(p)->port_ops = &default_port_ops;
    to_port(p)->nl = 1;
    to_port(p)->row = lookup_portcode(94);
    sbuf buf;
    // Both dumps append to the same buffer, so one text holds the chassis line and the port line.
    element_dump(c, &buf, 1);
    dump_children(s, &buf);
    // The text is copied out before sbfree releases the buffer, because the checks and their
    // failure messages still use it.
    std::string text = buf.buf;
    sbfree(&buf);
    EXPECT_NE(std::string::npos, text.find("0.0C   2     0\n")) << text;  // chassis type of ZR520ZQ-16
    // Not present, link unknown, not loopable, code and type of the row.
    EXPECT_NE(std::string::npos, text.find("n ? NL  94   94 (src IfIndex:0)\n")) << text;
}

}  // namespace
