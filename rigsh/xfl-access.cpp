// The slot loader's register protocol and flash access (see xfl-access.h).
#include "rigsh/xfl-access.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read attempts get_reg makes before it gives up; set_reg has no such loop and abandons on its
// first failed write.
constexpr int GET_REG_TRIES = 5;
// Ceiling for a whole flash command, erases included, since erase_sector waits through
// wait_cmd_done. The shorter limit below covers the per-page handshakes in write_region and
// pem_read.
constexpr int CMD_LIMIT_MS = 40000;
constexpr int PAGE_LIMIT_MS = 1000;
constexpr int BASE_SECTOR_SIZE = 0x10000;

// Indexed directly by the command code, so the order here has to match the XFL_CMD_ values;
// strify_cmd takes its range check from the table's length.
constexpr const char *cmd_names[] = {
    "erase chip command",       "erase one sector command", "write en command", "write dis command",
    "write status reg command", "read status reg command",  "read command",
};

// Indexed by bit number in the ERR1 register: a value of 0x05 sets bits 0 and 2 and so prints the
// first and third texts.
constexpr const char *err1_texts[8] = {
    "ERROR: general error.",
    "ERROR: reading ctrl sector 0.",
    "ERROR: writing to flash.",
    "ERROR: reading ctrl sector 1.",
    "ERROR: ctrl sector 0 cksum error.",
    "ERROR: ctrl sector 1 cksum error.",
    "ERROR: reading verify0.",
    "ERROR: checksum on verify0.",
};

// Same scheme for ERR2; the last entry, bit 7, is the one ERR2_WATCHDOG masks.
constexpr const char *err2_texts[8] = {
    "ERROR: prog0.",
    "ERROR: prog0 FPGA report bad cksum.",
    "ERROR: reading verify1.",
    "ERROR: checksum on verify1.",
    "ERROR: prog1.",
    "ERROR: prog1 FPGA report bad cksum.",
    "ERROR: control area is empty!",
    "ERROR: watchdog timer went off.",
};
constexpr uint8_t ERR2_WATCHDOG = 0x80;

// Multi-byte numbers in the control area are stored high byte first: 01 23 45 reads as 0x012345.
uint32_t get_be24(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// Inverse of get_be24; bits above the low 24 are dropped, so the caller has to bound the value
// first.
void put_be24(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

// Compares position only; size and data play no part, which lets verify_address pass a region that
// carries nothing but an address.
bool same_address(const flash_region *a, const flash_region *b)
{
    return a->sector == b->sector && a->page == b->page && a->byte == b->byte;
}

}  // namespace

// ---- the command frame ------------------------------------------------------------

int xfl_slot_init(xfl_slot *s, int slot)
{
    if (slot < 0 || slot > XFL_MAX_SLOT) {
        printf("invalid slot number!\n");
        return -1;
    }
    *s = xfl_slot{};
    // Slot 0 has its own device address and the others count up from 0x20: slot 1 gives 0x20, slot
    // 3 gives 0x22. xfl_slot_of undoes this mapping, so the two must change together.
    s->dev = slot == 0 ? 0x70u : 0x20u + static_cast<uint32_t>(slot) - 1;
    return 0;
}

// Prints to stderr and then throws xfl_abandoned, so it never returns. Callers lean on that:
// get_reg has no return after its loop, and the flash routines carry on without checking for I/O
// errors. Code that calls down into these routines must expect the exception as well as a -1.
void xfl_abandon(const char *fmt, ...)
{
    // Flushing first keeps progress text already printed to stdout ahead of the error message when
    // both go to the same terminal.
    fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    throw xfl_abandoned{};
}

// ---- registers ----------------------------------------------------------------------

void set_reg(xfl_slot *s, int reg, uint8_t value)
{
    uint8_t byte = value;
    if (i2c_write(s->dev, reg, &byte, 1) != 1)
        xfl_abandon("i2c write to 0x%x failed (offset %x, data %x)\n", s->dev, reg, value);
}

// Returns the first successful read out of GET_REG_TRIES attempts, retrying at once without a
// pause, and abandons the command when all of them fail. A caller therefore never sees an error
// value.
uint8_t get_reg(xfl_slot *s, int reg)
{
    for (int i = 0; i < GET_REG_TRIES; i++) {
        uint8_t byte = 0;
        if (i2c_read(s->dev, reg, &byte, 1) == 1)
            return byte;
    }
    xfl_abandon("i2c read from 0x%x failed (offset %x)\n", s->dev, reg);
}

// Writes back exactly the bits it read, which is how the latched error registers are reset: a set
// bit is cleared by writing a one to it. Returns the value from before the clear so that
// check_status can still report it.
uint8_t clear_reg(xfl_slot *s, int reg)
{
    uint8_t v = get_reg(s, reg);
    set_reg(s, reg, v);
    return v;
}

void set_address(xfl_slot *s, const flash_region *r)
{
    set_reg(s, XFL_REG_PAGE, r->page);
    set_reg(s, XFL_REG_BYTE, r->byte);
    set_reg(s, XFL_REG_SECTOR, r->sector);
}

void get_address(xfl_slot *s, flash_region *r)
{
    r->page = get_reg(s, XFL_REG_PAGE);
    r->byte = get_reg(s, XFL_REG_BYTE);
    r->sector = get_reg(s, XFL_REG_SECTOR);
}

bool in_loader(xfl_slot *s)
{
    return get_reg(s, XFL_REG_ID) == XFL_LOADER_ID;
}

// Sets bit 1 of the control register, keeping the other bits, and then reads the ID register
// again, because only the ID proves that the switch took place. Being in the loader already counts
// as success.
int switch_to_loader(xfl_slot *s)
{
    if (in_loader(s)) {
        printf("already in loader!\n");
        return 0;
    }
    set_reg(s, XFL_REG_CTRL, static_cast<uint8_t>(get_reg(s, XFL_REG_CTRL) | 0x02));
    if (!in_loader(s)) {
        printf("failed to switch to loader.\n");
        return -1;
    }
    printf("in loader now!\n");
    return 0;
}

// Changes bit 0 of the control register alone. The earlier state goes to old as 0 or 1, which can
// be handed back later as the on argument to restore it; old may be null.
void set_pem_enable(xfl_slot *s, int on, int *old)
{
    uint8_t v = get_reg(s, XFL_REG_CTRL);
    printf("PEM was %s\n", (v & 0x01) ? "enabled" : "disabled");
    if (old)
        *old = v & 0x01;
    v = on ? static_cast<uint8_t>(v | 0x01) : static_cast<uint8_t>(v & ~0x01);
    set_reg(s, XFL_REG_CTRL, v);
    printf("PEM is now %s\n", (v & 0x01) ? "enabled" : "disabled");
}

// ---- waits, commands and status -------------------------------------------------------

const char *strify_cmd(int code)
{
    if (code >= 0 && code < static_cast<int>(sizeof cmd_names / sizeof cmd_names[0]))
        return cmd_names[code];
    return "unknown command";
}

// Polls a register without sleeping until its masked value equals wanted, or, when wanted is -1,
// until any masked bit is set. Returns 0 on a match and -1 on timeout; a failing read throws from
// get_reg instead. A null label keeps it silent, otherwise a spinner and the elapsed time are
// printed.
int wait_for_reg(xfl_slot *s, int reg, uint8_t mask, int wanted, int limit_ms, const char *label)
{
    static const char spinner[] = "|/-\\";
    int64_t start = clock_monotonic_ms();
    int rc = -1;
    for (unsigned round = 0;; round++) {
        int v = get_reg(s, reg) & mask;
        if ((wanted == -1 && v != 0) || v == wanted) {
            rc = 0;
            break;
        }
        // Redraws the spinner once in 16 polls, so that terminal output does not slow the polling.
        if (label && round % 16 == 0) {
            printf("\rwaiting for %s... %c", label, spinner[(round / 16) % 4]);
            fflush(stdout);
        }
        // The time is checked after the read, so the register is looked at at least once even with
        // a limit of 0.
        if (clock_monotonic_ms() > start + limit_ms)
            break;
    }
    if (label)
        printf("\rwaiting for %s... %s (%0.3fs).\n", label, rc == 0 ? "done" : "timed out!",
               static_cast<double>(clock_monotonic_ms() - start) / 1000.0);
    return rc;
}

// Waits until no command is pending and throws if the limit passes or the flash itself still
// reports busy, so a normal return means the next command may be issued.
void wait_cmd_done(xfl_slot *s, const char *label)
{
    // Taken before the wait because the low four bits name the command being waited for, which
    // decides whether the flash status is looked at below.
    uint8_t fctrl = get_reg(s, XFL_REG_FLASH_CTRL);
    if (wait_for_reg(s, XFL_REG_CMD_STATUS, 0xFF, 0, CMD_LIMIT_MS, label) != 0)
        xfl_abandon("status reg says I'm busy: 0x%x\n", get_reg(s, XFL_REG_CMD_STATUS));
    // After a read command the busy test on RDATA is skipped; for the other commands bit 0 of
    // RDATA is taken as the flash's own busy flag.
    if ((fctrl & 0x0F) == XFL_CMD_READ)
        return;
    if (get_reg(s, XFL_REG_RDATA) & 0x01)
        xfl_abandon("%s: cmd is done, but flash still busy\n", label ? label : "");
}

// Lets the previous command finish, then replaces the low four bits of the flash control register
// with the code and preserves the high four. With 0x35 in the register and code 1, it writes 0x31.
// It returns without waiting for the new command, so callers that need its result must wait
// themselves.
void send_cmd(xfl_slot *s, int code)
{
    wait_cmd_done(s, nullptr);
    uint8_t v = get_reg(s, XFL_REG_FLASH_CTRL);
    set_reg(s, XFL_REG_FLASH_CTRL, static_cast<uint8_t>((v & 0xF0) | (code & 0x0F)));
}

// Note the sense: on = 0 sends write enable, which pem_write and erase_sector do before they alter
// the flash. Failures surface as exceptions, so the return value is 0.
int set_write_protect(xfl_slot *s, int on)
{
    send_cmd(s, on ? XFL_CMD_WRITE_DIS : XFL_CMD_WRITE_EN);
    wait_cmd_done(s, nullptr);
    return 0;
}

// Reads both registers twice and fails if either pass shows initialisation or a reload under way,
// so a state that appears between the two passes is still caught.
int check_fctrl(xfl_slot *s, int verbose)
{
    for (int round = 0; round < 2; round++) {
        uint8_t fctrl = get_reg(s, XFL_REG_FLASH_CTRL);
        uint8_t ctrl = get_reg(s, XFL_REG_STAT_CTRL);
        if (verbose && fctrl != 0)
            printf("195 flash_ctrl: 0x%x (%s)\n", fctrl, strify_cmd(fctrl & 0x0F));
        if ((fctrl & XFL_FCTRL_INIT) || (ctrl & XFL_CTRL_RELOAD)) {
            printf("ERROR: INIT IN PROGRESS (195 fctrl=%02x 207 ctrl=%02x)!\n", fctrl, ctrl);
            return -1;
        }
    }
    return 0;
}

// Collects the outcome of the last operation, prints each fault and resets the latched flags. Each
// partial result is 0 or -1, so OR-ing them gives -1 if anything failed. The sector checksum flag
// counts only when check_sector_csum is set; erase_sector passes 0, page reads and writes pass 1.
int check_status(xfl_slot *s, int check_sector_csum, int verbose)
{
    // All three registers are captured before the control register is written, so the tests below
    // judge the state the operation left behind and not the state after the reset.
    uint8_t status = get_reg(s, XFL_REG_CMD_STATUS);
    uint8_t rdata = get_reg(s, XFL_REG_RDATA);
    uint8_t ctrl = get_reg(s, XFL_REG_STAT_CTRL);
    // Writes ones to bits 0 and 7 and keeps the rest as read: 0x10 becomes 0x91.
    set_reg(s, XFL_REG_STAT_CTRL, static_cast<uint8_t>((ctrl & 0x7E) | 0x81));
    int rc1 = check_fctrl(s, verbose);

    int rc2 = 0;
    if (verbose)
        printf("196 cmd_status: 0x%x\n", status);
    if (status != 0) {
        printf("ERROR: command still in progress (status=%02x)?!\n", status);
        rc2 = -1;
    }
    if (check_sector_csum && (ctrl & XFL_CTRL_SUM_BAD)) {
        printf("ERROR: sector checksum bad!\n");
        rc2 = -1;
    }
    if (verbose)
        printf("207 ctrl: 0x%x\n", ctrl);
    if (ctrl & XFL_CTRL_NO_DONE) {
        printf("ERROR: FPGA loaded but no DONE signal!\n");
        rc2 = -1;
    }

    int rc3 = 0;
    if (verbose)
        printf("204 rdata: 0x%x\n", rdata);
    // Reading and clearing in one step means the next check_status reports only errors raised
    // after this one.
    uint8_t err1 = clear_reg(s, XFL_REG_ERR1);
    if (verbose)
        printf("205 err1: 0x%x\n", err1);
    for (int bit = 0; bit < 8; bit++)
        if (err1 & (1u << bit)) {
            printf("%s\n", err1_texts[bit]);
            rc3 = -1;
        }
    uint8_t err2 = clear_reg(s, XFL_REG_ERR2);
    if (verbose)
        printf("206 err2: 0x%x\n", err2);
    for (int bit = 0; bit < 8; bit++)
        if (err2 & (1u << bit)) {
            printf("%s\n", err2_texts[bit]);
            rc3 = -1;
            if ((1u << bit) == ERR2_WATCHDOG)
                return -1;
        }
    return rc1 | rc2 | rc3;
}

// Resets the same latched flags as check_status but prints no individual errors; instead it reads
// everything back and abandons if something stays set.
void clear_status(xfl_slot *s)
{
    uint8_t ctrl = get_reg(s, XFL_REG_STAT_CTRL);
    set_reg(s, XFL_REG_STAT_CTRL, static_cast<uint8_t>((ctrl & 0x7E) | 0x81));
    ctrl = get_reg(s, XFL_REG_STAT_CTRL);
    clear_reg(s, XFL_REG_ERR1);
    uint8_t err1 = get_reg(s, XFL_REG_ERR1);
    clear_reg(s, XFL_REG_ERR2);
    uint8_t err2 = get_reg(s, XFL_REG_ERR2);
    // Bit 4 of the control register is the one bit allowed to remain set; bits 0 and 7, just
    // written as ones, must read back as zero.
    if (err1 != 0 || err2 != 0 || (ctrl & ~0x10) != 0) {
        printf("can't clear status regs\n");
        xfl_abandon("stuck err1=%x err2=%x ctrl=%x\n", err1, err2, ctrl);
    }
}

// ---- flash --------------------------------------------------------------------------

int pem_write(xfl_slot *s, uint8_t csum, const uint8_t *data, int len)
{
    int rc = set_write_protect(s, 0);
    set_reg(s, XFL_REG_CSUM, csum);
    if (len < 0 || len > XFL_PAGE)
        return -1;
    uint8_t page[XFL_PAGE];
    // A short page is filled with 0xFF, the same filler csum_page counts, and a full XFL_PAGE
    // bytes go out whatever len is.
    memset(page, 0xFF, sizeof page);
    if (len > 0)
        memcpy(page, data, static_cast<size_t>(len));
    if (i2c_write(s->pem_dev, 0, page, XFL_PAGE) != XFL_PAGE)
        xfl_abandon("ERROR writing pem\n");
    return check_status(s, 1, 0) | rc;
}

// Steps the address by one page, carrying into the sector when the page number wraps: sector 3
// page 0xFF becomes sector 4 page 0. The byte offset is untouched.
void inc_page(const xfl_slot *s, flash_region *r)
{
    r->page = static_cast<uint8_t>(r->page + 1);
    if (r->page != 0)
        return;
    int sector = r->sector + 1;
    // With a known geometry the last sector is followed by sector 0, so with 16 sectors 15 goes to
    // 0. When max_sectors is 0 no such limit applies.
    if (s->max_sectors > 0 && sector >= s->max_sectors)
        sector = 0;
    r->sector = static_cast<uint8_t>(sector);
}

// Throws if the device's own address registers differ from what the caller has computed. This
// stops a write before data lands on the wrong page.
void verify_address(xfl_slot *s, const flash_region *expected)
{
    flash_region had;
    get_address(s, &had);
    if (same_address(expected, &had))
        return;
    printf("ERROR: want #%d.0x%02x%02x FPGA had #%d.0x%02x%02x\n", expected->sector, expected->page, expected->byte,
           had.sector, had.page, had.byte);
    fflush(stdout);
    throw xfl_abandoned{};
}

// Programs a region page by page; the sectors must have been erased beforehand, as
// write_control_area does. Returns -1 for a size larger than the buffer, a page timeout or a
// rejected page, and in the last two cases the pages already written stay in the flash.
int write_region(xfl_slot *s, const flash_region *r)
{
    if (r->size < 0 || static_cast<size_t>(r->size) > r->data.size())
        return -1;
    flash_region at;
    at.sector = r->sector;
    at.page = r->page;
    at.byte = r->byte;
    // The address is set once, before the loop. From then on the device advances its own
    // registers, inc_page mirrors that in at, and verify_address checks that the two agree before
    // each page.
    set_address(s, &at);
    int left = r->size;
    printf("write %d bytes @ #%d.0x%02x%02x: %8d (#%d.0x%02x%02x) ", r->size, r->sector, r->page, r->byte, left,
           at.sector, at.page, at.byte);
    fflush(stdout);
    const uint8_t *p = r->data.data();
    while (left > 0) {
        int len = left < XFL_PAGE ? left : XFL_PAGE;
        wait_cmd_done(s, nullptr);
        verify_address(s, &at);
        uint8_t csum = csum_page(p, len);
        // The previous page must have left the device's write stage before more data is sent.
        if (wait_for_reg(s, XFL_REG_FLASH_CTRL, XFL_FCTRL_WRITING, 0, PAGE_LIMIT_MS, nullptr) != 0)
            return -1;
        if (pem_write(s, csum, p, len) != 0) {
            flash_region now;
            get_address(s, &now);
            printf("failed @ #%d.0x%02x%02x\n", now.sector, now.page, now.byte);
            return -1;
        }
        left -= len;
        p += len;
        inc_page(s, &at);
        printf("\rwrite %d bytes @ #%d.0x%02x%02x: %8d (#%d.0x%02x%02x) ", r->size, r->sector, r->page, r->byte, left,
               at.sector, at.page, at.byte);
        fflush(stdout);
    }
    printf("\rwrite %d bytes @ #%d.0x%02x%02x: %8d (ending #%d.0x%02x%02x)-- done\n", r->size, r->sector, r->page,
           r->byte, left, at.sector, at.page, at.byte);
    return 0;
}

// Fills r->data from the flash, so the buffer must already be allocated for r->size bytes, as
// alloc_data does. Returns -1 on a bad size, a timeout or a failed status check; the buffer may
// then be partly filled.
int pem_read(xfl_slot *s, flash_region *r)
{
    if (r->size < 0 || static_cast<size_t>(r->size) > r->data.size())
        return -1;
    flash_region at;
    at.sector = r->sector;
    at.page = r->page;
    at.byte = r->byte;
    int left = r->size;
    printf("read %d bytes @ #%d.0x%02x%02x: %8d", r->size, r->sector, r->page, r->byte, left);
    fflush(stdout);
    uint8_t *p = r->data.data();
    for (int n = 1; left > 0; n++) {
        // Unlike write_region, each page gets its address set explicitly, so reading does not
        // depend on the device's own counting.
        set_address(s, &at);
        send_cmd(s, XFL_CMD_READ);
        // The -1 asks for the ready bit to be set, rather than for a particular value.
        if (wait_for_reg(s, XFL_REG_FLASH_CTRL, XFL_FCTRL_READ_READY, -1, PAGE_LIMIT_MS, nullptr) != 0) {
            printf("\nTIMEOUT");
            return -1;
        }
        int len = left <= XFL_PAGE ? left : XFL_PAGE;
        if (i2c_read(s->pem_dev, 0, p, static_cast<uint32_t>(len)) != len)
            xfl_abandon("ERROR reading pem\n");
        if (check_status(s, 1, 0) != 0) {
            flash_region now;
            get_address(s, &now);
            printf("\nfailed @ #%d.%d.%d\n", now.sector, now.page, now.byte);
            return -1;
        }
        left -= len;
        p += len;
        if (n % 8 == 0) {
            printf("\rread %d bytes @ #%d.0x%02x%02x: %8d", r->size, r->sector, r->page, r->byte, left);
            fflush(stdout);
        }
        inc_page(s, &at);
    }
    printf("\rread %d bytes @ #%d.0x%02x%02x: %8d -- done\n", r->size, r->sector, r->page, r->byte, left);
    return 0;
}

// Erases one sector and waits for the end. The geometry must be known first: while max_sectors is
// 0, the range check refuses any sector.
int erase_sector(xfl_slot *s, int n)
{
    if (n < 0 || n >= s->max_sectors) {
        printf("sector %d past end of device[s]\n", n);
        return -1;
    }
    wait_cmd_done(s, nullptr);
    set_reg(s, XFL_REG_SECTOR, static_cast<uint8_t>(n));
    // Write enable goes out after the sector is chosen and directly before the erase; send_cmd
    // then waits for it to complete.
    set_write_protect(s, 0);
    send_cmd(s, XFL_CMD_ERASE_SECTOR);
    uint8_t status = get_reg(s, XFL_REG_CMD_STATUS);
    // The erasing flag has to be visible straight after the command. If it is not, the command is
    // taken as not having started, and the wait below would otherwise pass at once and look like
    // success.
    if (!(status & XFL_STATUS_ERASING))
        xfl_abandon("erase succeeded too fast, ctrl=%02x, status=%02x\n", get_reg(s, XFL_REG_FLASH_CTRL), status);
    char label[40];
    snprintf(label, sizeof label, "erase sector %d", n);
    wait_cmd_done(s, label);
    return check_status(s, 0, 0);
}

// Erases count sectors upwards from first and stops at the first failure, leaving the earlier ones
// erased. First 4 with count 3 covers 4 to 6.
int erase_sector_range(xfl_slot *s, int first, int count)
{
    if (count < 1)
        return -1;
    if (count == 1)
        printf("erase sector %d.\n", first);
    else
        printf("erase sector range %d-%d.\n", first, first + count - 1);
    for (int i = 0; i < count; i++)
        if (erase_sector(s, first + i) != 0)
            return -1;
    return 0;
}

// Erases whole sectors, so anything else stored in the sectors touched is lost too, including data
// ahead of the region's start. Requires the geometry from detect_flash.
int erase_region(xfl_slot *s, const flash_region *r)
{
    if (s->sector_size <= 0 || s->max_sectors <= 0)
        return -1;
    // The offset within the first sector is added to the length so that a region crossing a
    // boundary gets its last sector erased. With 0x10000-byte sectors, 0x10000 bytes starting at
    // byte 0x10 of page 0 total 0x10010, which takes two passes and so two sectors.
    int64_t total = r->byte + static_cast<int64_t>(r->size) + r->page * XFL_PAGE;
    printf("erase region: start sector %d, length %d (total %d)\n", r->sector, r->size, static_cast<int>(total));
    for (int sector = r->sector; total > 0; sector++) {
        if (erase_sector(s, sector) != 0)
            return -1;
        total -= s->sector_size;
    }
    return 0;
}

namespace {

// The sector counts the last detect found, by slot (0: none yet).
int xfl_known_sectors[XFL_MAX_SLOT + 1];

// Turns the device address back into a slot number, the index for xfl_known_sectors: 0x70 gives 0
// and 0x22 gives 3.
int xfl_slot_of(const xfl_slot *s)
{
    return s->dev == 0x70u ? 0 : static_cast<int>(s->dev - 0x20u) + 1;
}

int detect_geometry(xfl_slot *s, int verbose);

}  // namespace

// Runs the detection and remembers the sector count for xfl_flash_sectors. If the detection
// throws, the remembered count is left as it was.
int detect_flash(xfl_slot *s, int verbose)
{
    int rc = detect_geometry(s, verbose);
    int slot = xfl_slot_of(s);
    if (rc == 0 && slot >= 0 && slot <= XFL_MAX_SLOT)
        xfl_known_sectors[slot] = s->max_sectors;
    return rc;
}

// Returns the remembered count when there is one, and otherwise probes the slot through
// xfl_command and returns -1 on failure. A successful probe fills the table by way of
// detect_flash, so later calls touch no hardware until xfl_forget_flashes is called.
int xfl_flash_sectors(int slot)
{
    if (slot < 0 || slot > XFL_MAX_SLOT)
        return -1;
    if (xfl_known_sectors[slot] > 0)
        return xfl_known_sectors[slot];
    xfl_slot s;
    if (xfl_slot_init(&s, slot) != 0)
        return -1;
    if (xfl_command([&] { return detect_flash(&s, 0) == 0 ? 1 : 0; }) != 1 || s.max_sectors <= 0)
        return -1;
    return s.max_sectors;
}

// Zeroing the counts makes the next xfl_flash_sectors call for a slot probe the hardware again.
void xfl_forget_flashes(void)
{
    for (int &n : xfl_known_sectors)
        n = 0;
}

namespace {

// Fills in the slot's sector size, sector count and layout, on which the erase routines and the
// control area depend. It works only in the loader and while no initialisation is running;
// otherwise it abandons.
int detect_geometry(xfl_slot *s, int verbose)
{
    if (!in_loader(s))
        xfl_abandon("not a loader. try \"xfl-switch-to 0 l\" first\n");
    if (check_fctrl(s, 0) != 0)
        xfl_abandon("aborting\n");
    uint8_t straps = get_reg(s, XFL_REG_STRAPS);
    s->parallel = (straps & 0x02) ? 1 : 0;
    // Starting value from the strap bit; the region table below replaces it on loaders that have
    // one.
    s->max_sectors = s->parallel ? 32 : 16;
    if (verbose)
        printf("FPGA set to use %s flash (resistor says %s flash)\n", s->parallel ? "parallel" : "serial",
               (straps & 0x01) ? "parallel" : "serial");
    s->sector_size = BASE_SECTOR_SIZE;

    // Loader versions up to 50 are not asked for a region table and get a fixed layout with
    // control sectors 0 and 1.
    if (get_reg(s, XFL_REG_VERSION) <= 50) {
        s->num_regions = 1;
        s->control_sector[0] = 0;
        s->control_sector[1] = 1;
        s->code_sector[0] = 2;
        s->code_sector[1] = 5;
        s->sectors_per_region = s->max_sectors;
        return 0;
    }

    int regions = get_reg(s, XFL_REG_REGIONS);
    if (regions < 2 || regions > 4)
        xfl_abandon("%d flash regions: not supported\n", regions);
    s->num_regions = regions;
    if (verbose)
        printf("%d flash regions:", regions);
    // The first region's sector count and unit serve as the reference that the loop compares each
    // region with.
    int sectors = get_reg(s, XFL_REG_REGIONS + 1);
    int unit = get_reg(s, XFL_REG_REGIONS + 2);
    s->sectors_per_region = sectors;
    s->sector_size = BASE_SECTOR_SIZE * unit;
    s->max_sectors = 0;
    for (int i = 0; i < regions; i++) {
        // Each region takes three registers, the first holding its sector count and the next its
        // size unit, so region 1 is read from XFL_REG_REGIONS + 4 and + 5.
        size_t sreg = static_cast<size_t>(XFL_REG_REGIONS + 1 + 3 * i);
        size_t ureg = sreg + 1;
        int n = get_reg(s, static_cast<int>(sreg));
        int u = get_reg(s, static_cast<int>(ureg));
        if (verbose)
            printf(" [%d:%d]", n, u);
        if (n != sectors) {
            printf("\n%d: SECTORS MISMATCH: %d!=%d\n", i, n, sectors);
        } else if (u != unit) {
            printf("\n%d: SIZE MISMATCH: %d!=%d\n", i, u, unit);
        } else if (static_cast<size_t>(n) == sreg || static_cast<size_t>(u) == ureg) {
            printf("read corrupt data. offsets: %zd %zd\n", sreg, ureg);
        } else {
            // The first sector of a region is its control sector and code starts in the one after.
            // With 16 sectors per region, region 1 has control sector 16 and code from 17. Only
            // the first two regions supply control sectors.
            s->max_sectors += n;
            s->code_sector[i] = i * n + 1;
            if (i < 2)
                s->control_sector[i] = i * n;
        }
    }
    if (verbose)
        printf("\n");
    return 0;
}

}  // namespace

// Enters the loader if necessary, then prints its version, ID and flash layout. A failed EEPROM
// read is reported but does not stop the detection.
int detect_loader(xfl_slot *s)
{
    if (!in_loader(s) && switch_to_loader(s) != 0)
        xfl_abandon("slot may not support loader!\n");
    uint8_t ping = get_reg(s, XFL_REG_PING);
    uint8_t v1 = get_reg(s, XFL_REG_VERSION);
    uint8_t v2 = get_reg(s, XFL_REG_VERSION2);
    // The gate register is opened only around the EEPROM read and closed again before the result
    // is examined.
    set_reg(s, XFL_REG_EEPROM_GATE, 1);
    uint8_t eeprom[5] = {0, 0, 0, 0, 0};
    int got = i2c_read(XFL_EEPROM_DEV, 0, eeprom, sizeof eeprom);
    set_reg(s, XFL_REG_EEPROM_GATE, 0);
    if (got != static_cast<int>(sizeof eeprom))
        printf("ERROR READING EEPROM!\n");
    unsigned idc = eeprom[0];
    // The low seven bits of byte 4 extend the ID above byte 0, unless they are all ones, which
    // counts as not set. Bytes 0x34 and 0x01 give 0x134, while 0x34 and 0xFF give 0x34.
    if ((eeprom[4] & 0x7F) != 0x7F)
        idc |= static_cast<unsigned>(eeprom[4] & 0x7F) << 8;
    get_reg(s, XFL_REG_STRAPS);
    printf("detected loader %x:%x having IDC 0x%x (ping %d)\n", v1, v2, idc, ping);
    detect_flash(s, 1);
    printf(": %d total sectors, %d Kbytes\n", s->max_sectors,
           static_cast<int>(static_cast<int64_t>(s->max_sectors) * s->sector_size / 1024));
    printf("Control sectors: %d,%d\n", s->control_sector[0], s->control_sector[1]);
    printf("Code sectors:");
    for (int i = 0; i < s->num_regions && i < 4; i++)
        if (s->code_sector[i] >= 0)
            printf(" %d-%d", s->code_sector[i], s->code_sector[i] + s->sectors_per_region - 2);
    printf(" (%d sectors each)\n", s->sectors_per_region - 1);
    return 0;
}

// ---- control area -------------------------------------------------------------------

int check_control_area(const fc_control_area *area, const char *name)
{
    bool empty = true;
    for (uint8_t b : *area)
        empty = empty && b == 0xFF;
    if (empty) {
        printf("%s control area is empty!\n", name);
        return -1;
    }
    uint8_t sum = csum_bytes(area->data(), FC_CSUM);
    if (sum != (*area)[FC_CSUM]) {
        printf("%s control area corrupt (%02x!=%02x)\n", name, sum, (*area)[FC_CSUM]);
        return -1;
    }
    return 0;
}

void print_control_area(const fc_control_area *area)
{
    const fc_control_area &a = *area;
    uint8_t sum = csum_bytes(a.data(), FC_CSUM);
    printf("  primary start: 0x%x\n", a[FC_PRIMARY]);
    printf("secondary start: 0x%x\n", a[FC_SECONDARY]);
    printf("     flash type: 0x%x (unused)\n", a[FC_FLASH_TYPE]);
    printf("      fpga type: 0x%x (unused)\n", a[FC_FPGA_TYPE]);
    printf("      real size: 0x%x\n", get_be24(&a[FC_REAL_SIZE]));
    printf("        p1 size: 0x%x\n", get_be24(&a[FC_P1_SIZE]));
    printf("           csum: 0x%x (calc'ed: 0x%x, %s)\n", a[FC_CSUM], sum, sum == a[FC_CSUM] ? "ok" : "BAD");
}

// Reads both copies and hands back the first usable one, so the primary wins even when the two
// differ; a difference is only printed. If neither is usable, out is filled with 0xFF and -1
// returned, but on a failed read or an unknown layout out is left untouched.
int read_control_area(xfl_slot *s, fc_control_area *out)
{
    if (s->control_sector[0] < 0 || s->control_sector[1] < 0)
        return -1;
    fc_control_area copy[2];
    int usable[2];
    const char *names[2] = {"primary", "secondary"};
    for (int i = 0; i < 2; i++) {
        flash_region r;
        r.sector = static_cast<uint8_t>(s->control_sector[i]);
        if (alloc_data(&r, XFL_CTRL_AREA) != 0)
            return -1;
        if (pem_read(s, &r) != 0)
            return -1;
        memcpy(copy[i].data(), r.data.data(), XFL_CTRL_AREA);
        usable[i] = check_control_area(&copy[i], names[i]) == 0;
    }
    if (usable[0] && usable[1] && copy[0] != copy[1]) {
        printf("control areas are out of sync!\n");
        printf("** PRIMARY:\n");
        print_control_area(&copy[0]);
        printf("** SECONDARY:\n");
        print_control_area(&copy[1]);
    }
    for (int i = 0; i < 2; i++)
        if (usable[i]) {
            printf("using %s control area in sector %d.\n", names[i], s->control_sector[i]);
            *out = copy[i];
            return 0;
        }
    printf("found no useable control area.\n");
    out->fill(0xFF);
    return -1;
}

// Updates the checksum in the caller's area and then stores it in both control sectors. The first
// copy is erased and written completely before the second is touched, so a failure on the first
// leaves the second as it was.
int write_control_area(xfl_slot *s, fc_control_area *area)
{
    if (s->control_sector[0] < 0 || s->control_sector[1] < 0)
        return -1;
    (*area)[FC_CSUM] = csum_bytes(area->data(), FC_CSUM);
    for (int i = 0; i < 2; i++) {
        flash_region r;
        r.sector = static_cast<uint8_t>(s->control_sector[i]);
        if (alloc_data(&r, XFL_CTRL_AREA) != 0)
            return -1;
        memcpy(r.data.data(), area->data(), XFL_CTRL_AREA);
        if (erase_region(s, &r) != 0 || write_region(s, &r) != 0)
            return -1;
    }
    return 0;
}

// Stores a file's size in the area as two 24-bit fields, the second one higher: a file of 0x012345
// bytes gives 0x012345 and 0x012346. The checksum is not refreshed here; write_control_area does
// that.
int set_sizes(fc_control_area *area, const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("stat");
        return -1;
    }
    struct stat st;
    int rc = fstat(fd, &st);
    // close may change errno, so the value from fstat is kept for perror.
    int saved = errno;
    close(fd);
    if (rc != 0) {
        errno = saved;
        perror("stat");
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        printf("%s: not a regular file\n", path);
        return -1;
    }
    if (st.st_size > FC_MAX_SIZE) {
        printf("size %d is too big! expect less then %d\n",
               st.st_size > INT32_MAX ? INT32_MAX : static_cast<int>(st.st_size), FC_MAX_SIZE);
        return -1;
    }
    auto size = static_cast<uint32_t>(st.st_size);
    put_be24(&(*area)[FC_REAL_SIZE], size);
    put_be24(&(*area)[FC_P1_SIZE], size + 1);
    return 0;
}

// Fills r's address only when the whole text is valid; size and data are left alone. "5.0x1a00"
// gives sector 5, page 0x1a, byte 0 and is echoed as 0x51a00.
int parse_flash_address(const char *text, flash_region *r)
{
    // "sector" or "sector.0xPPBB": a decimal sector byte, then the page
    // and byte as four hexadecimal digits.
    char sector_text[8] = "";
    const char *dot = strchr(text, '.');
    size_t n = dot ? static_cast<size_t>(dot - text) : strlen(text);
    int64_t sector = -1;
    bool ok = n < sizeof sector_text;
    if (ok) {
        memcpy(sector_text, text, n);
        sector_text[n] = '\0';
        ok = str_to_number(sector_text, 10, 0, 0xFF, &sector) == 0;
    }
    unsigned page = 0, byte = 0;
    if (ok && dot) {
        const char *p = dot + 1;
        // The length test demands exactly four digits, so both short forms and trailing characters
        // are refused, and the digit lookups below stay inside the string.
        ok = strncmp(p, "0x", 2) == 0 && strlen(p + 2) == 4 && str_is_xdigit(p + 2, 4);
        if (ok) {
            page = static_cast<unsigned>(hex_digit(p[2]) << 4 | hex_digit(p[3]));
            byte = static_cast<unsigned>(hex_digit(p[4]) << 4 | hex_digit(p[5]));
        }
    }
    if (!ok) {
        printf("bad flash address: %s\n", text);
        return -1;
    }
    r->sector = static_cast<uint8_t>(sector);
    r->page = static_cast<uint8_t>(page);
    r->byte = static_cast<uint8_t>(byte);
    printf("parsed: %d.0x%02x%02x (0x%x)\n", r->sector, r->page, r->byte,
           static_cast<unsigned>(r->sector) << 16 | static_cast<unsigned>(r->page) << 8 | r->byte);
    return 0;
}

// ---- sums and buffers -----------------------------------------------------------------

uint8_t csum_bytes(const uint8_t *data, int n)
{
    uint8_t sum = 0;
    for (int i = 0; i < n; i++)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

// Sums a full page, counting 0xFF for each position past len, to match the padding pem_write
// sends. Modulo 256, each filler byte lowers the sum by one.
uint8_t csum_page(const uint8_t *data, int len)
{
    uint8_t sum = 0;
    for (int i = 0; i < XFL_PAGE; i++)
        sum = static_cast<uint8_t>(sum + (i < len ? data[i] : 0xFF));
    return sum;
}

// Replaces the region's buffer with size zero bytes. The size field is set only after the
// allocation succeeds, and a size of 0 is allowed.
int alloc_data(flash_region *r, int32_t size)
{
    if (size < 0)
        return -1;
    try {
        r->data.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc &) {
        printf("out of memory for %d bytes\n", size);
        return -1;
    }
    r->size = size;
    return 0;
}

// Swapping with an empty vector gives the memory back, which clear() would not have to do. The
// size field keeps its value, so write_region and pem_read refuse the region if that was above 0.
void free_data(flash_region *r)
{
    std::vector<uint8_t>().swap(r->data);
}

// alloc_data already zeroes the buffer, so nothing more is needed.
int alloc_zero_data(flash_region *r, int32_t size)
{
    return alloc_data(r, size);
}

// Test pattern that counts from 0 to 255 and starts over, so byte 256 is 0 again.
int alloc_increment_data(flash_region *r, int32_t size)
{
    if (alloc_data(r, size) != 0)
        return -1;
    for (int32_t i = 0; i < size; i++)
        r->data[static_cast<size_t>(i)] = static_cast<uint8_t>(i & 0xFF);
    return 0;
}

// Test pattern from rand(), which repeats from run to run unless the program seeds it differently;
// the shift drops the four lowest bits of each number.
int alloc_random_data(flash_region *r, int32_t size)
{
    if (alloc_data(r, size) != 0)
        return -1;
    for (int32_t i = 0; i < size; i++)
        r->data[static_cast<size_t>(i)] = static_cast<uint8_t>(rand() >> 4);
    return 0;
}
