// The five-port Fast Ethernet switch chip (chip id 0x95) of the management
// module and the SW-QZ module: its device record, whose slots supply
// locking, register access and every chip operation, and the generic
// operations that reach the chip only through the record they are given.
#pragma once

#include <cstdint>

// Link states of get_port_link.
constexpr int KDN_ADMIN_DISABLE = -2;
constexpr int KDN_NO_LINK = -1;
// A state of 0 or more is a link: bit 1 100 Mb/s, bit 0 full duplex.
constexpr int KDN_LINK_100 = 0x2;
constexpr int KDN_LINK_FULL = 0x1;

constexpr int KDN_STATIC_ENTRY_SIZE = 8;
constexpr int KDN_DYN_ENTRY_SIZE = 9;
constexpr int KDN_VLAN_ENTRY_SIZE = 3;

constexpr int KDN_CHIP_PORTS = 5;     // chip ports 1-5
constexpr int KDN_PORT_COUNTERS = 32;  // per-port MIB counters 0-31
constexpr int KDN_GLOBAL_COUNTERS = 10;
constexpr int KDN_GLOBAL_BASE = 0x100;  // indirect address of global counter 0
constexpr int KDN_TX_LOST_BASE = 0x100;  // + chip port - 1
constexpr int KDN_RX_LOST_BASE = 0x105;

// A port counter reading: bit 30 valid, bits 0-29 the count.
constexpr uint32_t KDN_COUNTER_VALID = 0x40000000;
constexpr uint32_t KDN_COUNTER_MASK = 0x3FFFFFFF;

// Registers.
constexpr int KDN_REG_CHIP_ID = 0;
constexpr uint8_t KDN_CHIP_ID = 0x95;
constexpr int KDN_REG_START = 1;        // bit 0 starts the switch
constexpr int KDN_REG_GLOBAL3 = 3;      // bit 1 flushes the learning table
constexpr uint8_t KDN_FLUSH_LT = 0x02;
constexpr int KDN_REG_GLOBAL11 = 11;    // bit 0 special tag mode
constexpr int KDN_REG_IND_CTRL = 110;   // read flag, table, address bits 8-9
constexpr int KDN_REG_IND_ADDR = 111;   // address bits 0-7; writing it starts the access
constexpr int KDN_REG_IND_DATA = 112;   // 112-120
// Offsets in a port's register block.
constexpr int KDN_PORT_CTRL0 = 0;       // bit 7 storm protection, bit 2 tag insertion, bit 1 tag removal
constexpr int KDN_PORT_CTRL2 = 2;       // bits 0-2 port state
constexpr int KDN_PORT_DEFAULT_TAG_LOW = 4;
constexpr int KDN_PORT_CTRL5 = 12;      // bit 7 aneg off, 6 forced 100, 5 forced full, 0-4 advertised
constexpr int KDN_PORT_CTRL6 = 13;      // bit 6 tx disable, bit 3 power down
constexpr int KDN_PORT_STATUS = 14;     // bit 6 aneg done, bit 5 link good, 0-3 partner abilities

// Port statistics record (a port's history.stats, a row of the table
// cache): validity mask, bit k for counter k, then the counters, host order.
struct kdn_port_stats {
    uint64_t valid;
    uint64_t counter[64];
};
static_assert(sizeof(kdn_port_stats) == 520);

struct kdn_device;
typedef int (*kdn_port_op)(kdn_device *sw, int port);

// The switch device record.  Every operation reaches the chip through the
// record it is given, so a record can replace any slot.
struct kdn_device {
    const char *name;
    int (*lock)(kdn_device *sw);     // 0 or non-zero
    int (*unlock)(kdn_device *sw);   // 0 or non-zero
    int (*read_regs)(kdn_device *sw, int reg, int count, uint8_t *buf);         // 0 or -1
    int (*write_regs)(kdn_device *sw, int reg, int count, const uint8_t *buf);  // 0 or -1
    int (*reset)(kdn_device *sw);
    uint8_t (*read_reg)(kdn_device *sw, int reg);
    int (*write_reg)(kdn_device *sw, int reg, uint8_t value);
    int (*detect)(kdn_device *sw);   // 1 when the chip answers
    int (*start)(kdn_device *sw);
    int (*started)(kdn_device *sw);
    int (*clear_lt)(kdn_device *sw);
    int (*read_static_mac_entry)(kdn_device *sw, int index, uint8_t entry[KDN_STATIC_ENTRY_SIZE]);
    int (*write_static_mac_entry)(kdn_device *sw, int index, const uint8_t entry[KDN_STATIC_ENTRY_SIZE]);
    int (*delete_static_mac_entry)(kdn_device *sw, int index);
    int (*read_vlan_entry)(kdn_device *sw, int index, uint8_t entry[KDN_VLAN_ENTRY_SIZE]);
    int (*write_vlan_entry)(kdn_device *sw, int index, const uint8_t entry[KDN_VLAN_ENTRY_SIZE]);
    int (*read_dyn_mac_entry)(kdn_device *sw, int index, uint8_t entry[KDN_DYN_ENTRY_SIZE]);
    // The 4 bytes read, as a big-endian word.
    int (*read_port_counter)(kdn_device *sw, int counter, int port, uint32_t *value);
    int (*read_global_counter)(kdn_device *sw, int address, uint32_t *value);
    kdn_port_op set_port_blocking;
    kdn_port_op set_port_disabled;
    kdn_port_op set_port_learning;
    kdn_port_op set_port_forwarding;
    kdn_port_op get_port_forwarding;
    kdn_port_op get_port_link;       // a link state above
    kdn_port_op port_aneg_complete;
    int (*accumulate_port_stats)(kdn_device *sw, int port, kdn_port_stats *stats);
    int (*enable_bs_prot)(kdn_device *sw, int port, int on);
    uint32_t debug;                  // bit 0 operation trace, bit 1 link trace (standard error)
    void *priv;                      // the record's own access functions' data
};

// ---- names ---------------------------------------------------------------------------

int kdn_port_base(int port);  // 16 x port
// Counter 0-31, global counter 0-9; "unknown" otherwise.
const char *kdn_counter_name(int counter);
const char *kdn_global_counter_name(int counter);
// "admin disable", "no link", the four speed and duplex texts, else "unknown".
const char *kdn_state2name(int state);

// ---- chip operations -----------------------------------------------------------------

int kdn_open(kdn_device *sw);   // 0
int kdn_close(kdn_device *sw);  // 0
int kdn_reset(kdn_device *sw);  // -1: a record supplies its own
// A record must supply its own block access: these stop the program.
int kdn_read(kdn_device *sw, int reg, int count, uint8_t *buf);
int kdn_write(kdn_device *sw, int reg, int count, const uint8_t *buf);
// One register through the record's block read; 0 when that read fails.
uint8_t kdn_read_reg(kdn_device *sw, int reg);
int kdn_write_reg(kdn_device *sw, int reg, uint8_t value);
int kdn_detect(kdn_device *sw);
int kdn_start(kdn_device *sw);
int kdn_started_p(kdn_device *sw);
int kdn_clear_lt(kdn_device *sw);

// Indirect tables: 0 or -1 (also for a failed lock or unlock).
int kdn_read_static_mac_entry(kdn_device *sw, int index, uint8_t entry[KDN_STATIC_ENTRY_SIZE]);
int kdn_write_static_mac_entry(kdn_device *sw, int index, const uint8_t entry[KDN_STATIC_ENTRY_SIZE]);
// Writes an all-zero entry through the record's write slot.
int kdn_delete_static_mac_entry(kdn_device *sw, int index);
int kdn_read_vlan_entry(kdn_device *sw, int index, uint8_t entry[KDN_VLAN_ENTRY_SIZE]);
int kdn_write_vlan_entry(kdn_device *sw, int index, const uint8_t entry[KDN_VLAN_ENTRY_SIZE]);
// -1 also when the entry stays not ready through every read.
int kdn_read_dyn_mac_entry(kdn_device *sw, int index, uint8_t entry[KDN_DYN_ENTRY_SIZE]);
// -1 also (with a log line) when no read shows the valid bit.
int kdn_read_port_counter(kdn_device *sw, int counter, int port, uint32_t *value);
int kdn_read_global_counter(kdn_device *sw, int address, uint32_t *value);

// Port states: the result of the register write, -1 when the register
// cannot be read (nothing is written then).
int kdn_set_port_disabled(kdn_device *sw, int port);
int kdn_set_port_blocking(kdn_device *sw, int port);
int kdn_set_port_learning(kdn_device *sw, int port);
int kdn_set_port_forwarding(kdn_device *sw, int port);
// 1 when the port's state bits say forwarding.
int kdn_get_port_forwarding(kdn_device *sw, int port);
int kdn_get_port_link(kdn_device *sw, int port);
// 1 while auto-negotiation is on; with it off, the status's negotiation bit.
int kdn_port_aneg_complete(kdn_device *sw, int port);
// Adds the port's counters into the record: 0, or -1 at the first failed read.
int kdn_acc_port_stats(kdn_device *sw, int port, kdn_port_stats *stats);
// Broadcast-storm protection of a chip port: the result of the write, -1
// when the register cannot be read.
int kdn_bs_protection(kdn_device *sw, int port, int on);
