// libFuzzer target: any EEPROM images of a pluggable are read within their
// bounds: the sums, the trailing-ones test, the text fields, the bit rates
// and the part lookup.
#include "sbtd/ports/sfp_eeprom.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t BASE = 64, EXT = 32, VENDOR = 32;

const sfp_part_row rows[] = {
    {.part_id = 0x0102, .name = "by id", .part_number = nullptr, .oui = 0x001122, .quirk = nullptr},
    {.part_id = 0xFFFF, .name = "by part", .part_number = "PN-1", .oui = 0x001122, .quirk = nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + BASE + EXT + VENDOR)
        return 0;
    sg_rate_layout layout = static_cast<sg_rate_layout>(data[0] % 3);
    const uint8_t *base = data + 1, *ext = base + BASE, *vendor = ext + EXT;
    int n = static_cast<int>(size - 1);
    if (sg_trailing_ones(data + 1, n) > 8 * n)
        abort();
    (void)sg_checksum(data + 1, n);

    char text[17];
    sg_text(base + 20, 16, text);
    for (const char *t = text; *t; t++)
        if (!isprint(static_cast<unsigned char>(*t)))
            abort();

    sg_bit_rates r = sg_rates_of_images(layout, base, ext);
    // margins of up to 255 % either way
    if (r.nominal < 0 || r.nominal > 25500 || r.max > 25500 + 65025 || r.min > 25500 || r.min < 25500 - 65025)
        abort();

    const char *how = nullptr;
    const sfp_part_row *row = sg_find_part_row(rows, 2, base, vendor, &how);
    if (row && (!how || (row != &rows[0] && row != &rows[1])))
        abort();
    return 0;
}
