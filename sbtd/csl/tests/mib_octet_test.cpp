/*
 * Checks octet strings kept in arrays of fixed capacity: text is parsed into them, printed from
 * them, and the arrays are compared, copied and cleared. Bad input is answered with a return code,
 * while a call that breaks a precondition stops the program. Each array is owned by a smart
 * pointer that releases it with free.
 */
#include "libtagtree/mib_octet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Freer {
    void operator()(MIB_Array *p) const { free(p); }
};
using Arr = std::unique_ptr<MIB_Array, Freer>;

// Takes only the cur_len bytes in use, not the whole capacity.
std::vector<uint8_t> bytes(const MIB_Array *a)
{
    return {a->data, a->data + a->cur_len};
}

TEST(MibOctetString, ParseTable)
{
    struct Case {
        const char *text;
        int rc;
        std::vector<uint8_t> want;
    } cases[] = {
        {"0:1a:FF", 0, {0x00, 0x1a, 0xff}},
        {"1::2", 0, {0x01, 0x00, 0x02}},
        {"01-02-03", 0, {0x01, 0x02, 0x03}},
        {"", 0, {}},
        {"ab:", 0, {0xab}},
        {"123", -1, {}},
        {"zz", -1, {}},
        {"01:02:03:04:05:06:07", -1, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        Arr a(MIB_Array_malloc(6));
        EXPECT_EQ(MIB_OctetString_parse(c.text, a.get()), c.rc) << c.text;
        // After a failure the contents are checked only for the seven-octet case: the array holds
        // six, so the first six stay and the seventh makes the parse fail.
        if (c.rc == 0 || c.want.size() == 6) {
            EXPECT_EQ(bytes(a.get()), c.want) << c.text;
        }
    }
}

TEST(MibOctetString, ParseAppends)
{
    Arr a(MIB_Array_malloc(4));
    ASSERT_EQ(MIB_OctetString_parse("01", a.get()), 0);
    ASSERT_EQ(MIB_OctetString_parse("02:03", a.get()), 0);
    EXPECT_EQ(bytes(a.get()), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(MibOctetString, CopyCutsToBuffer)
{
    const uint8_t v[] = {0x00, 0x1a, 0xff};
    Arr a(MIB_Array_import(v, 3));
    struct Case {
        int size;
        const char *want;
    } cases[] = {{9, "00:1a:ff"}, {100, "00:1a:ff"}, {5, "00:"}, {6, "00:1a"}, {2, ""}, {1, ""}};
    // Only whole octets are written, and the terminator needs a byte too. Size 5 has room for
    // "00:" but not for "1a" as well, size 6 fits "00:1a", and size 2 cannot hold even the first
    // two digits.
    for (const auto &c : cases) {
        char buf[100];
        // The filler makes a missing terminator show up, even when the result is empty.
        memset(buf, 'x', sizeof buf);
        int n = MIB_OctetString_copy(buf, c.size, a.get());
        EXPECT_STREQ(buf, c.want) << c.size;
        EXPECT_EQ(n, static_cast<int>(strlen(c.want))) << c.size;
    }
}

TEST(MibOctetString, Compare)
{
    const uint8_t v[] = {1, 2};
    Arr a(MIB_Array_import(v, 2));
    Arr b(MIB_Array_import(v, 2));
    Arr wider(MIB_Array_malloc(3));
    MIB_OctetString_dup(wider.get(), a.get());
    Arr empty(MIB_Array_malloc(4));
    // The answer is 1 for equal and 0 for different, not an ordering; null counts as equal to an
    // empty array.
    EXPECT_EQ(MIB_OctetString_compare(a.get(), b.get()), 1);
    EXPECT_EQ(MIB_OctetString_compare(a.get(), wider.get()), 0);  // capacities differ
    EXPECT_EQ(MIB_OctetString_compare(nullptr, nullptr), 1);
    EXPECT_EQ(MIB_OctetString_compare(nullptr, empty.get()), 1);
    EXPECT_EQ(MIB_OctetString_compare(a.get(), nullptr), 0);
    MIB_Array_clear(a.get());
    EXPECT_EQ(a->cur_len, 0u);
    EXPECT_EQ(a->data[0], 0);
}

TEST(MibOctetStringDeath, ProgrammingErrorsStop)
{
    const uint8_t v[] = {1, 2, 3};
    Arr a(MIB_Array_import(v, 3));
    Arr small(MIB_Array_malloc(2));
    EXPECT_DEATH(MIB_OctetString_dup(small.get(), a.get()), "dest->max_len >= src->cur_len");
    char buf[4];
    EXPECT_DEATH(MIB_OctetString_copy(buf, 0, a.get()), "bufsize > 0");
    EXPECT_DEATH(MIB_OID_compare(nullptr, nullptr), "BUG");
}

}  // namespace
