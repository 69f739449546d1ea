// What the GbE (vx520_grmyv375.cpp) and Fast-Ethernet (vx520_efrmyv376.cpp)
// YV modules share on top of the YV layer (vx520_rmyv.h): the plug-in, the
// firmware file codes, the configuration-cache update, the cached port item
// and the setter front, the advertisement sender and the threshold getter.
// The two families differ in the few values of a yveth_variant record.
#pragma once

#include "sbtd/slots/rm/vx520_rmyv.h"

#include <cstdint>

struct MIB_OctetString;
struct PortOps;
struct SlotOps;

// The family's differences from its sibling.
struct yveth_variant {
    const char *fpga_file;       // the members the GetFileCode hook knows
    const char *app_file;
    bool threshold_24bit;        // the threshold bytes of a port item: 17-19, else 18-19
    bool caches_preamble_mdi;    // the cache update takes items 28 and 31
    int32_t threshold_default;   // default and jumper value
    uint8_t proto_bit;           // byte 4 of the protocol capabilities
};

extern const yveth_variant yveth_gbe;
extern const yveth_variant yveth_fe;

// SET parameters and configuration items of the drivers' setters.
enum : uint8_t {
    YVETH_ITEM_USER_ENABLE = 2,
    YVETH_ITEM_SPEED = 5,
    YVETH_ITEM_LIN = 6,
    YVETH_ITEM_ANEG = 7,
    YVETH_ITEM_SELECT_LINK = 20,
    YVETH_ITEM_THRESHOLD = 21,
    YVETH_ITEM_REDUNDANCY = 22,
    YVETH_ITEM_HOMING = 24,
    YVETH_ITEM_FLOW_CONTROL = 25,
    YVETH_ITEM_PREAMBLE = 28,
    YVETH_ITEM_ANEG_WAIT = 29,
    YVETH_ITEM_MDI = 31,
    YVETH_ITEM_RESERVED_253 = 253,
};

// Port item fields beyond those of vx520_rmyv.h.
constexpr int YVETH_CFG_PREAMBLE = 8;
constexpr int YVETH_CFG_ANEG_WAIT = 10;
constexpr int YVETH_CFG_THRESHOLD = 16;  // 4 bytes, big-endian
constexpr uint8_t YVETH_CFG_FULL_DUPLEX = 0x04;  // byte 6
constexpr uint8_t YVETH_CFG_ANEG_ON = 0x80;      // byte 11
// Byte 11: pause advertised, which follows the flow-control setting (with
// byte 6's flow bit); a new advertisement keeps it.
constexpr uint8_t YVETH_ANEG_FLOW = 0x40;

// The DIP switches: SW1_F01-SW1_F08 bits 0-7 of general-status byte 11,
// SW2_F01-SW2_F04 bits 0-3 of byte 10, jumper rows of the private image.
extern const BitEntry YvethSwitchBits[];

// The operations both families share, into tables copied from the defaults.
void yveth_slot_ops_fill(SlotOps *ops);
void yveth_slot_elem_ops_fill(ElementOps *ops);
void yveth_port_ops_fill(PortOps *ops, bool pluggable);
void yveth_port_elem_ops_fill(ElementOps *ops, bool pluggable);

// ElementOps plugin of both families: the slot context, user-port mode
// forced, and outside the discovery pass the status and the configuration
// read back; a remote CPE whose loop is closed is not polled.  0, or the
// context's allocation failure.
int yveth_slot_plugin(element *slot);
// ElementOps clear_mark: the mark cleared on the module.
void yveth_slot_clear_mark(element *slot);
// The GetFileCode hook's answer for the family: local 1 / remote 3 for the
// FPGA member, 2 / 4 for the application, else -1.
int yveth_file_code(const yveth_variant &v, int local, const char *file);
// The UpdateCache hook for the family (see the item table in the .cpp).
int yveth_update_cache(const yveth_variant &v, element *slot, uint8_t id, const uint8_t *data, int n);

// The cached configuration item of the port; a port beyond the driver's
// port data rows stops the program.  None without a slot context.
uint8_t *yveth_port_item(element *port);
// -95 unless the port is manageable and the family allows the item.
int yveth_setter_checks(element *port, int item);
// A SET of the port's module (remote 16, local 15): the port number from
// the PortToPortNum hook, then the bytes.  0, or -1.
int yveth_send_port_set(element *port, uint8_t id, const uint8_t *bytes, int n);
// SET 7 {port, byte11, speed, cached duplex bit}: 0, or -1.
int yveth_send_port_mode(element *port, uint8_t byte11, uint8_t speed);
// True for a remote element that stands for a CPE.
bool yveth_remote_cpe(element *slot);

// getThreshold of the trunks (the user ports answer as the caller says).
int yveth_trunk_threshold(const yveth_variant &v, element *port, int32_t *value, int get_op);
// PortOps getProtoCapabilities of the family.
int yveth_proto_capabilities(const yveth_variant &v, element *port, MIB_OctetString *value);
// A one-byte octet value, length 0 without room.
void yveth_octet(MIB_OctetString *value, uint8_t byte);
