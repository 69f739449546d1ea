// Rows of users and groups for the method tests: text settings put straight
// into the daemon's store.
#pragma once

#include "sbtd/csl/csl.h"

#include <gtest/gtest.h>

#include <cstring>

inline void put_text(uint32_t table, const char *key, uint32_t tag, const char *text)
{
    location row;
    ASSERT_EQ(locparse(&row, table, key), 0) << key;
    csl_array *ary = csl_user_find_or_insert(&row);
    ASSERT_NE(ary, nullptr);
    csl_entry ent;
    csl_entry_init(&ent, tag);
    ent.v.d.s_c.ptr = const_cast<char *>(text);
    ent.v.d.s_c.len = static_cast<uint32_t>(strlen(text));
    csl_array_insert(ary, &ent);
}
