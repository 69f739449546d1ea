/*
 * Passes values through the adaptors that join a csl_value to typed element members, with fake
 * members on the far side. Each fake records its arguments in the one global call and returns a
 * fixed answer; a test wraps it with the matching csl_..._fn helper, runs the adaptor and compares
 * the record with the value. The record holds the last call only, so it must be read before the
 * next adaptor runs. The recorded addresses show whether a member worked on the value's own
 * storage or on a copy.
 */
#include "sbtd/csl/csl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What the last fake member was called with.
struct Call {
    element *e = nullptr;
    int op = -1;
    std::string kind;
    // Wide enough for each numeric member; 32-bit values are stored zero-extended.
    uint64_t word = 0;
    std::string text;
    int32_t length = 0;
    // The storage the member was given, for comparing addresses only.
    const void *where = nullptr;
} call;

element *const elem = reinterpret_cast<element *>(0x1000);  // never dereferenced
// Any result other than 0 would do; it shows that the adaptor hands a member's own result back.
constexpr int MEMBER_RESULT = -95;

int fake_get_int(element *e, int32_t *v, int op)
{
    call = {e, op, "get_int", 0, "", 0, v};
    *v = -7;
    return 0;
}
int fake_set_int(element *e, int32_t v, int op)
{
    // Goes through uint32_t before it widens: -2 is recorded as 0xFFFFFFFE, which equals the word
    // in the table, and not sign-extended to 64 bits.
    call = {e, op, "set_int", static_cast<uint32_t>(v), "", 0, nullptr};
    return MEMBER_RESULT;
}
// The value has its top bit set, so treating it as signed on the way would show.
int fake_get_uint(element *e, uint32_t *v, int op)
{
    call = {e, op, "get_uint", 0, "", 0, v};
    *v = 0xC0A80001u;
    return 0;
}
int fake_set_uint(element *e, uint32_t v, int op)
{
    call = {e, op, "set_uint", v, "", 0, nullptr};
    return 0;
}
// Needs more than 32 bits: cut to one word, 0x123456789 would become 0x23456789.
int fake_get_int64(element *e, uint64_t *v, int op)
{
    call = {e, op, "get_int64", 0, "", 0, v};
    *v = 0x123456789ull;
    return 0;
}
int fake_set_int64(element *e, uint64_t v, int op)
{
    call = {e, op, "set_int64", v, "", 0, nullptr};
    return 0;
}
// Stays the member's property. The getter hands out a pointer to it, so whoever wants to keep the
// text has to copy it.
char member_text[] = "kept by the member";
int fake_get_text(element *e, const char **t, int32_t *len, int op)
{
    call = {e, op, "get_text", 0, "", 0, nullptr};
    *t = member_text;
    *len = static_cast<int32_t>(strlen(member_text));
    return 0;
}
// Leaves both outputs unset, so the adaptor must look at the result before it uses them.
int fake_get_text_refused(element *e, const char **, int32_t *, int op)
{
    call = {e, op, "get_text", 0, "", 0, nullptr};
    return CSL_NO_VALUE;
}
int fake_set_text(element *e, const char *t, int32_t len, int op)
{
    call = {e, op, "set_text", 0, t, len, t};
    return 0;
}
// Writes two bytes without looking at the room, so the string passed in must have space for them.
int fake_get_octets(element *e, MIB_OctetString *os, int op)
{
    call = {e, op, "get_octets", 0, "", 0, os};
    os->cur_len = 2;
    os->data[0] = 0xAB;
    os->data[1] = 0xCD;
    return 0;
}
int fake_set_octets(element *e, const MIB_OctetString *os, int op)
{
    call = {e, op, "set_octets", 0, "", 0, os};
    return 0;
}

// Zeroes the whole union, so pointer values start as null and no stale upper half is left beside a
// 32-bit value. The death test for octet strings depends on that null.
csl_value value_of(const oid_type_ops *ops)
{
    csl_value v;
    v.ops = ops;
    memset(&v.d, 0, sizeof v.d);
    return v;
}

TEST(ValueAdaptors, OneWordAndWideMembersGetTheirValues)
{
    struct Case {
        const char *name;
        const csl_value_ops *adaptor;
        csl_member member;
        bool is_set;
        const char *kind;
        uint64_t word;  // value set, or expected after the get
    } cases[] = {
        {"int getter", &csl_int_value_ops, csl_get_int_fn(fake_get_int), false, "get_int", 0xFFFFFFF9u},
        {"int setter", &csl_int_value_ops, csl_set_int_fn(fake_set_int), true, "set_int", 0xFFFFFFFEu},
        {"unsigned getter", &csl_int_value_ops, csl_get_uint_fn(fake_get_uint), false, "get_uint", 0xC0A80001u},
        {"unsigned setter", &csl_int_value_ops, csl_set_uint_fn(fake_set_uint), true, "set_uint", 0xC0A80002u},
        {"64-bit getter", &csl_int64_value_ops, csl_get_int64_fn(fake_get_int64), false, "get_int64", 0x123456789ull},
        {"64-bit setter", &csl_int64_value_ops, csl_set_int64_fn(fake_set_int64), true, "set_int64", 0xFEDCBA9876ull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Decides which union member carries the number; the value's type operations must match
        // it.
        bool wide = c.adaptor == &csl_int64_value_ops;
        csl_value v = value_of(wide ? &oid_uint64_ops : &oid_uint32_ops);
        // Forgets the case before, so an adaptor that never calls its member cannot pass on an old
        // record.
        call = {};
        int want_rc = 0;
        if (c.is_set) {
            if (wide)
                v.d.u64 = c.word;
            else
                v.d.u32 = static_cast<uint32_t>(c.word);
            // Of the three setters only the signed one returns a result other than 0.
            want_rc = c.member.shape == CSL_MEMBER_SET_INT ? MEMBER_RESULT : 0;
            EXPECT_EQ(c.adaptor->set(elem, c.member, &v, SET_OP_CHECK), want_rc);
            EXPECT_EQ(call.op, SET_OP_CHECK);
            EXPECT_EQ(call.word, c.word);
        } else {
            EXPECT_EQ(c.adaptor->get(elem, c.member, &v, GET_OP_OPER), 0);
            EXPECT_EQ(call.op, GET_OP_OPER);
            // The getter receives the address of the union itself, so it fills the value in place
            // with no temporary between.
            EXPECT_EQ(call.where, static_cast<const void *>(&v.d));
            EXPECT_EQ(wide ? v.d.u64 : v.d.u32, c.word);
        }
        EXPECT_EQ(call.e, elem);
        EXPECT_EQ(call.kind, c.kind);
    }
}

TEST(ValueAdaptors, TextSetterGetsTextAndLength)
{
    csl_value v = value_of(&oid_string_ops);
    // The text lives on the stack and is only lent to the value, so the value must not be cleared
    // at the end.
    char text[] = "abc";
    v.d.s_c.ptr = text;
    v.d.s_c.len = 3;
    EXPECT_EQ(csl_set_string(elem, csl_set_text_fn(fake_set_text), &v, SET_OP_COMMIT), 0);
    EXPECT_EQ(call.kind, "set_text");
    EXPECT_EQ(call.where, static_cast<const void *>(text));
    EXPECT_EQ(call.length, 3);
    EXPECT_EQ(call.op, SET_OP_COMMIT);
}

TEST(ValueAdaptors, TextGetterLeavesAnOwnedCopyInTheEntry)
{
    csl_entry e;
    // The entry starts out owning its default text, which the first get has to replace without
    // leaking it.
    csl_entry_init_value(&e, 4);  // a text with a default
    EXPECT_EQ(csl_get_string(elem, csl_get_text_fn(fake_get_text), &e.v, GET_OP_ADMIN), 0);
    EXPECT_EQ(call.op, GET_OP_ADMIN);
    ASSERT_NE(e.v.d.s_c.ptr, nullptr);
    // A different address with equal characters proves a copy; the entry can then free it without
    // touching the member's array.
    EXPECT_NE(e.v.d.s_c.ptr, member_text);
    EXPECT_STREQ(e.v.d.s_c.ptr, member_text);
    EXPECT_EQ(e.v.d.s_c.len, strlen(member_text));

    // A refusal leaves the entry's value as it was.
    std::string before = e.v.d.s_c.ptr;
    EXPECT_EQ(csl_get_string(elem, csl_get_text_fn(fake_get_text_refused), &e.v, GET_OP_ADMIN), CSL_NO_VALUE);
    EXPECT_EQ(before, e.v.d.s_c.ptr);
    csl_entry_destroy(&e);  // the sanitizer sees a leak or a double free
}

TEST(ValueAdaptors, OctetStringMembersWorkOnTheEntrysOwnString)
{
    csl_value v = value_of(&oid_octet_string_ops);
    // Room for six bytes, of which the getter fills two. Unlike the text getter, this one needs
    // the string to exist beforehand.
    v.d.os = MIB_Array_malloc(6);
    EXPECT_EQ(csl_get_octet_string(elem, csl_get_octets_fn(fake_get_octets), &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(call.where, static_cast<const void *>(v.d.os));
    EXPECT_EQ(v.d.os->cur_len, 2u);
    EXPECT_EQ(v.d.os->data[1], 0xCD);
    EXPECT_EQ(csl_set_octet_string(elem, csl_set_octets_fn(fake_set_octets), &v, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(call.kind, "set_octets");
    EXPECT_EQ(call.where, static_cast<const void *>(v.d.os));
    // No entry owns this value, so the string is released by hand through its type's operations.
    v.ops->clear(&v.d);
}

TEST(ValueAdaptorsDeathTest, OctetStringGetterNeedsTheEntrysString)
{
    // The string pointer is still null here, and the adaptor must stop before the member writes
    // through it.
    csl_value v = value_of(&oid_octet_string_ops);
    EXPECT_DEATH(csl_get_octet_string(elem, csl_get_octets_fn(fake_get_octets), &v, GET_OP_OPER), "v->d.ma");
}

TEST(ValueAdaptorsDeathTest, AMemberOfAnotherShapeStops)
{
    csl_value v = value_of(&oid_uint32_ops);
    // A setter passed to a getter's adaptor would be called through the wrong function type, so
    // the shape is checked before the call and a mismatch ends the process.
    EXPECT_DEATH(csl_get_int(elem, csl_set_int_fn(fake_set_int), &v, GET_OP_OPER), "BUG");
}

}  // namespace
