// The VLAN access list converters between the text the operator writes and
// the list form the modules keep (layout in vlan_list.h).
#include "sbtd/slots/rm/vlan_list.h"

#include "libhearth/hearth.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int RM_NIBBLE_COUNT_MAX = 15;  // longest range of a 2-byte entry
constexpr int RM_VID_DIGITS = 4;

bool rm_is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads up to four digits at text[*at]; answers the value, 0 with no digit.
int rm_read_vid(const char *text, size_t *at)
{
    int v = 0;
    for (int i = 0; i < RM_VID_DIGITS && rm_is_digit(text[*at]); i++, (*at)++)
        v = v * 10 + (text[*at] - '0');
    return v;
}

// One entry of a list: its first VID and count, and its size in bytes.
struct rm_vid_entry {
    int first;
    int count;
    size_t size;
};

// Decodes the entry at list[at]; false when it is cut, empty, starts at VID
// 0 or reaches past the last VID.
bool rm_entry_at(const uint8_t *list, size_t n, size_t at, rm_vid_entry *e)
{
    if (at + 2 > n)
        return false;
    uint8_t b0 = list[at], b1 = list[at + 1];
    if (b0 >= 0x10) {
        *e = {.first = (b0 & 0x0F) << 8 | b1, .count = b0 >> 4, .size = 2};
    } else {
        if (at + 4 > n)
            return false;
        *e = {.first = b0 << 8 | b1, .count = list[at + 2] << 8 | list[at + 3], .size = 4};
    }
    return e->first >= 1 && e->count >= 1 && e->first + e->count - 1 <= RM_VID_MAX;
}

}  // namespace

int RmAccVidStringToList(uint8_t *list, size_t list_size, const char *text)
{
    size_t len = strnlen(text, RM_VID_TEXT_MAX + 1);
    if (len > RM_VID_TEXT_MAX || strspn(text, "0123456789,-") != len)
        return 0;
    size_t at = 0, out = 0;
    while (at < len) {
        int first = rm_read_vid(text, &at);
        if (first == 0 || first > RM_VID_MAX)
            return 0;
        int count = 1;
        if (text[at] == '-' && rm_is_digit(text[at + 1])) {
            at++;
            int last = rm_read_vid(text, &at);
            if (last <= first || last > RM_VID_MAX)
                return 0;
            count = last - first + 1;
        }
        // A VID ends at a comma or at the end; "1-40950" is no range 1-4095.
        if (text[at] == ',')
            at++;
        else if (text[at] != '\0')
            return 0;
        if (count <= RM_NIBBLE_COUNT_MAX) {
            if (out + 2 > list_size)
                return 0;
            list[out++] = static_cast<uint8_t>(count << 4 | first >> 8);
            list[out++] = static_cast<uint8_t>(first & 0xFF);
        } else {
            if (out + 4 > list_size)
                return 0;
            list[out++] = static_cast<uint8_t>(first >> 8);
            list[out++] = static_cast<uint8_t>(first & 0xFF);
            list[out++] = static_cast<uint8_t>(count >> 8);
            list[out++] = static_cast<uint8_t>(count & 0xFF);
        }
    }
    return static_cast<int>(out);
}

int RmAccVidListtoString(const uint8_t *list, char *text, size_t n, size_t text_size)
{
    if (n == 0)
        return 0;
    if (text_size == 0)
        return -1;
    size_t out = 0;
    for (size_t at = 0; at < n;) {
        rm_vid_entry e;
        if (!rm_entry_at(list, n, at, &e)) {
            text[0] = '\0';
            return -1;
        }
        at += e.size;
        char one[16];
        int w = e.count == 1 ? snprintf(one, sizeof one, "%s%d", out ? "," : "", e.first)
                             : snprintf(one, sizeof one, "%s%d-%d", out ? "," : "", e.first, e.first + e.count - 1);
        // Lists come from modules: what does not fit is cut after the last
        // whole entry.
        if (w < 0 || static_cast<size_t>(w) >= text_size - out) {
            text[out] = '\0';
            sbmlog(LOG_ERR, nullptr, "%s: VID list of %zu bytes cut at byte %zu: no room for its text\n", __func__, n,
                   at - e.size);
            return -1;
        }
        memcpy(text + out, one, static_cast<size_t>(w) + 1);
        out += static_cast<size_t>(w);
    }
    return 0;
}

size_t rm_vid_list_entry(const uint8_t *list, size_t n, size_t at, int *first, int *count)
{
    rm_vid_entry e;
    if (!rm_entry_at(list, n, at, &e))
        return 0;
    *first = e.first;
    *count = e.count;
    return e.size;
}

bool rm_vid_list_has(const uint8_t *list, size_t n, int vid)
{
    rm_vid_entry e;
    for (size_t at = 0; rm_entry_at(list, n, at, &e); at += e.size)
        if (vid >= e.first && vid < e.first + e.count)
            return true;
    return false;
}
