// The line protocols and rates a port can be set to: the rows of the
// static SysProto table and the nominal rates drivers and shims compare.
#pragma once

#include <cstdint>

constexpr int PROTOCOL_COUNT = 73;
constexpr uint32_t PROTOCOL_NO_RATE = 0xFFFFFFFFu;  // shown as "-"

struct protocol_row {
    const char *family;  // none when missing
    const char *name;
    const char *rate;
    uint32_t nominal;    // Mbit/s or MHz, PROTOCOL_NO_RATE without one
};

// One row of the SysProto table.
struct SysProtoRow {
    int32_t tqsTorvSysProtoIndex;
    char tqsTorvSysProtoFamily[17];
    char tqsTorvSysProtoRate[31];
};

// The row of an index 0-72; any other index gives row 0.
const protocol_row *protocol_get_entry(uint32_t index);
void protocol_to_mib_row(SysProtoRow *row, uint32_t index);
