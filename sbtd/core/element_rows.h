// Table rows the default element members fill: the jumper table (49) and
// the NV-area table (10).  Both are table-cache contracts.
#pragma once

#include <cstddef>
#include <cstdint>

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

// One NV-area bank of an element: a row of SysNVArea.
struct nv_bank_info {
    uint32_t IfIndex;
    uint32_t Bank;
    uint32_t Status;
    char Descr[256];
    char Version[256];
    uint32_t Cksum;
};
static_assert(sizeof(nv_bank_info) == 528);
static_assert(offsetof(nv_bank_info, Version) == 268);
static_assert(offsetof(nv_bank_info, Cksum) == 524);
