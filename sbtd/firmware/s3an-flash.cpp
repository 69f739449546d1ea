// In-system flash access through a module's loader: register access, the
// PEM window, the flash commands (status, info, erase, read, page write),
// and the formats of the s3an loader kind on the flash (geometry, slot
// metadata page, control page).
#include "sbtd/firmware/s3an-flash.h"

#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "libtagtree/tagtree.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Loader registers (one byte each, on the module's device)
constexpr int32_t REG_CAPS = 3;
constexpr uint8_t CAPS_NEW_PEM = 0x02;
constexpr int32_t REG_PEM_SELECT_NEW = 5;  // 0x70 + chunk
constexpr uint8_t PEM_SELECT_NEW_BASE = 0x70;
constexpr int32_t REG_REBOOT = 62;
constexpr int32_t REG_STATUS = 149;
constexpr uint8_t STATUS_CONTROL_SUM = 0x02;
constexpr uint8_t STATUS_SECOND_SUM = 0x04;
constexpr uint8_t STATUS_STATE_MACHINE = 0x08;
constexpr int32_t REG_ADDRESS = 150;  // 150-152, least significant byte first
constexpr int ADDRESS_BYTES = 3;
constexpr int32_t REG_COMMAND = 153;  // command in bits 0-5, size bits 8 and 9 in bits 7 and 6
constexpr int COMMAND_SIZE_BIT8 = 7;
constexpr int COMMAND_SIZE_BIT9 = 6;
constexpr int32_t REG_SIZE = 154;      // size bits 0-7
constexpr int32_t MAX_SIZE = 1023;
constexpr int32_t REG_CONTROL = 155;
constexpr uint8_t CONTROL_START = 0x01;      // write
constexpr uint8_t CONTROL_CLEAR = 0x06;      // write: clear the error bits
constexpr uint8_t CONTROL_BUSY = 0x01;       // read
constexpr uint8_t CONTROL_IGNORED = 0x02;
constexpr uint8_t CONTROL_SUM_ERROR = 0x04;
constexpr int32_t REG_VALID = 156;     // read: validity bits; old scheme write: chunk select
constexpr uint8_t VALID_STATUS = 0x01;
constexpr uint8_t VALID_INFO = 0x02;
constexpr uint8_t PEM_SELECT_OLD[] = {0x00, 0x80, 0x40, 0xC0};
constexpr int32_t REG_FLASH_STATUS = 157;
constexpr int32_t REG_INFO = 158;  // 158-161
constexpr uint32_t INFO_BYTES = 4;

// Commands of register 153
constexpr uint8_t CMD_READ_INFO = 0;
constexpr uint8_t CMD_READ_STATUS = 1;
constexpr uint8_t CMD_READ_PAGE = 4;
constexpr uint8_t CMD_WRITE_PAGE = 8;
constexpr uint8_t CMD_ERASE_SECTOR = 12;
constexpr uint8_t CMD_ERASE_PAGE = 13;

// The PEM window
constexpr uint32_t PEM_DEV_OLD = 0x59;
constexpr uint32_t PEM_DEV_NEW = 0x58;
constexpr uint32_t PEM_CHUNK = 256;
constexpr uint32_t PEM_CHUNKS = 4;

// Flash status byte
constexpr uint8_t FLASH_BINARY_PAGES = 0x01;
constexpr uint8_t FLASH_PROTECT = 0x02;
constexpr int FLASH_SELECTOR_SHIFT = 2;
constexpr uint8_t FLASH_SELECTOR_MASK = 0x0F;

struct geometry {
    int selector;
    int32_t page_size, total_size, sector_size, image_size, slot2;
};
constexpr geometry GEOMETRIES[] = {
    {9, 264, 0x108000, 0x10800, 341580, 405504},
    {11, 528, 0x210000, 0x21000, 594412, 675840},
};
constexpr int SELECTOR_1MBIT = 3;
constexpr int SELECTOR_4MBIT = 7;
constexpr int32_t SECTOR_0A_PAGES = 8;
constexpr int32_t SECTOR_0B_PAGES = 248;

// Metadata record
constexpr int META_VERSION = 0, META_VERSION_LEN = 7;
constexpr int META_DESCR = 8, META_DESCR_LEN = 31;
constexpr int META_CKSUM = 40;
constexpr int META_SUM = 44;
constexpr uint8_t ESC = 0xFA;
constexpr uint8_t ESC_99 = 0x01;  // 0xFA 0x01 stands for 0x99
constexpr uint8_t ESCAPED = 0x99;
constexpr uint8_t ERASED = 0xFF;

// Control record
constexpr int CTRL_ACTIVE = 0;
constexpr int CTRL_LENGTH = 6;
constexpr int CTRL_LENGTH2 = 9;
constexpr int CTRL_SUM = 12;

// A loader busy this long with one command, across calls, has failed.
constexpr int64_t WAIT_BOUND_MS = 100000;
constexpr int64_t MS_PER_S = 1000;
constexpr unsigned WAIT_POLL_MS = 1;
constexpr int WRITE_TRIES = 100;
constexpr int64_t NS_PER_S = 1000000000;
constexpr double KIB = 1024.0;

const char *ok_fail(bool ok) { return ok ? "OK" : "FAIL"; }

int reg_read(s3an_loader *s, int32_t reg, uint8_t *value)
{
    *value = 0;
    bool ok = i2c_read(s->devid, reg, value, 1) == 1;
    if (!ok || s->debug)
        sbmlog(LOG_ERR, nullptr, "%s: Error: I2C RD %4.4s REG[%3d] -> %2x\n", s3an_name(s), ok_fail(ok),
               static_cast<int>(reg), *value);
    return ok ? 0 : -1;
}

int reg_write(s3an_loader *s, int32_t reg, uint8_t value)
{
    bool ok = i2c_write(s->devid, reg, &value, 1) == 1;
    if (!ok || s->debug)
        sbmlog(LOG_ERR, nullptr, "%s: Error: I2C WR %4.4s REG[%3d] <- %2x\n", s3an_name(s), ok_fail(ok),
               static_cast<int>(reg), value);
    return ok ? 0 : -1;
}

// Sends the address bytes up to the highest one that differs from the
// previous address (all three after -1).
int set_address(s3an_loader *s, uint32_t address, int64_t previous)
{
    uint8_t bytes[ADDRESS_BYTES];
    int count = previous < 0 ? ADDRESS_BYTES : 0;
    for (int i = 0; i < ADDRESS_BYTES; i++) {
        bytes[i] = static_cast<uint8_t>(address >> (8 * i));
        if (previous >= 0 && bytes[i] != static_cast<uint8_t>(static_cast<uint64_t>(previous) >> (8 * i)))
            count = i + 1;
    }
    if (count == 0)
        return 0;
    bool ok = i2c_write(s->devid, REG_ADDRESS, bytes, static_cast<uint32_t>(count)) == count;
    if (!ok || s->debug)
        for (int i = 0; i < count; i++)
            sbmlog(LOG_ERR, nullptr, "%s: Error: I2C WR %4.4s REG[%3zd] <- %2x\n", s3an_name(s), ok_fail(ok),
                   static_cast<size_t>(REG_ADDRESS + i), bytes[i]);
    return ok ? 0 : -1;
}

int set_command(s3an_loader *s, uint8_t command, int32_t size)
{
    if (size > MAX_SIZE) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: Size %d bigger then max page size %d!\n", s3an_name(s),
               static_cast<int>(size), static_cast<int>(MAX_SIZE));
        return -1;
    }
    uint32_t bits = static_cast<uint32_t>(size);
    uint8_t reg = static_cast<uint8_t>(command | ((bits >> 8) & 1) << COMMAND_SIZE_BIT8 |
                                       ((bits >> 9) & 1) << COMMAND_SIZE_BIT9);
    if (reg_write(s, REG_SIZE, static_cast<uint8_t>(bits & 0xFF)) != 0)
        return -1;
    return reg_write(s, REG_COMMAND, reg);
}

// Polls the control register while the loader is busy: its error bits
// (0 clean); S3AN_BUSY when it is still busy at wait_until_ms; -1 when it
// cannot be read or has been busy WAIT_BOUND_MS, counted across calls.
int wait_ready(s3an_loader *s)
{
    uint8_t control = 0;
    for (;;) {
        if (reg_read(s, REG_CONTROL, &control) != 0) {
            s->busy = 0;
            s->erasing = 0;
            return -1;
        }
        if (!(control & CONTROL_BUSY))
            break;
        const int64_t now = clock_monotonic_ms();
        if (!s->busy) {
            s->busy = 1;
            s->busy_since_ms = now;
        }
        // Still marked busy: a later call fails at once instead of
        // holding its caller for the bound again.
        if (now - s->busy_since_ms >= WAIT_BOUND_MS) {
            // A loader that stays busy is a lasting condition: said once.
            if (!s->stuck)
                sbmlog(LOG_ERR, nullptr, "%s: Error: loader still busy after %d s!\n", s3an_name(s),
                       static_cast<int>((now - s->busy_since_ms) / MS_PER_S));
            s->stuck = 1;
            return -1;
        }
        if (s->wait_until_ms != 0 && now >= s->wait_until_ms)
            return S3AN_BUSY;
        clock_sleep_ms(WAIT_POLL_MS);
    }
    s->busy = 0;
    s->erasing = 0;
    if (s->stuck) {
        s->stuck = 0;
        sbmlog(LOG_INFO, nullptr, "%s: the loader answers again\n", s3an_name(s));
    }
    int bits = control & (CONTROL_IGNORED | CONTROL_SUM_ERROR);
    if (control & CONTROL_IGNORED)
        sbmlog(LOG_ERR, nullptr, "%s: Error: FPGA ignored last request!\n", s3an_name(s));
    if (control & CONTROL_SUM_ERROR)
        sbmlog(LOG_ERR, nullptr, "%s: Error: FPGA reported checksum error!\n", s3an_name(s));
    if (bits && reg_write(s, REG_CONTROL, CONTROL_CLEAR) != 0)
        return -1;
    return bits;
}

// Before a new command: waits for the one an earlier call left running
// (its outcome is that call's to redo): 0, S3AN_BUSY or -1.
int settle(s3an_loader *s)
{
    if (!s->busy)
        return 0;
    const int rc = wait_ready(s);
    return rc < 0 ? rc : 0;
}

// Starts the command set up and waits: the error bits, or -1.
int run_command(s3an_loader *s)
{
    if (reg_write(s, REG_CONTROL, CONTROL_START) != 0)
        return -1;
    return wait_ready(s);
}

// Moves length bytes through the PEM window, a chunk select before each
// chunk of at most 256 bytes: 0 or -1.
int pem_access(s3an_loader *s, bool write, uint8_t *data, uint32_t length)
{
    int32_t scheme = s->flash_info.pem_scheme;
    if (scheme != S3AN_PEM_OLD && scheme != S3AN_PEM_NEW) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: Unknown page selection scheme!\n", s3an_name(s));
        return -1;
    }
    for (uint32_t k = 0, at = 0; at < length; k++, at += PEM_CHUNK) {
        if (k >= PEM_CHUNKS) {
            sbmlog(LOG_ERR, nullptr, "%s: Error: select_page(%d) bad page!", s3an_name(s), static_cast<int>(k));
            return -1;
        }
        int rc = scheme == S3AN_PEM_OLD ? reg_write(s, REG_VALID, PEM_SELECT_OLD[k])
                                        : reg_write(s, REG_PEM_SELECT_NEW, static_cast<uint8_t>(PEM_SELECT_NEW_BASE + k));
        if (rc != 0)
            return -1;
        uint32_t n = std::min(PEM_CHUNK, length - at);
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, scheme == S3AN_PEM_OLD ? PEM_DEV_OLD : PEM_DEV_NEW, 0, n,
                     TARGET_BACKPLANE, data + at};
        if (i2c_access(&c) != static_cast<int>(n)) {
            sbmlog(LOG_ERR, nullptr, "%s: Error: PEM access failed!\n", s3an_name(s));
            return -1;
        }
    }
    return 0;
}

bool page_aligned(const s3an_loader *s, uint32_t v)
{
    return s->flash_info.page_size > 0 && v % static_cast<uint32_t>(s->flash_info.page_size) == 0;
}

// One erase command at the page-addressed offset p.
int erase_one(s3an_loader *s, uint8_t command, uint32_t p)
{
    if (s->busy && s->erasing == p + 1) {
        // Left running by an earlier call: its end is this erase's.
        const int rc = wait_ready(s);
        return rc < 0 ? rc : 0;
    }
    if (const int rc = settle(s); rc != 0)
        return rc;
    if (set_address(s, p, -1) != 0 || reg_write(s, REG_COMMAND, command) != 0)
        return -1;
    s->erasing = p + 1;
    const int rc = run_command(s);
    return rc < 0 ? rc : 0;
}

// The text a row field holds, bounded by the record.
void copy_text(char *field, size_t size, const uint8_t *rec, int len)
{
    snprintf(field, size, "%.*s", len, reinterpret_cast<const char *>(rec));
}

}  // namespace

flash_progress::flash_progress(const char *n, const char *w, int step, int end)
    : name(n), what(w), step_level(step), end_level(end), start_ns(now_ns())
{
}

int64_t flash_progress::now_ns(void)
{
    struct timespec ts;
    clock_monotonic(&ts);
    return static_cast<int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

void flash_progress::step(uint32_t at, uint32_t done, uint32_t left)
{
    if (step_level < 0)
        return;
    int64_t elapsed = (now_ns() - start_ns) / NS_PER_S;
    if (elapsed <= mark)
        return;
    mark = elapsed + 1;
    double rate = static_cast<double>(done) / static_cast<double>(elapsed);
    char est[40];
    how_long(rate > 0 ? static_cast<long double>(left) / rate * NS_PER_S : 0, est, sizeof est);
    sbmlog(step_level, nullptr, "%s%s%s @ 0x%x, %d bytes left, avg %.2f Kbps, est. %s left\n", name ? name : "",
           name ? ": " : "", what, at, static_cast<int>(left), rate / KIB, est);
}

void flash_progress::end(uint32_t bytes)
{
    if (end_level < 0)
        return;
    char took[40];
    how_long(static_cast<long double>(now_ns() - start_ns), took, sizeof took);
    const char *prefix = end_named ? name : nullptr;
    sbmlog(end_level, nullptr, "%s%s%s %d bytes took %s\n", prefix ? prefix : "", prefix ? ": " : "", what,
           static_cast<int>(bytes), took);
}

const char *s3an_name(const s3an_loader *s)
{
    return s->name ? s->name : "loader";
}

// ---- offsets --------------------------------------------------------------------------------

int s3an_page_bits(const s3an_loader *s)
{
    int n = 1;
    while ((1 << n) < s->flash_info.page_size)
        n++;
    return n;
}

uint32_t s3an_virt_to_phys(const s3an_loader *s, uint32_t virt)
{
    uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    return (virt / page) << s3an_page_bits(s) | (virt % page);
}

uint32_t s3an_phys_to_virt(const s3an_loader *s, uint32_t phys)
{
    int n = s3an_page_bits(s);
    return (phys >> n) * static_cast<uint32_t>(s->flash_info.page_size) + (phys & ((1u << n) - 1));
}

uint32_t s3an_sector_of_virt(const s3an_loader *s, uint32_t virt)
{
    return virt / static_cast<uint32_t>(s->flash_info.sector_size);
}

uint32_t s3an_page_of_virt(const s3an_loader *s, uint32_t virt)
{
    return virt / static_cast<uint32_t>(s->flash_info.page_size);
}

uint32_t s3an_sector_to_virt(const s3an_loader *s, uint32_t sector)
{
    return sector * static_cast<uint32_t>(s->flash_info.sector_size);
}

uint32_t s3an_page_to_virt(const s3an_loader *s, uint32_t page)
{
    return page * static_cast<uint32_t>(s->flash_info.page_size);
}

// ---- formats ----------------------------------------------------------------------------------

int32_t s3an_image_size(const s3an_loader *s)
{
    int32_t page = s->flash_info.page_size;
    return (s->flash_info.image_size + 2 + page - 1) / page * page + page;
}

uint8_t s3an_csum(const uint8_t *data, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < n; i++)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

int s3an_parse_status(const s3an_loader *s, s3an_flash_info *flash_info, uint8_t status)
{
    s3an_flash_info &fi = *flash_info;
    fi.num_images = 0;
    int selector = (status >> FLASH_SELECTOR_SHIFT) & FLASH_SELECTOR_MASK;
    const geometry *g = nullptr;
    for (const geometry &row : GEOMETRIES)
        if (row.selector == selector)
            g = &row;
    if (!g) {
        if (selector == SELECTOR_1MBIT)
            sbmlog(LOG_ERR, nullptr, "%s: Error: 1Mbit not supported yet", s3an_name(s));
        else if (selector == SELECTOR_4MBIT)
            sbmlog(LOG_ERR, nullptr, "%s: Error: 4Mbit not supported yet", s3an_name(s));
        else
            sbmlog(LOG_ERR, nullptr, "%s: Error: Unknown FPGA selector %d!", s3an_name(s), selector);
        return -1;
    }
    fi.page_size = g->page_size;
    fi.total_size = g->total_size;
    fi.sector_size = g->sector_size;
    fi.image_size = g->image_size;
    fi.sector0a_pages = SECTOR_0A_PAGES;
    fi.sector0b_pages = SECTOR_0B_PAGES;
    fi.num_images = S3AN_IMAGES;
    fi.image_offset[0] = 0;
    fi.image_offset[1] = g->slot2;
    if (status & FLASH_BINARY_PAGES) {
        int32_t p = 1;
        while (p * 2 <= fi.page_size)
            p *= 2;
        fi.page_size = p;
    }
    if (s->debug)
        sbmlog(LOG_DEBUG, nullptr, "Detected %d byte flash, %db sectors, %db pages\n", static_cast<int>(fi.total_size),
               static_cast<int>(fi.sector_size), static_cast<int>(fi.page_size));
    fi.control_offset = fi.total_size - fi.page_size;
    fi.protect = (status & FLASH_PROTECT) ? 1 : 0;
    return 0;
}

int s3an_row2page(const s3an_loader *s, const SysFirmware *row, size_t size, uint8_t *buf)
{
    size_t page = static_cast<size_t>(s->flash_info.page_size);
    if (size < page) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: buffer to small. Need at least %d bytes!\n", s3an_name(s),
               static_cast<int>(page));
        return -1;
    }
    uint8_t rec[S3AN_META_SIZE] = {};
    memcpy(rec + META_VERSION, row->Version, META_VERSION_LEN);
    memcpy(rec + META_DESCR, row->Descr, META_DESCR_LEN);
    put_be32(rec + META_CKSUM, row->Cksum);
    rec[META_SUM] = s3an_csum(rec, META_SUM);
    memset(buf, ERASED, page);
    size_t at = 0;
    for (uint8_t b : rec) {
        bool escape = b == ESCAPED || b == ESC;
        if (at + (escape ? 2 : 1) > page)
            return -1;
        if (escape) {
            buf[at++] = ESC;
            buf[at++] = b == ESCAPED ? ESC_99 : ESC;
        } else {
            buf[at++] = b;
        }
    }
    return static_cast<int>(page);
}

int s3an_decode_meta(const uint8_t *page, int32_t page_size, uint8_t rec[S3AN_META_SIZE])
{
    int32_t at = 0;
    for (int n = 0; n < S3AN_META_SIZE; n++) {
        if (at >= page_size)
            return -1;
        uint8_t b = page[at++];
        if (b == ESC) {
            if (at >= page_size)
                return -1;
            uint8_t next = page[at++];
            if (next == ESC_99)
                b = ESCAPED;
            else if (next != ESC)
                return -1;
        }
        rec[n] = b;
    }
    return 0;
}

void s3an_format_active(const s3an_loader *s, uint32_t offset, uint8_t *page)
{
    memset(page, ERASED, static_cast<size_t>(s->flash_info.page_size));
    uint32_t phys = s3an_virt_to_phys(s, offset);
    uint32_t covered = static_cast<uint32_t>(s->flash_info.image_size + s->flash_info.page_size + 1);
    for (int i = 0; i < ADDRESS_BYTES; i++) {
        page[CTRL_ACTIVE + i] = static_cast<uint8_t>(phys >> (8 * i));
        page[CTRL_LENGTH + i] = static_cast<uint8_t>(covered >> (8 * i));
        page[CTRL_LENGTH2 + i] = static_cast<uint8_t>((covered + 1) >> (8 * i));
    }
    page[CTRL_SUM] = s3an_csum(page, CTRL_SUM);
}

int32_t s3an_parse_active(const s3an_loader *s, const uint8_t *page)
{
    uint8_t sum = s3an_csum(page, CTRL_SUM);
    if (page[CTRL_SUM] != sum) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: control sector bad checksum got %x, wanted %x\n", s3an_name(s),
               page[CTRL_SUM], sum);
        return -1;
    }
    uint32_t phys = page[CTRL_ACTIVE] | page[CTRL_ACTIVE + 1] << 8 | page[CTRL_ACTIVE + 2] << 16;
    return static_cast<int32_t>(s3an_phys_to_virt(s, phys));
}

// ---- loader access ------------------------------------------------------------------------------

int s3an_read_status(s3an_loader *s, s3an_flash_info *flash_info)
{
    uint8_t caps = 0, valid = 0, status = 0;
    if (settle(s) != 0 || reg_read(s, REG_CAPS, &caps) != 0)
        return -1;
    flash_info->pem_scheme = (caps & CAPS_NEW_PEM) ? S3AN_PEM_NEW : S3AN_PEM_OLD;
    if (s->debug)
        sbmlog(LOG_DEBUG, nullptr, "PEM select using %s\n",
               flash_info->pem_scheme == S3AN_PEM_NEW ? "new scheme (register 0x5)" : "old scheme (ctrl2)");
    if (reg_write(s, REG_COMMAND, CMD_READ_STATUS) != 0 || set_address(s, 0, -1) != 0 || run_command(s) < 0 ||
        reg_read(s, REG_VALID, &valid) != 0)
        return -1;
    if (!(valid & VALID_STATUS)) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: Status not valid after READ_STATUS command?\n", s3an_name(s));
        return -1;
    }
    if (reg_read(s, REG_FLASH_STATUS, &status) != 0)
        return -1;
    return s3an_parse_status(s, flash_info, status);
}

int s3an_status(s3an_loader *s, sbuf *text)
{
    uint8_t status = 0;
    if (reg_read(s, REG_STATUS, &status) != 0)
        return -1;
    if (status & STATUS_CONTROL_SUM)
        sbprintf(text, "%s: FIRMWARE: Control sector checksum error!\n", s3an_name(s));
    if (status & STATUS_SECOND_SUM)
        sbprintf(text, "%s: FIRMWARE: Second image checksum error!\n", s3an_name(s));
    if (status & STATUS_STATE_MACHINE)
        sbprintf(text, "%s: FIRMWARE: State machine error!\n", s3an_name(s));
    return 0;
}

int s3an_read_info(s3an_loader *s, uint8_t out[4])
{
    uint8_t valid = 0;
    if (settle(s) != 0 || reg_write(s, REG_COMMAND, CMD_READ_INFO) != 0 || run_command(s) < 0 || reg_read(s, REG_VALID, &valid) != 0)
        return -1;
    if (!(valid & VALID_INFO)) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: Info not valid after READ_INFO command?\n", s3an_name(s));
        return -1;
    }
    for (uint32_t i = 0; i < INFO_BYTES; i++)
        if (reg_read(s, REG_INFO + static_cast<int32_t>(i), &out[i]) != 0)
            return -1;
    return 0;
}

int s3an_erase_flash(s3an_loader *s, uint32_t offset, uint32_t length)
{
    uint32_t erased = 0;
    return s3an_erase_part(s, offset, length, &erased);
}

int s3an_erase_part(s3an_loader *s, uint32_t offset, uint32_t length, uint32_t *erased)
{
    const s3an_flash_info &fi = s->flash_info;
    uint32_t page = static_cast<uint32_t>(fi.page_size);
    uint32_t sector = static_cast<uint32_t>(fi.sector_size);
    *erased = 0;
    while (length > 0) {
        if (!page_aligned(s, offset)) {
            sbmlog(LOG_ERR, nullptr, "%s: Error: offset must be page aligned in erase_flash\n", s3an_name(s));
            return -1;
        }
        if (!page_aligned(s, length)) {
            sbmlog(LOG_ERR, nullptr, "%s: Error: length must be a multiple of page size in erase_area!\n",
                   s3an_name(s));
            return -1;
        }
        uint32_t p = s3an_virt_to_phys(s, offset);
        uint32_t pages = length / page;
        uint32_t n;
        uint8_t command = CMD_ERASE_SECTOR;
        if (p == 0 && pages >= static_cast<uint32_t>(fi.sector0a_pages)) {
            n = static_cast<uint32_t>(fi.sector0a_pages) * page;
            if (s->verbose)
                sbmlog(LOG_INFO, nullptr, "%s: erase sector 0a @ phys 0x%x (%d bytes)\n", s3an_name(s), p,
                       static_cast<int>(n));
        } else if (p == static_cast<uint32_t>(fi.sector0a_pages) << s3an_page_bits(s) &&
                   pages >= static_cast<uint32_t>(fi.sector0b_pages)) {
            n = static_cast<uint32_t>(fi.sector0b_pages) * page;
            if (s->verbose)
                sbmlog(LOG_INFO, nullptr, "%s: erase sector 0b @ phys 0x%x (%d bytes)\n", s3an_name(s), p,
                       static_cast<int>(n));
        } else if (offset % sector == 0 && length >= sector) {
            n = sector;
            if (s->verbose)
                sbmlog(LOG_INFO, nullptr, "%s: erase sector %d @ phys 0x%x (%d bytes)\n", s3an_name(s),
                       static_cast<int>(s3an_sector_of_virt(s, offset)), p, static_cast<int>(n));
        } else {
            n = page;
            command = CMD_ERASE_PAGE;
            if (s->verbose)
                sbmlog(LOG_INFO, nullptr, "%s: erase page %d @ phys 0x%x (%d bytes)\n", s3an_name(s),
                       static_cast<int>(s3an_page_of_virt(s, offset)), p, static_cast<int>(n));
        }
        if (const int rc = erase_one(s, command, p); rc != 0)
            return rc;
        offset += n;
        length -= n;
        *erased += n;
    }
    return 0;
}

int s3an_read_flash(s3an_loader *s, uint32_t offset, uint8_t *dest, uint32_t length)
{
    if (!page_aligned(s, offset)) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: offset must be page aligned in read_flash\n", s3an_name(s));
        return -1;
    }
    uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    if (const int rc = settle(s); rc != 0)
        return rc;
    if (set_command(s, CMD_READ_PAGE, static_cast<int32_t>(page)) != 0 || reg_write(s, REG_CONTROL, CONTROL_CLEAR) != 0)
        return -1;
    int level = s->verbose ? LOG_INFO : -1;
    flash_progress bar(s3an_name(s), "read", level, level);
    int64_t previous = -1;
    for (uint32_t done = 0; done < length;) {
        uint32_t p = s3an_virt_to_phys(s, offset + done);
        uint32_t n = std::min(page, length - done);
        if (set_address(s, p, previous) != 0)
            return -1;
        if (const int rc = run_command(s); rc < 0)
            return rc;
        if (pem_access(s, false, dest + done, n) != 0)
            return -1;
        previous = p;
        done += n;
        bar.step(p, done, length - done);
    }
    bar.end(length);
    return 0;
}

int s3an_write_flash(s3an_loader *s, uint32_t offset, const uint8_t *src, uint32_t length)
{
    if (!page_aligned(s, offset)) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: offset must be page aligned in write_flash\n", s3an_name(s));
        return -1;
    }
    if (!page_aligned(s, length)) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: length must be multiple of page size in write_flash\n", s3an_name(s));
        return -1;
    }
    uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    if (const int rc = settle(s); rc != 0)
        return rc;
    if (set_command(s, CMD_WRITE_PAGE, static_cast<int32_t>(page + 1)) != 0 ||
        reg_write(s, REG_CONTROL, CONTROL_CLEAR) != 0)
        return -1;
    std::vector<uint8_t> buf(page + 1);
    int level = s->verbose ? LOG_INFO : -1;
    flash_progress bar(s3an_name(s), "write", level, level);
    int64_t previous = -1;
    for (uint32_t done = 0; done < length; done += page) {
        SB_ASSERT_TEXT(length - done >= page, "length >= s->flash_info.page_size");
        uint32_t p = s3an_virt_to_phys(s, offset + done);
        memcpy(buf.data(), src + done, page);
        buf[page] = s3an_csum(src + done, page);
        int tries = 0;
        for (;;) {
            if (set_address(s, p, previous) != 0 || pem_access(s, true, buf.data(), page + 1) != 0)
                return -1;
            previous = p;
            int bits = run_command(s);
            if (bits < 0)
                return bits;
            if (bits == 0)
                break;
            if (++tries >= WRITE_TRIES) {
                sbmlog(LOG_ERR, nullptr,
                       "%s: Error: Checksum error while writing to PEM, giving up after %d tries!\n", s3an_name(s),
                       tries);
                return -1;
            }
        }
        bar.step(p, done + page, length - done - page);
    }
    bar.end(length);
    return 0;
}

int32_t s3an_read_active(s3an_loader *s)
{
    std::vector<uint8_t> page(static_cast<size_t>(s->flash_info.page_size));
    if (s3an_read_flash(s, static_cast<uint32_t>(s->flash_info.control_offset), page.data(),
                        static_cast<uint32_t>(page.size())) != 0)
        return -1;
    return s3an_parse_active(s, page.data());
}

int s3an_write_active(s3an_loader *s, uint32_t offset)
{
    std::vector<uint8_t> page(static_cast<size_t>(s->flash_info.page_size));
    s3an_format_active(s, offset, page.data());
    uint32_t control = static_cast<uint32_t>(s->flash_info.control_offset);
    // From the erase on the flash names no slot until the page is back:
    // whatever ends this call, it is owed.
    const bool owed = s->control_owed != 0;
    s->control_owed = offset + 1;
    int rc = s3an_erase_flash(s, control, static_cast<uint32_t>(page.size()));
    if (rc == S3AN_BUSY && !owed && s->erasing != s3an_virt_to_phys(s, control) + 1)
        s->control_owed = 0;  // an earlier command still ran: the page is untouched
    if (rc == 0)
        rc = s3an_write_flash(s, control, page.data(), static_cast<uint32_t>(page.size()));
    if (rc == 0) {
        s->control_owed = 0;
        if (s->control_owed_said)
            sbmlog(LOG_INFO, nullptr, "%s: the control page is written back.\n", s3an_name(s));
        s->control_owed_said = 0;
    } else if (s->control_owed && !s->control_owed_said) {
        s->control_owed_said = 1;
        sbmlog(LOG_WARNING, nullptr, "%s: the control page was erased and is not written back yet\n", s3an_name(s));
    }
    return rc;
}

int s3an_settle_control(s3an_loader *s)
{
    if (!s->control_owed)
        return 0;
    // Outside a download a loader that stays busy is asked now and then.
    if (s->step == S3AN_STEP_NONE && !loader_retry_due(s->stuck, &s->stuck_retry_ms, clock_monotonic_ms()))
        return -1;
    return s3an_write_active(s, s->control_owed - 1);
}

int s3an_read_image_info(s3an_loader *s, int i, nv_bank_info *row)
{
    init_row(TABLE_SYS_NVAREA, row, 0);
    row->Status = NV_BANK_ERASED;
    row->Bank = static_cast<uint32_t>(i + 1);
    int32_t page = s->flash_info.page_size;
    uint32_t slot = static_cast<uint32_t>(s->flash_info.image_offset[i]);
    std::vector<uint8_t> buf(static_cast<size_t>(2 * page));
    uint32_t tail = slot + static_cast<uint32_t>(s3an_image_size(s) - page);
    if (s3an_read_flash(s, tail, buf.data(), static_cast<uint32_t>(buf.size())) != 0)
        return S3AN_UNREADABLE;
    if (std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == ERASED; }))
        return 0;
    uint8_t rec[S3AN_META_SIZE];
    if (s3an_read_flash(s, slot, buf.data(), static_cast<uint32_t>(page)) != 0)
        return S3AN_UNREADABLE;
    if (s3an_decode_meta(buf.data(), page, rec) != 0)
        return -1;
    uint8_t sum = s3an_csum(rec, META_SUM);
    if (rec[META_SUM] != sum) {
        sbmlog(LOG_ERR, nullptr, "%s: Error: Bank %d: meta data checksum error (read %x wanted %x). Flash empty?\n",
               s3an_name(s), i + 1, rec[META_SUM], sum);
        return 0;
    }
    copy_text(row->Descr, sizeof row->Descr, rec + META_DESCR, META_DESCR_LEN);
    copy_text(row->Version, sizeof row->Version, rec + META_VERSION, META_VERSION_LEN);
    row->Cksum = get_be32(rec + META_CKSUM);
    row->Status = NV_BANK_BACKUP;
    // A page owed is the one the flash is to hold, not the erased one.
    int32_t active = s->control_owed ? static_cast<int32_t>(s->control_owed - 1) : s3an_read_active(s);
    if (active == static_cast<int32_t>(slot) || (active < 0 && slot == 0))
        row->Status = NV_BANK_PRIMARY;
    return 0;
}

int s3an_reboot(uint32_t devid)
{
    uint8_t code[sizeof S3AN_REBOOT_CODE];
    memcpy(code, S3AN_REBOOT_CODE, sizeof code);
    return i2c_write(devid, REG_REBOOT, code, sizeof code) == static_cast<int>(sizeof code) ? 0 : -1;
}
