// The layer the YV remote-managed modules share (GbE and Fast-Ethernet YV,
// the T1/E1 modules, the TLV service module and the remote service unit):
// port roles, the shared bit rows, the configuration cache and its one-shot
// delivery, the permission rule, and the slot and port operations built on
// the remote-management transport (rm.h).
//
// Port roles follow the port number alone: 1 trunk A, 2 trunk B, 3 the
// secondary (SFP) user port, 4 the primary (copper) user port.
#pragma once

#include "sbtd/slots/rm/rm.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/element.h"

#include <cstdint>

struct SysFirmware;
struct nv_bank_info;

// ---- port roles ----------------------------------------------------------------------------
enum : int32_t {
    RMYV_TRUNK_A = 1,
    RMYV_TRUNK_B = 2,
    RMYV_SEC_USER = 3,
    RMYV_PRI_USER = 4,
};

int rmyv_IsTrunkPort(element *port);
bool RmyvIsSecUserPort(element *port);
bool RmyvIsPriUserPort(element *port);
bool RmyvIsUserPort(element *port);
// Port 4 while SLOT_USER_TYPE reads 1, port 3 while it reads 0.
bool RmyvIsActiveUserPort(element *port);
// A trunk by the family's hook, then port 1 while SLOT_TRUNK_TYPE reads
// non-zero, port 2 while it reads 0.
int rmyv_IsActiveTrunkPort(element *port);
// Port 1 or 2 of the slot in the live tree by SLOT_TRUNK_TYPE; none when
// the read fails or the port is absent.
element *rmyv_GetActiveTrunkPort(element *slot);

// ---- shared bit rows -----------------------------------------------------------------------
// The status rows on the private image and the configuration-cache rows,
// both ending with FUNC_END: the family tables follow them.
extern const BitEntry OamDefaultBits[];
extern const BitEntry RmyvTlvBits[];

// Configuration cache fields (offsets in an item).
constexpr int RMYV_CFG_BYTE6 = 6;       // slot: bit 0 LIN, 1 redundancy, 2 homing; port: 7 enable
constexpr int RMYV_CFG_SELECTED = 8;    // slot item: the selected link, always sent as 0
constexpr int RMYV_CFG_SPEED = 9;       // port item: 0-based in the cache, 1-based on the wire
constexpr int RMYV_CFG_ANEG = 11;       // port item: bit 7 autonegotiation
constexpr uint8_t RMYV_CFG_HOMING_BITS = 0x07;

// ---- hooks -----------------------------------------------------------------------------------
// 0 refuses the setting of item on this side (see the item table of the
// configuration store).
int rmyv_IsConfigAllowed(element *slot, element *port, int item);
// The 2-byte raw handshake of the YV controller: CMD, RESP and STAT stand
// as 0x20, 0x40, 0x80 in the second byte, CALL_ME as 0x10.
int rmyv_handshake(element *slot, int op, uint8_t bits, const char *caller, int call_site);
// IsConfigAllowed of the slot's family (1 without one), IsTrunkPort of the
// port's slot (0 without one).
int rmyv_config_allowed(element *slot, element *port, int item);
int rmyv_trunk_port(element *port);

// ---- configuration ---------------------------------------------------------------------------
// Sends the whole cache (command 129); 0, or the command's failure.
int rmyv_slot_exec_oneshot_cfg(element *slot);
// Reads the cache back from the module (command 136) when its mark is set:
// count 2 takes the peer's block.  0, or -1.
int rmyv_get_slot_config(element *slot, int count);

// ---- slot operations -------------------------------------------------------------------------
int rmyv_slot_get_reset(element *slot, int32_t *value, int get_op);
int rmyv_slot_get_reset_counters(element *slot, int32_t *value, int get_op);
int rmyv_slot_set_reset_counters(element *slot, int32_t value, int set_op);
void rmyv_slot_set_mark(element *slot);
// ElementOps get_mark: the module's status block read now, then its mark
// (the peer's for a remote slot).
int rmyv_slot_get_mark(element *slot, int *mark);
// The mark as the last status block taken shows it, for the settings'
// rules, which may run off the poller.
int rmyv_slot_shown_mark(element *slot, int *mark);
// Whether a setting just cached goes to the module now; when not, the
// one-shot configuration is requested so that it carries the setting.
int rmyv_send_now(element *slot);
int rmyv_slot_get_manageable(element *slot);
int rmyv_port_get_manageable(element *port);
int rmyv_get_nvarea_banks(element *e, int32_t *value, int get_op);
int rmyv_get_nvarea(element *e, int32_t *value, int get_op);
int rmyv_set_nvarea(element *e, int32_t value, int set_op);
// Bank 1 into the first of count rows: 1, or 0 without room or context.
int rmyv_get_nv_area_info(element *slot, nv_bank_info *info, int count);
int rmyv_loader_cmd(element *slot, int cmd, SysFirmware *row, int set_op);
int rmyv_slot_get_hardware_revision(element *slot, char *buf, int size);
int rmyv_slot_get_led_description(element *slot, int led, char *buf, int size);
void rmyv_slot_get_led_color(element *slot, int led, int32_t *colour);
int rmyv_slot_get_redundancy(element *slot, int32_t *value, int get_op);
int rmyv_slot_kid_same_group(element *parent, uint32_t tag, element *a, element *b);
int rmyv_slot_poll(element *slot);
int rmyv_eg_slot_poll(element *slot);
int rmyv_slot_con_open(element *e, uint32_t con_id);
int rmyv_slot_con_close(element *e, uint32_t con_id);

// ---- port operations -------------------------------------------------------------------------
int rmyv_port_get_link(element *port, int32_t *value);
int rmyv_port_get_select_link(element *port, int32_t *value, int get_op);
int rmyv_port_get_lin(element *port, int32_t *value, int get_op);
int rmyv_port_get_autoneg(element *port, int32_t *value, int get_op);
int rmyv_port_get_duplex(element *port, int32_t *value, int get_op);
int rmyv_port_get_enable(element *port, int32_t *value, int get_op);
int rmyv_port_get_preferred_port(element *port, int32_t *value, int get_op);
int rmyv_port_get_nominal_bit_rate(element *port, int32_t *value, int get_op);
int rmyv_port_get_revision(element *port, char *buf, int size);
int rmyv_port_get_changed(element *port, int32_t *value);
int rmyv_port_get_connector(element *port, int32_t *value);
int rmyv_port_get_loopback(element *port, int32_t *value, int get_op);
int rmyv_port_get_stats(element *port, uint8_t *buf);
int rmyv_port_set_loopback(element *port, int32_t value, int set_op);
int rmyv_port_set_lin(element *port, int32_t value, int set_op);
int rmyv_port_set_select_link(element *port, int32_t value, int set_op);
int rmyv_port_set_preferred_port(element *port, int32_t value, int set_op);
// ElementOps detect of the ports; a remote slot detected through its
// trunk goes to rm_slot_detect.
void rmyv_port_detect(element *port, int flags, int forced_idc);
