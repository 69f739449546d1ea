// libFuzzer target: whatever records and format blocks the module hands
// back print one line each, the address within twelve bits and the value
// within sixteen.
#include "rigsh/vbq.h"

#include "libhearth/byteorder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text of one printer call, null-terminated.
struct memtext {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    ~memtext() { free(text); }
    const char *done(void)
    {
        fclose(f);
        return text;
    }
};

int lines(const char *s)
{
    int n = 0;
    for (; *s; s++)
        n += *s == '\n';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int count = static_cast<int>(size / VBQ_RECORD_SIZE);
    {
        memtext m;
        if (!m.f)
            return 0;
        vbq_print_records(m.f, data, count);
        const char *s = m.done();
        if (lines(s) != count)
            abort();
        for (const char *line = s; *line; line = strchr(line, '\n') + 1) {
            unsigned addr, hi, lo;
            int value;
            if (sscanf(line, "[%4x] 0x%2x %2x   (%d)", &addr, &hi, &lo, &value) != 4 || addr > 0xFFF ||
                value != static_cast<int>(hi * 256 + lo))
                abort();
        }
    }
    // Blocks of the format table, each followed by its select and debug word.
    constexpr size_t ROW = VBQ_FORMAT_SIZE + 5;
    for (size_t at = 0; at + ROW <= size; at += ROW) {
        memtext m;
        if (!m.f)
            return 0;
        const uint8_t *row = data + at;
        uint32_t debug = get_le32(row + 11);
        vbq_print_format(m.f, "1", row, row[10] & 0x0F, debug);
        const char *s = m.done();
        if (lines(s) != 1 || strncmp(s, "1: ", 3) || !strstr(s, " prog["))
            abort();
    }
    return 0;
}
