// The management module's five-port switch chip: its device record, whose
// slots supply locking, register access and every chip operation, and the
// operations themselves.  The chip driver proper slots in later; until then
// the operations act on the simulated switch in simulation and answer "no
// switch" on the card.
#pragma once

#include <cstdint>

struct kdn_port_stats;

// Link states of get_port_link.
constexpr int KDN_ADMIN_DISABLE = -2;
constexpr int KDN_NO_LINK = -1;
// A state of 0 or more is a link: bit 1 100 Mb/s, bit 0 full duplex.
constexpr int KDN_LINK_100 = 0x2;
constexpr int KDN_LINK_FULL = 0x1;

constexpr int KDN_STATIC_ENTRY_SIZE = 8;
constexpr int KDN_DYN_ENTRY_SIZE = 9;
constexpr int KDN_VLAN_ENTRY_SIZE = 3;

struct kdn_device;
typedef int (*kdn_port_op)(kdn_device *sw, int port);

// The switch device record.  Every operation reaches the chip through the
// record it is given, so a record can replace any slot.
struct kdn_device {
    const char *name;
    int (*lock)(kdn_device *sw);
    int (*unlock)(kdn_device *sw);
    int (*read_regs)(kdn_device *sw, int reg, int count, uint8_t *buf);         // 0 or -1
    int (*write_regs)(kdn_device *sw, int reg, int count, const uint8_t *buf);  // 0 or -1
    int (*reset)(kdn_device *sw);
    uint8_t (*read_reg)(kdn_device *sw, int reg);
    void (*write_reg)(kdn_device *sw, int reg, uint8_t value);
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
    kdn_port_op enable_bs_prot;
    uint32_t debug;                  // bit 0 operation trace, bit 1 link trace
    void *priv;                      // the record's own access functions' data
};

// ---- chip operations -----------------------------------------------------------------

int kdn_detect(kdn_device *sw);
int kdn_start(kdn_device *sw);
int kdn_clear_lt(kdn_device *sw);
int kdn_write_static_mac_entry(kdn_device *sw, int index, const uint8_t entry[KDN_STATIC_ENTRY_SIZE]);
// Writes an all-zero entry.
int kdn_delete_static_mac_entry(kdn_device *sw, int index);
int kdn_set_port_disabled(kdn_device *sw, int port);
int kdn_set_port_blocking(kdn_device *sw, int port);
int kdn_set_port_learning(kdn_device *sw, int port);
int kdn_set_port_forwarding(kdn_device *sw, int port);
// 1 when the port's state bits say forwarding.
int kdn_get_port_forwarding(kdn_device *sw, int port);
// "admin disable", "no link", the four speed and duplex texts, else "unknown".
const char *kdn_state2name(int state);
