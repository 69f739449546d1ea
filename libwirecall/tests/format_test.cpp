/*
 * Exercises the format strings that build values and take them apart again, along with reference
 * counts, array growth and size accounting. Faults are checked through tables: run_fault_cases
 * gives every case a fresh FaultEnv, because an env keeps its first fault, and fault_tail drops
 * the location prefix before the texts are compared. The Parse fixture supplies one array and one
 * struct that its tests share. Values are counted by hand, so each test releases the references it
 * created.
 */
#include "libwirecall/xmlrpc.h"
#include "wctest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Cuts through the first ": " and keeps the rest, so "f/1: first 7" becomes "first 7" and expected
// texts need no file or line number. A text without that separator comes back whole, and no fault
// gives an empty string.
std::string fault_tail(const xmlrpc_env &env)
{
    std::string s = env.fault_string ? env.fault_string : "";
    size_t at = s.find(": ");
    return at == std::string::npos ? s : s.substr(at + 2);
}

// Ties the env's cleanup to the scope, so a fault text is released even when an ASSERT leaves the
// test early.
struct FaultEnv {
    xmlrpc_env env;
    FaultEnv() { xmlrpc_env_init(&env); }
    ~FaultEnv() { xmlrpc_env_clean(&env); }
};

TEST(Env, FirstFaultWins)
{
    FaultEnv e;
    xmlrpc_error(&e.env, "%s/%d: first %d", "f", 1, 7);
    // Has no effect on the env: the text checked below is still that of the first error.
    xmlrpc_error(&e.env, "%s/%d: second", "f", 2);
    EXPECT_TRUE(e.env.fault_occurred);
    EXPECT_EQ(e.env.fault_code, -500);
    EXPECT_STREQ(e.env.fault_string, "f/1: first 7");
    // Cleaning clears both flag and text, after which the same env can take a new fault.
    xmlrpc_env_clean(&e.env);
    EXPECT_FALSE(e.env.fault_occurred);
    EXPECT_EQ(e.env.fault_string, nullptr);
    // A code set before the error is kept; the first error above, with none set, got -500.
    e.env.fault_code = -504;
    xmlrpc_error(&e.env, "%s/%d: timed out", "f", 3);
    EXPECT_EQ(e.env.fault_code, -504);
}

TEST(Build, ShapesOfValues)
{
    FaultEnv e;
    xmlrpc_value *inner = xmlrpc_build_value(&e.env, "(i)", 1);
    // V adds a reference of the array's own, so inner stands at 2 and the test still has to
    // release the one it got from building it.
    xmlrpc_value *req = xmlrpc_build_value(&e.env, "(sV)", "m", inner);
    ASSERT_FALSE(e.env.fault_occurred);
    EXPECT_EQ(xmlrpc_array_size(&e.env, req), 2);
    EXPECT_EQ(xmlrpc_array_get_item(&e.env, req, 1), inner);
    EXPECT_EQ(inner->refcount, 2u);
    // An index outside the array, past the end or negative, gives null without raising a fault.
    EXPECT_EQ(xmlrpc_array_get_item(&e.env, req, 2), nullptr);
    EXPECT_EQ(xmlrpc_array_get_item(&e.env, req, -1), nullptr);
    EXPECT_FALSE(e.env.fault_occurred);
    xmlrpc_DECREF(req);
    EXPECT_EQ(inner->refcount, 1u);  // the array let go of its child
    xmlrpc_DECREF(inner);

    // An array may lack its closing bracket: "(ii" still gives two items, and "((i)(" gives two as
    // well, the array (i) and an empty one. A struct cut short is a fault instead, as the Faults
    // test shows.
    const struct {
        const char *fmt;
        int type;
        int items;
    } cases[] = {
        {"b", XMLRPC_TYPE_INT, 0},  {"i", XMLRPC_TYPE_INT, 0},     {"(ii", XMLRPC_TYPE_ARRAY, 2},
        {"()", XMLRPC_TYPE_ARRAY, 0}, {"{}", XMLRPC_TYPE_STRUCT, 0},
        {"((i)(", XMLRPC_TYPE_ARRAY, 2},
    };
    for (const auto &c : cases) {
        // Six ints are passed whatever the format; arguments that a format does not consume are
        // ignored.
        xmlrpc_value *v = xmlrpc_build_value(&e.env, c.fmt, 1, 2, 3, 4, 5, 6);
        ASSERT_NE(v, nullptr) << c.fmt;
        EXPECT_EQ(xmlrpc_value_type(v), c.type) << c.fmt;
        EXPECT_EQ(v->count, static_cast<uint32_t>(c.items)) << c.fmt;
        xmlrpc_DECREF(v);
    }
}

TEST(Build, StructsAndDoubles)
{
    FaultEnv e;
    xmlrpc_value *st = xmlrpc_build_value(&e.env, "{s:i,s:d}", "a", 1, "b", 1.5);
    ASSERT_NE(st, nullptr) << e.env.fault_string;
    // Keys and values are both counted: two members make four items in the order key, value, key,
    // value, which puts the value of "b" at index 3.
    EXPECT_EQ(st->count, 4u);
    xmlrpc_value *d = st->items[3];
    EXPECT_EQ(xmlrpc_value_type(d), XMLRPC_TYPE_DOUBLE);
    // A double is held as hexadecimal floating-point text: 0x1.8p+0 is (1 + 8/16) times 2 to the
    // power 0, or 1.5. Its 8 characters and the closing zero make the length 9.
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlrpc_value_payload(d)), "0x1.8p+0");
    EXPECT_EQ(xmlrpc_value_length(d), 9u);
    double back = 0;
    // Members are looked up by key, and the * lets the format leave "a" unmentioned.
    xmlrpc_parse_value(&e.env, st, "{s:d,*}", "b", &back);
    EXPECT_EQ(back, 1.5);
    xmlrpc_DECREF(st);
}

// Each case runs one call and expects its fault text.
struct FaultCase {
    const char *what;
    // A std::function rather than a plain pointer, since the cases of the Parse tests capture
    // locals.
    std::function<void(xmlrpc_env *)> call;
    const char *fault;
};

// The whole remaining text must match, not just a part, so changing a message in the library means
// changing its row here.
void run_fault_cases(const std::vector<FaultCase> &cases)
{
    for (const auto &c : cases) {
        FaultEnv e;
        c.call(&e.env);
        EXPECT_TRUE(e.env.fault_occurred) << c.what;
        EXPECT_EQ(fault_tail(e.env), c.fault) << c.what;
    }
}

// Checks that a failed build hands back null, so the callers have nothing to release.
xmlrpc_value *no_value(xmlrpc_value *v)
{
    EXPECT_EQ(v, nullptr);
    return v;
}

TEST(Build, Faults)
{
    // The rows ending in "Unexpected EOF!" cut a struct at each stage: after the brace, after a
    // colon, after a value and after a comma. The size_t cast matters because a variadic call does
    // not convert the int 3 to the width that the 6 format reads.
    run_fault_cases({
        {"bad letter", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "(ix)", 1)); },
         "Bad format character 'x'"},
        {"null string", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "(s)", nullptr)); }, "NULL string"},
        {"null data", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "6", nullptr, size_t(3))); },
         "NULL data"},
        {"null value", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "V", nullptr)); }, "NULL value"},
        {"key without colon", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "{s}", "k")); },
         "Missing ':' after structure key in format"},
        {"struct at end", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "{s:i", "k", 1)); },
         "Unexpected EOF!"},
        {"struct ends at a key", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "{s:i,", "k", 1)); },
         "Unexpected EOF!"},
        {"struct ends at a value", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "{s:", "k")); },
         "Unexpected EOF!"},
        {"struct ends at once", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "{")); }, "Unexpected EOF!"},
        {"bad separator", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "{s:i;s:i}", "k", 1, "l", 2)); },
         "Unknown character ';' in structure format (expecting either , or })"},
        {"two values", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "ii", 1, 2)); },
         "You need to group things in an array or structure!"},
        {"empty format", [](xmlrpc_env *env) { no_value(xmlrpc_build_value(env, "")); },
         "Bad format character '"},  // the text ends at the NUL it quotes
    });
}

// Holds the array (1, 2) and the struct {a: 1, b: 2}, rebuilt for each test. Each has a single
// reference, owned by the fixture and dropped in TearDown, so a test must not release them.
class Parse : public testing::Test {
protected:
    void SetUp() override
    {
        pair = xmlrpc_build_value(&e.env, "(ii)", 1, 2);
        st = xmlrpc_build_value(&e.env, "{s:i,s:i}", "a", 1, "b", 2);
        ASSERT_FALSE(e.env.fault_occurred);
    }
    void TearDown() override
    {
        xmlrpc_DECREF(pair);
        xmlrpc_DECREF(st);
    }
    FaultEnv e;
    xmlrpc_value *pair = nullptr;
    xmlrpc_value *st = nullptr;
};

TEST_F(Parse, ArraysAndStructs)
{
    int a = 0, b = 0;
    // Without the *, a format that names fewer items than the array holds is a fault.
    xmlrpc_parse_value(&e.env, pair, "(i*)", &a);
    EXPECT_EQ(a, 1);
    xmlrpc_parse_value(&e.env, pair, "(ii)", &a, &b);
    EXPECT_EQ(b, 2);
    xmlrpc_parse_value(&e.env, st, "{s:i,*}", "b", &b);
    EXPECT_EQ(b, 2);
    xmlrpc_parse_value(&e.env, st, "{s:i,s:i,*}", "b", &b, "a", &a);  // any order
    EXPECT_EQ(a, 1);
    xmlrpc_value *same = nullptr, *arr = nullptr;
    // V and A store borrowed pointers: they stay valid only as long as the parsed value does, and
    // the caller must not release them.
    xmlrpc_parse_value(&e.env, pair, "V", &same);
    xmlrpc_parse_value(&e.env, pair, "A", &arr);
    EXPECT_EQ(same, pair);
    EXPECT_EQ(arr, pair);
    EXPECT_EQ(pair->refcount, 1u);  // no new reference
    EXPECT_FALSE(e.env.fault_occurred) << e.env.fault_string;
}

TEST_F(Parse, Faults)
{
    xmlrpc_value *pr = pair, *sv = st;
    int i = 0;
    const char *s = nullptr;
    // Array formats must cover every item or end in *, while struct formats must end in ",*}":
    // both "{s:i}" and "{s:i,}" are refused. Type mismatches carry a newline at the end of their
    // text, which the rows have to repeat.
    run_fault_cases({
        {"(i)", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, pr, "(i)", &i); },
         "There are more array entries then you asked for. Add a '*' if you want to ignore them."},
        {"(iii)", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, pr, "(iii)", &i, &i, &i); },
         "You asked for more array entries then I have (I only have 2 entries!)"},
        {"(ii", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, pr, "(ii", &i, &i); },
         "Unexpected end of format string while parsing array"},
        {"(i*x)", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, pr, "(i*x)", &i); },
         "Expected ')' in format near 'x)'"},
        {"s of array", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, pr, "s", &s); },
         "Expected a string, got a array\n"},
        {"(s*)", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, pr, "(s*)", &s); },
         "Expected a string, got a int\n"},
        {"{s:i}", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{s:i}", "a", &i); }, "Expected ',' got '}'"},
        {"{s:i,}", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{s:i,}", "a", &i); },
         "Structure did not end with '*'"},
        {"{s:i,*", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{s:i,*", "a", &i); },
         "Structure did not end with '}'"},
        {"{x:i,*}", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{x:i,*}", "a", &i); },
         "Unknown key format character 'x' (expecting 's')"},
        {"{s;i,*}", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{s;i,*}", "a", &i); },
         "Expected ':' after key format character, got ';'"},
        {"{s:", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{s:", "a"); }, "Unexpected EOF after ':'"},
        {"missing member", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{s:i,*}", "c", &i); },
         "Member 'c' not found in structure!"},
        {"null key", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{s:i,*}", nullptr, &i); },
         "NULL key string"},
        {"member type", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{s:s,*}", "a", &s); },
         "Expected a string, got a int\n"},
        {"struct as array", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "(*)"); },
         "Expected a array, got a struct\n"},
        {"null int out", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, pr, "(i*)", nullptr); },
         "NULL integer pointer"},
        {"null string out", [&](xmlrpc_env *env) {
             // Built with the case's own env, which is still without a fault here, so the only
             // fault recorded comes from the parse.
             xmlrpc_value *v = xmlrpc_build_value(env, "s", "x");
             xmlrpc_parse_value(env, v, "s", nullptr);
             xmlrpc_DECREF(v);
         },
         "NULL string"},
        {"trailing format", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, sv, "{s:i,*}i", "a", &i); },
         "You need to group things in an array or structure!"},
        {"bad letter", [&](xmlrpc_env *env) { xmlrpc_parse_value(env, pr, "(q*)"); }, "Bad format character 'q'"},
        {"append to int", [&](xmlrpc_env *env) { xmlrpc_array_append_item(env, pr->items[0], sv); },
         "Expected a array, got a int\n"},
        {"size of struct", [&](xmlrpc_env *env) { EXPECT_EQ(xmlrpc_array_size(env, sv), 0); },
         "Expected a array, got a struct\n"},
    });
}

TEST_F(Parse, DoubleThatIsNoNumber)
{
    // Written as raw bytes because the d format takes a C double and so cannot produce the text
    // zz. Deserializing accepts it; the bad number is noticed only when the value is parsed.
    const uint8_t wire[] = {0xA5, 0xFE, 2, 0, 0, 0, 0, 3, 'z', 'z', 0};
    xmlrpc_value *v = nullptr;
    xmlrpc_deserialize(&e.env, &v, wire, sizeof wire);
    ASSERT_NE(v, nullptr);
    double d = 0;
    xmlrpc_parse_value(&e.env, v, "d", &d);
    EXPECT_EQ(fault_tail(e.env), "Unable to grok double value 'zz'");
    xmlrpc_DECREF(v);
}

TEST(Values, AppendAndSizeof)
{
    FaultEnv e;
    xmlrpc_value *arr = xmlrpc_build_value(&e.env, "()");
    xmlrpc_value *one = xmlrpc_build_value(&e.env, "i", 1);
    xmlrpc_value *name = xmlrpc_build_value(&e.env, "s", "abc");
    xmlrpc_array_append_item(&e.env, arr, one);
    xmlrpc_array_append_item(&e.env, arr, name);
    // Appending takes a reference of the array's own, so the test still releases one and name
    // itself.
    EXPECT_EQ(one->refcount, 2u);
    EXPECT_EQ(arr->capacity, 2u);
    const size_t head = sizeof(xmlrpc_value);
#if defined(__powerpc__)
    EXPECT_EQ(head, 24u);
#endif
    // An int costs the header plus 4 bytes of payload.
    EXPECT_EQ(xmlrpc_sizeof(&e.env, one), head + 4);
    // The size of an array includes its children: its header, two pointer slots, then a header and
    // 4 bytes for each child. The string "abc" also needs 4 bytes, 3 letters and the closing zero.
    EXPECT_EQ(xmlrpc_sizeof(&e.env, arr), head + 2 * sizeof(void *) + head + 4 + head + 4);
    xmlrpc_DECREF(one);
    xmlrpc_DECREF(name);
    xmlrpc_DECREF(arr);
    EXPECT_FALSE(e.env.fault_occurred);
}

// Built and received arrays hold their first children in their own
// allocation; appending beyond them moves the children elsewhere.
TEST(Values, ArraysGrowBeyondTheirFirstSlots)
{
    FaultEnv e;
    xmlrpc_value *built = xmlrpc_build_value(&e.env, "(ii)", 0, 1);
    xmlrpc_value *received = nullptr;
    std::vector<uint8_t> bytes = wctest::wire_bytes(built);
    xmlrpc_deserialize(&e.env, &received, bytes.data(), bytes.size());
    ASSERT_NE(received, nullptr);
    // Both origins go through the same growth, since each starts with its two children inside its
    // own allocation.
    for (xmlrpc_value *arr : {built, received}) {
        EXPECT_EQ(arr->capacity, 2u);
        for (int n = 2; n < 9; n++) {
            xmlrpc_value *item = xmlrpc_build_value(&e.env, "i", n);
            xmlrpc_array_append_item(&e.env, arr, item);
            // The array holds its own reference by now, so dropping this one leaves the item
            // alive.
            xmlrpc_DECREF(item);
        }
        ASSERT_EQ(xmlrpc_array_size(&e.env, arr), 9);
        for (int n = 0; n < 9; n++) {
            // Starts at a number that no item holds, so a parse that stores nothing cannot pass.
            int got = -1;
            xmlrpc_parse_value(&e.env, xmlrpc_array_get_item(&e.env, arr, n), "i", &got);
            EXPECT_EQ(got, n);
        }
        // Nine items do not fit in 8 slots; doubling from 2 goes 2, 4, 8, 16.
        EXPECT_EQ(arr->capacity, 16u);
        xmlrpc_DECREF(arr);
    }
    EXPECT_FALSE(e.env.fault_occurred) << e.env.fault_string;
}

TEST(ValuesDeathTest, ReferenceToADeadValueStops)
{
    // The statement runs in a child process, so the abort does not end the test program. The fake
    // has a reference count of 1, which leaves the overwritten magic as the reason to stop. The
    // expected text is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(
        {
            xmlrpc_value fake;
            memset(&fake, 0, sizeof fake);
            fake.refcount = 1;
            fake.h[0] = 0xDE;
            fake.h[1] = 0xAD;
            xmlrpc_INCREF(&fake);
        },
        "object->h.magic == htons\\(XMLRPC_MAGIC\\)");
    EXPECT_DEATH(xmlrpc_INCREF(nullptr), "object");
}

}  // namespace
