// The protocol tables of the protocol-selectable carrier ports: each row
// ties a protocol (a SysProto index) to the hardware setting a member
// writes for it, with an optional second value (a timer bit, rate bits, a
// CDR mode), and the lookups both ways.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"

#include <cstdint>
#include <span>

struct hd_lqd_proto_row {
    int32_t protocol;
    uint32_t setting;  // what getProto reads back
    uint32_t extra;    // a second value the row sets, 0 where none
};

using hd_lqd_proto_table = std::span<const hd_lqd_proto_row>;

// The row of a protocol, or null.
const hd_lqd_proto_row *hd_lqd_proto_row_of(hd_lqd_proto_table rows, int32_t protocol);
// The first row with this setting, or null.
const hd_lqd_proto_row *hd_lqd_proto_row_of_setting(hd_lqd_proto_table rows, uint32_t setting);
// The row with this setting and second value, or null.
const hd_lqd_proto_row *hd_lqd_proto_row_of_pair(hd_lqd_proto_table rows, uint32_t setting, uint32_t extra);

// The port's card (asserted), and the card's chassis (asserted).
element *hd_lqd_proto_card_of(element *port);
element *hd_lqd_proto_chassis_of(element *port);
// The protocol of a port's FPGA RAM code (page 1, offset port - 1): 0 with
// *protocol, or -1 when the byte cannot be read or has no row.  The bus is
// the poller's: off the poller the code it read or wrote last answers.
int hd_lqd_proto_from_ram(element *port, hd_lqd_proto_table rows, int32_t *protocol);
// Marks the port's kept RAM code as not read yet (at plug-in).
void hd_lqd_proto_forget_ram(element *port);
// Writes the port's RAM code: 0, or -1 with a log line.
int hd_lqd_proto_write_ram(element *port, uint8_t code);
// The port's rate register in the card image of the 8G Fibre Channel and
// 10G multi-rate cards (ports 1-4: 44-47, 5-20: 94-109, 21-36: 112-127),
// or -1 for a port without one.
int32_t hd_lqd_proto_rate_reg(int32_t port);
// The chassis's backplane CDR bypass for the port; its answer (the default
// chassis operation refuses, which the members ignore).
int hd_lqd_proto_bypass_bp_cdr(element *port, int32_t bypass, int set_op);

// ---- the members ----------------------------------------------------------------------------
// getProto: the member's default for DEFAULT and JUMPER, else the setting
// read back (-1 when unreadable or without a row).  setProto: CSL_REFUSED
// for a protocol outside the member's table at every set op; 0 for
// SUPPORTED and CHECK; the setting written at COMMIT (the 8-port XFP also
// at CACHE and RESTORE_DEFAULT).

// Multi-rate SFP with CDR (544), default 53.
int hd_lqd_sfp_mr_cdr_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_sfp_mr_cdr_port_set_protocol(element *port, int32_t protocol, int set_op);
extern const PortOps hd_lqd_sfp_mr_cdr_port_ops;
extern const ElementOps hd_lqd_sfp_mr_cdr_port_elem_ops;
extern const port_driver hd_lqd_sfp_mr_cdr_port_driver;
extern const port_override hd_lqd_sfp_mr_cdr_port_override[];

// 8-port multi-rate XFP (555), default 39.
int hd_lqd_xfp_mr_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_xfp_mr_port_set_protocol(element *port, int32_t protocol, int set_op);
extern const PortOps hd_lqd_xfp_mr_port_ops;
extern const ElementOps hd_lqd_xfp_mr_port_elem_ops;
extern const port_driver hd_lqd_xfp_mr_port_driver;
extern const port_override hd_lqd_xfp_mr_port_override[];

// 8G Fibre Channel SFP (565), default 49.
int hd_lqd_8g_fc_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_8g_fc_port_set_protocol(element *port, int32_t protocol, int set_op);
extern const PortOps hd_lqd_8g_fc_port_ops;
extern const ElementOps hd_lqd_8g_fc_port_elem_ops;
extern const port_driver hd_lqd_8g_fc_port_driver;
extern const port_override hd_lqd_8g_fc_port_override[];

// 10G multi-rate SFP (592), default 39.
int hd_lqd_10g_mr_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_10g_mr_port_set_protocol(element *port, int32_t protocol, int set_op);
extern const PortOps hd_lqd_10g_mr_port_ops;
extern const ElementOps hd_lqd_10g_mr_port_elem_ops;
extern const port_driver hd_lqd_10g_mr_port_driver;
extern const port_override hd_lqd_10g_mr_port_override[];

// QSFP (673), default 39.
int hd_lqd_qsfp_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_qsfp_port_set_protocol(element *port, int32_t protocol, int set_op);
// Plug-in: the cross-connect flag, 9 private bytes with the stored enable
// and transmit-unmapped settings, then the pluggable port's plug-in.
int hd_lqd_qsfp_port_plugin(element *port);
extern const PortOps hd_lqd_qsfp_port_ops;
extern const ElementOps hd_lqd_qsfp_port_elem_ops;
extern const port_driver hd_lqd_qsfp_port_driver;
extern const port_override hd_lqd_qsfp_port_override[];

// IC ports, default 39.  The protocol match of the 36-port IC card
// (hd_lqd_ic_port_match_protocol) is declared with the carrier port.
int hd_lqd_ic_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_ic_port_set_protocol(element *port, int32_t protocol, int set_op);
// One request to the port's CDR (device 0x24 behind card register 1 =
// port + 10) on the port's bus: 0 when every byte moved, else -1.
int hd_lqd_ic_port_generic_cdr_reg(element *port, i2c_cmd *request);
// Mapping type: always 7 (inter-chassis link); it cannot be set.
int hd_lqd_ic_port_get_mapping_type(element *port, int32_t *value, int get_op);
int hd_lqd_ic_port_set_mapping_type(element *port, int32_t value, int set_op);
extern const PortOps hd_lqd_ic_port_ops;
extern const ElementOps hd_lqd_ic_port_elem_ops;
extern const port_driver hd_lqd_ic_port_driver;
extern const port_override hd_lqd_ic_port_override[];
