// Gridbag: lays texts out as aligned tables for an output device of limited
// width.  Three front ends build the same tree of tables, columns and cells,
// prune what is empty, render it and free it:
//   - gridbag_table_layout: a tab- and newline-separated text;
//   - gridbag_layout*: cell descriptors and an array of data records whose
//     cells the device's fill callback writes;
//   - gridbag_dynamic_layout: a list of texts spread over as many columns as
//     fit the width.
// Texts may carry markup, ESC '[' up to and including the next ';' (or the end
// of the text), which takes no width and is passed through whole.
//
// The engine holds no state between calls: layouts may run on several threads
// at once with separate outputs.  A missing text or allocation failure stops
// the program through the assertion stop.
#pragma once

#include <cstdint>

struct GB_output;
struct GB_cell;

// ---- cell descriptors --------------------------------------------------------

// Coordinates of a position: table, column, row.
constexpr int GB_TABLE = 0;
constexpr int GB_COLUMN = 1;
constexpr int GB_ROW = 2;
constexpr int GB_COORDS = 3;

// A ranged coordinate i (flag 1 << i) covers pos[i] to pos[i] + span, span
// being the number of records (or cells) given to the layout.
constexpr uint32_t GB_RANGE_TABLE = 0x1;
constexpr uint32_t GB_RANGE_COLUMN = 0x2;
constexpr uint32_t GB_RANGE_ROW = 0x4;
constexpr uint32_t GB_RANGE_MASK = 0xff;          // any ranged coordinate
constexpr uint32_t GB_NO_FILTER = 0x1000;         // the row filter spares rows starting with this cell
constexpr uint32_t GB_DRAWN = 0x2000;             // drawn by the engine after its type
constexpr uint32_t GB_NOT_FOR_COLUMN = 0x10000;   // does not keep its column
constexpr uint32_t GB_NOT_FOR_ROW = 0x20000;      // does not keep its row
constexpr uint32_t GB_NOT_FOR_TABLE = 0x40000;    // does not keep its table
constexpr uint32_t GB_ALIGN_MASK = 0x300000;
constexpr uint32_t GB_ALIGN_COLON = 0x000000;     // left of the first ':' right-aligned, the rest left-aligned
constexpr uint32_t GB_ALIGN_LEFT = 0x100000;
constexpr uint32_t GB_ALIGN_RIGHT = 0x200000;
constexpr uint32_t GB_ALIGN_BLANK = 0x300000;
constexpr uint32_t GB_END = 0x80000000;           // ends a descriptor table

// Types of engine-drawn cells; other types are the fill callback's.
constexpr int32_t GB_TYPE_RULE = 1;   // '=' across the cell
constexpr int32_t GB_TYPE_NONE = 2;   // nothing
constexpr int32_t GB_TYPE_BLANK = 3;  // blanks

struct GB_desc {
    int32_t type;
    int32_t pos[GB_COORDS];  // table, column, row
    uint32_t flags;
};

// The descriptor that ends every descriptor table.
#define GB_DESC_END {0, {0, 0, 0}, GB_END}

// ---- the tree ----------------------------------------------------------------

struct GB_cell {
    const GB_desc *desc;  // the matching descriptor, or null
    char *buf;            // the text, NUL-terminated, owned by the cell; null without descriptor
    const void *data;     // the record the cell was filled from, or null
    int len;              // bytes of text
    int vis;              // visible characters of the text
};

// Root, tables, columns, cells; position r of a column is its r-th child.
struct GB_node {
    GB_node *child;
    GB_node *next;
    GB_cell *cell;  // cells only; null for an empty position
    int dim;        // 0 table, 1 column, 2 cell (-1 the root)
    int index;      // position among its siblings; a cell's row coordinate
};

// The input of gridbag_dynamic_layout; a text may be null.
struct GB_list {
    int count;
    const char *const *texts;
};

// ---- the output device -------------------------------------------------------

struct GB_output {
    // Writes the text of `cell` into cell->buf, `size` bytes with the NUL
    // (data-driven layouts only).  `index` is the record's number.
    void (*fill)(GB_output *out, GB_cell *cell, int size, int index, const void *data);
    // Emits exactly `len` bytes of `text` (which may be longer).
    void (*write)(GB_output *out, const char *text, int len);
    // The device width in columns; null means 79.
    int (*width)(GB_output *out);
    void *user;  // the caller's own
    int col;     // 0 at the start of each row, advanced by the visible characters written
};

// Nonzero removes the record's row.
typedef int (*GB_filter)(GB_output *out, const void *record, void *arg);

// ---- front ends --------------------------------------------------------------

// Lays out and emits `data`, rows separated by newlines and cells by tabs;
// the separators are overwritten with NULs.  Null `data` stops the program.
void gridbag_table_layout(GB_output *out, char *data);

// Data-driven layouts: `data` points to the first of `span` records of
// `stride` bytes, numbered from `index`; `descs` ends with GB_DESC_END.
void gridbag_layout_filter_with_arg(GB_output *out, const GB_desc *descs, const void *data, int span, int index,
                                    int stride, GB_filter filter, void *arg);
void gridbag_layout_filter(GB_output *out, const GB_desc *descs, const void *data, int span, int index, int stride,
                           GB_filter filter);
void gridbag_layout(GB_output *out, const GB_desc *descs, const void *data, int span, int index, int stride);

// Spreads the texts of `list` over as many columns as fit, along the rows.
void gridbag_dynamic_layout(GB_output *out, const GB_desc *descs, const GB_list *list);

// Visible characters of `text` (markup counts none): 0 when it is empty or
// begins with `stop`; else counted up to its end, the next `stop` outside
// markup (0: none) or `limit` characters (-1: none).
int GB_visible_len(const char *text, int stop, int limit);
