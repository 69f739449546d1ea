/*
 * Exercises the settings database, from single entry slots up to the ordered list of arrays. The
 * database tests work on the global csl_db that the fixture allocates: they add arrays by
 * location, fill slots with schema defaults through store, and look them up again by location and
 * tag. They pin down slot reuse and growth, list and index order, removal during a walk,
 * per-thread lookup positions and the byte count of the statistics. The CslEntry tests need no
 * database. The death tests run their calls in a child process, where an assertion is expected to
 * stop the program.
 */
#include "sbtd/csl/csl.h"

#include "libhearth/hearth.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t TAG_TEXT = 4;       // sysContact, a text
constexpr uint32_t TAG_ENUM = 18;      // snmpEnableAuthenTraps, an enumeration
constexpr uint32_t TAG_OID = 2;        // sysObjectID, an object identifier
constexpr uint32_t TAG_IPADDR = 61;    // an IP address
constexpr uint32_t TAG_U64 = 453;      // a 64-bit counter setting
constexpr uint32_t TAG_OCTETS = 59;    // a MAC address octet string

location slot_loc(const char *text)
{
    location l;
    // An EXPECT and not an ASSERT, because gtest's fatal checks return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(locparse(&l, TABLE_SLOT, text), 0) << text;
    return l;
}

location port_loc(const char *text)
{
    location l;
    EXPECT_EQ(locparse(&l, TABLE_PORT, text), 0) << text;
    return l;
}

// Gives each test its own daemon database and frees what it left.
struct CslDb : testing::Test {
    CslDb() { csl_db = csldb_alloc(); }
    ~CslDb() override
    {
        // csldb_free asserts an empty list, so whatever a test left behind is removed first.
        csl_list_for_each_table(TABLE_ANY, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
    }

    // Inserts the tag's default value and returns the slot that holds it, a pointer into the
    // array's own slots. The temporary entry is destroyed after the insert, and the stored value
    // must outlive it.
    static csl_entry *store(csl_array *ary, uint32_t tag)
    {
        csl_entry e;
        csl_entry_init_value(&e, tag);
        csl_entry *slot = csl_array_insert(ary, &e);
        csl_entry_destroy(&e);
        return slot;
    }

    static std::string statistics()
    {
        sbuf sb;
        csl_statistics(&sb);
        // A buffer with no text has a null pointer, which std::string cannot be built from. The
        // text is copied before sbfree releases it.
        std::string s = sb.buf ? sb.buf : "";
        sbfree(&sb);
        return s;
    }
};

TEST_F(CslDb, FreedSecondSlotTakesTheNextNewTag)
{
    csl_array *ary = csl_add_config(&system_location);
    store(ary, TAG_TEXT);
    csl_entry *second = store(ary, TAG_ENUM);
    store(ary, TAG_IPADDR);
    // Destroying an entry sets its tag to 0, which leaves slot 1 free between two used ones. The
    // next new tag must land there and not in slot 3, and the array must not grow.
    csl_entry_destroy(second);
    csl_entry *slot = store(ary, TAG_U64);
    EXPECT_EQ(slot, &ary->array[1]);
    EXPECT_EQ(ary->size, CSL_ARRAY_GROW);
    EXPECT_EQ(csl_array_find(ary, TAG_U64), slot);
    EXPECT_EQ(csl_array_find(ary, TAG_ENUM), nullptr);
}

TEST_F(CslDb, SlotsGrowByFiveAndKeepTheirValues)
{
    csl_array *ary = csl_add_config(&system_location);
    // Six tags overflow the first CSL_ARRAY_GROW slots, so the array ends at two steps of growth.
    const uint32_t tags[] = {4, 5, 6, 18, 61, 453};
    for (uint32_t t : tags)
        store(ary, t);
    EXPECT_EQ(ary->size, 2 * CSL_ARRAY_GROW);
    for (uint32_t t : tags)
        ASSERT_NE(csl_array_find(ary, t), nullptr) << t;
    // Slot contents must survive the growth: the text is still readable, the flags are still 0 and
    // the enumeration still holds its default 2.
    const csl_entry *text = csl_array_find(ary, TAG_TEXT);
    EXPECT_STREQ(text->v.d.s_c.ptr, "Your System Contact here");
    EXPECT_EQ(text->flags, 0u);
    EXPECT_EQ(csl_array_find(ary, TAG_ENUM)->v.d.u32, 2u);

    // Clearing drops the entries only. The slots stay allocated and the array stays in the
    // database, so a lookup by location still returns it.
    csl_clear_array(ary);
    EXPECT_EQ(ary->size, 2 * CSL_ARRAY_GROW);
    EXPECT_EQ(csl_array_find(ary, TAG_TEXT), nullptr);
    EXPECT_EQ(csl_find_loc(&system_location), ary);
}

TEST_F(CslDb, EmptyDatabaseStatisticsCountTheDatabaseRecord)
{
    EXPECT_EQ(statistics(), "csl: " + std::to_string(sizeof(csldb)) + " bytes\n");
}

TEST_F(CslDb, StatisticsCountArraysSlotsAndTextLengths)
{
    csl_array *a = csl_add_config(&system_location);
    store(a, TAG_TEXT);     // 24 characters
    store(a, TAG_OCTETS);   // no length beside the pointer
    store(a, TAG_ENUM);
    location s = slot_loc("1.3");
    csl_add_config(&s);
    // Two array records count, but slots only for the first, since the second never stored an
    // entry. A full step of slots counts although three are used. The text adds its 24 characters
    // without a terminator, and the octet string adds nothing.
    size_t want = sizeof(csldb) + 2 * sizeof(csl_array) + CSL_ARRAY_GROW * sizeof(csl_entry) +
                  strlen("Your System Contact here");
    EXPECT_EQ(statistics(), "csl: " + std::to_string(want) + " bytes\n");
}

TEST_F(CslDb, LookupsFollowLocationOrder)
{
    // Added out of order, so that sorting is the work of the insertion. Five slots, one port and
    // the system location make the count of 7 checked below.
    const char *order[] = {"1.4", "1.1", "2.1", "1.12", "1.2"};
    for (const char *t : order) {
        location l = slot_loc(t);
        csl_add_config(&l);
    }
    location p = port_loc("1.2.1");
    csl_add_config(&p);
    csl_add_config(&system_location);

    // The list is in loccmp order and the index holds the same arrays in it.
    ASSERT_EQ(csl_db->count, 7);
    // i advances with the list, so index[i] must be the i-th array of the list. The strict
    // comparison with the previous array also rules out a location held twice.
    int32_t i = 0;
    const csl_array *prev = nullptr;
    for (list_head *q = csl_db->list.next; q != &csl_db->list; q = q->next, i++) {
        const csl_array *ary = list_entry(q, csl_array, list);
        EXPECT_EQ(csl_db->index[i], ary);
        if (prev) {
            EXPECT_LT(loccmp(&prev->loc, &ary->loc), 0) << prev->loc.text << " " << ary->loc.text;
        }
        prev = ary;
    }

    // The sequence of the cases matters, because a thread keeps its position between lookups. 1.1,
    // 1.2 and 1.1 step forward and back by one, while 2.1 and the absent locations are asked for
    // from further away.
    struct Case {
        const char *name;
        location loc;
        bool found;
    } cases[] = {
        {"first of a walk", slot_loc("1.1"), true},
        {"neighbour after", slot_loc("1.2"), true},
        {"neighbour before", slot_loc("1.1"), true},
        {"far away", slot_loc("2.1"), true},
        {"absent between", slot_loc("1.3"), false},
        {"absent after all", slot_loc("9.9"), false},
        {"port", port_loc("1.2.1"), true},
        {"system", system_location, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        csl_array *ary = csl_find_loc(&c.loc);
        // Fatal on a mismatch, and ary is read only when it was found.
        ASSERT_EQ(ary != nullptr, c.found);
        if (ary) {
            EXPECT_EQ(loccmp(&ary->loc, &c.loc), 0);
        }
    }
    // A walk in list order finds every array.
    for (list_head *q = csl_db->list.next; q != &csl_db->list; q = q->next) {
        csl_array *ary = list_entry(q, csl_array, list);
        EXPECT_EQ(csl_find_loc(&ary->loc), ary);
    }
}

TEST_F(CslDb, FindOrInsertAndEntriesByLocation)
{
    // A location without an array and an array without the tag both answer null from
    // csl_get_entry. The first find-or-insert creates the array and the second returns the same
    // one.
    location l = slot_loc("1.5");
    EXPECT_EQ(csl_find_loc(&l), nullptr);
    EXPECT_EQ(csl_get_entry(&l, TAG_TEXT), nullptr);
    csl_array *a = csl_user_find_or_insert(&l);
    EXPECT_EQ(csl_user_find_or_insert(&l), a);
    EXPECT_TRUE(csl_unrecorded(a));
    csl_entry *e = store(a, TAG_TEXT);
    EXPECT_EQ(csl_get_entry(&l, TAG_TEXT), e);
    csl_clear_loc(&l);
    EXPECT_EQ(csl_get_entry(&l, TAG_TEXT), nullptr);
    // The array survived csl_clear_loc, so the pointer is still good. A new array counts as
    // unrecorded; with revision 3 it no longer does.
    a->revision = 3;
    EXPECT_FALSE(csl_unrecorded(a));
}

TEST_F(CslDb, EachThreadKeepsItsOwnPositionAndFiniDropsIt)
{
    const char *slots[] = {"1.1", "1.2", "1.3"};
    for (const char *t : slots) {
        location l = slot_loc(t);
        csl_add_config(&l);
    }
    location first = slot_loc("1.1"), last = slot_loc("1.3");
    EXPECT_NE(csl_find_loc(&first), nullptr);
    std::thread other([&] { EXPECT_NE(csl_find_loc(&last), nullptr); });  // its cell goes with it
    // The other thread has ended before csldb_fini runs, so no cell but this thread's is left when
    // the key goes.
    other.join();
    EXPECT_NE(csl_find_loc(&last), nullptr);
    csldb_fini();  // at shutdown: the last thread's cell and the key
    EXPECT_NE(csl_find_loc(&first), nullptr);  // a new key and cell
    csldb_fini();
}

// The callback removes the array it is given, so the walk may not depend on that array afterwards.
// The TABLE_SLOT walk takes the four slots in order and leaves the port, hence a count of 1; the
// TABLE_ANY walk then brings the names seen to 5.
TEST_F(CslDb, WalkThatRemovesEveryArrayVisitsEachOnce)
{
    const char *slots[] = {"1.1", "1.2", "1.3", "2.7"};
    for (const char *t : slots) {
        location l = slot_loc(t);
        store(csl_add_config(&l), TAG_TEXT);
    }
    location p = port_loc("1.1.1");
    csl_add_config(&p);

    std::vector<std::string> seen;
    // Without captures the lambda converts to a plain function pointer, so the vector travels
    // through the void pointer argument.
    auto remove = [](csl_array *a, void *arg) {
        static_cast<std::vector<std::string> *>(arg)->push_back(a->loc.text);
        csl_remove_config(a);
    };
    csl_list_for_each_table(TABLE_SLOT, remove, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"1.1", "1.2", "1.3", "2.7"}));
    EXPECT_EQ(csl_db->count, 1);
    csl_list_for_each_table(TABLE_ANY, remove, &seen);
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_TRUE(list_empty(&csl_db->list));
    EXPECT_EQ(csl_db->count, 0);
}

TEST_F(CslDb, RemovingAnArrayTheIndexLacksLogs)
{
    location l = slot_loc("1.1");
    csl_array *a = csl_add_config(&l);
    // This database never held the array, so its index lacks it. The removal logs that, yet still
    // takes the array off the list it is linked in, which is csl_db's.
    csldb *other = csldb_alloc();
    testlog::clear();
    csldb_remove(other, a);  // unlinked all the same
    EXPECT_TRUE(testlog::contains("remove csl ent not there?!\n"));
    EXPECT_TRUE(list_empty(&csl_db->list));
    csldb_free(other);
    // Takes the array out of csl_db's index, where it still stands although it is off the list.
    // Removal does not free it, so csl_free_array follows.
    csldb_remove(csl_db, a);
    csl_free_array(a);
}

TEST(CslEntry, TextsAndValueKinds)
{
    // A null strify skips the text check. A null adaptor is an expected result: the object
    // identifier has storage operations but no value adaptor.
    struct Case {
        const char *name;
        uint32_t tag;
        const oid_type_ops *ops;
        const csl_value_ops *adaptor;
        const char *strify;
    } cases[] = {
        {"text", TAG_TEXT, &oid_string_ops, &csl_string_value_ops, "Your System Contact here"},
        {"enumeration", TAG_ENUM, &oid_int32_ops, &csl_int_value_ops, "2"},
        {"ip address", TAG_IPADDR, &oid_uint32_ops, &csl_int_value_ops, nullptr},
        {"64-bit", TAG_U64, &oid_uint64_ops, &csl_int64_value_ops, "0"},
        {"octet string", TAG_OCTETS, &oid_octet_string_ops, &csl_octet_string_value_ops, nullptr},
        {"object identifier", TAG_OID, &oid_oid_ops, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        csl_entry e;
        csl_entry_init_value(&e, c.tag);
        EXPECT_EQ(e.tag, c.tag);
        EXPECT_EQ(e.flags, 0u);
        // Only the storage is compared, so a tag whose operations table is a different one with
        // the same storage passes.
        EXPECT_EQ(e.v.ops->storage, c.ops->storage);
        EXPECT_EQ(get_value_ops(c.tag), c.adaptor);
        if (c.strify) {
            char *s = csl_entry_strify(&e);
            EXPECT_STREQ(s, c.strify);
            free(s);
        }
        csl_entry_destroy(&e);
        // Tag 0 is what marks a slot as free for the next insert.
        EXPECT_EQ(e.tag, 0u);
        EXPECT_EQ(e.v.ops, nullptr);
    }
    // The meta-MIB bit on text tag 4 must keep it from getting the text adaptor.
    EXPECT_EQ(get_value_ops(CSL_TAG_METAMIB | 4), nullptr);
}

TEST(CslEntry, ValueTextPrefersTheEnumerationDisplay)
{
    // The stored default is 2, for which csl_entry_strify gives the digit. csl_entry_value_text
    // must give the display name, taken here from convert_enum so that the wording is not
    // repeated.
    csl_entry e;
    csl_entry_init_value(&e, TAG_ENUM);
    char *s = csl_entry_value_text(&e);
    EXPECT_STREQ(s, convert_enum(TAG_ENUM, 2, ENUM_TEXT_DISPLAY));
    free(s);
    csl_entry_destroy(&e);
}

using CslDbDeathTest = CslDb;

TEST_F(CslDbDeathTest, FreeingADatabaseThatHoldsAnArrayStops)
{
    // The pattern is a regular expression matched against the child's error output, so the
    // parentheses of the assertion text are escaped.
    EXPECT_DEATH(
        {
            csldb *db = csldb_alloc();
            csl_array *a = csl_alloc_array();
            csldb_add_config(db, a);
            csldb_free(db);
        },
        "list_empty\\(&db->list\\)");
}

TEST_F(CslDbDeathTest, InsertingATagTheArrayHoldsStops)
{
    // The repeated tag sits in slot 0 with another tag after it, so a comparison with the last
    // entry alone would miss it.
    EXPECT_DEATH(
        {
            csl_array *a = csl_add_config(&system_location);
            store(a, TAG_TEXT);
            store(a, TAG_ENUM);
            store(a, TAG_TEXT);
        },
        "ary->array\\[i\\].tag != ent->tag");
}

TEST_F(CslDbDeathTest, AddingALocationTwiceStops)
{
    // The first add succeeds. The second finds the location already present and trips the
    // assertion.
    EXPECT_DEATH(
        {
            csl_add_config(&system_location);
            csl_add_config(&system_location);
        },
        "csl_find_loc\\(loc\\) == \\(\\(void \\*\\)0\\)");
}

}  // namespace
