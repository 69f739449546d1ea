// libFuzzer target: any file text given to the S-record image reader.  It
// never reads outside the text, and every data record it takes is a line
// of "S315", eight address and 32 data digits, a correct checksum and a
// line end (or the end of the text), its bytes and positions as recorded.
#include "rigsh/srec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

int fuzz_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte whose digits start at p, or -1.
int fuzz_byte(const std::vector<char> &t, size_t p)
{
    if (p + 2 > t.size())
        return -1;
    int hi = fuzz_digit(t[p]), lo = fuzz_digit(t[p + 1]);
    return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

void fuzz_check_record(const std::vector<char> &t, const srec_image &img, uint32_t r)
{
    size_t start = img.ends[16 * r] - 14;
    if (t[start] != 'S' || t[start + 1] != '3' || fuzz_byte(t, start + 2) != 0x15)
        abort();
    unsigned sum = 0;
    for (size_t i = 0; i < 21; i++) {
        int b = fuzz_byte(t, start + 2 + 2 * i);
        if (b < 0)
            abort();
        sum += static_cast<unsigned>(b);
        if (i >= 5 && i < 21 && img.ends[16 * r + i - 5] != start + 2 + 2 * i + 2)
            abort();
        if (i >= 5 && i < 21 && img.data[16 * r + i - 5] != b)
            abort();
    }
    int check = fuzz_byte(t, start + 44);
    if (check < 0 || ((sum + static_cast<unsigned>(check)) & 0xFF) != 0xFF)
        abort();
    size_t end = start + 46, next = img.lines[r];
    bool crlf = end + 2 <= t.size() && t[end] == '\r' && t[end + 1] == '\n' && next == end + 2;
    bool lf = end + 1 <= t.size() && t[end] == '\n' && next == end + 1;
    bool eof = end == t.size() && next == end;
    if (!crlf && !lf && !eof)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the text, so that any read past it is caught.
    std::vector<char> text(data, data + size);
    srec_image img;
    srec_result r = srec_parse(text.data(), text.size(), &img);
    if (r == SREC_BAD_LINE && (img.line < 1 || !img.reason))
        abort();
    if (r != SREC_OK) {
        if (!img.data.empty() && r == SREC_NO_DATA)
            abort();
        return 0;
    }
    if (img.records == 0 || img.data.size() != 16u * img.records || img.ends.size() != img.data.size() ||
        img.lines.size() != img.records || img.data.size() > SREC_IMAGE_MAX)
        abort();
    for (uint32_t rec = 0; rec < img.records; rec++) {
        if (img.ends[16 * rec] < 14)
            abort();
        fuzz_check_record(text, img, rec);
    }
    return 0;
}
