// The four value adaptors: each calls a driver member of its value kind with
// the value in the form that member's shape takes.
#include "sbtd/csl/csl.h"

#include "libhearth/hearth.h"

namespace {

// Reached when a member's shape does not fit the adaptor it was paired with, which is a
// programming error and not bad input. Being noreturn, it lets the adaptors below end without a
// return value.
[[noreturn]] void csl_wrong_shape(const csl_member &member)
{
    char text[48];
    snprintf(text, sizeof text, "member shape %u", static_cast<unsigned>(member.shape));
    failure("BUG", __FILE__, __LINE__, text);
}

}  // namespace

// The shape says which function of member.fn may be called, and so whether the 32-bit value is
// passed as signed or unsigned. The driver's result goes back unchanged.
int csl_set_int(element *e, const csl_member &member, const csl_value *v, int set_op)
{
    switch (member.shape) {
    case CSL_MEMBER_SET_INT:
        return member.fn.set_int(e, v->d.i32, set_op);
    case CSL_MEMBER_SET_UINT:
        return member.fn.set_uint(e, v->d.u32, set_op);
    default:
        csl_wrong_shape(member);
    }
}

// The driver writes directly into the caller's value, through the signed or unsigned view its
// shape asks for.
int csl_get_int(element *e, const csl_member &member, csl_value *v, int get_op)
{
    switch (member.shape) {
    case CSL_MEMBER_GET_INT:
        return member.fn.get_int(e, &v->d.i32, get_op);
    case CSL_MEMBER_GET_UINT:
        return member.fn.get_uint(e, &v->d.u32, get_op);
    default:
        csl_wrong_shape(member);
    }
}

// There is one shape for both 64-bit types: signed values also travel through d.u64.
int csl_set_int64(element *e, const csl_member &member, const csl_value *v, int set_op)
{
    if (member.shape != CSL_MEMBER_SET_INT64)
        csl_wrong_shape(member);
    return member.fn.set_int64(e, v->d.u64, set_op);
}

int csl_get_int64(element *e, const csl_member &member, csl_value *v, int get_op)
{
    if (member.shape != CSL_MEMBER_GET_INT64)
        csl_wrong_shape(member);
    return member.fn.get_int64(e, &v->d.u64, get_op);
}

int csl_set_string(element *e, const csl_member &member, const csl_value *v, int set_op)
{
    if (member.shape != CSL_MEMBER_SET_TEXT)
        csl_wrong_shape(member);
    return member.fn.set_text(e, v->d.s_c.ptr, static_cast<int32_t>(v->d.s_c.len), set_op);
}

// The driver lends a pointer and a length instead of filling a buffer, so its text must stay valid
// until the copy below is done. When the driver returns nonzero, v is left as it was.
int csl_get_string(element *e, const csl_member &member, csl_value *v, int get_op)
{
    if (member.shape != CSL_MEMBER_GET_TEXT)
        csl_wrong_shape(member);
    const char *text = nullptr;
    int32_t length = 0;
    int rc = member.fn.get_text(e, &text, &length, get_op);
    if (rc == 0) {
        oid_value theirs = {};
        theirs.s_c.ptr = const_cast<char *>(text);  // only read by copy
        // A null text or a negative length becomes length 0; without the test, -1 would turn into
        // 4294967295 when cast to unsigned.
        theirs.s_c.len = text && length > 0 ? static_cast<uint32_t>(length) : 0;
        v->ops->copy(&v->d, &theirs);
    }
    return rc;
}

int csl_set_octet_string(element *e, const csl_member &member, const csl_value *v, int set_op)
{
    if (member.shape != CSL_MEMBER_SET_OCTETS)
        csl_wrong_shape(member);
    return member.fn.set_octets(e, v->d.os, set_op);
}

// Unlike the string getter, this one has the driver fill the caller's octet string in place, so
// v->d.os must be allocated beforehand.
int csl_get_octet_string(element *e, const csl_member &member, csl_value *v, int get_op)
{
    if (member.shape != CSL_MEMBER_GET_OCTETS)
        csl_wrong_shape(member);
    SB_ASSERT_TEXT(v->d.os, "v->d.ma");
    return member.fn.get_octets(e, v->d.os, get_op);
}

const csl_value_ops csl_int_value_ops = {.set = csl_set_int, .get = csl_get_int};
const csl_value_ops csl_int64_value_ops = {.set = csl_set_int64, .get = csl_get_int64};
const csl_value_ops csl_string_value_ops = {.set = csl_set_string, .get = csl_get_string};
const csl_value_ops csl_octet_string_value_ops = {.set = csl_set_octet_string, .get = csl_get_octet_string};

// Picks the adaptor pair by the leaf type of the tag. Metamib tags, tags without a tree entry and
// types not listed give null, so callers must test the result before using it.
const csl_value_ops *get_value_ops(uint32_t tag)
{
    if (is_csl_tag_metamib(tag))
        return nullptr;
    const oid_entry *oe = oidtree_csl(tag);
    if (!oe)
        return nullptr;
    switch (oe->leaf.type) {
    // All of these travel as one 32-bit word, TYPE_Float and TYPE_IpAddr included; whether a
    // driver sees it as signed is settled later by the member's shape.
    case TYPE_UInt32:
    case TYPE_Gauge:
    case TYPE_Int32:
    case TYPE_Unsigned:
    case TYPE_IpAddr:
    case TYPE_Enum:
    case TYPE_Float:
    case TYPE_IfIndex:
        return &csl_int_value_ops;
    case TYPE_Int64:
    case TYPE_UInt64:
        return &csl_int64_value_ops;
    case TYPE_String:
        return &csl_string_value_ops;
    case TYPE_OctetString:
        return &csl_octet_string_value_ops;
    default:
        return nullptr;
    }
}
