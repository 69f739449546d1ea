// The compiled tree against the catalogue of every tag, and a self-check of
// the compiled data.
#include "libtagtree/tagtree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// One line per parent, in the order of the leaf array:
// "- name, OID[, table N]: tag name (type); ...".
std::vector<std::string> print_catalogue()
{
    // The map is ordered by node address, which says nothing about MIB order, so this vector
    // remembers the order in which parents are first met.
    std::vector<const oid_entry *> parents;
    std::map<const oid_entry *, std::string> text;
    // Relies on every tag from 1 to CSL_TAG_MAX having a leaf with a parent, since neither pointer
    // is tested before use.
    for (uint32_t tag = 1; tag <= CSL_TAG_MAX; tag++) {
        const oid_entry *leaf = oidtree_csl(tag);
        const oid_entry *p = leaf->parent;
        std::string &t = text[p];
        // An empty string marks a parent not met before. The heading written below is never empty,
        // so each parent enters the list once, even when its leaves' tags are not consecutive.
        if (t.empty()) {
            parents.push_back(p);
            t = std::string("- ") + p->name + ", " + p->oid;
            if (p->table)
                t += ", table " + std::to_string(p->table);
            t += ": ";
        } else {
            t += "; ";
        }
        // The tag printed is the one stored in the leaf, not the loop counter, so a lookup that
        // answers the wrong leaf shows up in the text.
        t += std::to_string(leaf->leaf.tag) + " " + leaf->name + " (" + std::to_string(leaf->leaf.type) + ")";
    }
    std::vector<std::string> lines;
    // The full stop can only be added here, because a parent's line may still grow until the last
    // tag has been read.
    for (const oid_entry *p : parents)
        lines.push_back(text[p] + ".");
    return lines;
}

TEST(Catalogue, EveryTagNameTypeAndParent)
{
    std::ifstream in(SB_TEST_DATA_DIR "/catalogue.txt");
    // Stops here when the file cannot be opened; otherwise the failure would look like a catalogue
    // of no lines.
    ASSERT_TRUE(in) << "catalogue.txt";
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);)
        expected.push_back(line);
    std::vector<std::string> got = print_catalogue();
    // Must be an assertion that ends the test: the loop below indexes both vectors by the size of
    // one.
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(expected[i], got[i]) << "line " << i + 1;
}

// Walks the tree from the root, calling f on every node.
template <typename F> void walk(const oid_entry *n, F &&f)
{
    // The parent is visited before its children, and siblings follow in list order up to the
    // terminating null.
    f(n);
    if (n->children)
        for (const oid_entry *const *c = n->children; *c; c++) {
            // Each child must point back to the node whose list holds it, so the links up and down
            // describe the same tree.
            EXPECT_EQ(n, (*c)->parent) << (*c)->name;
            walk(*c, f);
        }
}

TEST(Catalogue, SelfCheck)
{
    int leaves = 0, entries = 0, enumerated = 0, with_range = 0;
    int flag_bits[32] = {};
    std::map<uint32_t, int> types;
    walk(OidTree, [&](const oid_entry *n) {
        // A node with a tag is checked as a leaf, otherwise one with a table number as a table
        // entry. The root and plain groups match neither and only have their parent links checked.
        if (n->leaf.tag) {
            leaves++;
            // Pointers are compared, not contents: the lookups by tag and by OID must both lead to
            // this very node. It also means that two nodes cannot share a tag.
            EXPECT_EQ(n, oidtree_csl(n->leaf.tag)) << n->name;
            EXPECT_EQ(n, oidtree_find_oid(n->oid)) << n->name;
            types[n->leaf.type]++;
            for (int b = 0; b < 32; b++)
                flag_bits[b] += (n->leaf.flags >> b) & 1;
            bool is_enum = n->leaf.type == TYPE_Enum;
            // The type, the flag and the enumeration table are three signs of the same thing and
            // must agree in both directions, so code may test whichever is at hand.
            EXPECT_EQ(is_enum, (n->leaf.flags & LEAF_ENUMERATED) != 0) << n->name;
            EXPECT_EQ(is_enum, n->leaf.enums != nullptr) << n->name;
            if (is_enum) {
                enumerated++;
                // The count is the highest value plus one, so more than 1 means that some value
                // above 0 exists. Value 0 itself must have no name in every enumeration.
                EXPECT_GT(n->leaf.enum_count, 1u) << n->name;
                EXPECT_EQ(nullptr, n->leaf.enums[0].name) << n->name;
            }
            with_range += n->range != nullptr;
            // A leaf may lack a "not set" value or a default, but not both, so there is at least
            // one value to start a row with.
            EXPECT_FALSE((n->leaf.flags & LEAF_NO_NS) && (n->leaf.flags & LEAF_NO_DEFAULT)) << n->name;
            EXPECT_NE(nullptr, n->leaf.ops) << n->name;
            if (n->offset >= 0) {
                const oid_entry *t = oidtree_table(oid_row_table(n));
                // Inside the lambda a failed assertion leaves only this visit; the walk goes on
                // with the next node.
                ASSERT_NE(nullptr, t) << n->name;
                // At least four bytes must fit from the offset on. In table 37, tag 800 sits at
                // offset 4 of an 8-byte row: 4 + 4 = 8, which just fits.
                EXPECT_LE(static_cast<uint32_t>(n->offset) + 4, t->row_size) << n->name;
            }
        } else if (n->table) {
            entries++;
            EXPECT_EQ(n, oidtree_table(n->table));
            EXPECT_EQ(n, n->row_of);
            // Items need not be children of this entry, so each offset is held against the row
            // size of the table that oid_row_table names for that leaf, not against this entry's
            // own.
            for (const oid_entry *const *i = n->items; *i; i++) {
                if ((*i)->offset >= 0) {
                    EXPECT_LT(static_cast<uint32_t>((*i)->offset), oidtree_table(oid_row_table(*i))->row_size);
                }
            }
        }
    });
    // Equals CSL_TAG_MAX. A leaf added to or removed from the schema changes these totals, the
    // type counts and the flag counts below together.
    EXPECT_EQ(1112, leaves);
    EXPECT_EQ(61, entries);
    EXPECT_EQ(275, enumerated);
    EXPECT_EQ(105, with_range);
    // Comparing whole maps also fails on a type that is not listed, such as TYPE_Float. The counts
    // add up to the 1112 leaves, and the 275 under type 9 are the enumerated ones.
    std::map<uint32_t, int> want_types = {{2, 12}, {3, 46}, {4, 455}, {6, 88}, {7, 131},
                                          {8, 28}, {9, 275}, {10, 42}, {11, 11}, {13, 24}};
    EXPECT_EQ(want_types, types);
    // Indexed by bit number, lowest first: the 14 and 248 that end the first line are bits 14 and
    // 15. Bit 21, LEAF_ENUMERATED, repeats the 275 enumerated leaves.
    const int want_bits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 14, 248,
                               69, 1, 30, 10, 13, 275, 4, 7, 32, 12, 39, 466, 4, 176, 506, 342};
    for (int b = 0; b < 32; b++)
        EXPECT_EQ(want_bits[b], flag_bits[b]) << "flag bit " << b;
}

TEST(Catalogue, RowsAndLists)
{
    const oid_entry *slot = oidtree_table(16);
    int items = 0, own = 0;
    // Counts the leaves that are the Slot entry's own children; the other 139 of the 175 items
    // have a different parent.
    for (const oid_entry *const *i = slot->items; *i; i++, items++)
        own += (*i)->parent == slot;
    EXPECT_EQ(175, items);
    EXPECT_EQ(36, own);
    // Fixed places other readers rely on.
    EXPECT_EQ(8, oidtree_csl(222)->offset);     // slot type: third word
    EXPECT_EQ(400, oidtree_csl(243)->offset);   // slot cross-connect
    EXPECT_EQ(0, oidtree_csl(86)->offset);      // protocol index: first word
    // Matches metamib_feature: 4 + 33 + 33 + 256 + 18 = 344, and the four bytes of the type
    // complete the 348 of METAMIB_FEATURE_ROW.
    EXPECT_EQ(344, oidtree_csl(486)->offset);   // feature type
    // Matches metamib_variable_row: two words and five texts of 129 bytes come first, 8 + 645 =
    // 653. Texts need no alignment, so an odd offset is right here.
    EXPECT_EQ(653, oidtree_csl(495)->offset);   // variable status text
    // Rows other code keeps as records of this layout: SysFirmware (the
    // firmware list), Jumper (the default jumper members), the server lists,
    // the two logs and the source files.
    struct Column {
        uint32_t tag;
        int32_t offset;
        uint32_t size;  // text room; 0 for numbers
    };
    struct Pinned {
        uint32_t table;
        uint32_t row_size;
        std::vector<Column> columns;
    };
    // Numbers start on a multiple of four while texts are packed. In table 38, tag 808 takes bytes
    // 16 to 80, and the next number starts at 84. Row sizes are rounded up too: table 49 ends its
    // last text at 74 + 256 = 330 and has 332 bytes.
    const Pinned pinned[] = {
        {6, 1080,
         {{65, 0, 0}, {66, 4, 256}, {67, 260, 256}, {68, 516, 0}, {69, 520, 0}, {70, 524, 256}, {71, 780, 36},
          {72, 816, 0}, {73, 820, 256}, {74, 1076, 0}}},
        {49, 332, {{898, 0, 0}, {899, 4, 0}, {900, 8, 0}, {901, 12, 51}, {902, 63, 11}, {903, 74, 256}}},
        // NtpServer and RemoteAAAServer: the NTP and remote-AAA server lists.
        {37, 8, {{799, 0, 0}, {800, 4, 0}}},
        {38, 172,
         {{804, 0, 0}, {805, 4, 0}, {806, 8, 0}, {807, 12, 0}, {808, 16, 65}, {809, 84, 0}, {810, 88, 0},
          {811, 92, 33}, {812, 125, 33}, {813, 160, 0}, {814, 164, 0}, {815, 168, 0}}},
        // The running log and the NVRAM log (log_message_row, nvram_log_row).
        {22, 784, {{372, 0, 0}, {373, 4, 256}, {374, 260, 0}, {375, 264, 0}, {376, 268, 0}, {377, 272, 256},
                   {378, 528, 256}}},
        {23, 816, {{380, 0, 0}, {381, 4, 256}, {382, 260, 0}, {383, 264, 0}, {384, 268, 0}, {385, 272, 256},
                   {386, 528, 256}, {387, 784, 0}, {388, 788, 25}}},
        // Source files (tqs_source_row).
        {46, 772, {{883, 0, 256}, {884, 256, 256}, {885, 512, 256}, {886, 768, 0}}},
    };
    for (const Pinned &p : pinned) {
        // Adds the table number, and below it the tag, to a failure message, which would otherwise
        // not tell which entry of the list went wrong.
        SCOPED_TRACE(p.table);
        EXPECT_EQ(p.row_size, oidtree_table(p.table)->row_size);
        for (const Column &c : p.columns) {
            SCOPED_TRACE(c.tag);
            EXPECT_EQ(p.table, oid_row_table(oidtree_csl(c.tag)));
            EXPECT_EQ(c.offset, oidtree_csl(c.tag)->offset);
            // Zero marks a column without text room, so its size is not compared.
            if (c.size) {
                EXPECT_EQ(c.size, oidtree_csl(c.tag)->size);
            }
        }
    }
    // Service-module slot columns live in the Slot row.
    EXPECT_EQ(16u, oid_row_table(oidtree_csl(496)));
    // A leaf outside every row answers table 0, which is no table's number.
    EXPECT_EQ(0u, oid_row_table(oidtree_csl(1)));
    // Row-status leaves.
    EXPECT_EQ(oidtree_csl(153), oidtree_table(13)->row_status);
    // A table without a row-status leaf has a null pointer here, so users must test it first.
    EXPECT_EQ(nullptr, oidtree_table(15)->row_status);
    // Neighbours under one parent.
    EXPECT_EQ(oidtree_csl(2), oidtree_csl(1)->next);
    EXPECT_EQ(oidtree_csl(1), oidtree_csl(2)->prev);
    // The root's only child is "1".
    ASSERT_NE(nullptr, OidTree->children[0]);
    EXPECT_STREQ("1", OidTree->children[0]->oid);
    EXPECT_EQ(nullptr, OidTree->children[1]);
}

TEST(Catalogue, DefaultsAndRanges)
{
    struct {
        uint32_t tag;
        const char *def;
    } strings[] = {{149, "tumbler"}, {150, "orchid"}, {155, "orchid"}, {4, "Your System Contact here"},
                   {6, "Your System Location here"}, {81, "vt102"}, {811, "ppp"}, {812, "lcp"},
                   {830, "console:telnet:ssh:api:gui"}};
    for (auto &s : strings) {
        const oid_entry *oe = oidtree_csl(s.tag);
        EXPECT_STREQ(s.def, oe->def.s_c.ptr) << s.tag;
        // The stored length leaves out the terminator, as strlen does.
        EXPECT_EQ(strlen(s.def), oe->def.s_c.len) << s.tag;
        EXPECT_STREQ("N/A", oe->ns.s_c.ptr) << s.tag;
    }
    // Bounds are compared as unsigned words. Those of tag 52 lie above 2147483647 and would turn
    // negative if read as signed.
    struct {
        uint32_t tag, lo, hi;
    } ranges[] = {{7, 0, 127}, {9, 1, 2147483647}, {52, 2208988800u, 4294967295u}, {57, 0, 400000},
                  {93, 100000, 9999999}};
    for (auto &r : ranges) {
        const oid_entry *oe = oidtree_csl(r.tag);
        // Leaves without limits have no range at all, so the pointer is checked before its two
        // elements, minimum then maximum, are read.
        ASSERT_NE(nullptr, oe->range) << r.tag;
        EXPECT_EQ(r.lo, oe->range[0].u32) << r.tag;
        EXPECT_EQ(r.hi, oe->range[1].u32) << r.tag;
    }
    EXPECT_EQ(15u, oidtree_csl(57)->def.u32);
}

// Values the module drivers take and report, in their units: each must
// pass the schema's own check, or a client could never set or read it.
TEST(Catalogue, ValuesTheDriversTakePassTheSchema)
{
    // 48 pairs of digits and 47 colons make 143 characters; the colons go to positions 2, 5 and so
    // on up to 140.
    std::string header_text(48 * 3 - 1, '0');  // 48 bytes as "00:00:..."
    for (size_t i = 2; i < header_text.size(); i += 3)
        header_text[i] = ':';
    struct {
        const char *name;
        uint32_t tag;
        const char *value;
        int mode;
    } cases[] = {
        {"amplifier gain in 0.001 dB", 334, "18000", ENUM_TEXT_VALUE},
        {"attenuation default 15.0 dB", 1087, "15000", ENUM_TEXT_VALUE},
        {"transmit attenuation", 1089, "2500", ENUM_TEXT_VALUE},
        {"10G rate limit", 287, "10000", ENUM_TEXT_VALUE},
        {"fast-Ethernet trunk threshold", 287, "100000", ENUM_TEXT_VALUE},
        {"storm control byte", 502, "255", ENUM_TEXT_VALUE},
        {"performance monitor on the CPE's receive side", 652, "5", ENUM_TEXT_VALUE},
        {"CoS mode none, the module's default", 505, "5", ENUM_TEXT_VALUE},
        {"link aggregation by IP", 500, "8", ENUM_TEXT_VALUE},
        {"link aggregation reported", 501, "8", ENUM_TEXT_VALUE},
        {"slot refresh all", 789, "6", ENUM_TEXT_VALUE},
        {"port refresh all", 796, "6", ENUM_TEXT_VALUE},
        {"48 traffic-generator header bytes", 943, header_text.c_str(), ENUM_TEXT_NAME},
        {"channel monitor attenuation 20 dB in 0.001 dB", 861, "20000", ENUM_TEXT_VALUE},
        {"lowest service class of a DSCP map row", 541, "1", ENUM_TEXT_VALUE},
        {"highest service class of a tag-priority map row", 547, "4", ENUM_TEXT_VALUE},
        {"longest inter-packet gap of the TLV module's generator", 568, "134217727", ENUM_TEXT_VALUE},
        {"flow row of priority 8", 524, "8", ENUM_TEXT_VALUE},
        {"flow row of VID 4095", 523, "4095", ENUM_TEXT_VALUE},
        {"VLAN translation from VID 0", 534, "0", ENUM_TEXT_VALUE},
        {"VLAN translation to VID 4095", 535, "4095", ENUM_TEXT_VALUE},
        {"endless link toggling, the cards' default", 920, "0", ENUM_TEXT_VALUE},
        {"link toggle up time 1 s in us, the cards' default", 924, "1000000", ENUM_TEXT_VALUE},
        {"longest link toggle up time in us", 924, "64000000", ENUM_TEXT_VALUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        oid_value v{};
        // Any answer from 0 up is success, because octet strings answer their byte capacity. A
        // failed parse ends the test, as there would be no value to validate.
        ASSERT_LE(0, oid_value_parse_buf(&v, c.tag, c.value, c.mode, nullptr));
        EXPECT_EQ(0, oid_value_data_validate(c.tag, &v));
        const oid_entry *oe = oidtree_csl(c.tag);
        // Only octet strings own memory after parsing. Text values point into the table's own
        // strings and must not be freed.
        if (oe->leaf.type == TYPE_OctetString)
            oe->leaf.ops->clear(&v);
    }
    // Enumerations keep the numbers stored settings hold, named as the
    // module reports and applies them.
    struct {
        uint32_t tag;
        uint32_t value;
        const char *name;
    } names[] = {
        {505, 2, "dscpOnly"}, {505, 3, "tagOnly"}, {505, 4, "bothTagDscp"}, {505, 5, "none"},
        {497, 2, "permit"},   {497, 3, "deny"},
        {653, 5, "inProgress"}, {653, 6, "complete"}, {653, 7, "stopping"},
        {570, 2, "start"},    {570, 5, "idle"},
        {541, 1, "low"},      {541, 4, "high"},    {547, 2, "normal"},      {547, 3, "medium"},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(std::to_string(n.tag) + " " + n.name);
        EXPECT_STREQ(n.name, convert_enum(n.tag, n.value, ENUM_TEXT_NAME));
    }
    // The module knows no untagged action beyond deny: none is sent to it.
    for (uint32_t value : {4u, 5u}) {
        SCOPED_TRACE(value);
        oid_value v{};
        v.u32 = value;
        EXPECT_NE(0, oid_value_data_validate(497, &v));
    }
}

}  // namespace
