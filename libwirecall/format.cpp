// Building and taking apart values with format strings.
#include "libwirecall/wire_internal.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

// ---- build ---------------------------------------------------------------------------

static xmlrpc_value *scalar(xmlrpc_env *env, int type, const void *bytes, uint32_t len)
{
    xmlrpc_value *v = value_new(env, type, len);
    // A zero length copies nothing, because bytes may then be null ('6' accepts null data of
    // length 0) and memcpy must not be given a null pointer.
    if (v && len)
        memcpy(value_payload(v), bytes, len);
    return v;
}

static xmlrpc_value *build_one_value(xmlrpc_env *env, const char **fmt, va_list *ap);

// Items of the array whose format follows its "(": each letter and each
// nested group counts one, up to the closing ")".
static uint32_t count_items(const char *fmt)
{
    // For "(s(ii)V)" the scan starts at "s(ii)V)": s, the inner group and V make 3, while the two
    // i's sit at depth 1 and are not counted.
    uint32_t n = 0;
    for (int depth = 0; *fmt && !(depth == 0 && *fmt == ')'); fmt++) {
        if (*fmt == '(' || *fmt == '{') {
            n += depth == 0;
            depth++;
        } else if (*fmt == ')' || *fmt == '}') {
            depth--;
        } else if (depth == 0) {
            n++;
        }
    }
    return n;
}

// Enters with the format just past "(" and leaves it just past ")". An item that fails ends the
// loop, and the partly filled array is still returned so that build_one_value can release it when
// it sees the fault.
static xmlrpc_value *build_array(xmlrpc_env *env, const char **fmt, va_list *ap)
{
    xmlrpc_value *array = value_new_container(env, XMLRPC_TYPE_ARRAY, count_items(*fmt));
    if (!array)
        return nullptr;
    while (**fmt && **fmt != ')') {
        xmlrpc_value *item = build_one_value(env, fmt, ap);
        if (!item)
            break;
        value_adopt(env, array, item);
        if (env->fault_occurred)
            break;
    }
    if (**fmt == ')')
        (*fmt)++;
    return array;
}

// The format may not end before the closing brace.
static bool struct_ends(xmlrpc_env *env, const char *fmt)
{
    if (*fmt)
        return false;
    FAULT(env, "Unexpected EOF!");
    return true;
}

// Keys and members are adopted alternately, so keys land at even indexes and their members at the
// odd ones after them; struct_member steps through the items in twos on that basis. As with
// arrays, a partly built structure goes back to build_one_value for release.
static xmlrpc_value *build_struct(xmlrpc_env *env, const char **fmt, va_list *ap)
{
    xmlrpc_value *st = value_new(env, XMLRPC_TYPE_STRUCT, 0);
    if (!st)
        return nullptr;
    if (**fmt == '}') {
        (*fmt)++;
        return st;
    }
    while (!env->fault_occurred) {
        if (struct_ends(env, *fmt))
            break;
        xmlrpc_value *key = build_one_value(env, fmt, ap);
        if (!key)
            break;
        value_adopt(env, st, key);
        if (env->fault_occurred)
            break;
        if (**fmt != ':') {
            FAULT(env, "Missing ':' after structure key in format");
            break;
        }
        (*fmt)++;
        if (struct_ends(env, *fmt))
            break;
        xmlrpc_value *member = build_one_value(env, fmt, ap);
        if (!member)
            break;
        value_adopt(env, st, member);
        if (env->fault_occurred)
            break;
        if (struct_ends(env, *fmt))
            break;
        char c = **fmt;
        (*fmt)++;
        // A comma commits the format to another key: in "{s:i,}" the brace is read as the start of
        // a key and faults as a bad format character.
        if (c == '}')
            break;
        if (c != ',') {
            FAULT(env, "Unknown character '%c' in structure format (expecting either , or })", c);
            break;
        }
    }
    return st;
}

// Consumes one format item and the arguments it needs, recursing for groups. The format position
// and the argument list are passed by pointer so that every nesting level advances the same ones.
// The caller owns the reference it gets back.
static xmlrpc_value *build_one_value(xmlrpc_env *env, const char **fmt, va_list *ap)
{
    if (env->fault_occurred)
        return nullptr;
    char c = *(*fmt)++;
    xmlrpc_value *v = nullptr;
    switch (c) {
    // A boolean is stored as an ordinary integer, so 'b' and 'i' are interchangeable on both sides
    // and the value is not reduced to 0 or 1.
    case 'i':
    case 'b': {
        uint8_t bytes[4];
        put_be32(bytes, static_cast<uint32_t>(va_arg(*ap, int)));
        v = scalar(env, XMLRPC_TYPE_INT, bytes, 4);
        break;
    }
    case 'd': {
        char text[32];
        // Hexadecimal notation keeps every bit of a finite double. The longest such text, like
        // -0x1.fffffffffffffp-1022, has 24 characters and fits the buffer; the added 1 stores the
        // terminating zero that strtod needs when parsing.
        int n = snprintf(text, sizeof text, "%a", va_arg(*ap, double));
        v = scalar(env, XMLRPC_TYPE_DOUBLE, text, static_cast<uint32_t>(n) + 1);
        break;
    }
    case 's': {
        const char *s = va_arg(*ap, const char *);
        if (!s) {
            FAULT(env, "NULL string");
            return nullptr;
        }
        v = scalar(env, XMLRPC_TYPE_STRING, s, static_cast<uint32_t>(strlen(s) + 1));
        break;
    }
    case '6': {
        const void *data = va_arg(*ap, const void *);
        // The length is read as a size_t, so callers must pass exactly that type and not a plain
        // int.
        size_t len = va_arg(*ap, size_t);
        if (!data && len) {
            FAULT(env, "NULL data");
            return nullptr;
        }
        // The length is narrowed to 32 bits below: without this limit, 4 GiB plus 5 bytes would be
        // stored as 5. Subtracting the header size also leaves room to add it without wrapping.
        if (len > UINT32_MAX - sizeof(xmlrpc_value)) {
            FAULT(env, "out of memory while allocated %d bytes for a %s\n", -1, "data");
            return nullptr;
        }
        v = scalar(env, XMLRPC_TYPE_BASE64, data, static_cast<uint32_t>(len));
        break;
    }
    case 'l':
    case 'L': {
        uint8_t bytes[8];
        put_be64(bytes, c == 'l' ? va_arg(*ap, uint64_t) : static_cast<uint64_t>(va_arg(*ap, int64_t)));
        v = scalar(env, c == 'l' ? XMLRPC_TYPE_UINT64 : XMLRPC_TYPE_INT64, bytes, 8);
        break;
    }
    case 'V':
        v = va_arg(*ap, xmlrpc_value *);
        if (!v) {
            FAULT(env, "NULL value");
            return nullptr;
        }
        // The value is shared, not copied. The extra reference belongs to the result being built,
        // so the caller keeps its own and must still release it, as xmlrpc_client_call does with
        // its params.
        xmlrpc_INCREF(v);
        break;
    case '(':
        v = build_array(env, fmt, ap);
        break;
    case '{':
        v = build_struct(env, fmt, ap);
        break;
    default:
        if (c == '\0')
            (*fmt)--;  // never step past the end
        FAULT(env, "Bad format character '%c'", c);
        return nullptr;
    }
    // Releases containers that were cut short by a fault further in, so no partly built value
    // leaves this function.
    if (v && env->fault_occurred) {
        xmlrpc_DECREF(v);
        return nullptr;
    }
    return v;
}

xmlrpc_value *xmlrpc_build_value_va(xmlrpc_env *env, const char *fmt, va_list ap)
{
    if (env->fault_occurred)
        return nullptr;
    va_list cp;
    // A va_list parameter may have decayed to a pointer, so its address is not reliably a va_list
    // pointer. The local copy has the real type and can be handed down by address; the caller
    // still ends its own list.
    va_copy(cp, ap);
    const char *p = fmt;
    xmlrpc_value *v = build_one_value(env, &p, &cp);
    va_end(cp);
    // Only one top-level item is allowed: "ii" builds the first integer, finds the second i left
    // over, and drops what it built.
    if (v && *p != '\0') {
        FAULT(env, "You need to group things in an array or structure!");
        xmlrpc_DECREF(v);
        v = nullptr;
    }
    return v;
}

xmlrpc_value *xmlrpc_build_value(xmlrpc_env *env, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    xmlrpc_value *v = xmlrpc_build_value_va(env, fmt, ap);
    va_end(ap);
    return v;
}

// ---- parse ---------------------------------------------------------------------------

static bool expect_type(xmlrpc_env *env, const xmlrpc_value *v, int type)
{
    if (xmlrpc_value_type(v) == type)
        return true;
    FAULT(env, "Expected a %s, got a %s\n", xmlrpc_type_name(type), xmlrpc_type_name(xmlrpc_value_type(v)));
    return false;
}

static void parse_one_value(xmlrpc_env *env, xmlrpc_value *v, const char **fmt, va_list *ap);

// Walks the format and the entries in step. Outputs are stored as the walk proceeds, so "(bsV)"
// against two entries fills the first two outputs before it faults on the third; callers must
// check the fault before trusting any output.
static void parse_array(xmlrpc_env *env, xmlrpc_value *v, const char **fmt, va_list *ap)
{
    if (!expect_type(env, v, XMLRPC_TYPE_ARRAY))
        return;
    uint32_t i = 0;
    while (!env->fault_occurred) {
        char c = **fmt;
        if (c == '\0') {
            FAULT(env, "Unexpected end of format string while parsing array");
            return;
        }
        if (c == ')') {
            // With three entries, "(s)" arrives here with i at 1 and faults, whereas "(s*)" takes
            // the first entry and ignores the other two.
            if (i < v->count) {
                FAULT(env, "There are more array entries then you asked for. Add a '*' if you want to ignore them.");
                return;
            }
            (*fmt)++;
            return;
        }
        if (c == '*') {
            (*fmt)++;
            if (**fmt != ')') {
                FAULT(env, "Expected ')' in format near '%s'", *fmt);
                return;
            }
            (*fmt)++;
            return;
        }
        if (i >= v->count) {
            FAULT(env, "You asked for more array entries then I have (I only have %d entries!)",
                  static_cast<int>(v->count));
            return;
        }
        parse_one_value(env, v->items[i++], fmt, ap);
    }
}

// Linear search in which the first of several equal keys wins. Each key is type-checked as it is
// reached, so a key that is not a string faults only if it comes before the match. The member
// returned is borrowed from the structure.
static xmlrpc_value *struct_member(xmlrpc_env *env, xmlrpc_value *st, const char *key)
{
    WQ_DEBUG(2, "looking for %s\n", key);
    for (uint32_t i = 0; i < st->count; i += 2) {
        xmlrpc_value *k = st->items[i];
        if (!expect_type(env, k, XMLRPC_TYPE_STRING))
            return nullptr;
        // With a count of 3, the key at index 2 has no partner; checking before the comparison
        // keeps items[i + 1] within the array.
        if (i + 1 >= st->count) {
            FAULT(env, "Odd number of member/value pairs in structure!");
            return nullptr;
        }
        if (strcmp(reinterpret_cast<const char *>(xmlrpc_value_payload(k)), key) == 0)
            return st->items[i + 1];
    }
    FAULT(env, "Member '%s' not found in structure!", key);
    return nullptr;
}

// Accepts only formats that end in ",*}", such as "{s:i,*}", so members nobody asked for are
// always ignored. For each member the arguments are the key name, which is an input, followed by
// the output pointers its format needs.
static void parse_struct(xmlrpc_env *env, xmlrpc_value *v, const char **fmt, va_list *ap)
{
    if (!expect_type(env, v, XMLRPC_TYPE_STRUCT))
        return;
    while (!env->fault_occurred) {
        char c = **fmt;
        if (c == '*') {
            (*fmt)++;
            if (**fmt != '}') {
                FAULT(env, "Structure did not end with '}'");
                return;
            }
            (*fmt)++;
            return;
        }
        if (c == '}' || c == '\0') {
            FAULT(env, "Structure did not end with '*'");
            return;
        }
        if (c != 's') {
            FAULT(env, "Unknown key format character '%c' (expecting 's')", c);
            return;
        }
        (*fmt)++;
        if (**fmt != ':') {
            FAULT(env, "Expected ':' after key format character, got '%c'", **fmt);
            return;
        }
        (*fmt)++;
        if (**fmt == '\0') {
            FAULT(env, "Unexpected EOF after ':'");
            return;
        }
        const char *key = va_arg(*ap, const char *);
        if (!key) {
            FAULT(env, "NULL key string");
            return;
        }
        xmlrpc_value *member = struct_member(env, v, key);
        if (!member)
            return;
        parse_one_value(env, member, fmt, ap);
        if (env->fault_occurred)
            return;
        // The comma is required even after the last member, since '*' must follow: "{s:i}" faults
        // here, while "{}" and "{s:i,}" are caught at the top of the loop.
        if (**fmt != ',') {
            FAULT(env, "Expected ',' got '%c'", **fmt);
            return;
        }
        (*fmt)++;
    }
}

template <typename T>
static T *out_arg(xmlrpc_env *env, va_list *ap, const char *what)
{
    T *p = va_arg(*ap, T *);
    if (!p)
        FAULT(env, "%s", what);
    return p;
}

// Takes apart one value according to one format item. Strings, data and values are handed out as
// pointers into v without an added reference, so they last only while v does; make_call therefore
// takes its own reference to the result before releasing the reply.
static void parse_one_value(xmlrpc_env *env, xmlrpc_value *v, const char **fmt, va_list *ap)
{
    if (env->fault_occurred)
        return;
    char c = *(*fmt)++;
    const uint8_t *payload = xmlrpc_value_payload(v);
    switch (c) {
    case 's':
        if (expect_type(env, v, XMLRPC_TYPE_STRING))
            if (auto **out = out_arg<const char *>(env, ap, "NULL string"))
                *out = reinterpret_cast<const char *>(payload);
        break;
    case 'i':
    case 'b':
        if (expect_type(env, v, XMLRPC_TYPE_INT))
            if (auto *out = out_arg<int>(env, ap, "NULL integer pointer"))
                *out = static_cast<int32_t>(get_be32(payload));
        break;
    case 'd':
        if (expect_type(env, v, XMLRPC_TYPE_DOUBLE)) {
            if (auto *out = out_arg<double>(env, ap, "NULL double pointer")) {
                const char *text = reinterpret_cast<const char *>(payload);
                char *end = nullptr;
                double d = strtod(text, &end);
                // The whole text must be a number: empty text leaves end at the start, "1.5x"
                // leaves it at the x, and both fault without touching the output.
                if (end == text || *end != '\0')
                    FAULT(env, "Unable to grok double value '%s'", text);
                else
                    *out = d;
            }
        }
        break;
    case '6':
        if (expect_type(env, v, XMLRPC_TYPE_BASE64)) {
            auto **data = out_arg<const void *>(env, ap, "NULL data");
            // The length pointer is fetched only after a usable data pointer, and nothing is
            // written until both are known, so the pair is set together or not at all.
            auto *len = data ? out_arg<size_t>(env, ap, "NULL length") : nullptr;
            if (data && len) {
                *data = payload;
                *len = xmlrpc_value_length(v);
            }
        }
        break;
    case 'l':
        if (expect_type(env, v, XMLRPC_TYPE_UINT64))
            if (auto *out = out_arg<uint64_t>(env, ap, "NULL integer pointer"))
                *out = get_be64(payload);
        break;
    case 'L':
        if (expect_type(env, v, XMLRPC_TYPE_INT64))
            if (auto *out = out_arg<int64_t>(env, ap, "NULL integer pointer"))
                *out = static_cast<int64_t>(get_be64(payload));
        break;
    // 'A' hands over the array itself for the caller to walk, after checking its type; 'V' does
    // the same for a value of any type.
    case 'A':
        if (expect_type(env, v, XMLRPC_TYPE_ARRAY))
            if (auto **out = out_arg<xmlrpc_value *>(env, ap, "NULL value"))
                *out = v;
        break;
    case 'V':
        if (auto **out = out_arg<xmlrpc_value *>(env, ap, "NULL value"))
            *out = v;
        break;
    case '(':
        parse_array(env, v, fmt, ap);
        break;
    case '{':
        parse_struct(env, v, fmt, ap);
        break;
    default:
        // Steps back onto the terminator so that the format position never points past the end of
        // the string.
        if (c == '\0')
            (*fmt)--;
        FAULT(env, "Bad format character '%c'", c);
        break;
    }
}

void xmlrpc_parse_value_va(xmlrpc_env *env, xmlrpc_value *value, const char *fmt, va_list ap)
{
    if (env->fault_occurred)
        return;
    WQ_DEBUG(2, "Parsing %s\n", fmt);
    va_list cp;
    va_copy(cp, ap);
    const char *p = fmt;
    parse_one_value(env, value, &p, &cp);
    va_end(cp);
    // This check runs after the item was parsed, so with a format like "ii" the first output has
    // already been written when the fault is raised.
    if (!env->fault_occurred && *p != '\0')
        FAULT(env, "You need to group things in an array or structure!");
}

void xmlrpc_parse_value(xmlrpc_env *env, xmlrpc_value *value, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    xmlrpc_parse_value_va(env, value, fmt, ap);
    va_end(ap);
}
