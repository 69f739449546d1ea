// The main table's memory and processor-register commands (peek, poke,
// immrr, immrw), the scope trigger, the pin exerciser front end and the
// converters between FPGA image files (bit2mcs, bit2hex, mcs2bin, mcs2hex).
//
// The memory commands act on mapped windows: peek_window (in simulation the
// file the main program mapped) and the processor's register block of
// get_immr ("simimmr.mem" in simulation).  Registers are big-endian on the
// card, so every item is one volatile access of its width converted from
// big-endian: a window file shows the same text on every build.
#include "rigsh/system.h"

#include "libhearth/env.h"
#include "libhearth/fpgaimg.h"
#include "libhearth/hearth.h"
#include "rigsh/rigsh.h"
#include "sbtd/firmware/pec.h"

#include <endian.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t SYS_IMMR_LEN = 0x10000;  // bytes get_immr maps

// The scope trigger: one register byte of the FPGA window.
constexpr uint32_t SYS_TRIGGER_REG = 5;
constexpr uint8_t SYS_TRIGGER_ON = 0x80;

// A size letter of the memory commands: item width, items per dump line and
// hexadecimal digits per item.
struct sys_size {
    char letter;
    unsigned width;
    int per_line;
    int digits;
};
constexpr sys_size sys_sizes[] = {
    {'b', 1, 16, 2},
    {'s', 2, 2, 4},  // two per line, as the shell always printed them
    {'w', 4, 4, 8},
};

const char SYS_NO_WINDOW[] = "You lose, I can't access memory.";

struct sys_window {
    uint8_t *base;
    uint32_t len;
};

sys_window sys_peek_window(void)
{
    return {peek_window, peek_window_len};
}

sys_window sys_immr_window(void)
{
    return {static_cast<uint8_t *>(get_immr()), SYS_IMMR_LEN};
}

const sys_size *sys_find_size(const char *word)
{
    for (const sys_size &s : sys_sizes)
        if (word[0] == s.letter)
            return &s;
    return nullptr;
}

uint32_t sys_read(const uint8_t *at, unsigned width)
{
    switch (width) {
    case 1:
        return *reinterpret_cast<const volatile uint8_t *>(at);
    case 2:
        return be16toh(*reinterpret_cast<const volatile uint16_t *>(at));
    default:
        return be32toh(*reinterpret_cast<const volatile uint32_t *>(at));
    }
}

void sys_write(uint8_t *at, unsigned width, uint32_t value)
{
    switch (width) {
    case 1:
        *reinterpret_cast<volatile uint8_t *>(at) = static_cast<uint8_t>(value);
        break;
    case 2:
        *reinterpret_cast<volatile uint16_t *>(at) = htobe16(static_cast<uint16_t>(value));
        break;
    default:
        *reinterpret_cast<volatile uint32_t *>(at) = htobe32(value);
        break;
    }
}

// Whether count items of the size fit the window at offset, each on its own
// alignment (a register access of a width never straddles); prints why not.
bool sys_in_window(const sys_window &w, const sys_size &s, uint32_t offset, int count)
{
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(s.width) * static_cast<uint64_t>(count) > w.len) {
        printf("offset 0x%lx count %d is outside the 0x%x byte window\n", static_cast<unsigned long>(offset), count,
               w.len);
        return false;
    }
    if (offset % s.width) {
        printf("offset 0x%lx is not aligned to %u bytes\n", static_cast<unsigned long>(offset), s.width);
        return false;
    }
    return true;
}

// A number of peek, poke and their immr twins (a 0x prefix hexadecimal),
// 0 up to hi; else told.
bool sys_number(const char *word, uint32_t hi, uint32_t *out)
{
    if (rigsh_number(word, 0, 0, hi, out) == 0)
        return true;
    printf("bad number %s\n", word);
    return false;
}

// peek and immrr: size, offset [, count].
int sys_dump(const sys_window &w, int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return 0;
    if (!w.base) {
        puts(SYS_NO_WINDOW);
        return 0;
    }
    const sys_size *s = sys_find_size(argv[1]);
    if (!s)
        return 0;
    uint32_t offset = 0, items = 1;
    if (!sys_number(argv[2], UINT32_MAX, &offset) || (argc == 4 && !sys_number(argv[3], INT32_MAX, &items)))
        return 0;
    int count = static_cast<int>(items);
    if (count < 1 || !sys_in_window(w, *s, offset, count))
        return 0;
    for (int i = 0; i < count; i++) {
        uint32_t at = offset + static_cast<uint32_t>(i) * s->width;
        if (i % s->per_line == 0)
            printf("%s+%lx", i ? "\n" : "", static_cast<unsigned long>(at));
        printf(" %0*lx", s->digits, static_cast<unsigned long>(sys_read(w.base + at, s->width)));
    }
    printf("\n");
    return 0;
}

// poke and immrw: size, offset, value; prints what reads back.
int sys_store(const sys_window &w, int argc, char **argv)
{
    if (argc != 4)
        return 0;
    if (!w.base) {
        puts(SYS_NO_WINDOW);
        return 0;
    }
    const sys_size *s = sys_find_size(argv[1]);
    if (!s)
        return 0;
    // The value must fit the access width: the high bits would be cut.
    uint32_t offset = 0, value = 0;
    uint32_t most = s->width >= 4 ? UINT32_MAX : (1u << (8 * s->width)) - 1;
    if (!sys_number(argv[2], UINT32_MAX, &offset) || !sys_number(argv[3], most, &value))
        return 0;
    if (!sys_in_window(w, *s, offset, 1))
        return 0;
    sys_write(w.base + offset, s->width, value);
    printf("0x%lx 0x%0*lx\n", static_cast<unsigned long>(offset), s->digits,
           static_cast<unsigned long>(sys_read(w.base + offset, s->width)));
    return 0;
}

// ---- image converters ---------------------------------------------------------------

const char SYS_BIT_USAGE[] = "Usage: bit2mcs <input.bit> <output.mcs>\nUsage: bit2hex <input.bit> <output.hex>\n";
const char SYS_MCS_USAGE[] = "Usage: mcs2bin <input.mcs> <output.bin>\nUsage: mcs2hex <input.mcs> <output.hex>\n";

// The whole data of an open bitstream: true, or false with errno set (a
// file that ends early reads as EIO).
bool sys_bit_read_all(bit_file *bf, uint8_t *data, uint32_t length)
{
    uint32_t got = 0;
    while (got < length) {
        ssize_t n = bit_read(bf, data + got, length - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        got += static_cast<uint32_t>(n);
    }
    return true;
}

// Every byte as two hexadecimal digits and a separator (none: "").
bool sys_write_hex(const char *path, const uint8_t *data, uint32_t length, const char *separator)
{
    FILE *f = fopen(path, "w");
    if (!f) {
        printf("Unable to open %s: %m\n", path);
        return false;
    }
    for (uint32_t i = 0; i < length; i++)
        fprintf(f, "%2.2x%s", data[i], separator);
    bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed) {
        printf("Unable to write to %s: %m\n", path);
        return false;
    }
    return true;
}

}  // namespace

void trigger(int value)
{
    uint32_t len = 0;
    auto *w = static_cast<volatile uint8_t *>(get_fpga(&len));
    if (w && len > SYS_TRIGGER_REG)
        w[SYS_TRIGGER_REG] = value ? SYS_TRIGGER_ON : 0;
}

int sys_peek(int argc, char **argv)
{
    return sys_dump(sys_peek_window(), argc, argv);
}

int sys_poke(int argc, char **argv)
{
    return sys_store(sys_peek_window(), argc, argv);
}

int sys_immrr(int argc, char **argv)
{
    return sys_dump(sys_immr_window(), argc, argv);
}

int sys_immrw(int argc, char **argv)
{
    return sys_store(sys_immr_window(), argc, argv);
}

int sys_trigger(int argc, char **argv)
{
    if (argc < 2) {
        puts("you suck!");
        return 0;
    }
    // Any number but 0 sets the trigger (-1 too), 0 clears it.
    int64_t value = 0;
    if (str_to_number(argv[1], 10, INT32_MIN, INT32_MAX, &value) != 0) {
        puts("you suck!");
        return 0;
    }
    trigger(static_cast<int>(value));
    return 0;
}

int sys_pec(int argc, char **argv)
{
    sbuf text;
    pec_request *req = pec_parse(argc - 1, argv + 1, &text);
    // A line the parser wrote an error for keeps the actions before the
    // error: the shell runs none of them, a slip must not touch the card.
    if (req && !(text.buf && text.len))
        pec_execute(req, &text);
    pec_free(req);
    if (text.buf && text.len)
        printf("%s\n", text.buf);
    sbfree(&text);
    return 0;
}

// bit2mcs writes an .mcs file, bit2hex hexadecimal text.
static int sys_bit_convert(int argc, char **argv, bool to_mcs)
{
    if (argc != 3) {
        printf("%s", SYS_BIT_USAGE);
        return 0;
    }
    const char *in = argv[1], *out = argv[2];
    bit_file *bf = bit_open(in);
    if (!bf) {
        printf("Unable to open %s: %m\n", in);
        return 0;
    }
    uint32_t length = bit_get_length(bf);
    // One byte more: an empty bitstream still gets a buffer of its own.
    auto *data = static_cast<uint8_t *>(malloc(static_cast<size_t>(length) + 1));
    if (!data) {
        printf("size %d can't malloc\n", static_cast<int>(length));
        bit_close(bf);
        return 0;
    }
    bool ok = sys_bit_read_all(bf, data, length);
    if (!ok)
        printf("Unable to read %s: %m\n", in);
    bit_close(bf);
    if (ok && to_mcs) {
        if (char *error = mcs_write(out, length, data)) {
            printf("Unable to write: %s\n", error);
            free(error);
        }
    } else if (ok) {
        sys_write_hex(out, data, length, "");
    }
    free(data);
    return 0;
}

int sys_bit2mcs(int argc, char **argv)
{
    return sys_bit_convert(argc, argv, true);
}

int sys_bit2hex(int argc, char **argv)
{
    return sys_bit_convert(argc, argv, false);
}

// mcs2bin writes the raw bytes, mcs2hex hexadecimal text.
static int sys_mcs_convert(int argc, char **argv, bool raw)
{
    if (argc != 3) {
        printf("%s", SYS_MCS_USAGE);
        return 0;
    }
    const char *in = argv[1], *out = argv[2];
    // Created before the input is read, and removed again when it cannot be.
    FILE *f = fopen(out, "w");
    if (!f) {
        printf("Unable to open %s: %m\n", out);
        return 0;
    }
    uint32_t length = 0;
    uint8_t *data = nullptr;
    if (char *error = mcs_read(in, &length, &data)) {
        printf("Unable to read %s: %s\n", in, error);
        free(error);
        fclose(f);
        remove(out);
        return 0;
    }
    bool failed = false;
    if (raw)
        failed = fwrite(data, 1, length, f) != length;
    else
        for (uint32_t i = 0; i < length; i++)
            fprintf(f, "%2.2x\n", data[i]);
    failed = ferror(f) != 0 || failed;
    // A full disk shows at the close at the latest.
    if (fclose(f) != 0 || failed)
        printf("Unable to write to %s: %m\n", out);
    free(data);
    return 0;
}

int sys_mcs2bin(int argc, char **argv)
{
    return sys_mcs_convert(argc, argv, true);
}

int sys_mcs2hex(int argc, char **argv)
{
    return sys_mcs_convert(argc, argv, false);
}
