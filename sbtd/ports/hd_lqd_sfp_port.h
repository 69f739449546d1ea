// The carrier-card port driver of the cross-connect chassis (SFP carrier
// cards 386, 679 and 449, and the clc_stretc card), and the port operations
// every carrier-card port driver shares: the port's source (its zone
// ifIndex) programmed into the chassis cross-point, the dark-when-unmapped
// rule of the transmitter, switching the transmitters of a whole data path,
// the protocol capabilities and the backplane CDR that follows the
// pluggable.
//
// A carrier port keeps its settings in `pmem` (9 eight-bit registers made
// at plug-in, HD_LQD_PMEM_*) and its source in port.src_ifindex.  The
// capabilities cache is port.pluggable (owned by the port, duplicated by
// the tree copy).
//
// Threads: SET_OP_CHECK and SET_OP_CACHE of the setters run on RPC threads
// with ro_tree_lock held and touch only the read-only copy; everything else
// runs on the poller thread against the live tree.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"

#include <cstdint>

// ---- private bytes of a carrier port (pmem) ------------------------------------------------

enum : int32_t {
    HD_LQD_PMEM_ENABLE = 0,       // tag 278: 2 disable, 3 enable
    HD_LQD_PMEM_UNMAPPED = 1,     // tag 345: 2 dark when unmapped, 3 transmits
    HD_LQD_PMEM_I2C_SPEED = 2,    // tag 791: 2 slow, 3 normal
    HD_LQD_PMEM_PROTOCOL = 3,     // tag 337 as stored
    HD_LQD_PMEM_RAM_CODE = 4,     // the FPGA RAM code the poller read last, 0xFF before
    HD_LQD_PMEM_BP_CDR = 8,       // backplane CDR of the port's chassis path: 1 on, 0 off
    HD_LQD_PMEM_REGS = 9,
};

// MIB port types of the port-code rows that have transmitter control.
enum : uint32_t {
    HD_LQD_PORT_TYPE_RJ45 = 28,
    HD_LQD_PORT_TYPE_SFP = 125,
    HD_LQD_PORT_TYPE_XFP = 197,
    HD_LQD_PORT_TYPE_CXP = 220,
};

// ---- shared functions -------------------------------------------------------------------

// Enable value to the PORT_ENABLE bit: 0 with *bit 0 for 2 (disable) and 1
// for 3 (enable); CSL_BAD_ARGUMENT (-98) for any other value.
int hd_lqd_port_enable_to_bit(int32_t value, uint32_t *bit);
// Switches the transmitter without touching a setting, for the mapping
// logic: below SET_OP_COMMIT 0; by the port's MIB port type to the SFP/XFP/
// CXP or the RJ-45 switch; other types CSL_REFUSED.
int hd_lqd_port_hw_only_set_enable(element *port, int32_t value, int set_op);
// The SFP-type switch: CSL_REFUSED for an invalid value; 0 without change
// when asked to enable a port the user disabled (pmem byte 0 not 3); else
// bitSet's answer, the slot flushed at once at SET_OP_COMMIT.
int hd_lqd_sfp_hw_only_set_enable(element *port, int32_t value, int set_op);

// The port's stored source (tag 348), 0 when none can be read.
int32_t hd_lqd_port_stored_source(element *port);
// The port's stored transmit-unmapped setting through its getter (3 when unread).
int32_t hd_lqd_port_transmit_unmapped_admin(element *port);

// PortOps members, usable in the tables of other carrier-port drivers.
int hd_lqd_port_get_enable(element *port, int32_t *value, int get_op);
int hd_lqd_port_set_enable(element *port, int32_t value, int set_op);
int hd_lqd_port_get_unmapped_enable(element *port, int32_t *value, int get_op);
int hd_lqd_port_set_unmapped_enable(element *port, int32_t value, int set_op);
// The port's source: s = chassis * 100000 + slot * 1000 + port, 0 none.
// 0, CSL_REFUSED (no cross-connect chassis, a source the chassis cannot
// map, a source on another chassis), or -1 (out of range, cross-point
// failure, unknown set op).
int hd_lqd_port_set_zone_ifindex(element *port, int32_t s, int set_op);
// -1 on a chassis without cross-connect; else 0 with the recorded source
// (DEFAULT and JUMPER 0; OPER 0 unless the source port exists).
int hd_lqd_port_get_zone_ifindex(element *port, int32_t *value, int get_op);
// The type always reads open (3).  Setting refuses a port that is mapped or
// is another port's source with CSL_REFUSED; stores nothing.
int hd_lqd_port_get_mapping_type(element *port, int32_t *value, int get_op);
int hd_lqd_port_set_mapping_type(element *port, int32_t value, int set_op);
int hd_lqd_sfp_port_get_i2c_speed(element *port, int32_t *value, int get_op);
int hd_lqd_sfp_port_set_i2c_speed(element *port, int32_t value, int set_op);
int hd_lqd_sfp_port_get_toggle_mode(element *port, int32_t *value, int get_op);
int hd_lqd_sfp_port_set_toggle_mode(element *port, int32_t value, int set_op);
// Always 2 (Transparent).
int hd_lqd_port_get_protocol(element *port, int32_t *value, int get_op);
// Protocol p at byte p / 8, bit 7 - (p mod 8), the first answer cached.
// 0, or -1 for an octet string without room.
int hd_lqd_port_get_proto_capabilities(element *port, MIB_OctetString *value, int get_op);
// Meta-MIB feature 25: 1 switches the transmitters of the port, its source
// and every port it feeds off, any other value on; acts at SET_OP_COMMIT.
int hd_lqd_port_set_path_transmitters(element *port, metamib_arg value, int set_op);

// The stored enable, transmit-unmapped and I2C speed settings (and, with
// `protocol`, the protocol) into the private bytes, the defaults where none
// can be read: the plug-in's first step.
void hd_lqd_port_read_settings(element *port, bool protocol);

// ElementOps members.
int hd_lqd_port_plugin(element *port);
int hd_lqd_port_poll(element *port);
int hd_lqd_port_plugout(element *port);
// Register requests: type 3 the port's cross-point register, others the
// pluggable port's.  Always 0.
int hd_lqd_port_get_reg(element *port, reg_request *r);
int hd_lqd_port_set_reg(element *port, reg_request *r);
// The backplane CDR of the port follows the pluggable's presence: 0, or -1
// without a slot or chassis.
int hd_lqd_port_set_bp_cdr(element *port);

// ---- entry points of the carrier-port drivers built elsewhere ---------------------------
// Until their drivers land some of these are stand-ins.

// The 36-port IC card: the port's protocol follows its source at L.  0 or -1.
int hd_lqd_ic_port_match_protocol(element *port, const location *source);
// The RJ-45c card: the source port at L, now feeding a port; this port, now mapped.
int hd_lqd_rj45c_zone_mapping_config(element *port, const location *source, int set_op);
int hd_lqd_rj45c_mapping_config(element *port, int set_op);
// The RJ-45 cards (hd_lqd_rj45_port.cpp): the PHY's 1000BASE-X negotiation
// towards the source at L, 0 or -1; the transmitter switch, 0, CSL_REFUSED
// for an invalid value, or the PHY's answer.
int bcm5464_match_1000base_x_autoneg(element *port, const location *source, int set_op);
int hd_lqd_rj45_hw_only_set_enable(element *port, int32_t value, int set_op);
// The same negotiation towards the port's stored source: 0 or -1.
int hd_lqd_rj45_port_match_1000base_x_autoneg(element *port);
// The 100FX card's port protocol (hd_lqd_100fx_port.cpp).
int hd_lqd_100fx_port_get_protocol(element *port, int32_t *value, int get_op);

// ---- tables and records -------------------------------------------------------------------

// The carrier port's tables, for the tables of the other carrier-port
// drivers: a copy of hd_lqd_port_ops/hd_lqd_port_elem_ops that is safe to
// take while the constant tables of other files are being built.
PortOps hd_lqd_carrier_port_ops(void);
ElementOps hd_lqd_carrier_port_elem_ops(void);

// The meta-MIB list of every carrier port (path transmitters).
extern const metamib_var hd_lqd_port_metamib_vars[];
// hd_lqd_port_ops and hd_lqd_port_elem_ops as built, for the tables of the
// other carrier-port drivers (those two may not be built yet while theirs are).
PortOps hd_lqd_carrier_port_ops(void);
ElementOps hd_lqd_carrier_port_elem_ops(void);

extern const PortOps hd_lqd_port_ops;
extern const ElementOps hd_lqd_port_elem_ops;
extern const port_driver hd_lqd_port_driver;
extern const port_override hd_lqd_port_override[];

extern const PortOps hd_lqd_clc_stretc_port_ops;
extern const ElementOps hd_lqd_clc_stretc_port_elem_ops;
extern const port_driver hd_lqd_clc_stretc_port_driver;
extern const port_override hd_lqd_clc_stretc_port_override[];

// The RJ-45 cards' copper ports (hd_lqd_rj45_port.cpp).
extern const PortOps hd_lqd_rj45_port_ops;
extern const ElementOps hd_lqd_rj45_port_elem_ops;
extern const port_driver hd_lqd_rj45_port_driver;
