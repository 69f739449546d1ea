// The vbq group's printers of what the module hands back: VBQ-SPI records
// and format blocks.  They take any bytes (the fuzz target feeds them).
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int VBQ_RECORD_SIZE = 8;
constexpr int VBQ_FORMAT_SIZE = 10;

// Per record "[addr] 0xhi lo   (value)".
void vbq_print_records(FILE *out, const uint8_t *records, int count);
// One row of the format table: the block's sizes and flags, and its debug
// word with the select it was read with.
void vbq_print_format(FILE *out, const char *name, const uint8_t *block, int select, uint32_t debug);
