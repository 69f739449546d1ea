// Bus access: I2C, SPI, FPGA register and FPGA interrupt requests routed
// through one interchangeable bus driver under cross-process bus locks.
#pragma once

#include "libhearth/timing.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// ---- requests ------------------------------------------------------------------

// i2c_cmd flags
constexpr uint32_t I2C_F_WRITE = 0x1;
constexpr uint32_t I2C_F_TOGGLE_SCL = 0x2;
constexpr uint32_t I2C_F_OFFSET = 0x4;
constexpr uint32_t I2C_F_SPEED_MASK = 0xF0;
constexpr uint32_t I2C_F_100 = 0x10;
constexpr uint32_t I2C_F_400 = 0x20;
constexpr uint32_t I2C_F_800 = 0x30;
constexpr uint32_t I2C_F_25 = 0x40;
constexpr uint32_t I2C_F_16B_ADDR = 0x100;
constexpr uint32_t I2C_F_DEBUG = 0x200;
constexpr uint32_t I2C_F_NO_STRETCH = 0x400;
constexpr uint32_t I2C_F_AUTO_STOP = 0x800;
constexpr uint32_t I2C_F_CRC = 0x4000;
constexpr uint32_t I2C_F_CRC_MAX_MASK = 0x70000;
constexpr uint32_t I2C_F_CRC_MAX_SHIFT = 16;

constexpr uint32_t TARGET_UNKNOWN = 0;
constexpr uint32_t TARGET_BACKPLANE = 1;
constexpr uint32_t TARGET_RTC = 2;
constexpr uint32_t TARGET_SFP1 = 3;
constexpr uint32_t TARGET_SFP2 = 4;
constexpr uint32_t TARGET_PROXY = 5;
constexpr uint32_t TARGET_FPGA = 6;
constexpr uint32_t TARGET_COUNT = 7;

struct i2c_cmd {
    uint32_t flags;
    uint32_t dev;     // 7-bit address
    int32_t offset;   // -1: none
    uint32_t len;
    uint32_t target;
    uint8_t *data;
};

constexpr uint32_t SPI_F_WRITE = 0x1;
constexpr uint32_t SPI_F_PAUSE_POLL = 0x1000;
constexpr uint32_t SPI_F_RESUME_POLL = 0x2000;

struct spi_cmd {
    uint32_t chip;
    uint32_t flags;
    uint32_t address;
    uint32_t len;
    uint8_t *data;
};

// fpga_cmd flags: write bit, access width (bytes << 4), operation
constexpr uint32_t FPGA_F_WRITE = 0x1;
constexpr uint32_t FPGA_F_W8 = 0x10;
constexpr uint32_t FPGA_F_W16 = 0x20;
constexpr uint32_t FPGA_F_W32 = 0x40;
constexpr uint32_t FPGA_OP_MASK = 0xF000;
constexpr uint32_t FPGA_OP_XFER = 0x0000;
constexpr uint32_t FPGA_OP_RMW = 0x1000;
constexpr uint32_t FPGA_OP_POLL = 0x2000;

// FPGA list error codes (low 16 bits of (~index << 16) | code)
constexpr uint32_t FPGA_E_UNSUPPORTED = 0xFFFF;
constexpr uint32_t FPGA_E_SIZE = 0xFFFE;
constexpr uint32_t FPGA_E_RANGE = 0xFFFD;
constexpr uint32_t FPGA_E_LEN_ALIGN = 0xFFFC;
constexpr uint32_t FPGA_E_BASE_ALIGN = 0xFFFB;
constexpr uint32_t FPGA_E_NONE = 0x0000;

struct fpga_cmd {
    uint32_t flags;
    uint32_t address;  // byte offset in the window
    uint32_t len;
    uint8_t *data;     // bytes, or a read-modify / poll block
};

// Poll block: 20 bytes, big-endian fields.
constexpr uint16_t FPGA_POLL_CLEAR = 0, FPGA_POLL_SET = 1, FPGA_POLL_EQUAL = 2;
constexpr uint32_t FPGA_POLL_BLOCK = 20;
constexpr uint32_t FPGA_POLL_MAX = 1024;

struct fpga_poll {
    uint16_t mode;
    uint16_t count;
    uint32_t tries;  // out
    uint32_t mask;
    uint32_t value;
    uint32_t last;   // out
};

void fpga_poll_pack(const fpga_poll *p, uint8_t block[FPGA_POLL_BLOCK]);
void fpga_poll_unpack(const uint8_t block[FPGA_POLL_BLOCK], fpga_poll *p);
// Read-modify block: clear mask, set bits, old value, new value; each
// width bytes, big-endian.
void fpga_rmw_pack(uint8_t *block, unsigned width, uint32_t clear, uint32_t set);
void fpga_rmw_unpack(const uint8_t *block, unsigned width, uint32_t *old_value, uint32_t *new_value);

struct irq_cmd {
    int32_t timeout;  // ms, -1 for ever
    uint32_t mask;    // bit n = FPGA interrupt line n
};

// ---- drivers -------------------------------------------------------------------

struct i2c_driver {
    const char *name;
    int (*access)(i2c_cmd *cmd);
    int (*spi)(spi_cmd *cmd);
    int (*fpga)(fpga_cmd *cmds, int count);
    int (*slot)(void);
    int (*probe)(void);
    void (*fini)(void);
    char *(*version)(char *buf, size_t size);
    int (*irq)(irq_cmd *cmd);  // may be null
};

extern const i2c_driver i2c_fpga_driver;
extern const i2c_driver i2c_stub_driver;

// Appends one line per command to the sbuf.
struct sbuf;
void show_fpga_cmd(sbuf *sb, const fpga_cmd *cmds, int count);

// ---- front end -----------------------------------------------------------------

constexpr int BUS_SEM_SPI = 0;
constexpr int BUS_SEM_I2C = 1;
constexpr int BUS_SEM_FPGA = 2;
constexpr int BUS_SEM_COUNT = 3;
constexpr uint32_t BUS_SEM_PROJECT = 0xF3AB471Du;

int i2c_probe(const i2c_driver *const *list);
int i2c_access(i2c_cmd *cmd);
int i2c_write(uint32_t dev, int32_t offset, uint8_t *data, uint32_t len);
int i2c_read(uint32_t dev, int32_t offset, uint8_t *data, uint32_t len);
int spi_access(spi_cmd *cmd);
void spi_lock(void);
void spi_unlock(void);
int fpga_access_mult(fpga_cmd *cmds, int count);
int irq_access(irq_cmd *cmd);
int i2c_slot(void);
char *i2c_version(char *buf, size_t size);
void i2c_reserve(void);
void i2c_release(void);
void i2c_assert(void);
void i2c_fini(void);

// The active driver (null before i2c_probe) and the semaphore set id.
const i2c_driver *i2c_active_driver(void);
int i2c_sem_id(void);
// The key of the bus semaphore set this process takes: the board's; in
// simulation the user's, or with a bridge address (IBRIDGE_HOST) the one of
// the simulated chassis there, so that programs on one chassis exclude each
// other and programs on different chassis never wait for each other.  -1
// when the board's key cannot be made.
key_t bus_sem_key(void);

// Access timing.
extern stat_rec i2c_read_time, i2c_write_time, spi_read_time, spi_write_time;
extern stat_rec fpga_read_time, fpga_write_time, fpga_atomic_time;
