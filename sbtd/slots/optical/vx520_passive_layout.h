// Reading the identification EEPROM of a passive module (the layout of
// sbtd/firmware/passive-eeprom.h) for its slot driver: the checks a plug-in
// makes before it places anything, the slot type of each position, and the
// port entries of one position.  Plain functions on the 256-byte image, so
// that a fuzz target can run them without the daemon.
//
// The image is module data: every offset is checked against its 256 bytes,
// and a bad image is answered with an error line and a refusal, never a stop.
#pragma once

#include "sbtd/firmware/passive-eeprom.h"

#include <cstddef>
#include <cstdint>

// A slot's own copy of its port entries: room for the small layout's most.
constexpr size_t PASSIVE_ENTRIES_MAX = PASSIVE_SMALL_MAX_PORTS;
constexpr size_t PASSIVE_ENTRIES_BYTES = PASSIVE_ENTRIES_MAX * PASSIVE_PORT_ENTRY;

// The slot type (16 bits) of position k (1 .. PASSIVE_MAX_SLOTS), 0 outside.
uint16_t passive_slot_type(const uint8_t *eep, unsigned k);

// Whether a module with this image may sit with its physical position in
// slot `slot`: its sum holds (or it has none), it spans 1 .. PASSIVE_MAX_SLOTS
// slots, all of them lie in slots 1 and up, and no position has slot type 0.
// 0 with the span in *slots, or -1 after an error line that starts with
// `where` (the slot's location; no line for NULL).
int passive_layout_check(const uint8_t *eep, int32_t slot, const char *where, unsigned *slots);

// The port entries of position k: the first entry whose position field is
// k and those right after it with the same position, copied to `out`
// (PASSIVE_ENTRIES_BYTES).  Entries that would reach past the image are not
// read.  Their number; 0 after an error line when the position has none
// (model, name and where only name the module in the lines).
int passive_select_ports(const uint8_t *eep, unsigned k, uint8_t *out, const char *model, const char *name,
                         const char *where);

// One port entry's fields.
inline uint32_t passive_entry_code(const uint8_t *entry)
{
    return static_cast<uint32_t>(entry[0] << 8 | entry[1]) & PASSIVE_CODE_MASK;
}

inline uint32_t passive_entry_connector(const uint8_t *entry)
{
    return static_cast<uint32_t>(entry[0] << 8 | entry[1]) >> PASSIVE_CONNECTOR_SHIFT & PASSIVE_CONNECTOR_MASK;
}

inline uint32_t passive_entry_medium(const uint8_t *entry)
{
    return entry[2] & PASSIVE_MEDIUM_MASK;
}

inline unsigned passive_entry_position(const uint8_t *entry)
{
    return entry[2] >> PASSIVE_SLOT_SHIFT;
}
