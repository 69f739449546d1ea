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

// A failed read yields every bit set: busy and error bits then stop the step.
uint8_t get_reg(fc_card *c, int32_t reg)
{
    uint8_t value = 0;
    if (i2c_read(c->dev, reg, &value, 1) != 1) {
        sbmlog(LOG_DEBUG, nullptr, "%s: i2c read from 0x%x failed (offset %x)\n", c->name, c->dev,
               static_cast<unsigned>(reg));
        return 0xFF;
    }
    return value;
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

// 0 once a condition holds, -1 after the time-out.
int wait_regs(fc_card *c, const fc_cond *conds, int n, int64_t timeout_ms)
{
    int64_t start = clock_monotonic_ms();
    for (;;) {
        for (int i = 0; i < n; i++) {
            uint8_t v = get_reg(c, conds[i].reg) & conds[i].mask;
            if (conds[i].value < 0 ? v != 0 : v == conds[i].value)
                return 0;
        }
        if (clock_monotonic_ms() - start >= timeout_ms)
            return -1;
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

// The flash wait has a bound: a flash that stays busy must not hold the
// poller for ever.
int wait_for_flash(fc_card *c, bool verbose)
{
    int64_t start = clock_monotonic_ms();
    int polls = 0;
    sbuf dots;
    while (get_reg(c, REG_FLASH_STATUS) & FLASH_BUSY) {
        polls++;
        if (verbose)
            sbprintf(&dots, ".");
        if (clock_monotonic_ms() - start >= FLASH_TIMEOUT_MS) {
            sbfree(&dots);
            sbmlog(LOG_DEBUG, nullptr, "%s: flash still busy after %d ms!\n", c->name,
                   static_cast<int>(FLASH_TIMEOUT_MS));
            return -1;
        }
        clock_sleep_ms(POLL_MS);
    }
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

int erase_region(fc_card *c, const fc_addr &a, uint32_t length)
{
    int32_t total = static_cast<int32_t>(length + a.byte + CHUNK * a.page);
    sbmlog(LOG_DEBUG, nullptr, "%s: start sector %d, length %d (total %d)\n", c->name, a.sector,
           static_cast<int>(length), static_cast<int>(total));
    for (int sector = a.sector; total > 0; sector++) {
        sbmlog(LOG_DEBUG, nullptr, "%s:erase sector %d\n", c->name, sector);
        send_cmd(c, CMD_WRITE_ENABLE);
        if (wait_for_flash(c, false) != 0)
            return -1;
        set_reg(c, REG_ADDR_SECTOR, static_cast<uint8_t>(sector));
        send_cmd(c, CMD_ERASE_SECTOR);
        if (wait_for_flash(c, true) != 0 || check_status(c, false, false) != 0)
            return -1;
        total -= ERASE_STEP;
    }
    return 0;
}

int write_region(fc_card *c, fc_addr a, const uint8_t *data, uint32_t len)
{
    send_cmd(c, CMD_WRITE_ENABLE);
    if (wait_for_flash(c, false) != 0)
        return -1;
    write_address(c, a);
    sbmlog(LOG_DEBUG, nullptr, "%s:write total %d bytes starting @ sector #%d.%d.%d\n", c->name,
           static_cast<int>(len), a.sector, a.page, a.byte);
    const fc_cond idle = {REG_FLASH_CTRL, FLASH_CTRL_WRITE_BUSY, 0};
    uint32_t chunks = 0;
    for (uint32_t done = 0; done < len; chunks++) {
        uint32_t n = std::min(CHUNK, len - done);
        uint8_t sum = fc_sum(data + done, n);
        if (wait_regs(c, &idle, 1, CHUNK_TIMEOUT_MS) != 0 || wait_for_flash(c, false) != 0)
            return -1;
        send_cmd(c, CMD_WRITE_ENABLE);
        if (wait_for_flash(c, false) != 0)
            return -1;
        set_reg(c, REG_CHUNK_SUM, sum);
        if (i2c_write(PEM_DEV, 0, const_cast<uint8_t *>(data + done), n) != static_cast<int>(n))
            sbmlog(LOG_DEBUG, nullptr, "%s: ERROR writing pem\n", c->name);
        if (check_status(c, true, false) != 0) {
            fc_addr at = read_address(c);
            sbmlog(LOG_DEBUG, nullptr, "%s:failed @ #%d.%d.%d\n", c->name, at.sector, at.page, at.byte);
            return -1;
        }
        if (wait_regs(c, &idle, 1, CHUNK_TIMEOUT_MS) != 0)
            return -1;
        if (chunks % PROGRESS_CHUNKS == 0)
            sbmlog(LOG_DEBUG, nullptr, "%8d bytes remaining\n", static_cast<int>(len - done));
        done += n;
        if (done >= len) {
            sbmlog(LOG_DEBUG, nullptr, "ending sector #%d.%d.%d -- done\n", a.sector, a.page, a.byte);
            return 0;
        }
        advance(c, &a);
        fc_addr had = read_address(c);
        if (had.byte != a.byte || had.page != a.page || had.sector != a.sector) {
            sbmlog(LOG_DEBUG, nullptr, "%s:ERROR: want #%d.%d.%d FPGA had #%d.%d.%d\n", c->name, a.sector, a.page,
                   a.byte, had.sector, had.page, had.byte);
            return -1;
        }
    }
    return 0;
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

// Reads and checks one area: true when it is sound.
bool read_control_area(fc_card *c, uint8_t sector, const char *which, uint8_t *a)
{
    if (read_chunk(c, {0, 0, sector}, a, AREA_SIZE) != AREA_SIZE) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s control area corrupt!\n", c->name, which);
        return false;
    }
    if (area_empty(a)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s control area is empty!\n", c->name, which);
        return false;
    }
    if (!area_sound(a)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s control area corrupt!\n", c->name, which);
        return false;
    }
    return true;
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

// Steps 2 and 3: the card into its loader, and identified.
void to_loader(fc_card *c)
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
        return;
    }
    if (id != ID_LOADER) {
        sbmlog(LOG_DEBUG, nullptr, "%s:unknown id code %x\n", c->name, id);
        return;
    }
    uint8_t slot = get_reg(c, REG_SLOT), product = get_reg(c, REG_PRODUCT), revision = get_reg(c, REG_REVISION);
    uint8_t straps = get_reg(c, REG_STRAPS);
    sbmlog(LOG_DEBUG, nullptr, "%s: product=%x revision=%x slot=%d)\n", c->name, product, revision, slot + 1);
    c->sectors = (straps & STRAP_USES_PARALLEL) ? SECTORS_PARALLEL : SECTORS_SERIAL;
    sbmlog(LOG_DEBUG, nullptr, "%s:FPGA set to use %s flash (resistor says %s flash is installed)\n", c->name,
           (straps & STRAP_USES_PARALLEL) ? "parallel" : "serial",
           (straps & STRAP_PARALLEL_INSTALLED) ? "parallel" : "serial");
}

// Steps 8-11: the image into the free slot, then both areas.  0 when both
// areas name the new image.
int write_image(fc_card *c, rev_file *member, uint8_t *area)
{
    int64_t size = file_size(member);
    if (size < 0)
        return -1;
    sbmlog(LOG_DEBUG, nullptr, "%s: file size = %d\n", c->name, static_cast<int>(size));
    if (size == 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s:sorry, can't write zero bytes to flash!\n", c->name);
        return -1;
    }
    // The image must end before the next slot, or it would overwrite it.
    if (static_cast<uint64_t>(size) + 1 > IMAGE_ROOM) {
        sbmlog(LOG_DEBUG, nullptr, "%s: size %d is too big! expect less then %d\n", c->name, static_cast<int>(size),
               static_cast<int>(IMAGE_ROOM));
        return -1;
    }
    uint32_t n = static_cast<uint32_t>(size);
    sbmlog(LOG_DEBUG, nullptr, "%s:read %d bytes (%d bits)\n", c->name, static_cast<int>(n), static_cast<int>(n * 8));
    std::vector<uint8_t> image(n + 1);
    if (rev_seek(member, 0, 0) != 0 || rev_read(member, image.data(), static_cast<int>(n)) != static_cast<int>(n)) {
        sbmlog(LOG_DEBUG, nullptr, "%s: read error\n", c->name);
        return -1;
    }
    image[n] = fc_sum(image.data(), n);
    sbmlog(LOG_DEBUG, nullptr, "%s: csum %x\n", c->name, image[n]);
    int64_t start = flash_progress::now_ns();
    fc_addr at = {0, 0, area[A_PRIMARY]};
    if (erase_region(c, at, n + 1) != 0 || write_region(c, at, image.data(), n + 1) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: write failed!\n", c->name);
        return -1;
    }
    char took[40];
    how_long(static_cast<long double>(flash_progress::now_ns() - start), took, sizeof took);
    sbmlog(LOG_DEBUG, nullptr, "%s: write took %s (%d bytes written)\n", c->name, took, static_cast<int>(n + 1));
    // The lengths are the new image's, whatever the area held before.
    put24(area + A_REAL, n);
    put24(area + A_P1, n + 1);
    area[A_CSUM] = fc_sum(area, A_CSUM);
    if (write_control_area(c, AREA_SECONDARY_SECTOR, area) != 0)
        return -1;
    return write_control_area(c, AREA_PRIMARY_SECTOR, area);
}

int reload_fpga(fc_card *c)
{
    set_reg(c, REG_CTRL2, get_reg(c, REG_CTRL2) | CTRL2_RELOAD);
    const fc_cond any[] = {{REG_CTRL2, CTRL2_RELOAD, 0}, {REG_ERR1, 0xFF, -1}, {REG_ERR2, 0xFF, -1}, {REG_ID, 0xFF, ID_MAIN}};
    wait_regs(c, any, 4, RELOAD_TIMEOUT_MS);
    if (get_reg(c, REG_ID) == ID_MAIN) {
        sbmlog(LOG_DEBUG, nullptr, "%s:load successful, in main fpga now\n", c->name);
        return 0;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s:load failed!\n", c->name);
    check_status(c, false, true);
    return -1;
}

}  // namespace

int fc_prog(element *elem, rev_file *member)
{
    fc_card card = {elem->loc.text, 0, -1};
    fc_card *c = &card;
    if (elem->id < 1) {
        sbmlog(LOG_DEBUG, nullptr, "%s:invalid slot number!\n", c->name);
        return -1;
    }
    c->dev = CARD_BASE + static_cast<uint32_t>(elem->id - 1);
    to_loader(c);

    uint8_t ctrl = get_reg(c, REG_CTRL);
    bool pem_was = ctrl & CTRL_PEM_ENABLE;
    sbmlog(LOG_DEBUG, nullptr, "%s: PEM was %s\n", c->name, pem_was ? "enabled" : "disabled");
    set_reg(c, REG_CTRL, ctrl | CTRL_PEM_ENABLE);
    sbmlog(LOG_DEBUG, nullptr, "%s: PEM is now %s\n", c->name, "enabled");
    auto restore_pem = [&] {
        uint8_t now = get_reg(c, REG_CTRL);
        set_reg(c, REG_CTRL, pem_was ? now | CTRL_PEM_ENABLE : now & ~CTRL_PEM_ENABLE);
    };

    uint8_t primary[AREA_SIZE], secondary[AREA_SIZE], area[AREA_SIZE];
    bool primary_ok = read_control_area(c, AREA_PRIMARY_SECTOR, "primary", primary);
    bool secondary_ok = read_control_area(c, AREA_SECONDARY_SECTOR, "secondary", secondary);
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
    } else if (secondary_ok) {
        sbmlog(LOG_DEBUG, nullptr, "%s: using secondary control area.\n", c->name);
        memcpy(area, secondary, AREA_SIZE);
    } else {
        sbmlog(LOG_DEBUG, nullptr, "%s: found no useable control area.\n", c->name);
        int64_t size = file_size(member);
        if (size < 0 || size > MAX_AREA_SIZE) {
            if (size > MAX_AREA_SIZE)
                sbmlog(LOG_DEBUG, nullptr, "%s: size %d is too big! expect less then %d\n", c->name,
                       static_cast<int>(size), static_cast<int>(MAX_AREA_SIZE));
            sbmlog(LOG_DEBUG, nullptr, "%s: unable to init control area?\n", c->name);
            restore_pem();
            return -1;
        }
        memset(area, NONE, AREA_SIZE);
        put24(area + A_REAL, static_cast<uint32_t>(size));
        put24(area + A_P1, static_cast<uint32_t>(size + 1));
        rev_seek(member, 0, 0);
    }

    if (area[A_PRIMARY] != NONE)
        area[A_SECONDARY] = area[A_PRIMARY];
    area[A_PRIMARY] = area[A_SECONDARY] == IMAGE_SECTOR_A ? IMAGE_SECTOR_B : IMAGE_SECTOR_A;
    sbmlog(LOG_DEBUG, nullptr, "%s: starting sector is %d\n", c->name, area[A_PRIMARY]);

    int written = write_image(c, member, area);
    restore_pem();
    int reloaded = reload_fpga(c);
    return written == 0 && reloaded == 0 ? 0 : -1;
}
