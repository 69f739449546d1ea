// The qcx-10g-mr group: reads, writes, clears and verifies the EDC EEPROMs
// of the 10G multirate carrier card.  The hub moves up to one 128-byte
// EEPROM page at a time between a port's EEPROM and its window at offsets
// 0x80-0xff of the selection device: 89/90 the EEPROM address, 91 the
// size, 92 the command, then port + 20 into 99 starts it.  The EEPROM holds
// each group of four image bytes reversed, as the EDC reads it.
#include "rigsh/qcx-10g-mr.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/srec.h"
#include "rigsh/zbt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr int REG_ADDR_HIGH = 89;
constexpr int REG_ADDR_LOW = 90;
constexpr int REG_SIZE = 91;
constexpr int REG_COMMAND = 92;
constexpr int REG_STATUS = 93;
constexpr int REG_START = 99;  // port + 20
constexpr uint8_t CMD_READ = 0xA1, CMD_WRITE = 0xA0;
constexpr uint8_t STATUS_BUSY = 0x10;
constexpr int START_PORT_OFFSET = 20;
constexpr int EDC_PORTS = 18;
constexpr int BUSY_SECONDS = 10;
constexpr unsigned BUSY_SETTLE_US = 200;

constexpr uint32_t WINDOW_DEV = ZBT_FPGA_DEV;
constexpr uint32_t WINDOW = 0x80;  // offset of the window, and its size
constexpr uint32_t WINDOW_READ_FLAGS = I2C_F_100;
constexpr uint32_t WINDOW_WRITE_FLAGS = I2C_F_100 | I2C_F_WRITE;

constexpr uint32_t BLOCK = 0x80;
constexpr uint32_t CLEAR_LIMIT = 64000;
// 89 takes only the low byte of address >> 8.
constexpr uint32_t EEPROM_SIZE = 0x10000;
constexpr const char *CLEAR_NAME = "clear";
constexpr const char *IMAGE_DIR = "/config";

constexpr const char *CHECK_BUSY = "qcx_10g_mr_edc_check_busy";
constexpr const char *READ_CHUNK = "qcx_10g_mr_edc_read_chunk";
constexpr const char *WRITE_CHUNK = "qcx_10g_mr_edc_write_chunk";

// The EDC reads its EEPROM in groups of four, last byte first.
constexpr uint32_t edc_swap(uint32_t i)
{
    return i ^ 3u;
}

// Parses the location and selects its slot: the port (1-18), or -1 after
// the message (`invalid` for a port above 18).
int edc_port(const char *text, const char *invalid)
{
    hw_location loc;
    if (parse_loc_str(&loc, text) < 0)
        return -1;
    if (loc.port == 0) {
        printf("No EDC found in location: %s\n", text);
        return -1;
    }
    if (loc.port > EDC_PORTS) {
        printf(invalid, text);
        return -1;
    }
    if (loc.slot < 1 || loc.slot > ZBT_SLOTS_MAX) {
        printf("%s: no slot %d on a cross-connect chassis (1-%d)\n", text, loc.slot, ZBT_SLOTS_MAX);
        return -1;
    }
    zbt_switch_module(loc.slot, 0);
    return loc.port;
}

bool edc_busy(void)
{
    return (qcx_10g_mr_edc_check_busy(BUSY_SECONDS) & STATUS_BUSY) != 0;
}

void edc_set_address(uint32_t address, uint32_t size, uint8_t command)
{
    zbt_write_reg(REG_ADDR_HIGH, static_cast<uint8_t>(address >> 8));
    zbt_write_reg(REG_ADDR_LOW, static_cast<uint8_t>(address));
    zbt_write_reg(REG_SIZE, static_cast<uint8_t>(size));
    zbt_write_reg(REG_COMMAND, command);
}

int edc_window(uint32_t flags, uint32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd cmd = {.flags = flags, .dev = WINDOW_DEV, .offset = static_cast<int32_t>(offset), .len = len,
                   .target = TARGET_BACKPLANE, .data = data};
    return i2c_access(&cmd) == static_cast<int>(len) ? 0 : -1;
}

// Opens and checks the image `file` for the EDC at `location`: 0, or -1
// after the message.
int edc_image(const char *location, const char *file, srec_file *f, srec_image *img)
{
    std::string path = std::string(is_simulation() ? "." : IMAGE_DIR) + "/" + file;
    if (srec_open(path.c_str(), f) < 0) {
        printf("fopen: %s %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    srec_result r = srec_read(f, img);
    if (r != SREC_OK)
        return srec_report(location, file, r, *img);
    if (img->data.size() > EEPROM_SIZE) {
        printf("%s: %s holds %zu bytes, more than the EDC EEPROM's %u\n", location, file, img->data.size(),
               EEPROM_SIZE);
        return -1;
    }
    return 0;
}

// With debug printing, the file position after each whole record of the
// image bytes [from, from + n).
void edc_trace_records(const srec_image &img, uint32_t from, uint32_t n)
{
    if (!debug_print)
        return;
    for (uint32_t at = from; at < from + n; at++)
        if (at % SREC_DATA_BYTES == SREC_DATA_BYTES - 1)
            printf("\r%x", img.lines[at / SREC_DATA_BYTES]);
}

std::unique_ptr<uint8_t[]> edc_buffer(uint32_t n)
{
    std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[n]());
    SB_ASSERT_TEXT(b, "data");
    return b;
}

int edc_file_usage(const char *cmd)
{
    printf("usage: %s EDC-LOC file\n", cmd);
    printf("ALL NUMERIC VALUES ARE IN HEX\n");
    return -1;
}

int edc_read_usage(const char *cmd)
{
    printf("usage: %s EDC-LOC [offset [len]]\n", cmd);
    printf("ALL NUMERIC VALUES ARE IN HEX\n");
    return -1;
}

int qcx_10g_mr_edc_clear(int argc, char **argv)
{
    if (argc != 2) {
        printf("usage: %s EDC-LOC\n", argv[0]);
        return -1;
    }
    auto buffer = edc_buffer(BLOCK);
    qcx_10g_mr_edc_write_chunk(buffer.get(), argv[1], nullptr, BLOCK, 1);
    return 0;
}

int qcx_10g_mr_edc_read(int argc, char **argv)
{
    if (argc < 2 || argc > 4)
        return edc_read_usage(argv[0]);
    uint32_t offset = 0, asked = BLOCK;
    if (argc > 2 && rigsh_number(argv[2], 16, 0, EEPROM_SIZE - 1, &offset) != 0)
        return edc_read_usage(argv[0]);
    if (argc > 3 && rigsh_number(argv[3], 16, 1, EEPROM_SIZE, &asked) != 0) {
        printf("invalid len %s\n", argv[3]);
        printf("usage: %s EDC-LOC [offset [len]]\n", argv[0]);
        printf("ALL VALUES ARE IN HEX\n");
        return -1;
    }
    const auto len = static_cast<int32_t>(asked);
    if (offset >= EEPROM_SIZE || static_cast<uint32_t>(len) > EEPROM_SIZE - offset)
        return edc_read_usage(argv[0]);
    auto buffer = edc_buffer(static_cast<uint32_t>(len));
    qcx_10g_mr_edc_read_chunk(buffer.get(), argv[1], offset, static_cast<uint32_t>(len), 1);
    return 0;
}

int qcx_10g_mr_edc_write(int argc, char **argv)
{
    if (argc != 3)
        return edc_file_usage(argv[0]);
    auto buffer = edc_buffer(BLOCK);
    qcx_10g_mr_edc_write_chunk(buffer.get(), argv[1], argv[2], BLOCK, 0);
    return 0;
}

// A failed read leaves the cleared buffer, which then shows as a difference.
int qcx_10g_mr_edc_verify(int argc, char **argv)
{
    if (argc != 3)
        return edc_file_usage(argv[0]);
    const char *location = argv[1], *file = argv[2];
    srec_file f;
    srec_image img;
    if (edc_image(location, file, &f, &img) < 0)
        return 0;
    if (debug_print)
        printf("%s: Verifying file '%s' - please wait\n", location, file);
    auto buffer = edc_buffer(BLOCK);
    const uint32_t size = static_cast<uint32_t>(img.data.size());
    for (uint32_t b = 0; b < static_cast<uint32_t>(f.size); b += BLOCK) {
        memset(buffer.get(), 0, BLOCK);
        (void)qcx_10g_mr_edc_read_chunk(buffer.get(), location, b, BLOCK, 0);
        const uint32_t n = b < size ? std::min(BLOCK, size - b) : 0;
        for (uint32_t i = 0; i < n; i++) {
            if (buffer[edc_swap(i)] != img.data[b + i]) {
                printf("\n%s: file: '%s' verification - FAILED\n", location, file);
                return 0;
            }
        }
        edc_trace_records(img, b, n);
        if (n < BLOCK)
            break;
    }
    if (debug_print)
        printf("\n");
    printf("%s: file: '%s' verification - OK\n", location, file);
    return 0;
}

// An EDC location is 1.slot.port, a port 1-18 of a carrier slot; offsets
// and lengths are hexadecimal within the EEPROM.
#define EDC_LOC "<EDC-LOC:L1-8.1-18>"
const rigsh_cmd qcx_10g_mr_cmds[] = {
    {"qcx-10g-mr-edc-clear", qcx_10g_mr_edc_clear, EDC_LOC},
    {"qcx-10g-mr-edc-read", qcx_10g_mr_edc_read, EDC_LOC " [<offset:x0-0xffff> [<len:x1-0x10000@room=0x10000,1>]]"},
    {"qcx-10g-mr-edc-write", qcx_10g_mr_edc_write, EDC_LOC " <file>"},
    {"qcx-10g-mr-edc-verify", qcx_10g_mr_edc_verify, EDC_LOC " <file>"},
};
#undef EDC_LOC

}  // namespace

int qcx_10g_mr_edc_check_busy(int timeout)
{
    const long start = GetSysUpTimeInt();
    clock_sleep_us(BUSY_SETTLE_US);
    for (;;) {
        uint8_t status = 0;
        zbt_read_reg(REG_STATUS, &status);
        if (GetSysUpTimeInt() > start + timeout) {
            if (timeout)
                printf("%s: No response from EDC PEM - Time out\n", CHECK_BUSY);
            return 0xFF;
        }
        if (!(status & STATUS_BUSY))
            return status;
    }
}

int qcx_10g_mr_edc_read_chunk(uint8_t *buffer, const char *location, uint32_t address, uint32_t length, int dump)
{
    const int port = edc_port(location, "Error: not a valid EDC location: %s\n");
    if (port < 0)
        return -1;
    // A read past the EEPROM's end would wrap to its start.
    if (address > EEPROM_SIZE || length > EEPROM_SIZE - address)
        return -1;
    const uint32_t start = address;
    uint8_t *p = buffer;
    for (uint32_t left = length; left;) {
        // Never across an EEPROM page: the window holds one.
        const uint32_t o = WINDOW + address % WINDOW;
        const uint32_t chunk = o + left <= 2 * WINDOW ? left : 2 * WINDOW - o;
        edc_set_address(address, chunk, CMD_READ);
        if (edc_busy()) {
            printf("%s: Problem with EDC PEM can't continue\n", READ_CHUNK);
            return -1;
        }
        zbt_write_reg(REG_START, static_cast<uint8_t>(port + START_PORT_OFFSET));
        if (edc_busy()) {
            printf("%s: Problem while reading from EDC can't continue\n", READ_CHUNK);
            return -1;
        }
        if (edc_window(WINDOW_READ_FLAGS, o, p, chunk) < 0) {
            printf("%s: Error: can't read from EDC\n", READ_CHUNK);
            return -1;
        }
        p += chunk;
        address += chunk;
        left -= chunk;
    }
    if (dump)
        hexdump(nullptr, "read", start, buffer, static_cast<int>(length));
    return 0;
}

int qcx_10g_mr_edc_write_chunk(uint8_t *buffer, const char *location, const char *file, uint32_t block_size,
                               int clear)
{
    const int port = edc_port(location, "Error: not a valid location: %s\n");
    if (port < 0)
        return -1;
    srec_file f;
    srec_image img;
    const char *name = clear ? CLEAR_NAME : file;
    uint32_t limit = CLEAR_LIMIT;
    if (!clear) {
        if (edc_image(location, file, &f, &img) < 0)
            return -1;
        limit = static_cast<uint32_t>(f.size);
    }
    if (debug_print)
        printf("%s: Writing file '%s' - please wait\n", location, name);
    const uint32_t size = clear ? CLEAR_LIMIT : static_cast<uint32_t>(img.data.size());
    for (uint32_t b = 0;; b += block_size) {
        memset(buffer, 0, block_size);
        const uint32_t n = std::min(block_size, size - b);
        for (uint32_t i = 0; i < n && !clear; i++)
            buffer[edc_swap(i)] = img.data[b + i];
        if (!clear)
            edc_trace_records(img, b, n);
        const bool last = n < block_size;
        if (last) {
            zbt_write_reg(REG_SIZE, static_cast<uint8_t>(n));
            if (n == 0)
                break;
        }
        if (edc_window(WINDOW_WRITE_FLAGS, WINDOW, buffer, n) < 0) {
            printf("%s: Error: can't write to EDC\n", WRITE_CHUNK);
            return -1;
        }
        edc_set_address(b, n, CMD_WRITE);
        if (edc_busy()) {
            printf("%s: Problem while writing to EDC can't continue\n", WRITE_CHUNK);
            return -1;
        }
        // The next block would overwrite the window while the hub still
        // moves this one, and the last one's result would go unseen.
        zbt_write_reg(REG_START, static_cast<uint8_t>(port + START_PORT_OFFSET));
        if (edc_busy()) {
            printf("%s: Problem while writing to EDC can't continue\n", WRITE_CHUNK);
            return -1;
        }
        if (last || b + n >= limit)
            break;
    }
    if (debug_print)
        printf("\n");
    f.close();
    printf("%s: Writing file '%s' to EDC completed with no errors!\n", location, name);
    return 0;
}

void rigsh_add_qcx_10g_mr(void)
{
    rigsh_register(qcx_10g_mr_cmds, static_cast<int>(sizeof qcx_10g_mr_cmds / sizeof qcx_10g_mr_cmds[0]));
}
