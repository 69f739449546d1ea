// Meta-MIB features and variable nodes.
#include "libtagtree/tagtree.h"

#include "libhearth/hearth.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Looks up nodes by a tag built from a feature ID and a variant. In the names below variant 1 has
// no suffix, 2 ends in -Jumper and 3 in -Oper. A feature need not have all three: 5/2 exists while
// 5/1 gives null, so callers must test the result.
TEST(MetaMib, VariableNodes)
{
    struct {
        uint32_t id, variant;
        const char *name;  // none when null
    } cases[] = {{1, 1, "metamib_int"}, {1, 2, "metamib_int-Jumper"}, {1, 3, "metamib_int-Oper"},
                 {5, 1, nullptr}, {5, 2, "metamib_ro_int-Jumper"}, {1, 0, nullptr},
                 {16, 1, "link_threshhold_tx_power_low"}, {36, 3, "ps_monitor_2-Oper"}, {36, 1, nullptr}};
    for (auto &c : cases) {
        const oid_entry *oe = metamib_csl(metamib_tag(c.id, c.variant));
        if (!c.name) {
            EXPECT_EQ(nullptr, oe) << c.id << "/" << c.variant;
            continue;
        }
        ASSERT_NE(nullptr, oe) << c.name;
        EXPECT_STREQ(c.name, oe->name);
        EXPECT_EQ(metamib_tag(c.id, c.variant), oe->leaf.tag);
        // Both lookups must return the same pointer, since entries are compared by address
        // elsewhere in these tests.
        EXPECT_EQ(oe, oidtree_csl(oe->leaf.tag));
        EXPECT_EQ(nullptr, oe->parent);
        EXPECT_EQ(c.variant == 1, (oe->leaf.flags & LEAF_CONFIGURABLE) != 0) << c.name;
    }
    EXPECT_EQ(TYPE_Float, metamib_csl(metamib_tag(2, 1))->leaf.type);
    EXPECT_EQ(TYPE_String, metamib_csl(metamib_tag(4, 1))->leaf.type);
    const oid_entry *e = metamib_csl(metamib_tag(3, 1));
    EXPECT_EQ(TYPE_Enum, e->leaf.type);
    EXPECT_STREQ("enable-all", convert_enum(e->leaf.tag, 2, ENUM_TEXT_NAME));
    EXPECT_STREQ("metamib_int", metamib_first_entry()->name);

    // The log is emptied first so that a match can only come from the calls below.
    testlog::clear();
    // The bound in the message is exclusive: ID 37 is refused with "max 37", so 36 is the last
    // valid ID. ID 0 is refused as well.
    EXPECT_EQ(nullptr, metamib_csl(metamib_tag(37, 1)));
    EXPECT_TRUE(testlog::contains("metamib_csl: invalid tag"));
    EXPECT_TRUE(testlog::contains("->ID 37 (max 37)"));
    EXPECT_EQ(nullptr, metamib_cmd(metamib_tag(0, 1)));
    EXPECT_TRUE(testlog::contains("metamib_cmd: invalid tag"));
    EXPECT_STREQ("link-threshhold tx-power low", metamib_cmd(metamib_tag(16, 3)));
}

TEST(MetaMib, ChildLists)
{
    struct {
        uint32_t table;
        int count;
    } cases[] = {{15, 14}, {16, 11}, {19, 71}, {3, -1}};
    int total = 0;
    for (auto &c : cases) {
        const oid_entry *const *list = metamib_all_children(oidtree_table(c.table));
        // Table 3 has no meta-MIB children and answers with a null list, not an empty one, so a
        // caller must check before it reads the first entry.
        if (c.count < 0) {
            EXPECT_EQ(nullptr, list);
            continue;
        }
        int n = 0;
        for (; list[n]; n++)
            EXPECT_TRUE(is_csl_tag_metamib(list[n]->leaf.tag));
        EXPECT_EQ(c.count, n) << c.table;
        // Adds up to 14 + 11 + 71 = 96; a node listed under two tables or under none would change
        // the sum.
        total += n;
    }
    EXPECT_EQ(nullptr, metamib_all_children(nullptr));
    EXPECT_EQ(96, total);  // every variable node belongs to one element kind
}

TEST(MetaMib, FeatureAccessors)
{
    EXPECT_EQ(METAMIB_TYPE_FLOAT, metamib_id_type(26));
    EXPECT_EQ(1, metamib_id_is_debug(1));
    EXPECT_EQ(0, metamib_id_is_debug(9));
    EXPECT_STREQ("Swing", metamib_id_name(15));
    EXPECT_STREQ("SFP/XFP Link Threshhold", metamib_id_family(16));
    EXPECT_STREQ("mA", metamib_id_units(20));
    testlog::clear();
    // A bad ID yields a printable text or type 0 instead of null, and the log carries the reason.
    EXPECT_STREQ("invalid tag", metamib_id_name(0));
    EXPECT_TRUE(testlog::contains("metamib_id_name: invalid ID 0 (max 37)\n"));
    EXPECT_EQ(0, metamib_id_type(37));
    EXPECT_STREQ("invalid tag", metamib_id_units(-1));
}

TEST(MetaMib, DumpAndTableRows)
{
    sbuf sb;
    dump_metamib_features(&sb);
    std::string text(sb.buf, sb.len);
    sbfree(&sb);
    size_t features = 0, units = 0;
    // The p++ steps past the start of the last match; without it find would return the same
    // position for ever.
    for (size_t p = 0; (p = text.find("<feature>\n", p)) != std::string::npos; p++)
        features++;
    for (size_t p = 0; (p = text.find("<units>", p)) != std::string::npos; p++)
        units++;
    EXPECT_EQ(36u, features);
    EXPECT_EQ(23u, units);  // features without units have no units element
    EXPECT_NE(std::string::npos, text.find("<feature>\n <family>DEBUG</family>\n <name>MetamibDebug INT</name>\n"
                                           " <desc>Metamib Debug Integer</desc>\n <units>units</units>\n"
                                           " <type>3</type>\n</feature>\n"));

    // Rows are indexed by ID, so 36 features need 37 rows, with row 0 unused by any feature. The
    // 0xEE fill means a text that was written without its terminator would not compare equal.
    std::vector<uint8_t> rows(37 * METAMIB_FEATURE_ROW, 0xEE);
    metamib_write_table_f(rows.data(), 37);
    const uint8_t *r9 = rows.data() + 9 * METAMIB_FEATURE_ROW;
    int32_t id, type;
    // Copied out with memcpy because a byte buffer promises no alignment for an int32_t at an
    // arbitrary row offset.
    memcpy(&id, r9, 4);
    memcpy(&type, r9 + 344, 4);
    EXPECT_EQ(9, id);
    EXPECT_EQ(METAMIB_TYPE_ENUM, type);
    EXPECT_STREQ("SATA/SAS Cu SFP", reinterpret_cast<const char *>(r9 + 4));
    EXPECT_STREQ("Input Equalization", reinterpret_cast<const char *>(r9 + 70));
}

TEST(MetaMib, VariantSupported)
{
    // Variant 1 is judged by caps, 2 by jumper and 3 by oper. Whether "N/A" counts as support
    // depends on the type of the feature in row.id, so the same jumper text gives 0 for ID 4 and 1
    // for ID 1.
    metamib_variable_row row = {};
    row.id = 4;  // a string feature
    EXPECT_EQ(0, metamib_var_supported(&row, 1));
    row.caps[0] = '1';
    EXPECT_EQ(1, metamib_var_supported(&row, 1));
    strcpy(row.jumper, "N/A");
    strcpy(row.oper, "x");
    EXPECT_EQ(0, metamib_var_supported(&row, 2));
    EXPECT_EQ(1, metamib_var_supported(&row, 3));
    row.id = 1;  // an integer feature: any text counts
    EXPECT_EQ(1, metamib_var_supported(&row, 2));
    row.jumper[0] = '\0';
    EXPECT_EQ(0, metamib_var_supported(&row, 2));
    EXPECT_EQ(0, metamib_var_supported(&row, 0));
    EXPECT_EQ(0, metamib_var_supported(&row, 4));
    memset(row.oper, 'y', sizeof row.oper);  // unterminated text stays inside its field
    EXPECT_EQ(1, metamib_var_supported(&row, 3));
}

TEST(MetaMibDeathTest, ProgrammingErrors)
{
    // A tag of the wrong kind stops the process, unlike a meta-MIB tag with a bad ID, which is
    // logged and answered with null.
    EXPECT_DEATH(metamib_csl(5), "is_csl_tag_metamib");
    // The buffer really holds 38 rows, so the death comes from the row count check and not from an
    // overrun.
    std::vector<uint8_t> rows(38 * METAMIB_FEATURE_ROW);
    EXPECT_DEATH(metamib_write_table_f(rows.data(), 38), "i<VAR_METAMIB_LASTONE_ID");
}

}  // namespace
