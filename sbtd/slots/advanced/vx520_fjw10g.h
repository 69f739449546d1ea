// The four-port 10G regenerator module (board id 661, vx520_fjw10g_driver):
// the family's private bit functions, the layout of the slot's private
// memory and of the module's saved-state page, and the routines the
// family's later operations (cross-connect zones, redundancy, PRBS
// engines) and the tests share: the EDC mailbox, the module memory window,
// the protocol table and the protocol start-up machine.
//
// Threads: everything touching the hardware runs on the poller thread.
#pragma once

#include "sbtd/core/driver.h"

#include <cstdint>

// ---- private bit functions ------------------------------------------------------------------
constexpr uint32_t FJW10G_PORT_LIN_VECTOR = 238;
constexpr uint32_t FJW10G_PORT_ZONE = 239;
constexpr uint32_t FJW10G_SLOT_PROTO_BUSY = 240;
constexpr uint32_t FJW10G_SLOT_PAIR_REDUNDANT = 241;
constexpr uint32_t FJW10G_PORT_CROSS_PAIR = 242;
constexpr uint32_t FJW10G_SLOT_UNI_MASK = 243;
constexpr uint32_t FJW10G_FPGA_VERSION_HI = 244, FJW10G_FPGA_VERSION_LO = 245;
constexpr uint32_t FJW10G_EDC_DATA_LO = 246, FJW10G_EDC_DATA_HI = 247;
constexpr uint32_t FJW10G_EDC_READ_LO = 248, FJW10G_EDC_READ_HI = 249;
constexpr uint32_t FJW10G_EDC_MMD = 250;
constexpr uint32_t FJW10G_EDC_BUSY = 251;
constexpr uint32_t FJW10G_EDC_ERROR = 252;
constexpr uint32_t FJW10G_EDC_GO = 253;
constexpr uint32_t FJW10G_EDC_OP = 254;
constexpr uint32_t FJW10G_EDC_BUS_REQ = 255;
constexpr uint32_t FJW10G_EDC_BUS_GNT = 256;
constexpr uint32_t FJW10G_EDC_CHANNEL = 257;
constexpr uint32_t FJW10G_PRIV_259 = 259;  // register 203, no user
constexpr uint32_t FJW10G_SLOT_PROTO_DONE = 260;
constexpr uint32_t FJW10G_PORT_LINK_CHANGED = 261;
constexpr uint32_t FJW10G_PE_PORT_SELECT = 262;

constexpr int32_t FJW10G_PORTS = 4;

// Operating modes (the slot's operation type).
constexpr int32_t FJW10G_MODE_OTHER = 1, FJW10G_MODE_CONVERTER = 3, FJW10G_MODE_REDUNDANT = 12,
                  FJW10G_MODE_MULTICAST = 35;

// ---- the slot's private memory (pmem, 704 bytes, multi-byte fields big-endian) ---------------
constexpr int32_t FJW10G_PM_ZONE_ADMIN = 0;      // 4 x u32: target port of the configured zone, 0 none
constexpr int32_t FJW10G_PM_ZONE_OPER = 16;      // 4 x u32: target port in effect
constexpr int32_t FJW10G_PM_EDC = 32;            // 4 x EdcPortBlock
constexpr int32_t FJW10G_EDC_BLOCK = 134;
constexpr int32_t FJW10G_PM_PROTO = 568;         // the protocol block (36 bytes), mirrored at module memory 0
constexpr int32_t FJW10G_PM_PROTO_PORTS = 572;   // 4 x {u32 requested protocol, u32 state}
constexpr int32_t FJW10G_PM_POLL_WRITTEN = 604;  // 1 once the poll list is in the module (4-byte place)
constexpr int32_t FJW10G_PM_PRBS = 608;          // 4 x {last error, last overflow, last sync, checker, generator}
constexpr int32_t FJW10G_PRBS_RECORD = 20;
constexpr int32_t FJW10G_PRBS_CHECKER_STATE = 12;
constexpr int32_t FJW10G_PM_SAVED_PROGRESS = 688;  // 4 x u32
constexpr int32_t FJW10G_PMEM_SIZE = 704;
constexpr int32_t FJW10G_PROTO_BLOCK = 36;

// EdcPortBlock: bytes 0-107 mirror the EDC registers by number.
constexpr int32_t FJW10G_EDC_MIRROR = 108;
constexpr int32_t FJW10G_EDC_GEN_CODE = 108, FJW10G_EDC_CHECK_CODE = 109;
constexpr int32_t FJW10G_EDC_DURATION = 110, FJW10G_EDC_INTERVAL = 114;
constexpr int32_t FJW10G_EDC_LAST_UPDATE = 118, FJW10G_EDC_START = 126;

// Start-up machine states and the per-port pending state.
constexpr uint32_t FJW10G_ST_READY = 0, FJW10G_ST_STARTING = 1, FJW10G_ST_WAIT_CONFIG = 8;
constexpr uint32_t FJW10G_PORT_PENDING = 7;

// ---- the module memory (paged window) --------------------------------------------------------
constexpr int FJW10G_PAGE_STATE = 255;
constexpr int FJW10G_MM_INTERVAL = 36;    // + 4 (p - 1)
constexpr int FJW10G_MM_DURATION = 52;    // + 4 (p - 1)
constexpr int FJW10G_MM_START = 68;       // + 8 (p - 1), high word first
constexpr int FJW10G_PAGE_POLL_LIST = 16, FJW10G_PAGE_POLL_ANSWER = 32;
constexpr int FJW10G_PAGE_SFP_A0 = 128;   // + 2 (p - 1); A2h the page after
constexpr int FJW10G_POLL_LIST_BYTES = 448;

// One row of the protocol table.
struct fjw10g_protocol {
    int32_t protocol;  // of the system protocol table
    uint8_t code;      // hardware code of PORT_PROTOCOL
    uint8_t dip;       // DIP code of the speed switches; FJW10G_NO_DIP none
    uint8_t divider;   // rate divider of the PRBS engines
};
constexpr uint8_t FJW10G_NO_DIP = 255;

// Table lookups, first match in table order: the protocol, or -1.
int32_t fjw10g_dip_protocol(uint32_t dip);
int32_t fjw10g_code_protocol(uint32_t code);
// The hardware code of a protocol, or -1.
int32_t fjw10g_protocol_code(int32_t protocol);
// The rate divider of a hardware code, 0 without a row.
uint32_t fjw10g_code_divider(uint32_t code);

// The operating mode, from register 49 as the image holds it; FJW10G_MODE_OTHER
// with a warning when both mode switches are off.
int32_t fjw10g_mode(element *sl);

// The poll list the module runs itself (firmware 9 and later).
void fjw10g_poll_list(uint8_t list[FJW10G_POLL_LIST_BYTES]);

// The EDC mailbox.  Bus: 0 or -1.  Address cycle, write and read: 1 done,
// 0 failed (logged).  The read stores the low bytes at mirror[r ...] and
// expects the caller to hold the bus.
int fjw10g_edc_bus_req(element *sl, int on);
int fjw10g_edc_reg_address(element *sl, int32_t port, uint32_t r);
int fjw10g_edc_access_write(element *sl, int32_t port, uint32_t r, uint16_t value);
int fjw10g_edc_reg_read(element *sl, int32_t port, uint32_t r, uint8_t *mirror, uint32_t count);
// Refreshes the four ports' EDC mirrors: the bytes or registers read, 0 on failure.
int fjw10g_edc_access_read_some(element *sl);
// A text for the caller of a setter, kept out of restores by the poller.
void fjw10g_message(element *e, const char *text);
// Port p's EdcPortBlock in the private memory.
uint8_t *fjw10g_edc_block(element *sl, int32_t port);

// One transfer through the module memory window: page 0-255, bytes moved
// or 0.  The port's variant reaches the A2h memory of the pluggable that
// FJW10G_PE_PORT_SELECT names, through the proxy engine (page 0 only).
int vx520_fjw10g_slot_access_proxy_data(element *sl, int page, int offset, uint8_t *buf, int length, bool write);
int vx520_fjw10g_port_access_proxy_data(element *port, int page, int offset, uint8_t *buf, int length, bool write);

// The protocol block in the module memory: 0, or -1 (logged at level 7).
int fjw10g_save_proto_block(element *sl, const char *who);

// Slot element operations.
int vx520_fjw10g_slot_plugin(element *sl);
int vx520_fjw10g_slot_plugout(element *sl);
int vx520_fjw10g_slot_poll(element *sl);
int vx520_fjw10g_slot_hardware_setup_init(element *sl);
// One step of the protocol start-up machine: 0.
int vx520_fjw10g_slot_hardware_setup(element *sl);
// Port element operations.
int vx520_fjw10g_port_plugin(element *port);
int vx520_fjw10g_port_poll(element *port);

// The cross-connect (vx520_fjw10g_zones.cpp).  The zone recomputation
// derives every port's configured and effective zone target from the
// module, at every slot poll and after a zone is set.
void vx520_fjw10g_zone_recompute(element *sl);
int vx520_fjw10g_kid_same_group(element *parent, uint32_t tag, element *a, element *b);
// Zones, select link, sniffer, LIN and loopback of the port table.
void vx520_fjw10g_zone_ops_fill(PortOps *ops);

// ---- the PRBS engines (vx520_fjw10g_prbs.cpp) -------------------------------------------------

// The checker timer's ticks (64-bit words at the port's line rate) and
// seconds, rounded to the nearest: 0 when the port's protocol has no rate
// or cannot be read (logged).
uint32_t timer_ticks_to_seconds(element *port, uint64_t ticks);
uint64_t timer_seconds_to_ticks(element *port, uint32_t seconds);
// Port plug-in, after the checker bookkeeping came back from the module:
// a start time beyond now is counted from now.
void fjw10g_prbs_port_plugin(element *port);
// The generator and checker members of the ports' operations.
void fjw10g_prbs_ops_fill(PortOps *ops);
