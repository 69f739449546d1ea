// Locations: parsing and printing of every kind, the RPC form, ordering,
// reduction to the element, OID instances.
#include "libtagtree/location.h"

#include "rpc_env.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sends a location through the whole RPC path: xmlrpc_build_loc makes the value, over_the_wire
// carries it, xmlrpc_parse_loc reads the copy back. Faults are recorded with EXPECT, so a failed
// step still reaches the two DECREFs and the caller gets whatever was parsed.
location rpc_round_trip(const location &in)
{
    Env env;
    xmlrpc_value *v = xmlrpc_build_loc(&env, &in);
    EXPECT_FALSE(env.env.fault_occurred);
    xmlrpc_value *w = over_the_wire(v);
    location out;
    // The fill makes a field the parser forgets to set visible: it would hold 0xA5 bytes, and the
    // callers that compare whole records with memcmp would fail.
    memset(&out, 0xA5, sizeof out);
    xmlrpc_parse_loc(&env, w, &out);
    EXPECT_FALSE(env.env.fault_occurred) << (env.env.fault_string ? env.env.fault_string : "");
    xmlrpc_DECREF(v);
    xmlrpc_DECREF(w);
    return out;
}

// Relies on loc_atoi returning the number of the table it chose, with 0 meaning the text was
// refused. A refusal is only recorded, so the calling test goes on with the location as loc_atoi
// left it.
location atoi_loc(const char *text)
{
    location l;
    EXPECT_NE(0, loc_atoi(&l, text)) << text;
    return l;
}

TEST(Location, Layout)
{
    // The size is pinned because locations are also handled as raw records: tests here compare
    // them with memcmp over sizeof, so a new field or changed padding matters beyond the type
    // itself.
    EXPECT_EQ(204u, sizeof(location));
    EXPECT_STREQ("System", system_location.text);
    EXPECT_EQ(1u, system_location.table);
    location l;
    loc_init(&l, TABLE_CHASSIS);
    // The text is a stored field and does not follow the index words by itself, so loc_s_update
    // has to run after a change and before the text is read. A chassis location whose words are
    // all zero prints as "None".
    loc_s_update(&l);
    EXPECT_STREQ("None", l.text);
    loc_init(&l, TABLE_SYS);
    loc_s_update(&l);
    EXPECT_STREQ("System", l.text);
    EXPECT_EQ(3, loc_init(&l, 17));
}

// Chassis.slot.port texts through loc_atoi: table, words, remote flag and the
// printed form (null when the parse fails).
TEST(Location, ChassisSlotPortTexts)
{
    // The number of words picks the table: one gives 15, two 16, three 19. A "*" is stored as -1.
    // The remote flag is 0 for chassis 1 and 1 for a higher chassis, as in "2.1.1", while a
    // trailing "-*" makes it -1 and is printed again. Another suffix is dropped, so "1.3-x" prints
    // "1.3". A zero or empty word, or a fourth one, refuses the text.
    struct {
        const char *text;
        uint32_t table;
        int32_t c, s, p, remote;
        const char *printed;
    } cases[] = {
        {"1", 15, 1, 0, 0, 0, "1"},
        {"1.3", 16, 1, 3, 0, 0, "1.3"},
        {"1.3.2", 19, 1, 3, 2, 0, "1.3.2"},
        {"2.1.1", 19, 2, 1, 1, 1, "2.1.1"},
        {"1.3.2-*", 19, 1, 3, 2, -1, "1.3.2-*"},
        {"2.4.1-*", 19, 2, 4, 1, -1, "2.4.1-*"},
        {"*", 15, -1, 0, 0, 0, "*"},
        {"1.*", 16, 1, -1, 0, 0, "1.*"},
        {"*.*.*", 19, -1, -1, -1, 0, "*.*.*"},
        {"-*", 15, 0, 0, 0, -1, "None-*"},
        {"1.3-x", 16, 1, 3, 0, 0, "1.3"},
        {"12.99.999", 19, 12, 99, 999, 1, "12.99.999"},
        {"99999999999-", 15, 2147483647, 0, 0, 1, "2147483647"},  // the word keeps strtol's limit
        {"0.1", 0, 0, 0, 0, 0, nullptr},
        {"1.0.3", 0, 0, 0, 0, 0, nullptr},
        {"1..2", 0, 0, 0, 0, 0, nullptr},
        {"1.3.2.", 0, 0, 0, 0, 0, nullptr},
        {"1.3.2.4", 0, 0, 0, 0, 0, nullptr},
        {"abc", 0, 0, 0, 0, 0, nullptr},
        {"", 0, 0, 0, 0, 0, nullptr},
        {"None", 0, 0, 0, 0, 0, nullptr},
        {"4294967297", 0, 0, 0, 0, 0, nullptr},
        {"1.3x", 0, 0, 0, 0, 0, nullptr},
    };
    for (auto &c : cases) {
        location l;
        int t = loc_atoi(&l, c.text);
        EXPECT_EQ(static_cast<int>(c.table), t) << c.text;
        EXPECT_EQ(c.table, l.table) << c.text;
        // After a refused text only the table is promised, as 0. The words, flag and text are not
        // looked at.
        if (!c.printed)
            continue;
        EXPECT_EQ(c.c, loc_chassis(&l)) << c.text;
        EXPECT_EQ(c.s, loc_slot(&l)) << c.text;
        EXPECT_EQ(c.p, loc_port(&l)) << c.text;
        EXPECT_EQ(c.remote, l.remote) << c.text;
        EXPECT_EQ(0, l.nidx) << c.text;
        EXPECT_STREQ(c.printed, l.text) << c.text;
        location back = rpc_round_trip(l);
        // The whole record is compared, including unused index words and the bytes after the
        // text's terminator. Both loc_atoi and the RPC parser must therefore leave the same bytes
        // everywhere, not just equal fields.
        EXPECT_EQ(0, memcmp(&l, &back, sizeof l)) << c.text;
    }
}

// locparse of every kind: the printed text of the location and of
// locstrify into another buffer (lists then follow a "-").
TEST(Location, KindsParseAndPrint)
{
    // The two lengths sit on either side of the limit for a string index: 63 characters are
    // accepted and 64 are refused, not cut.
    std::string long63(63, 'u'), long64(64, 'u');
    // Unsigned lists skip empty words, so "1..2.3" has three, and stop at eight without an error,
    // so the ninth word of "1.2.3.4.5.6.7.8.9" is lost. Addresses of table 5 come back in lower
    // case. The nidx column is not read on rows that expect a failure.
    struct {
        uint32_t table;
        const char *text;
        const loc_ops *kind;
        const char *printed;  // null: the parse fails
        const char *other;    // locstrify into another buffer
        int nidx;
    } cases[] = {
        {16, "1.3", &loc_ops_csp, "1.3", "1.3", 0},
        {16, "1.3.2", &loc_ops_csp, nullptr, nullptr, 0},
        {19, "1.3", &loc_ops_csp, nullptr, nullptr, 0},
        {2, "1.3.2", &loc_ops_csp, nullptr, nullptr, 0},  // names a port, not a table-2 row
        {5, "00:1a:2B:3c:4d:ff", &loc_ops_mac, "00:1a:2b:3c:4d:ff", "00:1a:2b:3c:4d:ff", 0},
        {5, "00:1a", &loc_ops_mac, nullptr, nullptr, 0},
        {5, "", &loc_ops_mac, nullptr, nullptr, 0},
        {5, "00:1a:2b:3c:4d:fg", &loc_ops_mac, nullptr, nullptr, 0},
        {10, "1..2.3", &loc_ops_uint_list, "1.2.3", "-1.2.3", 3},
        {10, "1.2.3.4.5.6.7.8.9", &loc_ops_uint_list, "1.2.3.4.5.6.7.8", "-1.2.3.4.5.6.7.8", 8},
        {10, "4294967295.7", &loc_ops_uint_list, "4294967295.7", "-4294967295.7", 2},
        {10, "", &loc_ops_uint_list, "", "", 0},
        {10, "1.-2", &loc_ops_uint_list, nullptr, nullptr, 1},
        {45, "103002.7", &loc_ops_uint_list, "103002.7", "-103002.7", 2},
        {21, "-5", &loc_ops_int, "-5", "-5", 0},
        {21, "5x", &loc_ops_int, nullptr, nullptr, 0},
        {3, "4294967295", &loc_ops_uint, "4294967295", "4294967295", 0},
        {3, "-1", &loc_ops_uint, nullptr, nullptr, 0},
        {26, "103002", &loc_ops_uint, "103002", "103002", 0},
        {37, "10.0.0.1", &loc_ops_ip, "10.0.0.1", "10.0.0.1", 0},
        {13, "192.168.1.254", &loc_ops_ip, "192.168.1.254", "192.168.1.254", 0},
        {37, "10.0.0", &loc_ops_ip, nullptr, nullptr, 0},
        {39, "admin", &loc_ops_string, "admin", "admin", 0},
        {25, "", &loc_ops_string, "", "", 0},
        {39, long63.c_str(), &loc_ops_string, long63.c_str(), long63.c_str(), 0},
        {39, long64.c_str(), &loc_ops_string, nullptr, nullptr, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.table) + " '" + c.text + "'");
        // The kind is looked up from the table number alone, so this is checked before parsing and
        // also for the rows whose text is refused.
        EXPECT_EQ(c.kind, loc_ops_get(c.table));
        location l;
        int rc = locparse(&l, c.table, c.text);
        if (!c.printed) {
            // The result is the reverse of loc_atoi's: locparse returns 0 for success and
            // something else for failure.
            EXPECT_NE(0, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(c.table, l.table);
        EXPECT_EQ(c.nidx, l.nidx);
        EXPECT_STREQ(c.printed, l.text);
        char buf[LOC_TEXT_SIZE];
        // Printing into a buffer other than the location's own text puts a "-" before a list, so
        // 1.2.3 becomes "-1.2.3". An empty list prints nothing at all, not even the "-".
        locstrify(&l, buf, sizeof buf);
        EXPECT_STREQ(c.other, buf);
        location back = rpc_round_trip(l);
        // Only the comparison, the text and the word count have to survive the trip here. Unlike
        // the chassis.slot.port test, the bytes outside them are not compared.
        EXPECT_EQ(0, loccmp(&l, &back));
        EXPECT_STREQ(l.text, back.text);
        EXPECT_EQ(l.nidx, back.nidx);
    }
}

// The signed and address lists have no table of their own in the schema:
// their records are exercised directly.
TEST(Location, ListKindsWithoutTables)
{
    std::string colons = std::string(400, ':') + "10.0.0.9";  // address lists have no length cut
    struct {
        const loc_ops *kind;
        const char *text;
        int rc, nidx;
        const char *printed;
    } cases[] = {
        {&loc_ops_int_list, "5.-2.7", 0, 3, "-5.-2.7"},
        {&loc_ops_int_list, "5.x.7", -1, 1, "-5"},
        {&loc_ops_ip_list, "10.0.0.1:10.0.0.2", 0, 2, "-10.0.0.1:10.0.0.2"},
        {&loc_ops_ip_list, "10.0.0.1", 0, 1, "-10.0.0.1"},
        {&loc_ops_ip_list, "10.0.0.1::10.0.0.2:10.0.0.3", 0, 2, "-10.0.0.1:10.0.0.2"},
        {&loc_ops_ip_list, "10.0.0.1:1.2", -1, 1, "-10.0.0.1"},
        {&loc_ops_ip_list, colons.c_str(), 0, 1, "-10.0.0.9"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        location l;
        // The kind's parse is called directly, without loc_init or locparse to prepare the record,
        // so it starts from zeros here.
        memset(&l, 0, sizeof l);
        EXPECT_EQ(c.rc, c.kind->parse(&l, c.text));
        EXPECT_EQ(c.nidx, l.nidx);
        char buf[64];
        c.kind->strify(&l, buf, sizeof buf);
        EXPECT_STREQ(c.printed, buf);
        // The same function leaves out the leading "-" when its target is the location's own text.
        // That is why the expected string is read from its second character.
        c.kind->strify(&l, l.text, sizeof l.text);
        EXPECT_STREQ(c.printed + 1, l.text);
    }
}

// Tries each buffer size from 0 up to 12, the first that holds the 11 characters and the
// terminator. With size 5 the result must be "12.3" and a terminator.
TEST(Location, PrintingNeverPassesTheBuffer)
{
    location l = atoi_loc("12.34.567-*");
    for (int size = 0; size <= 12; size++) {
        char buf[16];
        memset(buf, 'Z', sizeof buf);
        int n = locstrify(&l, buf, size);
        // The first byte after the allowed size must keep its fill. For size 0 this is buf[0], so
        // a call with no room may not even write a terminator.
        EXPECT_EQ('Z', buf[size < 16 ? size : 15]) << size;
        if (size > 0) {
            EXPECT_EQ(std::string("12.34.567-*").substr(0, size - 1), std::string(buf)) << size;
            // The return value stays below the size even when the text is cut, so it cannot be
            // used as snprintf's result is, to learn how much room the full text needs.
            EXPECT_LT(n, size);
        }
    }
}

// Pins the value's shape for peers that read it: an array holding a head struct and then a struct
// of index words. For "1.3.2" the head carries table 19 with remote and nidx 0, and the words are
// 1, 3 and 2.
TEST(Location, RpcForm)
{
    Env env;
    location l = atoi_loc("1.3.2");
    xmlrpc_value *v = xmlrpc_build_loc(&env, &l);
    // Each variable starts with a value other than the expected one. The fields that should come
    // back as 0 start at 9, so a member that was never read is not taken for a right answer.
    int table = 0, remote = 9, nidx = 9, c = 0, s = 0, p = 0;
    // The "*" inside each struct lets further members pass, so adding one does not break this
    // test. The array itself must have exactly these two items.
    xmlrpc_parse_value(&env, v, "(({s:i,s:i,s:i,*})({s:i,s:i,s:i,*}))", "table", &table, "remote", &remote, "nidx", &nidx,
                       "chassis", &c, "slot", &s, "port", &p);
    ASSERT_FALSE(env.env.fault_occurred) << env.env.fault_string;
    EXPECT_EQ(19, table);
    EXPECT_EQ(0, remote);
    EXPECT_EQ(0, nidx);
    EXPECT_EQ(1, c);
    EXPECT_EQ(3, s);
    EXPECT_EQ(2, p);
    xmlrpc_DECREF(v);

    // A kind without index words sends the head alone, and nothing went
    // wrong: no line.
    testlog::clear();
    v = xmlrpc_build_loc(&env, &system_location);
    EXPECT_EQ(1, xmlrpc_array_size(&env, v));
    EXPECT_TRUE(testlog::lines().empty());
    location back = rpc_round_trip(system_location);
    EXPECT_EQ(0, memcmp(&system_location, &back, sizeof back));
    xmlrpc_DECREF(v);
}

// A location from a table file may have a text without a terminator: every
// line that prints it stops at the field.  The record is allocated alone and
// filled to its last byte, so a read past it is caught.
TEST(Location, UnterminatedTextPrintsWithinItsField)
{
    // This is the longest text a line may show: the full field, with no terminator among its
    // bytes. The expected log lines are built from it.
    const std::string text(LOC_TEXT_SIZE, 'T');
    // Each case is a path that prints the text. Table 0x54545454 is 1414812756 in decimal, which
    // is how the first line shows it. The two instance cases pass room for a single subid, which
    // forces the "index too large" line.
    struct {
        const char *what;
        uint32_t table;
        void (*print)(location *l);
        std::string logged;
    } cases[] = {
        {"RPC form of an unknown table", 0x54545454u,
         [](location *l) {
             Env env;
             xmlrpc_value *v = xmlrpc_build_loc(&env, l);
             if (v)
                 xmlrpc_DECREF(v);
         },
         "xmlrpc_build_loc: loc " + text + " of table 1414812756 has no index form: sent without its index words\n"},
        {"instance of chassis words", TABLE_CHASSIS,
         [](location *l) {
             uint32_t subids[1];
             loc_to_inst(l, subids, 1);
         },
         text + ": index too large for subid"},
        {"instance of a string index", 25,
         [](location *l) {
             uint32_t subids[1];
             loc_to_inst(l, subids, 1);
         },
         text + ": index too large for subid"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto *l = static_cast<location *>(malloc(sizeof(location)));
        ASSERT_NE(nullptr, l);
        // Fills the text and everything after it, then the fields that steer the call are set one
        // by one. The index is zeroed first so that the four characters put into its first word
        // are followed by a terminator.
        memset(l, 'T', sizeof *l);
        memset(l->idx, 0, sizeof l->idx);
        l->idx[0] = 0x41414141;  // a string index of four characters
        l->nidx = 0;
        l->remote = 0;
        l->table = c.table;
        testlog::clear();
        c.print(l);
        // EXPECT and not ASSERT, since ASSERT would return from the test and skip the free below.
        EXPECT_TRUE(testlog::contains(c.logged));
        free(l);
    }
}

// Location values from outside: refused with a fault, the location untouched,
// or the index dropped where the kind says so.
TEST(Location, MalformedRpcValues)
{
    // One byte short of a hardware address. The other array is 36 bytes, nine words of four bytes,
    // one more than the eight a list holds.
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    const uint8_t many[36] = {};
    // A byte string of the wrong length is not a fault: the index is dropped and nidx becomes 0,
    // even for the list whose head says 2. Wrong shapes, types and ranges in the other rows are
    // faults.
    struct {
        const char *what;
        bool fault;
        int nidx;  // of the result when no fault
    } cases[] = {
        {"not an array", true, 0},      {"three items", true, 0},  {"no table", true, 0},
        {"table 99", true, 0},          {"nidx 17", true, 0},      {"remote 5", true, 0},
        {"port as text", true, 0},      {"mac of 5 bytes", false, 0}, {"list of 36 bytes", false, 0},
        {"string for an int", true, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Env env;
        std::string w = c.what;
        xmlrpc_value *v = nullptr;
        // The case's name selects how its value is built, so a new row needs a branch of its own.
        // Without one v stays null and the ASSERT after the chain stops the test.
        if (w == "not an array")
            v = xmlrpc_build_value(&env, "i", 1);
        else if (w == "three items")
            v = xmlrpc_build_value(&env, "(({s:i,s:i,s:i})ii)", "table", 3, "remote", 0, "nidx", 0, 1, 2);
        else if (w == "no table")
            v = xmlrpc_build_value(&env, "(({s:i,s:i}))", "remote", 0, "nidx", 0);
        else if (w == "table 99")
            v = xmlrpc_build_value(&env, "(({s:i,s:i,s:i}))", "table", 99, "remote", 0, "nidx", 0);
        else if (w == "nidx 17")
            v = xmlrpc_build_value(&env, "(({s:i,s:i,s:i}))", "table", 10, "remote", 0, "nidx", 17);
        else if (w == "remote 5")
            v = xmlrpc_build_value(&env, "(({s:i,s:i,s:i}))", "table", 19, "remote", 5, "nidx", 0);
        else if (w == "port as text")
            v = xmlrpc_build_value(&env, "(({s:i,s:i,s:i})({s:i,s:i,s:s}))", "table", 19, "remote", 0, "nidx", 0,
                                   "chassis", 1, "slot", 2, "port", "3");
        else if (w == "mac of 5 bytes")
            v = xmlrpc_build_value(&env, "(({s:i,s:i,s:i})6)", "table", 5, "remote", 0, "nidx", 0,
                                   static_cast<const void *>(five), sizeof five);
        else if (w == "list of 36 bytes")
            v = xmlrpc_build_value(&env, "(({s:i,s:i,s:i})6)", "table", 10, "remote", 0, "nidx", 2,
                                   static_cast<const void *>(many), sizeof many);
        else if (w == "string for an int")
            v = xmlrpc_build_value(&env, "(({s:i,s:i,s:i})s)", "table", 3, "remote", 0, "nidx", 0, "7");
        ASSERT_NE(nullptr, v);
        // The target starts as a valid location and is copied. After a fault the two must match
        // byte for byte, so a parser that stores the head before it has checked the index words
        // would fail here.
        location l = atoi_loc("1.3.2");
        location before = l;
        xmlrpc_parse_loc(&env, v, &l);
        EXPECT_EQ(c.fault, env.env.fault_occurred != 0);
        if (c.fault) {
            EXPECT_EQ(0, memcmp(&before, &l, sizeof l));
        } else {
            EXPECT_EQ(c.nidx, l.nidx);
        }
        xmlrpc_DECREF(v);
    }
}

TEST(Location, Ordering)
{
    // A "*" word equals any word, but the remote flag still counts: "*.*.*" is below "2.3.2", and
    // only "*.*.*-*" equals it. Equality therefore does not carry over: 1.3.1 and 1.3.2 both equal
    // "*.*.*" yet differ from each other, so wildcards do not fit into a sorted list. Locations of
    // different tables go by table, which puts "1" before "1.3".
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"1.3.2", "1.3.2", 0},  {"1.3.1", "1.3.2", -1}, {"1.4", "1.3", 1},     {"*.*.*", "1.3.2", 0},
        {"*.*.*", "2.3.2", -1},  {"*.*.*-*", "2.3.2", 0}, {"1.*", "1.7", 0},     {"1", "1.3", -1},
        {"1.3.2-*", "1.3.2", 0}, {"3", "2", 1},
    };
    // Only the sign of loccmp's result is relied on, so its size is folded away before the
    // comparison.
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (auto &c : cases) {
        location a = atoi_loc(c.a), b = atoi_loc(c.b);
        EXPECT_EQ(c.sign, sign(loccmp(&a, &b))) << c.a << " vs " << c.b;
    }
    // A table word from a file holds anything: ordered, never overflowing.
    location foreign = atoi_loc("1.3.2"), port = foreign;
    foreign.table = 0x80000000u;
    EXPECT_GT(loccmp(&foreign, &port), 0);
    EXPECT_LT(loccmp(&port, &foreign), 0);
    // Table numbers must be compared as unsigned values. A plain difference taken as a signed
    // 32-bit number would give -1 for 0xFFFFFFFF against 0 and turn the order round.
    foreign.table = 0xFFFFFFFFu;
    port.table = 0;
    EXPECT_GT(loccmp(&foreign, &port), 0);

    location w = atoi_loc("*.*.*");
    EXPECT_TRUE(is_wildcard_loc(&w));
    // The flag alone is enough: both words are fixed, but the "-*" suffix makes the location match
    // more than one place.
    location r = atoi_loc("1.3-*");
    EXPECT_TRUE(is_wildcard_loc(&r));
    location plain = atoi_loc("1.3");
    EXPECT_FALSE(is_wildcard_loc(&plain));

    location x, y;
    locparse(&x, 10, "1.2");
    locparse(&y, 10, "1.2.0");
    EXPECT_LT(loccmp(&x, &y), 0);  // fewer words first
    locparse(&y, 10, "1.3");
    EXPECT_LT(loccmp(&x, &y), 0);
    locparse(&x, 39, "bob");
    locparse(&y, 39, "alice");
    EXPECT_GT(loccmp(&x, &y), 0);
}

TEST(Location, ReductionToTheElement)
{
    location chassis = atoi_loc("1"), port = atoi_loc("1.3.2"), other = atoi_loc("2.3.2");
    // The element comes first and the row second, and 0 means the row is the element or lies below
    // it. Swapping the arguments asks a different question.
    EXPECT_EQ(0, loccmp_or_child(&chassis, &port));
    EXPECT_NE(0, loccmp_or_child(&chassis, &other));
    location slot = atoi_loc("1.3");
    EXPECT_EQ(0, loccmp_or_child(&slot, &port));

    location osa;
    loc_init(&osa, 45);
    // An ifIndex is chassis * 100000 + slot * 1000 + port, here 103002 for port 1.3.2. The text is
    // not updated after setting the words, because the reduction reads the words only and writes
    // the text of the base itself.
    osa.idx[0] = 1 * 100000 + 3 * 1000 + 2;
    osa.idx[1] = 7;
    location base;
    loc_extract_base_location(&osa, &base);
    EXPECT_EQ(TABLE_PORT, base.table);
    EXPECT_STREQ("1.3.2", base.text);
    EXPECT_EQ(0, loccmp_or_base(&port, &osa));
    EXPECT_EQ(0, loccmp_or_child(&port, &osa));

    location flow;
    // A row of table 29 names its slot in plain words, not as an ifIndex: 2 and 5 are kept, 7 and
    // 9 are dropped. The base gets nidx 2, and its remote flag is 1 because the chassis is 2.
    ASSERT_EQ(0, locparse(&flow, 29, "2.5.7.9"));
    loc_extract_base_location(&flow, &base);
    EXPECT_EQ(TABLE_SLOT, base.table);
    EXPECT_EQ(2, base.nidx);
    EXPECT_EQ(1, base.remote);
    EXPECT_STREQ("2.5", base.text);

    location vlan;
    loc_init(&vlan, 50);
    vlan.idx[0] = 103002;
    loc_extract_base_location(&vlan, &base);
    EXPECT_EQ(TABLE_PORT, base.table);
    EXPECT_STREQ("1.3.2", base.text);

    // A row of the system's own reduces to nothing.
    location user;
    ASSERT_EQ(0, locparse(&user, 39, "alice"));
    loc_extract_base_location(&user, &base);
    // The result has to be zero in every byte, so callers can tell it from a real base by its
    // table 0.
    location zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, memcmp(&zero, &base, sizeof zero));

    // The answer is for a table, not for a row: it is the deepest element its rows can name. Table
    // 10 gives 19, although its row 103000.2 lies on slot 1.3. Tables 3 and 25 name no element and
    // are their own base.
    struct {
        uint32_t table, base;
    } bases[] = {{50, 19}, {3, 3},   {29, 16}, {32, 16}, {45, 19}, {49, 19}, {15, 15}, {19, 19},
                 {10, 19}, {28, 19}, {44, 19}, {60, 19}, {25, 25}, {9, 19},  {17, 16}, {33, 19}};
    for (auto &b : bases)
        EXPECT_EQ(b.base, loc_base_table(b.table)) << b.table;

    // Zero parts shorten the location. 103000 has port 0 and becomes a slot, 200000 has neither
    // slot nor port and becomes a chassis. 1299001 splits into 12, 99 and 1.
    struct {
        uint32_t ifindex, table;
        const char *text;
    } ifx[] = {{103002, 19, "1.3.2"}, {103000, 16, "1.3"}, {200000, 15, "2"}, {1299001, 19, "12.99.1"}};
    for (auto &i : ifx) {
        location l;
        loc_from_ifindex(&l, i.ifindex);
        EXPECT_EQ(i.table, l.table);
        EXPECT_STREQ(i.text, l.text);
    }
}

// A purge or a restore with children at an element takes every row kept
// under it, at every depth, and nothing kept under another element or
// above it.
TEST(Location, AnElementsRowsAtEveryDepthBelongToIt)
{
    auto row = [](uint32_t table, const char *index) {
        location l;
        EXPECT_EQ(0, locparse(&l, table, index)) << table << " " << index;
        return l;
    };
    // The depth of the row's own element decides. 103000.2 in table 10 belongs to slot 1.3, so it
    // is below "1.3" but not below port "1.3.2". Rows of table 29 name only a slot, so no port
    // holds them.
    struct {
        const char *element;
        uint32_t table;
        const char *row;
        bool below;
    } cases[] = {
        {"1.3.2", 45, "103002.7", true},   {"1.3.2", 49, "103002.1", true},  {"1.3", 45, "103002.7", true},
        {"1.3", 49, "103002.1", true},     {"1", 49, "103002.1", true},      {"1.3.2", 45, "103001.7", false},
        {"1.3.2", 49, "104002.1", false},  {"1.3", 45, "104002.7", false},   {"1.3.2", 44, "103002.4", true},
        {"1.3.2", 60, "103002.1.2", true}, {"1.3", 10, "103000.2", true},    {"1.3.2", 10, "103000.2", false},
        {"1.3", 28, "103000.5", true},     {"1.4", 28, "103000.5", false},   {"1.3.2", 29, "1.3.7.9", false},
        {"1.3", 29, "1.3.7.9", true},      {"2.3.2", 45, "203002.7", true},  {"1.3.2", 45, "203002.7", false},
        {"1.3.2", 19, "1.3.2", true},      {"1.3.2", 16, "1.3", false},      {"1.3", 19, "1.3.2", true},
    };
    for (const auto &c : cases) {
        location element = atoi_loc(c.element);
        // Rows that are themselves slots or ports are written as element texts and go through
        // loc_atoi. The others go through locparse, which needs the table number to know how to
        // read the index.
        location r = c.table == TABLE_PORT || c.table == TABLE_SLOT ? atoi_loc(c.row) : row(c.table, c.row);
        EXPECT_EQ(c.below, loccmp_or_child(&element, &r) == 0) << c.element << " " << c.table << ":" << c.row;
    }
}

// Every table of the schema says how its rows name their element, in a
// form that fits its index words.
TEST(Location, EveryTableSaysHowItsRowsNameTheirElement)
{
    int tables = 0;
    // Starts at 3 because tables 0 to 2 have no node in the schema. Their row kinds are checked by
    // name after the loop.
    for (uint32_t t = 3; t < NTABLES; t++) {
        const oid_entry *e = oidtree_table(t);
        if (!e)
            continue;
        tables++;
        SCOPED_TRACE(std::string(e->name) + " (table " + std::to_string(t) + ")");
        const uint32_t kind = loc_row_kind(t);
        EXPECT_NE(ROW_ELEMENT_NONE, kind);
        if (kind == ROW_ELEMENT_LOCATION)
            EXPECT_TRUE(t == TABLE_CHASSIS || t == TABLE_SLOT || t == TABLE_PORT);
        // Together with the check on idx_type below, this makes the rule hold in both directions:
        // the two ifIndex kinds go with an index of type TYPE_IfIndex and with no other.
        if (kind == ROW_ELEMENT_IFINDEX || kind == ROW_ELEMENT_IFINDEX_MORE)
            EXPECT_EQ(TYPE_IfIndex, e->idx_type);
        // A column that holds an element's ifIndex as the first index
        // word names the row's element.
        if (e->idx_type == TYPE_IfIndex)
            EXPECT_TRUE(kind == ROW_ELEMENT_IFINDEX || kind == ROW_ELEMENT_IFINDEX_MORE);
    }
    // Tables 3 to 63 are 61 numbers, so none of them may lack a node. The count also shows that
    // the loop did not skip its checks, and it has to change when the schema gains a table.
    EXPECT_EQ(61, tables);
    EXPECT_EQ(ROW_ELEMENT_SYSTEM, loc_row_kind(TABLE_SYS));
    EXPECT_EQ(ROW_ELEMENT_LOCATION, loc_row_kind(TABLE_PORT_STATS));
    EXPECT_EQ(ROW_ELEMENT_NONE, loc_row_kind(TABLE_ANY));
}

// The element a row belongs to, from its index words as its table's row
// kind reads them; a row whose words name no element is the whole system's.
TEST(Location, TheElementOfARowFollowsItsTablesRowKind)
{
    // The answer is 1 for a row on an element, 0 for a row of the whole system and -1 when the
    // words name no possible element. With -1 the output is still filled, with a chassis wildcard
    // that also matches remote, printed "*-*".
    struct {
        uint32_t table;
        const char *index;
        int answer;
        const char *element;  // table and text of what the row belongs to
    } cases[] = {
        {TABLE_SLOT, "1.3", 1, "16 1.3"},
        {TABLE_PORT, "2.3.1", 1, "19 2.3.1"},
        {TABLE_PORT_STATS, "1.3.1", 1, "19 1.3.1"},
        {9, "101000", 1, "16 1.1"},       // a slot's loader
        {9, "100000", 1, "15 1"},         // the chassis's
        {9, "0", -1, "15 *-*"},           // no element's
        {9, "1000", -1, "15 *-*"},        // a slot of no chassis
        {9, "100003", -1, "15 *-*"},      // a port of no slot
        {26, "105002", 1, "19 1.5.2"},
        {10, "103000.2", 1, "16 1.3"},
        {60, "104002.1.2", 1, "19 1.4.2"},
        {17, "1.2.4", 1, "16 1.2"},       // an LED of slot 1.2
        {18, "2.2.1", 1, "16 2.2"},
        {18, "0.2.1", -1, "15 *-*"},
        {17, "1.0.1", -1, "15 *-*"},
        {29, "1.5.7.9", 1, "16 1.5"},
        {33, "101003", 1, "19 1.1.3"},    // a port's pluggable
        {36, "101003", 1, "19 1.1.3"},
        {34, "101000", -1, "15 *-*"},     // a slot has no pluggable rows
        {39, "alice", 0, "1 System"},
        {13, "10.0.0.1", 0, "1 System"},
        {63, "2", 0, "1 System"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.table) + ":" + c.index);
        location row;
        // locparse refuses a port text for the port statistics table, so the row is read as a port
        // and its table number is changed afterwards. The words and the remote flag stay right for
        // both.
        if (c.table == TABLE_PORT_STATS) {
            row = atoi_loc(c.index);
            row.table = TABLE_PORT_STATS;
        } else if (c.table == TABLE_SLOT || c.table == TABLE_PORT) {
            row = atoi_loc(c.index);
        } else {
            ASSERT_EQ(0, locparse(&row, c.table, c.index));
        }
        location at;
        EXPECT_EQ(c.answer, loc_row_element(&row, &at));
        EXPECT_EQ(c.element, std::to_string(at.table) + " " + at.text);
    }
    location system = system_location, at;
    EXPECT_EQ(0, loc_row_element(&system, &at));
    location none;
    // A record of zeros has no table, which gives -1. It is not taken for the system, whose own
    // location gives 0 just above.
    memset(&none, 0, sizeof none);
    EXPECT_EQ(-1, loc_row_element(&none, &at));
}

// What a rights item covers: the location it names and everything below
// it, a wildcard only where every location it can match is below it, and a
// row by the element it lies under (a row of an ifIndex by the element the
// ifIndex names).
TEST(Location, AnItemCoversEveryMatchOfALocationOrNone)
{
    // Builds locations that loc_atoi would not give, such as slot 1.5 with the remote flag at 1,
    // or a port statistics row. The text is made last since it depends on the words and the flag,
    // and the trace prints it.
    auto csp = [](uint32_t table, int32_t c, int32_t s, int32_t p, int32_t remote) {
        location l;
        loc_init(&l, table);
        l.idx[0] = static_cast<uint32_t>(c);
        l.idx[1] = static_cast<uint32_t>(s);
        l.idx[2] = static_cast<uint32_t>(p);
        l.remote = remote;
        loc_s_update(&l);
        return l;
    };
    auto row = [](uint32_t table, const char *index) {
        location l;
        EXPECT_EQ(0, locparse(&l, table, index)) << index;
        return l;
    };
    location flow_1_5 = row(29, "1.5.7.9"), flow_any = flow_1_5, efm = row(26, "105002");
    // The stored word is unsigned, so the wildcard is -1 cast to it. Only the slot is opened up:
    // "1" still covers every match, but "1.5" does not, because the row could lie on another slot.
    flow_any.idx[1] = static_cast<uint32_t>(-1);
    location vlan = row(50, "105002"), users = row(39, "alice"), osa = row(45, "105002.3");
    location led_1_5 = row(17, "1.5.2"), loader_1_6 = row(9, "106000"), sff_1_1_3 = row(35, "101003");
    location loader_none = row(9, "0");
    location none;
    memset(&none, 0, sizeof none);
    // Covering is stricter than matching. "1.5" covers any port of slot 1.5, but not slot "1.*",
    // which could also be 1.6, nor 1.5 with either remote flag. A row naming no element needs
    // "*-*", as "*" leaves the remote flag at 0. Even "*-*" does not cover the users table's row,
    // which belongs to the system.
    struct {
        const char *item;
        location loc;
        int covered;
    } cases[] = {
        {"1.5", csp(TABLE_SLOT, 1, 5, 0, 0), 1},
        {"1.5", csp(TABLE_PORT, 1, 5, 2, 0), 1},
        {"1.5", csp(TABLE_PORT, 1, 5, -1, 0), 1},
        {"1.5", csp(TABLE_PORT_STATS, 1, 5, 2, 0), 1},
        {"1.5", csp(TABLE_SLOT, 1, -1, 0, 0), 0},
        {"1.5", csp(TABLE_PORT, 1, -1, 2, 0), 0},
        {"1.5", csp(TABLE_PORT, -1, 5, 2, 0), 0},
        {"1.5", csp(TABLE_SLOT, 1, 5, 0, -1), 0},
        {"1.5", csp(TABLE_SLOT, 1, 5, 0, 1), 0},
        {"1.5", csp(TABLE_CHASSIS, 1, 0, 0, 0), 0},
        {"1.5.2", csp(TABLE_PORT, 1, 5, 2, 0), 1},
        {"1.5.2", csp(TABLE_PORT, 1, 5, -1, 0), 0},
        {"1.5.2", csp(TABLE_SLOT, 1, 5, 0, 0), 0},
        {"1", csp(TABLE_PORT, 1, -1, -1, 0), 1},
        {"1", csp(TABLE_CHASSIS, 1, 0, 0, -1), 0},
        {"1", csp(TABLE_CHASSIS, -1, 0, 0, 0), 0},
        {"1.*", csp(TABLE_SLOT, 1, -1, 0, 0), 1},
        {"1.*", csp(TABLE_PORT, 1, 7, 2, 0), 1},
        {"1.5", flow_1_5, 1},
        {"1.6", flow_1_5, 0},
        {"1.5", flow_any, 0},
        {"1", flow_any, 1},
        {"1.5.2", efm, 1},
        {"1.5.3", efm, 0},
        {"1.5", vlan, 1},
        {"1.5.2", osa, 1},
        {"1", users, 0},
        {"*-*", users, 0},
        {"1", none, 0},
        {"*", none, 0},
        {"*-*", none, 1},
        {"1.5", led_1_5, 1},
        {"1.5.2", led_1_5, 0},
        {"1.6", loader_1_6, 1},
        {"1.5", loader_1_6, 0},
        {"1.1.3", sff_1_1_3, 1},
        {"1.1.4", sff_1_1_3, 0},
        {"1", loader_none, 0},
        {"*-*", loader_none, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.item) + " over " + c.loc.text);
        location item = atoi_loc(c.item);
        EXPECT_EQ(c.covered, loc_covers(&item, &c.loc));
    }

    // A location of no table names no stored configuration: nothing is at
    // or below it, though a row of a table without an element reduces to zeros.
    EXPECT_NE(0, loccmp_or_base(&none, &users));
    EXPECT_NE(0, loccmp_or_child(&none, &users));
    EXPECT_NE(0, loccmp_or_base(&none, &none));
}

TEST(Location, OidInstances)
{
    location port = atoi_loc("1.3.2");
    uint32_t sub[80];
    testlog::clear();
    // The limit must be greater than the number of index words: three words fail with room for 3
    // and pass with room for 4. A caller has to size its buffer one larger than the index.
    EXPECT_EQ(-1, loc_to_inst(&port, sub, 3));
    EXPECT_TRUE(testlog::contains("1.3.2: index too large for subid (subid max 3, index 3)!"));
    ASSERT_EQ(3, loc_to_inst(&port, sub, 4));
    EXPECT_EQ(1u, sub[0]);
    EXPECT_EQ(3u, sub[1]);
    EXPECT_EQ(2u, sub[2]);

    // The instance carries no remote flag. It is worked out again from the chassis word, so
    // chassis 2 gives 1.
    const uint32_t remote[] = {2, 1, 1};
    location l;
    EXPECT_EQ(3, loc_from_inst(remote, 3, 19, &l));
    EXPECT_EQ(1, l.remote);
    EXPECT_NE(0, loccmp(&l, &port));
    // A short instance is accepted and the return value tells how many words it had. The missing
    // port is left as 0, which lets a partial instance serve as a starting point.
    EXPECT_EQ(2, loc_from_inst(remote, 2, 19, &l));
    EXPECT_EQ(0, loc_port(&l));

    location user;
    ASSERT_EQ(0, locparse(&user, 39, "ab"));
    // A string index becomes its length followed by one subid per character, so "ab" is 2, 'a',
    // 'b' and takes three subids.
    ASSERT_EQ(3, loc_to_inst(&user, sub, 80));
    EXPECT_EQ(2u, sub[0]);
    EXPECT_EQ(static_cast<uint32_t>('a'), sub[1]);
    location back;
    EXPECT_EQ(1, loc_from_inst(sub, 3, 39, &back));
    // The word counts are made equal first, so the comparison below turns on the string and not on
    // how each call sets nidx.
    back.nidx = user.nidx;
    EXPECT_EQ(0, loccmp(&user, &back));
    const uint32_t short_inst[] = {5, 'a'};
    EXPECT_EQ(-1, loc_from_inst(short_inst, 2, 39, &back));
    EXPECT_TRUE(testlog::contains("Confused. String length > inst length?\n"));
    // Here the length word agrees with the 69 characters that follow, so the refusal comes from
    // the size of the string and not from missing subids.
    std::vector<uint32_t> too_long(70, 'x');
    too_long[0] = 69;
    EXPECT_EQ(-1, loc_from_inst(too_long.data(), 70, 39, &back));

    location mac;
    ASSERT_EQ(0, locparse(&mac, 5, "00:01:02:03:04:05"));
    // There is room enough for the address, so -1 means that this kind has no instance form.
    EXPECT_EQ(-1, loc_to_inst(&mac, sub, 80));
}

TEST(Location, KindSelection)
{
    testlog::clear();
    // Tables 0 and 1 get the empty kind and not null, so a caller can use the result without a
    // check. Null is kept for numbers outside the schema and comes with a log line.
    EXPECT_EQ(&loc_ops_empty, loc_ops_get(0));
    EXPECT_EQ(&loc_ops_empty, loc_ops_get(1));
    EXPECT_EQ(nullptr, loc_ops_get(64));
    EXPECT_TRUE(testlog::contains("loc_ops_get: no such table 64\n"));
    EXPECT_EQ(&loc_ops_uint_list, loc_ops_get(28));
    EXPECT_EQ(&loc_ops_string, loc_ops_get(40));

    location l;
    // locparse can fail at three stages, and each leaves its own line: no kind for the table, a
    // kind that cannot parse, and a text the kind refuses.
    EXPECT_NE(0, locparse(&l, 64, "1"));
    EXPECT_TRUE(testlog::contains("locparse: no ops for table #64 (<unknown table>)\n"));
    EXPECT_NE(0, locparse(&l, 1, "1"));
    EXPECT_TRUE(testlog::contains("locparse: no o->parse for table #1 (Sys)\n"));
    EXPECT_NE(0, locparse(&l, 16, "1.3.2"));
    EXPECT_TRUE(testlog::contains("locparse: \"1.3.2\" failed for table #16 (Slot)\n"));
    // A caller's text stays on the line.
    EXPECT_NE(0, locparse(&l, 16, "1.3\nsbtd|AUDI| forged"));
    // The doubled backslash stands for two characters in the log, a backslash and an n. The
    // newline in the text is escaped, so one call still gives one line.
    EXPECT_TRUE(testlog::contains("locparse: \"1.3\\nsbtd|AUDI| forged\" failed for table #16 (Slot)\n"));

    location p = atoi_loc("1.3.2");
    EXPECT_STREQ("port", loc_print_type(&p));
    EXPECT_TRUE(is_csp_loc(&p));
    EXPECT_FALSE(is_ifindex_loc(&p));
    // Setting the table is enough for these questions. They are answered from the table's index
    // type, with no index word filled in.
    loc_init(&l, 26);
    EXPECT_TRUE(is_ifindex_loc(&l));
    EXPECT_TRUE(loc_idx_is_array(&l));
    EXPECT_FALSE(loc_idx_is_array(&system_location));
    EXPECT_STREQ("system", loc_print_type(&system_location));
    loc_init(&l, 5);
    EXPECT_TRUE(is_mac_loc(&l));
    EXPECT_EQ(10u, loc_idx_type(&l));
}

}  // namespace
