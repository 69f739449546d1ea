// The maker's part table; its rows come with the quirk records.
#include "sbtd/ports/sfp_quirks.h"

const sfp_part_row sfp_part_table[] = {
    {.part_id = 0, .name = nullptr, .part_number = nullptr, .oui = 0, .quirk = nullptr},
};
const size_t sfp_part_count = 0;
const char *const sfp_maker_name = "KVO";
