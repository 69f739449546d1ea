// Table cache files: whole MIB tables published by the daemon as one file
// each, mapped read-only by readers and searched by location.
#pragma once

#include "libtagtree/location.h"

#include <sys/stat.h>

#include <cstdint>

struct oid_entry;
union oid_value;

constexpr uint32_t TABLE_MAGIC = 0xF83A9FABu;
constexpr uint32_t TABLE_HEADER_SIZE = 20;

// File header, host byte order (the files never leave the machine).
struct table_header {
    uint32_t magic;
    uint32_t entsize;
    uint32_t locsize;
    uint32_t count;
    uint32_t table;
};
static_assert(sizeof(table_header) == TABLE_HEADER_SIZE);

struct table_cache {
    uint8_t *rows;
    location *locs;          // tables with locations: location i addresses row i
    struct stat st;          // of the mapped file (inode and size)
    char *table_fname;       // <dir>/<name>.tbl
    char *tmp_fname;         // <dir>/<name>.tbl.tmp
    int32_t count;
    uint32_t entsize;
    int32_t refcnt;          // readers holding the table; -1 in a writer's copy
    int32_t hasLocs;
    uint32_t table;
    table_header *ptr;       // the mapping
};

void init_tablecache(void);
// Takes table t (below NTABLES: a number beyond is a fatal assertion) for
// reading; none when the table has no file.  Release with put_table.  A
// file that is missing, foreign or broken reads as an empty table.
table_cache *get_table(uint32_t t);
// The same for a table number from outside: none, with a log line, for a
// number that names no table.
table_cache *get_table_checked(uint32_t t);
void put_table(table_cache *tc);
int get_table_write(table_cache *tc, uint32_t t, int count);
// Publishes the written file.  A writer that filled fewer rows than it
// asked for lowers tc->count first: only that many rows are published.
void put_table_write(table_cache *tc);
void check_tablecache(void);
void fini_tablecache(void);
void unlink_tablecache(void);
int table_cache_has_table(uint32_t t);

int find_table_row_eq(const table_cache *tc, const location *loc);
// The leaf's column of a table row into *out, pointing into the row (copy
// it with the leaf's operations to keep it).
void oid_row_value(const oid_entry *leaf, const void *row, oid_value *out);
int find_table_row_gt(const table_cache *tc, const location *loc);
int find_table_row_gteq(const table_cache *tc, const location *loc);
const void *find_chassis(const table_cache *tc, const location *loc);
const void *find_slot(const table_cache *tc, const location *loc);
const void *find_port(const table_cache *tc, const location *loc);
const void *find_port_stats_row(const table_cache *tc, const location *loc);
const void *find_efm(const table_cache *tc, const location *loc);
const void *find_proto(const table_cache *tc, int index);
const void *find_first_port(const table_cache *tc, const location *loc);
int row_exists(const location *loc);
int slot_supports_map(const location *loc);
int port_supports_map(const location *loc);

// Row bytes of the element tables (the table file contract).
constexpr uint32_t CHASSIS_ROW_SIZE = 1712;
constexpr uint32_t SLOT_ROW_SIZE = 2056;
constexpr uint32_t PORT_ROW_SIZE = 1744;
constexpr uint32_t PORT_STATS_ROW_SIZE = 520;
constexpr uint32_t EFM_ROW_SIZE = 296;
constexpr uint32_t PROTO_ROW_SIZE = 52;
