// Fibre Channel card FPGA flash programming through the card's loader
// FPGA: register access at the card's device, chunks of 256 bytes through
// the data window at 0x58, the two control areas (sectors 0 and 1) and the
// image slots at sectors 2 and 5.
#include "sbtd/firmware/loader-fc.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "sbtd/core/element.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/firmware/s3an-flash.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {

// Card registers
constexpr int32_t REG_CTRL = 0;
constexpr uint8_t CTRL_PEM_ENABLE = 0x01;
constexpr uint8_t CTRL_TO_LOADER = 0x02;
constexpr int32_t REG_ID = 64;
constexpr uint8_t ID_MAIN = 0xFE;
constexpr uint8_t ID_LOADER = 0xFD;
constexpr int32_t REG_FLASH_CTRL = 195;
constexpr uint8_t FLASH_CTRL_CMD_MASK = 0x0F;
constexpr uint8_t FLASH_CTRL_WRITE_BUSY = 0x20;
constexpr uint8_t FLASH_CTRL_READ_READY = 0x40;
constexpr uint8_t FLASH_CTRL_INIT = 0x80;
constexpr int32_t REG_CMD_STATUS = 196;
constexpr int32_t REG_CHUNK_SUM = 199;
constexpr int32_t REG_ADDR_BYTE = 200, REG_ADDR_PAGE = 201, REG_ADDR_SECTOR = 202;
constexpr int32_t REG_FLASH_STATUS = 204;
constexpr uint8_t FLASH_BUSY = 0x01;
constexpr int32_t REG_ERR1 = 205, REG_ERR2 = 206;
constexpr uint8_t ERR2_WATCHDOG = 0x80;
constexpr int32_t REG_CTRL2 = 207;
constexpr uint8_t CTRL2_SECTOR_SUM_BAD = 0x01;
constexpr uint8_t CTRL2_RELOAD = 0x20;
constexpr uint8_t CTRL2_NO_DONE = 0x80;
constexpr int32_t REG_STRAPS = 210;
constexpr uint8_t STRAP_PARALLEL_INSTALLED = 0x01;
constexpr uint8_t STRAP_USES_PARALLEL = 0x02;
constexpr int32_t REG_SLOT = 253, REG_PRODUCT = 254, REG_REVISION = 255;

// Commands of register 195
constexpr uint8_t CMD_ERASE_SECTOR = 1;
constexpr uint8_t CMD_WRITE_ENABLE = 2;
constexpr uint8_t CMD_READ_CHUNK = 6;
constexpr const char *CMD_NAMES[16] = {
    "erase chip command",       "erase one sector command", "write enable command", "write dis command",
    "writte status reg command", "read status reg command",  "read chunk command",   "unknown command 7",
    "unknown command 8",        "unknown command 9",        "unknown command 10",   "unknown command 11",
    "unknown command 12",       "unknown command 13",       "unknown command 14",   "unknown command 15",
};

constexpr uint32_t CARD_BASE = 0x20;
constexpr uint32_t PEM_DEV = 0x58;
constexpr uint32_t CHUNK = 256;
constexpr int32_t ERASE_STEP = 65280;    // bytes one sector erase counts for
constexpr int SECTORS_SERIAL = 16, SECTORS_PARALLEL = 32;
constexpr uint8_t AREA_PRIMARY_SECTOR = 0, AREA_SECONDARY_SECTOR = 1;
constexpr uint8_t IMAGE_SECTOR_A = 2, IMAGE_SECTOR_B = 5;
constexpr uint32_t IMAGE_ROOM = 3 * ERASE_STEP;  // image slots lie three sectors apart
constexpr uint32_t MAX_AREA_SIZE = 0xFFFFFF;

constexpr int64_t CMD_TIMEOUT_MS = 40000;
constexpr int64_t FLASH_TIMEOUT_MS = 40000;
constexpr int64_t CHUNK_TIMEOUT_MS = 1000;
// A piece of a load waits for a busy card this long (ms) at least, and no
// longer than its budget beyond that: a flash that stays busy goes on at
// the next piece, its bound counting on.
constexpr int64_t PIECE_MS = 500;
constexpr int64_t RELOAD_TIMEOUT_MS = 9000;
constexpr unsigned POLL_MS = 1;
constexpr int PROGRESS_CHUNKS = 16;

// Control area
constexpr int AREA_SIZE = 11;
constexpr int A_PRIMARY = 0, A_SECONDARY = 1, A_FLASH_TYPE = 2, A_FPGA_TYPE = 3, A_REAL = 4, A_P1 = 7, A_CSUM = 10;
constexpr uint8_t NONE = 0xFF;

struct fc_card {
    const char *name;
    uint32_t dev;
    int sectors;  // -1: not identified
    // Busy waits give up at this monotonic time (ms) with S3AN_BUSY, what
    // they wait for still running; 0: only their own bounds end them.
    int64_t wait_until_ms;
    bool busy;              // a wait gave up on a busy flash, busy since busy_since_ms
    int64_t busy_since_ms;
    int erasing;            // sector + 1 of an erase sent and not seen ended, 0 none
    bool sent;              // a chunk went to the card, its end not yet seen
};

struct fc_addr {
    uint8_t byte, page, sector;
};

struct fc_cond {
    int32_t reg;
    uint8_t mask;
    int value;  // -1: any bit of the mask
};

uint8_t fc_sum(const uint8_t *p, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++)
        s = static_cast<uint8_t>(s + p[i]);
    return s;
}

void set_reg(fc_card *c, int32_t reg, uint8_t value)
{
    if (i2c_write(c->dev, reg, &value, 1) != 1)
        sbmlog(LOG_DEBUG, nullptr, "%s: i2c write to 0x%x failed (offset %x, data %x)\n", c->name, c->dev,
               static_cast<unsigned>(reg), value);
}

// False (logged) when the card does not answer.
bool read_reg(fc_card *c, int32_t reg, uint8_t *value)
{
    if (i2c_read(c->dev, reg, value, 1) == 1)
        return true;
    sbmlog(LOG_DEBUG, nullptr, "%s: i2c read from 0x%x failed (offset %x)\n", c->name, c->dev,
           static_cast<unsigned>(reg));
    return false;
}

// A failed read yields every bit set: busy and error bits then stop the step.
uint8_t get_reg(fc_card *c, int32_t reg)
{
    uint8_t value = 0;
    return read_reg(c, reg, &value) ? value : 0xFF;
}

const char *strify_cmd(uint8_t code)
{
    return CMD_NAMES[code & FLASH_CTRL_CMD_MASK];
}

void fc_error(const char *text)
{
    printf("%s\n", text);
    fflush(stdout);
}

// Whether a wait that began at since_ms ends now: -1 after timeout_ms,
// S3AN_BUSY at the card's wait_until_ms, else 0 (wait on).
int wait_over(const fc_card *c, int64_t since_ms, int64_t timeout_ms)
{
    return loader_wait_over(clock_monotonic_ms(), since_ms, timeout_ms, c->wait_until_ms);
}

// 0 once a condition holds, -1 after the time-out or as soon as the card
// stops answering (a card pulled or without power never ends the wait),
// S3AN_BUSY at wait_until_ms.  A carried wait starts where the wait a call
// left busy did, so that its bound counts on across calls.
int wait_regs(fc_card *c, const fc_cond *conds, int n, int64_t timeout_ms, bool carried = false)
{
    const int64_t now = clock_monotonic_ms();
    if (carried && !c->busy)
        c->busy_since_ms = now;
    const int64_t start = carried ? c->busy_since_ms : now;
    if (carried)
        c->busy = false;
    for (;;) {
        for (int i = 0; i < n; i++) {
            uint8_t v = 0;
            if (!read_reg(c, conds[i].reg, &v))
                return -1;
            v &= conds[i].mask;
            if (conds[i].value < 0 ? v != 0 : v == conds[i].value)
                return 0;
        }
        if (const int over = wait_over(c, start, timeout_ms); over != 0) {
            if (carried)
                c->busy = over == S3AN_BUSY;
            return over;
        }
        clock_sleep_ms(POLL_MS);
    }
}

void send_cmd(fc_card *c, uint8_t code)
{
    uint8_t status = get_reg(c, REG_CMD_STATUS);
    if (status)
        sbmlog(LOG_DEBUG, nullptr, "%s: \nstatus reg says I'm busy?: 0x%x (for %s/%x)\n", c->name, status,
               strify_cmd(code), code);
    uint8_t ctrl = get_reg(c, REG_FLASH_CTRL);
    set_reg(c, REG_FLASH_CTRL, static_cast<uint8_t>((ctrl & ~FLASH_CTRL_CMD_MASK) | code));
    const fc_cond done = {REG_CMD_STATUS, static_cast<uint8_t>(1u << code), 0};
    wait_regs(c, &done, 1, CMD_TIMEOUT_MS);
}

// The flash wait has a bound: a flash that stays busy, or a card that no
// longer answers, must not hold the poller for ever.  A flash still busy
// at wait_until_ms stays marked busy (S3AN_BUSY): the bound counts on
// across calls.
int wait_for_flash(fc_card *c, bool verbose)
{
    if (!c->busy)
        c->busy_since_ms = clock_monotonic_ms();
    int polls = 0;
    sbuf dots;
    uint8_t status = 0;
    for (;;) {
        if (!read_reg(c, REG_FLASH_STATUS, &status)) {
            c->busy = false;
            sbfree(&dots);
            return -1;
        }
        if (!(status & FLASH_BUSY))
            break;
        polls++;
        if (verbose)
            sbprintf(&dots, ".");
        const int over = wait_over(c, c->busy_since_ms, FLASH_TIMEOUT_MS);
        if (over == S3AN_BUSY) {
            c->busy = true;
            sbfree(&dots);
            return over;
        }
        if (over != 0) {
            c->busy = false;
            sbfree(&dots);
            sbmlog(LOG_DEBUG, nullptr, "%s: flash still busy after %d ms!\n", c->name,
                   static_cast<int>(FLASH_TIMEOUT_MS));
            return -1;
        }
        clock_sleep_ms(POLL_MS);
    }
    c->busy = false;
    if (verbose)
        sbmlog(LOG_DEBUG, nullptr, "wait_for_flash%s (%d %s).\n", dots.buf ? dots.buf : "", polls,
               polls == 1 ? "try" : "tries");
    sbfree(&dots);
    return 0;
}

int check_status(fc_card *c, bool check_sum, bool verbose)
{
    static const char *const ERR1[8] = {
        "ERROR: something bad happened (general error).", "ERROR: reading ctrl sector 0.",
        "ERROR: writing to flash.",                       "ERROR: reading ctrl sector 1.",
        "ERROR: ctrl sector 0 checksum error.",           "ERROR: ctrl sector 1 checksum error.",
        "ERROR: reading verify0.",                        "ERROR: checksum on verify0.",
    };
    static const char *const ERR2[7] = {
        "ERROR: prog0.",   "ERROR: prog0 FPGA report bad checksum.",   "ERROR: reading verify1.",
        "ERROR: checksum on verify1.", "ERROR: prog1.", "ERROR: prog1 FPGA report bad checksum.",
        "ERROR: control area is empty!",
    };
    uint8_t status = get_reg(c, REG_CMD_STATUS);
    uint8_t ctrl2 = get_reg(c, REG_CTRL2);
    set_reg(c, REG_CTRL2, ctrl2 | CTRL2_SECTOR_SUM_BAD);
    uint8_t fctrl = get_reg(c, REG_FLASH_CTRL);
    if (verbose) {
        sbmlog(LOG_DEBUG, nullptr, "%s:195 flash_ctrl: 0x%x (%s)\n", c->name, fctrl, strify_cmd(fctrl));
        sbmlog(LOG_DEBUG, nullptr, "%s:196 cmd_status: 0x%x\n", c->name, status);
        sbmlog(LOG_DEBUG, nullptr, "%s:207 ctrl: 0x%x\n", c->name, ctrl2);
    }
    int rc = 0;
    if (fctrl & FLASH_CTRL_INIT) {
        fc_error("ERROR: INIT IN PROGRESS!");
        rc = -1;
    }
    if (status) {
        sbmlog(LOG_DEBUG, nullptr, "%s:ERROR: command still in progress?!\n", c->name);
        rc = -1;
    }
    if (check_sum && (ctrl2 & CTRL2_SECTOR_SUM_BAD)) {
        sbmlog(LOG_DEBUG, nullptr, "%s:ERROR: sector checksum bad!\n", c->name);
        rc = -1;
    }
    if (ctrl2 & CTRL2_NO_DONE) {
        fc_error("ERROR: FPGA loaded but no DONE signal!");
        rc = -1;
    }
    uint8_t err1 = get_reg(c, REG_ERR1);
    set_reg(c, REG_ERR1, err1);
    if (verbose)
        sbmlog(LOG_DEBUG, nullptr, "%s:205 err1: 0x%x\n", c->name, err1);
    for (int b = 0; b < 8; b++)
        if (err1 & (1u << b)) {
            fc_error(ERR1[b]);
            rc = -1;
        }
    uint8_t err2 = get_reg(c, REG_ERR2);
    set_reg(c, REG_ERR2, err2);
    if (verbose)
        sbmlog(LOG_DEBUG, nullptr, "%s:206 err2: 0x%x\n", c->name, err2);
    for (int b = 0; b < 7; b++)
        if (err2 & (1u << b)) {
            fc_error(ERR2[b]);
            rc = -1;
        }
    if (err2 & ERR2_WATCHDOG) {
        fc_error("ERROR: watchdog timer went off.");
        return -1;
    }
    return rc;
}

void write_address(fc_card *c, const fc_addr &a)
{
    set_reg(c, REG_ADDR_PAGE, a.page);
    set_reg(c, REG_ADDR_BYTE, a.byte);
    set_reg(c, REG_ADDR_SECTOR, a.sector);
}

fc_addr read_address(fc_card *c)
{
    return {get_reg(c, REG_ADDR_BYTE), get_reg(c, REG_ADDR_PAGE), get_reg(c, REG_ADDR_SECTOR)};
}

void advance(const fc_card *c, fc_addr *a)
{
    a->page = static_cast<uint8_t>(a->page + 1);
    if (a->page == 0) {
        a->sector = static_cast<uint8_t>(a->sector + 1);
        if (c->sectors > 0 && a->sector >= c->sectors)
            a->sector = 0;
    }
}

// Reads len bytes from a: the bytes read before a failure, or len.
uint32_t read_chunk(fc_card *c, fc_addr a, uint8_t *buf, uint32_t len)
{
    uint32_t done = 0;
    while (done < len) {
        uint32_t n = std::min(CHUNK, len - done);
        write_address(c, a);
        send_cmd(c, CMD_READ_CHUNK);
        const fc_cond ready = {REG_FLASH_CTRL, FLASH_CTRL_READ_READY, FLASH_CTRL_READ_READY};
        if (wait_regs(c, &ready, 1, CHUNK_TIMEOUT_MS) != 0) {
            sbmlog(LOG_DEBUG, nullptr, "%s:\nTIMEOUT\n", c->name);
            return done;
        }
        if (i2c_read(PEM_DEV, 0, buf + done, n) != static_cast<int>(n)) {
            sbmlog(LOG_DEBUG, nullptr, "%s: ERROR reading pem\n", c->name);
            return done;
        }
        if (check_status(c, true, false) != 0) {
            fc_addr at = read_address(c);
            sbmlog(LOG_DEBUG, nullptr, "%s:\nfailed @ #%d.%d.%d\n", c->name, at.sector, at.page, at.byte);
            return done;
        }
        done += n;
        advance(c, &a);
    }
    return done;
}

// One sector erased: 0, or -1 when the flash stays busy or the card
// reports an error.
// S3AN_BUSY: the flash still busy; the erase, once sent, is waited for at
// the next call, never sent again.
int erase_sector(fc_card *c, int sector)
{
    if (c->erasing != sector + 1) {
        sbmlog(LOG_DEBUG, nullptr, "%s:erase sector %d\n", c->name, sector);
        send_cmd(c, CMD_WRITE_ENABLE);
        if (int rc = wait_for_flash(c, false); rc != 0)
            return rc;
        set_reg(c, REG_ADDR_SECTOR, static_cast<uint8_t>(sector));
        send_cmd(c, CMD_ERASE_SECTOR);
        c->erasing = sector + 1;
    }
    const int rc = wait_for_flash(c, true);
    if (rc == S3AN_BUSY)
        return rc;
    c->erasing = 0;
    if (rc != 0 || check_status(c, false, false) != 0)
        return -1;
    return 0;
}

// The bytes the erase of a region of `length` bytes from `a` counts down.
int32_t erase_total(const fc_addr &a, uint32_t length)
{
    return static_cast<int32_t>(length + a.byte + CHUNK * a.page);
}

void log_erase(fc_card *c, const fc_addr &a, uint32_t length)
{
    sbmlog(LOG_DEBUG, nullptr, "%s: start sector %d, length %d (total %d)\n", c->name, a.sector,
           static_cast<int>(length), static_cast<int>(erase_total(a, length)));
}

int erase_region(fc_card *c, const fc_addr &a, uint32_t length)
{
    log_erase(c, a, length);
    for (int32_t sector = a.sector, total = erase_total(a, length); total > 0; sector++, total -= ERASE_STEP)
        if (int rc = erase_sector(c, sector); rc != 0)
            return rc;
    return 0;
}

// Starts writing `len` bytes at `a`: 0, -1 when the flash stays busy, or
// S3AN_BUSY.
int write_begin(fc_card *c, const fc_addr &a, uint32_t len)
{
    send_cmd(c, CMD_WRITE_ENABLE);
    if (int rc = wait_for_flash(c, false); rc != 0)
        return rc;
    write_address(c, a);
    sbmlog(LOG_DEBUG, nullptr, "%s:write total %d bytes starting @ sector #%d.%d.%d\n", c->name,
           static_cast<int>(len), a.sector, a.page, a.byte);
    return 0;
}

// Writes the chunk of `data` at *done to *a: 1 while more is left, 0 after
// the last chunk, -1 on a failure, S3AN_BUSY when the card is still busy
// (a chunk sent is not sent again: the next call waits for its end).  *a
// and *done move on.
int write_next_chunk(fc_card *c, fc_addr *a, const uint8_t *data, uint32_t len, uint32_t *done)
{
    const fc_cond idle = {REG_FLASH_CTRL, FLASH_CTRL_WRITE_BUSY, 0};
    const uint32_t n = std::min(CHUNK, len - *done);
    if (!c->sent) {
        const uint8_t sum = fc_sum(data + *done, n);
        int rc = wait_regs(c, &idle, 1, CHUNK_TIMEOUT_MS, true);
        if (rc == 0)
            rc = wait_for_flash(c, false);
        if (rc != 0)
            return rc;
        send_cmd(c, CMD_WRITE_ENABLE);
        if (rc = wait_for_flash(c, false); rc != 0)
            return rc;
        set_reg(c, REG_CHUNK_SUM, sum);
        if (i2c_write(PEM_DEV, 0, const_cast<uint8_t *>(data + *done), n) != static_cast<int>(n))
            sbmlog(LOG_DEBUG, nullptr, "%s: ERROR writing pem\n", c->name);
        if (check_status(c, true, false) != 0) {
            fc_addr at = read_address(c);
            sbmlog(LOG_DEBUG, nullptr, "%s:failed @ #%d.%d.%d\n", c->name, at.sector, at.page, at.byte);
            return -1;
        }
        c->sent = true;
    }
    if (int rc = wait_regs(c, &idle, 1, CHUNK_TIMEOUT_MS, true); rc != 0) {
        if (rc != S3AN_BUSY)
            c->sent = false;
        return rc;
    }
    c->sent = false;
    if ((*done / CHUNK) % PROGRESS_CHUNKS == 0)
        sbmlog(LOG_DEBUG, nullptr, "%8d bytes remaining\n", static_cast<int>(len - *done));
    *done += n;
    if (*done >= len) {
        sbmlog(LOG_DEBUG, nullptr, "ending sector #%d.%d.%d -- done\n", a->sector, a->page, a->byte);
        return 0;
    }
    advance(c, a);
    fc_addr had = read_address(c);
    if (had.byte != a->byte || had.page != a->page || had.sector != a->sector) {
        sbmlog(LOG_DEBUG, nullptr, "%s:ERROR: want #%d.%d.%d FPGA had #%d.%d.%d\n", c->name, a->sector, a->page,
               a->byte, had.sector, had.page, had.byte);
        return -1;
    }
    return 1;
}

int write_region(fc_card *c, fc_addr a, const uint8_t *data, uint32_t len)
{
    if (int rc = write_begin(c, a, len); rc != 0)
        return rc;
    uint32_t done = 0;
    int r = len ? 1 : 0;
    while (r > 0)
        r = write_next_chunk(c, &a, data, len, &done);
    return r;
}

// ---- control areas --------------------------------------------------------------------------

uint32_t get24(const uint8_t *p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }
void put24(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

bool area_empty(const uint8_t *a)
{
    return std::all_of(a, a + AREA_SIZE, [](uint8_t b) { return b == NONE; });
}

bool area_sound(const uint8_t *a)
{
    return !area_empty(a) && fc_sum(a, A_CSUM) == a[A_CSUM];
}

void print_control_area(fc_card *c, const uint8_t *a)
{
    uint8_t calc = fc_sum(a, A_CSUM);
    sbmlog(LOG_DEBUG, nullptr, "%s:  primary start: 0x%x\n", c->name, a[A_PRIMARY]);
    sbmlog(LOG_DEBUG, nullptr, "%s:secondary start: 0x%x\n", c->name, a[A_SECONDARY]);
    sbmlog(LOG_DEBUG, nullptr, "%s:     flash type: 0x%x (unused)\n", c->name, a[A_FLASH_TYPE]);
    sbmlog(LOG_DEBUG, nullptr, "%s:      fpga type: 0x%x (unused)\n", c->name, a[A_FPGA_TYPE]);
    sbmlog(LOG_DEBUG, nullptr, "%s:      real size: 0x%x\n", c->name, get24(a + A_REAL));
    sbmlog(LOG_DEBUG, nullptr, "%s:        p1 size: 0x%x\n", c->name, get24(a + A_P1));
    sbmlog(LOG_DEBUG, nullptr, "%s:           csum: 0x%x (calc'ed: 0x%x, %s)\n", c->name, a[A_CSUM], calc,
           calc == a[A_CSUM] ? "ok" : "BAD");
}

// What reading an area found.
enum area_read { AREA_SOUND, AREA_NONE, AREA_UNREAD };

// Reads and checks one area.  One that cannot be read is no empty area:
// what it names may be the image in use.
area_read read_control_area(fc_card *c, uint8_t sector, const char *which, uint8_t *a)
{
    if (read_chunk(c, {0, 0, sector}, a, AREA_SIZE) != AREA_SIZE) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s control area cannot be read!\n", c->name, which);
        return AREA_UNREAD;
    }
    if (area_empty(a)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s control area is empty!\n", c->name, which);
        return AREA_NONE;
    }
    if (!area_sound(a)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s control area corrupt!\n", c->name, which);
        return AREA_NONE;
    }
    return AREA_SOUND;
}

int write_control_area(fc_card *c, uint8_t sector, const uint8_t *a)
{
    fc_addr at = {0, 0, sector};
    if (erase_region(c, at, AREA_SIZE) != 0)
        return -1;
    return write_region(c, at, a, AREA_SIZE);
}

// The member's size, read in blocks to its end; -1 on a read error.
int64_t file_size(rev_file *member)
{
    uint8_t block[CHUNK];
    int64_t size = 0;
    for (;;) {
        int n = rev_read(member, block, sizeof block);
        if (n < 0)
            return -1;
        size += n;
        if (n < static_cast<int>(sizeof block))
            return size;
    }
}

// Steps 2 and 3: the card into its loader, and identified.  False when
// it does not answer as its loader: nothing may then be written to it.
bool to_loader(fc_card *c)
{
    uint8_t id = get_reg(c, REG_ID);
    if (id == ID_MAIN)
        id = get_reg(c, REG_ID);
    if (id == ID_LOADER) {
        sbmlog(LOG_DEBUG, nullptr, "%s:already in loader!\n", c->name);
    } else if (id == ID_MAIN) {
        set_reg(c, REG_CTRL, get_reg(c, REG_CTRL) | CTRL_TO_LOADER);
        id = get_reg(c, REG_ID);
        if (id == ID_LOADER)
            sbmlog(LOG_DEBUG, nullptr, "%s:in loader now!\n", c->name);
        else
            sbmlog(LOG_DEBUG, nullptr, "%s:not in loader? (id is 0x%x!)\n", c->name, id);
    } else {
        sbmlog(LOG_DEBUG, nullptr, "%s:unknown card type 0x%x, refuse to switch\n", c->name, id);
    }
    id = get_reg(c, REG_ID);
    if (id == ID_MAIN) {
        sbmlog(LOG_DEBUG, nullptr, "%s:slot may not support loader!\n", c->name);
        return false;
    }
    if (id != ID_LOADER) {
        sbmlog(LOG_DEBUG, nullptr, "%s:unknown id code %x\n", c->name, id);
        return false;
    }
    uint8_t slot = get_reg(c, REG_SLOT), product = get_reg(c, REG_PRODUCT), revision = get_reg(c, REG_REVISION);
    uint8_t straps = get_reg(c, REG_STRAPS);
    sbmlog(LOG_DEBUG, nullptr, "%s: product=%x revision=%x slot=%d)\n", c->name, product, revision, slot + 1);
    c->sectors = (straps & STRAP_USES_PARALLEL) ? SECTORS_PARALLEL : SECTORS_SERIAL;
    sbmlog(LOG_DEBUG, nullptr, "%s:FPGA set to use %s flash (resistor says %s flash is installed)\n", c->name,
           (straps & STRAP_USES_PARALLEL) ? "parallel" : "serial",
           (straps & STRAP_PARALLEL_INSTALLED) ? "parallel" : "serial");
    return true;
}

// The image the member holds, followed by its sum byte; empty (logged)
// when there is none to write.
std::vector<uint8_t> read_image(fc_card *c, rev_file *member)
{
    int64_t size = file_size(member);
    if (size < 0)
        return {};
    sbmlog(LOG_DEBUG, nullptr, "%s: file size = %d\n", c->name, static_cast<int>(size));
    if (size == 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s:sorry, can't write zero bytes to flash!\n", c->name);
        return {};
    }
    // The image must end before the next slot, or it would overwrite it.
    if (static_cast<uint64_t>(size) + 1 > IMAGE_ROOM) {
        sbmlog(LOG_DEBUG, nullptr, "%s: size %d is too big! expect less then %d\n", c->name, static_cast<int>(size),
               static_cast<int>(IMAGE_ROOM));
        return {};
    }
    uint32_t n = static_cast<uint32_t>(size);
    sbmlog(LOG_DEBUG, nullptr, "%s:read %d bytes (%d bits)\n", c->name, static_cast<int>(n), static_cast<int>(n * 8));
    std::vector<uint8_t> image(n + 1);
    if (rev_seek(member, 0, 0) != 0 || rev_read(member, image.data(), static_cast<int>(n)) != static_cast<int>(n)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: read error\n", c->name);
        return {};
    }
    image[n] = fc_sum(image.data(), n);
    sbmlog(LOG_DEBUG, nullptr, "%s: csum %x\n", c->name, image[n]);
    return image;
}

// Chooses the control area to start from (step 6): false when there is
// none and none can be made.
bool choose_area(fc_card *c, rev_file *member, uint8_t *area)
{
    uint8_t primary[AREA_SIZE], secondary[AREA_SIZE];
    const area_read primary_read = read_control_area(c, AREA_PRIMARY_SECTOR, "primary", primary);
    const area_read secondary_read = read_control_area(c, AREA_SECONDARY_SECTOR, "secondary", secondary);
    const bool primary_ok = primary_read == AREA_SOUND, secondary_ok = secondary_read == AREA_SOUND;
    if (primary_ok) {
        if (secondary_ok && memcmp(primary, secondary, AREA_SIZE) != 0) {
            sbmlog(LOG_DEBUG, nullptr, "%s: control areas are out of sync!\n", c->name);
            sbmlog(LOG_DEBUG, nullptr, "%s: ** PRIMARY:\n", c->name);
            print_control_area(c, primary);
            sbmlog(LOG_DEBUG, nullptr, "%s: ** SECONDARY:\n", c->name);
            print_control_area(c, secondary);
        }
        sbmlog(LOG_DEBUG, nullptr, "%s: using primary control area.\n", c->name);
        memcpy(area, primary, AREA_SIZE);
        return true;
    }
    if (secondary_ok) {
        sbmlog(LOG_DEBUG, nullptr, "%s: using secondary control area.\n", c->name);
        memcpy(area, secondary, AREA_SIZE);
        return true;
    }
    // Fresh areas would let the load erase the image in use.
    if (primary_read == AREA_UNREAD || secondary_read == AREA_UNREAD) {
        sbmlog(LOG_ERR, nullptr, "%s: the card's control areas cannot be read: no load\n", c->name);
        return false;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: found no useable control area.\n", c->name);
    int64_t size = file_size(member);
    if (size < 0 || size > MAX_AREA_SIZE) {
        if (size > MAX_AREA_SIZE)
            sbmlog(LOG_DEBUG, nullptr, "%s: size %d is too big! expect less then %d\n", c->name,
                   static_cast<int>(size), static_cast<int>(MAX_AREA_SIZE));
        sbmlog(LOG_DEBUG, nullptr, "%s: unable to init control area?\n", c->name);
        return false;
    }
    memset(area, NONE, AREA_SIZE);
    put24(area + A_REAL, static_cast<uint32_t>(size));
    put24(area + A_P1, static_cast<uint32_t>(size + 1));
    rev_seek(member, 0, 0);
    return true;
}

}  // namespace

// The load's pieces, in order: the image's sectors erased one a piece,
// its chunks written one a piece, both control areas, the PEM restored
// and the reload asked, then the reload waited for a read of the card a
// piece.  A failed or stopped image write goes on at the reload.
enum fc_phase { FC_ERASE, FC_WRITE, FC_AREAS, FC_RELOAD, FC_RELOAD_WAIT, FC_DONE };

struct fc_load {
    std::string name;
    fc_card card{};
    bool pem_was = false;
    uint8_t area[AREA_SIZE] = {};
    std::vector<uint8_t> image;  // the member and its sum byte
    fc_phase phase = FC_DONE;
    int rc = 0;                  // -1 once a step failed
    bool stop = false;
    fc_addr at{};                // of the next sector or chunk
    int32_t erase_left = 0;      // bytes the erase still counts down
    bool begun = false;          // the image write's address is loaded
    int area_part = 0;           // of the areas' pieces: each area erased, then written
    uint32_t written = 0;
    int64_t write_start_ns = 0;
    int64_t reload_start_ms = 0;
    uint32_t total = 1, left = 1;  // progress units: erase and write count the image once each, the end one
};

namespace {

void count(fc_load *l, uint32_t units)
{
    l->left -= std::min(l->left, units);
}

// The data window answers at 0x58, where other modules' windows answer
// too: it is on only within a piece of the load.
void enable_pem(fc_load *l)
{
    fc_card *c = &l->card;
    set_reg(c, REG_CTRL, get_reg(c, REG_CTRL) | CTRL_PEM_ENABLE);
}

void restore_pem(fc_load *l)
{
    fc_card *c = &l->card;
    uint8_t now = get_reg(c, REG_CTRL);
    set_reg(c, REG_CTRL, l->pem_was ? now | CTRL_PEM_ENABLE : now & ~CTRL_PEM_ENABLE);
}

// The image write has ended without its areas: the card goes back to the
// image the areas name.
void write_ended(fc_load *l, const char *why)
{
    sbmlog(LOG_DEBUG, nullptr, "%s: write %s!\n", l->card.name, why);
    l->rc = -1;
    l->image.clear();
    l->image.shrink_to_fit();
    l->phase = FC_RELOAD;
}

// A busy card ends a piece (S3AN_BUSY): it goes on at the next.
void step_erase(fc_load *l)
{
    fc_card *c = &l->card;
    const int rc = erase_sector(c, l->at.sector);
    if (rc == S3AN_BUSY)
        return;
    if (rc != 0)
        return write_ended(l, "failed");
    count(l, static_cast<uint32_t>(std::min(l->erase_left, ERASE_STEP)));
    l->erase_left -= ERASE_STEP;
    l->at.sector = static_cast<uint8_t>(l->at.sector + 1);
    if (l->erase_left > 0)
        return;
    l->at = {0, 0, l->area[A_PRIMARY]};
    l->phase = FC_WRITE;
}

void step_write(fc_load *l)
{
    fc_card *c = &l->card;
    const uint32_t len = static_cast<uint32_t>(l->image.size()), before = l->written;
    if (!l->begun) {
        const int rc = write_begin(c, l->at, len);
        if (rc == S3AN_BUSY)
            return;
        if (rc != 0)
            return write_ended(l, "failed");
        l->begun = true;
    }
    int r = write_next_chunk(c, &l->at, l->image.data(), len, &l->written);
    if (r == S3AN_BUSY)
        return;
    if (r < 0)
        return write_ended(l, "failed");
    count(l, l->written - before);
    if (r > 0)
        return;
    char took[40];
    how_long(static_cast<long double>(flash_progress::now_ns() - l->write_start_ns), took, sizeof took);
    sbmlog(LOG_DEBUG, nullptr, "%s: write took %s (%d bytes written)\n", c->name, took, static_cast<int>(len));
    // The lengths are the new image's, whatever the area held before.
    put24(l->area + A_REAL, len - 1);
    put24(l->area + A_P1, len);
    l->area[A_CSUM] = fc_sum(l->area, A_CSUM);
    l->image.clear();
    l->image.shrink_to_fit();
    l->phase = FC_AREAS;
}

// The secondary area, then the primary: each erased, then written, and
// each of these done once however many pieces a busy card takes.
void step_areas(fc_load *l)
{
    constexpr uint8_t ORDER[] = {AREA_SECONDARY_SECTOR, AREA_PRIMARY_SECTOR};
    fc_card *c = &l->card;
    while (l->area_part < 2 * static_cast<int>(std::size(ORDER))) {
        fc_addr at = {0, 0, ORDER[l->area_part / 2]};
        int rc;
        if (l->area_part % 2 == 0) {
            rc = erase_region(c, at, AREA_SIZE);
        } else if (c->sent) {
            uint32_t done = 0;
            rc = write_next_chunk(c, &at, l->area, AREA_SIZE, &done);
        } else {
            rc = write_region(c, at, l->area, AREA_SIZE);
        }
        if (rc == S3AN_BUSY)
            return;
        if (rc != 0) {
            l->rc = -1;
            break;
        }
        l->area_part++;
    }
    l->phase = FC_RELOAD;
}

void step_reload(fc_load *l)
{
    fc_card *c = &l->card;
    restore_pem(l);
    set_reg(c, REG_CTRL2, get_reg(c, REG_CTRL2) | CTRL2_RELOAD);
    l->reload_start_ms = clock_monotonic_ms();
    l->phase = FC_RELOAD_WAIT;
}

void step_reload_wait(fc_load *l)
{
    fc_card *c = &l->card;
    const fc_cond any[] = {{REG_CTRL2, CTRL2_RELOAD, 0}, {REG_ERR1, 0xFF, -1}, {REG_ERR2, 0xFF, -1}, {REG_ID, 0xFF, ID_MAIN}};
    // A card that does not answer reads all ones: its error bits end the wait.
    const bool ended = std::any_of(std::begin(any), std::end(any), [c](const fc_cond &k) {
        uint8_t v = get_reg(c, k.reg) & k.mask;
        return k.value < 0 ? v != 0 : v == k.value;
    });
    if (!ended && clock_monotonic_ms() - l->reload_start_ms < RELOAD_TIMEOUT_MS) {
        clock_sleep_ms(POLL_MS);
        return;
    }
    l->phase = FC_DONE;
    if (get_reg(c, REG_ID) == ID_MAIN) {
        if (l->rc == 0)
            sbmlog(LOG_DEBUG, nullptr, "%s:load successful, in main fpga now\n", c->name);
        else
            sbmlog(LOG_DEBUG, nullptr, "%s:new image not loaded, main fpga reloaded\n", c->name);
        return;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s:load failed!\n", c->name);
    check_status(c, false, true);
    l->rc = -1;
}

// The piece of each phase but the last, by phase.
constexpr void (*const STEPS[FC_DONE])(fc_load *) = {step_erase, step_write, step_areas, step_reload,
                                                     step_reload_wait};

// Whether the slot still holds the card in its loader: a module put in
// meanwhile (or a card that lost its power) must take no flash command.
bool still_in_loader(fc_load *l)
{
    uint8_t id = 0;
    if (read_reg(&l->card, REG_ID, &id) && id == ID_LOADER)
        return true;
    sbmlog(LOG_DEBUG, nullptr, "%s: the card no longer answers as its loader: load stopped\n", l->card.name);
    l->rc = -1;
    l->image.clear();
    l->image.shrink_to_fit();
    l->phase = FC_DONE;
    return false;
}

void step(fc_load *l)
{
    // Every piece that writes to the card looks at it first.
    if (l->phase < FC_RELOAD_WAIT && !still_in_loader(l))
        return;
    if (l->stop && (l->phase == FC_ERASE || l->phase == FC_WRITE))
        return write_ended(l, "stopped");
    if (l->phase < FC_DONE)
        STEPS[l->phase](l);
}

}  // namespace

fc_load *fc_load_start(element *elem, rev_file *member)
{
    auto *l = new (std::nothrow) fc_load;
    if (!l) {
        sbmlog(LOG_ERR, nullptr, "%s: no memory for the load\n", elem->loc.text);
        return nullptr;
    }
    l->name = elem->loc.text;
    fc_card *c = &l->card;
    *c = {l->name.c_str(), 0, -1, 0, false, 0, 0, false};
    l->rc = -1;
    if (elem->id < 1) {
        sbmlog(LOG_DEBUG, nullptr, "%s:invalid slot number!\n", c->name);
        return l;
    }
    c->dev = CARD_BASE + static_cast<uint32_t>(elem->id - 1);
    // A card that is not in its loader would take the data window's enable
    // and the flash commands as writes to its own registers.
    if (!to_loader(c)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: the card does not answer as its loader: load stopped\n", c->name);
        return l;
    }

    uint8_t ctrl = get_reg(c, REG_CTRL);
    l->pem_was = ctrl & CTRL_PEM_ENABLE;
    sbmlog(LOG_DEBUG, nullptr, "%s: PEM was %s\n", c->name, l->pem_was ? "enabled" : "disabled");
    set_reg(c, REG_CTRL, ctrl | CTRL_PEM_ENABLE);
    sbmlog(LOG_DEBUG, nullptr, "%s: PEM is now %s\n", c->name, "enabled");

    uint8_t *area = l->area;
    // The areas' reads hold the poller about a second at most: a card still
    // busy then fails the load's start.
    c->wait_until_ms = clock_monotonic_ms() + S3AN_CALL_MS;
    const bool chosen = choose_area(c, member, area);
    c->wait_until_ms = 0;
    if (!chosen) {
        restore_pem(l);
        return l;
    }
    if (area[A_PRIMARY] != NONE)
        area[A_SECONDARY] = area[A_PRIMARY];
    area[A_PRIMARY] = area[A_SECONDARY] == IMAGE_SECTOR_A ? IMAGE_SECTOR_B : IMAGE_SECTOR_A;
    sbmlog(LOG_DEBUG, nullptr, "%s: starting sector is %d\n", c->name, area[A_PRIMARY]);

    l->image = read_image(c, member);
    l->phase = FC_RELOAD;
    if (l->image.empty())
        return l;
    const uint32_t len = static_cast<uint32_t>(l->image.size());
    l->rc = 0;
    l->at = {0, 0, area[A_PRIMARY]};
    l->erase_left = erase_total(l->at, len);
    l->total = l->left = 2 * len + 1;
    l->write_start_ns = flash_progress::now_ns();
    log_erase(c, l->at, len);
    l->phase = FC_ERASE;
    restore_pem(l);
    return l;
}

int fc_load_run(fc_load *l, int64_t budget_ms)
{
    const int64_t start = clock_monotonic_ms(), until = start + budget_ms;
    l->card.wait_until_ms = start + std::max(budget_ms, PIECE_MS);
    const bool window = l->phase < FC_RELOAD && still_in_loader(l);
    if (window)
        enable_pem(l);
    do
        step(l);
    while (l->phase != FC_DONE && clock_monotonic_ms() < until);
    if (window && l->phase < FC_RELOAD)
        restore_pem(l);
    l->card.wait_until_ms = 0;
    if (l->phase != FC_DONE)
        return 1;
    // A stopped or failed load keeps the progress it reached.
    if (l->rc == 0)
        l->left = 0;
    return l->rc;
}

void fc_load_stop(fc_load *l)
{
    l->stop = true;
}

uint32_t fc_load_total(const fc_load *l)
{
    return l->total;
}

uint32_t fc_load_left(const fc_load *l)
{
    return l->left;
}

void fc_load_free(fc_load *l)
{
    delete l;
}

int fc_reload(element *elem)
{
    if (elem->id < 1)
        return -1;
    fc_card c = {elem->loc.text, CARD_BASE + static_cast<uint32_t>(elem->id - 1), -1, 0, false, 0, 0, false};
    uint8_t id = 0;
    if (!read_reg(&c, REG_ID, &id) || id != ID_LOADER)
        return -1;
    set_reg(&c, REG_CTRL, static_cast<uint8_t>(get_reg(&c, REG_CTRL) & ~CTRL_PEM_ENABLE));
    set_reg(&c, REG_CTRL2, get_reg(&c, REG_CTRL2) | CTRL2_RELOAD);
    sbmlog(LOG_INFO, nullptr, "%s: reloading the main FPGA from flash\n", c.name);
    return 0;
}

int fc_prog(element *elem, rev_file *member)
{
    fc_load *l = fc_load_start(elem, member);
    if (!l)
        return -1;
    int rc;
    while ((rc = fc_load_run(l, INT64_MAX / 2)) > 0) {
    }
    fc_load_free(l);
    return rc;
}
