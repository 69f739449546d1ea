// Meta-MIB variables through the store: the checks of a client's request,
// the Admin column of metaMibVariable, the table's rows and the debug
// driver's variables.  Ports 1.3.2 and 1.3.10 offer variable 3 (labels
// notSupported, disable-all, enable-all) and the float 16; port 1.3.2
// accepts labels 1 and 2, port 1.3.10 only 2.
#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/csl/writeq.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace metamib_store_cases {
namespace {

constexpr uint32_t VAR_ENUM = 3;
constexpr uint32_t VAR_FLOAT = 16;
constexpr uint32_t TAG_VARIABLE_ADMIN = 494;
constexpr uint32_t TABLE_METAMIB_VARIABLE = 28;

// Shared by both set functions and emptied in SetUp, so a test reads here which calls reached the
// driver and in what order.
std::vector<std::string> seen;  // "<port> <id> <argument> <op>"

// Refused calls return before the push and leave no trace in seen. Port 10 with word 1 stops at
// the first check; port 2 with word 0 stops at the second.
int set_enum(element *e, metamib_arg v, int op)
{
    if (e->id == 10 && v.word != 2)
        return CSL_REFUSED;
    if (v.word != 1 && v.word != 2)
        return CSL_REFUSED;
    seen.push_back(std::to_string(e->id) + " 3 " + std::to_string(v.word) + " " + std::to_string(op));
    return 0;
}

// Unlike set_enum, this records the call before it decides, so a refusal on port 10 still adds an
// entry.
int set_float(element *e, metamib_arg v, int op)
{
    seen.push_back(std::to_string(e->id) + " 16 " + std::to_string(v.f) + " " + std::to_string(op));
    return e->id == 10 ? CSL_REFUSED : 0;
}

// The zero entry ends the table, since metamib_add_rows is given no length.
constexpr metamib_var test_vars[] = {
    {VAR_ENUM, TYPE_Enum, set_enum},
    {VAR_FLOAT, TYPE_Float, set_float},
    {0, 0, nullptr},
};

class MetaMibStore : public TreeTest {
protected:
    // The ports must be in the tree before metamib_add_rows can hang variables on them. Their
    // ifIndex values follow from the path: 1.3.2 is 103002 and 1.3.10 is 103010, the numbers the
    // tests use as row keys.
    void SetUp() override
    {
        TreeTest::SetUp();
        ro_tree = tree;
        csl_init();
        init_writeq();
        seen.clear();
        testlog::clear();
        element *c = add(nullptr, ELEMENT_CHASSIS, 1, 20);
        to_chassis(c)->row = lookup_chassis(1, 0);
        element *s = add(c, ELEMENT_SLOT, 3, 10);
        to_slot(s)->row = lookup_slot(457, 0);
        port2 = add(s, ELEMENT_PORT, 2, 0);
        port10 = add(s, ELEMENT_PORT, 10, 0);
        metamib_add_rows(port2, test_vars);
        metamib_add_rows(port10, test_vars);
    }

    // Undoes SetUp from the end: the write queue goes before the store, and ro_tree is cleared
    // before the base class takes down the tree it points to.
    void TearDown() override
    {
        sbfree(&message);
        fini_writeq();
        csl_fini();
        metamib_fini();
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    // The value goes into the integer member whatever ops says, so passing oid_float_ops yields a
    // value whose declared type does not match the variable while the rest of the request stays
    // valid.
    int set_word(const location &loc, uint32_t tag, uint32_t value, const oid_type_ops *ops = &oid_uint32_ops)
    {
        csl_entry ent = {};
        ent.tag = tag;
        ent.v.ops = ops;
        ent.v.d.u32 = value;
        return csl_hl_setting(&loc, &ent, SET_OP_COMMIT, &message);
    }

    // The text route to the same variable: the row of metaMibVariable is keyed by ifIndex, then
    // variable id. Both index words are filled before loc_s_update is called on the location.
    int set_admin(uint32_t ifindex, uint32_t id, const char *text)
    {
        location row;
        loc_init(&row, TABLE_METAMIB_VARIABLE);
        row.idx[0] = ifindex;
        row.idx[1] = id;
        loc_s_update(&row);
        return csl_string_set(&row, TAG_VARIABLE_ADMIN, text, static_cast<int32_t>(strlen(text)), SET_OP_COMMIT,
                              &message);
    }

    // The buffer is null while no message has been written, and a std::string must not be built
    // from a null pointer.
    std::string said() const { return message.buf ? message.buf : ""; }

    element *port2 = nullptr;
    element *port10 = nullptr;
    sbuf message;
};

TEST_F(MetaMibStore, ClientRequestsAreCheckedBeforeTheVariableIsSet)
{
    const location port = loc_of(TABLE_PORT, 1, 3, 2);
    struct Case {
        const char *name;
        location loc;
        uint32_t tag;
        const oid_type_ops *ops;
        int want;
    };
    // Each case sends the value 2, which set_enum accepts on port 1.3.2. A refusal therefore comes
    // from the tag, the value's type or the location, and the empty list after the loop shows that
    // the driver's function was never asked.
    const Case cases[] = {
        {"id 40", port, metamib_tag(40, METAMIB_VALUE), &oid_uint32_ops, CSL_BAD_ARGUMENT},
        {"bit 31 too", port, 0x80000000u | metamib_tag(VAR_ENUM, METAMIB_VALUE), &oid_uint32_ops, CSL_BAD_ARGUMENT},
        {"no variant", port, metamib_tag(VAR_ENUM, 0), &oid_uint32_ops, CSL_BAD_ARGUMENT},
        {"the oper view", port, metamib_tag(VAR_ENUM, METAMIB_OPER), &oid_uint32_ops, CSL_REFUSED},
        {"a float for a label", port, metamib_tag(VAR_ENUM, METAMIB_VALUE), &oid_float_ops, CSL_BAD_ARGUMENT},
        {"the system", system_location, metamib_tag(VAR_ENUM, METAMIB_VALUE), &oid_uint32_ops, CSL_BAD_LOCATION},
        {"no such port", loc_of(TABLE_PORT, 1, 3, 999), metamib_tag(VAR_ENUM, METAMIB_VALUE), &oid_uint32_ops,
         CSL_BAD_LOCATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, set_word(c.loc, c.tag, 2, c.ops));
    }
    EXPECT_TRUE(seen.empty());

    const uint32_t tag = metamib_tag(VAR_ENUM, METAMIB_VALUE);
    EXPECT_EQ(0, set_word(port, tag, 2));
    // Asked at SUPPORTED and CHECK, then the read-only copy in cache mode.
    EXPECT_EQ((std::vector<std::string>{"2 3 2 0", "2 3 2 1", "2 3 2 2"}), seen);
    // The commit waits in the queue: the fourth entry, with op 3 (SET_OP_COMMIT), appears only
    // after the queue is processed.
    process_writeq();
    EXPECT_EQ((std::vector<std::string>{"2 3 2 0", "2 3 2 1", "2 3 2 2", "2 3 2 3"}), seen);
    // Label 1 is good on port 1.3.2 but not on 1.3.10, so the answer comes from the port's own
    // function and not from the enumeration alone.
    EXPECT_EQ(CSL_REFUSED, set_word(loc_of(TABLE_PORT, 1, 3, 10), tag, 1));

    csl_value value = {};
    EXPECT_EQ(0, csl_oid_value_get(&port, &value, tag, GET_OP_ADMIN));
    EXPECT_EQ(2u, value.d.u32);
    // Only the oper side is filled, with 1 where the admin value is 2, so the reads show that the
    // two views are kept apart.
    metamib_row record = {};
    record.ifIndex = 103002;
    record.id = VAR_ENUM;
    record.oper = {&oid_uint32_ops, {}};
    record.oper.d.u32 = 1;
    metamib_push_row(&record);
    EXPECT_EQ(0, csl_oid_value_get(&port, &value, metamib_tag(VAR_ENUM, METAMIB_OPER), GET_OP_OPER));
    EXPECT_EQ(1u, value.d.u32);
    EXPECT_EQ(-1, csl_oid_value_get(&port, &value, metamib_tag(40, METAMIB_OPER), GET_OP_OPER));
}

TEST_F(MetaMibStore, TheAdminColumnSetsTheVariable)
{
    // Labels count from 0, so "enable-all" becomes the word 2 and the driver sees the same three
    // calls as for a numeric set. The commit call is missing because the queue is not processed
    // here.
    EXPECT_EQ(0, set_admin(103002, VAR_ENUM, "enable-all"));
    EXPECT_EQ((std::vector<std::string>{"2 3 2 0", "2 3 2 1", "2 3 2 2"}), seen);
    EXPECT_TRUE(testlog::contains("metaMibVariableAdminShimSet: 103002.3->1.3.2 SET_OP_COMMIT"));
    // The float adds its own three calls, making 3 + 3 = 6 entries, and std::to_string writes six
    // decimals, hence "-1.500000".
    EXPECT_EQ(0, set_admin(103002, VAR_FLOAT, "-1.5"));
    ASSERT_EQ(6u, seen.size());
    EXPECT_EQ("2 16 -1.500000 2", seen.back());

    struct Case {
        const char *name;
        uint32_t id;
        const char *text;
        const char *said;  // in the message
        const char *log;
    };
    // The id with bit 30 set is 0x40000003, whose low bits name a real variable; it has to be
    // refused as a whole and not masked down to 3.
    const Case cases[] = {
        {"id 40", 40, "1", "ID 40 is invalid", "metaMibVariableAdminShimSet: 1.3.2: ID 40 is invalid"},
        {"an id with bit 30", 0x40000000u | VAR_ENUM, "1", "is invalid", "is invalid"},
        {"a read-only feature", 26, "1", "ID 26 not writable", "ID 26 tag 105 is invalid"},
        {"no such label", VAR_ENUM, "bogus", "Failed to parse enum 'bogus'",
         "SET_OP_COMMIT \"MetamibDebug ENUM\"=\"bogus\": "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Message and log are emptied for each case, so that no case can pass on text left by the
        // one before.
        sbfree(&message);
        testlog::clear();
        EXPECT_EQ(CSL_REFUSED, set_admin(103002, c.id, c.text));
        EXPECT_NE(std::string::npos, said().find(c.said)) << said();
        EXPECT_TRUE(testlog::contains(c.log));
    }
    // Still the six entries from the two good sets: none of the refused texts reached a set
    // function.
    EXPECT_EQ(6u, seen.size());
}

TEST_F(MetaMibStore, TheTableShowsCapsValuesAndWhatFitsInIt)
{
    metamib_row record = {};
    record.ifIndex = 103002;
    record.id = VAR_FLOAT;
    record.oper = {&oid_float_ops, {}};
    record.oper.d.f = 2.5f;
    // The pushed value gives the float row an oper text, and the set below stores label 1 as the
    // enumeration's admin value on port 1.3.2 only.
    metamib_push_row(&record);
    ASSERT_EQ(0, set_word(loc_of(TABLE_PORT, 1, 3, 2), metamib_tag(VAR_ENUM, METAMIB_VALUE), 1));

    // Two ports with two variables each make four rows, ordered by ifIndex and then id: 103002.3,
    // 103002.16, 103010.3, 103010.16.
    std::vector<metamib_variable_row> rows(4);
    EXPECT_EQ(0, metamib_write_table_v(rows.data(), 4));
    EXPECT_EQ(103002u, rows[0].ifindex);
    EXPECT_EQ(VAR_ENUM, rows[0].id);
    // The caps are the labels the port's function accepts. Label 0 is refused on both ports; 1.3.2
    // takes 1 and 2, while 1.3.10 takes only 2 and so shows "enable-all" alone.
    EXPECT_STREQ("disable-all,enable-all", rows[0].caps);
    EXPECT_STREQ("disable-all", rows[0].admin);
    EXPECT_STREQ("notSupported", rows[0].def);
    EXPECT_EQ(VAR_FLOAT, rows[1].id);
    EXPECT_STREQ("32", rows[1].caps);  // a float leaf has a size, no range
    EXPECT_STRNE("", rows[1].oper);
    EXPECT_STREQ("", rows[1].jumper);
    EXPECT_STREQ("enable-all", rows[2].caps);
    EXPECT_STREQ("notSupported", rows[2].admin);  // not stored there: the default
    EXPECT_EQ(103010u, rows[3].ifindex);
    EXPECT_STREQ("", rows[3].caps);  // the function refuses: no caps, no admin read
    EXPECT_STREQ("", rows[3].admin);

    // With room for three of the four rows the call still answers 0. Only the log tells of the
    // shortage, and the fourth row must stay untouched.
    rows.assign(4, metamib_variable_row{});
    EXPECT_EQ(0, metamib_write_table_v(rows.data(), 3));
    EXPECT_TRUE(testlog::contains("metamib_write_table_v: table isn't big enough to hold us (4>3)"));
    EXPECT_EQ(0u, rows[3].ifindex);
}

TEST_F(MetaMibStore, TheDebugDriversVariablesLogEachSet)
{
    // The fixture's variables are removed first, so that the port carries the debug driver's rows
    // alone.
    metamib_delete_all_rows(port2);
    metamib_add_rows(port2, metamib_debug_driver);
    // The id -1 stands for every row of that ifIndex, and the answer is the number deleted. The
    // rows are then added again for the sets below.
    EXPECT_EQ(7, metamib_table_delete_row(103002, -1));
    metamib_add_rows(port2, metamib_debug_driver);
    const location port = loc_of(TABLE_PORT, 1, 3, 2);
    EXPECT_EQ(0, set_word(port, metamib_tag(9, METAMIB_VALUE), 3));
    EXPECT_TRUE(testlog::contains("debug_set_equalization: set x=3 SET_OP_CACHE\n"));
    // Built by hand because set_word fills only the integer member and commits, while this needs a
    // float at SET_OP_CHECK.
    csl_entry ent = {};
    ent.tag = metamib_tag(17, METAMIB_VALUE);
    ent.v.ops = &oid_float_ops;
    ent.v.d.f = 0.5f;
    EXPECT_EQ(0, csl_hl_setting(&port, &ent, SET_OP_CHECK, &message));
    EXPECT_TRUE(testlog::contains("debug_set_link_threshhold_tx_power_high: set x=0.500000 SET_OP_CHECK\n"));
    // Calls the variable directly, past the store. A null value is accepted at SET_OP_SUPPORTED
    // here, which an enumeration would not allow.
    EXPECT_EQ(0, metamib_set_value(port2, metamib_tag(18, METAMIB_VALUE), nullptr, SET_OP_SUPPORTED));
}

}  // namespace

}  // namespace metamib_store_cases
