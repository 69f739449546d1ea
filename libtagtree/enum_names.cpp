// Names of tags and the texts of enumerated values.
#include "libtagtree/schema_data.h"
#include "libtagtree/tagtree.h"

#include "libhearth/hearth.h"

#include <cstdio>
#include <cstring>

namespace {

// Stands in for a name when a tag has no entry: logs it and prints the number into the caller's
// buffer. The longest result, "(-2147483648)", takes 14 bytes with its terminator and fits the 16
// that the callers provide.
const char *unknown_tag(const char *func, uint32_t tag, char *buf, size_t size)
{
    sbmlog(3, nullptr, "%s: unknown tag %d\n", func, static_cast<int>(tag));
    snprintf(buf, size, "(%d)", static_cast<int>(tag));
    return buf;
}

// An entry's text in a text mode; empty texts count as absent.
const char *enum_text(const oid_enum *e, int mode)
{
    const char *t = nullptr;
    // A mode outside these four leaves the text null, so the callers see it as having no text.
    switch (mode) {
    case ENUM_TEXT_NAME:
        t = e->name;
        break;
    case ENUM_TEXT_ALIAS:
        t = e->alias;
        break;
    case ENUM_TEXT_DISPLAY:
        t = e->display;
        break;
    case ENUM_TEXT_VALUE:
        t = e->value_text;
        break;
    }
    return (t && *t) ? t : nullptr;
}

}  // namespace

const char *get_enum_name(uint32_t tag)
{
    // One buffer per thread: the text for an unknown tag lasts until the same thread asks here for
    // another unknown tag.
    static thread_local char buf[16];
    const oid_entry *oe = leaf_of(tag);
    return oe ? oe->name : unknown_tag("get_enum_name", tag, buf, sizeof buf);
}

const char *get_enum_pname(uint32_t tag)
{
    // Separate from the buffer of get_enum_name, so both results for an unknown tag can be used in
    // one statement.
    static thread_local char buf[16];
    const oid_entry *oe = leaf_of(tag);
    return oe ? oe->pname : unknown_tag("get_enum_pname", tag, buf, sizeof buf);
}

// Returns the entry's index, which is the enum's value, or -1 when nothing matches. The tag must
// have enum entries.
int sscan_enum(uint32_t tag, const char *text, int n, int mode)
{
    const oid_entry *oe = oidtree_csl(tag);
    SB_ASSERT(oe);
    SB_ASSERT(oe->leaf.enums);
    SB_ASSERT(oe->leaf.enum_count>0);  // the stop text is fixed
    if (!text)
        return -1;
    for (uint32_t v = 0; v < oe->leaf.enum_count; v++) {
        const char *t = enum_text(&oe->leaf.enums[v], mode);
        if (!t)
            continue;
        // With n > 0 only the first n characters count, so "en" with n = 2 matches "enabled", and
        // the lowest value wins if several fit. Otherwise the whole text must be equal, including
        // case.
        if (n > 0 ? strncmp(t, text, n) == 0 : strcmp(t, text) == 0)
            return static_cast<int>(v);
    }
    return -1;
}

const char *convert_enum(uint32_t tag, uint32_t value, int mode)
{
    // These tags get their texts from functions of their own, so they are handled before the entry
    // is looked up.
    if (tag == TAG_SYS_TIME_ZONE)
        return timezone_convert_enum(value, mode);
    if (tag == TAG_PORT_PROTO_ADMIN || tag == TAG_PORT_PROTO_OPER)
        return protocol_convert_enum(value, mode);
    const oid_entry *oe = oidtree_csl(tag);
    SB_ASSERT(oe);
    if (!oe->leaf.enums)
        return nullptr;
    SB_ASSERT(oe->leaf.enum_count>0);  // the stop text is fixed
    // The value indexes the array directly: with 3 entries, 0 to 2 are valid and 3 gives null.
    if (value >= oe->leaf.enum_count)
        return nullptr;
    return enum_text(&oe->leaf.enums[value], mode);
}
