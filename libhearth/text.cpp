// Small text helpers shared by the programs: splitting, trimming, hex and MAC
// parsing, hex dumps and differences, socket addresses as text.
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The buffer needs n + 1 bytes; a negative n gives an empty string.
char *sprint_spaces(char *buf, int n)
{
    if (n < 0)
        n = 0;
    memset(buf, ' ', n);
    buf[n] = '\0';
    return buf;
}

// Cuts text in place: the tokens point into it, and delimiters are overwritten with NULs. Runs of
// delimiters count as one, so empty fields never appear.
int str_split(char *text, char **tokens, int n, const char *delims)
{
    SB_ASSERT(text);
    SB_ASSERT(n >= 1);
    char *save = nullptr;
    int count = 0;
    char *tok = strtok_r(text, delims, &save);
    while (tok && count < n) {
        tokens[count++] = tok;
        // No further token is fetched once the array is full, so the text behind the last one
        // stays uncut.
        if (count < n)
            tok = strtok_r(nullptr, delims, &save);
    }
    tokens[n - 1] = nullptr;
    return count;
}

// Returns 1 for an empty range, so the tests built on it accept zero bytes. The cast matters
// because the ctype functions are undefined for negative char values.
static int all_bytes(const char *bytes, int n, int (*test)(int))
{
    for (int i = 0; i < n; i++)
        if (!test(static_cast<unsigned char>(bytes[i])))
            return 0;
    return 1;
}

int isempty(const char *bytes, int n)
{
    return all_bytes(bytes, n, isspace);
}

int str_is_digit(const char *bytes, int n)
{
    return all_bytes(bytes, n, isdigit);
}

int str_is_xdigit(const char *bytes, int n)
{
    return all_bytes(bytes, n, isxdigit);
}

// Inserts thousands separators in place and returns how many, or 0 with the text unchanged. The
// buffer must have room for that many bytes beyond the terminator. "1234567" grows from 7 to 9
// characters and becomes "1,234,567".
int comma_separated(char *digits, int room)
{
    int len = static_cast<int>(strlen(digits));
    if (len > 20 || !str_is_digit(digits, len))
        return 0;
    // Subtracting one avoids a comma before a full leading group: 3 digits give 0, 4 give 1 and 6
    // give 1.
    int commas = len > 0 ? (len - 1) / 3 : 0;
    if (commas == 0 || room < commas)
        return 0;
    // Move from the right so that every byte is read before it is overwritten.
    int to = len + commas;
    digits[to] = '\0';
    for (int from = len - 1, group = 0; from >= 0; from--) {
        digits[--to] = digits[from];
        // The test on from stops a comma from being put before the first digit when the length is
        // a multiple of three.
        if (++group == 3 && from > 0) {
            digits[--to] = ',';
            group = 0;
        }
    }
    return commas;
}

// The text may lack a terminator within maxlen. A NUL is written only where a blank was trimmed,
// so the write stays inside maxlen, and an untrimmed full buffer stays unterminated.
int chompn(char *text, int maxlen)
{
    int len = static_cast<int>(strnlen(text, maxlen > 0 ? maxlen : 0));
    int end = len;
    while (end > 0 && isspace(static_cast<unsigned char>(text[end - 1])))
        end--;
    if (end < len)
        text[end] = '\0';
    return end;
}

int chomp(char *text)
{
    int len = static_cast<int>(strlen(text));
    while (len > 0 && isspace(static_cast<unsigned char>(text[len - 1])))
        text[--len] = '\0';
    return len;
}

// Replacement comes before trimming, so a trailing space is cut while a trailing newline has
// already become '?'. NUL bytes are kept, and the result is the length up to the first one.
int str_clean(char *bytes, int n)
{
    for (int i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c && !isprint(c))
            bytes[i] = '?';
    }
    return chompn(bytes, n);
}

// A length of zero counts as all zero.
int iszero(const void *bytes, int len)
{
    SB_ASSERT(len <= 256);
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (int i = 0; i < len; i++)
        if (p[i])
            return 0;
    return 1;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Both limits are inclusive. On failure *out is untouched and errno tells malformed text (EINVAL)
// from a value outside the limits (ERANGE).
int str_to_number(const char *text, int base, int64_t lo, int64_t hi, int64_t *out)
{
    // strtoll would skip leading blanks and stop quietly at the first
    // character that is no digit: a typing slip must not become a value.
    if (!text || !*text || isspace(static_cast<unsigned char>(*text))) {
        errno = EINVAL;
        return -1;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
    // like a new one.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text, &end, base);
    if (end == text || *end != '\0') {
        errno = EINVAL;
        return -1;
    }
    if (errno == ERANGE || v < lo || v > hi) {
        errno = ERANGE;
        return -1;
    }
    *out = v;
    return 0;
}

// Returns 0 on success and 1 on failure. The whole text is checked before the first write, so a
// bad digit leaves out unchanged; "0aFF" gives 0x0A, 0xFF. Empty text succeeds with a count of 0.
int atohex_no_delim(uint8_t *out, const char *text, int *count)
{
    int len = static_cast<int>(strlen(text));
    if (len % 2 || !str_is_xdigit(text, len))
        return 1;
    for (int i = 0; i < len / 2; i++)
        out[i] = static_cast<uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
    *count = len / 2;
    return 0;
}

int atomac_no_delim(uint8_t mac[6], const char *text)
{
    // Length first, so that a long text never writes past the six bytes.
    int count = 0;
    if (strlen(text) != 12 || atohex_no_delim(mac, text, &count))
        return 1;
    return 0;
}

// Expects digit pairs with one character between them, so n bytes take 3n - 1 characters:
// "01:ab:ff" has 8 and gives (8 + 1) / 3 = 3. The character between the pairs may be anything.
int atohex(uint8_t *out, const char *text, int *count)
{
    int len = static_cast<int>(strlen(text));
    if (len == 0 || (len + 1) % 3)
        return 1;
    int n = (len + 1) / 3;
    for (int i = 0; i < n; i++)
        if (!str_is_xdigit(text + 3 * i, 2))
            return 1;
    for (int i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>(hex_digit(text[3 * i]) << 4 | hex_digit(text[3 * i + 1]));
    *count = n;
    return 0;
}

int atomac(uint8_t mac[6], const char *text)
{
    int count = 0;
    // Six pairs and five separators make 17 characters. Testing the length first keeps atohex from
    // writing past mac.
    if (strlen(text) != 17 || atohex(mac, text, &count) || count != 6)
        return 1;
    return 0;
}

// Digits needed for the largest offset of a dump, 1 to 8.
static int offset_width(uint32_t first_offset, int n)
{
    // Summed in 64 bits so that an offset near the top of the 32-bit range cannot wrap. Offset
    // 0xF0 with 16 bytes gives 0x100, hence three digits.
    uint64_t last = static_cast<uint64_t>(first_offset) + (n > 0 ? n : 0);
    int w = 1;
    while (w < 8 && (last >> (4 * w)))
        w++;
    return w;
}

static void dump_line(sbuf *sb, const char *line)
{
    if (sb)
        sbprintf(sb, "%s\n", line);
    else
        printf("%s\n", line);
}

static void dump_label(sbuf *sb, const char *label)
{
    if (!label || !*label)
        return;
    if (sb)
        sbprintf(sb, "%s:\n", label);
    else
        printf("%s:\n", label);
}

void hexdump(sbuf *sb, const char *label, uint32_t first_offset, const void *bytes, int n)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    int w = offset_width(first_offset, n);
    dump_label(sb, label);
    for (int at = 0; at < n; at += 16) {
        // The offset prefix takes at most 11 characters, which fits the 16 reserved; then come 16
        // cells of three, 16 text characters and the terminator.
        char line[16 + 16 * 3 + 16 + 1];
        int k = snprintf(line, sizeof line, "[%*.*x] ", w, w, first_offset + static_cast<uint32_t>(at));
        int count = n - at < 16 ? n - at : 16;
        // A short last row is filled with blank cells so that its text column lines up with the
        // rows above.
        for (int i = 0; i < 16; i++)
            k += i < count ? snprintf(line + k, sizeof line - k, "%2.2x ", p[at + i])
                           : snprintf(line + k, sizeof line - k, "   ");
        for (int i = 0; i < count; i++) {
            uint8_t c = p[at + i];
            line[k++] = c < 32 || c > 126 ? '.' : static_cast<char>(c);
        }
        line[k] = '\0';
        dump_line(sb, line);
    }
}

// Prints one line per differing byte, with nothing for equal ones. Bits that agree show their
// value, '/' marks a bit set only in b and '\' one set only in a: 0x0F against 0x1E gives "000/
// 111\".
void hexdiff(sbuf *sb, const char *label, uint32_t first_offset, const void *a, const void *b, int n)
{
    const uint8_t *pa = static_cast<const uint8_t *>(a);
    const uint8_t *pb = static_cast<const uint8_t *>(b);
    int w = offset_width(first_offset, n);
    dump_label(sb, label);
    for (int i = 0; i < n; i++) {
        if (pa[i] == pb[i])
            continue;
        char line[48];
        int k = snprintf(line, sizeof line, "[%*.*x] %2.2x %2.2x ", w, w,
                         first_offset + static_cast<uint32_t>(i), pa[i], pb[i]);
        for (int bit = 7; bit >= 0; bit--) {
            int va = pa[i] >> bit & 1, vb = pb[i] >> bit & 1;
            line[k++] = va == vb ? static_cast<char>('0' + va) : va ? '\\' : '/';
            if (bit == 4)
                line[k++] = ' ';
        }
        line[k] = '\0';
        dump_line(sb, line);
    }
}

char *sockaddr_ntoa(const struct sockaddr *sa, char *buf, size_t size, int with_port)
{
    if (!sa || !buf || size == 0)
        return nullptr;
    int port;
    switch (sa->sa_family) {
    case AF_INET: {
        const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(sa);
        if (!inet_ntop(AF_INET, &in->sin_addr, buf, size))
            return nullptr;
        port = ntohs(in->sin_port);
        break;
    }
    case AF_INET6: {
        const sockaddr_in6 *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, buf, size))
            return nullptr;
        port = ntohs(in6->sin6_port);
        break;
    }
    case AF_UNIX: {
        const sockaddr_un *un = reinterpret_cast<const sockaddr_un *>(sa);
        // A path that fills sun_path has no terminator, so the search must be bounded.
        size_t len = strnlen(un->sun_path, sizeof un->sun_path);
        if (len > size - 1)
            len = size - 1;
        memcpy(buf, un->sun_path, len);
        buf[len] = '\0';
        return buf;
    }
    default:
        return nullptr;
    }
    if (with_port) {
        // The port only when it fits whole: a cut port number would mislead.
        char text[8];
        int k = snprintf(text, sizeof text, ":%d", port);
        size_t len = strlen(buf);
        if (len + k < size)
            memcpy(buf + len, text, k + 1);
    }
    return buf;
}

std::string log_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that a byte from 0x80 up formats as two hex digits and is not sign-extended
    // past the buffer.
    for (unsigned char c : text) {
        if (!log_control(c)) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        }
    }
    return out;
}
