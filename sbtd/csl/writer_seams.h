// Row sources of the table writers that other parts of the daemon own:
// source files, NTP servers, meta-MIB variables and tunable channels.
#pragma once

#include <cstdint>

struct element;
struct location;
struct table_cache;

// One NtpServer row (table 37): address, status.
struct NtpServerRow {
    uint32_t tqsNtpServerIpAddr;
    uint32_t tqsNtpServerStatus;
};
static_assert(sizeof(NtpServerRow) == 8);

int32_t ntpserver_count(void);
// The row of server i; none when i < 0 or i >= ntpserver_count().
const NtpServerRow *ntpserver_get_row(int32_t i);

// Rescans the source-file folder; the number of source files.
int tqs_source_count(void);
// Writes the rows and their locations of the last rescan; 0.
int tqs_source_populate(location *locs, void *rows);

// Fills at most max rows of metaMibVariable.
int metamib_write_table_v(void *rows, int max);
// Fills the TunableChannel rows of the handle; 0.
int write_tunable_channel(table_cache *tc);

// 1 when type locking keeps the element from being configured.
int csl_element_locked(element *e);
