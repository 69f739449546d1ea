// The TLV image of the identification EEPROM.  Every read of the area goes
// through one walk that checks each item's tag, bounds and checksum, so a
// damaged EEPROM hides the items from the damage on and is never read past.
#include "sbtd/firmware/tlv-eeprom.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <syslog.h>

#include <cstring>

namespace {

constexpr const char *SRC = "tlv-eeprom";
constexpr size_t TLV_ITEM_HEAD = 3;  // csum, tag, len
constexpr size_t TLV_ITEM_CSUM = 0;
constexpr size_t TLV_ITEM_TAG = 1;
constexpr size_t TLV_ITEM_LEN = 2;
constexpr int TLV_FIXED_MACS = 2;  // tag 1 indexes served by the fixed fields
constexpr int TLV_FIXED_SERIALS = 1;
constexpr size_t TLV_VLAN_SIZE = 2;
constexpr uint8_t TLV_ERASED = 0xFF;
constexpr int TLV_TAG_MAX = TLV_TAG_VLAN;

const char *const tlv_names[] = {"Unknown", "Mac address", "Serial number", "Slot model", "Assembly number",
                                 "MAPS VLAN Id"};

// The value answered for an absent item: the empty text and the number 0.
const char tlv_empty[8] = {};

constexpr size_t AREA = TLV_AREA_SIZE;

uint8_t tlv_item_sum(const uint8_t *item)
{
    unsigned sum = item[TLV_ITEM_TAG] + item[TLV_ITEM_LEN];
    for (unsigned i = 0; i < item[TLV_ITEM_LEN]; i++)
        sum += item[TLV_ITEM_HEAD + i];
    return static_cast<uint8_t>(sum);
}

bool tlv_is_text(int tag)
{
    return tag == TLV_TAG_SERIAL || tag == TLV_TAG_MODEL || tag == TLV_TAG_ASSEMBLY;
}

// The walk: the area offset of the index-th item of tag, or of the end of
// the list (tag TLV_TAG_END); -1 when not found or the area is damaged
// (logged).
int eeprom_find_tlv(const uint8_t *area, int tag, int index)
{
    static const char *const name = "eeprom_find_tlv";
    int counts[TLV_TAG_MAX + 1] = {};
    int items = 0;
    size_t at = 0;
    for (;;) {
        int t = area[at + TLV_ITEM_TAG];
        if (t == TLV_TAG_END)
            return tag == TLV_TAG_END ? static_cast<int>(at) : -1;
        if (t < TLV_TAG_MAC || t > TLV_TAG_MAX) {
            sbmlog(LOG_ERR, nullptr, "%s: invalid tag %d\n", name, t);
            return -1;
        }
        size_t end = at + TLV_ITEM_HEAD;
        if (end <= AREA)
            end += area[at + TLV_ITEM_LEN];
        if (end > AREA) {
            sbmlog(LOG_ERR, nullptr, "%s: %d[%d]: item %d %d>%zu\n", name, t, counts[t], items,
                   static_cast<int>(end), AREA);
            return -1;
        }
        uint8_t sum = tlv_item_sum(area + at);
        if (sum != area[at + TLV_ITEM_CSUM]) {
            sbmlog(LOG_ERR, nullptr, "%s: %d[%d] (s): item %d csum %d!=%d\n", name, t, counts[t], items, sum,
                   area[at + TLV_ITEM_CSUM]);
            mlog_hexdump(name, area + at, static_cast<int>(end - at));
            return -1;
        }
        if (t == tag) {
            if (counts[t] == index)
                return static_cast<int>(at);
        }
        counts[t]++;
        items++;
        // The next item's tag byte must lie inside the area.
        if (end + TLV_ITEM_TAG >= AREA) {
            sbmlog(LOG_ERR, nullptr, "%s: item %d overflow %d>%zu\n", name, items,
                   static_cast<int>(end + TLV_ITEM_TAG), AREA);
            return -1;
        }
        at = end;
    }
}

bool tlv_has_area(const uint8_t *image)
{
    return get_be16(image + TLV_OFF_MARKER) == TLV_MARKER;
}

// The item (tag, index) of the TLV area, or none.
const uint8_t *tlv_item(const uint8_t *image, int tag, int index)
{
    if (!tlv_has_area(image))
        return nullptr;
    const uint8_t *area = image + TLV_OFF_AREA;
    int at = eeprom_find_tlv(area, tag, index);
    return at < 0 ? nullptr : area + at;
}

bool tlv_mac_absent(const uint8_t *mac)
{
    return mac[0] == TLV_ERASED || iszero(mac, TLV_MAC_SIZE);
}

// Copies a text of n characters into out (len bytes), cut and terminated.
void tlv_copy_text(char *out, int len, const uint8_t *text, size_t n)
{
    size_t room = static_cast<size_t>(len) - 1;
    size_t k = n < room ? n : room;
    memcpy(out, text, k);
    out[k] = '\0';
}

int tlv_get_tlv(const uint8_t *image, int tag, int index, void *out, int len)
{
    const uint8_t *item = tlv_item(image, tag, index);
    if (!item)
        return 0;
    int ilen = item[TLV_ITEM_LEN];
    const uint8_t *value = item + TLV_ITEM_HEAD;
    if (tag == TLV_TAG_MAC) {
        if (len != static_cast<int>(TLV_MAC_SIZE) || ilen != static_cast<int>(TLV_MAC_SIZE)) {
            sbmlog(LOG_ERR, nullptr, "eeprom_get_tlv %d[%d] (mac): len %d or tlv->len %d !=6\n", TLV_TAG_MAC,
                   index, len, ilen);
            return 0;
        }
        memcpy(out, value, TLV_MAC_SIZE);
        return static_cast<int>(TLV_MAC_SIZE);
    }
    if (tag == TLV_TAG_VLAN) {
        if (len != static_cast<int>(TLV_VLAN_SIZE) || ilen != static_cast<int>(TLV_VLAN_SIZE)) {
            sbmlog(LOG_ERR, nullptr, "eeprom_get_tlv %d[%d] (MAPS VlanId): len %d or tlv->len %d !=2\n",
                   TLV_TAG_VLAN, index, len, ilen);
            return 0;
        }
        uint16_t vlan = get_be16(value);
        memcpy(out, &vlan, sizeof vlan);
        return static_cast<int>(TLV_VLAN_SIZE);
    }
    if (len <= 0)
        return 0;
    size_t n = strnlen(reinterpret_cast<const char *>(value), static_cast<size_t>(ilen));
    tlv_copy_text(static_cast<char *>(out), len, value, n);
    return static_cast<int>(n) + 1;
}

int tlv_add_tlv(uint8_t *image, int tag, int index, const void *value, int len)
{
    uint8_t *area = image + TLV_OFF_AREA;
    if (tlv_item(image, tag, index)) {
        sbmlog(LOG_ERR, nullptr, "eeprom_add_tlv: %d,%d already exists\n", tag, index);
        return -1;
    }
    int end = eeprom_find_tlv(area, TLV_TAG_END, 0);
    if (end < 0) {
        sbmlog(LOG_ERR, nullptr, "eeprom_add_tlv: can't find end of TLV area\n");
        return -1;
    }
    // The item must end so that the byte after it, which ends the list, lies
    // inside the area too; otherwise the next walk fails on it.
    if (len < 0 || static_cast<size_t>(end) + TLV_ITEM_HEAD + static_cast<size_t>(len) + TLV_ITEM_TAG >= AREA) {
        sbmlog(LOG_ERR, nullptr, "eeprom_add_tlv: tried to write past end of TLV area (%ld+%d+2>%zu)\n",
               static_cast<long>(end), len, AREA);
        return -1;
    }
    uint8_t *item = area + end;
    uint8_t *v = item + TLV_ITEM_HEAD;
    size_t text_len = 0;
    int result;
    if (tag == TLV_TAG_VLAN) {
        if (len != static_cast<int>(TLV_VLAN_SIZE)) {
            sbmlog(LOG_ERR, nullptr, "eeprom_set_tlv %d[%d] (MAPS VLAN Id): len %d!=2\n", TLV_TAG_VLAN, index, len);
            return 0;
        }
        result = static_cast<int>(TLV_VLAN_SIZE);
    } else if (tag == TLV_TAG_MAC) {
        result = static_cast<int>(TLV_MAC_SIZE);
    } else {
        text_len = strnlen(static_cast<const char *>(value), static_cast<size_t>(len));
        SB_ASSERT_TEXT(text_len + 1 <= static_cast<size_t>(len), "strnlen(v->string, len)+1==new_tlv->len");
        result = static_cast<int>(text_len) + 1;
    }
    // The list ends at the erased bytes after the new item, which the add
    // does not write.  EEPROM contents come from outside: a stale tail there
    // would join the list or lose its end, so the image is left as it is.
    const uint8_t *after = v + result;
    if (after[TLV_ITEM_CSUM] != TLV_ERASED || after[TLV_ITEM_TAG] != TLV_ERASED) {
        sbmlog(LOG_ERR, nullptr, "eeprom_add_tlv: area not erased after the new item (%d: %02x %02x)\n",
               static_cast<int>(after - area), after[TLV_ITEM_CSUM], after[TLV_ITEM_TAG]);
        return -1;
    }
    if (tag == TLV_TAG_VLAN) {
        uint16_t vlan;
        memcpy(&vlan, value, sizeof vlan);
        put_be16(v, vlan);
    } else if (tag == TLV_TAG_MAC) {
        memcpy(v, value, TLV_MAC_SIZE);
    } else {
        memcpy(v, value, text_len);
        v[text_len] = '\0';
    }
    item[TLV_ITEM_TAG] = static_cast<uint8_t>(tag);
    item[TLV_ITEM_LEN] = static_cast<uint8_t>(result);
    item[TLV_ITEM_CSUM] = tlv_item_sum(item);
    put_be16(image + TLV_OFF_MARKER, TLV_MARKER);
    return result;
}

}  // namespace

const char *eeprom_get_tlv_value(const uint8_t *image, int tag, int index)
{
    const uint8_t *item = tlv_item(image, tag, index);
    if (!item)
        return tlv_empty;
    const char *value = reinterpret_cast<const char *>(item + TLV_ITEM_HEAD);
    // Callers read text values as C strings.
    if (tlv_is_text(tag) && !memchr(value, '\0', item[TLV_ITEM_LEN]))
        return tlv_empty;
    return value;
}

int eeprom_get_item(const uint8_t *image, int tag, int index, void *out, int len)
{
    if (tag == TLV_TAG_MAC) {
        if (len != static_cast<int>(TLV_MAC_SIZE))
            return 0;
        if (index < TLV_FIXED_MACS) {
            const uint8_t *mac = image + (index ? TLV_OFF_MAC1 : TLV_OFF_MAC0);
            if (index < 0 || tlv_mac_absent(mac))
                return 0;
            memcpy(out, mac, TLV_MAC_SIZE);
            return static_cast<int>(TLV_MAC_SIZE);
        }
        index -= TLV_FIXED_MACS;
    } else if (tag == TLV_TAG_SERIAL) {
        if (index < TLV_FIXED_SERIALS) {
            const uint8_t *serial = image + TLV_OFF_SERIAL;
            if (index < 0 || len <= 0 || serial[0] == 0x00 || serial[0] == TLV_ERASED)
                return 0;
            size_t n = strnlen(reinterpret_cast<const char *>(serial), TLV_SERIAL_SIZE);
            tlv_copy_text(static_cast<char *>(out), len, serial, n);
            return static_cast<int>(n) + 1;
        }
        index -= TLV_FIXED_SERIALS;
    }
    return tlv_get_tlv(image, tag, index, out, len);
}

int eeprom_add_item(uint8_t *image, int tag, int index, const void *value, int len)
{
    SB_ASSERT_SRC(SRC, tag >= TLV_TAG_MAC && tag <= TLV_TAG_MAX);
    if (tag == TLV_TAG_MAC) {
        if (len != static_cast<int>(TLV_MAC_SIZE))
            return 0;
        if (index < TLV_FIXED_MACS) {
            memcpy(image + (index ? TLV_OFF_MAC1 : TLV_OFF_MAC0), value, TLV_MAC_SIZE);
            return static_cast<int>(TLV_MAC_SIZE);
        }
        index -= TLV_FIXED_MACS;
    } else if (tag == TLV_TAG_SERIAL) {
        if (index < TLV_FIXED_SERIALS) {
            // At most 11 characters and the NUL in the fixed field.
            uint8_t *serial = image + TLV_OFF_SERIAL;
            size_t n = strnlen(static_cast<const char *>(value), len > 0 ? static_cast<size_t>(len) : 0);
            if (n > TLV_SERIAL_SIZE - 1)
                n = TLV_SERIAL_SIZE - 1;
            memcpy(serial, value, n);
            serial[n] = '\0';
            return static_cast<int>(n) + 1;
        }
        index -= TLV_FIXED_SERIALS;
    }
    return tlv_add_tlv(image, tag, index, value, len);
}

void eeprom_dump_tlv(sbuf *sb, const uint8_t *image)
{
    const uint8_t *mac = image + TLV_OFF_MAC0;
    sbprintf(sb, "  MAC: %02x-%02x-%02x-%02x-%02x-%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    const uint8_t *serial = image + TLV_OFF_SERIAL;
    sbprintf(sb, "  Serial Number: ");
    if (serial[0] == TLV_ERASED) {
        sbprintf(sb, "(raw) [");
        for (size_t i = 0; i < TLV_SERIAL_SIZE; i++)
            sbprintf(sb, "%02x ", serial[i]);
        sbprintf(sb, "]\n");
    } else {
        int w = static_cast<int>(TLV_SERIAL_SIZE);
        sbprintf(sb, "%*.*s\n", w, w, reinterpret_cast<const char *>(serial));
    }
    if (!tlv_has_area(image))
        return;
    const uint8_t *area = image + TLV_OFF_AREA;
    if (eeprom_find_tlv(area, TLV_TAG_END, 0) < 0) {
        sbprintf(sb, " TLV area corrupted, can't find end of list\n");
        return;
    }
    // Every item up to the end has passed the walk above.
    for (size_t at = 0; area[at + TLV_ITEM_TAG] != TLV_TAG_END;) {
        const uint8_t *item = area + at;
        int tag = item[TLV_ITEM_TAG];
        int ilen = item[TLV_ITEM_LEN];
        const uint8_t *v = item + TLV_ITEM_HEAD;
        if (tag == TLV_TAG_MAC)
            hexdump(sb, tlv_names[tag], 0, v, ilen < static_cast<int>(TLV_MAC_SIZE) ? ilen : static_cast<int>(TLV_MAC_SIZE));
        else if (tag == TLV_TAG_VLAN)
            sbprintf(sb, "  %s: %u\n", tlv_names[tag], ilen >= 2 ? get_be16(v) : 0u);
        else
            sbprintf(sb, "  %s: %.*s\n", tlv_names[tag], static_cast<int>(strnlen(reinterpret_cast<const char *>(v), ilen)),
                     reinterpret_cast<const char *>(v));
        at += TLV_ITEM_HEAD + static_cast<size_t>(ilen);
    }
}
