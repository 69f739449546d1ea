// The identification EEPROM's TLV image: EEPROM bytes 5-255 of a module or
// chassis, after the five-byte identification record.  Two MAC addresses, a
// serial number and a list of checksummed tagged items.  The operations work
// on a buffer in memory and keep no state; the EEPROM is outside input, so
// nothing here reads or writes outside the image.
#pragma once

#include <cstddef>
#include <cstdint>

struct sbuf;

constexpr size_t TLV_EEPROM_OFFSET = 5;  // of the image in the EEPROM
constexpr size_t TLV_IMAGE_SIZE = 251;
constexpr size_t TLV_OFF_MAC0 = 0;
constexpr size_t TLV_OFF_MAC1 = 6;
constexpr size_t TLV_OFF_SERIAL = 12;
constexpr size_t TLV_OFF_MARKER = 24;  // 0x0123 when the TLV area is in use
constexpr size_t TLV_OFF_AREA = 26;
constexpr size_t TLV_MAC_SIZE = 6;
constexpr size_t TLV_SERIAL_SIZE = 12;
constexpr size_t TLV_AREA_SIZE = 225;
constexpr uint16_t TLV_MARKER = 0x0123;

// Item tags.
constexpr int TLV_TAG_MAC = 1;
constexpr int TLV_TAG_SERIAL = 2;
constexpr int TLV_TAG_MODEL = 3;     // slot model
constexpr int TLV_TAG_ASSEMBLY = 4;  // assembly number (hardware revision)
constexpr int TLV_TAG_VLAN = 5;      // MAPS VLAN id, 16 bits
constexpr int TLV_TAG_END = 0xFF;    // the erased byte that ends the list

// Appends a printable form of the image (MAC 0, serial number, the items).
void eeprom_dump_tlv(sbuf *sb, const uint8_t *image);
// The value of TLV item (tag, index); a static zeroed value ("", 0) when the
// image has no TLV area, no such item, or a text item without its NUL.
// Never none.
const char *eeprom_get_tlv_value(const uint8_t *image, int tag, int index);
// Copies item (tag, index) into out (len bytes): 6 for a MAC, 2 for the VLAN
// id (a host-order uint16_t), the text's full length + 1 for a text (cut and
// NUL-terminated to fit), 0 when absent or not fitting the request.
// Tag 1 indexes 0-1 and tag 2 index 0 are the fixed fields.
int eeprom_get_item(const uint8_t *image, int tag, int index, void *out, int len);
// Stores item (tag, index): value is 6 bytes (MAC), a host-order uint16_t
// (VLAN) or a NUL-terminated text; len is 6, 2, or for text the room allowed
// including the NUL.  6, 2, the stored text length + 1, 0 for a wrong MAC or
// VLAN len, -1 when the item exists or does not fit.  A text longer than its
// allowance is the caller's fault and stops the program.
int eeprom_add_item(uint8_t *image, int tag, int index, const void *value, int len);
