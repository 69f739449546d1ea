// The gqz group of the QZ switch module: indirect access to the switch
// chip's 32-bit registers (block, sub-block, register) and, through its MII
// block, to the module's PHYs, over the module registers 0xD1-0xDB; the
// histories of the values written and read, which the register tests
// compare; and the handlers the other gqz commands call with made-up words.
#pragma once

#include <cstdint>

constexpr int GQZ_DATA_BYTES = 4;
constexpr uint32_t GQZ_RING_SIZE = 8;
constexpr uint32_t GQZ_PHY_RING_SIZE = 2;  // the PHY commands use the first two entries

// The data of one switch access: byte k holds bits 8k+7..8k, as the data
// registers of the bus do (0xD4 + k written, 0xD8 + k read).
struct gqz_data {
    uint8_t byte[GQZ_DATA_BYTES];
};

// A switch register of the module at devid.
struct gqz_reg {
    uint32_t devid;
    uint32_t block;  // 0-7
    uint32_t sub;    // 0-0xF
    uint32_t reg;    // 0-0xFF
};

// The last values written or read: a command stores at entry (cursor mod
// its size) and sets the cursor to that entry + 1.  Both cursors start at 0
// and are kept while the shell runs.
struct gqz_ring {
    uint32_t value[GQZ_RING_SIZE];
    uint32_t cursor;
};
extern gqz_ring gqz_written;  // gqzmw, gqzipw, gqzepw
extern gqz_ring gqz_read;     // gqzmr, gqzipr, gqzepr

// Waits for the switch bus of devid: answers at once when 0xD1 bit 7 is
// clear, else polls bit 1 every 200 us, at most 300 times, and says so when
// the bus stays busy.  Answers the last status byte.
uint8_t gqz_wait(uint32_t devid);
// One read access with command (GQZ_CMD_REG or GQZ_CMD_PHY): the data
// record goes out first (zero for a register, the MII word for a PHY) and
// holds the answer after.  0, or -1 when a transfer failed (its line is
// printed and the access went on).
int gqz_sw_read(uint32_t devid, gqz_data *data, uint32_t block, uint32_t sub, uint32_t reg, uint8_t command);
// One write access, not waited for: 0, or -1 as gqz_sw_read.
int gqz_sw_write(uint32_t devid, const gqz_data *data, uint32_t block, uint32_t sub, uint32_t reg);

constexpr uint8_t GQZ_CMD_REG = 0x04;  // sent with the go bit: 0x05
constexpr uint8_t GQZ_CMD_PHY = 0x10;  // 0x11

// The 32-bit forms: *value is what came back (0 for bytes that did not).
// 0, or -1 when a transfer failed.
int gqz_reg_get(const gqz_reg *r, uint32_t *value);
int gqz_reg_set(const gqz_reg *r, uint32_t value);
// Sets (set non-zero) or clears one bit: reads, changes, writes back.  A
// value that could not be read is not written back.  0, or -1.
int gqz_reg_bit(const gqz_reg *r, int bit, int set);

// A whole hexadecimal word no larger than max.
bool gqz_hex(const char *text, uint32_t max, uint32_t *v);
// Whether devid addresses a module slot (0x20-0x2F); false after the range
// text.
bool gqz_devid_ok(uint32_t devid);

// The handlers of this part of the group: argv[0] is the command word.
// 0, or -1 after a usage or range text.
int gqz_mr(int argc, char **argv);
int gqz_mw(int argc, char **argv);
int gqz_ipr(int argc, char **argv);  // gqzipr: the internal PHYs
int gqz_epr(int argc, char **argv);  // gqzepr: the external PHYs
int gqz_ipw(int argc, char **argv);  // gqzipw
int gqz_epw(int argc, char **argv);  // gqzepw
int gqz_phy(int argc, char **argv);
int gqz_sw(int argc, char **argv);
int gqz_q(int argc, char **argv);
int gqz_v(int argc, char **argv);
int gqz_cntr(int argc, char **argv);
int gqz_prog_regs(int argc, char **argv);
int gqz_show_regs(int argc, char **argv);
int gqz_dump(int argc, char **argv);
// The VLAN table commands, the FPGA's VLAN clearing and the register tests.
int gqz_clr_vlan_table(int argc, char **argv);
int gqz_lst_vlan_table(int argc, char **argv);
int gqz_vlan_index(int argc, char **argv);
int gqz_clr_vlan_fpga(int argc, char **argv);  // also "clr-vf"
int gqz_test(int argc, char **argv);

// MAPS protection (gqz-maps.cpp): every maps-* command switches
// debug_print off and leaves it off.
int maps_info(int argc, char **argv);
int maps_ctrl(int argc, char **argv);
int maps_hb(int argc, char **argv);
int maps_cnt(int argc, char **argv);
int maps_port_cnt(int argc, char **argv);
int maps_fwd(int argc, char **argv);
int maps_pkt(int argc, char **argv);
int maps_clr(int argc, char **argv);
// The modules a protection test follows, the master first: set by
// gqz-test-devids, kept while the shell runs.
constexpr int GQZ_TEST_DEVIDS = 15;
extern uint32_t test_devid[GQZ_TEST_DEVIDS];
extern int test_devid_size;
int gqz_test_devids(int argc, char **argv);
int gqz_test_clr(int argc, char **argv);
int gqz_test_read(int argc, char **argv);
