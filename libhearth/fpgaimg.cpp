// FPGA image files and the boot image header.
#include "libhearth/fpgaimg.h"

#include "libhearth/hearth.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads bitstream files, reads and writes Intel-HEX images whose data bytes are stored
// bit-reversed, and decodes the 64-byte boot image header. bit_open checks the header and leaves
// the descriptor at the first data byte; bit_read and bit_reset then move that one shared position
// until bit_close. mcs_read hands each non-empty line to mcs_line, which collects the image in an
// mcs_state and stops the loop by setting its error text.
constexpr uint8_t bit_start[14] = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F,
                                   0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01, 0x61};
// A longer length is refused with EINVAL before anything is allocated.
constexpr unsigned bit_field_max = 1024;

// The casts come before the shifts because a promoted byte of 0x80 or more shifted left by 24
// would not fit a signed int. Bytes 27 05 19 56 give 0x27051956.
uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

SB_PRINTF(1, 2) char *error_text(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    // After a failure the contents of text are undefined, so a heap copy of a fixed message stands
    // in, which callers can free in the same way.
    if (n < 0)
        return strdup("error!");
    return text;
}

// Loops because one read may deliver less than asked, and retries when a signal interrupts it. On
// false, errno tells why; an early end of file sets none itself, so EINVAL is stored for it.
bool read_full(int fd, void *buf, size_t n)
{
    auto *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EINVAL;  // ended early
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// One header field: u16 length, the text, then the next field's key byte.
char *read_bit_field(int fd)
{
    uint8_t len[2];
    if (!read_full(fd, len, 2))
        return nullptr;
    unsigned n = static_cast<unsigned>(len[0]) << 8 | len[1];
    if (n > bit_field_max) {
        errno = EINVAL;
        return nullptr;
    }
    // The extra zeroed byte terminates the text, which the file stores by length only. A length of
    // 0 gives an empty string.
    char *text = static_cast<char *>(calloc(n + 1, 1));
    uint8_t key;
    // The key byte is consumed but not compared; skipping it leaves the file at the next field's
    // length, or at the data length after the last field.
    if (!text || !read_full(fd, text, n) || !read_full(fd, &key, 1)) {
        free(text);
        return nullptr;
    }
    return text;
}

void free_bit_file(bit_file *bf)
{
    if (bf->fd >= 0)
        close(bf->fd);
    free(bf->design);
    free(bf->part);
    free(bf->date);
    free(bf->time);
    // Must follow the frees and the close, since it overwrites the pointers and the descriptor.
    memset(static_cast<void *>(bf), 0xFA, sizeof *bf);
    free(bf);
}

// Intel-HEX reading state for one file.
struct mcs_state {
    char *error = nullptr;
    int line = 0;
    uint32_t used = 0;
    uint32_t allocated = 0;
    uint8_t *data = nullptr;
    uint32_t next_address = 0;
    uint32_t upper = 0;
    bool ended = false;
};

// left counts characters, not bytes. sum holds the negated running total, so after the last data
// byte it equals the checksum the record should carry.
struct hex_cursor {
    const char *p;
    size_t left;
    uint8_t sum = 0;
};

// Reads `bytes` hexadecimal pairs into a number; summed into the record's
// checksum when asked.
bool hex_take(mcs_state *st, hex_cursor *c, int bytes, uint32_t *value, bool summed)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        // Fewer than two characters left is treated like a bad digit, so nothing is read past the
        // end of the line.
        int hi = c->left >= 2 ? hex_digit(c->p[0]) : -1;
        int lo = c->left >= 2 ? hex_digit(c->p[1]) : -1;
        if (hi < 0 || lo < 0) {
            st->error = error_text("strtoul() error: %s", strerror(EINVAL));
            return false;
        }
        uint8_t b = static_cast<uint8_t>(hi << 4 | lo);
        if (summed)
            c->sum = static_cast<uint8_t>(c->sum - b);
        v = v << 8 | b;
        c->p += 2;
        c->left -= 2;
    }
    *value = v;
    return true;
}

bool check_sum(mcs_state *st, hex_cursor *c)
{
    uint32_t read_sum;
    if (!hex_take(st, c, 1, &read_sum, false))
        return false;
    // For :020000040000FA the bytes before the checksum add up to 6, and 0 - 6 in eight bits is
    // FA, which matches.
    if (read_sum != c->sum) {
        st->error = error_text("Line %d: bad checksum: read %x, calc %x\n", st->line,
                               static_cast<unsigned>(read_sum), static_cast<unsigned>(c->sum));
        return false;
    }
    return true;
}

// Takes one line without its line break; len must be at least 1, as text[0] is read at once. Any
// failure is reported through st->error.
void mcs_line(mcs_state *st, const char *text, size_t len)
{
    ++st->line;
    if (text[0] != ':') {
        st->error = error_text("Line %d: does not start with ':'", st->line);
        return;
    }
    hex_cursor c{text + 1, len - 1};
    uint32_t count, address, type;
    if (!hex_take(st, &c, 1, &count, true) || !hex_take(st, &c, 2, &address, true) ||
        !hex_take(st, &c, 1, &type, true))
        return;
    // What remains must be the data plus one checksum byte: a count of 0x10 needs 17 pairs.
    if (c.left / 2 != count + 1) {
        st->error = error_text("Line %d: expected %d bytes, got %d bytes!\n", st->line,
                               static_cast<int>(count), static_cast<int>(c.left / 2));
        return;
    }
    switch (type) {
    case 0x01:
        st->ended = true;
        return;
    case 0x04:
        if (hex_take(st, &c, 2, &st->upper, true))
            check_sum(st, &c);
        return;
    case 0x00: {
        uint8_t bytes[255];
        uint32_t n = 0;
        // Stopping below four characters leaves the last pair for check_sum. The count is one
        // byte, so 255 data bytes are the most a record can hold.
        while (c.left >= 4 && n < sizeof bytes) {
            uint32_t b;
            if (!hex_take(st, &c, 1, &b, true))
                return;
            bytes[n++] = bit_swap(static_cast<uint8_t>(b));
        }
        // Checked before the image is touched, so a damaged data record adds nothing to it.
        if (!check_sum(st, &c))
            return;
        // Upper half 0x0001 with record address 0x0010 gives 0x00010010. The image must start at 0
        // and run on without gaps.
        uint32_t full = st->upper << 16 | address;
        if (full != st->next_address) {
            st->error = error_text(
                "Line %d: non-contiguous address, expected address 0x%x, got address 0x%x",
                st->line, static_cast<unsigned>(st->next_address), static_cast<unsigned>(full));
            return;
        }
        if (n == 0)
            return;  // an empty record; the buffer may not exist yet
        if (st->used + n > st->allocated) {
            // Growing by ten records at a time keeps reallocations rare: with 16-byte records the
            // buffer goes from 0 to 160 and then to 320 bytes. The 64-bit sum reveals a size that
            // the 32-bit counters could not hold.
            uint64_t want = static_cast<uint64_t>(st->used) + 10ull * n;
            // realloc leaves the old block alive on failure; st->data still points to it, and
            // mcs_read frees it.
            void *grown = want > 0xFFFFFFFFull ? nullptr : realloc(st->data, want);
            if (!grown) {
                st->error = error_text("unable to allocate memory");
                return;
            }
            st->data = static_cast<uint8_t *>(grown);
            st->allocated = static_cast<uint32_t>(want);
        }
        memcpy(st->data + st->used, bytes, n);
        st->used += n;
        st->next_address += n;
        return;
    }
    default:
        st->error = error_text("Line %d: unknown record type %x", st->line,
                               static_cast<unsigned>(type));
    }
}

// Appends until the end of the file. On false errno holds the reason and *out may contain a part
// of the file.
bool read_whole(int fd, std::string *out)
{
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // A file too large for memory is an error result, not an exception
        // out of the library.
        try {
            out->append(chunk, static_cast<size_t>(n));
        } catch (const std::exception &) {
            errno = ENOMEM;
            return false;
        }
    }
}

}  // namespace

// ---- bitstream files ------------------------------------------------------------

bit_file *bit_open(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto *bf = static_cast<bit_file *>(calloc(1, sizeof(bit_file)));
    if (!bf) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    // calloc leaves fd at 0 rather than the -1 of its initializer, so the real descriptor goes in
    // before free_bit_file can run.
    bf->fd = fd;
    uint8_t start[sizeof bit_start];
    uint8_t len[4];
    bool ok = read_full(fd, start, sizeof start);
    if (ok && memcmp(start, bit_start, sizeof start) != 0) {
        errno = EINVAL;
        ok = false;
    }
    // The order is that of the file. The first failure ends the chain, and fields not reached stay
    // null, which free accepts.
    ok = ok && (bf->design = read_bit_field(fd)) && (bf->part = read_bit_field(fd)) &&
         (bf->date = read_bit_field(fd)) && (bf->time = read_bit_field(fd)) &&
         read_full(fd, len, 4);
    if (ok) {
        bf->data_length = be32(len);
        // The position right after the length word is the first data byte; bit_reset returns to
        // it.
        bf->data_offset = lseek(fd, 0, SEEK_CUR);
        struct stat st;
        // A file cut inside its data is as broken as one cut in the header.
        if (bf->data_offset < 0 ||
            (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
             st.st_size - bf->data_offset < static_cast<off_t>(bf->data_length))) {
            errno = EINVAL;
            ok = false;
        }
    }
    if (!ok) {
        // Closing and freeing may change errno, which the caller needs to learn the reason.
        int saved = errno;
        free_bit_file(bf);
        errno = saved;
        return nullptr;
    }
    return bf;
}

// The text belongs to bf, as with the three getters below: callers must not free it or use it
// after bit_close.
const char *bit_get_file(const bit_file *bf)
{
    return bf->design;
}

const char *bit_get_part(const bit_file *bf)
{
    return bf->part;
}

const char *bit_get_date(const bit_file *bf)
{
    return bf->date;
}

const char *bit_get_time(const bit_file *bf)
{
    return bf->time;
}

uint32_t bit_get_length(const bit_file *bf)
{
    return bf->data_length;
}

// One plain read, which may return less than n. It does not stop at data_length, so the caller has
// to count down from bit_get_length.
ssize_t bit_read(bit_file *bf, void *buf, size_t n)
{
    return read(bf->fd, buf, n);
}

int bit_reset(bit_file *bf)
{
    return lseek(bf->fd, bf->data_offset, SEEK_SET) < 0 ? -1 : 0;
}

void bit_close(bit_file *bf)
{
    if (bf)
        free_bit_file(bf);
}

// ---- Intel-HEX files --------------------------------------------------------------

uint8_t bit_swap(uint8_t b)
{
    // Swaps nibbles, then pairs, then single bits, which reverses the byte: 0x12 becomes 0x21,
    // 0x84 and finally 0x48. Applying it twice restores the value, so reader and writer share it.
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

uint32_t rounddown_pow_of_two(uint32_t value)
{
    // Zero is handled apart because __builtin_clz(0) is undefined. For 100 there are 25 leading
    // zeros, so the result is 1 << 6, or 64.
    return value ? 1u << (31 - __builtin_clz(value)) : 0;
}

char *mcs_write(const char *path, uint32_t length, const uint8_t *bytes)
{
    FILE *f = fopen(path, "w");
    if (!f)
        return error_text("error opening %s: %s\n", path, strerror(errno));
    auto record = [f](uint32_t count, uint32_t address, uint32_t type, const uint8_t *data) {
        // Only the low eight bits are kept, so adding address and address >> 8 counts both of its
        // bytes.
        uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + address + type);
        fprintf(f, ":%2.2X%4.4X%2.2X", static_cast<unsigned>(count), static_cast<unsigned>(address),
                static_cast<unsigned>(type));
        for (uint32_t i = 0; i < count; ++i) {
            fprintf(f, "%2.2X", data[i]);
            sum = static_cast<uint8_t>(sum + data[i]);
        }
        // The negated sum makes all bytes of the record add up to 0 modulo 256; the end record
        // becomes :00000001FF.
        fprintf(f, "%2.2X\n", static_cast<unsigned>(static_cast<uint8_t>(-sum)));
    };
    // A 64-bit offset cannot wrap when length is close to 4 GiB, which would keep the loop from
    // ending.
    for (uint64_t offset = 0; offset < length; offset += 16) {
        // Data records carry only 16 address bits, so each 64 KiB block, the first included, opens
        // with a record giving the upper half.
        if ((offset & 0xFFFF) == 0) {
            const uint8_t upper[2] = {static_cast<uint8_t>(offset >> 24),
                                      static_cast<uint8_t>(offset >> 16)};
            record(2, 0, 0x04, upper);
        }
        uint8_t line[16];
        uint32_t n = length - offset < 16 ? static_cast<uint32_t>(length - offset) : 16;
        for (uint32_t i = 0; i < n; ++i)
            line[i] = bit_swap(bytes[offset + i]);
        record(n, static_cast<uint32_t>(offset & 0xFFFF), 0x00, line);
    }
    record(0, 0, 0x01, nullptr);
    // A full disk must not pass for a written image.
    bool failed = ferror(f) != 0;
    int saved = errno;
    // fclose comes first in the test so that the file is closed even after an earlier error; it
    // also reports failures of the final flush.
    if (fclose(f) != 0 || failed)
        return error_text("error writing %s: %s\n", path, strerror(failed ? saved : errno));
    return nullptr;
}

char *mcs_read(const char *path, uint32_t *length, uint8_t **bytes)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return error_text("unable to open %s: %s", path, strerror(errno));
    std::string text;
    bool ok = read_whole(fd, &text);
    int saved = errno;
    close(fd);
    if (!ok)
        return error_text("unable to read %s: %s", path, strerror(saved));

    mcs_state st;
    size_t pos = 0;
    while (!st.error && pos < text.size()) {
        // Either character ends a line, so a CR LF pair leaves an empty piece between them, which
        // is skipped.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            mcs_line(&st, text.data() + pos, end - pos);
        pos = end + 1;
    }
    // Without its end record the file was cut short.
    if (!st.error && !st.ended)
        st.error = error_text("%s: missing end-of-file record", path);
    // The partial image is dropped and the outputs stay untouched; the error text passes to the
    // caller.
    if (st.error) {
        free(st.data);
        return st.error;
    }
    // An image without data still gets a buffer to hand over, with length 0.
    if (!st.data)
        st.data = static_cast<uint8_t *>(malloc(1));
    *length = st.used;
    *bytes = st.data;
    return nullptr;
}

// ---- boot image header ----------------------------------------------------------------

int uimage_get_header(const char *path, uimage_header *out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        sbmlog(3, nullptr, "Failed to open %s: %s\n", path, strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) < 0) {
        close(fd);
        return -1;
    }
    // Checked before mapping, because reading a mapped page beyond the end of an empty file would
    // raise SIGBUS.
    if (st.st_size < 64) {
        sbmlog(3, nullptr, "%s: Truncated file", path);
        close(fd);
        return -1;
    }
    void *map = mmap(nullptr, 64, PROT_READ, MAP_PRIVATE, fd, 0);
    int saved = errno;
    close(fd);
    if (map == MAP_FAILED) {
        sbmlog(3, nullptr, "Failed to mmap %s: %s\n", path, strerror(saved));
        return -1;
    }
    const auto *p = static_cast<const uint8_t *>(map);
    int rc = -1;
    // On a different magic *out is left unwritten and -1 is returned.
    if (be32(p) == UIMAGE_MAGIC) {
        // The pointers follow the file's order, so word i lies at byte 4 * i; the seven words end
        // where os begins, at byte 28.
        uint32_t *words[] = {&out->magic, &out->hcrc, &out->time, &out->size,
                             &out->load,  &out->ep,   &out->dcrc};
        for (size_t i = 0; i < std::size(words); ++i)
            *words[i] = be32(p + 4 * i);
        out->os = p[28];
        out->arch = p[29];
        out->type = p[30];
        out->comp = p[31];
        memcpy(out->name, p + 32, sizeof out->name);
        rc = 0;
    }
    munmap(map, 64);
    return rc;
}
