// One line of the NVRAM log into a row: the reader's parse of text that
// any local program chose, kept apart from the files so that it can be
// fuzzed on its own.
#include "sbtd/csl/nvlog.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int NVLOG_FIELDS = 6;

// Copies at most NVLOG_FIELD_SIZE - 1 characters of [text, text + len) and
// drops trailing white space.
void nvlog_copy_field(char *out, const char *text, size_t len)
{
    if (len > NVLOG_FIELD_SIZE - 1)
        len = NVLOG_FIELD_SIZE - 1;
    while (len && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\n' ||
                   text[len - 1] == '\r'))
        len--;
    memcpy(out, text, len);
    out[len] = '\0';
}

// Splits a line into its six fields: each starts after any run of commas
// and ends at the next comma, so a message loses everything from its first
// comma on.  The sixth may be empty (a line ending in "severity,").  0, or
// -1 for fewer fields.
int nvlog_split(char *line, const char *field[NVLOG_FIELDS], size_t len[NVLOG_FIELDS])
{
    line[strcspn(line, "\n")] = '\0';
    const char *p = line;
    for (int i = 0; i < NVLOG_FIELDS; i++) {
        if (i > 0 && *p != ',')
            return -1;  // the line ended before this field
        while (*p == ',')
            p++;
        if (!*p && i < NVLOG_FIELDS - 1)
            return -1;
        field[i] = p;
        len[i] = strcspn(p, ",");
        p += len[i];
    }
    return 0;
}

// A decimal field as the C library reads it (leading digits, else 0).
long nvlog_number(const char *text)
{
    return strtol(text, nullptr, 10);
}

}  // namespace

int nvlog_line_to_row(char *line, uint32_t index, nvram_log_row *row)
{
    const char *field[NVLOG_FIELDS];
    size_t len[NVLOG_FIELDS];
    if (nvlog_split(line, field, len) < 0)
        return -1;
    memset(row, 0, sizeof *row);
    row->msg.index = index;
    nvlog_copy_field(row->msg.module, field[0], len[0]);
    row->msg.session = static_cast<int32_t>(nvlog_number(field[1]));
    row->ptime = static_cast<uint32_t>(strtoul(field[2], nullptr, 10));
    row->msg.time = static_cast<int32_t>(nvlog_number(field[3]));
    nvlog_copy_field(row->msg.severity, field[4], len[4]);
    nvlog_copy_field(row->msg.string, field[5], len[5]);
    time_t t = static_cast<time_t>(row->ptime);
    char date[32];
    if (ctime_r(&t, date))
        nvlog_copy_field(row->date_time, date, strnlen(date, NVLOG_DATE_SIZE - 1));
    return 0;
}
