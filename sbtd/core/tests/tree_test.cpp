// The element tree: children, type lists, lookups by location, the
// provider chain and taking elements out.
#include "tree_fixture.h"

#include "sbtd/core/element_rows.h"
#include "sbtd/core/seams.h"
#include "testlog.h"

#include <vector>

namespace {

// Follows the circular children list until it is back at the head. The nodes are the siblings
// links inside the elements, so list_entry is needed to get from a link to its element.
std::vector<int> child_ids(element *e)
{
    std::vector<int> ids;
    for (list_head *p = e->children.next; p != &e->children; p = p->next)
        ids.push_back(list_entry(p, element, siblings)->id);
    return ids;
}

TEST_F(TreeTest, ChildrenListInIdOrderWhateverTheOrderAdded)
{
    // Slots go in as 3, 1, 2, so neither appending nor prepending could produce the order expected
    // below.
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    add(c, ELEMENT_SLOT, 3, 2);
    add(c, ELEMENT_SLOT, 1, 2);
    add(c, ELEMENT_SLOT, 2, 2);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), child_ids(c));
    EXPECT_EQ(3, how_many_of(tree, ELEMENT_SLOT));
    // The type list is in location order too.
    std::vector<int> listed;
    for (list_head *p = tree->slot_list.next; p != &tree->slot_list; p = p->next)
        listed.push_back(list_entry(p, element, type_link)->id);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), listed);
    EXPECT_EQ(c, findChild(c, 3, ELEMENT_SLOT, 1)->parent);
    EXPECT_EQ(nullptr, findChild(c, 5, ELEMENT_SLOT, 1));  // above nmaxchildren
    EXPECT_EQ(nullptr, findChild(c, 2, ELEMENT_PORT, 0));  // other type
    EXPECT_EQ(1, GetMaxChassisIndex(tree));
}

TEST_F(TreeTest, ASecondChildWithTheSameIdStops)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    add(c, ELEMENT_SLOT, 2, 2);
    // The twin is allocated but never linked in this process, because the failing add_child calls
    // run in a child process. TearDown would not find it, so the test frees it itself.
    element *twin = malloc_element(c, -1, ELEMENT_SLOT, sizeof(slot));
    twin->id = 2;
    // With the map made the taken entry stops it; before, the list does.
    EXPECT_DEATH(add_child(twin), "parent->children_map\\[child->id\\] == \\(\\(void \\*\\)0\\)");
    // With the map put aside, add_child has only the sorted list in which to notice the duplicate.
    // The map goes back afterwards because the chassis still needs it when it is taken out.
    element **map = c->children_map;
    c->children_map = nullptr;
    EXPECT_DEATH(add_child(twin), "kid->id!=child->id");
    c->children_map = map;
    free_element(twin);
}

TEST_F(TreeTest, SaneLocationKnowsTheLimits)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 2, 3);
    (void)s;
    struct Case {
        const char *name;
        location loc;
        int sane;
    };
    // A present parent sets the limit by its nmaxchildren, otherwise fixed maxima apply. Chassis 1
    // takes 4 slots and slot 1.2 takes 3 ports, so 1.5 and 1.2.4 fail, while 5.10.100 passes
    // because chassis 5 is absent. Only the index ranges are judged: a port index in the slot
    // table is still sane here, though GetElementAt refuses such a mismatch.
    const Case cases[] = {
        {"port under an absent chassis", loc_of(TABLE_PORT, 5, 10, 100), 1},
        {"chassis above 99", loc_of(TABLE_PORT, 100, 1, 1), 0},
        {"chassis 99", loc_of(TABLE_CHASSIS, 99, 0, 0), 1},
        {"slot above the chassis's slots", loc_of(TABLE_SLOT, 1, 5, 0), 0},
        {"slot without a chassis above 99", loc_of(TABLE_SLOT, 7, 100, 0), 0},
        {"port above the slot's ports", loc_of(TABLE_PORT, 1, 2, 4), 0},
        {"port of a present slot", loc_of(TABLE_PORT, 1, 2, 3), 1},
        {"port above 999", loc_of(TABLE_PORT, 5, 1, 1000), 0},
        {"a port location in the slot table", loc_of(TABLE_SLOT, 1, 2, 3), 1},
        {"another table", loc_of(TABLE_SYS, 0, 0, 0), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.sane, sane_location(tree, &k.loc));
    }
}

TEST_F(TreeTest, LookupsFindPresentElements)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 2, 3);
    element *p = add(s, ELEMENT_PORT, 3, 0);
    location lp = loc_of(TABLE_PORT, 1, 2, 3), ls = loc_of(TABLE_SLOT, 1, 2, 0), lc = loc_of(TABLE_CHASSIS, 1, 0, 0);
    EXPECT_EQ(p, GetElementAt(tree, &lp));
    EXPECT_EQ(s, GetElementAt(tree, &ls));
    EXPECT_EQ(c, GetElementAt(tree, &lc));
    EXPECT_STREQ("1.2.3", p->loc.text);
    // The index packs the location in decimal: 1 * 100000 + 2 * 1000 + 3 = 102003.
    EXPECT_EQ(102003u, element_ifindex(p));
    // Only the slot loses its flag. The port below is still marked present, yet its lookup fails
    // too, because the way down to it passes through the slot.
    s->flags &= ~ELEM_PRESENT;
    EXPECT_EQ(nullptr, GetElementAt(tree, &ls));
    EXPECT_EQ(nullptr, GetElementAt(tree, &lp));
}

// Locations from clients never stop the daemon.
TEST_F(TreeTest, ClientLocationsThatCannotExistAnswerNull)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 1, 8);
    add(s, ELEMENT_PORT, 5, 0);
    struct Case {
        const char *name;
        location loc;
        const char *log;
    };
    // A log text is given where the location is malformed for its table; with nullptr only the
    // null answer is checked. Port 1.1.5 does exist, so the first row is refused for its table
    // alone and not for a missing element.
    const Case cases[] = {
        {"slot table with a port index", loc_of(TABLE_SLOT, 1, 1, 5), "loc->table != TABLE(tqsTorvPort)"},
        {"chassis table with a slot index", loc_of(TABLE_CHASSIS, 1, 1, 0), "loc->table != TABLE(tqsTorvSlot)"},
        {"port table, chassis only", loc_of(TABLE_PORT, 1, 0, 0), "loc->table != TABLE(tqsTorvChassis)"},
        {"port with slot 0", loc_of(TABLE_PORT, 1, 0, 5), "no slot index"},
        {"port with slot -1", loc_of(TABLE_PORT, 1, -1, 5), "no slot index"},
        {"chassis 100", loc_of(TABLE_PORT, 100, 1, 1), nullptr},
        {"slot above nmaxchildren", loc_of(TABLE_SLOT, 1, 50, 0), nullptr},
        {"port 1000", loc_of(TABLE_PORT, 1, 1, 1000), nullptr},
        {"all zero", loc_of(TABLE_PORT, 0, 0, 0), "GetElementAt called with ? loc"},
        {"not a chassis table", loc_of(TABLE_SYS, 1, 1, 1), "GetElementAt called with non-CSP loc"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Emptied for each case, so that a line logged by an earlier row cannot satisfy this one.
        testlog::clear();
        EXPECT_EQ(nullptr, GetElementAt(tree, &k.loc));
        if (k.log) {
            EXPECT_TRUE(testlog::contains(k.log));
        }
    }
}

TEST_F(TreeTest, NearestCommonAncestor)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s1 = add(c, ELEMENT_SLOT, 1, 2);
    element *s2 = add(c, ELEMENT_SLOT, 2, 2);
    element *p = add(s1, ELEMENT_PORT, 1, 0);
    element *other = add(nullptr, ELEMENT_CHASSIS, 2, 4);
    // An element counts as its own ancestor: a port and its chassis give the chassis, and below, a
    // port and its slot give the slot. Two separate roots share nothing and give null.
    EXPECT_EQ(c, get_nearest_common_ancestor(p, c));
    EXPECT_EQ(c, get_nearest_common_ancestor(p, s2));
    EXPECT_EQ(s1, get_nearest_common_ancestor(p, s1));
    EXPECT_EQ(nullptr, get_nearest_common_ancestor(c, other));
    EXPECT_EQ(nullptr, get_nearest_common_ancestor(nullptr, c));
}

// A recording I2C member, so a test sees who served a transfer for whom.
element *i2c_called_for;
// The 7 differs from the -1 of a chain without a member, so seeing it come out of generic_i2c
// proves that this function ran and its result was passed on.
int record_i2c(element *e, i2c_cmd *)
{
    i2c_called_for = e;
    return 7;
}

TEST_F(TreeTest, APortWithoutI2cIsServedByItsSlot)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 1, 2);
    element *p = add(s, ELEMENT_PORT, 1, 0);
    // A copy, so that the default table shared by the other slots is left alone. It lives only as
    // long as this test body, so the slot must be back on the default table before TearDown plugs
    // it out.
    ElementOps slot_ops = default_slot_elem_ops;
    slot_ops.i2c = record_i2c;
    s->ops = &slot_ops;
    i2c_cmd req{};
    i2c_called_for = nullptr;
    // The port's own table has no i2c member, so the call climbs to the slot, but the member still
    // receives the port as the element to serve.
    EXPECT_EQ(7, generic_i2c(p, &req));
    EXPECT_EQ(p, i2c_called_for);

    // Without any member: the low-level driver on the chain, else -1.
    s->ops = &default_slot_elem_ops;
    EXPECT_EQ(-1, generic_i2c(p, &req));
    opslo_ops lo{};
    lo.i2c = record_i2c;
    c->opslo = &lo;
    i2c_called_for = nullptr;
    EXPECT_EQ(7, generic_i2c(p, &req));
    EXPECT_EQ(p, i2c_called_for);
    // The driver table is a local as well and must be unhooked before TearDown works on the
    // chassis.
    c->opslo = nullptr;
}

TEST_F(TreeTest, ARemoteElementIsServedThroughItsRemoteParent)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 1, 2);
    // Added without a parent, so the fixture makes it a root of its own and enters it in the
    // chassis list, not among the children of c.
    element *remote = add(nullptr, ELEMENT_CHASSIS, 2, 1, 1);
    remote->parent = c;  // a remote chassis hangs below the local slot
    remote->remote_parent = s;
    // The remote parent wins over the ordinary one: the answer is s although parent is c. A root
    // is its own parent, and the chain ends there with null instead of looping.
    EXPECT_EQ(s, provider_next(remote));
    EXPECT_EQ(nullptr, provider_next(c));
    // Makes it a self-parented root again before TearDown, which plugs out whatever is in the
    // chassis list; c has no child entry for this element.
    remote->parent = remote;
    remote->remote_parent = nullptr;
}

TEST_F(TreeTest, PollsAreCountedAndAChainWithoutMemberAnswersMinusOne)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 1, 2);
    EXPECT_EQ(0, generic_poll(s));
    EXPECT_EQ(0, generic_poll(s));
    EXPECT_EQ(2u, s->poll_count);
    // Both links of the chain lose their table, since a member left on the chassis could still
    // answer for the slot.
    s->ops = nullptr;
    c->ops = nullptr;
    EXPECT_EQ(-1, generic_poll(s));
    EXPECT_EQ(-1, exec_first_poll(s));
    EXPECT_EQ(-1, generic_plugout(s));
    EXPECT_EQ(-1, generic_reg_read(s));
    // TearDown plugs these elements out, so they get their tables back first.
    c->ops = &default_sbt_chassis_elem_ops;
    s->ops = &default_slot_elem_ops;
}

TEST_F(TreeTest, DroppingAnElementTakesItsChildrenAlong)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 1, 4);
    add(s, ELEMENT_PORT, 1, 0);
    add(s, ELEMENT_PORT, 2, 0);
    add(c, ELEMENT_SLOT, 2, 4);
    EXPECT_EQ(2, how_many_of(tree, ELEMENT_PORT));
    // The slot and both ports are gone after this call, so s must not be used again; the checks go
    // through the tree and the chassis.
    drop_element(s);
    EXPECT_EQ(0, how_many_of(tree, ELEMENT_PORT));
    EXPECT_EQ(1, how_many_of(tree, ELEMENT_SLOT));
    EXPECT_EQ((std::vector<int>{2}), child_ids(c));
    // An emptied map entry lets a new slot 1 be plugged in later; add_child stops the program on
    // an entry that is still taken.
    EXPECT_EQ(nullptr, c->children_map[1]);
}

TEST_F(TreeTest, RemovingASiblingFindsItByIdUnderTheSameParent)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s1 = add(c, ELEMENT_SLOT, 1, 2);
    element *s2 = add(c, ELEMENT_SLOT, 2, 2);
    // The fixture links elements only as children and by type, so the physical ring is made by
    // hand. Removing id 2 through s1 must then undo both the ring and the child link.
    list_add_tail(&s2->phy_siblings, &s1->phy_siblings);
    EXPECT_EQ(-1, remove_element_sibling(s1, 3));
    EXPECT_EQ(0, remove_element_sibling(s1, 2));
    EXPECT_EQ((std::vector<int>{1}), child_ids(c));
    EXPECT_TRUE(list_empty(&s1->phy_siblings));
}

TEST_F(TreeTest, CopyingRegistersSharesTheImages)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *a = add(c, ELEMENT_SLOT, 1, 0);
    element *b = add(c, ELEMENT_SLOT, 2, 0);
    a->pin = reallocRegs(nullptr, 4, 16);
    a->flags |= ELEM_STATE_IN_PMEM;
    a->_idc = 254;
    a->eeprom[EEPROM_REVISION_BYTE] = 9;
    a->devid = 0x21;
    b->pout = reallocRegs(nullptr, 2, 8);
    // The images are shared by reference and not copied as copyRegs does, so a later write through
    // one element is seen in the other. Members missing in the source are cleared too: b had a
    // pout, a has none, and b ends with null. The revision of 9 was set only in the eeprom bytes
    // of a.
    copy_element_regs(b, a);
    EXPECT_EQ(a->pin, b->pin);
    EXPECT_EQ(2, a->pin->_refcount);
    EXPECT_EQ(nullptr, b->pout);
    EXPECT_EQ(9, b->revision);
    EXPECT_EQ(0x21, b->devid);
    EXPECT_TRUE(b->flags & ELEM_STATE_IN_PMEM);
}

TEST_F(TreeTest, UsingThePollerTreeElsewhereIsReportedAndGoesOn)
{
    add(nullptr, ELEMENT_CHASSIS, 1, 4);
    // Takes back the mark SetUp made, so this thread no longer counts as the poller. The lookup is
    // reported but still gives its count, and the mark returns before TearDown uses the tree
    // again.
    mark_poller_thread(false);
    testlog::clear();
    EXPECT_EQ(1, how_many_of(tree, ELEMENT_CHASSIS));
    EXPECT_TRUE(testlog::contains("Using poller_tree outside the poller thread?!"));
    mark_poller_thread(true);
}

TEST_F(TreeTest, AMessageLeftInTheBufferIsReportedAtFree)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 1, 0);
    // Left unread on purpose: the seven characters are the length 7 in the expected line, and 1.1
    // is the slot's location.
    sbprintf(&s->msg, "refused");
    s->default_name = strdup("slot 1");
    testlog::clear();
    drop_element(s);
    EXPECT_TRUE(testlog::contains("1.1: message buffer still alive! with length 7 and message refused"));
}

TEST(ElementDeathTest, LocationOfAnUnknownTypeStops)
{
    location l;
    // Type 17 is neither chassis, slot nor port. The next two calls break other preconditions: an
    // id must not be 0, and a slot needs a parent to take its chassis index from.
    EXPECT_DEATH(calc_element_loc(&l, nullptr, 17, 1, 0), "Assertion failed");
    EXPECT_DEATH(calc_element_loc(&l, nullptr, ELEMENT_CHASSIS, 0, 0), "BUG.*id == 0");
    EXPECT_DEATH(calc_element_loc(&l, nullptr, ELEMENT_SLOT, 1, 0), "Assertion failed.*parent");
}

// Rows the table cache copies as they are: their layout is the schema's.
TEST(Element, PinnedRowsMatchTheSchema)
{
    struct Column {
        const char *name;
        size_t offset;
        size_t size;  // of a text column; 0 for others
    };
    struct Row {
        uint32_t table;
        size_t size;
        std::vector<Column> columns;
    };
    // A field added, moved or resized in one of these structs has to be matched in the schema, or
    // the cache would read columns from the wrong bytes.
    const Row rows[] = {
        {48, sizeof(TrapIfRow),
         {{"tqsTrapIfIndex", offsetof(TrapIfRow, tqsTrapIfIndex), 0},
          {"tqsTrapIfTrapsCaps", offsetof(TrapIfRow, tqsTrapIfTrapsCaps), 0},
          {"tqsTrapIfTrapsSelect", offsetof(TrapIfRow, tqsTrapIfTrapsSelect), 0}}},
        {49, sizeof(jumper_row),
         {{"tqsJumperIfIndex", offsetof(jumper_row, tqsJumperIfIndex), 0},
          {"tqsJumperIndex", offsetof(jumper_row, tqsJumperIndex), 0},
          {"tqsJumperPosition", offsetof(jumper_row, tqsJumperPosition), 0},
          {"tqsJumperInterpret", offsetof(jumper_row, tqsJumperInterpret), sizeof(jumper_row::tqsJumperInterpret)},
          {"tqsJumperSilkScreen", offsetof(jumper_row, tqsJumperSilkScreen), sizeof(jumper_row::tqsJumperSilkScreen)},
          {"tqsJumperDescription", offsetof(jumper_row, tqsJumperDescription),
           sizeof(jumper_row::tqsJumperDescription)}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.table);
        const oid_entry *table = oidtree_table(row.table);
        // Stops the test here, because the table is dereferenced on the next line; the leaf below
        // is guarded in the same way.
        ASSERT_NE(nullptr, table);
        EXPECT_EQ(row.size, table->row_size);
        for (const Column &col : row.columns) {
            SCOPED_TRACE(col.name);
            const oid_entry *leaf = oidtree_csl(find_csl_from_name(col.name));
            ASSERT_NE(nullptr, leaf);
            EXPECT_EQ(static_cast<int32_t>(col.offset), leaf->offset);
            // Zero marks a column that is not text, for which only the offset is compared.
            if (col.size) {
                EXPECT_EQ(col.size, static_cast<size_t>(leaf->size));
            }
        }
    }
    // An octet-string column holds its header and 256 bytes in place.
    const oid_entry *caps = oidtree_csl(find_csl_from_name("tqsTrapIfTrapsCaps"));
    // The schema's size for this column is three times the bytes held in place: 256 bytes
    // correspond to 768. The division drops a remainder, so 769 and 770 would pass as well. The
    // loop above has already made sure that this leaf exists.
    EXPECT_EQ(sizeof(row_octets256::data), caps->size / 3);
}

}  // namespace
