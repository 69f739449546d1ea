// The S-record image reader of the EDC EEPROM commands (see srec.h).
#include "rigsh/srec.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// "S3", the count, four address bytes, 16 data bytes and the checksum.
constexpr uint8_t SREC_DATA_COUNT = 0x15;
constexpr size_t SREC_DATA_AT = 12;  // the first data digit of a data line
constexpr uint32_t SREC_RECORDS_MAX = SREC_IMAGE_MAX / SREC_DATA_BYTES;
// A header of 255 bytes, a full image of CR LF lines and an end record fit
// well inside: a longer file is refused by the record count before its end.
constexpr size_t SREC_READ_MAX = 512 * 1024;

int srec_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool srec_line_end(char c)
{
    return c == '\r' || c == '\n';
}

// One record line from at: its bytes (count, address, data, checksum) and
// where the next line starts.
struct srec_line {
    const char *text;
    size_t n;
    size_t at;
    uint8_t bytes[256 + 1];
    size_t count;  // bytes after the count byte
    size_t next;
};

// Reads the byte whose two digits start at pos: 0, or the reason.
const char *srec_byte(const srec_line &l, size_t pos, uint8_t *byte)
{
    if (pos + 2 > l.n || srec_line_end(l.text[pos]) || srec_line_end(l.text[pos + 1]))
        return "line cut short";
    int hi = srec_digit(l.text[pos]), lo = srec_digit(l.text[pos + 1]);
    if (hi < 0 || lo < 0)
        return "not a hexadecimal digit";
    *byte = static_cast<uint8_t>(hi << 4 | lo);
    return nullptr;
}

// Checks the record at l->at after its "S" and type: count, digits,
// checksum and line end.  0, or the reason.
const char *srec_record(srec_line *l)
{
    uint8_t count = 0;
    if (const char *why = srec_byte(*l, l->at + 2, &count))
        return why;
    unsigned sum = count;
    for (size_t i = 0; i < count; i++) {
        if (const char *why = srec_byte(*l, l->at + 4 + 2 * i, &l->bytes[i]))
            return why;
        sum += l->bytes[i];
    }
    if (count == 0 || (sum & 0xFF) != 0xFF)
        return "checksum does not match";
    size_t end = l->at + 4 + 2 * static_cast<size_t>(count);
    if (end < l->n && l->text[end] == '\r' && end + 1 < l->n && l->text[end + 1] == '\n')
        end += 2;
    else if (end < l->n && l->text[end] == '\n')
        end += 1;
    else if (end < l->n)
        return "no line end after the checksum";
    l->count = count;
    l->next = end;
    return nullptr;
}

}  // namespace

srec_result srec_parse(const char *text, size_t n, srec_image *img)
{
    img->data.clear();
    img->ends.clear();
    img->lines.clear();
    img->records = 0;
    img->line = 0;
    img->reason = nullptr;
    if (n == 0 || text[0] != 'S')
        return SREC_NOT_SREC;

    srec_line l{};
    l.text = text;
    l.n = n;
    bool header_allowed = true;
    for (int line = 1; l.at < n; line++) {
        const char *why = nullptr;
        char type = l.at + 1 < n ? text[l.at + 1] : '\0';
        if (text[l.at] != 'S') {
            why = "not an S-record";
        } else if (type == '0' && header_allowed) {
            why = srec_record(&l);
        } else if (type != '3') {
            break;  // the end of the image
        } else if (img->records == SREC_RECORDS_MAX) {
            why = "image above 0x20000 bytes";
        } else {
            uint8_t count = 0;
            why = srec_byte(l, l.at + 2, &count);
            if (!why && count != SREC_DATA_COUNT)
                why = "not a record of 16 data bytes";
            if (!why)
                why = srec_record(&l);
        }
        if (why) {
            img->line = line;
            img->reason = why;
            return SREC_BAD_LINE;
        }
        if (type == '3') {
            const uint8_t *data = l.bytes + 4;
            for (uint32_t i = 0; i < SREC_DATA_BYTES; i++) {
                img->data.push_back(data[i]);
                img->ends.push_back(static_cast<uint32_t>(l.at + SREC_DATA_AT + 2 * i + 2));
            }
            img->lines.push_back(static_cast<uint32_t>(l.next));
            img->records++;
        }
        header_allowed = false;
        l.at = l.next;
    }
    return img->records ? SREC_OK : SREC_NO_DATA;
}

int srec_open(const char *path, srec_file *f)
{
    f->close();
    f->fp = fopen(path, "r");
    if (!f->fp)
        return -1;
    struct stat st{};
    int err = 0;
    if (fstat(fileno(f->fp), &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    if (err) {
        f->close();
        errno = err;
        return -1;
    }
    f->size = static_cast<long>(st.st_size);
    return 0;
}

srec_result srec_read(srec_file *f, srec_image *img)
{
    std::vector<char> text(SREC_READ_MAX);
    size_t n = 0;
    if (f->fp && fseek(f->fp, 0, SEEK_SET) == 0)
        n = fread(text.data(), 1, text.size(), f->fp);
    return srec_parse(text.data(), n, img);
}

int srec_report(const char *cmd, const char *path, srec_result r, const srec_image &img)
{
    if (r == SREC_NO_DATA) {
        printf("%s: %s has no data records.\n", cmd, path);
        return -1;
    }
    printf("%s: %s is not the right format.\n", cmd, path);
    if (r == SREC_BAD_LINE)
        printf("line %d: %s\n", img.line, img.reason);
    return -1;
}

void srec_edc_block(const srec_image &img, uint32_t from, uint32_t n, bool clear, uint8_t *block, uint32_t size)
{
    memset(block, 0, size);
    for (uint32_t i = 0; i < n && !clear; i++)
        block[srec_edc_swap(i)] = img.data[from + i];
}
