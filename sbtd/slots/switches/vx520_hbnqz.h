// The GbE switch module (board id 568, vx520_hbnqz_driver): what its
// driver (vx520_hbnqz.cpp) and its VLAN features (vx520_hbnqz_vlan.cpp)
// share.  The per-port records in pmem, the operation mode and the
// conditions derived from the DIP switches, the private bit functions,
// and the ZBT bus through which the FPGA reaches the switch chip's
// registers.
//
// Threads: the poller thread; nothing here locks.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/element.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"

#include <cstdint>

// ---- pmem: four port records of 472 bytes, port p at 472 (p - 1) ----------------------------
constexpr int32_t HBNQZ_PORTS = 4;
constexpr int32_t HBNQZ_REC_SIZE = 472;
constexpr int32_t HBNQZ_PMEM_SIZE = HBNQZ_PORTS * HBNQZ_REC_SIZE;  // 1888
// Offsets in a record.
constexpr int32_t HBNQZ_REC_COUNTERS = 0;         // c0-c9, 64 bits each, big-endian
constexpr int32_t HBNQZ_COUNTERS = 10;            // c0-c7 the switch's, c9 derived, c8 unused
constexpr int32_t HBNQZ_REC_ACC_UNTAGGED = 80;    // access-control action, untagged frames
constexpr int32_t HBNQZ_REC_ACC_TAGGED = 81;      // access-control action, tagged frames
constexpr int32_t HBNQZ_REC_VID_TEXT = 82;        // the VID list as text, terminated
constexpr int32_t HBNQZ_REC_VID_TEXT_SIZE = 192;
constexpr int32_t HBNQZ_REC_VID_LIST = 274;       // the VID list in list form
constexpr int32_t HBNQZ_REC_VID_LIST_SIZE = 192;
constexpr int32_t HBNQZ_REC_VID_LIST_LEN = 466;   // bytes of the list form
constexpr int32_t HBNQZ_REC_FPGA_VERSION = 467;   // port 1's record only: the version of the last poll
constexpr int32_t HBNQZ_REC_QINQ_ACTION = 468;    // Q-in-Q tag action
constexpr int32_t HBNQZ_REC_QINQ_VID = 469;       // 16 bits, big-endian (the target's order)
constexpr int32_t HBNQZ_REC_QINQ_PRIO = 471;
static_assert(HBNQZ_REC_VID_TEXT + HBNQZ_REC_VID_TEXT_SIZE == HBNQZ_REC_VID_LIST);
static_assert(HBNQZ_REC_VID_LIST + HBNQZ_REC_VID_LIST_SIZE == HBNQZ_REC_VID_LIST_LEN);
static_assert(HBNQZ_REC_QINQ_PRIO < HBNQZ_REC_SIZE);

// Port p's record (p 1-4) of a slot with its pmem, else none.
uint8_t *hbnqz_record(element *slot, int32_t port);
// Counter c0-c9 of port p's record; 0 without a record.
uint64_t hbnqz_counter(element *slot, int32_t port, int32_t k);
void hbnqz_set_counter(element *slot, int32_t port, int32_t k, uint64_t v);
// The FPGA version stored by the last poll (0: none yet).
uint32_t hbnqz_stored_version(element *slot);

// ---- ports ------------------------------------------------------------------------------------
constexpr int32_t HBNQZ_PORT1 = 1, HBNQZ_PORT2 = 2, HBNQZ_PORT3 = 3, HBNQZ_PORT4 = 4;
// The switch port (sub-block) and PHY address of port p (1-4); -1 outside.
int32_t hbnqz_sub_block(int32_t port);
int32_t hbnqz_phy_address(int32_t port);

// ---- operation mode and conditions --------------------------------------------------------------
// getOperationType's values.
constexpr int32_t HBNQZ_MODE_CONVERTER = 3, HBNQZ_MODE_REPEATER = 4, HBNQZ_MODE_SWITCH = 5,
                  HBNQZ_MODE_REDUNDANT = 12;

// The slot of a slot or of one of its ports.
element *hbnqz_slot_of(element *e);
// The mode from register 234 bits 0-2; an unsupported setting is logged
// and counts as switch mode.
int32_t hbnqz_mode(element *slot);
bool hbnqz_redundant(element *slot);
bool hbnqz_switch(element *slot);
// Port 4 of a redundant module while function 240 reads 0.
bool hbnqz_protection_port(element *port);
// The jumper readings of 243 and 244 both non-zero.
bool hbnqz_maps_available(element *slot);
// Switch mode, jumper 243 = 0 and jumper 252 non-zero.
bool hbnqz_qinq(element *slot);
bool hbnqz_manageable(element *slot);

// ---- private bit functions (224-254) --------------------------------------------------------------
constexpr uint32_t HBNQZ_AGING = 224;            // admin 10-14, indexes 1-5
constexpr uint32_t HBNQZ_LOOPBACK_A = 225;       // admin 194.4, DIP 244.2 inv
constexpr uint32_t HBNQZ_LOOPBACK_B = 226;       // admin 194.5, DIP 244.3 inv
constexpr uint32_t HBNQZ_DD_LED = 227;           // ports 2/3: admin 136.2-3 / 136.6-7
constexpr uint32_t HBNQZ_SFP_LED = 228;          // ports 2/3: admin 136.0-1 / 136.4-5
constexpr uint32_t HBNQZ_PORT_SETUP = 229;
constexpr uint32_t HBNQZ_SETUP_230 = 230;
constexpr uint32_t HBNQZ_LIN_DIP_A = 231;        // DIP 244.0
constexpr uint32_t HBNQZ_LIN_DIP_B = 232;        // DIP 244.1
constexpr uint32_t HBNQZ_LIN_DIP = 233;          // DIP 244.0-1
constexpr uint32_t HBNQZ_NEG_SPEED = 234;
constexpr uint32_t HBNQZ_NEG_DUPLEX = 235;
constexpr uint32_t HBNQZ_MDI_STATUS = 236;
constexpr uint32_t HBNQZ_ACTIVE_LINK = 237;      // admin 200.2-4
constexpr uint32_t HBNQZ_REDUNDANCY = 238;       // admin 140.2-4
constexpr uint32_t HBNQZ_REDUNDANCY_239 = 239;   // status 141.5
constexpr uint32_t HBNQZ_PROTECTION = 240;       // status 140.0
constexpr uint32_t HBNQZ_MAPS_241 = 241;         // admin 77.6
constexpr uint32_t HBNQZ_MAPS_242 = 242;         // admin 77.1
constexpr uint32_t HBNQZ_MAPS_HEARTBEAT = 243;   // admin 77.7, DIP 245.6 inv
constexpr uint32_t HBNQZ_MAPS_MASTER = 244;      // DIP 245.5 inv
constexpr uint32_t HBNQZ_MAPS_VID = 245;         // admin 78 (index 0), 79 (index 1)
constexpr uint32_t HBNQZ_MAPS_ON = 246;          // status 77.5
constexpr uint32_t HBNQZ_MAPS_TX_TIMER = 247;    // admin 80.0-4
constexpr uint32_t HBNQZ_MAPS_RX_TIMER = 248;    // admin 81.0-4
constexpr uint32_t HBNQZ_MAPS_STATUS = 249;      // status 102
constexpr uint32_t HBNQZ_ZBT_BUSY = 250;         // admin 209.1
constexpr uint32_t HBNQZ_ZBT_CMD = 251;          // admin 209
constexpr uint32_t HBNQZ_QINQ_DIP = 252;         // DIP 245.4 inv
constexpr uint32_t HBNQZ_COUNTER_READY = 253;    // admin 170.7
constexpr uint32_t HBNQZ_COUNTER_254 = 254;      // admin 170.6

// ---- the ZBT bus (FPGA registers 209-219) -------------------------------------------------------
// A switch register is (block 0-7, sub-block 0-15, register 0-255); data
// goes on the bus in the caller's byte order, and a read's 32 bits come
// back little-endian.
constexpr uint8_t HBNQZ_ZBT_WRITE = 1;
constexpr uint8_t HBNQZ_ZBT_READ = 5;
constexpr uint8_t HBNQZ_ZBT_PHY_READ = 17;      // a write whose answer is a PHY register
constexpr uint8_t HBNQZ_ZBT_LONG_WRITE = 65;
constexpr int HBNQZ_ZBT_DATA = 4;
constexpr int HBNQZ_ZBT_LONG_SIZE = 24;
constexpr int HBNQZ_ZBT_BUSY_READS = 2500;

// The two address bytes of a switch register.
void hbnqz_zbt_address(uint32_t block, uint32_t sub, uint32_t reg, uint8_t out[2]);
// Waits for the bus (at most HBNQZ_ZBT_BUSY_READS refreshed reads of 250):
// 0, or -1 (a failed read, or still busy: logged with `when`, "start" or
// "done").
int hbnqz_zbt_check_busy(element *slot, const char *when);
// Reads a switch register into *value: 0, or -1.
int hbnqz_zbt_read(element *slot, uint32_t block, uint32_t sub, uint32_t reg, uint32_t *value);
// Writes 4 data bytes to a switch register with command 1: 0, or -1.
int hbnqz_zbt_write(element *slot, uint32_t block, uint32_t sub, uint32_t reg, const uint8_t data[HBNQZ_ZBT_DATA]);
// The same with another command (HBNQZ_ZBT_PHY_READ).
int hbnqz_zbt_write_cmd(element *slot, uint32_t block, uint32_t sub, uint32_t reg,
                        const uint8_t data[HBNQZ_ZBT_DATA], uint8_t cmd);
// Writes a 24-byte record with command 65: 0, or -1.
int hbnqz_zbt_long_write(element *slot, const uint8_t record[HBNQZ_ZBT_LONG_SIZE]);

// ---- the VLAN features (vx520_hbnqz_vlan.cpp) ------------------------------------------------------
// Plug-in of a configured module (HW_CONFIGURED or SLOT_MNG_DISABLE set):
// reads the VLAN and Q-in-Q configuration back from the switch into the
// port records.  0, or -1.
int hbnqz_read_back_config(element *slot);
// Put the VLAN features' members (the MAPS slot operations; the VLAN tag,
// access-control and Q-in-Q port operations) into the driver's tables as
// they are built.  They only assign members.
void hbnqz_vlan_slot_ops_fill(SlotOps *ops);
void hbnqz_vlan_port_ops_fill(PortOps *ops);

extern const port_driver vx520_hbnqz_rj45_port_driver;
extern const port_driver vx520_hbnqz_sfp_port_driver;

// ---- the VLAN features' saved settings (vx520_hbnqz_vlan_image.cpp) ------------------------------
// Access-control actions (record bytes 80 and 81).
constexpr int32_t HBNQZ_ACC_DENY_ALL = 2, HBNQZ_ACC_DENY_VLAN = 3, HBNQZ_ACC_PERMIT_VLAN = 4,
                  HBNQZ_ACC_PERMIT_ALL = 5;
// Ports 1-4 in the VLAN engine's port masks (bit sub-block + 2).
constexpr uint16_t HBNQZ_PORT_MASKS[HBNQZ_PORTS] = {0x0004, 0x0100, 0x0200, 0x0008};
// The configuration EEPROM keeps a record per port from byte 8: 58 bytes
// (54 on older modules) of {1, port, tagged action, list length, list}.
constexpr int32_t HBNQZ_EEP_BASE = 8;
constexpr size_t HBNQZ_EEP_IMAGE = 248;  // what a read-back reads
constexpr size_t HBNQZ_EEP_REC = 58, HBNQZ_EEP_REC_OLD = 54;
constexpr size_t HBNQZ_EREC_MARK = 0, HBNQZ_EREC_PORT = 1, HBNQZ_EREC_TAGGED = 2, HBNQZ_EREC_LEN = 3,
                 HBNQZ_EREC_LIST = 4;
constexpr uint8_t HBNQZ_EREC_MARK_VALUE = 1;
// Port p's EEPROM record from its port record rec.
void hbnqz_access_record(const uint8_t *rec, int32_t p, uint8_t out[HBNQZ_EEP_REC]);
// Restores the access control of the four port records in pmem
// (HBNQZ_PMEM_SIZE bytes) from an image of HBNQZ_EEP_IMAGE bytes and the
// switch's VID 0 entry (a port in it denies untagged frames).  A list that
// does not fit its record or does not convert leaves the port's list empty.
// Answers the record size found, or 0 when the image holds neither layout
// (logged with name; the records are left).
size_t hbnqz_restore_access_image(uint8_t *pmem, const uint8_t *image, uint16_t vid0, const char *name);
