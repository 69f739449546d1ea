// The maker's part table: the special pluggables that carry a quirk record,
// and the maker's name the vendor-name warning looks for.
#pragma once

#include "sbtd/ports/sfp_gbic.h"

#include <cstddef>
#include <cstdint>

struct sfp_part_row {
    uint16_t part_id;        // big-endian at vendor offset 2
    const char *name;
    const char *part_number; // or null: matched by id only
    uint32_t oui;            // 24 bits, base bytes 37-39
    const sfp_hack *quirk;   // or null: no_sfp_hacks
};

extern const sfp_part_row sfp_part_table[];
extern const size_t sfp_part_count;
// Looked for, case-insensitively, in the vendor names of pluggables.
extern const char *const sfp_maker_name;
