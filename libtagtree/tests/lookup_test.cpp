// Lookups by tag, name, OID and table, and the enumeration texts.
#include "libtagtree/tagtree.h"

#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Valid tags run from 1 to 1112, and the "max 1113" in the log line is the first number past them.
// Tag 0 means no tag and gives null without a line, so callers may pass it freely.
TEST(Lookup, ByTag)
{
    testlog::clear();
    EXPECT_EQ(nullptr, oidtree_csl(0));
    EXPECT_TRUE(testlog::lines().empty());
    EXPECT_EQ(nullptr, oidtree_csl(1113));
    EXPECT_TRUE(testlog::contains("oidtree_csl: invalid tag 1113 (max 1113)\n"));
    ASSERT_NE(nullptr, oidtree_csl(1112));
    EXPECT_STREQ("tqsSyslogServerLevel", oidtree_csl(1112)->name);
    EXPECT_STREQ("sysDescr", oidtree_csl(1)->name);
}

TEST(Lookup, ByTable)
{
    // Having a name and having a node are separate. Tables 0 to 2 have a name but no node, so a
    // caller must check oidtree_table for null even when get_table_name gives a proper name.
    struct {
        uint32_t table;
        bool node;
        const char *name;
    } cases[] = {{0, false, "ANY"}, {1, false, "Sys"}, {2, false, "portStats"}, {3, true, "sysOR"},
                 {16, true, "Slot"}, {25, true, "usmUser"}, {63, true, "SyslogServer"},
                 {64, false, "<unknown table>"}, {1000, false, "<unknown table>"}};
    for (auto &c : cases) {
        EXPECT_EQ(c.node, oidtree_table(c.table) != nullptr) << c.table;
        EXPECT_STREQ(c.name, get_table_name(c.table)) << c.table;
    }
    EXPECT_EQ(2056u, oidtree_table(16)->row_size);
    EXPECT_EQ(2u, oidtree_table(16)->nidx);
}

// The lookup returns a tag, and 0 can mean "not found" because no entry has tag 0. Names must
// match in full and in case; a null name is treated like an unknown one.
TEST(Lookup, ByName)
{
    EXPECT_EQ(1u, find_csl_from_name("sysDescr"));
    EXPECT_EQ(1112u, find_csl_from_name("tqsSyslogServerLevel"));
    EXPECT_EQ(0u, find_csl_from_name("sysdescr"));
    EXPECT_EQ(0u, find_csl_from_name("noSuchObject"));
    EXPECT_EQ(0u, find_csl_from_name(""));
    EXPECT_EQ(0u, find_csl_from_name(nullptr));
}

// Any node can be found, not only a leaf: the cases include a table and a group. The OID has to
// match a node exactly, so a leaf followed by the instance ".0", a bare prefix and a trailing dot
// all give null.
TEST(Lookup, ByOid)
{
    EXPECT_EQ(oidtree_csl(1), oidtree_find_oid("1.3.6.1.2.1.1.1"));
    EXPECT_EQ(oidtree_table(19), oidtree_find_oid("1.3.6.1.4.1.32473.200.8.1.1"));
    EXPECT_STREQ("tqsTorvSystemGrp", oidtree_find_oid("1.3.6.1.4.1.32473.200.2")->name);
    EXPECT_EQ(oidtree_csl(18), oidtree_find_oid("1.3.6.1.2.1.11.30"));
    for (const char *bad : {"1.3.6.1.2.1.1.1.0", "1.3.6", "1.3.6.1.2.1.1.99", "", "x", "1.3.6.1.2.1.1."})
        EXPECT_EQ(nullptr, oidtree_find_oid(bad)) << bad;
    EXPECT_EQ(nullptr, oidtree_find_oid(nullptr));
}

TEST(Lookup, RowStatusValues)
{
    // Two conventions occur, and callers must ask for the value instead of assuming one: delete 1
    // with enable 2, or delete 6 with enable 4. Writing 6 to a table of the first sort would not
    // delete the row.
    struct {
        uint32_t tag, del, enable;
    } cases[] = {{153, 1, 2}, {800, 1, 2}, {805, 1, 2}, {1108, 1, 2}, {425, 6, 4}, {818, 6, 4}, {823, 6, 4}};
    for (auto &c : cases) {
        EXPECT_EQ(c.del, table_delete_value(c.tag)) << c.tag;
        EXPECT_EQ(c.enable, table_enable_value(c.tag)) << c.tag;
    }
    // Here 0 means the tag has no value that deletes a row, so it must not be written as one. Tag
    // 169 below is a mixed case: it has a delete value but no enable value.
    for (uint32_t tag : {525u, 536u, 542u, 833u, 1u})
        EXPECT_EQ(0u, table_delete_value(tag)) << tag;
    EXPECT_EQ(1u, table_delete_value(169));
}

// The defaults the log relay and bridge daemons start from.
TEST(Lookup, DefaultsTheDaemonsRelyOn)
{
    struct {
        const char *name;
        uint32_t tag;
        int32_t def;
    } cases[] = {
        {"Lmp", 79, 2},
        {"StpNetworkState", 779, 2},
        {"LogNvSize", 366, 64},
        {"SyslogServerStatus", 1108, 1},
        {"SyslogServerPort", 1111, 514},
        {"SyslogServerLevel", 1112, 6},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const oid_entry *leaf = oidtree_csl(c.tag);
        ASSERT_NE(nullptr, leaf);
        // The default is only meaningful while this flag is clear, so it is checked before def.i32
        // is read.
        EXPECT_EQ(0u, leaf->leaf.flags & LEAF_NO_DEFAULT);
        EXPECT_EQ(c.def, leaf->def.i32);
    }
}

TEST(LookupDeathTest, EnableValueOfTableWithoutOne)
{
    // Asking for an enable value that does not exist ends the process, unlike table_delete_value,
    // which returns 0. The number in the message is part of the match.
    EXPECT_DEATH(table_enable_value(169), "BUG at <tableconv:77>");
}

// Both functions give a printable text for an unknown tag, the number in brackets, and log a line.
// Tag 0 counts as unknown here, although oidtree_csl passes over it in silence.
TEST(EnumText, Names)
{
    testlog::clear();
    EXPECT_STREQ("sysDescr", get_enum_name(1));
    EXPECT_STREQ("sys Descr", get_enum_pname(1));
    EXPECT_STREQ("Counters State", get_enum_pname(83));
    EXPECT_TRUE(testlog::lines().empty());
    EXPECT_STREQ("(5000)", get_enum_name(5000));
    EXPECT_TRUE(testlog::contains("get_enum_name: unknown tag 5000\n"));
    EXPECT_STREQ("(0)", get_enum_pname(0));
    EXPECT_TRUE(testlog::contains("get_enum_pname: unknown tag 0\n"));
}

TEST(EnumText, UnknownTagTextIsPerThread)
{
    const char *mine = get_enum_name(5001);
    std::string other;
    // The text is copied into a std::string inside the thread, because the buffer behind the
    // pointer belongs to that thread and ends with it. The join makes the copy complete before it
    // is compared.
    std::thread([&] { other = get_enum_name(6002); }).join();
    EXPECT_STREQ("(5001)", mine);
    EXPECT_EQ("(6002)", other);
}

TEST(EnumText, Convert)
{
    // Mode 0 gives the name, 1 the short alias, 2 the text for reading and 3 the number in
    // decimal, so value 2 of tag 18 is "disabled", "no", "disabled" or "2". An unknown value or
    // mode, an empty alias or a leaf without an enumeration gives null, which callers must check
    // before printing.
    struct {
        uint32_t tag, value;
        int mode;
        const char *text;  // none when null
    } cases[] = {
        {18, 1, 0, "enabled"}, {18, 2, 1, "no"}, {18, 2, 2, "disabled"}, {18, 2, 3, "2"},
        {18, 1, 1, nullptr},  // empty alias
        {18, 0, 0, nullptr}, {18, 3, 0, nullptr}, {18, 1, 4, nullptr}, {18, 1, -1, nullptr},
        {48, 4, 1, "upgr"}, {48, 4, 2, "upgrade"}, {51, 1, 2, "set Defaults"},
        {1, 1, 0, nullptr},  // not enumerated
        // the program's tables, not the schema's
        {75, 0, 0, "Reserved"}, {75, 14, 1, "gmt"}, {75, 84, 0, nullptr},
        {337, 7, 2, "SONET OC3 (155.52 Mbps)"}, {338, 7, 0, "7"}, {337, 0, 1, nullptr},
    };
    for (auto &c : cases) {
        const char *got = convert_enum(c.tag, c.value, c.mode);
        // Streaming got in the second branch does no harm: the message is only built when the
        // check fails, and then got is not null.
        if (c.text)
            EXPECT_STREQ(c.text, got) << c.tag << "/" << c.value << "/" << c.mode;
        else
            EXPECT_EQ(nullptr, got) << c.tag << "/" << c.value << "/" << c.mode << ": " << got;
    }
}

// Values the daemon's hooks, shims and table writers act on, by the texts
// users and log lines know them by.
TEST(EnumText, ValuesTheDaemonActsOn)
{
    struct {
        uint32_t tag, value;
        int mode;
        const char *text;
    } cases[] = {
        {56, 3, 0, "write"}, {56, 4, 0, "copy-temp-file"},
        {72, 1, 0, "invalid"}, {72, 2, 0, "chassis"}, {72, 3, 0, "slot"}, {72, 4, 0, "port"}, {72, 5, 0, "deleted"},
        {84, 1, 1, "9600"}, {84, 2, 1, "19200"}, {84, 3, 1, "38400"},
        {169, 1, 1, "inactive"}, {169, 2, 1, "download-nm"}, {169, 3, 1, "upload-nm"}, {169, 4, 1, "download-par"},
        {169, 5, 1, "upload-par"}, {169, 6, 1, "download-file"}, {169, 7, 1, "upload-file"},
        {167, 3, 0, "under-creation"}, {167, 4, 0, "active"},
        {764, 2, 0, "dipswitches"}, {764, 3, 0, "management"},
        {801, 3, 0, "enabled"}, {802, 3, 0, "enabled"}, {797, 3, 1, "yes"}, {63, 3, 0, "enabled"},
        {98, 3, 0, "acknowledge"}, {97, 3, 0, "abort"},
        {101, 2, 0, "idle"}, {101, 3, 0, "transferring"}, {101, 4, 0, "completed"}, {101, 5, 0, "failed"},
        {105, 1, 0, "invalid"}, {259, 1, 0, "no"}, {259, 1, 2, "off"},
        {834, 1, 0, "run-lvl"}, {834, 9, 0, "accounting"}, {833, 1, 0, "active"}, {833, 2, 1, "not-in-service"},
        {763, 1, 1, "not-supported"}, {763, 2, 0, "no"}, {935, 1, 1, "not-supported"}, {792, 2, 0, "supported"},
        {820, 4, 0, "super"}, {820, 5, 0, "debug"}, {816, 2, 0, "tacacs-ascii"}, {800, 1, 0, "invalid"},
        {244, 3, 0, "clearType"}, {80, 1, 0, "notSupported"}, {228, 7, 0, "resetWarm"}, {273, 5, 0, "spd10Gbps"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(c.text, convert_enum(c.tag, c.value, c.mode)) << c.tag << "/" << c.value;
        // The text is read back in the same mode, so each pair is checked both ways. An alias
        // shared by two values of one tag would show up here.
        EXPECT_EQ(static_cast<int>(c.value), sscan_enum(c.tag, c.text, 0, c.mode)) << c.tag << " " << c.text;
    }
}

TEST(EnumText, Scan)
{
    // With n above 0 only that many characters are compared, so "war" with 3 finds warmRestart.
    // With 0 the whole text must match, and "warm" gives -1. Mode 3 reads the text as a number. An
    // empty text does not match an empty alias.
    struct {
        uint32_t tag;
        const char *text;
        int n, mode, value;
    } cases[] = {
        {48, "cold", 4, 1, 2}, {48, "w", 1, 1, 3}, {48, "war", 3, 0, 3}, {48, "warmRestart", 0, 0, 3},
        {48, "warm", 0, 0, -1}, {48, "3", 0, 3, 3}, {48, "cold", 4, 4, -1}, {18, "no", 0, 1, 2},
        {18, "", 0, 1, -1}, {75, "gmt+1", 0, 1, 15}, {48, "x", 1, 0, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.value, sscan_enum(c.tag, c.text, c.n, c.mode)) << c.tag << " '" << c.text << "' " << c.mode;
}

TEST(EnumTextDeathTest, ScanOfLeafWithoutEnumeration)
{
    // Tag 1 has no enumeration. convert_enum answers that with null, but scanning stops the
    // process, so a caller must know that the leaf is enumerated before it scans.
    EXPECT_DEATH(sscan_enum(1, "x", 1, 0), "oe->leaf.enums");
}

}  // namespace
