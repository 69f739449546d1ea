// Magic tables: tables whose rows users configure row by row and which
// reach an element as whole rows (the service module's map tables and the
// channel monitor's channel thresholds).  The store keeps each row as the
// config array at the row's location; a constant descriptor per table
// turns stored rows, element rows and locations into each other.
#pragma once

#include "libtagtree/location.h"

#include <cstdint>

struct csl_array;
struct csl_entry;
struct element;
struct element_tree;
struct sbuf;
struct writeq_entry;

constexpr uint32_t NO_ROW_STATUS_TAG = 1113;

// RowStatus values.
enum : uint32_t {
    ROW_ACTIVE = 1,
    ROW_NOT_IN_SERVICE = 2,
    ROW_CREATE_AND_GO = 4,
    ROW_DESTROY = 6,
};

// Rows are byte buffers of the table's row size.
struct magic_table {
    uint32_t table;
    uint32_t status_tag;  // the row-status leaf, NO_ROW_STATUS_TAG when none
    uint32_t base;        // element kind a row belongs to (ELEMENT_SLOT or ELEMENT_PORT)
    void (*set_row_status)(void *row, uint32_t status);  // none without a status column
    void (*row_to_location)(const void *row, location *loc);
    void (*location_to_row)(const location *loc, void *row);
    // The key from the array's location, then its stored columns.
    void (*array_to_row)(const csl_array *ary, void *row);
    // The row's stored columns as entries of the array at its location.
    void (*row_to_array)(const void *row, csl_array *ary);
    // Hands a row to the element; with no row and SET_OP_SUPPORTED whether
    // the element takes such rows.
    int (*apply)(element *e, const void *row, int set_op);
    int (*count)(element *e, int get_op);
    // Copies `count` rows (at most what count answered).
    void (*read)(element *e, void *rows, int count, int get_op);
    int (*compare)(const void *a, const void *b);
};

// The descriptor of a table, or none.
const magic_table *magic_table_of(uint32_t table);
uint32_t magic_row_size(const magic_table *mt);

// A row job of the write queue: applies its row on the poller's tree.
writeq_entry *csl_make_row_record(const magic_table *mt, const location *loc, const csl_array *ary);
void *csl_row_of(writeq_entry *record);
int csl_apply_row(writeq_entry *record, element_tree *tree, int set_op, sbuf *message);
int csl_row_job(writeq_entry *job);

int csl_magic_table(const location *loc);
// 1 when the element is of the table's base kind and takes its rows.
int csl_table_supported(element *e, uint32_t table);
int csl_flush_table(const csl_entry *entry, const location *loc, csl_array *ary, int set_op, sbuf *message);
// Plug-in restore of the element's rows: without `configured` every stored
// row of the element is applied now (poller thread); with it the module
// kept its rows, so the stored rows are replaced by the module's
// administrative rows that differ from its defaults.
void csl_restore_tables(element *e, int configured);
// Removes the stored rows of one table whose element is at `base`: how many.
int csl_drop_row_under(const magic_table *mt, const location *base);
// Queues one row job per row the element reads with get_op, each marked
// with `status` when the table has a row status.  The rows it queued.
int csl_queue_element_rows(const magic_table *mt, element *e, int get_op, uint32_t status);
// Sum of the elements' operational row counts.
int32_t csl_count_table_rows(element_tree *tree, uint32_t table);
// Fills at most count rows and locations (204 bytes each) with every
// element's operational rows, stored columns laid over; lowers nothing
// itself: the rows written.
int32_t csl_populate_table(element_tree *tree, uint32_t table, location *locs, void *rows, int32_t count);
