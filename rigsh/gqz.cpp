// The gqz group, register access and dumps: the switch chip of the QZ
// switch module behind the module's indirect access registers (0xD1 command
// and status, 0xD2-0xD3 address, 0xD4-0xD7 data out, 0xD8-0xDB data in),
// its PHYs through the switch's MII block (block 3, register 1), the access
// histories, the port counters of the FPGA's counter engine (0xAA-0xB3),
// the start-up register sequence, the register dumps, the VLAN table walks,
// the FPGA's VLAN clearing and the register tests.
//
// Every module register moves one byte at a time through i2cr_byte and
// i2cw_byte; a failed transfer prints their line and the sequence goes on,
// as a bench operator expects of a dump.
#include "rigsh/gqz.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/timing.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

gqz_ring gqz_written;
gqz_ring gqz_read;

namespace {

// Module registers of the indirect access.
constexpr int GQZ_REG_CMD = 0xD1;
constexpr uint8_t GQZ_STATUS_BUSY = 0x02;     // the access still runs
constexpr uint8_t GQZ_STATUS_RUNNING = 0x80;  // an access was started and may still run
constexpr uint8_t GQZ_GO = 0x01;              // with nothing else: a write
constexpr int GQZ_REG_ADDR_LOW = 0xD2;        // register bits 6-0 in bits 7-1
constexpr int GQZ_REG_ADDR_HIGH = 0xD3;       // block << 5 | sub << 1 | register bit 7
constexpr int GQZ_BLOCK_SHIFT = 5, GQZ_SUB_SHIFT = 1, GQZ_REG_HIGH_SHIFT = 7;
constexpr uint32_t GQZ_BLOCK_MAX = 7, GQZ_SUB_MAX = 0x0F, GQZ_REG_MAX = 0xFF;
constexpr int GQZ_REG_WDATA = 0xD4;           // 0xD4-0xD7, bits 7-0 first
constexpr int GQZ_REG_RDATA = 0xD8;           // 0xD8-0xDB, likewise
constexpr int GQZ_BUSY_POLLS = 300;           // 200 us apart: 60 ms
constexpr unsigned GQZ_BUSY_PAUSE_US = 200;

// The FPGA's counter engine.
constexpr int GQZ_REG_CNT_CTRL = 0xAA;
constexpr uint8_t GQZ_CNT_LATCH = 0x40, GQZ_CNT_READY = 0x80, GQZ_CNT_IDLE = 0x00;
constexpr int GQZ_REG_CNT_SELECT = 0xAB;      // counter << 3 | port
constexpr int GQZ_CNT_SELECT_SHIFT = 3;
constexpr int GQZ_REG_CNT_DATA = 0xAC;        // 0xAC-0xB3, least significant first
constexpr int GQZ_CNT_BYTES = 8;
constexpr int GQZ_CNT_POLLS = 500;            // reads without a pause
constexpr int GQZ_COUNTERS = 8;
constexpr int GQZ_CNT_WHOLE_A = 0, GQZ_CNT_WHOLE_B = 4;  // the others count in 1/256
constexpr int GQZ_CNT_SHIFT = 8;

// The switch chip.
constexpr uint32_t GQZ_PORTS = 8;             // block 1, sub-block p
constexpr uint32_t GQZ_MAC_BLOCK = 1;
constexpr uint32_t GQZ_MAC_STATS_FIRST = 0x50, GQZ_MAC_STATS_LAST = 0x57;
constexpr uint32_t GQZ_PHY_BLOCK = 3, GQZ_PHY_REG = 1;
constexpr uint32_t GQZ_PHY_SUB_INTERNAL = 0, GQZ_PHY_SUB_EXTERNAL = 1;
constexpr uint32_t GQZ_MII_READ = 1u << 26;
constexpr int GQZ_MII_ADDR_SHIFT = 21, GQZ_MII_REG_SHIFT = 16;
constexpr uint32_t GQZ_MII_FIELD = 0x1F;
constexpr uint32_t GQZ_PHY_REGS = 0x20;
constexpr uint32_t GQZ_PHY_EXT_FIRST = 4, GQZ_PHY_EXT_LAST = 5;

// The devid of the commands that address a module slot.
constexpr uint32_t GQZ_DEVID_MIN = 0x20, GQZ_DEVID_MAX = 0x2F;

constexpr const char *GQZ_MR_USAGE = "usage: gqzmr devid block subblock reg_addr";
constexpr const char *GQZ_MW_USAGE =
    "usage: gqzmw devid block subblock reg_addr data[31:24] data[23:16] data[15:8] data[7:0]";
constexpr const char *GQZ_PHY_READ_USAGE = "usage: %s devid phy_addr phy_reg\n";
constexpr const char *GQZ_PHY_WRITE_USAGE = "usage: %s devid phy_addr phy_reg data[15:8] data[7:0]\n";
constexpr const char *GQZ_PHY_USAGE = "usage: gqzphy devid phy_address (0-7)";
constexpr const char *GQZ_SW_USAGE = "usage: gqzsw devid block sub-block";
constexpr const char *GQZ_Q_USAGE = "usage: gqzq devid";
constexpr const char *GQZ_V_USAGE = "usage: gqzv devid";
constexpr const char *GQZ_CNTR_USAGE = "usage: gqzcntr devid full";
constexpr const char *GQZ_PROG_USAGE = "usage: gqzreg devid ";
constexpr const char *GQZ_SHOW_USAGE = "usage: gqz-show-regs devid";
constexpr const char *GQZ_DUMP_USAGE = "usage: gqz-dump devid";

// ---- words ----------------------------------------------------------------------------------

int gqz_usage(const char *text)
{
    printf("%s\n", text);
    printf("ALL VALUES ARE IN HEX\n");
    return -1;
}

// The PHY usages name the command word.
int gqz_usage_word(const char *format, const char *word)
{
    printf(format, word);
    printf("ALL VALUES ARE IN HEX\n");
    return -1;
}

// A whole word as a number in base no larger than max.  Text that is no
// number, or one past max, would reach the hardware as some other value.
bool gqz_number(const char *text, int base, uint32_t max, uint32_t *v)
{
    return rigsh_number(text, base, 0, max, v) == 0;
}

// devid block subblock reg_addr from argv[1]: false when a word is no
// number or past its field, which would land in the neighbouring bits.
bool gqz_reg_words(char **argv, gqz_reg *r)
{
    return gqz_hex(argv[1], RIGSH_DEVID_MAX, &r->devid) && gqz_hex(argv[2], GQZ_BLOCK_MAX, &r->block) &&
           gqz_hex(argv[3], GQZ_SUB_MAX, &r->sub) && gqz_hex(argv[4], GQZ_REG_MAX, &r->reg);
}

// The only word of the commands that take a slot's devid alone: the devid,
// or false after the usage or range text.
bool gqz_devid_only(int argc, char **argv, const char *usage, uint32_t *devid)
{
    if (argc != 2 || !gqz_hex(argv[1], UINT32_MAX, devid)) {
        gqz_usage(usage);
        return false;
    }
    return gqz_devid_ok(*devid);
}

// ---- histories ------------------------------------------------------------------------------

void gqz_ring_put(gqz_ring *ring, uint32_t size, uint32_t value)
{
    uint32_t entry = ring->cursor % size;
    ring->value[entry] = value;
    ring->cursor = entry + 1;
}

// ---- the bus ---------------------------------------------------------------------------------

// Address, data and command of one access.  0, or -1 when a byte failed.
int gqz_send(uint32_t devid, const gqz_data *data, uint32_t block, uint32_t sub, uint32_t reg, uint8_t command)
{
    uint8_t low = static_cast<uint8_t>((reg & GQZ_REG_MAX) << 1);
    uint8_t high = static_cast<uint8_t>((block & GQZ_BLOCK_MAX) << GQZ_BLOCK_SHIFT |
                                        (sub & GQZ_SUB_MAX) << GQZ_SUB_SHIFT | (reg & GQZ_REG_MAX) >> GQZ_REG_HIGH_SHIFT);
    int failed = 0;
    failed |= i2cw_byte(devid, GQZ_REG_ADDR_LOW, low);
    failed |= i2cw_byte(devid, GQZ_REG_ADDR_HIGH, high);
    for (int k = 0; k < GQZ_DATA_BYTES; k++)
        failed |= i2cw_byte(devid, GQZ_REG_WDATA + k, data->byte[k]);
    failed |= i2cw_byte(devid, GQZ_REG_CMD, command);
    return failed ? -1 : 0;
}

// ---- one access as the commands print it -----------------------------------------------------

void gqz_mr_at(uint32_t devid, uint32_t block, uint32_t sub, uint32_t reg)
{
    gqz_data d = {};
    gqz_sw_read(devid, &d, block, sub, reg, GQZ_CMD_REG);
    printf("%d %d %02X %02X%02X%02X%02X\n", static_cast<int>(block), static_cast<int>(sub), reg, d.byte[3], d.byte[2],
           d.byte[1], d.byte[0]);
    gqz_ring_put(&gqz_read, GQZ_RING_SIZE, get_le32(d.byte));
}

void gqz_mw_at(uint32_t devid, uint32_t block, uint32_t sub, uint32_t reg, uint32_t value)
{
    gqz_data d;
    put_le(d.byte, GQZ_DATA_BYTES, value);
    gqz_sw_write(devid, &d, block, sub, reg);
    gqz_ring_put(&gqz_written, GQZ_RING_SIZE, value);
}

uint32_t gqz_phy_sub(bool internal)
{
    return internal ? GQZ_PHY_SUB_INTERNAL : GQZ_PHY_SUB_EXTERNAL;
}

uint32_t gqz_mii_word(uint32_t addr, uint32_t reg)
{
    return (addr & GQZ_MII_FIELD) << GQZ_MII_ADDR_SHIFT | (reg & GQZ_MII_FIELD) << GQZ_MII_REG_SHIFT;
}

void gqz_phy_read_at(uint32_t devid, bool internal, uint32_t addr, uint32_t reg)
{
    gqz_data d;
    put_le(d.byte, GQZ_DATA_BYTES, GQZ_MII_READ | gqz_mii_word(addr, reg));
    gqz_sw_read(devid, &d, GQZ_PHY_BLOCK, gqz_phy_sub(internal), GQZ_PHY_REG, GQZ_CMD_PHY);
    printf("%d %d %02X%02X\n", static_cast<int>(addr & GQZ_MII_FIELD), static_cast<int>(reg & GQZ_MII_FIELD),
           d.byte[1], d.byte[0]);
    gqz_ring_put(&gqz_read, GQZ_PHY_RING_SIZE, static_cast<uint32_t>(d.byte[1] << 8 | d.byte[0]));
}

void gqz_phy_write_at(uint32_t devid, bool internal, uint32_t addr, uint32_t reg, uint16_t value)
{
    gqz_data d;
    put_le(d.byte, GQZ_DATA_BYTES, gqz_mii_word(addr, reg) | value);
    gqz_sw_write(devid, &d, GQZ_PHY_BLOCK, gqz_phy_sub(internal), GQZ_PHY_REG);
    gqz_ring_put(&gqz_written, GQZ_PHY_RING_SIZE, value);
}

void gqz_mr_list(uint32_t devid, uint32_t block, uint32_t sub, std::span<const uint8_t> regs)
{
    for (uint8_t reg : regs)
        gqz_mr_at(devid, block, sub, reg);
}

void gqz_mr_range(uint32_t devid, uint32_t block, uint32_t sub, uint32_t first, uint32_t last)
{
    for (uint32_t reg = first; reg <= last; reg++)
        gqz_mr_at(devid, block, sub, reg);
}

// The module's four PHYs: the internal ones of the RJ-45 ports, the
// external ones of the SFP ports.
struct gqz_phy_at {
    uint32_t addr;
    bool internal;
};
constexpr gqz_phy_at GQZ_PHYS[] = {{0, true}, {1, true}, {4, false}, {5, false}};

void gqz_phy_all_regs(uint32_t devid)
{
    for (const gqz_phy_at &p : GQZ_PHYS)
        for (uint32_t reg = 0; reg < GQZ_PHY_REGS; reg++)
            gqz_phy_read_at(devid, p.internal, p.addr, reg);
}

// ---- gqzcntr ---------------------------------------------------------------------------------

void gqz_port_stats(uint32_t devid, uint32_t port, bool full)
{
    for (uint32_t reg = GQZ_MAC_STATS_FIRST; reg <= GQZ_MAC_STATS_LAST; reg++) {
        gqz_reg r = {devid, GQZ_MAC_BLOCK, port, reg};
        uint32_t v = 0;
        gqz_reg_get(&r, &v);
        if (v || full)
            printf("block=%d subblock=%d reg=%02X %08X\n", static_cast<int>(GQZ_MAC_BLOCK), static_cast<int>(port),
                   reg, v);
    }
}

// Latches one counter and waits for it; false when it never came, the
// latch then left standing.
bool gqz_counter_latch(uint32_t devid, uint32_t port, int counter)
{
    i2cw_byte(devid, GQZ_REG_CNT_SELECT, static_cast<uint8_t>(counter << GQZ_CNT_SELECT_SHIFT | port));
    i2cw_byte(devid, GQZ_REG_CNT_CTRL, GQZ_CNT_LATCH);
    for (int poll = 0; poll < GQZ_CNT_POLLS; poll++) {
        uint8_t status = 0;
        // A module that stopped answering will not latch: one failure line is enough.
        if (i2cr_byte(devid, GQZ_REG_CNT_CTRL, &status) != 0)
            return false;
        if (status & GQZ_CNT_READY)
            return true;
    }
    return false;
}

void gqz_port_counters(uint32_t devid, uint32_t port, bool full)
{
    for (int k = 0; k < GQZ_COUNTERS; k++) {
        if (!gqz_counter_latch(devid, port, k))
            continue;
        uint8_t b[GQZ_CNT_BYTES] = {};
        for (int i = 0; i < GQZ_CNT_BYTES; i++)
            i2cr_byte(devid, GQZ_REG_CNT_DATA + i, &b[i]);
        i2cw_byte(devid, GQZ_REG_CNT_CTRL, GQZ_CNT_IDLE);
        uint64_t v = get_le32(b) | static_cast<uint64_t>(get_le32(b + 4)) << 32;
        bool nonzero = v != 0;
        if (k != GQZ_CNT_WHOLE_A && k != GQZ_CNT_WHOLE_B)
            v >>= GQZ_CNT_SHIFT;
        if (full || nonzero)
            printf("port %d cntr=%x counter=%llx\n", static_cast<int>(port), static_cast<unsigned>(k),
                   static_cast<unsigned long long>(v));
    }
}

// ---- gqz-prog-regs ---------------------------------------------------------------------------

constexpr unsigned GQZ_PROG_ROW_MS = 100;     // after every row written
constexpr unsigned GQZ_PROG_SETTLE_MS = 1000;  // before the read in place of row 20

struct gqz_prog_row {
    uint8_t block;
    uint8_t sub;
    uint8_t reg;
    uint32_t value;
    bool read;  // not written: pause, then read the register
};

constexpr gqz_prog_row gqz_write_row(uint8_t block, uint8_t sub, uint8_t reg, uint32_t value)
{
    return {block, sub, reg, value, false};
}

// The start-up sequence, rows 1-57 in order.  Rows 21-54 are PHY writes
// through the MII block.  A further row of the same table, 3 0 1
// 00 60 18 40, was never part of the sequence and stays out.
constexpr gqz_prog_row GQZ_PROG_ROWS[] = {
    gqz_write_row(7, 0, 0x01, 0x00000000),
    gqz_write_row(7, 0, 0x00, 0x81818181),
    gqz_write_row(3, 2, 0x00, 0x01010400),
    gqz_write_row(3, 2, 0x00, 0x01010401),
    gqz_write_row(3, 2, 0x00, 0x01010402),
    gqz_write_row(3, 2, 0x00, 0x01010403),
    gqz_write_row(3, 2, 0x00, 0x01010404),
    gqz_write_row(3, 2, 0x00, 0x01010405),
    gqz_write_row(3, 2, 0x00, 0x01010408),
    gqz_write_row(3, 2, 0x00, 0x01010409),
    gqz_write_row(3, 2, 0x00, 0x0101040a),
    gqz_write_row(3, 2, 0x00, 0x0101040b),
    gqz_write_row(3, 2, 0x00, 0x0101040c),
    gqz_write_row(3, 2, 0x00, 0x0101040d),
    gqz_write_row(3, 2, 0x00, 0x0101040e),
    gqz_write_row(3, 2, 0x00, 0x0101040f),
    gqz_write_row(2, 0, 0xb0, 0x00000005),
    gqz_write_row(2, 0, 0xd0, 0x00000003),
    gqz_write_row(7, 0, 0x14, 0x00000002),
    {3, 0, 0x00, 0, true},
    gqz_write_row(3, 0, 0x01, 0x001f0000),
    gqz_write_row(3, 0, 0x01, 0x00163201),
    gqz_write_row(3, 0, 0x01, 0x003f0000),
    gqz_write_row(3, 0, 0x01, 0x00363201),
    gqz_write_row(3, 0, 0x01, 0x005f0000),
    gqz_write_row(3, 0, 0x01, 0x00563201),
    gqz_write_row(3, 0, 0x01, 0x007f0000),
    gqz_write_row(3, 0, 0x01, 0x00763201),
    gqz_write_row(3, 0, 0x01, 0x009f0000),
    gqz_write_row(3, 0, 0x01, 0x00963201),
    gqz_write_row(3, 0, 0x01, 0x00bf0000),
    gqz_write_row(3, 0, 0x01, 0x00b63201),
    gqz_write_row(3, 0, 0x01, 0x00df0000),
    gqz_write_row(3, 0, 0x01, 0x00d63201),
    gqz_write_row(3, 0, 0x01, 0x00ff0000),
    gqz_write_row(3, 0, 0x01, 0x00f63201),
    gqz_write_row(3, 0, 0x01, 0x005f2a30),
    gqz_write_row(3, 0, 0x01, 0x00480212),
    gqz_write_row(3, 0, 0x01, 0x005f52b5),
    gqz_write_row(3, 0, 0x01, 0x00963201),
    gqz_write_row(3, 0, 0x01, 0x00520003),
    gqz_write_row(3, 0, 0x01, 0x0051bfa2),
    gqz_write_row(3, 0, 0x01, 0x0050968a),
    gqz_write_row(3, 0, 0x01, 0x005f2a30),
    gqz_write_row(3, 0, 0x01, 0x00480012),
    gqz_write_row(3, 0, 0x01, 0x005f0000),
    gqz_write_row(3, 0, 0x01, 0x00520048),
    gqz_write_row(3, 0, 0x01, 0x005f2a30),
    gqz_write_row(3, 0, 0x01, 0x00560240),
    gqz_write_row(3, 0, 0x01, 0x00544000),
    gqz_write_row(3, 0, 0x01, 0x005f0001),
    gqz_write_row(3, 0, 0x01, 0x00546004),
    gqz_write_row(3, 0, 0x01, 0x005f0000),
    gqz_write_row(3, 0, 0x01, 0x00563200),
    gqz_write_row(2, 0, 0x10, 0x0000000c),
    gqz_write_row(1, 2, 0x00, 0x10050444),
    gqz_write_row(1, 3, 0x00, 0x10050444),
};
static_assert(sizeof GQZ_PROG_ROWS / sizeof GQZ_PROG_ROWS[0] == 57);

// ---- register lists of the dumps -------------------------------------------------------------

constexpr uint8_t GQZ_Q_REGS[] = {0x00, 0x24, 0x6E, 0x79, 0x7A};
constexpr uint8_t GQZ_Q_SUBS[] = {0, 6, 7, 1, 2, 3};
constexpr uint32_t GQZ_GLOBAL_BLOCK = 2;

// gqzv: per port, the settings registers of block 1.
constexpr uint32_t GQZ_V_CONFIG = 0x00, GQZ_V_CONFIG_BIT = 14;
constexpr uint32_t GQZ_V_PAUSE = 0x79, GQZ_V_PAUSE_BIT_A = 7, GQZ_V_PAUSE_BIT_B = 8;
constexpr uint32_t GQZ_V_MODE = 0x6E, GQZ_V_MODE_BIT = 2;
constexpr uint32_t GQZ_V_FILTER = 0x24, GQZ_V_FILTER_MASK = 0x19;
constexpr uint8_t GQZ_V_FILTER_BY_PORT[GQZ_PORTS] = {0x19, 0x19, 0x01, 0x01, 0x19, 0x19, 0x19, 0x19};
constexpr uint32_t GQZ_V_ENABLE = 0x7A, GQZ_V_ENABLE_VALUE = 0x00000001;
constexpr uint32_t GQZ_V_PORT_MAP = 0x05, GQZ_V_PORT_MAP_VALUE = 0x000000ff;
constexpr uint32_t GQZ_V_GLOBAL = 0x03, GQZ_V_GLOBAL_BIT = 29;

constexpr uint8_t GQZ_SHOW_PORT_REGS[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x19, 0x24, 0x28};
constexpr uint8_t GQZ_SHOW_PORT_SUBS[] = {0, 1, 6, 7};
constexpr uint32_t GQZ_SYS_BLOCK = 7;
constexpr uint8_t GQZ_SYS_REGS[] = {0x00, 0x01, 0x02, 0x05, 0x13, 0x14, 0x18, 0x24, 0x2c, 0x30, 0x31, 0x34, 0x35};
constexpr uint8_t GQZ_SYS_MORE_REGS[] = {0x10, 0x11, 0x12, 0x15, 0x16, 0x17, 0x19, 0x1a, 0x1b, 0x1c};
constexpr uint32_t GQZ_MII_BLOCK_LAST_REG = 0x05, GQZ_MII_SUBS = 2, GQZ_MII_CONFIG_SUB = 2;

// gqz-dump step 2: block 1, each group over every port.
constexpr uint8_t GQZ_DUMP_PORT_A[] = {0x01};
constexpr uint8_t GQZ_DUMP_PORT_B[] = {0x00, 0x02, 0x04, 0x08, 0x0c, 0x10, 0x19, 0x28, 0x24};
constexpr uint8_t GQZ_DUMP_PORT_C[] = {0xc0, 0xc4, 0xc8, 0xd8, 0xde, 0xdf, 0xe0};
constexpr uint8_t GQZ_DUMP_PORT_D[] = {0x6e, 0x6f, 0x75, 0x60, 0x61, 0x62, 0x77, 0x79, 0x7a, 0x7b, 0x7d};
constexpr uint8_t GQZ_DUMP_PORT_E[] = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
constexpr std::span<const uint8_t> GQZ_DUMP_PORT_GROUPS[] = {GQZ_DUMP_PORT_A, GQZ_DUMP_PORT_B, GQZ_DUMP_PORT_C,
                                                             GQZ_DUMP_PORT_D, GQZ_DUMP_PORT_E};
// Step 4: block 5.
constexpr uint32_t GQZ_DUMP_B5 = 5;
constexpr uint8_t GQZ_DUMP_B5_REGS[] = {0x0c, 0x0e, 0x12, 0x13, 0x15};
// Step 5: block 4.
constexpr uint32_t GQZ_DUMP_B4 = 4;
constexpr uint8_t GQZ_DUMP_B4_FIRST[] = {0x00};
constexpr uint8_t GQZ_DUMP_B4_PAIR[] = {0x00, 0x03};
constexpr uint8_t GQZ_DUMP_B4_LAST[] = {0xff};
struct gqz_sub_list {
    uint32_t sub;
    std::span<const uint8_t> regs;
};
constexpr gqz_sub_list GQZ_DUMP_B4_LISTS[] = {{0, GQZ_DUMP_B4_FIRST}, {1, GQZ_DUMP_B4_FIRST}, {2, GQZ_DUMP_B4_FIRST},
                                              {3, GQZ_DUMP_B4_FIRST}, {4, GQZ_DUMP_B4_PAIR},  {6, GQZ_DUMP_B4_PAIR},
                                              {7, GQZ_DUMP_B4_LAST}};
// Step 6: block 2, two runs and single registers.
constexpr uint32_t GQZ_DUMP_B2_RUN1_FIRST = 0x02, GQZ_DUMP_B2_RUN1_LAST = 0x10;
constexpr uint8_t GQZ_DUMP_B2_MID[] = {0x20};
constexpr uint32_t GQZ_DUMP_B2_RUN2_FIRST = 0x30, GQZ_DUMP_B2_RUN2_LAST = 0x87;
constexpr uint8_t GQZ_DUMP_B2_TAIL[] = {0xa0, 0xb0, 0xb1, 0xc0, 0xd0, 0xe0, 0xf0};
// Step 8: the PHYs' extended registers behind the page register 0x1F.
constexpr uint32_t GQZ_PHY_PAGE = 0x1F;
constexpr uint16_t GQZ_PHY_PAGE_EXT = 0x0001, GQZ_PHY_PAGE_MAIN = 0x0000;
constexpr uint8_t GQZ_PHY_EXT_REGS[] = {0x14, 0x17, 0x18, 0x1d, 0x1e};

void gqz_dump_phy_pages(uint32_t devid)
{
    for (const gqz_phy_at &p : GQZ_PHYS)
        gqz_phy_write_at(devid, p.internal, p.addr, GQZ_PHY_PAGE, GQZ_PHY_PAGE_EXT);
    for (const gqz_phy_at &p : GQZ_PHYS)
        for (uint8_t reg : GQZ_PHY_EXT_REGS)
            gqz_phy_read_at(devid, p.internal, p.addr, reg);
    for (const gqz_phy_at &p : GQZ_PHYS)
        gqz_phy_write_at(devid, p.internal, p.addr, GQZ_PHY_PAGE, GQZ_PHY_PAGE_MAIN);
}

}  // namespace

bool gqz_hex(const char *text, uint32_t max, uint32_t *v)
{
    return gqz_number(text, 16, max, v);
}

bool gqz_devid_ok(uint32_t devid)
{
    if (devid >= GQZ_DEVID_MIN && devid <= GQZ_DEVID_MAX)
        return true;
    printf("devid must be between 0x20 and 0x2f, inclusive\n");
    return false;
}

// ---- access routines -------------------------------------------------------------------------

uint8_t gqz_wait(uint32_t devid)
{
    uint8_t status = 0;
    if (i2cr_byte(devid, GQZ_REG_CMD, &status) != 0 || !(status & GQZ_STATUS_RUNNING))
        return status;
    for (int poll = 0; poll < GQZ_BUSY_POLLS; poll++) {
        clock_sleep_us(GQZ_BUSY_PAUSE_US);
        // A bus that stopped answering has said so already.
        if (i2cr_byte(devid, GQZ_REG_CMD, &status) != 0 || !(status & GQZ_STATUS_BUSY))
            return status;
    }
    // The access goes on regardless; what it prints may be stale.
    printf("gqz: switch bus still busy (0x%02x)\n", status);
    return status;
}

int gqz_sw_read(uint32_t devid, gqz_data *data, uint32_t block, uint32_t sub, uint32_t reg, uint8_t command)
{
    gqz_wait(devid);
    int failed = gqz_send(devid, data, block, sub, reg, static_cast<uint8_t>(command | GQZ_GO));
    gqz_wait(devid);
    for (int k = GQZ_DATA_BYTES - 1; k >= 0; k--)
        failed |= i2cr_byte(devid, GQZ_REG_RDATA + k, &data->byte[k]);
    return failed ? -1 : 0;
}

int gqz_sw_write(uint32_t devid, const gqz_data *data, uint32_t block, uint32_t sub, uint32_t reg)
{
    gqz_wait(devid);
    return gqz_send(devid, data, block, sub, reg, GQZ_GO);
}

int gqz_reg_get(const gqz_reg *r, uint32_t *value)
{
    gqz_data d = {};
    int rc = gqz_sw_read(r->devid, &d, r->block, r->sub, r->reg, GQZ_CMD_REG);
    *value = get_le32(d.byte);
    return rc;
}

int gqz_reg_set(const gqz_reg *r, uint32_t value)
{
    gqz_data d;
    put_le(d.byte, GQZ_DATA_BYTES, value);
    return gqz_sw_write(r->devid, &d, r->block, r->sub, r->reg);
}

int gqz_reg_bit(const gqz_reg *r, int bit, int set)
{
    uint32_t v = 0;
    // Writing back a value that did not come would clear the other bits.
    if (gqz_reg_get(r, &v) != 0)
        return -1;
    uint32_t mask = 1u << bit;
    return gqz_reg_set(r, set ? v | mask : v & ~mask);
}

// ---- handlers --------------------------------------------------------------------------------

int gqz_mr(int argc, char **argv)
{
    gqz_reg r;
    if (argc != 5 || !gqz_reg_words(argv, &r))
        return gqz_usage(GQZ_MR_USAGE);
    gqz_mr_at(r.devid, r.block, r.sub, r.reg);
    return 0;
}

int gqz_mw(int argc, char **argv)
{
    gqz_reg r;
    uint32_t value = 0;
    // Exactly four bytes: with fewer or more, which byte goes where is a guess.
    if (argc != 9 || !gqz_reg_words(argv, &r))
        return gqz_usage(GQZ_MW_USAGE);
    for (int i = 5; i < 9; i++) {
        uint32_t byte = 0;
        if (!gqz_hex(argv[i], UINT8_MAX, &byte))
            return gqz_usage(GQZ_MW_USAGE);
        value = value << 8 | byte;
    }
    gqz_mw_at(r.devid, r.block, r.sub, r.reg, value);
    return 0;
}

// The internal and the external PHYs have a handler each.
static int gqz_phy_read(int argc, char **argv, bool internal)
{
    uint32_t devid = 0, addr = 0, reg = 0;
    if (argc != 4 || !gqz_hex(argv[1], RIGSH_DEVID_MAX, &devid) || !gqz_hex(argv[2], GQZ_MII_FIELD, &addr) ||
        !gqz_hex(argv[3], GQZ_MII_FIELD, &reg))
        return gqz_usage_word(GQZ_PHY_READ_USAGE, argv[0]);
    gqz_phy_read_at(devid, internal, addr, reg);
    return 0;
}

static int gqz_phy_write(int argc, char **argv, bool internal)
{
    uint32_t devid = 0, addr = 0, reg = 0, high = 0, low = 0;
    // A data byte past 0xFF would reach into the register and address fields.
    if ((argc != 5 && argc != 6) || !gqz_hex(argv[1], RIGSH_DEVID_MAX, &devid) ||
        !gqz_hex(argv[2], GQZ_MII_FIELD, &addr) ||
        !gqz_hex(argv[3], GQZ_MII_FIELD, &reg) || !gqz_hex(argv[4], UINT8_MAX, &high) ||
        (argc == 6 && !gqz_hex(argv[5], UINT8_MAX, &low)))
        return gqz_usage_word(GQZ_PHY_WRITE_USAGE, argv[0]);
    // One data byte is bits 7-0.
    uint16_t value = static_cast<uint16_t>(argc == 6 ? high << 8 | low : high);
    gqz_phy_write_at(devid, internal, addr, reg, value);
    return 0;
}

int gqz_ipr(int argc, char **argv)
{
    return gqz_phy_read(argc, argv, true);
}

int gqz_epr(int argc, char **argv)
{
    return gqz_phy_read(argc, argv, false);
}

int gqz_ipw(int argc, char **argv)
{
    return gqz_phy_write(argc, argv, true);
}

int gqz_epw(int argc, char **argv)
{
    return gqz_phy_write(argc, argv, false);
}

int gqz_phy(int argc, char **argv)
{
    uint32_t devid = 0, addr = 0;
    if (argc != 3 || !gqz_hex(argv[1], UINT32_MAX, &devid) || !gqz_hex(argv[2], GQZ_MII_FIELD, &addr))
        return gqz_usage(GQZ_PHY_USAGE);
    if (!gqz_devid_ok(devid))
        return -1;
    bool internal = addr < GQZ_PHY_EXT_FIRST || addr > GQZ_PHY_EXT_LAST;
    for (uint32_t reg = 0; reg < GQZ_PHY_REGS; reg++)
        gqz_phy_read_at(devid, internal, addr, reg);
    return 0;
}

int gqz_sw(int argc, char **argv)
{
    uint32_t devid = 0, block = 0, sub = 0;
    if (argc != 4 || !gqz_hex(argv[1], UINT32_MAX, &devid) || !gqz_hex(argv[2], GQZ_BLOCK_MAX, &block) ||
        !gqz_hex(argv[3], GQZ_SUB_MAX, &sub))
        return gqz_usage(GQZ_SW_USAGE);
    if (!gqz_devid_ok(devid))
        return -1;
    gqz_mr_range(devid, block, sub, 0, GQZ_REG_MAX);
    return 0;
}

int gqz_q(int argc, char **argv)
{
    uint32_t devid = 0;
    if (!gqz_devid_only(argc, argv, GQZ_Q_USAGE, &devid))
        return -1;
    for (uint8_t reg : GQZ_Q_REGS)
        for (uint8_t sub : GQZ_Q_SUBS)
            gqz_mr_at(devid, GQZ_MAC_BLOCK, sub, reg);
    gqz_mr_at(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_V_GLOBAL);
    gqz_mr_at(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_V_PORT_MAP);
    return 0;
}

int gqz_v(int argc, char **argv)
{
    uint32_t devid = 0;
    if (!gqz_devid_only(argc, argv, GQZ_V_USAGE, &devid))
        return -1;
    for (uint32_t p = 0; p < GQZ_PORTS; p++) {
        gqz_reg r = {devid, GQZ_MAC_BLOCK, p, GQZ_V_CONFIG};
        gqz_reg_bit(&r, GQZ_V_CONFIG_BIT, 1);
        r.reg = GQZ_V_PAUSE;
        gqz_reg_bit(&r, GQZ_V_PAUSE_BIT_A, 0);
        gqz_reg_bit(&r, GQZ_V_PAUSE_BIT_B, 0);
        r.reg = GQZ_V_MODE;
        gqz_reg_bit(&r, GQZ_V_MODE_BIT, 0);
        r.reg = GQZ_V_FILTER;
        uint32_t v = 0;
        if (gqz_reg_get(&r, &v) == 0)
            gqz_reg_set(&r, (v & ~GQZ_V_FILTER_MASK) | (GQZ_V_FILTER_BY_PORT[p] & GQZ_V_FILTER_MASK));
        gqz_mw_at(devid, GQZ_MAC_BLOCK, p, GQZ_V_ENABLE, GQZ_V_ENABLE_VALUE);
    }
    gqz_mw_at(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_V_PORT_MAP, GQZ_V_PORT_MAP_VALUE);
    gqz_reg r = {devid, GQZ_GLOBAL_BLOCK, 0, GQZ_V_GLOBAL};
    gqz_reg_bit(&r, GQZ_V_GLOBAL_BIT, 1);
    return 0;
}

int gqz_cntr(int argc, char **argv)
{
    uint32_t devid = 0, full = 0;
    if ((argc != 2 && argc != 3) || !gqz_hex(argv[1], UINT32_MAX, &devid) ||
        (argc == 3 && !gqz_number(argv[2], 10, UINT32_MAX, &full)))
        return gqz_usage(GQZ_CNTR_USAGE);
    if (!gqz_devid_ok(devid))
        return -1;
    for (uint32_t p = 0; p < GQZ_PORTS; p++) {
        gqz_port_stats(devid, p, full != 0);
        gqz_port_counters(devid, p, full != 0);
    }
    return 0;
}

int gqz_prog_regs(int argc, char **argv)
{
    uint32_t devid = 0;
    if (!gqz_devid_only(argc, argv, GQZ_PROG_USAGE, &devid))
        return -1;
    for (const gqz_prog_row &row : GQZ_PROG_ROWS) {
        if (row.read) {
            clock_sleep_ms(GQZ_PROG_SETTLE_MS);
            gqz_mr_at(devid, row.block, row.sub, row.reg);
            continue;
        }
        gqz_mw_at(devid, row.block, row.sub, row.reg, row.value);
        clock_sleep_ms(GQZ_PROG_ROW_MS);
    }
    return 0;
}

int gqz_show_regs(int argc, char **argv)
{
    uint32_t devid = 0;
    if (!gqz_devid_only(argc, argv, GQZ_SHOW_USAGE, &devid))
        return -1;
    for (uint8_t sub : GQZ_SHOW_PORT_SUBS)
        gqz_mr_list(devid, GQZ_MAC_BLOCK, sub, GQZ_SHOW_PORT_REGS);
    gqz_mr_range(devid, GQZ_PHY_BLOCK, 0, 0, GQZ_MII_BLOCK_LAST_REG);
    gqz_mr_at(devid, GQZ_PHY_BLOCK, GQZ_MII_CONFIG_SUB, 0);
    gqz_mr_list(devid, GQZ_SYS_BLOCK, 0, GQZ_SYS_REGS);
    gqz_phy_all_regs(devid);
    return 0;
}

int gqz_dump(int argc, char **argv)
{
    uint32_t devid = 0;
    if (!gqz_devid_only(argc, argv, GQZ_DUMP_USAGE, &devid))
        return -1;
    gqz_mr_list(devid, GQZ_SYS_BLOCK, 0, GQZ_SYS_REGS);
    gqz_mr_list(devid, GQZ_SYS_BLOCK, 0, GQZ_SYS_MORE_REGS);
    for (std::span<const uint8_t> group : GQZ_DUMP_PORT_GROUPS)
        for (uint32_t sub = 0; sub < GQZ_PORTS; sub++)
            gqz_mr_list(devid, GQZ_MAC_BLOCK, sub, group);
    for (uint32_t sub = 0; sub < GQZ_MII_SUBS; sub++)
        gqz_mr_range(devid, GQZ_PHY_BLOCK, sub, 0, GQZ_MII_BLOCK_LAST_REG);
    gqz_mr_at(devid, GQZ_PHY_BLOCK, GQZ_MII_CONFIG_SUB, 0);
    gqz_mr_list(devid, GQZ_DUMP_B5, 0, GQZ_DUMP_B5_REGS);
    for (const gqz_sub_list &l : GQZ_DUMP_B4_LISTS)
        gqz_mr_list(devid, GQZ_DUMP_B4, l.sub, l.regs);
    gqz_mr_range(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_DUMP_B2_RUN1_FIRST, GQZ_DUMP_B2_RUN1_LAST);
    gqz_mr_list(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_DUMP_B2_MID);
    gqz_mr_range(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_DUMP_B2_RUN2_FIRST, GQZ_DUMP_B2_RUN2_LAST);
    gqz_mr_list(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_DUMP_B2_TAIL);
    gqz_phy_all_regs(devid);
    gqz_dump_phy_pages(devid);
    return 0;
}

// ---- VLAN table ------------------------------------------------------------------------------

namespace {

// The switch's VLAN table: the index register sets the entry the next
// entry command takes; each command moves on to the next entry.
constexpr uint32_t GQZ_VLAN_INDEX = 0xE0, GQZ_VLAN_ENTRY = 0xD0;
constexpr uint32_t GQZ_VLAN_FETCH = 0x00000001, GQZ_VLAN_CLEAR = 0x00000002;
constexpr uint32_t GQZ_VLAN_ENTRIES = 4096;

// The FPGA's VLAN range record for VIDs 0-0xFFD, mask 1 0xFFCF, mask 2 0,
// mask 3 0xFFFF, laid over the bus registers from 0xD2 and taken by the
// long write.
constexpr int GQZ_REG_VLAN_RECORD = GQZ_REG_ADDR_LOW;
constexpr uint8_t GQZ_VLAN_CLEAR_RECORD[] = {0x00, 0x00, 0x20, 0xe0, 0x20, 0xd0, 0x00, 0x00, 0x00, 0x00, 0xfd, 0x0f,
                                             0x00, 0x00, 0x00, 0x00, 0xcf, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00};
static_assert(sizeof GQZ_VLAN_CLEAR_RECORD == 24);
constexpr uint8_t GQZ_CMD_RECORD = 0x41;

constexpr const char *GQZ_VLAN_TABLE_USAGE = "usage: gqzreg devid ";
constexpr const char *GQZ_VLAN_INDEX_USAGE = "usage: gqzreg devid start_index end_index";
constexpr const char *GQZ_CLR_FPGA_USAGE = "usage: gqz-clr-vlan-fpga (clr-vf) devid ";

int64_t gqz_now_ns(void)
{
    timespec ts{};
    clock_monotonic(&ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void gqz_vlan_index_line(uint32_t index)
{
    printf("VLAN index = %d (0x%x)", static_cast<int>(index), index);
}

// One entry command and the entry register it leaves.
void gqz_vlan_step(uint32_t devid, uint32_t command)
{
    gqz_mw_at(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_VLAN_ENTRY, command);
    gqz_mr_at(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_VLAN_ENTRY);
}

// The whole table from entry 0 with one entry command, and how long it took.
int gqz_vlan_walk(int argc, char **argv, uint32_t command, bool list, const char *what)
{
    uint32_t devid = 0;
    if (!gqz_devid_only(argc, argv, GQZ_VLAN_TABLE_USAGE, &devid))
        return -1;
    int64_t start = gqz_now_ns();
    gqz_mw_at(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_VLAN_INDEX, 0);
    for (uint32_t index = 0; index < GQZ_VLAN_ENTRIES; index++) {
        if (list)
            gqz_vlan_index_line(index);
        gqz_vlan_step(devid, command);
    }
    char took[32];
    printf("VLAN table %s took %s \n", what,
           how_long(static_cast<long double>(gqz_now_ns() - start), took, sizeof took));
    return 0;
}

}  // namespace

int gqz_clr_vlan_table(int argc, char **argv)
{
    return gqz_vlan_walk(argc, argv, GQZ_VLAN_CLEAR, false, "clearing");
}

int gqz_lst_vlan_table(int argc, char **argv)
{
    return gqz_vlan_walk(argc, argv, GQZ_VLAN_FETCH, true, "listing");
}

int gqz_vlan_index(int argc, char **argv)
{
    uint32_t devid = 0, start = 0, end = 0;
    if (argc != 4 || !gqz_hex(argv[1], UINT32_MAX, &devid) || !gqz_hex(argv[2], UINT32_MAX, &start) ||
        !gqz_hex(argv[3], UINT32_MAX, &end))
        return gqz_usage(GQZ_VLAN_INDEX_USAGE);
    if (!gqz_devid_ok(devid))
        return -1;
    const char *refused = start >= GQZ_VLAN_ENTRIES ? "start must be between 0 and 4095, inclusive"
                          : end >= GQZ_VLAN_ENTRIES ? "end must be between 0 and 4095, inclusive"
                          : start > end             ? "start must be less than or equal to end"
                                                    : nullptr;
    if (refused) {
        printf("%s\n", refused);
        return -1;
    }
    gqz_mw_at(devid, GQZ_GLOBAL_BLOCK, 0, GQZ_VLAN_INDEX, start);
    for (uint32_t index = start; index <= end; index++) {
        gqz_vlan_index_line(index);
        gqz_vlan_step(devid, GQZ_VLAN_FETCH);
    }
    return 0;
}

int gqz_clr_vlan_fpga(int argc, char **argv)
{
    uint32_t devid = 0;
    if (!gqz_devid_only(argc, argv, GQZ_CLR_FPGA_USAGE, &devid))
        return -1;
    for (size_t i = 0; i < sizeof GQZ_VLAN_CLEAR_RECORD; i++)
        i2cw_byte(devid, GQZ_REG_VLAN_RECORD + static_cast<int>(i), GQZ_VLAN_CLEAR_RECORD[i]);
    i2cw_byte(devid, GQZ_REG_CMD, GQZ_CMD_RECORD);
    return 0;
}

// ---- register tests --------------------------------------------------------------------------

namespace {

constexpr const char *GQZ_TEST_USAGE =
    "usage: %s devid test (test:1=fpga,2=sw,3=rj-phy,4=fo-phy,5=mixed,7=swLoop,8=ipLoop,9=epLoop)\n";

// The stop flag of the tests that run until the operator interrupts them:
// without it Ctrl-C would end the shell, and a script with it.
struct gqz_stop_scope {
    gqz_stop_scope() { rigsh_stop_begin(); }
    ~gqz_stop_scope() { rigsh_stop_end(); }
    gqz_stop_scope(const gqz_stop_scope &) = delete;
    gqz_stop_scope &operator=(const gqz_stop_scope &) = delete;
};

// The tests compare write k with read k: both histories start each pass at
// entry 0, whatever single commands left in them.
void gqz_rings_rewind(void)
{
    gqz_written.cursor = 0;
    gqz_read.cursor = 0;
}

// Test 1: FPGA registers through the i2cw and i2cr commands; the operator
// compares the dumps.
constexpr uint8_t GQZ_FPGA_PATTERN[][2] = {{0x04, 0xaa}, {0x18, 0xe0}, {0x96, 0xaa}, {0xc2, 0x55},
                                           {0xc8, 0xaa}, {0xce, 0x55}, {0xd2, 0xaa}, {0xe1, 0x55}};

void gqz_test_fpga(uint32_t devid)
{
    char dev[12], offset[4], byte[4], one[] = "1", wr[] = "i2cw", rd[] = "i2cr";
    snprintf(dev, sizeof dev, "%x", devid);
    for (const auto &p : GQZ_FPGA_PATTERN) {
        snprintf(offset, sizeof offset, "%x", p[0]);
        snprintf(byte, sizeof byte, "%x", p[1]);
        char *argv[] = {wr, dev, offset, byte, nullptr};
        i2c_wr_cmd(4, argv);
    }
    for (const auto &p : GQZ_FPGA_PATTERN) {
        snprintf(offset, sizeof offset, "%x", p[0]);
        char *argv[] = {rd, dev, offset, one, nullptr};
        i2c_rd_cmd(4, argv);
    }
}

// A switch register of port 0 with the pattern test 2 writes, and its name
// in the failure lines.
struct gqz_sw_row {
    uint32_t reg;
    const char *text;
    uint32_t value;
};
constexpr gqz_sw_row GQZ_SW_PATTERN[] = {
    {0x00, "0", 0xaaaaaaaa},  {0x02, "2", 0x00055555},  {0x04, "4", 0x0002aaaa},   {0x08, "8", 0x00555555},
    {0x0c, "c", 0x00aaaaaa},  {0x10, "10", 0x00015555}, {0x19, "19", 0x000002aa}, {0x28, "28", 0xc00f5555},
};
static_assert(sizeof GQZ_SW_PATTERN / sizeof GQZ_SW_PATTERN[0] == GQZ_RING_SIZE);
constexpr gqz_sw_row GQZ_SW_LOOP_REGS[] = {
    {0x00, "0", 0}, {0x02, "2", 0}, {0x04, "4", 0}, {0x08, "8", 0}, {0x0c, "c", 0}, {0x10, "10", 0}, {0x28, "28", 0},
};
constexpr int GQZ_SW_PASSES = 1024;

// Writes and reads back the rows (value: the row's own, or the one given),
// then names every register whose value did not come back, each line after
// lead.
void gqz_sw_pass(uint32_t devid, std::span<const gqz_sw_row> rows, const uint32_t *value, const char *lead)
{
    gqz_rings_rewind();
    for (const gqz_sw_row &row : rows)
        gqz_mw_at(devid, GQZ_MAC_BLOCK, 0, row.reg, value ? *value : row.value);
    for (const gqz_sw_row &row : rows)
        gqz_mr_at(devid, GQZ_MAC_BLOCK, 0, row.reg);
    for (size_t k = 0; k < rows.size(); k++)
        if (gqz_written.value[k] != gqz_read.value[k])
            printf("%s Failed(Reg %s): Write %08x Read = %08x\n", lead, rows[k].text, gqz_written.value[k],
                   gqz_read.value[k]);
}

void gqz_test_sw(uint32_t devid)
{
    gqz_stop_scope stop;
    for (int pass = 0; pass < GQZ_SW_PASSES && !rigsh_stopped(); pass++)
        gqz_sw_pass(devid, GQZ_SW_PATTERN, nullptr, "\n");
}

// Tests 3 and 4: a PHY's registers, written, then read for the operator.
struct gqz_phy_row {
    uint32_t reg;
    uint16_t value;
};
constexpr gqz_phy_row GQZ_PHY_PATTERN[] = {{0x00, 0x7fc0}, {0x04, 0xbfff}, {0x09, 0xff00}, {0x12, 0xffff},
                                           {0x17, 0xfffe}, {0x18, 0xffff}, {0x1b, 0xffff}, {0x1e, 0xffff}};
constexpr gqz_phy_at GQZ_TEST_PHY_RJ = {0, true}, GQZ_TEST_PHY_FO = {4, false};

void gqz_test_phy(uint32_t devid, gqz_phy_at phy)
{
    for (const gqz_phy_row &row : GQZ_PHY_PATTERN)
        gqz_phy_write_at(devid, phy.internal, phy.addr, row.reg, row.value);
    for (const gqz_phy_row &row : GQZ_PHY_PATTERN)
        gqz_phy_read_at(devid, phy.internal, phy.addr, row.reg);
}

// Test 5: switch registers and a PHY interleaved.
void gqz_test_mixed(uint32_t devid)
{
    gqz_mw_at(devid, GQZ_GLOBAL_BLOCK, 0, 0x06, 0x00000001);
    gqz_mw_at(devid, GQZ_GLOBAL_BLOCK, 0, 0x07, 0x02030405);
    gqz_phy_write_at(devid, GQZ_TEST_PHY_RJ.internal, GQZ_TEST_PHY_RJ.addr, 0x00, 0x0040);
    gqz_mr_at(devid, GQZ_GLOBAL_BLOCK, 0, 0x06);
    gqz_mr_at(devid, GQZ_GLOBAL_BLOCK, 0, 0x07);
    gqz_phy_read_at(devid, GQZ_TEST_PHY_RJ.internal, GQZ_TEST_PHY_RJ.addr, 0x00);
}

// Test 6: one system register, read twice a second.
constexpr uint32_t GQZ_WATCH_REG = 0x18;
constexpr unsigned GQZ_WATCH_PERIOD_MS = 500, GQZ_WATCH_SLICE_MS = 50;

void gqz_test_watch(uint32_t devid)
{
    gqz_stop_scope stop;
    while (!rigsh_stopped()) {
        gqz_mr_at(devid, GQZ_SYS_BLOCK, 0, GQZ_WATCH_REG);
        // In slices, so that a stop does not wait out the period.
        for (unsigned slept = 0; slept < GQZ_WATCH_PERIOD_MS && !rigsh_stopped(); slept += GQZ_WATCH_SLICE_MS)
            clock_sleep_ms(GQZ_WATCH_SLICE_MS);
    }
}

constexpr uint32_t GQZ_LOOP_LAST = 0xFFFF;
constexpr uint32_t GQZ_SW_LOOP_REPORT = 0xFFF, GQZ_PHY_LOOP_REPORT = 0xFF;

// The loop count of tests 7-9: reports when (c & report) == report, starts
// again after GQZ_LOOP_LAST.
uint32_t gqz_loop_next(uint32_t c, uint32_t report)
{
    if ((c & report) == report)
        printf("Loop count %04x\n", c);
    if (c < GQZ_LOOP_LAST)
        return c + 1;
    printf("Resetting loop count\n");
    return 0;
}

// Test 7: the loop count through seven registers of port 0.
void gqz_test_sw_loop(uint32_t devid)
{
    gqz_stop_scope stop;
    for (uint32_t c = 0; !rigsh_stopped(); c = gqz_loop_next(c, GQZ_SW_LOOP_REPORT))
        gqz_sw_pass(devid, GQZ_SW_LOOP_REGS, &c, "");
}

// Tests 8 and 9: the loop count through two registers of a PHY.
constexpr gqz_phy_row GQZ_PHY_LOOP_REGS[] = {{0x1b, 0}, {0x1e, 0}};
constexpr const char *GQZ_PHY_LOOP_TEXT[] = {"1b", "1e"};
static_assert(sizeof GQZ_PHY_LOOP_REGS / sizeof GQZ_PHY_LOOP_REGS[0] == GQZ_PHY_RING_SIZE);

void gqz_test_phy_loop(uint32_t devid, gqz_phy_at phy)
{
    gqz_stop_scope stop;
    for (uint32_t c = 0; !rigsh_stopped(); c = gqz_loop_next(c, GQZ_PHY_LOOP_REPORT)) {
        gqz_rings_rewind();
        for (const gqz_phy_row &row : GQZ_PHY_LOOP_REGS)
            gqz_phy_write_at(devid, phy.internal, phy.addr, row.reg, static_cast<uint16_t>(c));
        for (const gqz_phy_row &row : GQZ_PHY_LOOP_REGS)
            gqz_phy_read_at(devid, phy.internal, phy.addr, row.reg);
        for (uint32_t k = 0; k < GQZ_PHY_RING_SIZE; k++)
            if (gqz_written.value[k] != gqz_read.value[k])
                printf(" Failed(Reg %s): Write %04x Read = %04x\n", GQZ_PHY_LOOP_TEXT[k], gqz_written.value[k],
                       gqz_read.value[k]);
    }
}

void gqz_test_rj_phy(uint32_t devid) { gqz_test_phy(devid, GQZ_TEST_PHY_RJ); }
void gqz_test_fo_phy(uint32_t devid) { gqz_test_phy(devid, GQZ_TEST_PHY_FO); }
void gqz_test_ip_loop(uint32_t devid) { gqz_test_phy_loop(devid, GQZ_TEST_PHY_RJ); }
void gqz_test_ep_loop(uint32_t devid) { gqz_test_phy_loop(devid, GQZ_TEST_PHY_FO); }

// The tests by number, 1 first.
void (*const GQZ_TESTS[])(uint32_t devid) = {
    gqz_test_fpga,  gqz_test_sw,       gqz_test_rj_phy,  gqz_test_fo_phy,  gqz_test_mixed,
    gqz_test_watch, gqz_test_sw_loop, gqz_test_ip_loop, gqz_test_ep_loop,
};
constexpr uint32_t GQZ_TEST_COUNT = sizeof GQZ_TESTS / sizeof GQZ_TESTS[0];
constexpr uint32_t GQZ_TEST_NUMBER_MASK = 0xFF;

}  // namespace

int gqz_test(int argc, char **argv)
{
    uint32_t devid = 0, test = 0;
    if (argc != 3 || !gqz_hex(argv[1], UINT32_MAX, &devid) || !gqz_hex(argv[2], UINT32_MAX, &test))
        return gqz_usage_word(GQZ_TEST_USAGE, argv[0]);
    if (!gqz_devid_ok(devid))
        return -1;
    test &= GQZ_TEST_NUMBER_MASK;
    if (test < 1 || test > GQZ_TEST_COUNT) {
        printf("test must be between 1 and 9, inclusive\n");
        return -1;
    }
    GQZ_TESTS[test - 1](devid);
    return 0;
}

namespace {

// The group's table.
const rigsh_cmd gqz_cmds[] = {
    {"gqzmr", gqz_mr},
    {"gqzmw", gqz_mw},
    {"gqzipr", gqz_ipr},
    {"gqzepr", gqz_epr},
    {"gqzipw", gqz_ipw},
    {"gqzepw", gqz_epw},
    {"gqzphy", gqz_phy},
    {"gqzsw", gqz_sw},
    {"gqzq", gqz_q},
    {"gqzv", gqz_v},
    {"gqzcntr", gqz_cntr},
    {"gqz-prog-regs", gqz_prog_regs},
    {"gqz-show-regs", gqz_show_regs},
    {"gqz-dump", gqz_dump},
    {"gqz-clr-vlan-table", gqz_clr_vlan_table},
    {"gqz-lst-vlan-table", gqz_lst_vlan_table},
    {"gqz-vlan-index", gqz_vlan_index},
    {"gqz-clr-vlan-fpga", gqz_clr_vlan_fpga},
    {"clr-vf", gqz_clr_vlan_fpga},
    {"gqztest", gqz_test},
    {"maps-info", maps_info},
    {"maps-ctrl", maps_ctrl},
    {"maps-hb", maps_hb},
    {"maps-cnt", maps_cnt},
    {"maps-port-cnt", maps_port_cnt},
    {"maps-fwd", maps_fwd},
    {"maps-pkt", maps_pkt},
    {"maps-clr", maps_clr},
    {"gqz-test-devids", gqz_test_devids},
    {"gqz-test-clr", gqz_test_clr},
    {"gqz-test-read", gqz_test_read},
};

}  // namespace

void rigsh_add_gqz_cmds(void)
{
    rigsh_register(gqz_cmds, static_cast<int>(sizeof gqz_cmds / sizeof gqz_cmds[0]));
}
