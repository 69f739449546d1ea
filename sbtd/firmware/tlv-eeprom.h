// Readers of the module identification EEPROM: the fixed area and the TLV
// items behind it.  `image` is the EEPROM copy from its byte 5.
#pragma once

#include <cstdint>

struct sbuf;

enum : int {
    EEPROM_ITEM_MAC = 1,
    EEPROM_ITEM_SERIAL = 2,
    EEPROM_ITEM_MODEL = 3,
    EEPROM_ITEM_HW_REVISION = 4,
};

// Appends a printable form of the fixed area and the TLV items.
void eeprom_dump_tlv(sbuf *sb, const uint8_t *image);
// The value text of item (tag, index); "" when absent, never none.
const char *eeprom_get_tlv_value(const uint8_t *image, int tag, int index);
// Copies the item into buf: bytes written with the terminator, 0 absent.
int eeprom_get_item(const uint8_t *image, int tag, int index, void *buf, int size);
