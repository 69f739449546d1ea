// What the pluggable port driver reads out of EEPROM images, apart from the
// element model: sums, the trailing-ones test, bounded texts, bit rates and
// the part lookup.  Every function stays within the sizes it is given.
#pragma once

#include <cstddef>
#include <cstdint>

struct sfp_hack;

// Checksum of EEPROM images: the low byte of the sum.
uint8_t sg_checksum(const uint8_t *bytes, int n);
// The trailing ones of a read that ends in 0xFF, counted from its end: 8
// for each 0xFF, and for another byte the run of ones from its bit 0 up;
// the count goes on only while that byte's bit 0 was set.
int sg_trailing_ones(const uint8_t *bytes, int n);
// A text field of `size` bytes copied into out (size + 1 bytes), ended,
// with control and other unprintable bytes shown as '?' and trailing
// blanks cut.
void sg_text(const uint8_t *field, int size, char *out);

// How a kind of cage announces its bit rates.
enum class sg_rate_layout { sfp, xfp, qsfp };

// The bit rates a pluggable's images announce, in Mb/s (0: none).
struct sg_bit_rates {
    int32_t min;
    int32_t max;
    int32_t nominal;
};
// base: 64 bytes, ext: 32 bytes (SFF-8472 positions, upper page for XFP/QSFP).
sg_bit_rates sg_rates_of_images(sg_rate_layout layout, const uint8_t *base, const uint8_t *ext);

// A row of the maker's part table.
struct sfp_part_row {
    uint16_t part_id;        // big-endian at vendor offset 2
    const char *name;
    const char *part_number; // or null: matched by id only
    uint32_t oui;            // 24 bits, base bytes 37-39
    const sfp_hack *quirk;   // or null: no_sfp_hacks
};
// The first row matching by id, else by part number (cut at its first
// blank; the OUI must match too); *how is "by-id" or "by-part".  base: 64
// bytes, vendor: 32 bytes.  Null without a match.
const sfp_part_row *sg_find_part_row(const sfp_part_row *rows, size_t count, const uint8_t *base,
                                     const uint8_t *vendor, const char **how);
