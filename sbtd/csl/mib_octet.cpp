// Octet strings and byte arrays: text form "00:1a:ff".
#include "libtagtree/mib_octet.h"

#include "libhearth/hearth.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Allocates, fills, parses, prints and compares counted byte arrays, in which max_len is the
// capacity and cur_len the bytes in use. Parsing appends at cur_len, so an array that was used
// before has to be cleared first. An allocation has 3 * n + 1 data bytes although max_len says n:
// two digits and a separator for each byte, plus one. The object identifier functions only end in
// failure().
MIB_Array *MIB_Array_malloc(uint32_t n)
{
    // The data area leaves room for the text form written in place by callers.
    size_t bytes = sizeof(MIB_Array) + 3 * static_cast<size_t>(n) + 1;
    MIB_Array *ma = static_cast<MIB_Array *>(malloc(bytes));
    if (!ma)
        failure("Assertion failed", __FILE__, __LINE__, "ma");
    ma->max_len = n;
    ma->cur_len = 0;
    ma->data[0] = 0;
    return ma;
}

MIB_Array *MIB_Array_import(const uint8_t *bytes, uint32_t n)
{
    MIB_Array *ma = MIB_Array_malloc(n);
    if (n)
        memcpy(ma->data, bytes, n);
    ma->cur_len = n;
    return ma;
}

void MIB_Array_clear(MIB_Array *ma)
{
    ma->cur_len = 0;
    memset(ma->data, 0, ma->max_len);
}

int MIB_OctetString_parse(const char *text, MIB_OctetString *ma)
{
    int value = 0;
    int digits = 0;
    bool open = false;
    for (const char *p = text;; p++) {
        bool end = (*p == '\0');
        if (end || *p == ':' || *p == '-') {
            // Empty text and a trailing separator end here without adding a byte. A separator with
            // no digit before it does store a zero, so "1::2" becomes 01 00 02.
            if (end && !open)
                return 0;
            if (ma->cur_len >= ma->max_len)
                return -1;
            ma->data[ma->cur_len++] = static_cast<uint8_t>(value);
            if (end)
                return 0;
            value = 0;
            digits = 0;
            open = false;
            continue;
        }
        int v = hex_digit(*p);
        // A third digit in a group is an error; bytes stored before it stay in the array.
        if (v < 0 || digits == 2)
            return -1;
        value = value * 16 + v;
        digits++;
        open = true;
    }
}

int MIB_OctetString_copy(char *dest, int bufsize, const MIB_OctetString *ma)
{
    SB_ASSERT(bufsize > 0);
    SB_ASSERT(dest);
    SB_ASSERT(ma);
    int len = 0;
    dest[0] = '\0';
    if (bufsize < 3 || ma->cur_len == 0)
        return 0;
    len = snprintf(dest, bufsize, "%02x", ma->data[0]);
    // With bufsize 6, "00" makes len 2 and ":1a" makes it 5; the loop then ends, as 5 is not below
    // 4.
    for (uint32_t i = 1; i < ma->cur_len && len < bufsize - 2; i++) {
        dest[len++] = ':';
        dest[len] = '\0';
        if (len >= bufsize - 2)
            break;
        len += snprintf(dest + len, bufsize - len, "%02x", ma->data[i]);
    }
    return len;
}

int MIB_OctetString_compare(const MIB_OctetString *a, const MIB_OctetString *b)
{
    // Answers 1 for equal, unlike memcmp. A missing string equals an empty one.
    if (!a && !b)
        return 1;
    if (!a)
        return b->cur_len == 0;
    if (!b)
        return a->cur_len == 0;
    return a->max_len == b->max_len && a->cur_len == b->cur_len &&
           memcmp(a->data, b->data, a->cur_len) == 0;
}

void MIB_OctetString_dup(MIB_OctetString *dest, const MIB_OctetString *src)
{
    // dest keeps its own max_len, so a copy in a larger array does not compare equal to its
    // source.
    SB_ASSERT(dest->max_len >= src->cur_len);
    dest->cur_len = src->cur_len;
    memcpy(dest->data, src->data, src->cur_len);
}

int MIB_OID_copy(char *, int, const MIB_OID *)
{
    failure("BUG", __FILE__, __LINE__, "MIB_OID_copy");
}

int MIB_OID_parse(const char *, MIB_OID *)
{
    failure("BUG", __FILE__, __LINE__, "MIB_OID_parse");
}

int MIB_OID_compare(const MIB_OID *, const MIB_OID *)
{
    failure("BUG", __FILE__, __LINE__, "MIB_OID_compare");
}
