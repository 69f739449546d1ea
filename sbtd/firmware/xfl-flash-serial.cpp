// The serial-flash xfl loader: it passes SPI flash commands to a flash of
// 64 KiB sectors and shows the flash's 256-byte page buffer through a
// 128-byte register window.  Everything else is the parallel loader's.
#include "sbtd/firmware/xfl.h"

#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

namespace {

// Registers of the serial loader.
constexpr uint32_t SL_REG_HALF = 2;      // page-buffer half shown in the window
constexpr uint32_t SL_REG_STATUS = 3;
constexpr uint32_t SL_REG_SPI_CMD = 4;
constexpr uint32_t SL_REG_FLASH_STATUS = 5;
constexpr uint32_t SL_REG_WRITE_STATUS = 6;
constexpr uint32_t SL_REG_READ_COUNT = 7;  // 0 means 256
constexpr uint32_t SL_REG_ADDR_BYTE = 8;
constexpr uint32_t SL_REG_ADDR_PAGE = 9;
constexpr uint32_t SL_REG_ADDR_SECTOR = 10;
// Registers 128 to 255 map onto half of the page buffer: bytes 0 to 127 with SL_REG_HALF at 0,
// bytes 128 to 255 with it at 1.
constexpr uint32_t SL_REG_WINDOW = 128;
constexpr uint32_t SL_WINDOW_SIZE = 128;

constexpr uint8_t SL_STATUS_ERROR = 0x01;
constexpr uint8_t SL_STATUS_LOAD_ERROR = 0x02;
constexpr uint8_t SL_STATUS_CLEAR_MASK = 0x03;
// Written to start a reload, and read back as set while one is still running.
constexpr uint8_t SL_STATUS_RELOAD = 0x80;
constexpr uint8_t SL_FLASH_WIP = 0x01;

// SPI flash commands.
constexpr uint8_t SPI_WRITE_ENABLE = 0x06;
constexpr uint8_t SPI_WRITE_DISABLE = 0x04;
constexpr uint8_t SPI_WRITE_STATUS = 0x01;
constexpr uint8_t SPI_READ_STATUS = 0x05;
constexpr uint8_t SPI_READ = 0x03;
constexpr uint8_t SPI_PAGE_PROGRAM = 0x02;
constexpr uint8_t SPI_SECTOR_ERASE = 0xD8;

constexpr uint8_t SL_BP_SHIFT = 2;   // block-protect bits of the flash status
constexpr uint8_t SL_BP_MASK = 0xFC;

// Geometry: selector = other bank's sector * 16 + own bank's sector.
constexpr uint32_t SL_CHASSIS_SECTORS = 14;
// Sectors 0 to 15 are as many as one selector nibble can name.
constexpr uint32_t SL_SLOT_SECTORS = 16;
constexpr uint32_t SL_BANK1 = 2;
constexpr uint32_t SL_CHASSIS_BANK2 = 8;
constexpr uint32_t SL_SLOT_BANK2 = 9;
constexpr uint32_t SL_NIBBLE = 16;
constexpr uint32_t SL_FIRST_IMAGE_SECTOR = 2;  // below: control record and metadata
constexpr uint32_t SL_BUF_SIZE = 128;

constexpr uint32_t SL_LEN_WIDTH = 3;
// Byte 0 of the record is the selector. Three-byte lengths follow, lowest byte first, at bytes 1
// to 3, 4 to 6 and 7 to 9.
constexpr uint32_t SL_LEN_PRIMARY = 1;  // offsets of the control record's lengths
constexpr uint32_t SL_LEN_BANK1 = 4;
constexpr uint32_t SL_LEN_BANK2 = 7;

constexpr int SL_FLASH_WAIT_S = 5;
// A failed load's reload is asked and waited for this long (ms) at most:
// its end is the loader's own.
constexpr int64_t SL_FAILED_RELOAD_MS = 1000;

int sl_spi(xfl_loc *xfl, uint8_t cmd)
{
    return xf_l_set_reg(xfl, SL_REG_SPI_CMD, cmd);
}

// Returns 1 while the flash is busy, 0 when it is idle and -1 if a register access fails. The SPI
// command has to come first, since it is what fetches the status that the register then shows.
int sl_read_ctrl(xfl_loc *xfl)
{
    uint8_t v;
    if (sl_spi(xfl, SPI_READ_STATUS) != 0 || xf_l_get_reg(xfl, SL_REG_FLASH_STATUS, &v) != 0)
        return -1;
    return v & SL_FLASH_WIP;
}

int sl_set_address(xfl_loc *xfl, const uint8_t *addr)
{
    if (xf_l_set_reg(xfl, SL_REG_ADDR_BYTE, addr[XFL_ADDR_BYTE]) != 0 ||
        xf_l_set_reg(xfl, SL_REG_ADDR_PAGE, addr[XFL_ADDR_PAGE]) != 0 ||
        xf_l_set_reg(xfl, SL_REG_ADDR_SECTOR, addr[XFL_ADDR_SECTOR]) != 0)
        return -1;
    return 0;
}

// Returns -1 if the register can't be accessed, else 0 for no error, 1 for a general error, 2 for
// a load error and 3 for both. With first_only set, a load error is left out of the result, though
// its bit is still written back.
int sl_check_status(xfl_loc *xfl, int first_only, int report)
{
    uint8_t v;
    // Only the error bits just seen are written back. Masking out the reload bit matters, because
    // writing that bit would start a reload.
    if (xf_l_get_reg(xfl, SL_REG_STATUS, &v) != 0 || xf_l_set_reg(xfl, SL_REG_STATUS, v & SL_STATUS_CLEAR_MASK) != 0)
        return -1;
    if (first_only)
        return v & SL_STATUS_ERROR;
    int rv = v & SL_STATUS_ERROR;
    if (v & SL_STATUS_LOAD_ERROR) {
        rv += 2;
        if (report)
            sbmlog(LOG_DEBUG, nullptr, "SL ERROR: Loading Error!\n");
    }
    if (rv && report)
        sbmlog(LOG_ERR, nullptr, "SL Check status - error found! rv=%x\n", static_cast<unsigned>(rv));
    return rv;
}

// May return S3AN_BUSY, in which case the caller has to call again with the same sector to see the
// erase through.
int sl_erase_one_sector(xfl_loc *xfl, uint32_t sector)
{
    // An erase a call left running is waited for, never started again: a
    // slow erase would otherwise start anew at every call.
    if (xfl->erasing != sector + 1) {
        if (int rc = xf_l_wait_for_flash(xfl, SL_FLASH_WAIT_S, "sl_erase_one_sector"); rc != 0)
            return rc;
        const uint8_t addr[3] = {0, 0, static_cast<uint8_t>(sector)};
        if (sl_set_address(xfl, addr) != 0 || sl_spi(xfl, SPI_WRITE_ENABLE) != 0 ||
            sl_spi(xfl, SPI_SECTOR_ERASE) != 0)
            return -1;
        // Stored as sector + 1 so that 0 can mean that no erase is under way, even for sector 0.
        xfl->erasing = sector + 1;
    }
    const int rc = xf_l_wait_for_flash(xfl, SL_FLASH_WAIT_S, "sl_erase_one_sector");
    if (rc == S3AN_BUSY)
        return rc;
    // The wait ended, well or badly, so a later call for this sector starts a new erase.
    xfl->erasing = 0;
    if (rc != 0)
        return -1;
    return xfl->ops.check_status(xfl, 0, 1) != 0 ? -1 : 0;
}

// The page buffer keeps the data: each attempt only programs it again.
int sl_program(xfl_loc *xfl, const xfl_page *)
{
    // SPI flash drops its write enable after each program, so every attempt has to send it again.
    return sl_spi(xfl, SPI_WRITE_ENABLE) == 0 && sl_spi(xfl, SPI_PAGE_PROGRAM) == 0 ? 0 : -1;
}

// The offset is within the 256-byte page buffer, and offset + len must not pass its end, as only
// two halves can be selected. No flash address is set here. The flash is waited for before the
// buffer is touched, so a busy result means that nothing was written.
int sl_write_to_pem(xfl_loc *xfl, const uint8_t *data, uint32_t len, uint32_t offset)
{
    if (int rc = xf_l_wait_for_flash(xfl, SL_FLASH_WAIT_S, "sl_write_to_pem"); rc != 0)
        return rc;
    for (uint32_t done = 0; done < len;) {
        uint32_t at = offset + done;
        uint32_t in_half = at % SL_WINDOW_SIZE;
        // A piece stops at the end of the current half. With offset 100 and len 100, the first
        // piece is 28 bytes at register 228 in half 0, the second 72 bytes at register 128 in half
        // 1.
        uint32_t n = std::min(len - done, SL_WINDOW_SIZE - in_half);
        if (xf_l_set_reg(xfl, SL_REG_HALF, at >= SL_WINDOW_SIZE ? 1 : 0) != 0 ||
            xf_l_pem_write(xfl, data + done, n, SL_REG_WINDOW + in_half) != 0)
            return -1;
        done += n;
    }
    const xfl_page p = {data, len, offset, 0};
    return xf_l_page_attempts(xfl, "sl_write_to_pem", sl_program, &p);
}

// Fills the region from r->in to the end of its data, one page buffer at a time. r->in moves on
// with each piece read, so after a failure it stands behind the last good piece. r->addr stays at
// the start, because only the local copy is stepped.
int sl_read_region(xfl_loc *xfl, xfl_region *r)
{
    uint8_t addr[3];
    memcpy(addr, r->addr, sizeof addr);
    uint32_t size = static_cast<uint32_t>(r->data + r->size - r->in);
    if (sl_set_address(xfl, addr) != 0)
        return -1;
    while (r->in < r->data + r->size) {
        uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(r->data + r->size - r->in), XFL_PAGE_SIZE);
        // The count register is one byte wide, so a full page of 256 is sent as 0. A 300-byte
        // region is read as counts 0 and 44.
        if (xf_l_set_reg(xfl, SL_REG_READ_COUNT, static_cast<uint8_t>(count % XFL_PAGE_SIZE)) != 0 ||
            sl_spi(xfl, SPI_READ) != 0)
            return -1;
        for (uint32_t done = 0; done < count;) {
            uint32_t in_half = done % SL_WINDOW_SIZE;
            uint32_t n = std::min(count - done, SL_WINDOW_SIZE - in_half);
            if (xf_l_set_reg(xfl, SL_REG_HALF, done >= SL_WINDOW_SIZE ? 1 : 0) != 0 ||
                i2c_read(xfl->reg_addr, static_cast<int32_t>(SL_REG_WINDOW + in_half), r->in, n) !=
                    static_cast<int>(n))
                return -1;
            r->in += n;
            done += n;
        }
        // A page number wrapping from 0xFF to 0 carries into the sector, since 256 pages of 256
        // bytes make one 64 KiB sector.
        if (++addr[XFL_ADDR_PAGE] == 0)
            addr[XFL_ADDR_SECTOR]++;
        if (sl_set_address(xfl, addr) != 0)
            return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "\rread %d bytes @ #%d.0x%02x%02x: %8d -- done\n", static_cast<int>(size),
           r->addr[XFL_ADDR_SECTOR], r->addr[XFL_ADDR_PAGE], r->addr[XFL_ADDR_BYTE], 0);
    return 0;
}

int sl_reload_begin(xfl_loc *xfl)
{
    // An error still standing from earlier work stops the reload before it is asked for.
    if (xfl->ops.check_status(xfl, 0, 1) != 0)
        return -1;
    uint8_t v;
    if (xf_l_get_reg(xfl, SL_REG_STATUS, &v) != 0)
        return -1;
    if (v & SL_STATUS_RELOAD) {
        sbmlog(LOG_DEBUG, nullptr, "Loader is busy loading previous firmware");
        return -1;
    }
    return xf_l_set_reg(xfl, SL_REG_STATUS, SL_STATUS_RELOAD);
}

int sl_reload_fpga_by_loc(xfl_loc *xfl)
{
    // The reload is over once the bit set by sl_reload_begin reads 0 again.
    const xfl_reg_cond over = {SL_REG_STATUS, SL_STATUS_RELOAD, 0};
    return xf_l_reload_wait(xfl, sl_reload_begin, &over, 1);
}

// Rewrites the control record so that the given bank becomes the primary. The old record is read
// first, so the fields not changed here survive the erase. S3AN_BUSY is passed on, and other read
// failures become -1.
int sl_update_control(xfl_loc *xfl, nv_bank_info *rows, int primary, int flag)
{
    // A rewrite under way keeps the record it read before its erase.
    if (xfl->ctrl_stage != XFL_CTRL_NONE)
        return xf_l_write_control(xfl, rows, nullptr, 0);
    uint32_t pri, bck;
    if (xf_l_primary_sectors(xfl, primary, &pri, &bck) != 0)
        return -1;
    xfl_region r;
    xfl_region_at(&r, XFL_CONTROL_SECTOR, 0, 0);
    xf_l_alloc_data(&r, XFL_SERIAL_CONTROL_SIZE);
    int rc = xfl->ops.read_region(xfl, &r);
    uint8_t rec[XFL_SERIAL_CONTROL_SIZE];
    // The bytes are copied out before the region is freed, and the copy is used only if the read
    // succeeded.
    memcpy(rec, r.data, sizeof rec);
    xf_l_free_data(&r);
    if (rc != 0)
        return rc == S3AN_BUSY ? rc : -1;
    // The primary bank goes in the low nibble: primary 9 with backup 2 gives 9 + 2 * 16 = 0x29.
    rec[0] = static_cast<uint8_t>(pri + bck * SL_NIBBLE);
    if (flag == 1) {
        uint8_t *bank_len = rec + (primary == 1 ? SL_LEN_BANK1 : SL_LEN_BANK2);
        // Only the image written into the new primary bank is its length.
        if (xfl->image_len && xfl->image_bank == static_cast<uint32_t>(primary))
            put_le(bank_len, SL_LEN_WIDTH, xfl->image_len);
        // The primary length is taken from the bank's own entry, so it is right for a switch
        // without a new image too.
        put_le(rec + SL_LEN_PRIMARY, SL_LEN_WIDTH, get_le(bank_len, SL_LEN_WIDTH));
    }
    return xf_l_write_control(xfl, rows, rec, sizeof rec);
}

int sl_load_failed_action(xfl_loc *xfl)
{
    // The bound lives until the function returns and so covers the reload below, whose result is
    // ignored.
    loader_wait_bound<xfl_loc> bound(xfl, clock_monotonic_ms() + SL_FAILED_RELOAD_MS);
    xfl->ops.reload_fpga_by_loc(xfl);
    return 0;
}

// Leaves the image alone if the sync word AA 99 55 66 follows the filler, and otherwise changes it
// in place through swap_file.
int sl_check_image(xfl_loc *, uint8_t *image, uint32_t len)
{
    static constexpr uint8_t right[] = {0xAA, 0x99, 0x55, 0x66};
    // The same word with the bits of each byte reversed: 0xAA becomes 0x55, while 0x99 and 0x66
    // read the same both ways.
    static constexpr uint8_t swapped[] = {0x55, 0x99, 0xAA, 0x66};
    uint32_t i = xf_l_skip_filler(image, len);
    // Keeps both comparisons inside the image when fewer than four bytes follow the filler.
    bool room = len - i >= sizeof right;
    if (room && memcmp(image + i, right, sizeof right) == 0)
        return 0;
    if (room && memcmp(image + i, swapped, sizeof swapped) == 0)
        sbmlog(LOG_DEBUG, nullptr, "Check FPGA file results - Need TO Swap Bytes\n");
    else
        sbmlog(LOG_DEBUG, nullptr, "Check FPGA file results - Not a Xilinx file\n");
    swap_file(image, len);
    return 0;
}

// Needs bank2 above bank1, as the unsigned difference is the room for one image. Banks 2 and 8
// give selectors 0x82 and 0x28 and six sectors per image.
void sl_set_banks(xfl_loc *xfl, uint32_t bank1, uint32_t bank2)
{
    xfl->bank1_sector = bank1;
    xfl->bank2_sector = bank2;
    xfl->bank1_sel = bank2 * SL_NIBBLE + bank1;
    xfl->bank2_sel = bank1 * SL_NIBBLE + bank2;
    xfl->image_sectors = bank2 - bank1;
    xfl->image_bytes = xfl->image_sectors * XFL_SECTOR_SIZE;
}

}  // namespace

// The default banks fill the flash exactly: 8 + 6 = 14 sectors for the chassis, 9 + 7 = 16 for a
// slot.
int sl_hw_setup(xfl_loc *xfl)
{
    bool chassis = xfl->reg_addr == XFL_CHASSIS_ADDR;
    xfl->type = XFL_SERIAL;
    xfl->sectors = chassis ? SL_CHASSIS_SECTORS : SL_SLOT_SECTORS;
    sl_set_banks(xfl, SL_BANK1, chassis ? SL_CHASSIS_BANK2 : SL_SLOT_BANK2);
    // The buffer window sits among the loader's registers, so pages use the same bus address.
    xfl->page_addr = xfl->reg_addr;
    xfl->buf_size = SL_BUF_SIZE;
    xfl->ops = {
        .read_ctrl = sl_read_ctrl,
        .read_region = sl_read_region,
        .write_region = xf_l_write_region,
        .write_page = sl_write_to_pem,
        .update_control = sl_update_control,
        .check_status = sl_check_status,
        .set_address = sl_set_address,
        .erase_one_sector = sl_erase_one_sector,
        .erase_sector_range = xf_l_erase_sector_range,  // over this loader's erase_one_sector
        .reload_fpga_by_loc = sl_reload_fpga_by_loc,
        .load_failed_action = sl_load_failed_action,
        .check_image = sl_check_image,
    };
    return 0;
}

// Returns 1 if the layout was taken over, or 0 with xfl unchanged. It needs xfl->sectors to be set
// already.
int sl_banks_from_selector(xfl_loc *xfl, uint8_t byte)
{
    uint32_t lo = byte % SL_NIBBLE, hi = byte / SL_NIBBLE;
    // Either nibble order gives the same layout: 0x29 and 0x92 both mean banks 2 and 9, which fit
    // 16 sectors but not 14.
    uint32_t bank1 = std::min(lo, hi), bank2 = std::max(lo, hi);
    // The byte comes from the flash: a layout that would reach the control
    // and metadata sectors, or run past the flash, is none.
    if (bank1 < SL_FIRST_IMAGE_SECTOR || bank2 <= bank1 || bank2 + (bank2 - bank1) > xfl->sectors)
        return 0;
    sl_set_banks(xfl, bank1, bank2);
    return 1;
}

int sl_set_block_protect_bits(xfl_loc *xfl, int bp)
{
    // The two low status bits stay 0: bp 3 gives 0x0C, and bp 0 clears the protection.
    uint8_t value = static_cast<uint8_t>((bp << SL_BP_SHIFT) & SL_BP_MASK);
    // The value must be in its register before the write-status command sends it. A flash still
    // busy after the wait counts as a failure here.
    if (xf_l_set_reg(xfl, SL_REG_WRITE_STATUS, value) != 0 || sl_spi(xfl, SPI_WRITE_ENABLE) != 0 ||
        sl_spi(xfl, SPI_WRITE_STATUS) != 0 || sl_spi(xfl, SPI_WRITE_DISABLE) != 0 ||
        xf_l_wait_for_flash(xfl, SL_FLASH_WAIT_S, "sl_set_block_protect_bits") != 0) {
        sbmlog(LOG_DEBUG, nullptr, "Block Protect failed - bp_config = %x", static_cast<unsigned>(value));
        return -1;
    }
    return 0;
}
