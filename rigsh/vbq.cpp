// The vbq module commands: registers behind the module FPGA's serial bus
// (VBQ-SPI) by records through the data device, the debug words and format
// blocks, and captures of one line of the sample memory.
#include "rigsh/rigsh.h"

#include "libhearth/hearth.h"
#include "rigsh/vbq.h"

#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint32_t VBQ_DEFAULT_DEV = 0x20;
// Fixed address: records and sample pages pass through it whatever device id the command was
// given.
constexpr uint32_t VBQ_DATA_DEV = 0x58;

// Module registers.
constexpr int VBQ_PEM = 0x00;
constexpr int VBQ_DEBUG_SEL = 0xcb, VBQ_DEBUG = 0xcc;
constexpr int VBQ_SPI_REQ = 0xd1, VBQ_SPI_COUNT_HI = 0xd2, VBQ_SPI_COUNT_LO = 0xd3, VBQ_SPI_CTRL = 0xd4;
constexpr int VBQ_CAPTURE = 0xe8, VBQ_LINE = 0xe9, VBQ_WRAP = 0xeb;

// The two values written to VBQ_PEM, one before a capture and one before a record transfer;
// dis_pem writes 0 after either.
constexpr uint8_t VBQ_PEM_CAPTURE = 0x21, VBQ_PEM_SPI = 0x11;
// Both bits live in VBQ_SPI_REQ: the request is written there and the grant is polled from the
// same register.
constexpr uint8_t VBQ_SPI_REQUEST = 0x40, VBQ_SPI_GRANT = 0x80;
// VBQ_BUSY is bit 0 in two registers, VBQ_SPI_CTRL for record transfers and VBQ_CAPTURE for
// captures.
constexpr uint8_t VBQ_SPI_INITIALISED = 0x80, VBQ_BUSY = 0x01;
constexpr uint8_t VBQ_DEBUG_AFTER_INIT = 0x80;

// 300 polls with 200 us between them give up after about 60 ms of sleeping, plus the time of the
// reads.
constexpr int VBQ_SPI_POLLS = 300;
constexpr unsigned VBQ_SPI_POLL_US = 200;
// 32 records of 8 bytes make 256 bytes, the same amount as one sample page through the data
// device.
constexpr int VBQ_SPI_CHUNK = 32;
constexpr int VBQ_MAX_RECORDS = 4096;  // more would wrap the 12-bit addresses onto themselves
constexpr uint8_t VBQ_RECORD_READ = 0x80;

// wait_busy does not pause, so it is bounded by reads.
constexpr int VBQ_BUSY_MAX_READS = 10000;
constexpr int VBQ_BUSY_LIMIT_MS = 10000;
constexpr int VBQ_BUSY_REPORT = 50;

constexpr int VBQ_PAGE = 256;
constexpr int VBQ_PAGES = 64;
constexpr int VBQ_PASS = VBQ_PAGE * VBQ_PAGES;  // 16384
constexpr int VBQ_LINE_SIZE = 2 * VBQ_PASS;     // 32768
// Byte offsets of the last 4-byte word of the second pass (32764) and of the first (16380);
// vbq_read_line copies one over the other.
constexpr int VBQ_SEAM_FROM = VBQ_LINE_SIZE - 4, VBQ_SEAM_TO = VBQ_PASS - 4;
// 4400 samples of 4 bytes are 17600 bytes, more than the 16384 of one pass, so the last 304
// samples come from the second pass.
constexpr int VBQ_SAMPLES = 4400;
constexpr int VBQ_SAMPLE_BYTES = VBQ_SAMPLES * 4;
constexpr int VBQ_SAMPLES_PER_ROW = 16;
constexpr int VBQ_DEFAULT_LINE = 400;
constexpr int VBQ_DEFAULT_TRIES = 1000;

// Ties a format block's register to the debug select whose word is printed on the same row.
struct vbq_format {
    int reg;
    int select;
    const char *name;
};
constexpr vbq_format vbq_format_table[] = {
    {0x50, 6, "1"},
    {0x5a, 7, "2"},
    {0x6e, 4, "a"},
    {0x78, 5, "b"},
};

struct vbq_init_record {
    uint16_t addr;
    uint16_t data;
};
constexpr int VBQ_INIT_SELECT = 2;
// Array order is transfer order and must be kept: 0x016 is written four times with different
// values, ending at 0x0020. The twelve records fit one chunk.
constexpr vbq_init_record vbq_init_records[] = {
    {0x016, 0x0021}, {0x04d, 0x0019}, {0x04c, 0x0002}, {0x02c, 0x0040}, {0x02d, 0x0040}, {0x020, 0x000b},
    {0x022, 0x0002}, {0x028, 0x1130}, {0x02a, 0x0001}, {0x016, 0x0061}, {0x016, 0x0021}, {0x016, 0x0020},
};
constexpr int VBQ_INIT_COUNT = sizeof vbq_init_records / sizeof vbq_init_records[0];

// Set from the shell's stop flag while vbq-dump-line captures; stays set
// until the next vbq-dump-line starts, so that captures meanwhile fail.
volatile sig_atomic_t vbq_interrupted;
// True only while vbq-dump-line captures; vbq_check_interrupt latches the stop flag only then.
bool vbq_capture_armed;

// ---- bus steps -------------------------------------------------------------------------

int vbq_put(uint32_t devid, int reg, uint8_t value)
{
    // i2c_write answers the number of bytes moved, so anything but 1 counts as a failure; vbq_get
    // tests its read the same way.
    return i2c_write(devid, reg, &value, 1) == 1 ? 0 : -1;
}

int vbq_get(uint32_t devid, int reg, uint8_t *value)
{
    return i2c_read(devid, reg, value, 1) == 1 ? 0 : -1;
}

// Writes one register and, on failure, prints the name of the step, so that callers can chain
// steps with || and stay silent themselves.
int vbq_step(uint32_t devid, int reg, uint8_t value, const char *who)
{
    if (vbq_put(devid, reg, value) == 0)
        return 0;
    printf("%s: i2c error\n", who);
    return -1;
}

int vbq_set_line(uint32_t devid, int n)
{
    uint8_t b[2];
    put_le(b, 2, static_cast<uint32_t>(n));
    if (i2c_write(devid, VBQ_LINE, b, 2) == 2)
        return 0;
    printf("i2c error!\n");
    return -1;
}

int wrap_around(uint32_t devid, int on)
{
    return vbq_step(devid, VBQ_WRAP, on > 0 ? 1 : 0, "wrap_around");
}

// Starts a capture by writing 1 to the register whose bit 0 then reads as busy in wait_busy_poll.
int go(uint32_t devid)
{
    return vbq_step(devid, VBQ_CAPTURE, 1, "go");
}

int dis_pem(uint32_t devid)
{
    return vbq_step(devid, VBQ_PEM, 0, "dis_pem");
}

enum { WB_BUSY, WB_READY, WB_ERROR, WB_INTERRUPTED };

struct wait_busy_ctx {
    uint32_t devid;
    int reads;
};

// Copies the stop flag into the latch while armed, then answers from the latch, so an interrupt
// once seen keeps being reported even after the shell's flag is gone.
bool vbq_check_interrupt(void)
{
    if (vbq_capture_armed && rigsh_stopped())
        vbq_interrupted = 1;
    return vbq_interrupted != 0;
}

// One poll of the capture register for rigsh_wait. The interrupt is looked at before the bus is
// touched, so a latched stop costs no further read.
int wait_busy_poll(void *p)
{
    auto *c = static_cast<wait_busy_ctx *>(p);
    if (vbq_check_interrupt())
        return WB_INTERRUPTED;
    uint8_t b;
    if (vbq_get(c->devid, VBQ_CAPTURE, &b)) {
        printf("%s: i2c error\n", "wait_busy");
        return WB_ERROR;
    }
    if (!(b & VBQ_BUSY))
        return WB_READY;
    // Only busy reads are counted, so the progress line appears at the 50th, 100th and so on, and
    // a quick capture prints nothing.
    if (++c->reads % VBQ_BUSY_REPORT == 0)
        printf("still busy %d ...\n", c->reads);
    // An interrupt during the read is seen now, not after one more.
    return vbq_check_interrupt() ? WB_INTERRUPTED : WB_BUSY;
}

// Waits for the capture bit to clear, bounded both by 10000 ms and by 10000 reads. Every outcome
// but WB_READY becomes -1; only the interrupt gets its text here.
int wait_busy(uint32_t devid)
{
    wait_busy_ctx c = {devid, 0};
    int r = rigsh_wait("wait_busy", devid, VBQ_BUSY_LIMIT_MS, VBQ_BUSY_MAX_READS, 0, wait_busy_poll, &c);
    if (r == WB_READY)
        return 0;
    if (r == WB_INTERRUPTED)
        printf("interrupted.\n");
    return -1;
}

// Reads n pages of 256 bytes in order: page p is selected through the line register, then fetched
// from offset 0 of the data device. This overwrites the line number, so a caller must set the line
// again before its next capture. The buffer must hold n * 256 bytes.
int vbq_read_pages(uint32_t devid, int n, uint8_t *buffer)
{
    for (int p = 0; p < n; p++) {
        if (vbq_set_line(devid, p))
            return -1;
        if (i2c_read(VBQ_DATA_DEV, 0, buffer + p * VBQ_PAGE, VBQ_PAGE) != VBQ_PAGE) {
            printf("i2c error!\n");
            return -1;
        }
    }
    return 0;
}

// The buffers come from new[], so the deleter has to use delete[].
struct free_line {
    void operator()(uint8_t *p) const { delete[] p; }
};
using line_buffer = std::unique_ptr<uint8_t[], free_line>;

// Captures a line in two passes: 0, or -1 with the PEM left on.
int vbq_read_line(uint32_t devid, int line, line_buffer *out)
{
    // The nothrow form turns a lack of memory into a null pointer, which is tested before the
    // module is touched.
    line_buffer buf(new (std::nothrow) uint8_t[VBQ_LINE_SIZE]);
    if (!buf) {
        printf("vbq_read_line: out of memory\n");
        return -1;
    }
    if (vbq_step(devid, VBQ_PEM, VBQ_PEM_CAPTURE, "en_pem"))
        return -1;
    // The order carries the first pass: line, wrap off, wait until an earlier capture has ended,
    // start, wait for this one, then read 64 pages. The || chain stops at the first step that
    // fails.
    if (vbq_set_line(devid, line) || wrap_around(devid, 0) || wait_busy(devid) || go(devid) || wait_busy(devid) ||
        vbq_read_pages(devid, VBQ_PAGES, buf.get()))
        return -1;
    // The page reads left 63 in the line register, so the line is set again. No wait is needed
    // before go(), as the first pass ended with one. This pass fills the upper half of the buffer.
    if (vbq_set_line(devid, line) || wrap_around(devid, 1) || go(devid) || wait_busy(devid) ||
        vbq_read_pages(devid, VBQ_PAGES, buf.get() + VBQ_PASS))
        return -1;
    // The first pass's last word is written only at the wrap.
    memcpy(buf.get() + VBQ_SEAM_TO, buf.get() + VBQ_SEAM_FROM, 4);
    // The buffer is handed over only after the PEM is off, so on failure *out keeps what it had.
    if (dis_pem(devid))
        return -1;
    *out = std::move(buf);
    return 0;
}

// Selects a debug word and reads it as 32 bits, low byte first. Select must be 0-15, since it is
// ORed in unmasked, and it stays selected afterwards.
int vbq_read_debug(uint32_t devid, int select, uint32_t *word)
{
    uint8_t sel;
    if (vbq_get(devid, VBQ_DEBUG_SEL, &sel)) {
        printf("can't read sel\n");
        return -1;
    }
    // Only the low four bits change: with 0x80 in the register, as vbq-init leaves it, select 6
    // writes 0x86.
    if (vbq_put(devid, VBQ_DEBUG_SEL, static_cast<uint8_t>((sel & 0xf0) | select))) {
        printf("can't write sel\n");
        return -1;
    }
    uint8_t b[4];
    if (i2c_read(devid, VBQ_DEBUG, b, 4) != 4) {
        printf("can't read debug!\n");
        return -1;
    }
    *word = get_le32(b);
    return 0;
}

// 0 when ready, 1 when not.
int vbq_spi_wait_ready(uint32_t devid)
{
    uint8_t b;
    if (vbq_get(devid, VBQ_SPI_CTRL, &b)) {
        printf("%s: i2c error\n", "vbq_spi_wait_ready");
        return 1;
    }
    // Tested once before polling: without this bit the busy bit is not waited for and the transfer
    // is refused.
    if (!(b & VBQ_SPI_INITIALISED)) {
        printf("## fpga not initialized\n");
        return 1;
    }
    for (int i = 0; i < VBQ_SPI_POLLS; i++) {
        if (vbq_get(devid, VBQ_SPI_CTRL, &b)) {
            printf("%s: i2c error\n", "vbq_spi_wait_ready");
            return 1;
        }
        if (!(b & VBQ_BUSY))
            return 0;
        clock_sleep_us(VBQ_SPI_POLL_US);
    }
    printf("## VBQ-SPI busy timeout! (byte = %02x)\n", b);
    return 1;
}

// Requests the bus and runs the records through it in chunks.
int vbq_spi_chunks(uint32_t devid, uint8_t *records, int n)
{
    uint8_t b = 0;
    // The PEM value goes out before the request; do_spi_access undoes both, also when this
    // function fails halfway.
    if (vbq_put(devid, VBQ_PEM, VBQ_PEM_SPI) || vbq_put(devid, VBQ_SPI_REQ, VBQ_SPI_REQUEST)) {
        printf("%s: i2c error\n", "__do_spi_access");
        return -1;
    }
    int i = 0;
    for (; i < VBQ_SPI_POLLS; i++) {
        if (vbq_get(devid, VBQ_SPI_REQ, &b)) {
            printf("%s: i2c error\n", "__do_spi_access");
            return -1;
        }
        if (b & VBQ_SPI_GRANT)
            break;
        clock_sleep_us(VBQ_SPI_POLL_US);
    }
    // The loop leaves i below the limit only by the break on a grant, so reaching the limit means
    // that the bus was never granted.
    if (i == VBQ_SPI_POLLS) {
        printf("## VBQ-SPI bus request failed! (byte = %02x)\n", b);
        return -1;
    }
    // Seventy records go as chunks of 32, 32 and 6, that is 256, 256 and 48 bytes. With n of 0 the
    // bus is requested but nothing is sent.
    for (int done = 0; done < n;) {
        int chunk = std::min(VBQ_SPI_CHUNK, n - done);
        uint32_t len = static_cast<uint32_t>(chunk * VBQ_RECORD_SIZE);
        uint8_t *at = records + done * VBQ_RECORD_SIZE;
        // The records and their count have to be in place before the 1 in VBQ_SPI_CTRL sets the
        // transfer off, so that write comes last. The high count byte is 0 because a chunk has at
        // most 32 records.
        if (i2c_write(VBQ_DATA_DEV, 0, at, len) != static_cast<int>(len) || vbq_put(devid, VBQ_SPI_COUNT_HI, 0) ||
            vbq_put(devid, VBQ_SPI_COUNT_LO, static_cast<uint8_t>(chunk)) || vbq_put(devid, VBQ_SPI_CTRL, 1)) {
            printf("%s: i2c error\n", "__do_spi_access");
            return -1;
        }
        if (vbq_spi_wait_ready(devid)) {
            printf("VBQ-SPI writing read cmd timeout\n");
            return -1;
        }
        // The answer overwrites the very records that were sent, which is how read data reaches
        // the caller. After a failure the earlier chunks already hold answers while the later ones
        // are still requests.
        if (i2c_read(VBQ_DATA_DEV, 0, at, len) != static_cast<int>(len)) {
            printf("%s: i2c error\n", "__do_spi_access");
            return -1;
        }
        done += chunk;
    }
    return 0;
}

// The VBQ-SPI transfer; the records come back with the read data in place.
int do_spi_access(uint32_t devid, uint8_t *records, int n)
{
    // Nothing has been requested yet at this point, so this return needs no clean-up.
    if (vbq_spi_wait_ready(devid)) {
        printf("VBQ-SPI not available\n");
        return -1;
    }
    int r = vbq_spi_chunks(devid, records, n);
    // Whatever happened once the bus was asked for, give it back.
    if (dis_pem(devid))
        r = -1;
    // Withdraws the request even when dis_pem failed. A failure in either clean-up step makes the
    // whole transfer fail, though the records may have come back.
    if (vbq_put(devid, VBQ_SPI_REQ, 0)) {
        printf("%s: i2c error\n", "__do_spi_access");
        r = -1;
    }
    return r;
}

// Builds one 8-byte record: address low byte, address high nibble with the read flag, select, 0,
// data low byte first, and two bytes that are FF for a read. Writing 0x0019 to 0x04d with select 2
// gives 4d 00 02 00 19 00 00 00; reading 0x123 gives 23 81 02 00 00 00 ff ff.
void vbq_record(uint8_t *r, uint16_t addr, int select, bool read, uint16_t data)
{
    r[0] = static_cast<uint8_t>(addr);
    r[1] = static_cast<uint8_t>(((addr >> 8) & 0x0F) | (read ? VBQ_RECORD_READ : 0));
    r[2] = static_cast<uint8_t>(select);
    r[3] = 0;
    put_le(r + 4, 2, data);
    r[6] = r[7] = read ? 0xFF : 0;
}

// ---- arguments ---------------------------------------------------------------------

// A whole word as a number in base (0: C prefixes) within lo-hi.
bool vbq_number(const char *text, int base, long lo, long hi, long *out)
{
    int64_t v = 0;
    // On a refused word *out stays as it was; vbq_devid and vbq_count rely on the true answer
    // before their value is used.
    if (str_to_number(text, base, lo, hi, &v) != 0)
        return false;
    *out = static_cast<long>(v);
    return true;
}

// The optional device id in argv[i] (hex), default 0x20.
bool vbq_devid(int argc, char **argv, int i, uint32_t *devid)
{
    long v = VBQ_DEFAULT_DEV;
    if (argc > i && !vbq_number(argv[i], 16, 1, 0x7F, &v)) {
        printf("%s: bad device id %s\n", argv[0], argv[i]);
        return false;
    }
    *devid = static_cast<uint32_t>(v);
    return true;
}

// The optional number in argv[i] (base 0), default def.
bool vbq_count(int argc, char **argv, int i, long hi, long def, long *out)
{
    *out = def;
    if (argc > i && !vbq_number(argv[i], 0, 0, hi, out)) {
        printf("%s: bad number %s\n", argv[0], argv[i]);
        return false;
    }
    return true;
}

void vbq_usage_tail(void)
{
    printf("All values are in hex.\n");
    printf("Only twelve bits of addr are valid\n");
}

// ---- commands ----------------------------------------------------------------------

int vbqw_usage(const char *name)
{
    printf("Usage: %s <devid> <select> <addr> <data> [<data> ...]\n", name);
    vbq_usage_tail();
    printf("Data is 16 bits\n");
    return 0;
}

int vbqw_cmd(int argc, char **argv)
{
    long dev, select, addr;
    // Device, select and address are hex words; the address stops at 0xfff, the last of the
    // twelve-bit range.
    if (argc < 5 || !vbq_number(argv[1], 16, 1, 0x7F, &dev) || !vbq_number(argv[2], 16, 0, 0xFF, &select) ||
        !vbq_number(argv[3], 16, 0, VBQ_MAX_RECORDS - 1, &addr))
        return vbqw_usage(argv[0]);
    int n = argc - 4;
    uint8_t records[RIGSH_MAX_WORDS * VBQ_RECORD_SIZE];
    // Both limits are checked before the array is filled. From 0xffe two words fit (0xffe + 2 =
    // 4096) and a third is refused.
    if (n > RIGSH_MAX_WORDS || addr + n > VBQ_MAX_RECORDS)
        return vbqw_usage(argv[0]);
    for (int i = 0; i < n; i++) {
        long data;
        // All data words are parsed before the transfer starts, so one bad word means that nothing
        // is written.
        if (!vbq_number(argv[4 + i], 16, 0, 0xFFFF, &data))
            return vbqw_usage(argv[0]);
        vbq_record(records + i * VBQ_RECORD_SIZE, static_cast<uint16_t>(addr + i), static_cast<int>(select), false,
                   static_cast<uint16_t>(data));
    }
    if (do_spi_access(static_cast<uint32_t>(dev), records, n))
        return -1;
    // Shows the records as read back after the transfer, not as typed.
    vbq_print_records(stdout, records, n);
    return 0;
}

int vbqr_usage(void)
{
    printf("Usage: vbqr <devid> <select> <addr> <len>\n");
    vbq_usage_tail();
    return 0;
}

int vbqr_cmd(int argc, char **argv)
{
    long dev, select, addr, len = 1;
    if (argc < 4 || argc > 5 || !vbq_number(argv[1], 16, 1, 0x7F, &dev) ||
        !vbq_number(argv[2], 16, 0, 0xFF, &select) || !vbq_number(argv[3], 16, 0, VBQ_MAX_RECORDS - 1, &addr) ||
        (argc == 5 && !vbq_number(argv[4], 0, 1, VBQ_MAX_RECORDS, &len)))
        return vbqr_usage();
    printf("read %d registers from %x, select %d, addr %x\n", static_cast<int>(len), static_cast<unsigned>(dev),
           static_cast<int>(select), static_cast<unsigned>(addr));
    // Up to 4096 records take 32768 bytes, so they live on the heap, unlike vbqw's, whose number
    // the shell's word limit bounds.
    line_buffer records(new (std::nothrow) uint8_t[len * VBQ_RECORD_SIZE]);
    if (!records) {
        printf("vbqr: out of memory\n");
        return -1;
    }
    for (long i = 0; i < len; i++)
        vbq_record(records.get() + i * VBQ_RECORD_SIZE, static_cast<uint16_t>(addr + i), static_cast<int>(select),
                   true, 0);
    if (do_spi_access(static_cast<uint32_t>(dev), records.get(), static_cast<int>(len)))
        return -1;
    vbq_print_records(stdout, records.get(), static_cast<int>(len));
    return 0;
}

int vbq_init_cmd(int argc, char **argv)
{
    uint32_t devid;
    if (!vbq_devid(argc, argv, 1, &devid))
        return 0;
    uint8_t records[VBQ_INIT_COUNT * VBQ_RECORD_SIZE];
    for (int i = 0; i < VBQ_INIT_COUNT; i++)
        vbq_record(records + i * VBQ_RECORD_SIZE, vbq_init_records[i].addr, VBQ_INIT_SELECT, false,
                   vbq_init_records[i].data);
    if (do_spi_access(devid, records, VBQ_INIT_COUNT))
        return -1;
    // Done only after the records went through. Its low nibble is 0, and its high nibble survives
    // later vbq_read_debug calls.
    if (vbq_step(devid, VBQ_DEBUG_SEL, VBQ_DEBUG_AFTER_INIT, "vbq-init"))
        return -1;
    vbq_print_records(stdout, records, VBQ_INIT_COUNT);
    return 0;
}

int vbq_dump_debug_cmd(int argc, char **argv)
{
    uint32_t devid;
    if (!vbq_devid(argc, argv, 1, &devid))
        return 0;
    // Sixteen selects cover the low nibble of the select register. The first failure ends the
    // list, with its cause already printed by vbq_read_debug.
    for (int s = 0; s < 16; s++) {
        uint32_t word;
        if (vbq_read_debug(devid, s, &word))
            break;
        printf("%2d: %08x\n", s, word);
    }
    return 0;
}

int vbq_dump_format_cmd(int argc, char **argv)
{
    uint32_t devid;
    if (!vbq_devid(argc, argv, 1, &devid))
        return 0;
    printf("    active   |   total\n");
    for (const vbq_format &f : vbq_format_table) {
        uint8_t block[VBQ_FORMAT_SIZE];
        if (i2c_read(devid, f.reg, block, VBQ_FORMAT_SIZE) != VBQ_FORMAT_SIZE) {
            printf("i2c error\n");
            return 0;
        }
        uint32_t word;
        // Each row pairs the block with a debug word read just after it, so the two are not one
        // snapshot.
        if (vbq_read_debug(devid, f.select, &word))
            return 0;
        vbq_print_format(stdout, f.name, block, f.select, word);
    }
    return 0;
}

int vbq_dump_line_cmd(int argc, char **argv)
{
    uint32_t devid;
    long line;
    if (!vbq_devid(argc, argv, 1, &devid) || !vbq_count(argc, argv, 2, 0xFFFF, VBQ_DEFAULT_LINE, &line))
        return 0;
    FILE *out = stdout;
    // The file is opened before the capture, so a path that cannot be written ends the command
    // before any bus traffic.
    if (argc > 3) {
        out = fopen(argv[3], "w");
        if (!out) {
            perror("fopen");
            return 0;
        }
    }
    // Ctrl-C ends a stuck capture; the shell's handler before it comes back.
    vbq_interrupted = 0;
    // Armed after the old latch is cleared and disarmed after the capture, so a stop seen in
    // between is the only one that can end this dump.
    vbq_capture_armed = true;
    rigsh_stop_begin();
    line_buffer buf;
    int r = vbq_read_line(devid, static_cast<int>(line), &buf);
    rigsh_stop_end();
    vbq_capture_armed = false;
    if (r) {
        if (out != stdout)
            fclose(out);
        return 0;
    }
    for (int i = 0; i < VBQ_SAMPLES; i++) {
        const uint8_t *b = buf.get() + 4 * i;
        // A sample has 14 bits, the low six of b[2] and all of b[3]; any bit above them means that
        // the data is not samples, and the program ends.
        if (b[0] || b[1] || (b[2] & 0xC0)) {
            printf("upper bits are not zero? b[0]=%x, b[1]=%x b[2]=%x\n", b[0], b[1], b[2]);
            exit(1);
        }
        // Bytes 00 00 01 2c print as "12c". Three digits is the least width; values from 0x1000
        // take four.
        fprintf(out, "%03x ", b[2] * 256 + b[3]);
        if ((i + 1) % VBQ_SAMPLES_PER_ROW == 0)
            fputc('\n', out);
    }
    // 4400 samples fill exactly 275 rows of 16, so this newline adds an empty line after the last
    // row.
    fputc('\n', out);
    putchar('\n');
    if (out != stdout)
        fclose(out);
    return 0;
}

int vbq_test_line_cmd(int argc, char **argv)
{
    if (argc > 4 || (argc == 2 && argv[1][0] == '?')) {
        printf("Usage: vbq-test-line <devid> <line#> <count>\n");
        return 0;
    }
    uint32_t devid;
    long line, count;
    if (!vbq_devid(argc, argv, 1, &devid) || !vbq_count(argc, argv, 2, 0xFFFF, VBQ_DEFAULT_LINE, &line) ||
        !vbq_count(argc, argv, 3, 0x7FFFFFFF, VBQ_DEFAULT_TRIES, &count))
        return 0;
    printf("testing devid 0x%x line %d, %d tries\n", devid, static_cast<int>(line), static_cast<int>(count));
    // Ctrl-C makes the next busy wait give up.
    rigsh_stop_begin();
    line_buffer ref;
    // The reference capture counts as the first try, so a count of 1000 makes 999 comparisons, and
    // a count of 0 or 1 makes none.
    if (vbq_read_line(devid, static_cast<int>(line), &ref)) {
        printf("error reading line\n");
        rigsh_stop_end();
        return 0;
    }
    for (long i = 1; i < count; i++) {
        line_buffer again;
        if (vbq_read_line(devid, static_cast<int>(line), &again)) {
            printf("error reading line\n");
            break;
        }
        // Compares the 17600 bytes that hold samples and ignores the rest of the 32768-byte
        // buffer, which may differ from capture to capture.
        if (memcmp(ref.get(), again.get(), VBQ_SAMPLE_BYTES)) {
            printf("lines are different!!\n");
            break;
        }
        printf("line OK\n");
    }
    rigsh_stop_end();
    return 0;
}

const rigsh_cmd vbq_cmds[] = {
    {"vbqw", vbqw_cmd},
    {"vbqr", vbqr_cmd},
    {"vbq-dump-debug", vbq_dump_debug_cmd},
    {"vbq-dump-format", vbq_dump_format_cmd},
    {"vbq-dump-line", vbq_dump_line_cmd},
    {"vbq-init", vbq_init_cmd},
    {"vbq-test-line", vbq_test_line_cmd},
};

}  // namespace

void rigsh_add_vbq_cmds(void)
{
    rigsh_register(vbq_cmds, sizeof vbq_cmds / sizeof vbq_cmds[0]);
}
