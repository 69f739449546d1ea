// The parallel-flash xfl loader (32 sectors of 64 KiB, pages written
// through the page address), and the flash primitives the serial loader
// shares: waits, regions, the mark byte, bank metadata, region and
// download writes, the control record's write, and image loading.
#include "sbtd/firmware/xfl.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/fpgaimg.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "sbtd/firmware/rev-api.h"

#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Drives an FPGA loader over I2C with one-byte registers and page writes to a second address.
// Detection fills the geometry and the table of operations in the xfl_loc, so it must succeed
// before anything that goes through ops. Bytes travel in a region: `in` marks the end of the
// filled bytes, `out` the next byte to write, and addr the flash address. Operations answer 0, -1
// or S3AN_BUSY; after S3AN_BUSY the caller makes the same call again, and the progress kept in the
// xfl_loc (wait start, erased sectors, control record stage, reload start) lets it go on.
constexpr const char *SRC = "xfl-flash-parallel";

// Registers of the parallel loader.
constexpr uint32_t XFL_REG_ID = 11;
constexpr uint32_t XFL_REG_ID2 = 64;       // 0xFD; again after a good reload
constexpr uint32_t XFL_REG_ID3 = 65;
constexpr uint32_t XFL_REG_CTRL = 195;
constexpr uint32_t XFL_REG_PAGE_SUM = 199;
constexpr uint32_t XFL_REG_ADDR_BYTE = 200;
constexpr uint32_t XFL_REG_ADDR_PAGE = 201;
constexpr uint32_t XFL_REG_ADDR_SECTOR = 202;
constexpr uint32_t XFL_REG_DATA = 204;
constexpr uint32_t XFL_REG_ERR_A = 205;
constexpr uint32_t XFL_REG_ERR_B = 206;
constexpr uint32_t XFL_REG_STATUS = 207;
constexpr uint32_t XFL_REG_LAST = 255;     // read once at detection

constexpr uint8_t XFL_ID_PARALLEL = 0xFD;
constexpr uint8_t XFL_ID_SERIAL = 0x02;

// The reading (0x04) and page busy (0x08) bits lie inside this mask and data ready (0x10) lies
// outside, so a byte waiting to be fetched does not make the flash look busy.
constexpr uint8_t XFL_CTRL_BUSY_MASK = 0x0F;
constexpr uint8_t XFL_CTRL_READING = 0x04;
constexpr uint8_t XFL_CTRL_PAGE_BUSY = 0x08;
constexpr uint8_t XFL_CTRL_DATA_READY = 0x10;
constexpr uint8_t XFL_CMD_ERASE = 0x42;
constexpr uint8_t XFL_CMD_READ = 0x44;

constexpr uint8_t XFL_STATUS_SECTOR_SUM = 0x01;  // acknowledged by writing it back set
constexpr uint8_t XFL_STATUS_RELOAD = 0x20;
constexpr uint8_t XFL_STATUS_NO_DONE = 0x80;

// Parallel geometry.
constexpr uint32_t XFL_PAR_SECTORS = 32;
// With five sectors per image, bank 1 covers sectors 2-6 and bank 2 sectors 7-11; the two must not
// overlap.
constexpr uint32_t XFL_PAR_BANK1 = 2;
constexpr uint32_t XFL_PAR_BANK2 = 7;
// The first control record byte when bank 1 is primary: backup 7 * 32 + primary 2 * 2 = 228 =
// 0xE4. It must change together with the bank sectors or the multipliers, or xf_l_get_primary_loc
// no longer recognises the record.
constexpr uint32_t XFL_PAR_BANK1_SEL = 0xE4;
constexpr uint32_t XFL_PAR_BANK2_SEL = 0x4E;
constexpr uint32_t XFL_PAR_IMAGE_SECTORS = 5;
// Five sectors of 0x10000 bytes; it bounds the buffer that alloc_data_fill_region_file allocates.
constexpr uint32_t XFL_PAR_IMAGE_BYTES = 0x50000;
constexpr uint32_t XFL_CHASSIS_PAGE_ADDR = 0x59;
constexpr uint32_t XFL_SLOT_PAGE_ADDR = 0x58;
constexpr uint32_t XFL_PAR_BUF_SIZE = 256;

// Control record: backup * 32 + primary * 2, then two bytes of 1.
constexpr uint32_t XFL_CTRL_BACKUP_MUL = 32;
constexpr uint32_t XFL_CTRL_PRIMARY_MUL = 2;
constexpr uint32_t XFL_PAR_CONTROL_SIZE = 3;

// Waits, in seconds; each counts on across the polls that carry it on.
constexpr int XFL_FLASH_WAIT_S = 5;
constexpr int XFL_BUFFER_WAIT_S = 1;
constexpr int XFL_READ_WAIT_S = 1;
constexpr int XFL_RELOAD_WAIT_S = 100;
constexpr unsigned XFL_POLL_PAUSE_MS = 1;  // between two reads of a wait
constexpr int64_t XFL_MS_PER_S = 1000;

// The two limits multiply: a page of xf_l_write_region may be sent up to 2 * 2 = 4 times, a
// download chunk up to twice.
constexpr int XFL_PAGE_TRIES = 2;    // attempts of write_page
constexpr int XFL_REGION_TRIES = 2;  // write_page calls of a region's page
constexpr uint32_t XFL_META_SCAN = 62;       // bytes scanned for the three lines
constexpr int XFL_META_LINES = 3;
constexpr const char *XFL_IMAGE_MEMBER = "fpga.bin";

// The bit-order mark after the 0xFF filler of an image that this loader
// must reverse (0x55 0x99 0xAA 0x66 and anything else are kept).
constexpr uint8_t XFL_SYNC_SWAPPED[] = {0xAA, 0x99, 0x55, 0x66};

// The index is the bit number in the register, so the order of the texts is part of their meaning.
constexpr const char *const xfl_err_a_text[8] = {
    "ERROR: erase all sectors.\n",   "ERROR: erase one sector.\n",   "ERROR: writing to flash.\n",
    "ERROR: reading ctrl byte 0.\n", "ERROR: reading ctrl byte 1.\n", "ERROR: reading ctrl byte 2.\n",
    "ERROR: reading verify 0.\n",    "ERROR: checksum on verify 0.\n",
};
constexpr const char *const xfl_err_b_text[8] = {
    "ERROR: prog0.\n",           "ERROR: prog0 FPGA report bad checksum.\n", "ERROR: reading verify1.\n",
    "ERROR: checksum on verify1.\n", "ERROR: prog1.\n", "ERROR: prog1 FPGA report bad checksum.\n",
    "ERROR: control area is empty!\n", "ERROR: watchdog timer went off.\n",
};

// A failed register read gives -1, which is not 0, so xf_l_wait_for_flash takes it for a busy
// flash and polls on until its time is over.
int xfl_read_ctrl(xfl_loc *xfl)
{
    uint8_t v;
    if (xf_l_get_reg(xfl, XFL_REG_CTRL, &v) != 0)
        return -1;
    return v & XFL_CTRL_BUSY_MASK;
}

// Waits until bit 0x08 of the control register reads clear, for at most XFL_BUFFER_WAIT_S; callers
// do this before they touch the address, page sum or page data.
int xfl_wait_page_buffer(xfl_loc *xfl, const char *name)
{
    const xfl_reg_cond idle = {XFL_REG_CTRL, XFL_CTRL_PAGE_BUSY, 0};
    return xf_l_wait_for_regs(xfl, &idle, 1, XFL_BUFFER_WAIT_S, name);
}

// Whether a wait that began at since_ms ends now: -1 after `seconds`,
// S3AN_BUSY at the caller's wait_until_ms, else 0 (wait on).
int xfl_wait_over(const xfl_loc *xfl, int64_t since_ms, int seconds)
{
    return loader_wait_over(clock_monotonic_ms(), since_ms, seconds * XFL_MS_PER_S, xfl->wait_until_ms);
}

// The start of a wait: that of the wait a call left busy, else now.  A
// wait's own bound so counts on across calls, and a loader that stays
// busy (or stops answering) ends it there, however short each call is.
int64_t xfl_wait_start(xfl_loc *xfl)
{
    // The flag belongs to the loader and not to one wait: the next wait to run takes over the
    // stored start. A 1 s wait begun at 10000 ms, left busy and entered again at 10700 ms has
    // about 300 ms left.
    if (!xfl->busy)
        xfl->busy_since_ms = clock_monotonic_ms();
    return xfl->busy_since_ms;
}

// The end of a wait with rc: S3AN_BUSY keeps the loader marked busy.
int xfl_wait_end(xfl_loc *xfl, int rc)
{
    // A failure clears the flag just as success does, so the next wait gets its full time.
    xfl->busy = rc == S3AN_BUSY;
    return rc;
}

// Waits for a byte read to end: 0 with the last control value, -1 or
// S3AN_BUSY.
int xfl_wait_for_read(xfl_loc *xfl, uint8_t *ctrl)
{
    const int64_t start = xfl_wait_start(xfl);
    for (;;) {
        // A failed register read is handled like a read still running and is tried again until the
        // time is over. *ctrl is meaningful to the caller only when the result is 0.
        if (xf_l_get_reg(xfl, XFL_REG_CTRL, ctrl) == 0 && !(*ctrl & XFL_CTRL_READING))
            return xfl_wait_end(xfl, 0);
        if (const int over = xfl_wait_over(xfl, start, XFL_READ_WAIT_S); over != 0) {
            if (over < 0)
                sbmlog(LOG_ERR, nullptr, "%s: No response from %s\n", "xf_l_read_region", "xf_l_wait_for_read");
            return xfl_wait_end(xfl, over);
        }
        clock_sleep_ms(XFL_POLL_PAUSE_MS);
    }
}

// Reads an error register, clears it by writing the value back and logs
// each set bit: the value, or -1 when it cannot be read.
int xfl_take_errors(xfl_loc *xfl, uint32_t reg, const char *const text[8])
{
    uint8_t v;
    if (xf_l_get_reg(xfl, reg, &v) != 0 || xf_l_set_reg(xfl, reg, v) != 0)
        return -1;
    for (int bit = 0; bit < 8; bit++)
        if (v & (1u << bit))
            sbmlog(LOG_DEBUG, nullptr, "%s", text[bit]);
    // The value is 0 to 255, so -1 stays distinct, and a caller testing for anything but 0 catches
    // both error bits and a dead register.
    return v;
}

// Fills the region from `in` to the end of its buffer, one command, wait and fetch per byte. The
// address is set once before the loop, so the loop relies on the loader stepping to the next byte
// itself.
int xf_l_read_region(xfl_loc *xfl, xfl_region *r)
{
    if (int rc = xfl->ops.set_address(xfl, r->addr); rc != 0)
        return rc;
    if (int rc = xf_l_wait_for_flash(xfl, XFL_FLASH_WAIT_S, "xf_l_read_region"); rc != 0)
        return rc;
    // Kept because the loop moves r->in; a repeated call sets the address anew and must store from
    // the same place.
    uint8_t *const start = r->in;
    while (r->in < r->data + r->size) {
        uint8_t ctrl;
        if (xf_l_set_reg(xfl, XFL_REG_CTRL, XFL_CMD_READ) != 0)
            return -1;
        if (int rc = xfl_wait_for_read(xfl, &ctrl); rc != 0) {
            // A call again reads the region from its address.
            if (rc == S3AN_BUSY)
                r->in = start;
            return rc;
        }
        // The read ended without a byte to fetch. The status check is made for its logging and for
        // clearing the error registers; the result is a failure whatever it returns.
        if (!(ctrl & XFL_CTRL_DATA_READY)) {
            xfl->ops.check_status(xfl, 0, 1);
            return -1;
        }
        if (xf_l_get_reg(xfl, XFL_REG_DATA, r->in) != 0)
            return -1;
        r->in++;
    }
    return 0;
}

// Waits for the page buffer before changing the address. A failure between the three writes leaves
// old and new parts mixed, so a caller must set the whole address again before the next access.
int xf_l_set_address(xfl_loc *xfl, const uint8_t *addr)
{
    if (int rc = xfl_wait_page_buffer(xfl, "xf_l_set_address"); rc != 0)
        return rc;
    if (xf_l_set_reg(xfl, XFL_REG_ADDR_PAGE, addr[XFL_ADDR_PAGE]) != 0 ||
        xf_l_set_reg(xfl, XFL_REG_ADDR_BYTE, addr[XFL_ADDR_BYTE]) != 0 ||
        xf_l_set_reg(xfl, XFL_REG_ADDR_SECTOR, addr[XFL_ADDR_SECTOR]) != 0)
        return -1;
    return 0;
}

// One attempt for xf_l_page_attempts: the checksum register is set first, then the bytes go to the
// page address. A result of 0 means that they were sent; whether the loader accepted them is found
// by the status check that follows.
int xfl_send_page(xfl_loc *xfl, const xfl_page *p)
{
    if (int rc = xfl_wait_page_buffer(xfl, "xf_l_write_to_pem"); rc != 0)
        return rc;
    if (xf_l_set_reg(xfl, XFL_REG_PAGE_SUM, p->sum) != 0 || xf_l_pem_write(xfl, p->data, p->len, p->offset) != 0)
        return -1;
    return 0;
}

// The flash wait comes first because an erase or an earlier page may still be running. The
// checksum is computed once, so each attempt sends the same page and sum.
int xf_l_write_to_pem(xfl_loc *xfl, const uint8_t *data, uint32_t len, uint32_t offset)
{
    const xfl_page p = {data, len, offset, xfl_sum8(data, len)};
    if (int rc = xf_l_wait_for_flash(xfl, XFL_FLASH_WAIT_S, "xf_l_write_to_pem"); rc != 0)
        return rc;
    return xf_l_page_attempts(xfl, "xf_l_write_to_pem", xfl_send_page, &p);
}

// With sector_check 0 a bad sector checksum is acknowledged but does not fail the check. `report`
// does more than enable messages: the missing DONE signal counts as an error only when it is set.
int xf_l_check_status(xfl_loc *xfl, int sector_check, int report)
{
    uint8_t status, ctrl;
    // Writing the status back with bit 0 set acknowledges the checksum result: a status of 0x80 is
    // written back as 0x81. The tests below use the value read before that.
    if (xf_l_get_reg(xfl, XFL_REG_STATUS, &status) != 0 ||
        xf_l_set_reg(xfl, XFL_REG_STATUS, status | XFL_STATUS_SECTOR_SUM) != 0 ||
        xf_l_get_reg(xfl, XFL_REG_CTRL, &ctrl) != 0)
        return -1;
    int rv = 0;
    if (sector_check && (status & XFL_STATUS_SECTOR_SUM)) {
        if (report)
            sbmlog(LOG_ERR, nullptr, "XFL ERROR: sector checksum bad! rv=%x\n", 0);
        rv = -1;
    }
    if (report && (status & XFL_STATUS_NO_DONE)) {
        sbmlog(LOG_DEBUG, nullptr, "XFL ERROR: FPGA loaded but no DONE signal!\n");
        rv = -1;
    }
    // Any error bit fails the check, the watchdog's among them.
    if (xfl_take_errors(xfl, XFL_REG_ERR_A, xfl_err_a_text) != 0)
        rv = -1;
    // Taken even when the first register already had errors, so that bits left in this one do not
    // fail the next check.
    if (xfl_take_errors(xfl, XFL_REG_ERR_B, xfl_err_b_text) != 0)
        rv = -1;
    if (rv == -1 && report)
        sbmlog(LOG_ERR, nullptr, "XFL Check status - error found! rv=%x\n", static_cast<unsigned>(rv));
    return rv;
}

// A result of 0 means that the erase was started, not that the sector is blank.
int xf_l_erase_one_sector(xfl_loc *xfl, uint32_t sector)
{
    if (int rc = xf_l_wait_for_flash(xfl, XFL_FLASH_WAIT_S, "xf_l_erase_one_sector"); rc != 0)
        return rc;
    // The erase runs on; the next operation's wait covers it.
    if (xf_l_set_reg(xfl, XFL_REG_ADDR_SECTOR, static_cast<uint8_t>(sector)) != 0 ||
        xf_l_set_reg(xfl, XFL_REG_CTRL, XFL_CMD_ERASE) != 0)
        return -1;
    return 0;
}

// Sets the reload bit and keeps the other status bits, so 0x80 becomes 0xA0. xf_l_reload_wait
// calls this once per reload; the bit reading clear again is one sign that the reload is over.
int xfl_reload_begin(xfl_loc *xfl)
{
    uint8_t status;
    if (xf_l_get_reg(xfl, XFL_REG_STATUS, &status) != 0 ||
        xf_l_set_reg(xfl, XFL_REG_STATUS, status | XFL_STATUS_RELOAD) != 0)
        return -1;
    return 0;
}

int xf_l_reload_fpga_by_loc(xfl_loc *xfl)
{
    // Whichever condition holds first ends the wait: the reload bit clear, a bit set in either
    // error register (-1 stands for any bit), or the ID back. This says that the reload is over,
    // not that it worked, so the ID is read again below.
    const xfl_reg_cond over[] = {
        {XFL_REG_STATUS, XFL_STATUS_RELOAD, 0},
        {XFL_REG_ERR_A, 0xFF, -1},
        {XFL_REG_ERR_B, 0xFF, -1},
        {XFL_REG_ID2, 0xFF, XFL_ID_PARALLEL},
    };
    if (int rc = xf_l_reload_wait(xfl, xfl_reload_begin, over, static_cast<int>(std::size(over))); rc != 0)
        return rc;
    uint8_t id;
    if (xf_l_get_reg(xfl, XFL_REG_ID2, &id) == 0 && id == XFL_ID_PARALLEL) {
        sbmlog(LOG_DEBUG, nullptr, "reload successful, in main fpga now\n");
        return 0;
    }
    // A failed reload is a failure, not a success.
    sbmlog(LOG_ERR, nullptr, "reload failed!\n");
    // Logs and clears the error bits that explain the failure; its own result does not matter
    // here.
    xfl->ops.check_status(xfl, 0, 1);
    return -1;
}

// While a rewrite is under way the bank asked for is not looked at: the call carries on with the
// record stored in the xfl_loc, which is why it may pass none.
int xf_l_update_control(xfl_loc *xfl, nv_bank_info *rows, int primary, int)
{
    if (xfl->ctrl_stage != XFL_CTRL_NONE)
        return xf_l_write_control(xfl, rows, nullptr, 0);
    uint32_t pri, bck;
    if (xf_l_primary_sectors(xfl, primary, &pri, &bck) != 0)
        return -1;
    // For primary 2 the first byte is 2 * 32 + 7 * 2 = 78 = 0x4E, the value of bank2_sel.
    const uint8_t rec[XFL_PAR_CONTROL_SIZE] = {
        static_cast<uint8_t>(bck * XFL_CTRL_BACKUP_MUL + pri * XFL_CTRL_PRIMARY_MUL), 1, 1};
    return xf_l_write_control(xfl, rows, rec, sizeof rec);
}

int xf_l_load_failed_action(xfl_loc *)
{
    return 0;
}

// Rejects nothing; it may reverse the image in place. Reversing AA 99 55 66 bit by bit gives 55 99
// AA 66, since 0x99 and 0x66 read the same both ways.
int xfl_check_image(xfl_loc *, uint8_t *image, uint32_t len)
{
    uint32_t i = xf_l_skip_filler(image, len);
    // The filler count is at most len, so the subtraction cannot wrap, and testing the length
    // first keeps memcmp inside the image.
    if (len - i >= sizeof XFL_SYNC_SWAPPED && memcmp(image + i, XFL_SYNC_SWAPPED, sizeof XFL_SYNC_SWAPPED) == 0) {
        sbmlog(LOG_DEBUG, nullptr, "Bit order is probably wrong - swap bits in the file\n");
        swap_file(image, len);
    }
    return 0;
}

void xfl_set_parallel(xfl_loc *xfl)
{
    xfl->type = XFL_PARALLEL;
    xfl->sectors = XFL_PAR_SECTORS;
    xfl->bank1_sector = XFL_PAR_BANK1;
    xfl->bank2_sector = XFL_PAR_BANK2;
    xfl->bank1_sel = XFL_PAR_BANK1_SEL;
    xfl->bank2_sel = XFL_PAR_BANK2_SEL;
    xfl->image_sectors = XFL_PAR_IMAGE_SECTORS;
    xfl->image_bytes = XFL_PAR_IMAGE_BYTES;
    // reg_addr must be set before this runs, as it alone selects the page address.
    xfl->page_addr = xfl->reg_addr == XFL_CHASSIS_ADDR ? XFL_CHASSIS_PAGE_ADDR : XFL_SLOT_PAGE_ADDR;
    xfl->buf_size = XFL_PAR_BUF_SIZE;
    xfl->ops = {
        .read_ctrl = xfl_read_ctrl,
        .read_region = xf_l_read_region,
        .write_region = xf_l_write_region,
        .write_page = xf_l_write_to_pem,
        .update_control = xf_l_update_control,
        .check_status = xf_l_check_status,
        .set_address = xf_l_set_address,
        .erase_one_sector = xf_l_erase_one_sector,
        .erase_sector_range = xf_l_erase_sector_range,
        .reload_fpga_by_loc = xf_l_reload_fpga_by_loc,
        .load_failed_action = xf_l_load_failed_action,
        .check_image = xfl_check_image,
    };
}

// Writes the next page of a region from `out`, padded with 0xFF, at the
// region's byte offset, in up to `tries` calls of write_page; `out`
// advances past it.  0, or -1.
int xfl_write_next_page(xfl_loc *xfl, xfl_region *r, int tries)
{
    // The caller makes sure that `in` is not behind `out`; a negative difference would turn into a
    // huge count here.
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(r->in - r->out), XFL_PAGE_SIZE);
    uint8_t page[XFL_PAGE_SIZE];
    // Programming 0xFF leaves flash bits as they are, so a short region, such as the single mark
    // byte, does not disturb the rest of its page.
    memset(page, 0xFF, sizeof page);
    memcpy(page, r->out, n);
    int rc = -1;
    // Busy ends the tries at once: it means that the caller's time is up, not that the page
    // failed.
    for (int i = 0; i < tries && rc != 0 && rc != S3AN_BUSY; i++)
        rc = xfl->ops.write_page(xfl, page, sizeof page, r->addr[XFL_ADDR_BYTE]);
    if (rc == S3AN_BUSY)
        return rc;
    if (rc != 0) {
        sbmlog(LOG_DEBUG, nullptr, "Write Region Failed\n");
        return -1;
    }
    // `out` moves only after success, so after busy or failure it still points at the page to be
    // sent.
    r->out += n;
    return 0;
}

// A region of one record at a flash address, its bytes to be written.
void xfl_region_of(xfl_region *r, uint32_t sector, uint32_t page, const uint8_t *bytes, uint32_t len)
{
    // Sets the address first, because xfl_region_at clears the whole region and would lose an
    // allocated buffer. The bytes are copied, and the caller frees the region.
    xfl_region_at(r, sector, page, 0);
    xf_l_alloc_data(r, len);
    memcpy(r->data, bytes, len);
    r->in = r->data + len;
}

}  // namespace

// ---- registers and waits ---------------------------------------------------------------

int xf_l_get_reg(xfl_loc *xfl, uint32_t reg, uint8_t *byte)
{
    // i2c_read answers the number of bytes moved, so anything but 1 is a failure and *byte must
    // not be used.
    return i2c_read(xfl->reg_addr, static_cast<int32_t>(reg), byte, 1) == 1 ? 0 : -1;
}

int xf_l_set_reg(xfl_loc *xfl, uint32_t reg, uint8_t value)
{
    return i2c_write(xfl->reg_addr, static_cast<int32_t>(reg), &value, 1) == 1 ? 0 : -1;
}

// A page longer than buf_size stops the program, and a partly sent page counts as a failure.
// `offset` is the register offset at the page address, not a flash address.
int xf_l_pem_write(xfl_loc *xfl, const uint8_t *data, uint32_t len, uint32_t offset)
{
    SB_ASSERT_SRC_TEXT(SRC, len <= xfl->buf_size, "len <= loc->buf_size");
    uint8_t page[XFL_PAGE_SIZE];
    memcpy(page, data, len);
    int moved = i2c_write(xfl->page_addr, static_cast<int32_t>(offset), page, len);
    return moved == static_cast<int>(len) ? 0 : -1;
}

// Polls the control value until it is 0 and reads it at least once, even when the time is already
// over. A timeout gives -1, the caller's own limit S3AN_BUSY.
int xf_l_wait_for_flash(xfl_loc *xfl, int seconds, const char *name)
{
    const int64_t start = xfl_wait_start(xfl);
    int tries = 1;
    int ctrl = xfl->ops.read_ctrl(xfl);
    while (ctrl != 0) {
        // With seconds 0 the wait still lasts up to 1 s; the 0 merely silences the timeout
        // message, which xf_l_page_attempts uses between tries.
        const int over = xfl_wait_over(xfl, start, seconds > 0 ? seconds : 1);
        if (over == S3AN_BUSY)
            return xfl_wait_end(xfl, over);
        if (over != 0)
            break;
        clock_sleep_ms(XFL_POLL_PAUSE_MS);
        tries++;
        ctrl = xfl->ops.read_ctrl(xfl);
    }
    // Clears the busy mark for success and timeout alike; the result itself is chosen below.
    xfl_wait_end(xfl, 0);
    if (ctrl == 0) {
        xfl->erasing = 0;  // whatever erase was started has ended
        return 0;
    }
    if (seconds && name)
        sbmlog(LOG_ERR, nullptr, "%s: flash timed out! ctrl=%01x (%d %s).\n", name, static_cast<unsigned>(ctrl), tries,
               tries == 1 ? "try" : "tries");
    return -1;
}

// Keeps its start in the loader's busy mark. xf_l_wait_for_regs_since leaves that mark alone and
// takes the start from its caller, so a reload can keep a time of its own.
int xf_l_wait_for_regs(xfl_loc *xfl, const xfl_reg_cond *conds, int n, int seconds, const char *name)
{
    const int64_t start = xfl_wait_start(xfl);
    return xfl_wait_end(xfl, xf_l_wait_for_regs_since(xfl, conds, n, start, seconds, name));
}

int xf_l_wait_for_regs_since(xfl_loc *xfl, const xfl_reg_cond *conds, int n, int64_t since_ms, int seconds,
                             const char *name)
{
    for (;;) {
        // The conditions are alternatives, and one that holds is enough. They are read before the
        // time is tested, so even a wait whose time is over can still succeed.
        for (int i = 0; i < n; i++) {
            uint8_t v;
            // An unreadable register ends nothing: a loader may stop answering for a while during
            // a reload.
            if (xf_l_get_reg(xfl, conds[i].reg, &v) != 0)
                continue;
            v &= conds[i].mask;
            // The mask is applied first. For {XFL_REG_CTRL, 0x08, 0} a control value of 0x14 gives
            // 0 and ends the wait, while 0x18 gives 0x08 and does not.
            if (conds[i].value == -1 ? v != 0 : v == conds[i].value)
                return 0;
        }
        if (const int over = xfl_wait_over(xfl, since_ms, seconds); over != 0) {
            if (over < 0 && name && seconds)
                sbmlog(LOG_ERR, nullptr, "XFL loader %s: No response from %s\n", name, "xf_l_wait_for_regs");
            return over;
        }
        clock_sleep_ms(XFL_POLL_PAUSE_MS);
    }
}

// Starts a reload at most once and then waits for it over as many calls as needed; reload_since_ms
// is 0 when none is awaited. `begin` failing leaves it 0, so the next call asks again.
int xf_l_reload_wait(xfl_loc *xfl, int (*begin)(xfl_loc *), const xfl_reg_cond *over, int n)
{
    const int64_t now = clock_monotonic_ms();
    // A reload whose waits stopped long ago was given up by its caller: this
    // call asks its own.
    if (xfl->reload_since_ms != 0 && now - xfl->reload_seen_ms >= XFL_RELOAD_WAIT_S * XFL_MS_PER_S)
        xfl->reload_since_ms = 0;
    if (xfl->reload_since_ms == 0) {
        if (int rc = begin(xfl); rc != 0)
            return rc;
        xfl->reload_since_ms = now;
    }
    const int rc = xf_l_wait_for_regs_since(xfl, over, n, xfl->reload_since_ms, XFL_RELOAD_WAIT_S, "reload fpga");
    // Noted after each wait, so the test above measures the gap between calls and not the age of
    // the reload. Last seen at 20 s and called again at 125 s, the gap is 105 s and a new reload
    // is asked for.
    xfl->reload_seen_ms = clock_monotonic_ms();
    if (rc != S3AN_BUSY)
        xfl->reload_since_ms = 0;
    return rc;
}

// Sends a page again only when the status check rejects it. A failed or busy send returns at once,
// and trying that again is left to the caller.
int xf_l_page_attempts(xfl_loc *xfl, const char *name, int (*attempt)(xfl_loc *, const xfl_page *),
                       const xfl_page *p)
{
    int rc = -1;
    for (int tries_left = XFL_PAGE_TRIES - 1; tries_left >= 0; tries_left--) {
        if (const int sent = attempt(xfl, p); sent != 0)
            return sent == S3AN_BUSY ? sent : -1;
        rc = xfl->ops.check_status(xfl, 1, 1);
        if (rc == 0)
            return 0;
        sbmlog(LOG_WARNING, nullptr, "%s: %d tries left: check status errors\n", name, tries_left);
        // The flash must be idle before the page is sent again; this is the quiet wait of at most
        // 1 s.
        if (const int ready = xf_l_wait_for_flash(xfl, 0, nullptr); ready != 0) {
            if (ready == S3AN_BUSY)
                return ready;
            sbmlog(LOG_WARNING, nullptr, "%s: flash not ready for retry\n", name);
            return -1;
        }
    }
    return rc;
}

// Returns len when the image is nothing but filler, so a caller must compare the result with len
// before using it as an index.
uint32_t xf_l_skip_filler(const uint8_t *image, uint32_t len)
{
    uint32_t i = 0;
    while (i < len && image[i] == 0xFF)
        i++;
    return i;
}

// ---- detection -------------------------------------------------------------------------

int xf_l_detect_loader(xfl_loc *xfl)
{
    uint8_t id;
    // A loader that does not answer keeps its former type, whereas one answering with an unknown
    // ID is set to XFL_NONE below.
    if (xf_l_get_reg(xfl, XFL_REG_ID, &id) != 0)
        return -1;
    if (id == XFL_ID_SERIAL)
        return sl_hw_setup(xfl);
    if (id != XFL_ID_PARALLEL) {
        xfl->type = XFL_NONE;
        return -1;
    }
    uint8_t id2, id3, last;
    // The first ID alone is not enough: both further registers must hold the same ID. The xfl_loc
    // is filled in only after all the reads, so a failure here leaves it unchanged.
    if (xf_l_get_reg(xfl, XFL_REG_ID2, &id2) != 0 || xf_l_get_reg(xfl, XFL_REG_ID3, &id3) != 0 ||
        id2 != XFL_ID_PARALLEL || id3 != XFL_ID_PARALLEL)
        return -1;
    if (xf_l_get_reg(xfl, XFL_REG_LAST, &last) != 0)
        return -1;
    xfl_set_parallel(xfl);
    return 0;
}

// ---- regions ---------------------------------------------------------------------------

void xf_l_alloc_data(xfl_region *r, uint32_t size)
{
    // malloc(0) may return null, which the assertion would take for exhausted memory. The old
    // r->data is overwritten without being freed, and the address is left as it is.
    r->data = static_cast<uint8_t *>(malloc(size ? size : 1));
    SB_ASSERT_SRC_TEXT(SRC, r->data, "r->data");
    r->size = size;
    r->in = r->data;
    r->out = r->data;
}

// `in` stays at the start, so the 0xFF bytes do not count as bytes to write until the caller moves
// it.
void alloc_data_fill_region_one(xfl_region *r, uint32_t size)
{
    xf_l_alloc_data(r, size);
    memset(r->data, 0xFF, size);
}

// The address is kept. As the pointer is cleared, freeing the region twice does no harm.
void xf_l_free_data(xfl_region *r)
{
    free(r->data);
    r->size = 0;
    r->data = nullptr;
    r->in = nullptr;
    r->out = nullptr;
}

void xfl_region_at(xfl_region *r, uint32_t sector, uint32_t page, uint32_t byte)
{
    *r = {};
    r->addr[XFL_ADDR_BYTE] = static_cast<uint8_t>(byte);
    r->addr[XFL_ADDR_PAGE] = static_cast<uint8_t>(page);
    r->addr[XFL_ADDR_SECTOR] = static_cast<uint8_t>(sector);
}

// A sector has 256 pages, so the page byte wraps exactly at its end: sector 2, page 0xFF becomes
// sector 3, page 0.
void xf_l_inc_hi(xfl_region *r)
{
    if (++r->addr[XFL_ADDR_PAGE] == 0)
        r->addr[XFL_ADDR_SECTOR]++;
}

// Sets the address once, then sends page after page until `out` reaches `in`. The target should be
// erased beforehand, since programming flash can clear bits but not set them. An empty region
// stops the program.
int xf_l_write_region(xfl_loc *xfl, xfl_region *r)
{
    SB_ASSERT_SRC_TEXT(SRC, r->in - r->out > 0, "tot_len>0");
    uint8_t *const start = r->out;
    int rc = xfl->ops.set_address(xfl, r->addr);
    while (rc == 0 && r->out < r->in)
        rc = xfl_write_next_page(xfl, r, XFL_REGION_TRIES);
    // A call again writes the region from its address.
    if (rc == S3AN_BUSY)
        r->out = start;
    return rc;
}

// Sends one page and neither sets nor advances the flash address, which is up to the caller. When
// it is busy, the same call sends the same page again.
int xf_l_dnload_write_chunk(xfl_loc *xfl, xfl_region *r)
{
    SB_ASSERT_SRC_TEXT(SRC, r->in - r->out >= 0, "left>=0");
    // `in` must stay below the end of the buffer, so a region filled to its last byte stops the
    // program; alloc_data_fill_region_file leaves that room.
    SB_ASSERT_SRC_TEXT(SRC, r->in < r->data + r->size, "r->in < r->data + r->size");
    return xfl_write_next_page(xfl, r, 1);
}

// erase_from holds the first sector plus 1, so that 0 can mean no range even for sector 0. For
// sectors 2-6, busy at sector 4 leaves erase_from 3 and erased 2, and the next call starts at 2 +
// 2 = 4.
int xf_l_erase_sector_range(xfl_loc *xfl, uint32_t first, uint32_t count)
{
    SB_ASSERT_SRC_TEXT(SRC, count, "nsectors");
    // A range a call left busy goes on at the sector it reached.
    if (xfl->erase_from != first + 1)
        xfl->erased = 0;
    xfl->erase_from = first + 1;
    for (uint32_t s = first + xfl->erased; s < first + count; s++) {
        const int rc = xfl->ops.erase_one_sector(xfl, s);
        if (rc == S3AN_BUSY)
            return rc;
        if (rc != 0) {
            xfl->erase_from = xfl->erased = 0;
            sbmlog(LOG_ERR, nullptr, "Erase sector %d failed\n", static_cast<int>(s));
            return -1;
        }
        xfl->erased++;
    }
    // Without this reset a later erase of the same range would skip its sectors. With the parallel
    // loader the last erase may still be running at this point.
    xfl->erase_from = xfl->erased = 0;
    return 0;
}

// ---- control record, mark byte, metadata ---------------------------------------------------

int xf_l_primary_sectors(xfl_loc *xfl, int primary, uint32_t *pri, uint32_t *bck)
{
    if (primary == 1) {
        *pri = xfl->bank1_sector;
        *bck = xfl->bank2_sector;
        sbmlog(LOG_DEBUG, nullptr, "swap banks: pri=1, bck=2\n");
    } else if (primary == 2) {
        *pri = xfl->bank2_sector;
        *bck = xfl->bank1_sector;
        sbmlog(LOG_DEBUG, nullptr, "swap banks: pri=2, bck=1\n");
    } else {
        // *pri and *bck are left unset, so the result must be tested before they are used.
        return -1;
    }
    return 0;
}

// Runs the stages erase, write and metadata in order. Each advances ctrl_stage only on success, so
// one call may pass through all of them, and a later call enters at the stage that was reached.
// `rec` is read only when no rewrite is under way, `rows` only in the metadata stage, where
// rows[0] must be bank 1.
int xf_l_write_control(xfl_loc *xfl, const nv_bank_info *rows, const uint8_t *rec, uint32_t len)
{
    // A rewrite that a busy flash cut short goes on with its own record:
    // once erased, the sector names no primary until it is written.  One
    // that failed is tried again no sooner than its retry time.
    if (xfl->ctrl_stage != XFL_CTRL_NONE && xfl->left_failed && clock_monotonic_ms() < xfl->left_retry_ms)
        return -1;
    if (xfl->ctrl_stage == XFL_CTRL_NONE) {
        SB_ASSERT_SRC_TEXT(SRC, len <= sizeof xfl->ctrl_rec, "len <= sizeof ctrl_rec");
        // Copied because the rewrite may outlast the call, while xf_l_update_control builds the
        // record on its stack.
        memcpy(xfl->ctrl_rec, rec, len);
        xfl->ctrl_len = len;
        xfl->ctrl_stage = XFL_CTRL_ERASE;
        // A reload still awaited was of the old record.
        xfl->reload_since_ms = 0;
    }
    int rc = 0;
    if (xfl->ctrl_stage == XFL_CTRL_ERASE) {
        // A control sector that could not be erased or written names no
        // primary that is on the flash: the caller must not record one.
        rc = xfl->ops.erase_sector_range(xfl, XFL_CONTROL_SECTOR, 1);
        if (rc == 0)
            xfl->ctrl_stage = XFL_CTRL_WRITE;
    }
    if (rc == 0 && xfl->ctrl_stage == XFL_CTRL_WRITE) {
        xfl_region r;
        xfl_region_of(&r, XFL_CONTROL_SECTOR, 0, xfl->ctrl_rec, xfl->ctrl_len);
        rc = xfl->ops.write_region(xfl, &r);
        // Freed whatever the outcome, busy included, since a later call builds the region again
        // from ctrl_rec.
        xf_l_free_data(&r);
        if (rc == 0)
            xfl->ctrl_stage = XFL_CTRL_META;
        else if (rc != S3AN_BUSY)
            sbmlog(LOG_DEBUG, nullptr, "write to control sector failed\n");
    }
    if (rc == 0 && xfl->ctrl_stage == XFL_CTRL_META) {
        // The erase took the mark byte and bank 1's metadata with it.
        uint32_t status = rows[0].Status;
        if (status == NV_BANK_PRIMARY || status == NV_BANK_BACKUP) {
            sbmlog(LOG_DEBUG, nullptr, "restoring metadata for bank 1\n");
            rc = write_metadata(xfl, &rows[0]);
        } else {
            sbmlog(LOG_DEBUG, nullptr, "leaving bank 1 metadata blank (status = %d)\n", static_cast<int>(status));
        }
    }
    if (rc == S3AN_BUSY)
        return rc;
    // Past the erase a failure leaves the rewrite owed with its record:
    // dropped, the sector would stay blank and the next start find no
    // primary.  The element's polls write it.
    if (rc != 0 && xfl->ctrl_stage != XFL_CTRL_ERASE) {
        // Until the retry time is reached, the test at the top turns calls away with -1 before
        // they touch the flash.
        xfl->left_failed = 1;
        xfl->left_retry_ms = clock_monotonic_ms() + S3AN_STUCK_RETRY_MS;
        return -1;
    }
    // Reached after success and after a failed erase. In the latter case the stored record is
    // given up, and the next call must bring one.
    xfl->ctrl_stage = XFL_CTRL_NONE;
    return rc != 0 ? -1 : 0;
}

// With the parallel loader 0xE4 gives bank 1 and 0x4E bank 2; an erased 0xFF matches neither and
// gives -1.
int xf_l_get_primary_loc(xfl_loc *xfl, uint8_t byte)
{
    if (byte == xfl->bank1_sel)
        return 1;
    if (byte == xfl->bank2_sel)
        return 2;
    sbmlog(LOG_DEBUG, nullptr, "Error found while reading the pri byte\n");
    return -1;
}

int xf_l_read_dirty_byte(xfl_loc *xfl, uint8_t *byte)
{
    xfl_region r;
    xfl_region_at(&r, XFL_CONTROL_SECTOR, XFL_MARK_PAGE, 0);
    xf_l_alloc_data(&r, 1);
    int rc = xfl->ops.read_region(xfl, &r);
    // *byte is written only on success; after busy or failure it keeps what the caller had there.
    if (rc == 0)
        *byte = r.data[0];
    xf_l_free_data(&r);
    return rc;
}

int xf_l_mark_dirty_byte(xfl_loc *xfl, int bank)
{
    uint8_t mark;
    int rc = xf_l_read_dirty_byte(xfl, &mark);
    if (rc != 0)
        return rc;
    sbmlog(LOG_DEBUG, nullptr, "MARK DIRTY - data was %02x\n", mark);
    // Tested before the shift below, which a bank of 0 would make a shift by -1.
    if (bank != 1 && bank != 2) {
        sbmlog(LOG_DEBUG, nullptr, "MARK DIRTY - Bank:%d doesn't exist\n", bank);
        return -1;
    }
    // One bit per bank, cleared when marked: from 0xFF, bank 1 gives 0xFE, and bank 2 after it
    // 0xFC. Clearing bits needs no erase, and repeating the call after busy gives the same byte.
    // The marks go away when the control sector is erased.
    mark = static_cast<uint8_t>(mark & ~(1u << (bank - 1)));
    sbmlog(LOG_DEBUG, nullptr, "MARK DIRTY - bank=%x, data=%x\n", static_cast<unsigned>(bank), mark);
    xfl_region r;
    xfl_region_of(&r, XFL_CONTROL_SECTOR, XFL_MARK_PAGE, &mark, 1);
    rc = xfl->ops.write_region(xfl, &r);
    xf_l_free_data(&r);
    if (rc != 0 && rc != S3AN_BUSY) {
        sbmlog(LOG_DEBUG, nullptr, "write dirty byte failed\n");
        return -1;
    }
    return rc;
}

int xf_l_build_metadata(const nv_bank_info *row, uint8_t rec[XFL_META_SIZE])
{
    // The extra 16 bytes hold three newlines, eight hex digits and the NUL, 12 in all, so the text
    // is not cut. The precisions below keep the reads inside fields that may lack a NUL.
    char text[sizeof row->Descr + sizeof row->Version + 16];
    int n = snprintf(text, sizeof text, "%.*s\n%.*s\n%08x\n", static_cast<int>(sizeof row->Descr), row->Descr,
                     static_cast<int>(sizeof row->Version), row->Version, static_cast<unsigned>(row->Cksum));
    if (n < 0 || static_cast<uint32_t>(n) > XFL_META_TEXT_MAX)
        return -1;
    memset(rec, 0xFF, XFL_META_SIZE);
    memcpy(rec, text, static_cast<size_t>(n));
    // The text is followed by 0, its sum and 0. For "a\n1\n0000002a\n" the text has 13 bytes, so
    // these land at 13, 14 and 15 and the result is 16. xf_l_parse_metadata expects exactly this
    // layout.
    rec[n] = 0;
    rec[n + 1] = xfl_sum8(rec, static_cast<size_t>(n));
    rec[n + 2] = 0;
    return n + 3;
}

int xf_l_parse_metadata(const uint8_t rec[XFL_META_SIZE], nv_bank_info *row)
{
    // An erased record begins with 0xFF and ends here. So does one with an empty description, as
    // it begins with a newline.
    if (!isprint(rec[0])) {
        sbmlog(LOG_DEBUG, nullptr, "no readable data in meta buffer\n");
        return -1;
    }
    uint32_t line_end[XFL_META_LINES] = {};
    int lines = 0;
    uint8_t sum = 0;
    uint32_t i = 0;
    // Sums the text, newlines included, and stops just after the third one, so `i` then points at
    // the first check byte. For "a\n1\n0000002a\n" the line ends are 1, 3 and 12, and `i` is 13.
    for (; i < XFL_META_SCAN && rec[i] && lines < XFL_META_LINES; i++) {
        sum = static_cast<uint8_t>(sum + rec[i]);
        if (rec[i] == '\n')
            line_end[lines++] = i;
    }
    // A third line ending at the scan's last byte leaves no room for the
    // check bytes in the record.
    if (lines < XFL_META_LINES || i + 3 > XFL_META_SIZE) {
        sbmlog(LOG_ERR, nullptr, "couldn't parse meta data\n");
        return -1;
    }
    if (rec[i] != 0 || rec[i + 1] != sum || rec[i + 2] != 0) {
        sbmlog(LOG_ERR, nullptr, "meta csum 0x00%02x00!=0x%02x%02x%02x\n", sum, rec[i], rec[i + 1], rec[i + 2]);
        return -1;
    }
    const char *text = reinterpret_cast<const char *>(rec);
    // Nothing has been stored in the row up to here, so a record that fails a check leaves it as
    // it was. Bank and Status are not set here at all.
    uint32_t version = line_end[0] + 1, cksum = line_end[1] + 1;
    snprintf(row->Descr, sizeof row->Descr, "%.*s", static_cast<int>(line_end[0]), text);
    snprintf(row->Version, sizeof row->Version, "%.*s", static_cast<int>(line_end[1] - version), text + version);
    char hex[XFL_META_SIZE];
    snprintf(hex, sizeof hex, "%.*s", static_cast<int>(line_end[2] - cksum), text + cksum);
    row->Cksum = static_cast<uint32_t>(strtoul(hex, nullptr, 16));
    return 0;
}

int write_metadata(xfl_loc *xfl, const nv_bank_info *row)
{
    if (row->Bank != 1 && row->Bank != 2) {
        sbmlog(LOG_ERR, nullptr, "XFL loader: invalid bank %d\n", static_cast<int>(row->Bank));
        return -1;
    }
    // Bank 1's metadata shares the control sector, which is why xf_l_write_control has to write it
    // again after its erase.
    uint32_t sector = row->Bank == 1 ? XFL_CONTROL_SECTOR : XFL_BANK2_META_SECTOR;
    uint8_t rec[XFL_META_SIZE];
    int len = xf_l_build_metadata(row, rec);
    if (len < 0) {
        sbmlog(LOG_ERR, nullptr, "Sorry, metadata is too large!\n");
        return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "writing \"%s\" ver \"%s\" (%zd bytes) meta to %d:%02x%02x\n", row->Descr, row->Version,
           static_cast<ssize_t>(len), static_cast<int>(sector), XFL_META_PAGE, 0);
    xfl_region r;
    xfl_region_of(&r, sector, XFL_META_PAGE, rec, sizeof rec);
    int rc = xfl->ops.write_region(xfl, &r);
    xf_l_free_data(&r);
    return rc;
}

int read_metadata(xfl_loc *xfl, nv_bank_info *row, int bank)
{
    memset(row, 0, sizeof *row);
    row->Bank = static_cast<uint32_t>(bank);
    // Stays in place on success too; deciding between primary and backup needs the control record,
    // which is not read here.
    row->Status = NV_BANK_INVALID;
    if (bank != 1 && bank != 2) {
        sbmlog(LOG_ERR, nullptr, "XFL loader: invalid bank %d\n", bank);
        return -1;
    }
    xfl_region r;
    xfl_region_at(&r, bank == 1 ? XFL_CONTROL_SECTOR : XFL_BANK2_META_SECTOR, XFL_META_PAGE, 0);
    xf_l_alloc_data(&r, XFL_META_SIZE);
    int rc = xfl->ops.read_region(xfl, &r);
    if (rc != 0) {
        xf_l_free_data(&r);
        if (rc == S3AN_BUSY)
            return rc;
        sbmlog(LOG_ERR, nullptr, "Failed to read metadata for bank %d\n", bank);
        return -1;
    }
    rc = xf_l_parse_metadata(r.data, row);
    xf_l_free_data(&r);
    if (rc != 0) {
        sbmlog(LOG_INFO, nullptr, "Bank %d is blank\n", bank);
        // A damaged record gets this status as well as a blank one, since the parser answers -1
        // for both.
        row->Status = NV_BANK_ERASED;
        return -1;
    }
    return 0;
}

// ---- download ----------------------------------------------------------------------------

int xf_l_dnload_set_param(xfl_region *r, xfl_loc *xfl, int bank)
{
    // Comes before anything is changed, so on busy or timeout the region keeps its data.
    if (int rc = xf_l_wait_for_flash(xfl, XFL_FLASH_WAIT_S, "xf_l_dnload_set_param"); rc != 0)
        return rc;
    // Must come before the region is cleared, or its buffer would be lost. The address set below
    // survives xf_l_alloc_data, so the file is loaded after this call, not before.
    xf_l_free_data(r);
    *r = {};
    if (bank != 1 && bank != 2) {
        sbmlog(LOG_ERR, nullptr, "Bank:%d doesn't exist\n", bank);
        return -1;
    }
    uint32_t sector = bank == 1 ? xfl->bank1_sector : xfl->bank2_sector;
    r->addr[XFL_ADDR_SECTOR] = static_cast<uint8_t>(sector);
    sbmlog(LOG_DEBUG, nullptr, "%s: ready to write to bank %d (sector %d)\n", "xf_l_dnload_set_param", bank,
           static_cast<int>(sector));
    return 0;
}

int alloc_data_fill_region_file(xfl_loc *xfl, xfl_region *r, const char *path)
{
    uint32_t max = xfl->image_bytes;
    if (max <= 1) {
        sbmlog(LOG_ERR, nullptr, "Sorry, can't write zero bytes to flash!\n");
        return -1;
    }
    rev_file *f = rev_open(path, XFL_IMAGE_MEMBER);
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "Can't open file: %s", XFL_IMAGE_MEMBER);
        return -1;
    }
    xf_l_alloc_data(r, max);
    // One byte of the buffer is held back for the checksum appended below.
    int n = rev_read(f, r->data, static_cast<int>(max - 1));
    rev_close(f);
    if (n < 1) {
        xf_l_free_data(r);
        sbmlog(LOG_ERR, nullptr, "Error reading file: %s\n", XFL_IMAGE_MEMBER);
        return -1;
    }
    // A read that fills the whole room may have left part of the file unread, so it is refused.
    // With 0x50000 = 327680 bytes the largest image accepted is 327678; with its sum it takes
    // 327679, which keeps `in` below the buffer's end.
    if (static_cast<uint32_t>(n) >= max - 1) {
        xf_l_free_data(r);
        sbmlog(LOG_ERR, nullptr, "Sorry, file is too large!\n");
        return -1;
    }
    uint32_t len = static_cast<uint32_t>(n);
    // Must run before the sum is taken, because it may reverse the bits of each byte and the sum
    // has to match what is written.
    if (xfl->ops.check_image(xfl, r->data, len) != 0) {
        xf_l_free_data(r);
        sbmlog(LOG_DEBUG, nullptr, "this doesn't look like a valid FPGA image!\n");
        return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: got %d/%d bytes\n", XFL_IMAGE_MEMBER, n, static_cast<int>(max - 1));
    r->in = r->data + len;
    *r->in++ = xfl_sum8(r->data, len);
    r->out = r->data;
    return 0;
}

// The sum modulo 256: 0xF0 + 0x20 = 0x110 gives 0x10. Page sums, metadata and the image's last
// byte all use it, so changing it makes metadata already on the flash unreadable.
uint8_t xfl_sum8(const uint8_t *bytes, size_t len)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < len; i++)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

void swap_file(uint8_t *bytes, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++)
        bytes[i] = bit_swap(bytes[i]);
}
