// What the bit-table files share about single rows: their kind, image,
// width and stride, and where an index puts them.
#pragma once

#include "sbtd/core/bits.h"

constexpr const char *BITS_SRC = "bits";
constexpr size_t BIT_TABLE_NAME_SIZE = 50;  // a table's symbol name, 49 characters

// Which row kinds answer (operation, request kind), in order; -1 ends a list.
extern const int8_t bit_preference[BIT_OPS][BIT_REQ_KINDS][BIT_KINDS + 1];

inline uint32_t bit_kind(const BitEntry *ent) { return ent->flags & BIT_KIND_MASK; }
inline bool bit_is_const(const BitEntry *ent) { return ent->flags & BIT_CONST; }
inline bool bitIsntSupported(const BitEntry *ent) { return ent->flags & BIT_KILL; }
// 1 for a single bit.
inline uint32_t bit_field_width(const BitEntry *ent) { return ((ent->flags & BIT_WIDTH_MASK) >> BIT_WIDTH_SHIFT) + 1; }
inline uint32_t bit_stride_of(const BitEntry *ent)
{
    return (((ent->flags >> BIT_STRIDE_SHIFT) & 31) + 1) << ((ent->flags >> BIT_STRIDE_LOG_SHIFT) & 7);
}

// Register and bit of a row at an index.
struct bit_place {
    int32_t reg;
    int32_t bit;
};

// The image a row lives in, or none.
Regs *bit_row_image(element *e, const BitEntry *ent);
bit_place bit_row_place(const BitEntry *ent, const Regs *regp, int32_t idx);
// A readable row's value at an index.
uint32_t bit_row_value(element *e, const BitEntry *ent, int32_t idx);
