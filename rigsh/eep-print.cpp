// The identification EEPROM's print: the base data, then the passive-module
// layout (board id 521) or the TLV area.  The image comes from a module's
// EEPROM: every count is checked against the layout before an entry is
// read, so nothing here reads past the 256 bytes.
#include "rigsh/eep-prog.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "rigsh/zbt.h"
#include "sbtd/firmware/passive-eeprom.h"
#include "sbtd/firmware/tlv-eeprom.h"

#include <cstdio>

namespace {

constexpr uint32_t PASSIVE_BOARD_ID = 521;
constexpr int PASSIVE_NAME_CHARS = 12;  // bytes 5-16 as the print shows them
constexpr uint16_t PASSIVE_CODE_WITH_CONNECTOR = 301;  // codes from here on show connector and medium

int eep_display_idc(const uint8_t *image)
{
    return image[EEP_BYTE_IDC_LOW] + ((image[EEP_BYTE_IDC_HIGH] & EEP_IDC_HIGH_MASK) << EEP_IDC_HIGH_SHIFT);
}

// The passive-module print: false when a count is out of its layout's range
// (after the count line), for the TLV print to take over.
bool eep_print_passive(const uint8_t *image)
{
    unsigned slots = image[PASSIVE_OFF_SLOTCOUNT];
    if (slots > PASSIVE_MAX_SLOTS) {
        printf("Number of slots is more than %d (it is %d)\n", PASSIVE_MAX_SLOTS, slots);
        return false;
    }
    bool small = slots <= PASSIVE_SMALL_MAX_SLOTS;
    unsigned ports = image[small ? PASSIVE_OFF_PORTCOUNT_SMALL : PASSIVE_OFF_PORTCOUNT_LARGE];
    unsigned max_ports = small ? PASSIVE_SMALL_MAX_PORTS : PASSIVE_LARGE_MAX_PORTS;
    if (ports > max_ports) {
        printf("Number of ports is more than %d (it is %d)\n", max_ports, ports);
        return false;
    }
    const uint8_t *entries = image + (small ? PASSIVE_OFF_PORTS_SMALL : PASSIVE_OFF_PORTS_LARGE);

    printf("Extended Passive Data:\n");
    printf("  %.*s %d slots [", PASSIVE_NAME_CHARS, reinterpret_cast<const char *>(image + PASSIVE_OFF_NAME), slots);
    for (unsigned s = 0; s + 1 < slots; s++)
        printf("%d:", get_be16(image + PASSIVE_OFF_SNMPTYPE + 2 * s));
    // A module of no slots has no last type to show.
    if (slots)
        printf("%d", get_be16(image + PASSIVE_OFF_SNMPTYPE + 2 * (slots - 1)));
    printf("], %d ports\n", ports);
    for (unsigned n = 1; n <= ports; n++) {
        const uint8_t *e = entries + PASSIVE_PORT_ENTRY * (n - 1);
        uint16_t word = get_be16(e);
        uint8_t b = e[2];
        unsigned code = word & PASSIVE_CODE_MASK;
        if (code >= PASSIVE_CODE_WITH_CONNECTOR)
            printf("  %d.%02d: %d, %d %d\n", b >> PASSIVE_SLOT_SHIFT, n, code, word >> PASSIVE_CONNECTOR_SHIFT,
                   b & PASSIVE_MEDIUM_MASK);
        else
            printf("  %d.%02d: %d\n", b >> PASSIVE_SLOT_SHIFT, n, code);
    }

    uint16_t stored = 0, sum = 0;
    if (passive_get_checksum(image, &stored, &sum) == 1)
        return true;
    printf("  Checksum: %02x", stored);
    if (stored == sum)
        printf(" OK\n");
    else
        printf(" != %02x: FAILED\n", sum);
    return true;
}

}  // namespace

void eep_print_info(int slot, const uint8_t *image)
{
    int idc = eep_display_idc(image);
    printf("Base Data:\n");
    printf("  Id:%d (0x%02x), color:%d", idc, idc, image[EEP_BYTE_IDC_HIGH] >> EEP_COLOR_SHIFT);
    if (slot > 0)
        printf(", port type(1):%d, port type(2):%d", image[EEP_BYTE_PORT_TYPE1], image[EEP_BYTE_PORT_TYPE2]);
    printf("\n  Rev:%d\n", image[EEP_BYTE_REV]);
    printf(" [0x%02x 0x%02x 0x%02x 0x%02x 0x%02x]\n", image[0], image[1], image[2], image[3], image[4]);
    printf(" [ %03d  %03d  %03d  %03d  %03d]\n", image[0], image[1], image[2], image[3], image[4]);
}

void sbt_print_ext_eep(int, const uint8_t *image)
{
    if (hw_idc(image) == PASSIVE_BOARD_ID && eep_print_passive(image))
        return;
    printf("Ext/TLV Data:\n");
    sbuf sb;
    eeprom_dump_tlv(&sb, image + TLV_EEPROM_OFFSET);
    if (sb.buf)
        fputs(sb.buf, stdout);
    sbfree(&sb);
}
