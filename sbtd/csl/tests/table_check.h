// Checks a published table cache file the way readers see it: through the
// table cache's reader.
#pragma once

#include "libtagtree/tablecache.h"
#include "libtagtree/tagtree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace table_check {

inline uint32_t schema_row_size(uint32_t table)
{
    if (table == TABLE_SYS)
        return 0;
    if (table == TABLE_PORT_STATS)
        return PORT_STATS_ROW_SIZE;
    return oidtree_table(table)->row_size;
}

// Header, size, and locations in ascending loccmp order, each of the
// table's own kind (SffMsx holds element locations, port statistics port
// locations, Sys every kind).
inline void expect_published(uint32_t table)
{
    SCOPED_TRACE(get_table_name(table));
    table_cache *tc = get_table(table);
    ASSERT_NE(nullptr, tc);
    ASSERT_NE(nullptr, tc->ptr) << "no file";
    table_header h;
    memcpy(&h, tc->ptr, sizeof h);
    EXPECT_EQ(TABLE_MAGIC, h.magic);
    EXPECT_EQ(schema_row_size(table), h.entsize);
    EXPECT_EQ(sizeof(location), h.locsize);
    EXPECT_EQ(table, h.table);
    struct stat st;
    ASSERT_EQ(0, stat(tc->table_fname, &st));
    uint64_t per_row = h.entsize + (tc->hasLocs ? sizeof(location) : 0);
    EXPECT_EQ(TABLE_HEADER_SIZE + uint64_t{h.count} * per_row, static_cast<uint64_t>(st.st_size));
    for (int i = 0; tc->hasLocs && i < tc->count; i++) {
        const location *l = &tc->locs[i];
        if (table == 36) {
            EXPECT_TRUE(l->table == TABLE_CHASSIS || l->table == TABLE_SLOT || l->table == TABLE_PORT) << i;
        } else if (table == TABLE_PORT_STATS) {
            EXPECT_EQ(TABLE_PORT, l->table) << i;
        } else if (table != TABLE_SYS && !(table == 47 && i == 0)) {
            // The trap list leaves its row 0 and location 0 zero.
            EXPECT_EQ(table, l->table) << i;
        }
        if (i > 0) {
            EXPECT_LT(loccmp(&tc->locs[i - 1], l), 0) << "row " << i << " " << l->text;
        }
    }
    put_table(tc);
}

// The published rows and locations of a table.
struct published {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<location> locs;
};

inline published read_table(uint32_t table)
{
    published p;
    table_cache *tc = get_table(table);
    if (!tc)
        return p;
    for (int i = 0; i < tc->count; i++) {
        const uint8_t *r = tc->rows + static_cast<size_t>(i) * tc->entsize;
        p.rows.emplace_back(r, r + tc->entsize);
        if (tc->hasLocs)
            p.locs.push_back(tc->locs[i]);
    }
    put_table(tc);
    return p;
}

inline ino_t inode_of(uint32_t table)
{
    table_cache *tc = get_table(table);
    struct stat st = {};
    if (tc && tc->table_fname)
        stat(tc->table_fname, &st);
    if (tc)
        put_table(tc);
    return st.st_ino;
}

}  // namespace table_check
