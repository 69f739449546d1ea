// Reading EEPROM images of pluggables: sums, trailing ones, texts, bit
// rates and the part lookup.
#include "sbtd/ports/sfp_eeprom.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <cstring>

namespace {

constexpr int SG_BIT_RATE = 12;             // 100 Mb/s; XFP: minimum
constexpr int SG_BIT_RATE_MAX_XFP = 13;
// Written as the A0h address less the address where the ext image starts; the vendor image starts
// at 96 in the same way.
constexpr int SG_EXT_RATE_MAX = 66 - 64;    // % of the nominal rate
constexpr int SG_EXT_RATE_MIN = 67 - 64;
constexpr int SG_OUI = 37;
constexpr int SG_PART_NUMBER = 40, SG_PART_NUMBER_SIZE = 16;
constexpr int SG_VENDOR_PART_ID = 98 - 96;
constexpr int32_t MBPS_PER_UNIT = 100;

}  // namespace

// Only the low byte of the sum is kept: 0xFF + 0x02 = 0x101 gives 0x01.
uint8_t sg_checksum(const uint8_t *bytes, int n)
{
    uint32_t sum = 0;
    for (int i = 0; i < n; i++)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

int sg_trailing_ones(const uint8_t *bytes, int n)
{
    int count = 0;
    for (int i = n - 1; i >= 0; i--) {
        uint8_t b = bytes[i];
        for (int bit = 0; bit < 8 && ((b >> bit) & 1); bit++)
            count++;
        // Tests bit 0 only, not the whole byte: for 0xFF, 0x07, 0xFF the count is 8 + 3 + 8 = 19.
        if (!(b & 1))
            break;
    }
    return count;
}

void sg_text(const uint8_t *field, int size, char *out)
{
    memcpy(out, field, static_cast<size_t>(size));
    // Ended before str_clean runs, since the field itself carries no terminator.
    out[size] = '\0';
    str_clean(out, size);
}

sg_bit_rates sg_rates_of_images(sg_rate_layout layout, const uint8_t *base, const uint8_t *ext)
{
    int32_t rate = base[SG_BIT_RATE];
    if (layout == sg_rate_layout::xfp)
        return {.min = rate * MBPS_PER_UNIT, .max = base[SG_BIT_RATE_MAX_XFP] * MBPS_PER_UNIT, .nominal = 0};
    if (layout == sg_rate_layout::qsfp)
        return {.min = 0, .max = 0, .nominal = rate * MBPS_PER_UNIT};
    // The margins are percentages of the nominal rate, taken in single
    // precision.
    float f = static_cast<float>(rate) * 0.01f;
    // Rate 100 with a margin of 5 for both gives 9500 and 10500 Mb/s around 10000. A margin of 0
    // leaves that limit at 0, meaning none.
    uint8_t max_pct = ext[SG_EXT_RATE_MAX], min_pct = ext[SG_EXT_RATE_MIN];
    sg_bit_rates r = {.min = 0, .max = 0, .nominal = rate * MBPS_PER_UNIT};
    if (min_pct)
        r.min = static_cast<int32_t>((static_cast<float>(rate) - static_cast<float>(min_pct) * f) * 100.0f);
    if (max_pct)
        r.max = static_cast<int32_t>((static_cast<float>(rate) + static_cast<float>(max_pct) * f) * 100.0f);
    return r;
}

const sfp_part_row *sg_find_part_row(const sfp_part_row *rows, size_t count, const uint8_t *base,
                                     const uint8_t *vendor, const char **how)
{
    uint32_t oui = static_cast<uint32_t>(base[SG_OUI]) << 16 | static_cast<uint32_t>(base[SG_OUI + 1]) << 8 |
                   base[SG_OUI + 2];
    uint16_t part_id = get_be16(vendor + SG_VENDOR_PART_ID);
    // The whole table is searched by id before any part number is compared, so an id match in a
    // late row beats a part-number match in an early one.
    for (size_t i = 0; i < count; i++)
        if (rows[i].oui == oui && rows[i].part_id == part_id) {
            *how = "by-id";
            return &rows[i];
        }
    char part[SG_PART_NUMBER_SIZE + 1];
    sg_text(base + SG_PART_NUMBER, SG_PART_NUMBER_SIZE, part);
    // "ABC-1 REV2" is compared as "ABC-1".
    if (char *blank = strchr(part, ' '))
        *blank = '\0';
    // The null test must come before strcmp, as rows matched by id only have no part number.
    for (size_t i = 0; i < count; i++)
        if (rows[i].part_number && strcmp(rows[i].part_number, part) == 0 && rows[i].oui == oui) {
            *how = "by-part";
            return &rows[i];
        }
    // *how is left unwritten here, so callers may read it only after a match.
    return nullptr;
}
