// The maker's part table: the special pluggables that carry a quirk record,
// and the maker's name the vendor-name warning looks for.
#pragma once

#include "sbtd/ports/sfp_gbic.h"

#include <cstddef>
#include <cstdint>

extern const sfp_part_row sfp_part_table[];
extern const size_t sfp_part_count;
// Looked for, case-insensitively, in the vendor names of pluggables.
extern const char *const sfp_maker_name;
