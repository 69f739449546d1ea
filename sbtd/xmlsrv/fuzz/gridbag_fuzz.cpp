// libFuzzer target: any bytes laid out as a tab-separated text, as a list of
// texts or as filled records end in output whose rows keep their texts
// inside the device width (blank fields of short rows may reach past it),
// never in a crash.  The first byte picks the front end, the second
// the width (0: the device gives none).
#include "sbtd/xmlsrv/gridbag.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The one platform piece the engine uses, without the rest of the platform
// library (built with another compiler).
void failure(const char *kind, const char *file, int line, const char *text)
{
    fprintf(stderr, "%s at <%s:%d>: %s\n", kind, file, line, text);
    abort();
}

namespace {

struct Device {
    GB_output out{};
    int columns = 0;
    size_t bytes = 0;
    std::string row;  // the bytes of the row being written
};

// Visible characters of a row up to its last non-blank, markup skipped.
int ink(const std::string &row)
{
    int col = 0, last = 0;
    for (size_t i = 0; i < row.size(); i++) {
        if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
            size_t end = row.find(';', i);
            i = end == std::string::npos ? row.size() : end;
            continue;
        }
        col++;
        if (row[i] != ' ')
            last = col;
    }
    return last;
}

void device_write(GB_output *o, const char *text, int len)
{
    auto *d = static_cast<Device *>(o->user);
    if (len <= 0)
        abort();
    volatile char touch = text[len - 1];  // every byte handed over is readable
    (void)touch;
    d->bytes += len;
    int width = d->columns ? d->columns : 79;
    if (len == 1 && *text == '\n') {
        if (ink(d->row) > width)
            abort();  // a text reached past the device
        d->row.clear();
    } else {
        d->row.append(text, static_cast<size_t>(len));
    }
}

int device_width(GB_output *o)
{
    return static_cast<Device *>(o->user)->columns;
}

// Records are the list's texts; the cell's type says how to write them.
void device_fill(GB_output *, GB_cell *cell, int size, int index, const void *data)
{
    const char *text = data ? *static_cast<const char *const *>(data) : "";
    if (cell->desc->type == 11)
        snprintf(cell->buf, size, "%d:%s", index, text);
    else
        snprintf(cell->buf, size, "%s", text);
}

int device_filter(GB_output *, const void *record, void *)
{
    const char *text = *static_cast<const char *const *>(record);
    return text[0] == 'x';
}

const GB_desc record_descs[] = {
    {10, {0, 0, 0}, GB_ALIGN_LEFT | GB_NO_FILTER},
    {GB_TYPE_RULE, {0, 0, 1}, GB_DRAWN},
    {10, {0, 0, 2}, GB_RANGE_ROW | GB_ALIGN_COLON},
    {11, {0, 1, 2}, GB_RANGE_ROW | GB_ALIGN_RIGHT | GB_NOT_FOR_ROW},
    {GB_TYPE_BLANK, {0, 2, 0}, GB_RANGE_ROW | GB_DRAWN},
    {10, {1, 0, 0}, GB_RANGE_ROW | GB_ALIGN_BLANK | GB_NOT_FOR_TABLE},
    {12, {1, 1, 1}, GB_RANGE_ROW | GB_ALIGN_COLON},
    GB_DESC_END,
};

const GB_desc list_descs[] = {{0, {0, 0, 0}, GB_RANGE_ROW | GB_ALIGN_COLON}, GB_DESC_END};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Device d;
    d.out.fill = device_fill;
    d.out.write = device_write;
    d.out.width = data[1] ? device_width : nullptr;
    d.out.user = &d;
    d.columns = data[1];
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

    switch (data[0] % 3) {
    case 0:
        gridbag_table_layout(&d.out, text.data());
        break;
    default: {
        // The text's lines are the items, NUL bytes ending their texts early.
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(text.substr(at, nl - at));
        lines.push_back(text.substr(at));
        std::vector<const char *> items;
        for (const auto &l : lines)
            items.push_back(l.empty() ? nullptr : l.c_str());
        if (data[0] % 3 == 1) {
            GB_list list{static_cast<int>(items.size()), items.data()};
            gridbag_dynamic_layout(&d.out, list_descs, &list);
        } else {
            for (auto &p : items)
                if (!p)
                    p = "";
            gridbag_layout_filter(&d.out, record_descs, items.data(), static_cast<int>(items.size()), 1,
                                  sizeof(const char *), data[0] & 0x80 ? device_filter : nullptr);
        }
        break;
    }
    }
    return 0;
}
