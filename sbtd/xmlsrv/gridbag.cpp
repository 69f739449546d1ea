// Gridbag text-table layout: building the tree of tables, columns and cells,
// filling it from records, pruning what is empty, rendering it and freeing it.
//
// Texts come from element data, bit tables and drivers, so any bytes may
// arrive: widths count visible characters with markup skipped whole, a cut
// never splits a markup sequence, and every text is cut at the device width.
#include "sbtd/xmlsrv/gridbag.h"

#include "libhearth/hearth.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int GB_DEFAULT_WIDTH = 79;
constexpr int GB_MAX_WIDTH = 65536;  // keeps W + 1 and the field sums far from overflow
constexpr int GB_SEPARATOR = 2;      // blanks after an uncut cell
constexpr int GB_BLANK_MARGIN = 3;   // a blank field stays this far inside the width
constexpr int GB_DEPTH_CELL = 3;     // root 0, tables 1, columns 2, cells 3
constexpr char GB_ESC = 0x1b;
constexpr char GB_COLON = ':';
constexpr char GB_NOT_AVAILABLE[] = "N/A";
constexpr int GB_RUN = 64;  // bytes of one repeated-character write

// A run of one repeated character, written in pieces.
template <char C>
struct gb_run {
    char text[GB_RUN];
    constexpr gb_run() : text()
    {
        for (char &c : text)
            c = C;
    }
};
constexpr gb_run<' '> gb_blanks_run;
constexpr gb_run<'='> gb_rule_run;

// Zeroed memory; running out stops the program.
void *gb_alloc(size_t n)
{
    void *p = calloc(1, n);
    SB_STOP_IF(!p);
    return p;
}

GB_node *gb_node(int dim, int index)
{
    auto *node = static_cast<GB_node *>(gb_alloc(sizeof(GB_node)));
    node->dim = dim;
    node->index = index;
    return node;
}

int gb_width(GB_output *out)
{
    int w = out->width ? out->width(out) : GB_DEFAULT_WIDTH;
    return std::clamp(w, 1, GB_MAX_WIDTH);
}

bool gb_engine_type(int32_t type)
{
    return type >= GB_TYPE_RULE && type <= GB_TYPE_BLANK;
}

bool gb_engine_drawn(const GB_desc *d)
{
    return (d->flags & GB_DRAWN) && gb_engine_type(d->type);
}

// ---- markup and widths -------------------------------------------------------

bool gb_markup_at(const char *p, const char *end)
{
    return end - p >= 2 && p[0] == GB_ESC && p[1] == '[';
}

// Just past the markup sequence starting at p: its ';' or the end.
const char *gb_markup_end(const char *p, const char *end)
{
    const void *semi = memchr(p + 2, ';', end - p - 2);
    return semi ? static_cast<const char *>(semi) + 1 : end;
}

struct gb_scan {
    int vis;         // visible characters counted
    const char *at;  // where counting stopped
};

// Counts the visible characters of [p, end) up to the first `stop` outside
// markup (0: none) or `limit` characters (negative: none).
gb_scan gb_scan_text(const char *p, const char *end, char stop, int limit)
{
    int n = 0;
    while (p < end && (limit < 0 || n < limit)) {
        if (gb_markup_at(p, end)) {
            p = gb_markup_end(p, end);
            continue;
        }
        if (stop && *p == stop)
            break;
        n++;
        p++;
    }
    return {n, p};
}

// ---- output --------------------------------------------------------------------

void gb_write(GB_output *out, const char *text, long len)
{
    if (len > 0)
        out->write(out, text, static_cast<int>(len));
}

void gb_repeat(GB_output *out, const char *run, int n)
{
    out->col += std::max(n, 0);
    while (n > 0) {
        int k = std::min(n, GB_RUN);
        out->write(out, run, k);
        n -= k;
    }
}

// n blanks and the two of the separator, a field too wide for the device
// kept inside it.
void GB_blank(GB_output *out, int n, int width)
{
    if (n == 0)
        return;
    if (n + GB_BLANK_MARGIN > width)
        n = std::max(width - GB_BLANK_MARGIN, 0);
    gb_repeat(out, gb_blanks_run.text, n + GB_SEPARATOR);
}

// Writes [p, end) in a field of `width` visible columns, padded with blanks
// (on the left when right-aligned).  A longer text keeps its first `width`
// visible characters and every markup sequence, whole and in order.
void gb_put_part(GB_output *out, const char *p, const char *end, int width, bool right)
{
    int vis = gb_scan_text(p, end, 0, -1).vis;
    if (vis <= width) {
        if (right)
            gb_repeat(out, gb_blanks_run.text, width - vis);
        gb_write(out, p, end - p);
        out->col += vis;
        if (!right)
            gb_repeat(out, gb_blanks_run.text, width - vis);
        return;
    }
    int shown = 0;
    const char *run = p;
    for (const char *q = p; q < end;) {
        if (gb_markup_at(q, end)) {
            q = gb_markup_end(q, end);
        } else if (shown < width) {
            shown++;
            q++;
        } else {
            gb_write(out, run, q - run);  // a visible character past the cut is dropped
            run = ++q;
        }
    }
    gb_write(out, run, end - run);
    out->col += shown;
}

// ---- cells and the tree ------------------------------------------------------------

// Whether `d` covers the first `n` coordinates of `pos`.  Each further
// ranged coordinate adds its own start to the running upper bound.
bool gb_covers(const GB_desc &d, const int32_t *pos, int n, int span)
{
    int64_t bound = span;
    for (int i = 0; i < n; i++) {
        if (d.flags & (1u << i)) {
            bound += d.pos[i];
            if (pos[i] < d.pos[i] || pos[i] > bound)
                return false;
        } else if (pos[i] != d.pos[i]) {
            return false;
        }
    }
    return true;
}

// A cell for `pos` with the first descriptor covering it.  Without text it
// gets a zeroed buffer of len + 1 bytes; a text is copied (len 0: all of it).
GB_cell *GB_make_cell(const GB_desc *descs, const int32_t *pos, int len, int span, const char *text)
{
    auto *cell = static_cast<GB_cell *>(gb_alloc(sizeof(GB_cell)));
    for (const GB_desc *d = descs; !(d->flags & GB_END); d++) {
        if (gb_covers(*d, pos, GB_COORDS, span)) {
            cell->desc = d;
            break;
        }
    }
    if (!cell->desc)
        return cell;
    if (text)
        len = static_cast<int>(len ? strnlen(text, len) : strlen(text));
    cell->len = len;
    cell->buf = static_cast<char *>(gb_alloc(static_cast<size_t>(len) + 1));
    if (text) {
        memcpy(cell->buf, text, len);
        cell->vis = GB_visible_len(cell->buf, 0, -1);
    }
    return cell;
}

// Frees a node, its children and its cell (not its siblings).
void GB_free(GB_node *node)
{
    if (!node)
        return;
    for (GB_node *c = node->child; c;) {
        GB_node *next = c->next;
        GB_free(c);
        c = next;
    }
    if (node->cell) {
        free(node->cell->buf);
        free(node->cell);
    }
    free(node);
}

// The node at `depth` for `pos`; its children span the greatest coordinate
// that the descriptors covering the position so far reach.
GB_node *GB_build(const GB_desc *descs, int depth, int32_t *pos, int span, int width)
{
    GB_node *node = gb_node(depth - 1, depth ? pos[depth - 1] : 0);
    if (depth == GB_DEPTH_CELL) {
        node->cell = GB_make_cell(descs, pos, width, span, nullptr);
        node->index = pos[GB_ROW];
        return node;
    }
    int64_t last = 0;
    int64_t running = static_cast<int64_t>(span) - 1;
    for (const GB_desc *d = descs; !(d->flags & GB_END); d++) {
        if (!gb_covers(*d, pos, depth, span))
            continue;
        if (d->flags & (1u << depth)) {
            running += d->pos[depth];
            last = std::max(last, running);
        } else {
            last = std::max(last, static_cast<int64_t>(d->pos[depth]));
        }
    }
    GB_node **tail = &node->child;
    for (int32_t k = 0; k <= last; k++) {
        pos[depth] = k;
        *tail = GB_build(descs, depth + 1, pos, span, width);
        tail = &(*tail)->next;
    }
    pos[depth] = 0;
    return node;
}

// Fills every cell that has a descriptor from its record.  A ranged cell
// past the last record (or before the first) has none and stays empty.
void GB_fill(GB_output *out, GB_node *node, const void *data, int index, int stride, int span, int width)
{
    for (; node; node = node->next) {
        GB_fill(out, node->child, data, index, stride, span, width);
        GB_cell *cell = node->cell;
        if (!cell || !cell->desc || !cell->buf)
            continue;
        const GB_desc *d = cell->desc;
        const void *record = data;
        int number = index;
        if (d->flags & GB_RANGE_MASK) {
            int64_t offset = static_cast<int64_t>(node->index) - d->pos[GB_ROW];
            if (offset < 0 || offset >= span)
                continue;
            record = data ? static_cast<const char *>(data) + offset * stride : nullptr;
            number = static_cast<int>(index + offset);
        }
        if (gb_engine_drawn(d)) {
            cell->buf[0] = '\0';
            cell->len = cell->vis = 0;
            continue;
        }
        if (out->fill)
            out->fill(out, cell, width + 1, number, record);
        cell->buf[width] = '\0';  // a callback that filled its whole buffer still leaves a text
        cell->len = static_cast<int>(strlen(cell->buf));
        cell->vis = GB_visible_len(cell->buf, 0, -1);
        cell->data = record;
    }
}

// ---- pruning -----------------------------------------------------------------------

bool GB_cell_empty(const GB_node *node, uint32_t mask)
{
    if (!node || !node->cell)
        return true;
    const GB_cell *cell = node->cell;
    if (cell->desc && (cell->desc->flags & mask))
        return true;
    if (cell->desc && gb_engine_type(cell->desc->type))
        return false;
    return !cell->buf || !cell->buf[0] ||
           !strncmp(cell->buf, GB_NOT_AVAILABLE, sizeof GB_NOT_AVAILABLE - 1);
}

bool gb_all_empty(const GB_node *node, uint32_t mask)
{
    for (; node; node = node->next)
        if (!GB_cell_empty(node, mask))
            return false;
    return true;
}

// Unlinks and frees the children for which `drop` holds.
template <typename Pred>
void gb_drop_children(GB_node *parent, Pred drop)
{
    for (GB_node **link = &parent->child; *link;) {
        GB_node *n = *link;
        if (drop(n)) {
            *link = n->next;
            n->next = nullptr;
            GB_free(n);
        } else {
            link = &n->next;
        }
    }
}

int gb_count(const GB_node *node)
{
    int n = 0;
    for (; node; node = node->next)
        n++;
    return n;
}

// Rows of one table, walked with a cursor per column: the link to the
// column's node at the current row.
void gb_prune_rows(GB_output *out, GB_node *table, GB_filter filter, void *arg)
{
    int ncols = gb_count(table->child);
    if (!ncols)
        return;
    auto **cursor = static_cast<GB_node ***>(gb_alloc(sizeof(GB_node **) * ncols));
    int i = 0;
    for (GB_node *c = table->child; c; c = c->next)
        cursor[i++] = &c->child;
    for (;;) {
        bool any = false;
        for (i = 0; i < ncols && !any; i++)
            any = *cursor[i] != nullptr;
        if (!any)
            break;
        const GB_node *first = *cursor[0];
        bool drop = false;
        if (filter && first && first->cell && first->cell->data && first->cell->desc &&
            !(first->cell->desc->flags & GB_NO_FILTER))
            drop = filter(out, first->cell->data, arg) != 0;
        if (!drop) {
            drop = true;
            for (i = 0; i < ncols && drop; i++)
                drop = GB_cell_empty(*cursor[i], GB_NOT_FOR_ROW);
        }
        if (!drop) {
            for (i = 0; i < ncols; i++)
                if (*cursor[i])
                    cursor[i] = &(*cursor[i])->next;
            continue;
        }
        // Later rows move up; a column left without nodes goes too.
        for (i = 0; i < ncols; i++) {
            GB_node *n = *cursor[i];
            if (!n)
                continue;
            *cursor[i] = n->next;
            n->next = nullptr;
            GB_free(n);
        }
        int kept = 0;
        i = 0;
        for (GB_node *c = table->child; c; c = c->next, i++)
            if (c->child)
                cursor[kept++] = cursor[i];
        if (kept != ncols) {
            gb_drop_children(table, [](const GB_node *c) { return !c->child; });
            ncols = kept;
        }
    }
    free(cursor);
}

void GB_prune(GB_output *out, GB_node *root, GB_filter filter, void *arg)
{
    for (GB_node *table = root->child; table; table = table->next) {
        gb_drop_children(table, [](const GB_node *c) { return gb_all_empty(c->child, GB_NOT_FOR_COLUMN); });
        gb_prune_rows(out, table, filter, arg);
    }
    gb_drop_children(root, [](const GB_node *table) {
        for (const GB_node *c = table->child; c; c = c->next)
            if (!GB_cell_empty(c->child, GB_NOT_FOR_TABLE))
                return false;
        return true;
    });
}

// ---- rendering ---------------------------------------------------------------------

struct gb_column {
    const GB_node *node;  // at the row being written, or null past the column's end
    int left;             // L: widest part before the colon, or widest aligned text
    int right;            // R: widest part from the colon on
};

void gb_measure(gb_column *c, const GB_node *column)
{
    c->node = column->child;
    c->left = c->right = 0;
    for (const GB_node *n = column->child; n; n = n->next) {
        const GB_cell *cell = n->cell;
        if (!cell || !cell->buf || !cell->buf[0])
            continue;
        if (cell->desc && (cell->desc->flags & GB_ALIGN_MASK)) {
            c->left = std::max(c->left, cell->vis);
        } else {
            int l = GB_visible_len(cell->buf, GB_COLON, -1);
            c->left = std::max(c->left, l);
            c->right = std::max(c->right, cell->vis - l);
        }
    }
}

bool gb_drawable(const GB_node *n)
{
    return n && n->cell &&
           ((n->cell->desc && gb_engine_type(n->cell->desc->type)) || (n->cell->buf && n->cell->buf[0]));
}

// One position of a row.  A field that does not fit what is left of the
// width is cut to it and gets no separator.  A blank field is not: it keeps
// its column's width (GB_blank bounds it by the device width alone).
void gb_show(GB_output *out, const gb_column &c, int width)
{
    const GB_node *node = c.node;
    int full = c.left + c.right;
    int remaining = std::max(0, width - out->col);
    bool cut = full + GB_SEPARATOR > remaining;
    if (!node || !node->cell || !node->cell->desc) {
        GB_blank(out, full, width);
        return;
    }
    const GB_cell *cell = node->cell;
    const GB_desc *d = cell->desc;
    int left = c.left;
    int right = c.right;
    if (cut) {
        if (left <= remaining) {
            right = remaining - left;
        } else {
            left = remaining;
            right = 0;
        }
    }
    int n = left + right;
    if (n == 0)
        return;
    bool separate = !cut;
    const char *text = cell->buf;
    const char *end = text + strlen(text);
    uint32_t align = d->flags & GB_ALIGN_MASK;
    if (gb_engine_drawn(d)) {
        if (d->type == GB_TYPE_NONE)
            return;
        gb_repeat(out, d->type == GB_TYPE_RULE ? gb_rule_run.text : gb_blanks_run.text, n);
    } else if (!text[0] || align == GB_ALIGN_BLANK) {
        gb_repeat(out, gb_blanks_run.text, n);
    } else if (align == GB_ALIGN_LEFT || align == GB_ALIGN_RIGHT) {
        gb_put_part(out, text, end, n, align == GB_ALIGN_RIGHT);
    } else {
        const char *colon = gb_scan_text(text, end, GB_COLON, -1).at;
        gb_put_part(out, text, colon, left, true);
        if (right > 0) {
            static const char lone[] = " ";
            if (colon < end)
                gb_put_part(out, colon, end, right, false);
            else
                gb_put_part(out, lone, lone + 1, right, false);
        }
    }
    if (!gb_engine_drawn(d) && align == GB_ALIGN_COLON && c.right == 0)
        separate = false;
    if (separate)
        gb_repeat(out, gb_blanks_run.text, GB_SEPARATOR);
}

void GB_display_cell(GB_output *out, const GB_node *root, int width)
{
    for (const GB_node *table = root->child; table; table = table->next) {
        int ncols = gb_count(table->child);
        if (!ncols)
            continue;
        auto *cols = static_cast<gb_column *>(gb_alloc(sizeof(gb_column) * ncols));
        int i = 0;
        for (const GB_node *c = table->child; c; c = c->next)
            gb_measure(&cols[i++], c);
        for (;;) {
            bool any = false;
            bool drawable = false;
            for (i = 0; i < ncols && !drawable; i++) {
                any = any || cols[i].node;
                drawable = gb_drawable(cols[i].node);
            }
            if (!any)
                break;
            if (drawable) {
                out->col = 0;
                for (i = 0; i < ncols; i++)
                    gb_show(out, cols[i], width);
                out->write(out, "\n", 1);
            }
            for (i = 0; i < ncols; i++)
                if (cols[i].node)
                    cols[i].node = cols[i].node->next;
        }
        free(cols);
    }
}

// ---- table layout --------------------------------------------------------------------

// The columns of a table being read from a text.
struct gb_grid_column {
    GB_node *column;
    GB_node *tail;  // its last position, null before the first
    int rows;       // positions it has
};

struct gb_grid {
    GB_node *table;
    gb_grid_column *cols;
    int count;
    int room;
};

// Puts `cell` at row `row` of column `column`, creating the column and the
// empty positions above the cell as needed.  Rows only grow.
void gb_grid_put(gb_grid *g, int column, int row, GB_cell *cell)
{
    if (column == g->count) {
        if (g->count == g->room) {
            int room = g->room ? g->room * 2 : 8;
            auto *cols = static_cast<gb_grid_column *>(realloc(g->cols, sizeof(gb_grid_column) * room));
            SB_STOP_IF(!cols);
            g->cols = cols;
            g->room = room;
        }
        GB_node *col = gb_node(1, column);
        if (column)
            g->cols[column - 1].column->next = col;
        else
            g->table->child = col;
        g->cols[column] = {col, nullptr, 0};
        g->count++;
    }
    gb_grid_column &c = g->cols[column];
    while (c.rows <= row) {
        GB_node *n = gb_node(2, c.rows++);
        if (c.tail)
            c.tail->next = n;
        else
            c.column->child = n;
        c.tail = n;
    }
    c.tail->cell = cell;
}

}  // namespace

int GB_visible_len(const char *text, int stop, int limit)
{
    if (!text || !*text || (stop && *text == static_cast<char>(stop)))
        return 0;
    return gb_scan_text(text, text + strlen(text), static_cast<char>(stop), limit).vis;
}

void gridbag_table_layout(GB_output *out, char *data)
{
    SB_STOP_IF(!data);
    static const GB_desc descs[] = {{0, {0, 0, 0}, GB_RANGE_ROW | GB_ALIGN_LEFT}, GB_DESC_END};
    int width = gb_width(out);
    size_t len = strlen(data);
    char *end = data + len;
    int span = 1;
    for (const char *p = data; p < end; p++)
        span += *p == '\t' || *p == '\n';

    GB_node *root = gb_node(-1, 0);
    root->child = gb_node(0, 0);
    gb_grid grid{};
    grid.table = root->child;
    int row = 0;
    int32_t number = 0;
    for (char *p = data; p < end;) {
        char *nl = static_cast<char *>(memchr(p, '\n', end - p));
        if (!nl)
            nl = end;
        *nl = '\0';
        if (nl > p) {
            int column = 0;
            for (char *q = p; q < nl;) {
                if (*q == '\t') {  // a run of tabs is one separator
                    *q++ = '\0';
                    continue;
                }
                char *tab = static_cast<char *>(memchr(q, '\t', nl - q));
                if (!tab)
                    tab = nl;
                *tab = '\0';
                const int32_t pos[GB_COORDS] = {0, 0, number++};
                GB_cell *cell = GB_make_cell(descs, pos, 0, span, q);
                SB_STOP_IF(!cell || !cell->buf);
                gb_grid_put(&grid, column++, row, cell);
                q = tab < nl ? tab + 1 : nl;
            }
            row++;
        }
        p = nl + 1;
    }
    free(grid.cols);

    GB_prune(out, root, nullptr, nullptr);
    GB_display_cell(out, root, width);
    GB_free(root);
}

void gridbag_layout_filter_with_arg(GB_output *out, const GB_desc *descs, const void *data, int span, int index,
                                    int stride, GB_filter filter, void *arg)
{
    int width = gb_width(out);
    span = std::max(span, 0);
    int32_t pos[GB_COORDS] = {0, 0, 0};
    GB_node *root = GB_build(descs, 0, pos, span, width);
    GB_fill(out, root, data, index, stride, span, width);
    GB_prune(out, root, filter, arg);
    if (root->child)
        GB_display_cell(out, root, width);
    GB_free(root);
}

void gridbag_layout_filter(GB_output *out, const GB_desc *descs, const void *data, int span, int index, int stride,
                           GB_filter filter)
{
    gridbag_layout_filter_with_arg(out, descs, data, span, index, stride, filter, nullptr);
}

void gridbag_layout(GB_output *out, const GB_desc *descs, const void *data, int span, int index, int stride)
{
    gridbag_layout_filter_with_arg(out, descs, data, span, index, stride, nullptr, nullptr);
}

void gridbag_dynamic_layout(GB_output *out, const GB_desc *descs, const GB_list *list)
{
    int width = gb_width(out);
    int count = list && list->texts ? std::max(list->count, 0) : 0;
    int widest = 0;
    for (int i = 0; i < count; i++)
        if (list->texts[i])
            widest = std::max(widest, GB_visible_len(list->texts[i], 0, -1));
    int columns = 0;
    if (count && widest) {
        columns = widest >= width ? 1 : width / (widest + GB_BLANK_MARGIN);
        columns = std::clamp(columns, 1, count);
    }

    GB_node *root = gb_node(-1, 0);
    GB_node *table = root->child = gb_node(0, 0);
    GB_node **col_tail = &table->child;
    for (int k = 0; k < columns; k++) {
        GB_node *col = *col_tail = gb_node(1, k);
        col_tail = &col->next;
        GB_node **tail = &col->child;
        for (int item = k, r = 0; item < count; item += columns, r++) {
            GB_node *n = *tail = gb_node(2, r);
            tail = &n->next;
            if (list->texts[item]) {
                const int32_t pos[GB_COORDS] = {0, 0, item};
                n->cell = GB_make_cell(descs, pos, 0, count, list->texts[item]);
            }
        }
    }
    GB_prune(out, root, nullptr, nullptr);
    GB_display_cell(out, root, width);
    GB_free(root);
}
