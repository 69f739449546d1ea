// Typed reads and writes of settings by location and tag.
#include "sbtd/csl/csl.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The three tags cover the three value classes read here: text, integer-like and octet string.
constexpr uint32_t TAG_SYS_CONTACT = 4;           // text, with a default
constexpr uint32_t TAG_POWER_SUPPLY_TRAPS = 158;  // enumeration, default 2
constexpr uint32_t TAG_TRAPS_SELECT = 896;        // octet string

struct Access : testing::Test {
    Access() { csl_db = csldb_alloc(); }
    ~Access() override
    {
        // The arrays must go before the database, because csldb_free stops the program when its
        // list still holds one. The walk allows its callback to remove the array being visited.
        csl_list_for_each_table(TABLE_ANY, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
    }
};

TEST_F(Access, AnIntegerReadsItsDefaultUntilACommitStoresIt)
{
    // -7 is neither the default 2 nor the committed 1, so a read that left the output untouched
    // would show.
    int32_t v = -7;
    EXPECT_EQ(0, csl_integer_get(&system_location, TAG_POWER_SUPPLY_TRAPS, &v, GET_OP_ADMIN));
    EXPECT_EQ(2, v);
    EXPECT_EQ(0, csl_integer_set(&system_location, TAG_POWER_SUPPLY_TRAPS, 1, SET_OP_CHECK, nullptr));
    EXPECT_EQ(0, csl_integer_get(&system_location, TAG_POWER_SUPPLY_TRAPS, &v, GET_OP_ADMIN));
    EXPECT_EQ(2, v);  // a check stores nothing
    EXPECT_EQ(0, csl_integer_set(&system_location, TAG_POWER_SUPPLY_TRAPS, 1, SET_OP_COMMIT, nullptr));
    // Committing the value already stored must also answer 0.
    EXPECT_EQ(0, csl_integer_set(&system_location, TAG_POWER_SUPPLY_TRAPS, 1, SET_OP_COMMIT, nullptr));
    EXPECT_EQ(0, csl_integer_get(&system_location, TAG_POWER_SUPPLY_TRAPS, &v, GET_OP_ADMIN));
    EXPECT_EQ(1, v);
}

TEST_F(Access, ReadsThatCannotAnswerLeaveTheOutputAlone)
{
    // One variable serves both failing reads and is compared once at the end, so a write by either
    // of them would show.
    int32_t v = -7;
    EXPECT_EQ(-1, csl_integer_get(&system_location, TAG_POWER_SUPPLY_TRAPS, &v, GET_OP_JUMPER));
    EXPECT_EQ(-1, csl_integer_get(&system_location, TAG_SYS_CONTACT, &v, GET_OP_ADMIN));  // a text
    EXPECT_EQ(-1, csl_integer_set(&system_location, TAG_SYS_CONTACT, 1, SET_OP_COMMIT, nullptr));
    EXPECT_EQ(-7, v);
}

TEST_F(Access, TextsAndOctetStringsReadTheirDefaults)
{
    char *text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(0, csl_string_get(&system_location, TAG_SYS_CONTACT, &text, &length, GET_OP_ADMIN));
    EXPECT_STREQ("Your System Contact here", text);
    // The length counts the 24 characters without the terminator. The text belongs to the caller,
    // who frees it.
    EXPECT_EQ(24, length);
    free(text);

    // The trap selection of an element with nothing stored is its kind's
    // default; the system location has none.
    MIB_OctetString *os = MIB_Array_malloc(256);
    location port;
    loc_init(&port, TABLE_PORT);
    port.idx[0] = 1, port.idx[1] = 3, port.idx[2] = 2;
    loc_s_update(&port);
    EXPECT_EQ(0, csl_octet_string_get(&port, TAG_TRAPS_SELECT, os, GET_OP_ADMIN));
    EXPECT_LT(0u, os->cur_len);
    // A marker length, set after the successful read. Neither the missing default nor the tag of
    // another type may change it.
    os->cur_len = 3;
    EXPECT_EQ(-1, csl_octet_string_get(&system_location, TAG_TRAPS_SELECT, os, GET_OP_ADMIN));
    EXPECT_EQ(-1, csl_octet_string_get(&system_location, TAG_POWER_SUPPLY_TRAPS, os, GET_OP_ADMIN));
    EXPECT_EQ(3u, os->cur_len);
    free(os);
}

}  // namespace
