// ':'-separated list values of text settings: find and count items, add or
// remove one item and write the list back, and walk the items of the
// current value or of the default list that the current value lacks.
#include "libtoolrpc/toolrpc.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>

namespace {

// Separates items with no escape for it, so an item cannot itself contain a colon.
constexpr char SEPARATOR = ':';

// Copies at most n characters and always terminates the copy; the caller frees it.
char *dup_text(const char *text, size_t n)
{
    char *copy = strndup(text, n);
    SB_ASSERT(copy);
    return copy;
}

// The current text of a list setting, or none when it cannot be read.
char *read_list(const location *loc, uint32_t tag, const char *func)
{
    // Starts null so that a failed read that leaves it untouched comes back as none.
    char *text = nullptr;
    if (rpcGetString(loc, tag, &text, GET_OP_ADMIN) != 0)
        sbmlog(LOG_WARNING, nullptr, "%s: rpcGetString failed", func);
    return text;
}

// Calls fn for the non-empty items of `text` from the last to the first,
// skipping those that `exclude` holds; cuts `text` up on the way.
int walk_items(char *text, const char *exclude, colon_string_fn fn, colon_string_iter *it)
{
    // Cutting at the last separator leaves the rest a terminated string, so no item needs a copy.
    // "a:b::c" gives c, skips the empty item, then gives b and a. The result is the sum of what fn
    // returned.
    int sum = 0;
    for (;;) {
        char *cut = strrchr(text, SEPARATOR);
        const char *item = cut ? cut + 1 : text;
        if (*item && (!exclude || !*exclude || colon_strstr(exclude, item) < 0)) {
            sum += fn(item, it);
            // Only items handed to fn advance the index; skipped ones leave no gap.
            it->index++;
        }
        if (!cut)
            return sum;
        *cut = '\0';
    }
}

void parse_location(location *loc, uint32_t table, const char *text)
{
    if (text)
        locparse(loc, table, text);  // a failure is logged there and leaves the cleared location
    else
        loc_init(loc, table);
}

}  // namespace

// Returns the character offset of a whole item, not its ordinal, or -1. For "b" in "ab:b" the hit
// at 1 is rejected because 'a' precedes it, and the one at 3 is returned.
int colon_strstr(const char *list, const char *item)
{
    if (!list || !*list || !item)
        return -1;
    size_t n = strlen(item);
    // An empty item can match at the terminator, where searching from p + 1 would read past the
    // end.
    for (const char *p = strstr(list, item); p; p = *p ? strstr(p + 1, item) : nullptr) {
        bool starts = p == list || p[-1] == SEPARATOR;
        bool ends = p[n] == '\0' || p[n] == SEPARATOR;
        if (starts && ends)
            return static_cast<int>(p - list);
    }
    return -1;
}

// Counts non-empty items, as walk_items visits them: "a::b:" gives 2.
int colon_string_count(const char *list)
{
    if (!list || !*list)
        return 0;
    int n = list[0] != SEPARATOR;
    for (const char *p = list; *p; p++)
        if (p[0] == SEPARATOR && p[1] && p[1] != SEPARATOR)
            n++;
    return n;
}

// Removing an absent item returns -1 and writes nothing; otherwise the result is that of the
// write. Adding an item already there writes the list back unchanged.
int _rpcAddDelColonString(const location *loc, uint32_t tag, const char *item, int add, const char *fallback)
{
    char *current = read_list(loc, tag, __func__);
    int pos = current && *current ? colon_strstr(current, item) : -1;
    size_t item_len = strlen(item);
    char *list = nullptr;
    if (!add) {
        if (pos < 0) {
            if (current)
                sbmlog(LOG_DEBUG, nullptr, "%s: \"%s\" %s: Can't remove \"%s\" from \"%s\"\n", __func__, loc->text,
                       get_enum_name(tag), item, current);
            else
                sbmlog(LOG_WARNING, nullptr, "%s: \"%s\" %s: Can't remove \"%s\" from nonexistent string\n",
                       __func__, loc->text, get_enum_name(tag), item);
            free(current);
            return -1;
        }
        // Drop the separator before the item, or after it when it is the first.
        size_t len = strlen(current);
        list = static_cast<char *>(malloc(len + 1));
        SB_ASSERT(list);
        const char *rest = current + pos + item_len;
        // Removing "b" from "a:b:c" has pos 2: one character is kept and ":c" follows, giving
        // "a:c". Removing "a" skips the colon of ":b:c" and gives "b:c".
        if (pos > 0) {
            memcpy(list, current, pos - 1);
            strcpy(list + pos - 1, rest);
        } else {
            strcpy(list, *rest == SEPARATOR ? rest + 1 : rest);
        }
        // A trailing separator in the old value can survive the removal: "a:b:" without "b" is
        // "a:" here and becomes "a".
        size_t n = strlen(list);
        if (n && list[n - 1] == SEPARATOR)
            list[n - 1] = '\0';
    } else if (pos >= 0) {
        list = dup_text(current, strlen(current));
    } else if (!current || !*current) {
        list = dup_text(item, item_len);
    } else {
        sbuf sb;
        sbprintf(&sb, "%s%c%s", current, SEPARATOR, item);
        // The list takes over the buffer, which is freed after the write, so sb is not released
        // here.
        list = sb.buf;
    }

    int result;
    // An emptied list is not stored as such: the fallback replaces it, or else the default is
    // restored.
    if (*list)
        result = rpcSetString_verbose(loc, tag, list, static_cast<int>(strlen(list)), SET_OP_COMMIT, nullptr);
    else if (fallback)
        result = rpcSetString_verbose(loc, tag, fallback, static_cast<int>(strlen(fallback)), SET_OP_COMMIT, nullptr);
    else
        result = rpcSetString_verbose(loc, tag, "", 0, SET_OP_RESTORE_DEFAULT, nullptr);
    free(list);
    free(current);
    return result;
}

int rpcAddDelColonString(const location *loc, uint32_t tag, const char *item, int add)
{
    return _rpcAddDelColonString(loc, tag, item, add, nullptr);
}

int rpcDelColonString(const location *loc, uint32_t tag, const char *item, const char *fallback)
{
    return _rpcAddDelColonString(loc, tag, item, 0, fallback);
}

int rpcForeachColonString(const char *loc_text, uint32_t table, uint32_t tag, colon_string_fn fn, void *arg)
{
    location loc;
    parse_location(&loc, table, loc_text);
    char *current = read_list(&loc, tag, __func__);
    if (!current)
        return 0;
    // Counted before the walk, which cuts the text up.
    colon_string_iter it = {0, colon_string_count(current), tag, arg};
    int sum = walk_items(current, nullptr, fn, &it);
    free(current);
    return sum;
}

int rpcForeachColonStringNo(const char *loc_text, uint32_t table, uint32_t tag, colon_string_fn fn, void *arg)
{
    const oid_entry *oe = oidtree_csl(tag);
    if (!oe) {
        sbmlog(LOG_ERR, nullptr, "%s: no leaf for tag %u\n", __func__, static_cast<unsigned>(tag));
        return 0;
    }
    if (oe->leaf.flags & LEAF_NO_DEFAULT)
        return 0;
    SB_ASSERT(oe->leaf.type == TYPE_String);
    // The walk writes into its text, so it gets a private, terminated copy of the default.
    char *defaults = oe->def.s_c.ptr ? dup_text(oe->def.s_c.ptr, oe->def.s_c.len) : dup_text("", 0);
    location loc;
    parse_location(&loc, table, loc_text);
    char *current = read_list(&loc, tag, __func__);
    // The total includes defaults that the current value holds, so fn may run fewer times than it
    // says.
    colon_string_iter it = {0, colon_string_count(defaults), tag, arg};
    // With no readable current value nothing is excluded, and every non-empty default item is
    // walked.
    int sum = walk_items(defaults, current, fn, &it);
    free(defaults);
    free(current);
    return sum;
}
