// The maker's part table: its pluggables by part id (vendor bytes 98-99)
// and OUI, or by part number.  The special ones carry a quirk record.
#include "sbtd/ports/sfp_quirks.h"

#include "sbtd/ports/sfp_hacks.h"

namespace {

// All rows below share this one OUI, held as a 24-bit number made of the bytes 00, B0 and C5 in
// that order. It tells the maker but not the part; that takes the part id or the part number.
constexpr uint32_t MAKER_OUI = 0x00B0C5;

}  // namespace

// Part ids and part numbers are each unique here. KVO-1394B is also the beginning of KVO-1394B-SM,
// so only a comparison of the whole part number tells those two rows apart. A null quirk marks a
// part without special hooks. Parts may share a record, as the three HD-SDI rows do, so a change
// to it reaches all of them. The initialisers must keep the order in which sfp_part_row declares
// its members.
const sfp_part_row sfp_part_table[] = {
    {.part_id = 0x0101, .name = "SFP-GE-SX", .part_number = "KVO-GE-SX", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0102, .name = "SFP-GE-LX", .part_number = "KVO-GE-LX", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0103, .name = "SFP-GE-ZX", .part_number = "KVO-GE-ZX", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0104, .name = "SFP-GE-T", .part_number = "KVO-GE-T", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0111, .name = "SFP-FE-MM", .part_number = "KVO-FE-MM", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0112, .name = "SFP-FE-SM", .part_number = "KVO-FE-SM", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0121, .name = "SFP-OC3-IR", .part_number = "KVO-OC3-IR", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0122, .name = "SFP-OC12-IR", .part_number = "KVO-OC12-IR", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0123, .name = "SFP-OC48-IR", .part_number = "KVO-OC48-IR", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0131, .name = "SFP-FC4-SW", .part_number = "KVO-FC4-SW", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0132, .name = "SFP-FC4-LW", .part_number = "KVO-FC4-LW", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0201, .name = "SFP-CWDM", .part_number = "KVO-CWDM", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0202, .name = "SFP-DWDM", .part_number = "KVO-DWDM", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0301, .name = "XFP-10G-SR", .part_number = "KVO-XFP-SR", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0302, .name = "XFP-10G-LR", .part_number = "KVO-XFP-LR", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0303, .name = "XFP-10G-TUNE", .part_number = "KVO-XFP-TUNE", .oui = MAKER_OUI, .quirk = nullptr},
    {.part_id = 0x0401, .name = "SFP-1394B", .part_number = "KVO-1394B", .oui = MAKER_OUI,
     .quirk = &sfp_activate_hack},
    {.part_id = 0x0402, .name = "SFP-SATA-SAS", .part_number = "KVO-SATA-SAS", .oui = MAKER_OUI,
     .quirk = &sfp_sata_sas_hack},
    {.part_id = 0x0403, .name = "SFP-HD-SDI-RX", .part_number = "KVO-HDSDI-RX", .oui = MAKER_OUI,
     .quirk = &sfp_hd_sdi_hack},
    {.part_id = 0x0404, .name = "SFP-QLPR3G", .part_number = "KVO-QLPR3G", .oui = MAKER_OUI,
     .quirk = &sfp_qlpr3g_hack},
    {.part_id = 0x0405, .name = "SFP-HD-SDI-TX", .part_number = "KVO-HDSDI-TX", .oui = MAKER_OUI,
     .quirk = &sfp_hd_sdi_hack},
    {.part_id = 0x0406, .name = "SFP-HD-SDI-TR", .part_number = "KVO-HDSDI-TR", .oui = MAKER_OUI,
     .quirk = &sfp_hd_sdi_hack},
    {.part_id = 0x0407, .name = "SFP-1394B-SM", .part_number = "KVO-1394B-SM", .oui = MAKER_OUI,
     .quirk = &sfp_activate_hack},
};
// Computed here because the header declares the array without a size, so sizeof works only where
// the rows are visible. A row added above is counted without another edit.
const size_t sfp_part_count = sizeof sfp_part_table / sizeof sfp_part_table[0];
// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this file.
const char *const sfp_maker_name = "KVO";
