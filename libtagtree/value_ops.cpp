// Value operations of the storage kinds: clear, copy, compare and the text
// of a value slot.
#include "libtagtree/tagtree.h"

#include "libhearth/hearth.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Supplies the operations that the tables at the end bundle for each storage kind, so that a
// caller can handle a slot without knowing its type. Numeric kinds live in the slot itself:
// clearing zeroes it and copying is a plain assignment. Text and octet strings hang off the slot
// as heap blocks, which copying frees or reuses in the destination; a destination must therefore
// be initialised before it is first copied into. The text functions return a heap string that the
// caller frees.
constexpr uint32_t HEAP = 0x80000000u;

namespace {

char *dup_printf(const char *fmt, ...) SB_PRINTF(1, 2);

// Output is cut at 63 characters, which the numeric formats stay within: a 64-bit integer takes at
// most 20, and the widest finite float under %f, the negative maximum, takes 47.
char *dup_printf(const char *fmt, ...)
{
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    char *s = strdup(buf);
    SB_ASSERT(s);
    return s;
}

// Compares rather than subtracts, because a difference can overflow: INT32_MIN against 1 must give
// -1.
template <typename T>
int cmp3(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- one and two words ----

void word_clear(oid_value *v)
{
    // Zeroes the 64-bit member, so one function serves both the one-word and the two-word kinds.
    v->u64 = 0;
}

void word_copy(oid_value *dst, const oid_value *src)
{
    // Moves the bits whatever they mean, which lets the signed, unsigned and float tables share
    // this copy.
    dst->u32 = src->u32;
}

void dword_copy(oid_value *dst, const oid_value *src)
{
    dst->u64 = src->u64;
}

int int32_compare(const oid_value *a, const oid_value *b)
{
    return cmp3(a->i32, b->i32);
}

int uint32_compare(const oid_value *a, const oid_value *b)
{
    return cmp3(a->u32, b->u32);
}

int int64_compare(const oid_value *a, const oid_value *b)
{
    return cmp3(a->i64, b->i64);
}

int uint64_compare(const oid_value *a, const oid_value *b)
{
    return cmp3(a->u64, b->u64);
}

int float_compare(const oid_value *a, const oid_value *b)
{
    return cmp3(a->f, b->f);
}

char *int32_text(const oid_value *v)
{
    return dup_printf("%d", v->i32);
}

char *uint32_text(const oid_value *v)
{
    return dup_printf("%u", v->u32);
}

char *int64_text(const oid_value *v)
{
    return dup_printf("%jd", static_cast<intmax_t>(v->i64));
}

char *uint64_text(const oid_value *v)
{
    return dup_printf("%ju", static_cast<uintmax_t>(v->u64));
}

char *float_text(const oid_value *v)
{
    return dup_printf("%f", static_cast<double>(v->f));
}

// ---- text ----

void check_terminated(const oid_value *v)
{
    // A text of length 5 must have its terminator among its first 6 bytes. A null pointer passes,
    // and so does a text that ends before its length.
    if (v->s_c.ptr && strnlen(v->s_c.ptr, v->s_c.len + 1) >= v->s_c.len + 1)
        failure("Assertion failed", __FILE__, __LINE__, "strnlen(v->s_c.ptr, v->s_c.len+1) < v->s_c.len+1");
}

void string_clear(oid_value *v)
{
    free(v->s_c.ptr);
    v->s_c.ptr = nullptr;
    v->s_c.len = 0;
}

void string_copy(oid_value *dst, const oid_value *src)
{
    check_terminated(src);
    free(dst->s_c.ptr);
    dst->s_c.ptr = nullptr;
    dst->s_c.len = 0;
    if (!src->s_c.ptr)
        return;
    // Takes the full stored length plus one byte, so the copy is terminated even where the source
    // text stops early.
    char *p = static_cast<char *>(malloc(static_cast<size_t>(src->s_c.len) + 1));
    SB_ASSERT(p);
    memcpy(p, src->s_c.ptr, src->s_c.len);
    p[src->s_c.len] = '\0';
    dst->s_c.ptr = p;
    dst->s_c.len = src->s_c.len;
}

int string_compare(const oid_value *a, const oid_value *b)
{
    check_terminated(a);
    check_terminated(b);
    const char *pa = a->s_c.ptr ? a->s_c.ptr : "";
    const char *pb = b->s_c.ptr ? b->s_c.ptr : "";
    uint32_t la = a->s_c.ptr ? a->s_c.len : 0;
    uint32_t lb = b->s_c.ptr ? b->s_c.len : 0;
    // Length decides before content, so "b" sorts ahead of "aa"; this is not alphabetical order. A
    // null pointer counts as an empty text.
    if (la != lb)
        return la < lb ? -1 : 1;
    // The terminator takes part: a text shorter than its length differs.
    int r = memcmp(pa, pb, la);
    if (r == 0)
        r = cmp3(static_cast<unsigned char>(pa[la]), static_cast<unsigned char>(pb[lb]));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

char *string_text(const oid_value *v)
{
    check_terminated(v);
    if (!v->s_c.ptr)
        return dup_printf("%s", "");
    char *s = strndup(v->s_c.ptr, v->s_c.len);
    SB_ASSERT(s);
    return s;
}

// ---- octet strings ----

void octets_clear(oid_value *v)
{
    free(v->os);
    v->os = nullptr;
}

void octets_copy(oid_value *dst, const oid_value *src)
{
    if (!src->os) {
        octets_clear(dst);
        return;
    }
    if (dst->os && dst->os->max_len < src->os->cur_len)
        octets_clear(dst);  // too small to hold the source
    // An existing block that is large enough is reused. A new one takes the larger of the source's
    // capacity and length, so the source's spare room carries over.
    if (!dst->os)
        dst->os = MIB_Array_malloc(src->os->max_len > src->os->cur_len ? src->os->max_len : src->os->cur_len);
    MIB_OctetString_dup(dst->os, src->os);
}

int octets_compare(const oid_value *a, const oid_value *b)
{
    if (a->os == b->os)
        return 0;
    if (!a->os)
        return -1;
    if (!b->os)
        return 1;
    // Different contents give 1 whichever side comes first, so here the result tells equality, not
    // order.
    return MIB_OctetString_compare(a->os, b->os) ? 0 : 1;
}

char *octets_text(const oid_value *v)
{
    if (!v->os || v->os->cur_len == 0)
        return dup_printf("%s", "");
    // Reserves three characters per byte, so 6 bytes get 18. The empty case has returned already,
    // so the size is never zero.
    size_t size = 3 * static_cast<size_t>(v->os->cur_len);
    char *s = static_cast<char *>(malloc(size));
    SB_ASSERT(s);
    MIB_OctetString_copy(s, static_cast<int>(size), v->os);
    return s;
}

}  // namespace

const oid_type_ops oid_int32_ops = {word_clear, word_copy, int32_compare, int32_text, 3, 0, 4};
const oid_type_ops oid_uint32_ops = {word_clear, word_copy, uint32_compare, uint32_text, 3, 0, 4};
// Gauge and unsigned columns whose values are signed levels (powers,
// temperatures, offsets; data/signed.tsv): compared and shown signed.
const oid_type_ops oid_unsigned_ops = {word_clear, word_copy, int32_compare, int32_text, 3, 0, 4};
const oid_type_ops oid_int64_ops = {word_clear, dword_copy, int64_compare, int64_text, 5, 0, 8};
const oid_type_ops oid_uint64_ops = {word_clear, dword_copy, uint64_compare, uint64_text, 5, 0, 8};
// HEAP marks the kinds whose slot points at allocated memory; the numeric tables hold 0 in that
// place.
const oid_type_ops oid_string_ops = {string_clear, string_copy, string_compare, string_text, 7, HEAP, 0};
const oid_type_ops oid_octet_string_ops = {octets_clear, octets_copy, octets_compare, octets_text, 10, HEAP, 0};
const oid_type_ops oid_oid_ops = {string_clear, string_copy, string_compare, string_text, 7, HEAP, 0};
const oid_type_ops oid_float_ops = {word_clear, word_copy, float_compare, float_text, 12, 0, 4};
