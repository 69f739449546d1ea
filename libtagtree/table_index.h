// The columns whose values a table's index words hold: which row of the
// table a location names, and what each word of it may be.
#pragma once

#include "libtagtree/tagtree.h"

// In index order, null-terminated; none for a number that names no table.
// A text or an address index takes one column for all its words.
const oid_entry *const *oid_table_index(uint32_t table);
