// Table rows the default element members fill: the jumper table (49) and
// the NV-area table (10).  Both are table-cache contracts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sbtd/firmware/loader.h"

enum : uint32_t {
    JUMPER_UNREADABLE = 1,
    JUMPER_OFF = 2,
    JUMPER_ON = 3,
};

struct jumper_row {
    uint32_t tqsJumperIfIndex;
    uint32_t tqsJumperIndex;     // from 1
    uint32_t tqsJumperPosition;  // JUMPER_*
    char tqsJumperInterpret[51];
    char tqsJumperSilkScreen[11];
    char tqsJumperDescription[256];
};
static_assert(sizeof(jumper_row) == 332);
static_assert(offsetof(jumper_row, tqsJumperInterpret) == 12);
static_assert(offsetof(jumper_row, tqsJumperSilkScreen) == 63);
static_assert(offsetof(jumper_row, tqsJumperDescription) == 74);

// One NV-area bank of an element (nv_bank_info) is a row of SysNVArea: in
// sbtd/firmware/loader.h.
