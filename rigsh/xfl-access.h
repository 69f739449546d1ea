// rigsh's slot loader (xfl) access layer: the loader FPGA's registers on the
// module's I2C bus, its flash commands, page reads and writes through the
// 256-byte PEM window, sector erase, the flash geometry and the two copies
// of the control area that name the code zone the loader loads.
//
// Every command builds an xfl_slot, then runs its body through xfl_command:
// a register failure or a protocol error prints on standard error and
// abandons the body, and the command answers 0.  Other failures answer -1
// and print on standard output.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

constexpr uint32_t XFL_PEM_DEV = 0x58;
constexpr uint32_t XFL_EEPROM_DEV = 0x54;
constexpr int XFL_MAX_SLOT = 16;
constexpr int XFL_PAGE = 256;
constexpr int XFL_CTRL_AREA = 11;
constexpr uint8_t XFL_LOADER_ID = 0xFD;

// Loader registers (decimal, as the messages print them).
enum : int {
    XFL_REG_CTRL = 0,          // bit 0 PEM enable, bit 1 run the loader
    XFL_REG_EEPROM_GATE = 3,   // 1 while the ID EEPROM is read
    XFL_REG_ID = 64,
    XFL_REG_REGIONS = 128,     // then 129 + 3i sectors, 130 + 3i size unit
    XFL_REG_FLASH_CTRL = 195,
    XFL_REG_CMD_STATUS = 196,
    XFL_REG_LEAVE = 197,
    XFL_REG_CSUM = 199,
    XFL_REG_BYTE = 200,
    XFL_REG_PAGE = 201,
    XFL_REG_SECTOR = 202,
    XFL_REG_RDATA = 204,
    XFL_REG_ERR1 = 205,
    XFL_REG_ERR2 = 206,
    XFL_REG_STAT_CTRL = 207,
    XFL_REG_HANG = 209,
    XFL_REG_STRAPS = 210,
    XFL_REG_PING = 253,
    XFL_REG_VERSION = 254,
    XFL_REG_VERSION2 = 255,
};

// Flash command codes (low nibble of 195).
enum : int {
    XFL_CMD_ERASE_CHIP = 0,
    XFL_CMD_ERASE_SECTOR = 1,
    XFL_CMD_WRITE_EN = 2,
    XFL_CMD_WRITE_DIS = 3,
    XFL_CMD_WRITE_SR = 4,
    XFL_CMD_READ_SR = 5,
    XFL_CMD_READ = 6,
};

constexpr uint8_t XFL_FCTRL_WRITING = 0x20, XFL_FCTRL_READ_READY = 0x40, XFL_FCTRL_INIT = 0x80;
constexpr uint8_t XFL_STATUS_ERASING = 0x02;
constexpr uint8_t XFL_CTRL_SUM_BAD = 0x01, XFL_CTRL_RELOAD = 0x20, XFL_CTRL_NO_DONE = 0x80;

// One command on one slot.  Geometry fields are -1 until detect_flash.
struct xfl_slot {
    uint32_t dev = 0;
    uint32_t pem_dev = XFL_PEM_DEV;
    int parallel = -1;
    int num_regions = -1;
    int max_sectors = -1;
    int sector_size = -1;
    int sectors_per_region = -1;
    int control_sector[2] = {-1, -1};
    int code_sector[4] = {-1, -1, -1, -1};
};

// An address in the flash and the buffer read there or written there.
struct flash_region {
    uint8_t byte = 0;
    uint8_t page = 0;
    uint8_t sector = 0;
    int32_t size = 0;
    std::vector<uint8_t> data;
};

// The 11 bytes at the start of each control sector.
enum : int {
    FC_PRIMARY = 0,
    FC_SECONDARY = 1,
    FC_FLASH_TYPE = 2,
    FC_FPGA_TYPE = 3,
    FC_REAL_SIZE = 4,  // 24-bit big-endian
    FC_P1_SIZE = 7,    // 24-bit big-endian
    FC_CSUM = 10,
};
using fc_control_area = std::array<uint8_t, XFL_CTRL_AREA>;
constexpr int32_t FC_MAX_SIZE = 0xFFFFFF;

// ---- the command frame ------------------------------------------------------------

// 0 for slots 0-16; else "invalid slot number!" and -1.
int xfl_slot_init(xfl_slot *s, int slot);

// Thrown by an abandon; never leaves rigsh's xfl files.
struct xfl_abandoned {};

// Prints on standard error and abandons the command.
[[noreturn]] void xfl_abandon(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Runs a command's body: its answer, or 0 when it was abandoned.
template <class Body>
int xfl_command(Body &&body)
{
    try {
        return body();
    } catch (const xfl_abandoned &) {
        fflush(stdout);
        return 0;
    }
}

// ---- registers ----------------------------------------------------------------------

void set_reg(xfl_slot *s, int reg, uint8_t value);
uint8_t get_reg(xfl_slot *s, int reg);
// Writes back what it reads (clearing write-one-to-clear bits): the value read.
uint8_t clear_reg(xfl_slot *s, int reg);
void set_address(xfl_slot *s, const flash_region *r);
void get_address(xfl_slot *s, flash_region *r);

bool in_loader(xfl_slot *s);
int switch_to_loader(xfl_slot *s);
void set_pem_enable(xfl_slot *s, int on, int *old);

// ---- waits, commands and status -------------------------------------------------------

// 0 once (value & mask) == wanted (or != 0 for wanted -1), -1 after limit_ms.
int wait_for_reg(xfl_slot *s, int reg, uint8_t mask, int wanted, int limit_ms, const char *label);
void wait_cmd_done(xfl_slot *s, const char *label);
void send_cmd(xfl_slot *s, int code);
int set_write_protect(xfl_slot *s, int on);
int check_fctrl(xfl_slot *s, int verbose);
int check_status(xfl_slot *s, int check_sector_csum, int verbose);
void clear_status(xfl_slot *s);
const char *strify_cmd(int code);

// ---- flash --------------------------------------------------------------------------

int pem_write(xfl_slot *s, uint8_t csum, const uint8_t *data, int len);
int pem_read(xfl_slot *s, flash_region *r);
int write_region(xfl_slot *s, const flash_region *r);
void verify_address(xfl_slot *s, const flash_region *expected);
int erase_sector(xfl_slot *s, int n);
int erase_sector_range(xfl_slot *s, int first, int count);
int erase_region(xfl_slot *s, const flash_region *r);
void inc_page(const xfl_slot *s, flash_region *r);

int detect_flash(xfl_slot *s, int verbose);
// The sector count of the flash in the slot as the last detect found it, or
// detected now (reads only): the count, or -1 when the slot has no loader
// flash to detect.  A new shell forgets them all.
int xfl_flash_sectors(int slot);
void xfl_forget_flashes(void);
int detect_loader(xfl_slot *s);

// ---- control area -------------------------------------------------------------------

int read_control_area(xfl_slot *s, fc_control_area *out);
int write_control_area(xfl_slot *s, fc_control_area *area);
void print_control_area(const fc_control_area *area);
// 0 when usable; else prints why (name: "primary", "secondary") and -1.
int check_control_area(const fc_control_area *area, const char *name);
int set_sizes(fc_control_area *area, const char *path);

// "%d.0x%02x%02x" into r's address: 0, or -1 for an address outside the flash's range.
int parse_flash_address(const char *text, flash_region *r);

// ---- sums and buffers -----------------------------------------------------------------

uint8_t csum_bytes(const uint8_t *data, int n);
uint8_t csum_page(const uint8_t *data, int len);
int alloc_data(flash_region *r, int32_t size);
void free_data(flash_region *r);
int alloc_zero_data(flash_region *r, int32_t size);
int alloc_increment_data(flash_region *r, int32_t size);
int alloc_random_data(flash_region *r, int32_t size);
