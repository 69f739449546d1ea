// Meta-MIB rows and value access on hand-built ports: the row order, pushes,
// reads by selector, the element's variable slots and the set functions'
// arguments.  Variable 9 is an enumeration, 16 a float.
#include "sbtd/core/ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/metamib.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t VAR_ENUM = 9;
constexpr uint32_t VAR_FLOAT = 16;
constexpr uint32_t VAR_OTHER = 25;

std::vector<std::string> seen;  // "<id> <argument> <op>"

// Records first and refuses afterwards, so a refused word 1 also shows up in seen. The element is
// ignored: both ports behave alike.
int set_enum(element *, metamib_arg v, int op)
{
    seen.push_back("9 " + std::to_string(v.word) + " " + std::to_string(op));
    return v.word == 1 ? CSL_REFUSED : 0;
}

int set_float(element *, metamib_arg v, int op)
{
    seen.push_back("16 " + std::to_string(v.f) + " " + std::to_string(op));
    return 0;
}

constexpr metamib_var test_vars[] = {
    {VAR_ENUM, TYPE_Enum, set_enum},
    {VAR_FLOAT, TYPE_Float, set_float},
    {0, 0, nullptr},
};

// Works on the port elements alone, with neither the store nor the write queue started, so each
// set reaches the driver's function directly and at once.
class MetaMib : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        seen.clear();
        testlog::clear();
        element *c = add(nullptr, ELEMENT_CHASSIS, 1, 20);
        element *s = add(c, ELEMENT_SLOT, 3, 10);
        port2 = add(s, ELEMENT_PORT, 2, 0);
        port10 = add(s, ELEMENT_PORT, 10, 0);
    }

    // The rows go before the tree, because the ports they were added to belong to it.
    void TearDown() override
    {
        metamib_fini();
        TreeTest::TearDown();
    }

    static csl_value uint_value(uint32_t v)
    {
        csl_value x = {};
        x.ops = &oid_uint32_ops;
        x.d.u32 = v;
        return x;
    }

    static csl_value float_value(float f)
    {
        csl_value x = {};
        x.ops = &oid_float_ops;
        x.d.f = f;
        return x;
    }

    element *port2 = nullptr;
    element *port10 = nullptr;
};

TEST_F(MetaMib, RowsAreOrderedByIfIndexThenIdAndAddedOnce)
{
    // The table names 25 before 9, and port 10 is filled before port 2, so the order found below
    // can only come from sorting on insertion.
    const metamib_var later[] = {{VAR_OTHER, TYPE_Enum, set_enum}, {VAR_ENUM, TYPE_Enum, set_enum}, {0, 0, nullptr}};
    metamib_add_rows(port10, later);
    metamib_add_rows(port2, later);
    EXPECT_TRUE(testlog::contains("metamib_add_rows: 1.3.10: adding "));
    // Adding the same table again logs the duplicates and changes nothing: the count stays at 2
    // ports times 2 variables.
    metamib_add_rows(port2, later);
    EXPECT_TRUE(testlog::contains("1.3.2: duplicate variable "));
    EXPECT_EQ(4, metamib_count_v());

    // Walk the list through rows that exist: each get finds, never creates.
    std::vector<std::pair<uint32_t, uint32_t>> order;
    // The row obtained here is given back with metamib_table_put_row only after the walk, which
    // starts from its link.
    metamib_row *r = metamib_table_get_row(103002, VAR_ENUM);
    // The loop has no end condition of its own; the break at 103010.25, the last row in sorted
    // order, is what stops it.
    for (list_head *p = &r->link;; p = p->next) {
        metamib_row *x = list_entry(p, metamib_row, link);
        order.emplace_back(x->ifIndex, x->id);
        if (x->ifIndex == 103010 && x->id == VAR_OTHER)
            break;
    }
    metamib_table_put_row(r);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{
                  {103002, VAR_ENUM}, {103002, VAR_OTHER}, {103010, VAR_ENUM}, {103010, VAR_OTHER}}),
              order);

    // Starting at the second entry leaves only variable 9 before the end marker, so slot 9 is
    // emptied and slot 25 stays. Removing port 2's two rows then leaves 4 - 1 - 2 = 1.
    metamib_delete_rows(port10, later + 1);
    EXPECT_TRUE(testlog::contains("metamib_delete_rows: 1.3.10: deleted "));
    EXPECT_EQ(nullptr, port10->metamib_slots[VAR_ENUM]);
    EXPECT_NE(nullptr, port10->metamib_slots[VAR_OTHER]);
    metamib_delete_all_rows(port2);
    EXPECT_TRUE(testlog::contains("metamib_delete_all_rows: 1.3.2: deleted 2 rows"));
    EXPECT_EQ(1, metamib_count_v());
}

TEST_F(MetaMib, ReadsAnswerWhatDriversPushed)
{
    const uint32_t tag = metamib_tag(VAR_FLOAT, METAMIB_VALUE);
    csl_value holder = {};
    EXPECT_EQ(CSL_NO_DEFAULT, metamib_get_value(port2, tag, &holder, GET_OP_DEFAULT));
    EXPECT_EQ(0, metamib_count_v());  // the default read touches no list
    EXPECT_EQ(CSL_NO_VALUE, metamib_get_value(port2, tag, &holder, GET_OP_ADMIN));

    metamib_add_rows(port2, test_vars);
    // A registered variable without a pushed value answers the same as one that was never added.
    EXPECT_EQ(CSL_NO_VALUE, metamib_get_value(port2, tag, &holder, GET_OP_ADMIN));
    EXPECT_EQ(CSL_NO_VALUE, metamib_get_value(port2, tag, &holder, GET_OP_OPER));

    // The admin side keeps null ops, which counts as not given: after this push the admin read
    // still finds no value.
    metamib_row record = {};
    record.ifIndex = 103002;
    record.id = VAR_FLOAT;
    record.oper = float_value(2.5f);
    metamib_push_row(&record);
    EXPECT_EQ(CSL_NO_VALUE, metamib_get_value(port2, tag, &holder, GET_OP_ADMIN));

    // A holder of a text value takes the float, dropping its text.
    holder.ops = &oid_string_ops;
    const csl_value text = {&oid_string_ops, {}};
    csl_value from = text;
    // The text is copied through the type's own copy function, so the holder has a value of its
    // own for the read to drop when it switches to the float type.
    from.d.s_c.ptr = const_cast<char *>("abc");
    from.d.s_c.len = 3;
    holder.d = {};
    oid_string_ops.copy(&holder.d, &from.d);
    EXPECT_EQ(0, metamib_get_value(port2, tag, &holder, GET_OP_OPER));
    EXPECT_EQ(&oid_float_ops, holder.ops);
    EXPECT_FLOAT_EQ(2.5f, holder.d.f);

    // A push updates only the sides it fills: the empty oper here must not wipe the 2.5 stored
    // earlier.
    record.oper = {};
    record.admin = float_value(1.0f);
    metamib_push_row(&record);
    EXPECT_EQ(0, metamib_get_value(port2, tag, &holder, GET_OP_ADMIN));
    EXPECT_FLOAT_EQ(1.0f, holder.d.f);
    EXPECT_EQ(0, metamib_get_value(port2, tag, &holder, GET_OP_OPER));  // kept from the first push
    EXPECT_FLOAT_EQ(2.5f, holder.d.f);
    // 7 is none of the selectors used above; it answers like a missing value and does not stop the
    // program.
    EXPECT_EQ(CSL_NO_VALUE, metamib_get_value(port2, tag, &holder, 7));

    // A record that names no variable is dropped.
    record.id = 37;
    metamib_push_row(&record);
    // Both rows come from test_vars; the record with id 37 added none.
    EXPECT_EQ(2, metamib_count_v());
}

TEST_F(MetaMib, SetsReachTheDriversFunctionWithItsArgument)
{
    const csl_value one = uint_value(1), two = uint_value(2);
    const csl_value f = float_value(-3.5f);
    // Before the table is added, the port has no function for the variable, so the set is refused
    // and nothing is recorded.
    EXPECT_EQ(CSL_REFUSED, metamib_set_value(port2, metamib_tag(VAR_ENUM, METAMIB_VALUE), &two, SET_OP_COMMIT));
    metamib_add_rows(port2, test_vars);
    EXPECT_EQ(CSL_REFUSED, metamib_set_value(port2, metamib_tag(VAR_ENUM, METAMIB_VALUE), &one, SET_OP_SUPPORTED));
    EXPECT_EQ(0, metamib_set_value(port2, metamib_tag(VAR_ENUM, METAMIB_VALUE), &two, SET_OP_COMMIT));
    EXPECT_EQ(0, metamib_set_value(port2, metamib_tag(VAR_FLOAT, METAMIB_VALUE), &f, SET_OP_CHECK));
    // A float may be asked about without a value; the function then receives 0.0, seen as "16
    // 0.000000 0".
    EXPECT_EQ(0, metamib_set_value(port2, metamib_tag(VAR_FLOAT, METAMIB_VALUE), nullptr, SET_OP_SUPPORTED));
    // The last number is the op: 0 for SUPPORTED, 1 for CHECK, 3 for COMMIT. The first entry
    // belongs to the refused call, which still reached the function.
    EXPECT_EQ((std::vector<std::string>{"9 1 0", "9 2 3", "16 -3.500000 1", "16 0.000000 0"}), seen);
    // Variable 25 is not in test_vars, so its slot is empty although the port has other variables.
    EXPECT_EQ(CSL_REFUSED, metamib_set_value(port2, metamib_tag(VAR_OTHER, METAMIB_VALUE), &two, SET_OP_COMMIT));
}

// Each statement runs in a child process, so the stops leave this process and its rows as they
// were. The patterns are pieces of the failed conditions' text.
TEST_F(MetaMib, BrokenInvariantsStop)
{
    metamib_add_rows(port2, test_vars);
    csl_value text = {&oid_string_ops, {}};
    // An enumeration needs a value even at SET_OP_SUPPORTED, where a float accepts null.
    EXPECT_DEATH(metamib_set_value(port2, metamib_tag(VAR_ENUM, METAMIB_VALUE), nullptr, SET_OP_SUPPORTED),
                 "md->type != TYPE_Enum");
    EXPECT_DEATH(metamib_set_value(port2, metamib_tag(VAR_ENUM, METAMIB_VALUE), &text, SET_OP_COMMIT),
                 "is_oid_value_compat");
    csl_value holder = {};
    // A bare 9 is a variable's id, not a tag; without what metamib_tag adds, the read stops before
    // it looks for a row.
    EXPECT_DEATH(metamib_get_value(port2, 9, &holder, GET_OP_ADMIN), "is_csl_tag_metamib");
}

}  // namespace
