// Values of the schema's leaves: strict readers of text, parsing, range and
// length checks, printing of values and row columns, row initialisation.
#include "libtagtree/location.h"
#include "libtagtree/schema_data.h"
#include "libtagtree/tablecache.h"
#include "libtagtree/tagtree.h"

#include "libhearth/hearth.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Moves leaf values between text, the oid_value slot and the raw field inside a row. The strict
// readers back oid_value_parse_buf, which picks one by the leaf's type, and
// oid_value_data_validate can then check the slot against the leaf's "not set" value, range,
// length and enum. In the other direction field_value views a row's field as a slot, which the
// comparing and printing functions build on, with convert_to_buf adding labels and flags. Rows
// themselves are filled by init_row from the schema's default or "not set" values.
[[noreturn]] void bad_type(uint32_t type)
{
    fprintf(stderr, "Bad ptr type %d\n", static_cast<int>(type));
    failure("BUG", __FILE__, __LINE__, "bad value type");
}

bool is_text(const oid_entry *oe)
{
    return oe->leaf.type == TYPE_String || oe->leaf.type == TYPE_Oid;
}

// A row's place as a value slot.  Rows may come from files, so an inline
// text is measured only up to its column's room: the byte after the text
// still lies in the column, though it may be no terminator.
oid_value field_value(const oid_entry *oe, const void *field)
{
    oid_value v{};
    switch (oe->leaf.type) {
    case TYPE_String:
    case TYPE_Oid:
        // The slot points into the row and owns nothing, so it must not be freed and must not
        // outlive the row. The same holds for the octet string case below.
        v.s_c.ptr = const_cast<char *>(static_cast<const char *>(field));
        v.s_c.len = static_cast<uint32_t>(strnlen(v.s_c.ptr, oe->size > 0 ? oe->size - 1 : 0));
        break;
    case TYPE_OctetString:
        v.os = const_cast<MIB_OctetString *>(static_cast<const MIB_OctetString *>(field));
        break;
    default:
        // Copying bytes avoids any demand on the field's alignment. A leaf without ops gives a
        // zeroed slot.
        if (oe->leaf.ops)
            memcpy(&v, field, oe->leaf.ops->value_size);
        break;
    }
    return v;
}

// What a message may show of a value given as text: never a secret.
const char *shown_text(uint32_t tag, const char *text)
{
    return tag_is_secret(tag) ? SECRET_MASK : text;
}

// Scanning starts at p while the message shows the whole text, so a sign that the caller skipped
// still appears in the log.
bool all_digits(const char *func, const char *text, const char *p)
{
    for (; *p; p++) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            sbmlog(7, nullptr, "%s: '%s' has invalid characters (%c)\n", func, text, *p);
            return false;
        }
    }
    return true;
}

// The shared front of the integer readers: sign and digit checks.
bool check_integer(const char *func, const char *text, int is_signed, size_t max_digits)
{
    const char *p = text;
    // Only a minus sign is let through. A plus sign or leading blanks, which strtoll would accept,
    // fail the digit check below.
    if (*p == '-') {
        if (!is_signed) {
            sbmlog(7, nullptr, "%s: expected %s to be unsigned\n", func, text);
            return false;
        }
        p++;
    }
    if (!all_digits(func, text, p))
        return false;
    // The sign is not counted but leading zeros are: with a limit of 10, "00000000001" is refused
    // although its value is 1.
    if (strlen(p) > max_digits) {
        sbmlog(7, nullptr, "%s: '%s' is too long\n", func, text);
        return false;
    }
    return true;
}

}  // namespace

// For text and octet strings the result points into row, so the caller must not free it or use it
// after the row is gone. The leaf must have an offset of zero or more.
void oid_row_value(const oid_entry *leaf, const void *row, oid_value *out)
{
    *out = field_value(leaf, static_cast<const uint8_t *>(row) + leaf->offset);
}

// ---- strict readers ----------------------------------------------------------------

int buf_to_long(const char *text, uint32_t *out, int is_signed)
{
    // The output is written only on success. A negative number is stored as its 32-bit pattern, so
    // a signed "-1" gives 0xFFFFFFFF.
    if (!text || !check_integer("buf_to_long", text, is_signed, 10))
        return -1;
    // At most 10 digits fit a 64-bit strtoll; the limits are the target's.
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    // Ten digits can still exceed the target: "4294967296" passes the digit check and is refused
    // here, as is "2147483648" when signed.
    bool overflow = errno != 0 || (is_signed ? (v < INT32_MIN || v > INT32_MAX) : v > static_cast<long long>(UINT32_MAX));
    if (overflow) {
        sbmlog(7, nullptr, "%s: '%s' is out of range\n", "buf_to_long", text);
        return -1;
    }
    *out = static_cast<uint32_t>(v);
    return 0;
}

int buf_to_64(const char *text, uint64_t *out, int is_signed)
{
    if (!text || !check_integer("buf_to_64", text, is_signed, 20))
        return -1;
    // Twenty digits is the length of the largest unsigned value, 18446744073709551615. Texts of
    // that length can still overflow, and only errno tells, so it has to be cleared before the
    // conversion.
    errno = 0;
    uint64_t v = is_signed ? static_cast<uint64_t>(strtoll(text, nullptr, 10)) : strtoull(text, nullptr, 10);
    if (errno != 0) {
        sbmlog(7, nullptr, "%s: '%s' is out of range\n", "buf_to_64", text);
        return -1;
    }
    *out = v;
    return 0;
}

int buf_to_inet(const char *text, uint32_t *out)
{
    const char *func = "buf_to_inet";
    if (!text || !isdigit(static_cast<unsigned char>(text[0]))) {
        sbmlog(7, nullptr, "%s: leading character of '%s' (%c) is not a digit\n", func, text ? text : "",
               text ? text[0] : ' ');
        return -1;
    }
    int dots = 0;
    int i = 0;
    for (; i < 16 && text[i]; i++) {
        char c = text[i];
        if (c == '.') {
            // Index i - 1 is valid because the first character is known to be a digit, so a dot is
            // met at index 1 at the earliest.
            if (!isdigit(static_cast<unsigned char>(text[i - 1]))) {
                sbmlog(7, nullptr, "%s: '%s' has two dots in a row\n", func, text);
                return -1;
            }
            dots++;
        } else if (!isdigit(static_cast<unsigned char>(c))) {
            sbmlog(7, nullptr, "%s: '%s' has invalid characters (%c)\n", func, text, c);
            return -1;
        }
    }
    if (text[i] != '\0' || dots != 3) {
        sbmlog(7, nullptr, "%s: '%s' is too long or doesn't have 4 dots\n", func, text);
        return -1;
    }
    in_addr a{};
    if (!inet_aton(text, &a))
        return -1;
    *out = ntohl(a.s_addr);
    return 0;
}

int validate_float(const char *text)
{
    const char *func = "validate_float";
    if (!text)
        return -1;
    // Accepts an optional minus sign followed by "inf" or "infinity" in any case, or by digits
    // with at most one point. Exponents, hexadecimal forms and "nan" are refused. Returns 0 for a
    // good text, so callers treat nonzero as failure.
    const char *p = text;
    if (*p == '-')
        p++;
    if (strcasecmp(p, "infinity") == 0 || strcasecmp(p, "inf") == 0)
        return 0;
    int points = 0;
    // At most 20 characters may follow the sign, since the last pass has to find the terminator to
    // succeed.
    for (int i = 0; i < 21; i++) {
        char c = p[i];
        if (c == '\0')
            return 0;
        if (c == '.') {
            if (++points > 1) {
                sbmlog(7, nullptr, "%s: '%s' has too many decimals\n", func, text);
                return -1;
            }
        } else if (!isdigit(static_cast<unsigned char>(c))) {
            sbmlog(7, nullptr, "%s: '%s' has invalid characters (%c)\n", func, text, c);
            return -1;
        }
    }
    sbmlog(7, nullptr, "%s: '%s' is too long\n", func, text);
    return -1;
}

int buf_to_float(const char *text, float *out)
{
    // Must come before strtof, which would stop quietly at trailing characters and accept
    // exponents and "nan".
    if (validate_float(text))
        return -1;
    errno = 0;
    float f = strtof(text, nullptr);
    if (errno != 0 || std::isnan(f)) {
        sbmlog(7, nullptr, "%s: '%s' is out of range\n", "buf_to_float", text);
        return -1;
    }
    *out = f;
    return 0;
}

int buf_to_double(const char *text, double *out)
{
    if (validate_float(text))
        return -1;
    errno = 0;
    double d = strtod(text, nullptr);
    // The text "inf" converts to infinity without setting errno, so it is accepted here just as in
    // buf_to_float.
    if (errno != 0 || std::isnan(d)) {
        sbmlog(7, nullptr, "%s: '%s' is out of range\n", "buf_to_double", text);
        return -1;
    }
    *out = d;
    return 0;
}

// ---- initial and "not set" values ------------------------------------------------------

const oid_value *oid_initial_value(const oid_entry *leaf, int want_ns)
{
    // Each flag says that the leaf lacks one of the two values, and the other is then given in its
    // place. The pointer refers to the leaf's own value, so callers copy from it and leave it
    // unchanged.
    uint32_t f = leaf->leaf.flags;
    if (want_ns && !(f & LEAF_NO_NS))
        return &leaf->ns;
    if (!want_ns && (f & LEAF_NO_DEFAULT))
        return &leaf->ns;
    return &leaf->def;
}

int oid_value_eq_ns(const oid_entry *leaf, const oid_value *value)
{
    // A leaf with no "not set" value can never match it. A leaf that has one but cannot be
    // compared counts as not set.
    if (leaf->leaf.flags & LEAF_NO_NS)
        return 0;
    if (!leaf->leaf.ops || !leaf->leaf.ops->compare)
        return 1;
    return leaf->leaf.ops->compare(value, &leaf->ns) == 0;
}

int void_data_eq_ns(uint32_t tag, const void *field)
{
    // An unknown tag is reported as not set.
    const oid_entry *oe = leaf_of(tag);
    if (!oe)
        return 1;
    oid_value v = field_value(oe, field);
    // A text that fills its column without a terminator is no "not set"
    // text (those fit their room), and comparing it would read past the column.
    if (is_text(oe) && oe->size > 0 && v.s_c.ptr[v.s_c.len] != '\0')
        return 0;
    return oid_value_eq_ns(oe, &v);
}

// ---- parsing -----------------------------------------------------------------------------

int oid_value_parse_buf(oid_value *value, uint32_t tag, const char *text, int mode, sbuf *msgbuf)
{
    // Success is any result of zero or more: an octet string returns its capacity in bytes, the
    // other types return 0, and failure is -1. Ownership differs too, since a string slot borrows
    // the caller's text while an octet string is a new block that the caller must free. Failure
    // messages go to msgbuf if one is given.
    const oid_entry *oe = leaf_of(tag);
    if (!oe || !text) {
        if (msgbuf)
            sbprintf(msgbuf, "Unknown tag %u\n", tag);
        return -1;
    }
    const char *shown = shown_text(tag, text);
    // The limit applies to the text of every type, not just strings: a leaf of size 16 takes at
    // most 15 characters. Looking at room + 1 characters is enough to detect an excess without
    // measuring a long input to its end.
    size_t room = oe->size > 0 ? oe->size - 1 : 0;
    if (strnlen(text, room + 1) > room) {
        if (msgbuf)
            sbprintf(msgbuf, "%s '%s' is too long, max is %zd characters\n", oe->pname, shown,
                     static_cast<ssize_t>(room));
        return -1;
    }
    uint32_t type = oe->leaf.type;
    switch (type) {
    case TYPE_UInt32:
    case TYPE_Gauge:
    case TYPE_Int32:
    case TYPE_Unsigned:
    case TYPE_IfIndex: {
        // A signed level reads its text back either way.
        bool level = oe->leaf.ops == &oid_unsigned_ops;
        // A level is read as signed only if it starts with a minus, so "-5" and "4294967291" both
        // store 0xFFFFFFFB.
        if (buf_to_long(text, &value->u32, type == TYPE_Int32 || (level && text[0] == '-')) == 0)
            return 0;
        if (msgbuf)
            sbprintf(msgbuf, "Failed to parse %s integer '%s'\n", type == TYPE_Int32 || level ? "signed" : "unsigned",
                     shown);
        return -1;
    }
    case TYPE_Int64:
    case TYPE_UInt64:
        if (buf_to_64(text, &value->u64, type == TYPE_Int64) == 0)
            return 0;
        if (msgbuf)
            sbprintf(msgbuf, "Failed to parse %s uint64_t '%s'\n", type == TYPE_Int64 ? "signed" : "unsigned", shown);
        return -1;
    case TYPE_String:
        // No copy is made: text has to outlive the slot, and the slot must not be cleared with the
        // string operations, which would free the caller's buffer.
        value->s_c.ptr = const_cast<char *>(text);
        value->s_c.len = static_cast<uint32_t>(strlen(text));
        return 0;
    case TYPE_IpAddr:
        if (buf_to_inet(text, &value->u32) == 0)
            return 0;
        if (msgbuf)
            sbprintf(msgbuf, "Failed to parse IP address '%s'\n", shown);
        return -1;
    case TYPE_Enum: {
        // A negative number stands for failure, which is why a numeric text above INT32_MAX is not
        // accepted below. A mode outside the name range and other than ENUM_TEXT_VALUE leaves it
        // at -1 and fails.
        int v = -1;
        if (mode >= ENUM_TEXT_NAME && mode <= ENUM_TEXT_DISPLAY) {
            v = sscan_enum(tag, text, static_cast<int>(strlen(text)), mode);
        } else if (mode == ENUM_TEXT_VALUE) {
            uint32_t u = 0;
            if (buf_to_long(text, &u, 0) == 0 && u <= INT32_MAX)
                v = static_cast<int>(u);
        }
        if (v >= 0) {
            value->u32 = static_cast<uint32_t>(v);
            return 0;
        }
        if (msgbuf)
            sbprintf(msgbuf, "Failed to parse enum '%s'\n", shown);
        return -1;
    }
    case TYPE_OctetString: {
        // The leaf's size counts text characters, three to a byte, so a size of 18 gives a
        // capacity of 6.
        uint32_t cap = oe->size / 3;
        MIB_OctetString *os = MIB_Array_malloc(cap);
        if (MIB_OctetString_parse(text, os) == 0) {
            value->os = os;
            return static_cast<int>(cap);
        }
        // The block has not been handed over yet, so it is released here and value stays as it
        // was.
        free(os);
        if (msgbuf)
            sbprintf(msgbuf, "Failed to parse octet string '%s'\n", shown);
        return -1;
    }
    case TYPE_Float:
        if (buf_to_float(text, &value->f) == 0)
            return 0;
        if (msgbuf)
            sbprintf(msgbuf, "Failed to parse float '%s'\n", shown);
        return -1;
    case TYPE_Invalid:
    case TYPE_Oid:
    case TYPE_Max:
        if (msgbuf)
            sbprintf(msgbuf, "'%s' has unknown type %d\n", shown, static_cast<int>(type));
        return -1;
    }
    return -1;
}

// ---- validation ----------------------------------------------------------------------------

int oid_value_data_validate(uint32_t tag, const oid_value *value)
{
    // Returns 0 if the value may be set, -1 if it is refused, and 1 if the leaf has no compare
    // operation and so nothing was checked.
    const oid_entry *oe = leaf_of(tag);
    if (!oe) {
        // Tags come from callers outside the process: refused, not fatal.
        sbmlog(7, nullptr, "%s: unknown tag %u\n", "oid_value_data_validate", tag);
        return -1;
    }
    const oid_type_ops *ops = oe->leaf.ops;
    if (!ops || !ops->compare)
        return 1;
    const char *name = oe->name;
    uint32_t type = oe->leaf.type;
    // For tags that is_csl_tag_metamib accepts, the "not set" value is refused only on enum and
    // string leaves; for other tags it is refused whatever the type.
    bool ns_counts = !is_csl_tag_metamib(tag) || type == TYPE_Enum || type == TYPE_String;
    if (ns_counts && oid_value_eq_ns(oe, value)) {
        sbmlog(7, nullptr, "%s: cannot set the not supported value", name);
        return -1;
    }
    switch (type) {
    case TYPE_UInt32:
    case TYPE_Gauge:
    case TYPE_Int32:
    case TYPE_Unsigned:
    case TYPE_Int64:
    case TYPE_UInt64:
    case TYPE_IpAddr:
    case TYPE_Enum:
    case TYPE_Float:
    case TYPE_IfIndex:
        // Both bounds are inclusive, and a leaf without a range is not limited here. Comparing
        // through ops keeps signed levels right: with a range of -10 to 10, the bits 0xFFFFFFFB
        // count as -5 and pass.
        if (oe->range) {
            int below = ops->compare(value, &oe->range[0]) < 0;
            int above = ops->compare(value, &oe->range[1]) > 0;
            if (below || above) {
                // Both texts are heap strings owned by this block. Only the value goes through the
                // secret mask; the bound is schema data.
                char *vt = ops->to_text(value);
                char *bt = ops->to_text(&oe->range[below ? 0 : 1]);
                sbmlog(7, nullptr, below ? "%s: %s less than min %s" : "%s: %s greater than max %s", name,
                       shown_text(tag, vt), bt);
                free(vt);
                free(bt);
                return -1;
            }
        }
        break;
    case TYPE_String: {
        size_t len = value->s_c.ptr ? value->s_c.len : 0;
        size_t max = oe->size > 0 ? oe->size - 1 : 0;
        if (len > max) {
            const char *shown = value->s_c.ptr;
            size_t shown_len = len;
            if (tag_is_secret(tag)) {
                shown = SECRET_MASK;
                // This gives the mask's length only while SECRET_MASK is an array or a literal;
                // with a pointer, sizeof would measure the pointer.
                shown_len = sizeof SECRET_MASK - 1;
            }
            sbmlog(7, nullptr, "%s: %.*s too long, max %zd, got %zd", name, static_cast<int>(shown_len), shown,
                   static_cast<ssize_t>(max), static_cast<ssize_t>(len));
            return -1;
        }
        break;
    }
    case TYPE_OctetString: {
        // Same three-to-one rule as in parsing: the size counts text characters, while cur_len
        // counts bytes.
        size_t max = oe->size / 3;
        if (value->os && value->os->cur_len > max) {
            char *vt = ops->to_text(value);
            sbmlog(7, nullptr, "%s: %s too long, max %zd, got %d", name, shown_text(tag, vt), static_cast<ssize_t>(max),
                   static_cast<int>(value->os->cur_len));
            free(vt);
            return -1;
        }
        break;
    }
    case TYPE_Oid:
        break;
    default:
        bad_type(type);
    }
    // Runs after the range check, because a number within range may still have no name.
    // TAG_PORT_PROTO_ADMIN gets the check even without the flag.
    if ((oe->leaf.flags & LEAF_ENUMERATED) || tag == TAG_PORT_PROTO_ADMIN) {
        if (!convert_enum(tag, value->u32, ENUM_TEXT_VALUE)) {
            sbmlog(7, nullptr, "%s: invalid enum '%d'", name, value->i32);
            return -1;
        }
    }
    return 0;
}

// ---- printing --------------------------------------------------------------------------------

int oid_value_data_to_buf(uint32_t tag, char *buf, int size, const oid_value *value, int mode)
{
    if (size <= 0)
        return 0;
    // For an unknown tag the buffer is left untouched, so a caller that gets 0 back cannot count
    // on an empty string there.
    const oid_entry *oe = leaf_of(tag);
    if (!oe)
        return 0;
    size_t room = static_cast<size_t>(size);
    // A text slot may already point at buf. Clearing the first byte would then erase the text
    // before it was printed, so it is left in place and only measured.
    bool self = oe->leaf.type == TYPE_String || oe->leaf.type == TYPE_Oid ? value->s_c.ptr == buf : false;
    if (!self)
        buf[0] = '\0';
    switch (oe->leaf.type) {
    case TYPE_UInt32:
    case TYPE_Int32:
        snprintf(buf, room, "%d", value->i32);
        break;
    case TYPE_Gauge:
    case TYPE_Unsigned:
        snprintf(buf, room, oe->leaf.ops == &oid_unsigned_ops ? "%d" : "%u", value->u32);
        break;
    case TYPE_Int64:
        snprintf(buf, room, "%jd", static_cast<intmax_t>(value->i64));
        break;
    case TYPE_UInt64:
        snprintf(buf, room, "%ju", static_cast<uintmax_t>(value->u64));
        break;
    case TYPE_String:
    case TYPE_Oid:
        if (self)
            return static_cast<int>(strnlen(buf, room));
        // The precision keeps the read within the stored length, since a text viewed inside a row
        // may have no terminator.
        if (value->s_c.ptr)
            snprintf(buf, room, "%.*s", static_cast<int>(value->s_c.len), value->s_c.ptr);
        break;
    case TYPE_IpAddr: {
        uint32_t a = value->u32;
        snprintf(buf, room, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
        break;
    }
    case TYPE_Enum: {
        // A number without a name is still printed, as a plain unsigned value, so the output is
        // not left empty.
        const char *t = convert_enum(tag, value->u32, mode);
        if (t)
            snprintf(buf, room, "%s", t);
        else
            snprintf(buf, room, "%u", value->u32);
        break;
    }
    case TYPE_OctetString:
        if (!value->os)
            failure("Assertion failed", __FILE__, __LINE__, "value->os");
        // The source must not be the output buffer, whose first byte has already been overwritten
        // above.
        if (reinterpret_cast<const char *>(value->os) == buf)
            failure("Assertion failed", __FILE__, __LINE__, "(char *)value->os != buf");
        MIB_OctetString_copy(buf, size, value->os);
        break;
    case TYPE_Float:
        snprintf(buf, room, "%f", static_cast<double>(value->f));
        break;
    case TYPE_IfIndex:
        // Only the display mode turns the index into a location; other modes print the number.
        if (mode == ENUM_TEXT_DISPLAY) {
            location l;
            loc_from_ifindex(&l, value->u32);
            locstrify_csp(&l, buf, size);
        } else {
            snprintf(buf, room, "%d", value->i32);
        }
        break;
    default:
        break;
    }
    // Measures what actually landed in the buffer, because snprintf returns the length the text
    // would have had without truncation.
    return static_cast<int>(strnlen(buf, room));
}

int void_data_to_buf(uint32_t tag, char *buf, int size, const void *field, int mode)
{
    const oid_entry *oe = leaf_of(tag);
    if (!oe || size <= 0)
        return 0;
    if (oe->leaf.type == TYPE_OctetString) {
        // Rows may come from files: the length word is believed only up to
        // the column's room.
        uint32_t cur;
        memcpy(&cur, static_cast<const uint8_t *>(field) + offsetof(MIB_OctetString, cur_len), sizeof cur);
        uint32_t room = oid_row_octet_room(oe);
        oid_value v{};
        // The array made here belongs to this call and is freed once printed. Its length is the
        // smaller of the two limits: a stored length of 40 in a column with room for 32 yields 32
        // bytes.
        v.os = MIB_Array_import(static_cast<const uint8_t *>(field) + offsetof(MIB_OctetString, data),
                                cur < room ? cur : room);
        int n = oid_value_data_to_buf(tag, buf, size, &v, mode);
        free(v.os);
        return n;
    }
    oid_value v = field_value(oe, field);
    return oid_value_data_to_buf(tag, buf, size, &v, mode);
}

int convert_to_buf(uint32_t tag, char *buf, int size, const void *row, uint32_t flags)
{
    // Prints one column of the row as a label, a value or both, as flags ask, and returns the
    // length. A skipped column gives an empty string and 0, while an unknown tag or a leaf without
    // a place in the row gives "N/A".
    if (size <= 0)
        return 0;
    const oid_entry *oe = leaf_of(tag);
    if (!oe) {
        sbmlog(4, nullptr, "%s: failed to xlate tag %d\n", "convert_to_buf", static_cast<int>(tag));
        snprintf(buf, static_cast<size_t>(size), "N/A");
        return static_cast<int>(strlen(buf));
    }
    if (oe->offset < 0) {
        sbmlog(4, nullptr, "%s: no such struct item %s\n", "convert_to_buf", oe->name);
        snprintf(buf, static_cast<size_t>(size), "N/A");
        return static_cast<int>(strlen(buf));
    }
    const uint8_t *r = static_cast<const uint8_t *>(row);
    const void *field = r + oe->offset;
    bool ns = void_data_eq_ns(tag, field);
    buf[0] = '\0';
    if ((flags & PRINT_SKIP_EMPTY_SLOT) && oid_row_table(oe) == TABLE_SLOT) {
        uint32_t slot_type;
        // Drops any column of the row when the word at byte 8 is 3 or less. The offset is fixed
        // here, so a change to the slot row's layout has to be matched in this line.
        memcpy(&slot_type, r + 8, sizeof slot_type);
        if (slot_type <= 3)
            return 0;
    }
    if ((flags & PRINT_SKIP_NS) && ns)
        return 0;
    int len = 0;
    // Counts the terminator's byte as well, so left() > 1 means that at least one more character
    // fits. With a size of 8 and a label of 5 characters, 3 bytes are left, just enough for the ":
    // " separator.
    auto left = [&] { return size - len; };
    if (flags & (PRINT_LABEL_VALUE | PRINT_LABEL)) {
        snprintf(buf, static_cast<size_t>(size), "%s", oe->pname);
        len = static_cast<int>(strlen(buf));
        if ((flags & (PRINT_LABEL_VALUE | PRINT_VALUE)) && left() > 1) {
            snprintf(buf + len, static_cast<size_t>(left()), ": ");
            len += static_cast<int>(strlen(buf + len));
        }
    }
    // Returns before the "N/A" case and without looking at the value flags, so the raw number is
    // printed even for a field that is not set, unless PRINT_SKIP_NS has already dropped it.
    if ((flags & PRINT_RAW) && (oe->leaf.type == TYPE_Enum || oe->leaf.type == TYPE_IfIndex)) {
        uint32_t raw;
        memcpy(&raw, field, sizeof raw);
        if (left() > 1) {
            snprintf(buf + len, static_cast<size_t>(left()), "%u", raw);
            len += static_cast<int>(strlen(buf + len));
        }
        return len;
    }
    if ((flags & (PRINT_LABEL_VALUE | PRINT_VALUE)) && left() > 1) {
        if (ns) {
            snprintf(buf + len, static_cast<size_t>(left()), "N/A");
            len += static_cast<int>(strlen(buf + len));
        } else {
            int n = void_data_to_buf(tag, buf + len, left(), field, ENUM_TEXT_DISPLAY);
            // The separators go into the same buffer, so the room passed is what remains after the
            // digits and the terminator: with 20 bytes left and 7 characters printed, 12 may be
            // added.
            if (n > 0 && (flags & PRINT_COMMAS))
                n += comma_separated(buf + len, left() - n - 1);
            len += n;
        }
    }
    if (len < 0) {
        len = size - 1;
        buf[size - 1] = '\0';
    }
    return len;
}

// ---- rows ------------------------------------------------------------------------------------

void init_row(uint32_t table, void *row, int want_ns)
{
    // Columns marked LEAF_INIT_KEEP, columns with a negative offset and those of TYPE_Oid are not
    // written. They keep whatever the row held before, so a caller with fresh memory has to set
    // them itself.
    SB_ASSERT(row);
    const oid_entry *entry = oidtree_table(table);
    if (!entry)
        failure("Assertion failed", __FILE__, __LINE__, "table");
    uint8_t *r = static_cast<uint8_t *>(row);
    for (const oid_entry *const *c = entry->children; c && *c; c++) {
        const oid_entry *oe = *c;
        if (oe->leaf.flags & LEAF_INIT_KEEP)
            continue;
        if (oe->offset < 0) {
            sbmlog(4, nullptr, "%s: no such struct item %s\n", "init_row", oe->name);
            continue;
        }
        // With both flags set, oid_initial_value would hand back a value that the leaf declares it
        // does not have.
        if ((oe->leaf.flags & LEAF_NO_NS) && (oe->leaf.flags & LEAF_NO_DEFAULT))
            failure("Assertion failed", __FILE__, __LINE__, "!(oe->leaf.flags.no_ns && oe->leaf.flags.no_default)");
        const oid_value *v = oid_initial_value(oe, want_ns);
        uint8_t *field = r + oe->offset;
        switch (oe->leaf.type) {
        case TYPE_String: {
            size_t max = oe->size > 0 ? oe->size - 1 : 0;
            // Bounded by both the stored length and the column: a size of 16 takes at most 15
            // characters, which leaves a byte for the terminator.
            size_t n = v->s_c.ptr ? strnlen(v->s_c.ptr, v->s_c.len < max ? v->s_c.len : max) : 0;
            if (n)
                memcpy(field, v->s_c.ptr, n);
            field[n] = '\0';
            // Bytes between the text's terminator and this last one keep their old contents, so
            // two rows with equal texts may still differ byte by byte.
            if (oe->size > 0)
                field[oe->size - 1] = '\0';
            break;
        }
        case TYPE_OctetString: {
            // Inline octet strings: capacity word, length word, then the bytes.
            const uint32_t room = oid_row_octet_room(oe);
            // A leaf without a value gets the column's full room as capacity and a length of 0.
            // Otherwise the capacity is cut to the room and the length to the capacity, so the
            // header never claims more than the column holds: a capacity of 64 with room for 32 is
            // stored as 32.
            uint32_t cap = v->os ? v->os->max_len : room;
            if (cap > room)
                cap = room;
            uint32_t cur = v->os ? (v->os->cur_len < cap ? v->os->cur_len : cap) : 0;
            memcpy(field + offsetof(MIB_OctetString, cur_len), &cur, 4);
            memcpy(field + offsetof(MIB_OctetString, max_len), &cap, 4);
            if (cur)
                memcpy(field + offsetof(MIB_OctetString, data), v->os->data, cur);
            break;
        }
        case TYPE_Oid:
            break;
        case TYPE_Invalid:
        case TYPE_Max:
            bad_type(oe->leaf.type);
        default:
            if (oe->leaf.type > TYPE_Max)
                bad_type(oe->leaf.type);
            // Copies the leading value_size bytes of the slot, which relies on the numeric members
            // starting at the slot's first byte. The leaf must have ops here.
            memcpy(field, v, oe->leaf.ops->value_size);
            break;
        }
    }
}

// ---- walking -----------------------------------------------------------------------------------

const oid_entry *const *oid_next_child_all(const oid_entry *const *link, const oid_entry *parent)
{
    SB_ASSERT(link);
    if (!*link)
        return nullptr;
    // Moves within the null-terminated child array that link points into.
    if (link[1])
        return link + 1;
    // The metamib children follow the table's own as a second list. Reaching the end of that
    // second list has to stop the walk, otherwise it would start over at its beginning for ever.
    if (is_csl_tag_metamib((*link)->leaf.tag))
        return nullptr;
    return metamib_all_children(parent);
}

// ---- secrets -------------------------------------------------------------------------------------

int tag_is_secret(uint32_t tag)
{
    // A tag missing from secret_tags counts as not secret, so a new secret leaf must be listed
    // there for shown_text to mask it.
    for (unsigned i = 0; i < secret_tag_count; i++)
        if (secret_tags[i] == tag)
            return 1;
    return 0;
}
