// The xfl loader: a small loader FPGA on a carrier-card chassis or slot
// that keeps the main FPGA's image in a two-bank flash and boots it from the
// bank its control sector names primary.
//
// xfl-flash-parallel.cpp drives the parallel-flash loader and holds the flash
// primitives both loaders share (regions, mark byte, bank metadata, image
// loading); xfl-flash-serial.cpp drives the serial-flash loader, which
// passes SPI flash commands; firmware-xfl.cpp is the loader kind that the
// chassis and slot drivers plug in.  Every register access goes through
// i2c_read / i2c_write on the bus path the element's driver opened.
//
// Threads: poller thread only, with the element's connection open.
#pragma once

#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/s3an-flash.h"

#include <cstddef>
#include <cstdint>

struct element;

// ---- flash layout ----------------------------------------------------------------

constexpr uint32_t XFL_SECTOR_SIZE = 0x10000;
constexpr uint32_t XFL_PAGE_SIZE = 256;
constexpr uint32_t XFL_CONTROL_SECTOR = 0;    // control record at offset 0
constexpr uint32_t XFL_MARK_PAGE = 1;         // mark byte: sector 0, offset 0x100
constexpr uint32_t XFL_META_PAGE = 2;         // metadata: offset 0x200
constexpr uint32_t XFL_BANK2_META_SECTOR = 1; // bank 1's metadata is in sector 0
constexpr uint32_t XFL_META_SIZE = 64;
constexpr uint32_t XFL_META_TEXT_MAX = 61;    // characters of "%s\n%s\n%08x\n"
constexpr uint32_t XFL_SERIAL_CONTROL_SIZE = 10;
constexpr uint8_t XFL_MARK_CLEAN = 0xFF;      // no bank under rewrite

// xfl_loc.ctrl_stage: what a control sector rewrite does next.
enum : uint32_t {
    XFL_CTRL_NONE = 0,
    XFL_CTRL_ERASE = 1,
    XFL_CTRL_WRITE = 2,
    XFL_CTRL_META = 3,  // bank 1's metadata back
};

// xfl_loc.type
enum : uint32_t {
    XFL_NONE = 0,
    XFL_PARALLEL = 1,
    XFL_SERIAL = 2,
};

// I2C addresses of the loader's registers: they also tell chassis from slot.
constexpr uint32_t XFL_CHASSIS_ADDR = 0x21;
constexpr uint32_t XFL_SLOT_ADDR = 0x22;

// A stretch of flash with its data.  The buffer holds `size` bytes; bytes
// between `out` and `in` are still to be written, a read appends at `in`.
struct xfl_region {
    uint8_t addr[3];  // byte in page, page, sector
    uint32_t size;
    uint8_t *data;    // owned (malloc), xf_l_free_data frees it
    uint8_t *in;
    uint8_t *out;
};

constexpr int XFL_ADDR_BYTE = 0;
constexpr int XFL_ADDR_PAGE = 1;
constexpr int XFL_ADDR_SECTOR = 2;

struct xfl_loc;

// The operation slots a loader's detection fills.  Each answers 0 or -1
// unless said otherwise.
struct xfl_ops {
    // Non-zero while the flash is busy.
    int (*read_ctrl)(xfl_loc *xfl);
    // Reads `size` bytes of the region's buffer from its address, at `in`.
    int (*read_region)(xfl_loc *xfl, xfl_region *r);
    // Writes the bytes from `out` to `in` at the region's address.
    int (*write_region)(xfl_loc *xfl, xfl_region *r);
    // Writes one page (len <= 256 bytes) at byte `offset` of the loaded page.
    int (*write_page)(xfl_loc *xfl, const uint8_t *data, uint32_t len, uint32_t offset);
    // Rewrites the control record for a primary bank (1 or 2); flag 1: the
    // serial record takes the last image length.
    int (*update_control)(xfl_loc *xfl, nv_bank_info *rows, int primary, int flag);
    // Reads and clears the error registers: 0, or the loader's error result.
    int (*check_status)(xfl_loc *xfl, int sector_check, int report);
    int (*set_address)(xfl_loc *xfl, const uint8_t *addr);
    int (*erase_one_sector)(xfl_loc *xfl, uint32_t sector);
    int (*erase_sector_range)(xfl_loc *xfl, uint32_t first, uint32_t count);
    int (*reload_fpga_by_loc)(xfl_loc *xfl);
    int (*load_failed_action)(xfl_loc *xfl);
    // Corrects the bit order of an image in place; always 0.
    int (*check_image)(xfl_loc *xfl, uint8_t *image, uint32_t len);
};

// The kind data of an element's Loader.  The download's buffer is its own:
// the Loader's kind_free releases it when freeLoader frees the record.
struct xfl_loc {
    uint32_t type;           // XFL_NONE, XFL_PARALLEL, XFL_SERIAL
    uint32_t sectors;        // 64 KiB sectors of the flash
    uint32_t bank1_sector;   // first sector of each image bank
    uint32_t bank2_sector;
    uint32_t bank1_sel;      // control byte that makes bank 1 primary
    uint32_t bank2_sel;
    uint32_t image_sectors;  // sectors erased for one image
    uint32_t image_bytes;    // download buffer; an image is 1 to image_bytes - 2 bytes
    uint32_t reg_addr;       // XFL_CHASSIS_ADDR or XFL_SLOT_ADDR
    uint32_t page_addr;      // I2C address of page writes
    uint32_t buf_size;       // largest page-buffer write
    xfl_ops ops;
    uint32_t step;           // next download step, 0-7
    uint32_t image_len;      // of the last image written, 0 before any
    uint32_t image_bank;     // the bank it was written to
    xfl_region region;       // of the download
    nv_bank_info banks[2];   // Bank 1 and Bank 2
    uint32_t primary;        // 1 or 2
    uint32_t erase_count;    // sectors the download erases from its bank's first, set at step 0
    // Busy waits give up at this monotonic time (ms) with S3AN_BUSY, what
    // they wait for still running; 0: only their own bounds end them.
    int64_t wait_until_ms;
    int32_t busy;            // a wait gave up on a busy loader, busy since busy_since_ms
    int64_t busy_since_ms;
    uint32_t erasing;        // sector + 1 of a serial erase started and not seen ended, 0 none
    uint32_t erase_from;     // first sector + 1 of the range being erased, 0 none
    uint32_t erased;         // its sectors erased so far
    int64_t reload_since_ms; // a reload asked and not seen ended, 0 none
    int64_t reload_seen_ms;  // the last wait for it
    uint32_t ctrl_stage;     // of a control sector rewrite that goes on, 0 none
    uint32_t ctrl_len;
    uint8_t ctrl_rec[XFL_SERIAL_CONTROL_SIZE];
    uint32_t part;           // parts of the present download step done
    uint32_t unread;         // the plug-in met a busy flash: the banks are still to be read
    // The mark byte could not be read (said once): the rows stay as they
    // were, no download or swap, the mark read again at mark_retry_ms.
    uint32_t mark_unreadable;
    int64_t mark_retry_ms;
    // A swap or control rewrite left under way by a stop, or a rewrite
    // that failed past its erase, is owed (said once); after a failed try
    // it is tried again at left_retry_ms.
    uint32_t left_said;
    uint32_t left_failed;
    int64_t left_retry_ms;
    uint32_t swap_to;        // the primary a swap under way makes, 0 none
    uint32_t swap_written;   // its control record is written
    uint32_t addr_pending;   // the write step's next address is still to be loaded
};

// ---- the parallel loader and the shared primitives (xfl-flash-parallel.cpp) ----

// Detects the loader at xfl->reg_addr and fills the geometry and the
// operation slots (a serial loader through sl_hw_setup): 0, or -1.
int xf_l_detect_loader(xfl_loc *xfl);
// One register byte: 0, or -1 unless exactly one byte moved.
int xf_l_get_reg(xfl_loc *xfl, uint32_t reg, uint8_t *byte);
int xf_l_set_reg(xfl_loc *xfl, uint32_t reg, uint8_t value);
// One page-buffer write of len <= buf_size bytes at register `offset` of the
// page address: 0, or -1 unless all bytes moved.
int xf_l_pem_write(xfl_loc *xfl, const uint8_t *data, uint32_t len, uint32_t offset);
// Waits up to `seconds` (0: one) for read_ctrl to read 0: 0, or -1 (logged
// when seconds and name are given), or S3AN_BUSY at wait_until_ms.  A flash
// still busy then stays marked busy: the bound counts on across calls.
//
// Every operation that waits answers S3AN_BUSY the same way, with nothing
// of its own done that a call again would do twice.
int xf_l_wait_for_flash(xfl_loc *xfl, int seconds, const char *name);

// A condition of xf_l_wait_for_regs: the masked register equals `value`,
// or with value -1 has any bit of the mask set.
struct xfl_reg_cond {
    uint32_t reg;
    uint8_t mask;
    int value;
};
int xf_l_wait_for_regs(xfl_loc *xfl, const xfl_reg_cond *conds, int n, int seconds, const char *name);
// The same for a wait that began at since_ms (monotonic), the loader's busy
// mark left alone.
int xf_l_wait_for_regs_since(xfl_loc *xfl, const xfl_reg_cond *conds, int n, int64_t since_ms, int seconds,
                             const char *name);
// Asks the FPGA's reload unless one asked lately still runs, then waits for
// it: 0 or -1 once it ended, S3AN_BUSY while it still runs at wait_until_ms.
// begin asks it; nullptr when no reload is ever asked of a loader busy
// with one.
int xf_l_reload_wait(xfl_loc *xfl, int (*begin)(xfl_loc *), const xfl_reg_cond *over, int n);

// A page on its way to the flash.
struct xfl_page {
    const uint8_t *data;
    uint32_t len;
    uint32_t offset;  // in the page
    uint8_t sum;      // 8-bit sum of the data
};
// The two attempts of a page write: `attempt` sends (0, or -1 which ends
// the write), then the status is checked; between the attempts the flash
// must be ready within the present second.  0, -1, or the last check's
// result.
int xf_l_page_attempts(xfl_loc *xfl, const char *name, int (*attempt)(xfl_loc *, const xfl_page *),
                       const xfl_page *p);
// The index of an image's first byte after its 0xFF filler.
uint32_t xf_l_skip_filler(const uint8_t *image, uint32_t len);
int xf_l_erase_sector_range(xfl_loc *xfl, uint32_t first, uint32_t count);
// Writes a region page by page (each padded with 0xFF), each page tried
// once more on failure; the address is loaded once.
int xf_l_write_region(xfl_loc *xfl, xfl_region *r);

// Regions.  xf_l_alloc_data stops the program when memory is short.
void xf_l_alloc_data(xfl_region *r, uint32_t size);
void alloc_data_fill_region_one(xfl_region *r, uint32_t size);
void xf_l_free_data(xfl_region *r);
void xfl_region_at(xfl_region *r, uint32_t sector, uint32_t page, uint32_t byte);
// Advances the region's address by one page, carrying into the sector.
void xf_l_inc_hi(xfl_region *r);

int xf_l_read_dirty_byte(xfl_loc *xfl, uint8_t *byte);
int xf_l_mark_dirty_byte(xfl_loc *xfl, int bank);
// The bank's row from its metadata: 0, or -1 (Status 1 on a failed read, 4
// on a blank or unreadable record).
int read_metadata(xfl_loc *xfl, nv_bank_info *row, int bank);
// The metadata record of row->Bank: 0, or -1.
int write_metadata(xfl_loc *xfl, const nv_bank_info *row);
// Builds the 64-byte record of a row into rec: its length up to the
// second NUL, or -1 when the text is longer than XFL_META_TEXT_MAX.
int xf_l_build_metadata(const nv_bank_info *row, uint8_t rec[XFL_META_SIZE]);
// Reads a record from the flash into the row's Descr, Version and Cksum:
// 0, or -1 (logged) for a blank or unreadable record.
int xf_l_parse_metadata(const uint8_t rec[XFL_META_SIZE], nv_bank_info *row);
// The first sectors of the primary and the backup bank for primary 1 or 2
// (logged): 0, or -1 for another primary.
int xf_l_primary_sectors(xfl_loc *xfl, int primary, uint32_t *pri, uint32_t *bck);
// Erases sector 0, writes the control record there and restores bank 1's
// metadata when its row is valid: 0, or -1.  A failure after the erase
// keeps the rewrite owed (ctrl_stage, left_failed), tried again from
// left_retry_ms on.
int xf_l_write_control(xfl_loc *xfl, const nv_bank_info *rows, const uint8_t *rec, uint32_t len);
// The primary bank the control byte names: 1, 2, or -1.
int xf_l_get_primary_loc(xfl_loc *xfl, uint8_t byte);
// Prepares the download region for a bank: 0, or -1.
int xf_l_dnload_set_param(xfl_region *r, xfl_loc *xfl, int bank);
// Loads "fpga.bin" of the package at path and its sum byte: 0, or -1.
int alloc_data_fill_region_file(xfl_loc *xfl, xfl_region *r, const char *path);
// Writes the next page of the download: 0, or -1.
int xf_l_dnload_write_chunk(xfl_loc *xfl, xfl_region *r);
// The 8-bit sum of len bytes.
uint8_t xfl_sum8(const uint8_t *bytes, size_t len);
// Reverses the bit order of every byte.
void swap_file(uint8_t *bytes, uint32_t len);

// ---- the serial loader (xfl-flash-serial.cpp) -------------------------------------

// Fills the serial geometry and operation slots: 0.
int sl_hw_setup(xfl_loc *xfl);
// Sets the flash's block-protect bits: 0, or -1.
int sl_set_block_protect_bits(xfl_loc *xfl, int bp);
// Takes the bank sectors and selectors from a control byte whose nibbles
// name them: 1 when they were taken, 0 when the byte names no usable
// layout (sector 1 or below, bank 2 not above bank 1, or an image area
// past the last sector).
int sl_banks_from_selector(xfl_loc *xfl, uint8_t byte);

// ---- the loader kind (firmware-xfl.cpp) ----------------------------------------------

// The loader session of an element's xfl loader: none without a loader or
// with a loader of another kind.
xfl_loc *xfl_of(element *elem);
// Creates the element's Loader and detects its loader: 0, -1 (neither
// chassis nor slot, or the banks cannot be read), -95 (no loader).
int xf_l_plugin(element *elem);
int xf_l_dnload(element *elem);
// The element's poll of its loader: the banks a busy flash kept the plug-in
// from reading, then a step of the loader state machine.
int xf_l_poll(element *elem);
int xf_l_swap_banks(element *elem);
int xf_l_reload(element *elem);
// ElementOps members 19, 24 and 27.
int xf_l_get_nvarea_banks(element *elem, int32_t *count, int get_op);
int xf_l_set_nvarea(element *elem, int32_t bank, int set_op);
int xf_l_get_nv_area_info(element *elem, nv_bank_info *rows, int n);
// The primary bank, or -1 without loader or kind data.
int xf_l_get_primary_bank(element *elem);
// 1 or 2 for the bank whose Version matches (without case), 0 for none, -1
// without loader or kind data.
int xf_l_match_active_version(element *elem, const char *version);
