// libFuzzer target: any 251-byte EEPROM image goes through every read, the
// dump and an add with a valid allowance, without a read or write outside
// the image.
#include "sbtd/firmware/tlv-eeprom.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size heap copy, so that any access past the image is caught.
    std::vector<uint8_t> image(data, data + (size < TLV_IMAGE_SIZE ? size : TLV_IMAGE_SIZE));
    image.resize(TLV_IMAGE_SIZE, 0xFF);
    image.shrink_to_fit();

    for (int tag = TLV_TAG_MAC; tag <= TLV_TAG_VLAN; tag++)
        for (int index = 0; index < 4; index++) {
            const char *v = eeprom_get_tlv_value(image.data(), tag, index);
            if (tag != TLV_TAG_MAC && tag != TLV_TAG_VLAN)
                (void)strlen(v);
            uint8_t out[64];
            int lens[] = {2, 6, 8, static_cast<int>(sizeof out)};
            for (int len : lens) {
                int got = eeprom_get_item(image.data(), tag, index, out, len);
                if (got < 0 || (tag != TLV_TAG_MAC && tag != TLV_TAG_VLAN && got > 0 && !memchr(out, '\0', len)))
                    abort();
            }
        }
    sbuf sb;
    eeprom_dump_tlv(&sb, image.data());
    sbfree(&sb);

    std::vector<uint8_t> before = image;
    int rc = eeprom_add_item(image.data(), TLV_TAG_MODEL, 7, "FUZZ-MODEL", 51);
    if (rc == -1 && image != before)
        abort();  // a refused add leaves the image as it was
    if (rc > 0 && strcmp(eeprom_get_tlv_value(image.data(), TLV_TAG_MODEL, 7), "FUZZ-MODEL") != 0 &&
        eeprom_get_tlv_value(image.data(), TLV_TAG_MODEL, 7)[0] != '\0')
        abort();
    if (rc > 0) {
        // A successful add leaves a list that still ends, just after the new
        // item, which the dump then shows last.
        static const char last[] = "  Slot model: FUZZ-MODEL\n";
        sbuf after;
        eeprom_dump_tlv(&after, image.data());
        size_t n = after.buf ? strlen(after.buf) : 0;
        bool ends = n >= sizeof last - 1 && strcmp(after.buf + n - (sizeof last - 1), last) == 0;
        sbfree(&after);
        if (!ends)
            abort();
    }
    uint16_t vlan = 100;
    eeprom_add_item(image.data(), TLV_TAG_VLAN, 9, &vlan, sizeof vlan);
    return 0;
}
