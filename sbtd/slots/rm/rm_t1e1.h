// The layer the remote-managed T1/E1 modules share: the Ethernet-over-T1/E1
// extenders, the Ethernet-over-four-T1/E1 multiplexer with its virtual line
// module, and the four-line T1/E1 multiplexers.  They speak the
// remote-management protocol (rm.h) and borrow part of the YV layer
// (vx520_rmyv.h).
//
// Port roles follow the port code: 1 the Ethernet copper port, 47 and 58
// T1/E1 lines (TDM ports) on BNC or RJ48, 125 the SFP trunk, which is
// always the active trunk.  The line type is the SLOT_TDM_IF jumper: 0 T1,
// 1 E1.
#pragma once

#include "sbtd/slots/rm/rm.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/element.h"

#include <cstdint>

struct MIB_OctetString;

enum : uint32_t {
    RM_T1E1_CODE_COPPER = 1,
    RM_T1E1_CODE_BNC = 47,
    RM_T1E1_CODE_RJ48 = 58,
    RM_T1E1_CODE_TRUNK = 125,
};

// The module's number of a line: its port number with this bit.
constexpr uint8_t RM_T1E1_TDM_NUMBER = 0x80;

// ---- port roles ----------------------------------------------------------------------------
bool rm_t1e1_is_tdm(element *port);
bool rm_t1e1_is_copper(element *port);
int rm_t1e1_IsTrunkPort(element *port);

// ---- shared bit rows -----------------------------------------------------------------------
// The jumpers (general status byte 11), trunk and mark rows every T1/E1
// table starts with, and the four lines' status pairs and cache rows of
// the four-line tables (cache rows on port items 3-6, as the multiplexer's
// virtual module keeps them; a later table may re-point them).  Both end
// with FUNC_END.
extern const BitEntry RmT1E1DefaultBits[];
extern const BitEntry RmT1E1PortBits[];

// Rows of the family tables (offsets in the private image).
constexpr uint32_t rm_t1e1_locrem(int byte) { return static_cast<uint32_t>(RM_IMG_LOCREM_STATUS + byte); }
constexpr uint32_t rm_t1e1_item(int port, int byte) { return static_cast<uint32_t>(rm_port_cfg_at(port) + byte); }
constexpr uint32_t rm_t1e1_sfp_change(int port)
{
    return static_cast<uint32_t>(RM_BLOCK + (port == 5 ? RM_SFP_CHANGE_PORT5 : RM_SFP_CHANGE + port - 1));
}
constexpr BitEntry rm_t1e1_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t flags, int32_t idx = 0,
                               int32_t max = 0)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = idx, .max = max, .flags = flags, .value = 0};
}
constexpr BitEntry rm_t1e1_follow(const BitEntry *table)
{
    return {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
            .follow = table};
}

// ---- hooks ---------------------------------------------------------------------------------
int rm_t1e1_IsConfigAllowed(element *slot, element *port, int item);
// side 1 the module, 0 its peer.
int rm_t1e1_GetFileCode(int side, const char *file);
int rm_t1e1_UpdateCache(element *slot, uint8_t id, const uint8_t *value, int n);
int rm_t1e1_Port_to_Interface(element *port, uint8_t *out);
int rm_t1e1_Port_to_Port_Num(element *port, uint8_t *out);
void rm_t1e1_CheckSfpChanged(element *slot, const uint8_t *locrem_status);
int rm_t1e1_IsPortPollAllowed(element *port, int kind);
// The four-line multiplexers' rule: only the trunk's pluggable data.
int rm_t1e1_q_IsPortPollAllowed(element *port, int kind);

// ---- slot operations -------------------------------------------------------------------------
int rm_t1e1_set_reset(element *slot, int32_t value, int set_op);
int rm_t1e1_slot_get_manageable(element *slot);
int rm_t1e1_slot_exec_oneshot_cfg(element *slot);
int rm_t1e1_slot_con_open(element *e, uint32_t con_id);
int rm_t1e1_slot_con_close(element *e, uint32_t con_id);
// The multiplexer's six LEDs and the virtual module's four.
int rm_t1e1_slot_get_led_description(element *slot, int led, char *buf, int size);
void rm_t1e1_slot_get_led_color(element *slot, int led, int32_t *colour);
int rm_t1e1_tdm_slot_get_led_description(element *slot, int led, char *buf, int size);
void rm_t1e1_tdm_slot_get_led_color(element *slot, int led, int32_t *colour);
// The LED colours the drivers' tables share: 1 off, 2 green, 3 amber.
enum : int32_t { RM_T1E1_LED_OFF = 1, RM_T1E1_LED_GREEN = 2, RM_T1E1_LED_AMBER = 3 };
int32_t rm_t1e1_rm_type_colour(element *slot);
// Port n of the slot in the read-only tree, or none.
element *rm_t1e1_led_port(element *slot, int n);
// Link/Activity, Speed, RxLOS, Digital Diagnostics and SFP Present of a port.
void rm_t1e1_led_link(element *port, int32_t *colour);
void rm_t1e1_led_speed(element *port, int32_t *colour);
void rm_t1e1_led_rx_los(element *port, int32_t *colour);
void rm_t1e1_led_ddiag(element *port, int32_t *colour);
void rm_t1e1_led_present(element *port, int32_t *colour);

// ---- port operations -------------------------------------------------------------------------
int rm_t1e1_port_get_manageable(element *port);
void rm_t1e1_port_detect(element *e, int flags, int forced_idc);
int rm_t1e1_port_get_link(element *port, int32_t *value);
int rm_t1e1_port_get_enable(element *port, int32_t *value, int get_op);
int rm_t1e1_port_set_enable(element *port, int32_t value, int set_op);
int rm_t1e1_port_get_speed(element *port, int32_t *value, int get_op);
int rm_t1e1_port_get_duplex(element *port, int32_t *value, int get_op);
int rm_t1e1_port_get_autoneg(element *port, int32_t *value, int get_op);
int rm_t1e1_port_get_cable_len(element *port, int32_t *value, int get_op);
int rm_t1e1_port_set_cable_len(element *port, int32_t value, int set_op);
int rm_t1e1_port_get_termination(element *port, int32_t *value, int get_op);
int rm_t1e1_port_set_termination(element *port, int32_t value, int set_op);
int rm_t1e1_port_get_proto_selection(element *port, int32_t *value, int get_op);
int rm_t1e1_port_set_proto_selection(element *port, int32_t value, int set_op);
int rm_t1e1_port_get_proto_capabilities(element *port, MIB_OctetString *value, int get_op);
int rm_t1e1_port_get_traperrorinfo(element *port, char *buf, int size);
int rm_t1e1_port_get_loopback(element *port, int32_t *value, int get_op);
int rm_t1e1_port_set_loopback(element *port, int32_t value, int set_op);
int rm_t1e1_port_get_stats(element *port, uint8_t *buf);

// ---- what the family's driver records share (rm_t1e1_ops.cpp) --------------------------------
struct ElementOps;
struct PortOps;
struct SlotOps;
struct csldb;
struct csl_entry;
using rm_t1e1_csl_adjust_fn = int (*)(element *e, csldb *db, csl_entry *entry, int set_op);

// The operations of the copper and line ports, and of the SFP trunk.
void rm_t1e1_port_elem_ops(ElementOps *ops, rm_t1e1_csl_adjust_fn csl_adjust);
void rm_t1e1_line_port_ops(PortOps *ops);
void rm_t1e1_trunk_port_ops(PortOps *ops);
// The slot operations of the extenders, the multiplexer and the four-line
// multiplexers (the virtual module takes part of them).
void rm_t1e1_slot_elem_ops(ElementOps *ops);
void rm_t1e1_slot_ops(SlotOps *ops);
// The plug-in of the extenders and the four-line multiplexers:
// rm_slot_plugin, then rm_t1e1_slot_greet; rm_slot_plugin's answer.
int rm_t1e1_slot_plugin(element *slot);
// Outside the discovery pass: the greet without the statistics time stamp,
// the first polls and the configuration read back on an open connection;
// `more` (when given) runs after the read-back, before the connection
// closes.
void rm_t1e1_slot_greet(element *slot, void (*more)(element *slot));

// The extenders' loopback on their copper and line ports: a CO's as the
// layer's; a CPE, or a CPE switch that does not read, refuses (-95) and
// reads not supported.
int rm_t1e1rm_port_set_loopback(element *port, int32_t value, int set_op);
int rm_t1e1rm_port_get_loopback(element *port, int32_t *value, int get_op);
