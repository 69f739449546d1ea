// The source-file table: the "*.src" files of the configuration folder with
// the description and version of their first two lines.
#pragma once

#include "libtagtree/location.h"

#include <cstdint>

constexpr uint32_t TABLE_SOURCE_FILE = 46;
constexpr int SOURCE_TEXT_SIZE = 256;

// A row of the source-file table.
struct tqs_source_row {
    char name[SOURCE_TEXT_SIZE];
    char description[SOURCE_TEXT_SIZE];  // first line, trimmed
    char version[SOURCE_TEXT_SIZE];      // second line, trimmed
    uint32_t action;                     // 1 whenever the file was read again
};
static_assert(sizeof(tqs_source_row) == 772);

// The folder scanned: /config, or the working directory in simulation.
const char *tqs_source_dir(void);
// Rescans the folder; the number of source files.
int tqs_source_count(void);
// Writes the rows of the last scan, in name order, into rows (room for
// tqs_source_count() of them) with their locations; 0.
int tqs_source_populate(location *locs, void *rows);
// Frees the table.
void tqs_source_fini(void);
