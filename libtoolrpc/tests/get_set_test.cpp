// Typed reads and writes against the fake sbtd: what goes on the wire, the
// copy and truncation rules, messages, the set mark and the setter dispatch.
#include "tool_fixture.h"

#include <cstring>

namespace {

using tooltest::Tool;
using tooltest::tag_of_type;

constexpr uint32_t TAG_SYS_CONTACT = 4;  // sysContact, a text of 255 characters

// The length comes from cur_len and not from a terminator, as octets may contain zero bytes.
std::string octets(const MIB_OctetString *ma)
{
    return std::string(reinterpret_cast<const char *>(ma->data), ma->cur_len);
}

TEST_F(Tool, ReadsHandOverValuesAsTheirRulesSay)
{
    // tag_of_type() gives 0 when the schema has no leaf of the type, so both tags are checked
    // before use.
    const uint32_t tag_int = tag_of_type(TYPE_Int32);
    const uint32_t tag_octets = tag_of_type(TYPE_OctetString);
    ASSERT_NE(tag_int, 0u);
    ASSERT_NE(tag_octets, 0u);
    fake->put(loc.text, tag_int, fakesbtd::Value::integer(42));
    fake->put(loc.text, TAG_SYS_CONTACT, fakesbtd::Value::text("abcdefgh"));
    fake->put(loc.text, tag_octets, fakesbtd::Value::bytes("\x01\x02\x03\x04\x05\x06"));

    int32_t value = 0;
    EXPECT_EQ(rpcGetInteger(&loc, tag_int, &value, GET_OP_ADMIN), 0);
    EXPECT_EQ(value, 42);
    // The recorded arguments leave out the location. The 1 is GET_OP_ADMIN as it is sent.
    EXPECT_EQ(last_args(), std::to_string(tag_int) + ",1");

    // rpcGetString() hands over an allocated copy of the full text, which the caller must free.
    char *text = nullptr;
    EXPECT_EQ(rpcGetString(&loc, TAG_SYS_CONTACT, &text, GET_OP_OPER), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abcdefgh");
    free(text);

    // Five bytes hold four characters and the terminator, so "abcdefgh" arrives as "abcd". Filling
    // the buffer with x first shows that the terminator was really written.
    char buf[5];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(saferRpcGetString(&loc, TAG_SYS_CONTACT, buf, sizeof buf, GET_OP_ADMIN), 0);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("abcd\0", 5));

    // The array has room for four octets and six are stored. The read still succeeds with the
    // first four, and the cut is logged once.
    auto *ma = MIB_Array_malloc(4);
    EXPECT_EQ(rpcGetOctetString(&loc, tag_octets, ma, GET_OP_ADMIN), 0);
    EXPECT_EQ(octets(ma), "\x01\x02\x03\x04");
    EXPECT_EQ(testlog::count(std::string("truncated long octet string for ") + get_enum_name(tag_octets) + "\n"), 1);
    free(ma);
}

// One refusal is answered to three kinds of read. Each returns sbtd's code, logs the message once
// and leaves a defined value in the caller's variable, never the old one.
TEST_F(Tool, RefusedReadsLogTheMessageAndKeepTheirRules)
{
    const uint32_t tag_int = tag_of_type(TYPE_Int32);
    // A value is stored so that a read which ignored the refusal would show "kept".
    fake->put(loc.text, TAG_SYS_CONTACT, fakesbtd::Value::text("kept"));
    fake->answer(-94, "no value here");

    int32_t value = 7;
    EXPECT_EQ(rpcGetInteger(&loc, tag_int, &value, GET_OP_ADMIN), -94);
    EXPECT_EQ(value, -1);  // written whatever the result
    EXPECT_TRUE(testlog::contains("rpcGetInteger: System no value here"));

    // The read overwrites the pointer with null without freeing what it pointed to. The second
    // pointer keeps the old text reachable for free().
    char *text = strdup("stale");
    char *before = text;
    EXPECT_EQ(rpcGetString(&loc, TAG_SYS_CONTACT, &text, GET_OP_ADMIN), -94);
    EXPECT_EQ(text, nullptr);
    free(before);

    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(saferRpcGetString(&loc, TAG_SYS_CONTACT, buf, sizeof buf, GET_OP_ADMIN), -94);
    // All eight bytes must be zero, not just the first.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(8, '\0'));
    EXPECT_EQ(testlog::count("no value here"), 3);
}

TEST_F(Tool, WritesSendTheirParametersAndHandMessagesOn)
{
    const uint32_t tag_int = tag_of_type(TYPE_Int32);
    const uint32_t tag_octets = tag_of_type(TYPE_OctetString);

    // The length limits what is sent: 3 of "abcdef" gives "abc". In the recorded arguments the
    // first 3 is that length and the last is SET_OP_COMMIT.
    EXPECT_EQ(rpcSetString_verbose(&loc, TAG_SYS_CONTACT, "abcdef", 3, SET_OP_COMMIT, nullptr), 0);
    EXPECT_EQ(last_args(), "4,\"abc\",3,3");
    EXPECT_EQ(fake->get(loc.text, TAG_SYS_CONTACT).s, "abc");
    // A null text goes out as an empty one with length 0, whatever length the caller gave.
    EXPECT_EQ(rpcSetString_verbose(&loc, TAG_SYS_CONTACT, nullptr, 5, SET_OP_CHECK, nullptr), 0);
    EXPECT_EQ(last_args(), "4,\"\",0,1");

    EXPECT_EQ(rpcSetInteger_verbose(&loc, tag_int, -5, SET_OP_COMMIT, nullptr), 0);
    EXPECT_EQ(last_args(), std::to_string(tag_int) + ",-5,3");

    // Only the cur_len octets in use are sent, 2 of the 8 there is room for.
    auto *ma = MIB_Array_malloc(8);
    ma->cur_len = 2;
    ma->data[0] = 0xab;
    ma->data[1] = 0x01;
    EXPECT_EQ(rpcSetOctetString_verbose(&loc, tag_octets, ma, SET_OP_COMMIT, nullptr), 0);
    EXPECT_EQ(last_args(), std::to_string(tag_octets) + ",<ab01>,3");
    EXPECT_EQ(rpcSetOctetString_verbose(&loc, tag_octets, nullptr, SET_OP_COMMIT, nullptr), 0);
    EXPECT_EQ(last_args(), std::to_string(tag_octets) + ",<>,3");
    free(ma);

    // A refusal's message: to the caller's pointer, else to the last set failure.
    fake->answer(-1, "out of range\n");
    // A message delivered through the pointer belongs to the caller, who frees it, and it is not
    // recorded as the last set failure as well. With a null pointer it goes there instead, newline
    // included.
    char *msg = nullptr;
    EXPECT_EQ(rpcSetInteger_verbose(&loc, tag_int, 99, SET_OP_COMMIT, &msg), -1);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, "out of range\n");
    free(msg);
    EXPECT_TRUE(last_failure::texts().empty());
    EXPECT_EQ(rpcSetInteger_verbose(&loc, tag_int, 99, SET_OP_COMMIT, nullptr), -1);
    EXPECT_EQ(last_failure::texts(), std::vector<std::string>{"out of range\n"});

    // An empty message leaves the pointer alone.
    fake->answer(-1, "");
    char *untouched = nullptr;
    EXPECT_EQ(rpc_restore_defaults_verbose(&loc, 1, &untouched), -1);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(last_method(), "system.restoreDefaults");
    EXPECT_EQ(last_args(), "1");
}

// The mark records that a request went out, not that it succeeded. A set refused inside the tool
// layer leaves it at 0, while one refused by sbtd raises it.
TEST_F(Tool, TheSetMarkTellsWhetherASetReachedSbtd)
{
    char *msg = nullptr;
    EXPECT_EQ(rpcSetLongLong_verbose(&loc, 1, 1LL << 40, SET_OP_COMMIT, &msg), -1);
    EXPECT_STREQ(msg, "64 bit integers not supported yet");
    free(msg);
    EXPECT_EQ(get_rpc_set_mark(), 0);
    EXPECT_TRUE(fake->requests().empty());
    // The refusal depends on the type and not on the size of the value: 1 is turned down just like
    // 2 to the power of 40.
    EXPECT_EQ(rpcSetLongLong_verbose(&loc, 1, 1, SET_OP_COMMIT, nullptr), -1);
    EXPECT_EQ(last_failure::texts(), std::vector<std::string>{"64 bit integers not supported yet"});

    fake->answer(-1, "refused");
    EXPECT_EQ(rpcSetInteger_verbose(&loc, tag_of_type(TYPE_Int32), 1, SET_OP_COMMIT, nullptr), -1);
    // Reading the mark also clears it, so the second read gives 0. A caller that needs the answer
    // twice has to keep it.
    EXPECT_EQ(get_rpc_set_mark(), 1);
    EXPECT_EQ(get_rpc_set_mark(), 0);
    EXPECT_EQ(rpc_restore_defaults_verbose(&loc, 0, nullptr), -1);
    EXPECT_EQ(get_rpc_set_mark(), 1);
    set_rpc_set_mark();
    clear_rpc_set_mark();
    EXPECT_EQ(get_rpc_set_mark(), 0);
}

// The pair {0, 101002} is sent as (101002,0): the second field goes first. Mixing up the two would
// map the wrong port.
TEST_F(Tool, ZonePairsGoOutPortFirst)
{
    const zone_pair pairs[] = {{0, 101002}, {101001, 101003}};
    sbuf sb;
    fake->answer(0, "committed");
    EXPECT_EQ(rpc_setcheck_zone(pairs, 1, &sb), 0);
    EXPECT_EQ(last_method(), "port.setZoneMapBulk");
    EXPECT_EQ(last_args(), "(101002,0)");
    EXPECT_STREQ(sb.buf, "committed");
    EXPECT_EQ(get_rpc_set_mark(), 1);
    // The reply's text is dropped when no buffer is given, and the result is still returned.
    EXPECT_EQ(rpc_setcheck_zone(pairs, 2, nullptr), 0);
    EXPECT_EQ(last_args(), "(101002,0),(101003,101001)");
    // A count of zero still sends the call, with an empty list.
    EXPECT_EQ(rpc_setcheck_zone(pairs, 0, nullptr), 0);
    EXPECT_EQ(last_args(), "");
    sbfree(&sb);
}

// Integers, enumerations, addresses and floats share one setter, while texts and octet strings
// have their own. The last two types are refused without a request.
TEST_F(Tool, TheSetterIsPickedByTheLeafsValueType)
{
    struct Case {
        const char *name;
        uint32_t type;
        const char *method;  // "" when nothing is sent
        int want;
        bool unknown_type;  // "'%s' has unknown type %d"
    };
    const Case cases[] = {
        {"signed integer", TYPE_Int32, "system.setInteger", 0, false},
        {"unsigned integer", TYPE_UInt32, "system.setInteger", 0, false},
        {"enumeration", TYPE_Enum, "system.setInteger", 0, false},
        {"IP address", TYPE_IpAddr, "system.setInteger", 0, false},
        {"float", TYPE_Float, "system.setInteger", 0, false},
        {"text", TYPE_String, "system.setString", 0, false},
        {"octet string", TYPE_OctetString, "system.setOctetString", 0, false},
        {"64-bit integer", TYPE_UInt64, "", -1, false},
        {"object identifier", TYPE_Oid, "", -1, true},
    };
    char text[] = "xy";
    auto *ma = MIB_Array_malloc(4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t tag = tag_of_type(c.type);
        // A type without a leaf in the schema is passed over silently, so its row then proves
        // nothing.
        if (!tag)
            continue;  // the schema has no such leaf
        oid_value v;
        // The member filled in must match the leaf's type, because the setter reads the one that
        // the type selects. Texts carry their length, here 2.
        memset(&v, 0, sizeof v);
        if (c.type == TYPE_String)
            v.s_c = {text, 2};
        else if (c.type == TYPE_OctetString)
            v.os = ma;
        else
            v.u32 = 7;
        // The old requests are removed so that last_method() gives "" when a row sends nothing,
        // instead of the method of the row before.
        fake->clear_requests();
        char *msg = nullptr;
        EXPECT_EQ(rpcSetOidValueData_verbose(&loc, tag, &v, SET_OP_COMMIT, &msg), c.want);
        EXPECT_EQ(last_method(), c.method);
        if (c.unknown_type) {
            std::string want = std::string("'") + oidtree_csl(tag)->pname + "' has unknown type " +
                               std::to_string(c.type);
            EXPECT_STREQ(msg, want.c_str());
        }
        // Rows that succeed leave the pointer null, which free() accepts.
        free(msg);
    }
    free(ma);
    // A tag just past the end of the schema is refused, even with no value given.
    EXPECT_EQ(rpcSetOidValueData_verbose(&loc, CSL_TAG_MAX + 1, nullptr, SET_OP_COMMIT, nullptr), -1);
}

TEST_F(Tool, ToBufRendersSetValuesAndRefusesNotSetOnes)
{
    uint32_t tag = 0;
    // The search takes the first signed integer leaf that has a not-set value. Tag 0 means none
    // found, and numbers without an entry are skipped.
    for (uint32_t t = 1; t <= CSL_TAG_MAX && !tag; t++) {
        const oid_entry *oe = oidtree_csl(t);
        if (oe && oe->leaf.type == TYPE_Int32 && !(oe->leaf.flags & LEAF_NO_NS))
            tag = t;
    }
    ASSERT_NE(tag, 0u);
    const oid_entry *oe = oidtree_csl(tag);
    // One more than the leaf's not-set value is sure to differ from it, so it counts as set.
    fake->put(loc.text, tag, fakesbtd::Value::integer(oe->ns.i32 + 1));
    char buf[64], want[64];
    oid_value v;
    memset(&v, 0, sizeof v);
    v.i32 = oe->ns.i32 + 1;
    // The expected text and result come from the renderer itself, so this test holds whatever
    // format the leaf uses.
    int want_rc = oid_value_data_to_buf(tag, want, sizeof want, &v, 0);
    EXPECT_EQ(rpc_to_buf(&loc, tag, buf, sizeof buf, GET_OP_ADMIN, 0), want_rc);
    EXPECT_STREQ(buf, want);

    // The stored value now equals the leaf's not-set value, so the read works but nothing is
    // rendered. The reason is logged at level 7.
    fake->put(loc.text, tag, fakesbtd::Value::integer(oe->ns.i32));
    EXPECT_EQ(rpc_to_buf(&loc, tag, buf, sizeof buf, GET_OP_ADMIN, 0), -1);
    auto lines = testlog::lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, 7);
    EXPECT_EQ(lines.back().text, std::string("rpc_to_buf: System: ") + get_enum_name(tag) + " not supported");

    fake->clear_requests();
    // A buffer of size 0 is turned down before anything is sent.
    EXPECT_EQ(rpc_to_buf(&loc, tag, buf, 0, GET_OP_ADMIN, 0), -1);
    EXPECT_TRUE(fake->requests().empty());

    fake->put(loc.text, TAG_SYS_CONTACT, fakesbtd::Value::text("the contact"));
    char contact[] = "the contact";
    oid_value s;
    memset(&s, 0, sizeof s);
    // Texts are rendered from pointer and length. The 11 is the length of "the contact" without
    // its terminator.
    s.s_c = {contact, 11};
    want_rc = oid_value_data_to_buf(TAG_SYS_CONTACT, want, sizeof want, &s, 0);
    EXPECT_EQ(rpc_to_buf(&loc, TAG_SYS_CONTACT, buf, sizeof buf, GET_OP_ADMIN, 0), want_rc);
    EXPECT_STREQ(buf, want);
}

}  // namespace
