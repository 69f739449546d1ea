// The identification EEPROM of passive optical modules (no processor): board
// id, name, the slots the module spans and one entry per optical port, with a
// 16-bit checksum when the port table runs past the first 128 bytes.  The
// builder turns a small text description into such an image; it is a
// command-line helper and writes its messages to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t PASSIVE_EEP_SIZE = 256;

constexpr size_t PASSIVE_OFF_IDC = 0;        // board id bits 0-7
constexpr size_t PASSIVE_OFF_PORTCODE1 = 1;
constexpr size_t PASSIVE_OFF_PORTCODE2 = 2;
constexpr size_t PASSIVE_OFF_REV = 3;
constexpr size_t PASSIVE_OFF_IDC_HIGH = 4;   // bit 7 colour, bits 0-6 board id bits 8-14
constexpr size_t PASSIVE_OFF_NAME = 5;
constexpr size_t PASSIVE_NAME_SIZE = 11;     // NUL-padded, not terminated when full
constexpr size_t PASSIVE_OFF_SLOTCOUNT = 16;
constexpr size_t PASSIVE_OFF_SNMPTYPE = 17;  // 16 bits per slot, slot 1 first
constexpr size_t PASSIVE_OFF_PORTCOUNT_SMALL = 25;
constexpr size_t PASSIVE_OFF_PORTS_SMALL = 26;
constexpr size_t PASSIVE_OFF_PORTCOUNT_LARGE = 49;
constexpr size_t PASSIVE_OFF_PORTS_LARGE = 50;
constexpr size_t PASSIVE_PORT_ENTRY = 3;
constexpr unsigned PASSIVE_SMALL_MAX_SLOTS = 4;  // more slots take the large layout
constexpr unsigned PASSIVE_MAX_SLOTS = 16;
constexpr unsigned PASSIVE_SMALL_MAX_PORTS = 76;
constexpr unsigned PASSIVE_LARGE_MAX_PORTS = 68;

// Port entry: a big-endian word with the port code in bits 0-9 and the
// connector type in bits 10-15, then a byte with the medium in bits 0-3 and
// the slot index in bits 4-7.
constexpr uint16_t PASSIVE_CODE_MASK = 0x03FF;
constexpr unsigned PASSIVE_CONNECTOR_SHIFT = 10;
constexpr uint16_t PASSIVE_CONNECTOR_MASK = 0x3F;
constexpr uint8_t PASSIVE_MEDIUM_MASK = 0x0F;
constexpr unsigned PASSIVE_SLOT_SHIFT = 4;

// Reads the description from f to its end into eep (PASSIVE_EEP_SIZE bytes,
// cleared by the caller): 0, or -1 at the first error (eep partly filled).
int passive_build_eep(FILE *f, uint8_t *eep);
// 1 when the image carries no checksum, 0 when its checksum holds, -1 when
// it differs or would lie past byte 254.  With a checksum, the stored and the
// computed values go to stored and sum when given.
int passive_get_checksum(const uint8_t *eep, uint16_t *stored, uint16_t *sum);
