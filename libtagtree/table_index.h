// The columns whose values a table's index words hold: which row of the
// table a location names, and what each word of it may be.
#pragma once

#include "libtagtree/tagtree.h"

// In index order, null-terminated; none for a number that names no table.
// A text or an address index takes one column for all its words.
const oid_entry *const *oid_table_index(uint32_t table);

// Whether each of the table's index words is a number of its own column (a
// text or an address index takes one column for all its words).
inline bool oid_table_index_words_numbers(const oid_entry *table)
{
    switch (table->idx_type) {
    case TYPE_Gauge:
    case TYPE_Int32:
    case TYPE_Unsigned:
    case TYPE_Enum:
    case TYPE_IfIndex:
        return true;
    default:
        return false;
    }
}
