// Values: strict readers, parsing, range checks and text forms of every
// type, the value operations, row columns and row initialisation.
#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"

#include "libhearth/hearth.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

TEST(Values, IntegerReaders)
{
    // The cases sit on both sides of each limit. Signed results come back in the same unsigned
    // word, so -2147483648 reads as 0x80000000. Empty text is accepted as 0, while blanks and a
    // plus sign are refused.
    struct {
        const char *text;
        int is_signed;
        int rc;
        uint32_t value;
    } cases[] = {
        {"4294967295", 0, 0, 4294967295u}, {"4294967296", 0, -1, 0}, {"12345678901", 0, -1, 0},
        {"", 0, 0, 0},                     {"0", 0, 0, 0},           {"-5", 1, 0, static_cast<uint32_t>(-5)},
        {"-5", 0, -1, 0},                  {"2147483647", 1, 0, 2147483647u}, {"2147483648", 1, -1, 0},
        {"-2147483648", 1, 0, 0x80000000u}, {"-2147483649", 1, -1, 0}, {"12a", 0, -1, 0},
        {" 1", 0, -1, 0},                  {"+1", 1, -1, 0},         {"--1", 1, -1, 0},
    };
    for (auto &c : cases) {
        // The value is compared only after success; what a failed read leaves in v is not part of
        // the contract tested here.
        uint32_t v = 77;
        EXPECT_EQ(c.rc, buf_to_long(c.text, &v, c.is_signed)) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
    testlog::clear();
    uint32_t v;
    buf_to_long("12a", &v, 0);
    EXPECT_TRUE(testlog::contains("buf_to_long: '12a' has invalid characters (a)\n"));
    buf_to_long("-1", &v, 0);
    EXPECT_TRUE(testlog::contains("buf_to_long: expected -1 to be unsigned\n"));
    // Eleven characters are refused for their length, before the value matters; 4294967296 has ten
    // and fails on its range instead.
    buf_to_long("12345678901", &v, 0);
    EXPECT_TRUE(testlog::contains("buf_to_long: '12345678901' is too long\n"));

    // The same limits for 64 bits: the largest unsigned value has 20 digits, and a text of 21 is
    // refused.
    struct {
        const char *text;
        int is_signed, rc;
        uint64_t value;
    } wide[] = {
        {"18446744073709551615", 0, 0, UINT64_MAX}, {"18446744073709551616", 0, -1, 0},
        {"-9223372036854775808", 1, 0, 0x8000000000000000ull}, {"9223372036854775808", 1, -1, 0},
        {"123456789012345678901", 0, -1, 0}, {"-1", 0, -1, 0},
    };
    for (auto &c : wide) {
        uint64_t w = 0;
        EXPECT_EQ(c.rc, buf_to_64(c.text, &w, c.is_signed)) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, w) << c.text;
        }
    }
}

TEST(Values, AddressAndFloatReaders)
{
    struct {
        const char *text;
        int rc;
        uint32_t value;
        const char *log;
    } inet[] = {
        {"10.1.2.3", 0, 0x0a010203u, nullptr},
        {"255.255.255.255", 0, 0xffffffffu, nullptr},
        {"1.2.3", -1, 0, "is too long or doesn't have 4 dots"},
        {"1.2.3.4.5", -1, 0, "is too long or doesn't have 4 dots"},
        {"1..2.3", -1, 0, "has two dots in a row"},
        {"a.b.c.d", -1, 0, "leading character of 'a.b.c.d' (a) is not a digit"},
        {"1.b.c.d", -1, 0, "has invalid characters (b)"},
        {"256.1.1.1", -1, 0, nullptr},
        {"1.2.3.4 ", -1, 0, "has invalid characters ( )"},
        {"100.100.100.1000", -1, 0, nullptr},
        {"100.100.100.10000", -1, 0, "is too long or doesn't have 4 dots"},
        {"", -1, 0, nullptr},
    };
    for (auto &c : inet) {
        testlog::clear();
        uint32_t v = 0;
        EXPECT_EQ(c.rc, buf_to_inet(c.text, &v)) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, v) << c.text;
        }
        if (c.log) {
            EXPECT_TRUE(testlog::contains(c.log)) << c.text;
        }
    }

    // Infinity is accepted in two spellings, while nan and exponents are refused. Length counts
    // too: 20 digits pass and 21 do not.
    struct {
        const char *text;
        int rc;
        float value;
    } floats[] = {
        {"-12.5", 0, -12.5f}, {"INF", 0, __builtin_inff()}, {"-Infinity", 0, -__builtin_inff()},
        {"3", 0, 3.0f},       {"1.2.3", -1, 0},            {"1e5", -1, 0},
        {"nan", -1, 0},       {"123456789012345678901", -1, 0}, {"12345678901234567890", 0, 12345678901234567890.0f},
        {".5", 0, 0.5f},
    };
    for (auto &c : floats) {
        float f = 0;
        EXPECT_EQ(c.rc, buf_to_float(c.text, &f)) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, f) << c.text;
        }
        // The double reader must accept and refuse the same texts. Its value is not compared,
        // since the expected numbers are stored as float.
        double d = 0;
        EXPECT_EQ(c.rc, buf_to_double(c.text, &d)) << c.text;
    }
    testlog::clear();
    EXPECT_EQ(-1, validate_float("1.2.3"));
    EXPECT_TRUE(testlog::contains("validate_float: '1.2.3' has too many decimals\n"));
}

// Each type's parse, check and text form through real leaves of the schema.
TEST(Values, ParseValidatePrint)
{
    // One character more than the 255 that the contact leaf allows.
    std::string long_contact(256, 'c');
    struct {
        uint32_t tag;
        const char *text;
        // For an enum the mode selects which kind of text the input is matched against, and a
        // prefix is enough: "war" finds warmRestart by name. An unknown mode such as 5 fails to
        // parse.
        int mode;
        // Not just 0 or -1: an octet string returns its number of bytes, so a six-byte MAC address
        // gives 6.
        int parse;          // expected parse result
        // Parsing and validation are separate steps. "128" is a readable integer and parses with
        // 0, but validation refuses it because the leaf allows at most 127. A caller that skips
        // the second step stores values out of range.
        int valid;          // expected validation result (when parsed)
        const char *shown;  // printed in print_mode (when parsed)
        // Need not equal the input mode. It also matters for port numbers: 103002 shows as 1.3.2
        // in display form, from 1 * 100000 + 3 * 1000 + 2, and as the plain number otherwise.
        int print_mode;
        const char *msg;    // in the parse message or the validation log line
    } cases[] = {
        {7, "127", 0, 0, 0, "127", 0, nullptr},
        {7, "128", 0, 0, -1, "128", 0, "sysServices: 128 greater than max 127"},
        {7, "4294967295", 0, 0, -1, "4294967295", 0, "sysServices: cannot set the not supported value"},
        {7, "-1", 0, -1, 0, nullptr, 0, "Failed to parse unsigned integer '-1'"},
        {3, "3000000000", 0, 0, 0, "3000000000", 0, nullptr},
        // A signed level shows what a client sends and reads either form back.
        {877, "-30000", 0, 0, 0, "-30000", 0, nullptr},
        {877, "4294937296", 0, 0, 0, "-30000", 0, nullptr},
        {877, "-2147483649", 0, -1, 0, nullptr, 0, "Failed to parse signed integer '-2147483649'"},
        {1095, "-2", 0, -1, 0, nullptr, 0, "Failed to parse unsigned integer '-2'"},
        {52, "-1", 0, -1, 0, nullptr, 0, "Failed to parse unsigned integer '-1'"},
        {287, "-100", 0, 0, 0, "-100", 0, nullptr},
        {287, "-101", 0, 0, -1, "-101", 0, "tqsTorvPortThreshold: -101 less than min -100"},
        {52, "2208988799", 0, 0, -1, "2208988799", 0, "less than min 2208988800"},
        {431, "4294967294", 0, 0, 0, "4294967294", 0, nullptr},
        {453, "12345678901234", 0, 0, 0, "12345678901234", 0, nullptr},
        {453, "18446744073709551615", 0, 0, -1, "18446744073709551615", 0, "cannot set the not supported value"},
        {453, "x", 0, -1, 0, nullptr, 0, "Failed to parse unsigned uint64_t 'x'"},
        {64, "10.1.2.3", 0, 0, 0, "10.1.2.3", 0, nullptr},
        {64, "255.255.255.255", 0, 0, -1, "255.255.255.255", 0, "cannot set the not supported value"},
        {64, "10.1.2", 0, -1, 0, nullptr, 0, "Failed to parse IP address '10.1.2'"},
        {48, "war", ENUM_TEXT_NAME, 0, 0, "warmRestart", ENUM_TEXT_NAME, nullptr},
        {48, "war", ENUM_TEXT_NAME, 0, 0, "warm", ENUM_TEXT_DISPLAY, nullptr},
        {48, "upgr", ENUM_TEXT_ALIAS, 0, 0, "upgrade", ENUM_TEXT_DISPLAY, nullptr},
        {48, "2", ENUM_TEXT_VALUE, 0, 0, "coldRestart", ENUM_TEXT_NAME, nullptr},
        {48, "7", ENUM_TEXT_VALUE, 0, -1, "7", ENUM_TEXT_NAME, "tqsTorvSysRestart: invalid enum '7'"},
        {48, "bogus", ENUM_TEXT_NAME, -1, 0, nullptr, 0, "Failed to parse enum 'bogus'"},
        {48, "warm", 5, -1, 0, nullptr, 0, "Failed to parse enum 'warm'"},
        {4, "hello", 0, 0, 0, "hello", 0, nullptr},
        {4, "N/A", 0, 0, -1, "N/A", 0, "cannot set the not supported value"},
        {4, long_contact.c_str(), 0, -1, 0, nullptr, 0, "is too long, max is 255 characters"},
        {234, "00:1a:2b:3c:4d:5e", 0, 6, 0, "00:1a:2b:3c:4d:5e", 0, nullptr},
        {234, "00:1a:2b:3c:4d:5e:6f", 0, -1, 0, nullptr, 0, "is too long, max is 17 characters"},
        {234, "0:1:2:3:4:5:6", 0, -1, 0, nullptr, 0, "Failed to parse octet string '0:1:2:3:4:5:6'"},
        {93, "103002", 0, 0, 0, "1.3.2", ENUM_TEXT_DISPLAY, nullptr},
        {93, "103002", 0, 0, 0, "103002", ENUM_TEXT_NAME, nullptr},
        {93, "99999", 0, 0, -1, "99999", 0, "less than min 100000"},
        {metamib_tag(2, 1), "-12.5", 0, 0, 0, "-12.500000", 0, nullptr},
        {metamib_tag(2, 1), "0", 0, 0, 0, "0.000000", 0, nullptr},
        {metamib_tag(1, 1), "0", 0, 0, 0, "0", 0, nullptr},
        {metamib_tag(4, 1), "N/A", 0, 0, -1, "N/A", 0, "cannot set the not supported value"},
        {2, "1.3.6", 0, -1, 0, nullptr, 0, "'1.3.6' has unknown type 11"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.tag) + " '" + std::string(c.text).substr(0, 24) + "'");
        testlog::clear();
        sbuf msg;
        oid_value v{};
        // Parse errors go into msg while validation errors go to the log; the two are joined below
        // so that one expected text covers either source.
        int rc = oid_value_parse_buf(&v, c.tag, c.text, c.mode, &msg);
        EXPECT_EQ(c.parse, rc);
        std::string logged = msg.buf ? msg.buf : "";
        // Must accept positive results, or the octet string cases would skip validation and
        // printing.
        if (rc >= 0) {
            EXPECT_EQ(c.valid, oid_value_data_validate(c.tag, &v));
            for (auto &l : testlog::lines())
                logged += l.text;
            char buf[64];
            oid_value_data_to_buf(c.tag, buf, sizeof buf, &v, c.print_mode);
            EXPECT_STREQ(c.shown, buf);
            const oid_entry *oe = oidtree_csl(c.tag);
            // A parsed octet string is an array on the heap and has to be cleared after each case.
            if (oe->leaf.type == TYPE_OctetString)
                oe->leaf.ops->clear(&v);
        }
        if (c.msg) {
            EXPECT_NE(std::string::npos, logged.find(c.msg)) << logged;
        }
        sbfree(&msg);
    }
}

// Every gauge and unsigned column of the schema prints and parses unsigned
// (a counter or an uptime past 2^31 stays positive), except the signed
// levels: powers, temperature thresholds, OSNR, reflection, calibration
// offsets and the amplifiers' signed readings, which clients fill below zero.
TEST(Values, UnsignedColumnsAreUnsignedExceptSignedLevels)
{
    // Matches the names of the columns that may go below zero. A new signed column in the schema
    // has to be covered here, or the test will expect it to print unsigned.
    const std::regex level("RxPower|TxPower|OSNR|Reflection|Temp(Low|High)|Offset$|(Rx|Tx)AttenuOper|GainOper|"
                           "PumpPwrOper");
    int unsigned_columns = 0, levels = 0;
    for (uint32_t tag = 1; tag <= CSL_TAG_MAX; tag++) {
        const oid_entry *oe = oidtree_csl(tag);
        // Skips numbers without a node, numbers for which the lookup returns a node with another
        // tag, and nodes of other types.
        if (!oe || oe->leaf.tag != tag || (oe->leaf.type != TYPE_Gauge && oe->leaf.type != TYPE_Unsigned))
            continue;
        SCOPED_TRACE(oe->name);
        const bool is_level = std::regex_search(oe->name, level);
        // Despite its name, oid_unsigned_ops marks the signed levels here: it prints and parses
        // them with a sign.
        EXPECT_EQ(is_level, oe->leaf.ops == &oid_unsigned_ops);
        oid_value v{};
        // Above 2^31, so the two readings differ: as a signed word it is 3000000000 - 4294967296 =
        // -1294967296.
        v.u32 = 3000000000u;
        char buf[32];
        // There are two ways to text, this one and to_text of the operations, and they must agree
        // for each column.
        oid_value_data_to_buf(tag, buf, sizeof buf, &v, 0);
        char *text = oe->leaf.ops->to_text(&v);
        oid_value back{};
        if (is_level) {
            levels++;
            EXPECT_STREQ("-1294967296", buf);
            EXPECT_STREQ("-1294967296", text);
            EXPECT_EQ(0, oid_value_parse_buf(&back, tag, "-30000", 0, nullptr));
            EXPECT_EQ(-30000, back.i32);
        } else {
            unsigned_columns++;
            EXPECT_STREQ("3000000000", buf);
            EXPECT_STREQ("3000000000", text);
            EXPECT_EQ(0, oid_value_parse_buf(&back, tag, "3000000000", 0, nullptr));
            EXPECT_EQ(3000000000u, back.u32);
            // A column read as unsigned must refuse a minus sign instead of wrapping -1 to
            // 4294967295.
            EXPECT_EQ(-1, oid_value_parse_buf(&back, tag, "-1", 0, nullptr));
        }
        free(text);
    }
    // Lower bounds instead of exact counts let the schema grow, yet still fail if the filter above
    // skips nearly everything.
    EXPECT_GT(unsigned_columns, 400);
    EXPECT_GT(levels, 20);
}

TEST(Values, ValueOperations)
{
    char t1[] = "abc", t2[] = "abd", t3[] = "ab";
    // The import allocates, so both arrays are owned by this test and freed at its end; the table
    // below only borrows them.
    MIB_OctetString *o1 = MIB_Array_import(reinterpret_cast<const uint8_t *>("\x01\x02"), 2);
    MIB_OctetString *o2 = MIB_Array_import(reinterpret_cast<const uint8_t *>("\x01\x03"), 2);
    // In each pair lo sorts before hi. The unsigned pairs use values with the top bit set, which a
    // signed comparison would put in the wrong order. A text that is a prefix of another sorts
    // first, and null pointers behave as empty values.
    struct {
        const oid_type_ops *ops;
        oid_value lo, hi;
        const char *lo_text;
        int hi_vs_lo;  // compare(hi, lo)
    } cases[] = {
        {&oid_int32_ops, {.i32 = -5}, {.i32 = 3}, "-5", 1},
        {&oid_uint32_ops, {.u32 = 3}, {.u32 = 4000000000u}, "3", 1},
        {&oid_int64_ops, {.i64 = -6000000000LL}, {.i64 = 1}, "-6000000000", 1},
        {&oid_uint64_ops, {.u64 = 1}, {.u64 = 18000000000000000000ull}, "1", 1},
        {&oid_float_ops, {.f = -1.5f}, {.f = 2.25f}, "-1.500000", 1},
        {&oid_string_ops, {.s_c = {t1, 3}}, {.s_c = {t2, 3}}, "abc", 1},
        {&oid_string_ops, {.s_c = {t3, 2}}, {.s_c = {t1, 3}}, "ab", 1},
        {&oid_string_ops, {.s_c = {nullptr, 0}}, {.s_c = {t3, 2}}, "", 1},
        {&oid_oid_ops, {.s_c = {t1, 3}}, {.s_c = {t2, 3}}, "abc", 1},
        {&oid_octet_string_ops, {.os = o1}, {.os = o2}, "01:02", 1},
        {&oid_octet_string_ops, {.os = nullptr}, {.os = o2}, "", 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.lo_text);
        EXPECT_EQ(c.hi_vs_lo, c.ops->compare(&c.hi, &c.lo));
        EXPECT_EQ(0, c.ops->compare(&c.lo, &c.lo));
        // The text is allocated for the caller, who frees it.
        char *text = c.ops->to_text(&c.lo);
        EXPECT_STREQ(c.lo_text, text);
        free(text);
        oid_value copy{};
        c.ops->copy(&copy, &c.hi);
        EXPECT_EQ(0, c.ops->compare(&copy, &c.hi));
        // Only types marked heap own memory outside the value. For them a copy must not share the
        // pointer, or clearing the copy would destroy the original.
        if (c.ops->heap) {
            EXPECT_NE(copy.s_c.ptr, c.hi.s_c.ptr);  // an own copy
            c.ops->copy(&copy, &c.lo);             // replaces, never leaks
            EXPECT_EQ(0, c.ops->compare(&copy, &c.lo));
        }
        c.ops->clear(&copy);
        // clear also resets the value, so no stale pointer is left behind.
        EXPECT_EQ(0u, copy.u32);
    }
    // Octet strings compare only as equal or not.
    oid_value a{.os = o1}, b{.os = o2};
    // o1 holds the lower bytes, yet the answer is still 1, so this result must not be used for
    // sorting.
    EXPECT_EQ(1, oid_octet_string_ops.compare(&a, &b));
    free(o1);
    free(o2);
}

class SlotRow : public testing::Test {
protected:
    // Filled with 0xEE so that bytes which init_row leaves alone can be told from those it sets to
    // zero.
    std::vector<uint8_t> row = std::vector<uint8_t>(SLOT_ROW, 0xEE);
    static constexpr size_t SLOT_ROW = 2056;
    void set_u32(size_t off, uint32_t v) { memcpy(row.data() + off, &v, 4); }
    // Prints one column and checks that the returned length is that of the text actually stored,
    // after any cut. The buffer has at least one byte, so the pointer is valid for size 0 too; in
    // that case nothing is read from it.
    std::string print(uint32_t tag, uint32_t flags, int size = 128)
    {
        std::vector<char> buf(size > 0 ? size : 1, 'Z');
        int n = convert_to_buf(tag, buf.data(), size, row.data(), flags);
        std::string s = size > 0 ? buf.data() : "";
        EXPECT_EQ(static_cast<int>(s.size()), n) << tag;
        return s;
    }
};

TEST_F(SlotRow, InitRow)
{
    // The last argument selects the starting values: 0 asks for defaults, 1 for the "not set"
    // values. Where a column lacks the requested kind, the other is used.
    init_row(16, row.data(), 0);
    uint32_t type, xc;
    memcpy(&type, row.data() + 8, 4);
    memcpy(&xc, row.data() + 400, 4);
    EXPECT_EQ(0u, type);
    EXPECT_EQ(2u, xc);
    EXPECT_STREQ("", reinterpret_cast<const char *>(row.data() + 12));  // model default
    EXPECT_EQ(0xEE, row[212]);  // the slot configuration is left alone
    uint32_t cap;
    memcpy(&cap, row.data() + 236 + 4, 4);
    // An octet string column stores its length at 236, its capacity at 240 and its bytes from 244;
    // the capacity must be 6 for a MAC address even before there is any data.
    EXPECT_EQ(6u, cap);

    init_row(16, row.data(), 1);
    EXPECT_STREQ("N/A", reinterpret_cast<const char *>(row.data() + 12));
    memcpy(&type, row.data() + 8, 4);
    // The "not set" value of this unsigned column is the largest 32-bit number, so it must not be
    // taken for a real slot type.
    EXPECT_EQ(4294967295u, type);
    EXPECT_TRUE(void_data_eq_ns(223, row.data() + 12));
    EXPECT_TRUE(void_data_eq_ns(222, row.data() + 8));
    EXPECT_FALSE(void_data_eq_ns(228, row.data() + 132));  // no "not set" value
    init_row(16, row.data(), 0);
    EXPECT_STREQ("N/A", reinterpret_cast<const char *>(row.data() + 136));  // no default: "not set"
}

TEST_F(SlotRow, Columns)
{
    // Starting from "not set" values leaves the model at "N/A", which the PRINT_SKIP_NS case needs
    // in order to print nothing.
    init_row(16, row.data(), 1);
    set_u32(8, 5);                   // slot type
    set_u32(400, 3);                 // cross connect: clearing
    set_u32(408, 1234567);           // NV area banks
    // Only the three bytes in use are printed, giving 00:1a:ff, although there is room for six.
    set_u32(236, 3);                 // MAC: three bytes of six
    set_u32(240, 6);
    memcpy(row.data() + 244, "\x00\x1a\xff", 3);
    struct {
        uint32_t tag, flags;
        const char *text;
    } cases[] = {
        {222, PRINT_LABEL_VALUE, "Slot Type: 5"},
        {222, PRINT_LABEL, "Slot Type"},
        {222, PRINT_VALUE, "5"},
        {243, PRINT_VALUE, "clearing"},
        {243, PRINT_VALUE | PRINT_RAW, "3"},
        {243, PRINT_LABEL_VALUE | PRINT_RAW, "Slot Cross Connect: 3"},
        {245, PRINT_VALUE | PRINT_COMMAS, "1,234,567"},
        {245, PRINT_VALUE, "1234567"},
        {223, PRINT_LABEL_VALUE, "Slot Model: N/A"},
        {223, PRINT_LABEL_VALUE | PRINT_SKIP_NS, ""},
        {234, PRINT_VALUE, "00:1a:ff"},
        {222, PRINT_VALUE | PRINT_SKIP_EMPTY_SLOT, "5"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.text, print(c.tag, c.flags)) << c.tag << " " << std::hex << c.flags;
    set_u32(236, 0xFFFFFFF0);  // a length word from a foreign file: cut at the column's six bytes
    // Six bytes print as 6 * 2 digits and 5 colons, 17 characters; trusting the length word would
    // read far past the row.
    EXPECT_EQ(17u, print(234, PRINT_VALUE).size());
    // Type 3 stands for an empty slot, so the flag that printed 5 above now suppresses the column.
    set_u32(8, 3);
    EXPECT_EQ("", print(222, PRINT_VALUE | PRINT_SKIP_EMPTY_SLOT));
    // The size includes the terminator: 7 bytes hold the six characters "Slot T". With size 0 not
    // even a terminator fits.
    EXPECT_EQ("Slot T", print(222, PRINT_LABEL_VALUE, 7));
    EXPECT_EQ("", print(222, PRINT_LABEL_VALUE, 0));

    testlog::clear();
    // Two kinds of failure share the printed "N/A" and differ only in the log: 5000 is no known
    // tag, while tag 1 is known but is not a column of a row.
    EXPECT_EQ("N/A", print(5000, PRINT_VALUE));
    EXPECT_TRUE(testlog::contains("convert_to_buf: failed to xlate tag 5000\n"));
    EXPECT_EQ("N/A", print(1, PRINT_VALUE));
    EXPECT_TRUE(testlog::contains("convert_to_buf: no such struct item sysDescr\n"));
}

TEST(Values, InitialValues)
{
    const oid_entry *contact = oidtree_csl(4);
    EXPECT_STREQ("Your System Contact here", oid_initial_value(contact, 0)->s_c.ptr);
    EXPECT_STREQ("N/A", oid_initial_value(contact, 1)->s_c.ptr);
    const oid_entry *reset = oidtree_csl(228);  // no "not set" value
    // The result points into the entry itself and is not a copy, so callers must neither change
    // nor free it. Asked for a "not set" value that does not exist, it falls back to the default.
    EXPECT_EQ(&reset->def, oid_initial_value(reset, 1));
    oid_value ns = reset->ns;
    // Even the entry's own ns field does not count as "not set" here, because this leaf has no
    // such value; comparing contents alone would give a false match.
    EXPECT_EQ(0, oid_value_eq_ns(reset, &ns));
    const oid_entry *name = oidtree_csl(229);  // no default
    // The fallback in the other direction: without a default, the "not set" value is the initial
    // one.
    EXPECT_EQ(&name->ns, oid_initial_value(name, 0));
    EXPECT_EQ(1, oid_value_eq_ns(name, &name->ns));
}

TEST(Values, ChildWalkEndsWithMetaMibNodes)
{
    struct {
        uint32_t table;
        int meta;
    } cases[] = {{16, 11}, {19, 71}, {15, 14}, {3, 0}};
    for (auto &c : cases) {
        const oid_entry *parent = oidtree_table(c.table);
        int own = 0;
        // Counts the table's own children, a list that ends with null and leaves out the meta-MIB
        // nodes.
        for (const oid_entry *const *p = parent->children; *p; p++)
            own++;
        int n = 0, meta = 0;
        // The step must go through oid_next_child_all: at the end of the own list it moves on to
        // the meta-MIB list, where a plain increment would stop. For table 3, which has no such
        // list, the walk just ends.
        for (const oid_entry *const *l = parent->children; l && *l; l = oid_next_child_all(l, parent)) {
            n++;
            meta += is_csl_tag_metamib((*l)->leaf.tag);
            // Stops the test if the walk ever loops between the two lists.
            ASSERT_LT(n, 1000);
        }
        EXPECT_EQ(own + c.meta, n) << c.table;
        EXPECT_EQ(c.meta, meta) << c.table;
    }
}

TEST(Values, Secrets)
{
    // The second list holds direct neighbours such as 148, 767 and 818, so a check by range would
    // fail. Tag 0, tags past the end and meta-MIB tags are answered with false as well.
    for (uint32_t tag : {149u, 150u, 155u, 768u, 808u, 819u})
        EXPECT_TRUE(tag_is_secret(tag)) << tag;
    for (uint32_t tag : {0u, 1u, 148u, 767u, 818u, CSL_TAG_MAX + 1, metamib_tag(1, 1)})
        EXPECT_FALSE(tag_is_secret(tag)) << tag;
}

// A value too long for its leaf used to appear in the parse message and the
// validation line, so a 200-character root password was logged in the clear.
TEST(Values, SecretsNeverAppearInMessages)
{
    // Each length exceeds what its leaf allows, because the messages under test appear only for
    // values that are too long. The contact is the counterexample, showing that masking applies to
    // secrets alone.
    struct {
        uint32_t tag;
        size_t len;
        bool secret;
    } cases[] = {
        {768, 200, true},   // root password
        {819, 200, true},   // user password
        {149, 100, true},   // write community
        {155, 100, true},   // trap community
        {808, 100, true},   // remote-AAA secret
        {4, 300, false},    // the contact is no secret: shown as it is
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.tag);
        std::string value(c.len, 'p');
        // Replaces six characters by six, so the length stays as listed. The marker stands at the
        // front, where a message that shows only the start of a value would still reveal it.
        value.replace(0, 6, "Hidden");
        testlog::clear();
        sbuf msg;
        oid_value v{};
        EXPECT_EQ(-1, oid_value_parse_buf(&v, c.tag, value.c_str(), 0, &msg));
        // Parsing has refused the text, so the value is set by hand to bring validation to the
        // same error. It borrows the string's storage and must not be cleared.
        v.s_c.ptr = value.data();
        v.s_c.len = static_cast<uint32_t>(value.size());
        EXPECT_EQ(-1, oid_value_data_validate(c.tag, &v));
        std::string said = msg.buf ? msg.buf : "";
        for (auto &l : testlog::lines())
            said += l.text + "\n";
        // The message and all log lines are searched together: a secret must appear in neither,
        // while the contact must show up.
        EXPECT_EQ(c.secret, said.find("Hidden") == std::string::npos) << said;
        // The message and the log line are written separately, so the mask is checked in each.
        EXPECT_EQ(c.secret, std::string(msg.buf ? msg.buf : "").find(SECRET_MASK) != std::string::npos) << said;
        EXPECT_EQ(c.secret, testlog::contains(std::string(": ") + SECRET_MASK + " too long")) << said;
        sbfree(&msg);
    }
}

// Rows come from files: a text column may fill its room without a
// terminator.  Nothing reads past the column (the buffer ends with it).
TEST(Values, UnterminatedTextColumnStaysInIt)
{
    const oid_entry *model = oidtree_csl(223);  // a slot row's model text
    ASSERT_EQ(static_cast<uint32_t>(TYPE_String), model->leaf.type);
    // Exactly as large as the column, with nothing behind it, so a read past the end leaves the
    // allocation and a memory checker can report it.
    std::vector<char> column(model->size, 'M');
    EXPECT_FALSE(void_data_eq_ns(223, column.data()));
    char buf[512];
    // A full column prints one character fewer than its size, since its last byte is reserved for
    // the terminator. With or without that terminator the text is the same.
    EXPECT_EQ(static_cast<int>(model->size) - 1, void_data_to_buf(223, buf, sizeof buf, column.data(), 0));
    EXPECT_EQ(std::string(model->size - 1, 'M'), buf);
    column.back() = '\0';  // the same text, terminated, is read alike
    EXPECT_FALSE(void_data_eq_ns(223, column.data()));
    column.assign({'N', '/', 'A', '\0'});
    // The bytes after the terminator are junk, and the comparison with "N/A" must stop before
    // them.
    column.resize(model->size, 'x');
    EXPECT_TRUE(void_data_eq_ns(223, column.data()));
}

}  // namespace
