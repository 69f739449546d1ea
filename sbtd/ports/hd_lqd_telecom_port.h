// The port drivers of the telecom carrier cards of the cross-connect
// chassis: the T1/E1 ports of the 18-port card (port code 58), the DS3/E3
// ports (code 47), the ports of the 36-port T1/E1 card and the SAS ports.
// Their line settings live in each port's LIU (or CDR), reached through the
// card's access functions (sbtd/chassis/hd_lqd_liu.h); mapping, transmit
// control and capabilities come from the carrier-port driver.
//
// Threads: SET_OP_CHECK and SET_OP_CACHE of the setters and the getters run
// on RPC threads against the read-only copy (its lock held by the caller)
// and touch no hardware; SET_OP_COMMIT, plug-in and poll run on the poller
// thread.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"

#include <cstdint>

// ---- shared by the ports ---------------------------------------------------------------------

// The card of a T1/E1, DS3/E3 or 36-port T1/E1 port.
element *hd_lqd_telecom_card_of(element *port);
// Private byte n of the port, or fallback when the port has none.
int32_t hd_lqd_telecom_pmem(const element *port, int32_t n, int32_t fallback);
// Private byte n := value (its low 8 bits), when the port has it.
void hd_lqd_telecom_set_pmem(element *port, int32_t n, int32_t value);
// Enable kept in private byte n (fallback without it) for ADMIN and OPER;
// no default, no jumper.
int hd_lqd_telecom_get_pmem_enable(element *port, int32_t n, int32_t fallback, int32_t *value, int get_op);

// ---- T1/E1 (18-port card) ------------------------------------------------------------------

// The setters refuse values outside their tables with CSL_REFUSED at every
// set op and act only at SET_OP_COMMIT: one bus request, a read-modify-write
// of the LIU register(s), the release.  -1 when the bus cannot be requested
// or released or an LIU access fails (nothing is written after a failed read).
int hd_lqd_t1e1_port_set_enable(element *port, int32_t value, int set_op);
int hd_lqd_t1e1_port_set_protocol(element *port, int32_t value, int set_op);
int hd_lqd_t1e1_port_set_termination(element *port, int32_t value, int set_op);
// 22 (T1 B8ZS) and 4 (100 ohm) for DEFAULT and JUMPER; else the card's
// fields pick the row, -1 when none does.
int hd_lqd_t1e1_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_t1e1_port_get_termination(element *port, int32_t *value, int get_op);
// Sets the cross-connect flag, then the default plug-in.
int hd_lqd_t1e1_port_plugin(element *port);

// ---- DS3/E3 ---------------------------------------------------------------------------------

// 2 (noSignal) or 3 (signalDetect) from the card's PORT_LINK; a failed
// read answers its result.  Never 4.
int hd_lqd_ds3_port_get_link(element *port, int32_t *value);
int hd_lqd_ds3_port_get_enable(element *port, int32_t *value, int get_op);
int hd_lqd_ds3_port_set_enable(element *port, int32_t value, int set_op);
int hd_lqd_ds3_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_ds3_port_set_protocol(element *port, int32_t value, int set_op);
int hd_lqd_ds3_port_get_cable_len(element *port, int32_t *value, int get_op);
int hd_lqd_ds3_port_set_cable_len(element *port, int32_t value, int set_op);
// Private bytes from the store (enable, protocol) and the LIU (cable length).
int hd_lqd_ds3_port_plugin(element *port);

// ---- 36-port T1/E1 ------------------------------------------------------------------------

// Enable answers private byte 0 for ADMIN and OPER; protocol (22) and
// termination (4) their defaults for DEFAULT and JUMPER, else the bytes.
int hd_lqd_36t1e1_port_get_enable(element *port, int32_t *value, int get_op);
int hd_lqd_36t1e1_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_36t1e1_port_get_termination(element *port, int32_t *value, int get_op);
// MDI pinout: 3 for DEFAULT and JUMPER or when CABLE_TYPE cannot be read,
// else 3 (mdix) or 2 (mdi) from the card.
int hd_lqd_36t1e1_port_get_cable_type(element *port, int32_t *value, int get_op);
// Setters: invalid values CSL_REFUSED at every set op; only SET_OP_COMMIT
// acts.  A failed LIU access answers -1 and keeps the private byte.
int hd_lqd_36t1e1_port_set_enable(element *port, int32_t value, int set_op);
int hd_lqd_36t1e1_port_set_protocol(element *port, int32_t value, int set_op);
int hd_lqd_36t1e1_port_set_termination(element *port, int32_t value, int set_op);
// CABLE_TYPE, the card flushed, then 35 ms for the line to settle: 0.
int hd_lqd_36t1e1_port_set_cable_type(element *port, int32_t value, int set_op);
// Private bytes from what the LIU holds, then the default plug-in.
int hd_lqd_36t1e1_port_plugin(element *port);

// The pluggable operations of the carrier-port table put back to the
// defaults (fixed ports without cages).
void hd_lqd_fixed_port_ops_fill(PortOps *ops);
// The cross-connect zone and mapping of the carrier ports, and no remote
// mirror (the T1/E1 and DS3/E3 ports on the default operations).
void hd_lqd_telecom_port_ops_fill(PortOps *ops);

// ---- SAS (the SAS card's ports and their CDRs) ------------------------------------------------

// A CDR register of the port's group: cdr 0 the receive-side M21030, 1
// the transmit-side M21451.  0, or -1 (logged).  show logs the byte read.
int hd_lqd_sas_port_write_cdr_reg(element *port, uint32_t reg, uint32_t cdr, uint32_t value);
int hd_lqd_sas_port_read_cdr_reg(element *port, uint32_t reg, uint32_t cdr, uint8_t *value, int show);
// At most 10001 reads of the card's access status: 1 when it is `expect`,
// 0 on an error status (logged), a failed read (logged) or all tries spent.
int hd_lqd_sas_wait_cdr(element *port, uint8_t expect, uint32_t reg);
int hd_lqd_sas_port_get_enable(element *port, int32_t *value, int get_op);
// The swing answers the enable: the Swing setting when 3, else 0.  The
// swing write's answer at SET_OP_COMMIT, else 0.
int hd_lqd_sas_port_set_enable(element *port, int32_t value, int set_op);
// Swing level 0-6 into the port's Tx channel: 0, or -1 (a level outside
// 0-6, or a failed CDR access).
int hd_lqd_sas_set_swing(element *port, int32_t level);
// The meta-MIB setters: CSL_REFUSED for values outside their ranges, 0
// below SET_OP_COMMIT, else 0 or -1.
int hd_lqd_sas_set_swing_var(element *port, metamib_arg value, int set_op);
int hd_lqd_sas_set_eq_config(element *port, metamib_arg value, int set_op);
int hd_lqd_sas_set_equalization(element *port, metamib_arg value, int set_op);
int hd_lqd_sas_set_de_emphasis(element *port, metamib_arg value, int set_op);
int hd_lqd_sas_port_plugin(element *port);
int hd_lqd_sas_port_poll(element *port);
int hd_lqd_sas_port_hardware_setup(element *port);
// Register requests: type 3 the cross-point, type 4 the CDR of r->sel.
int hd_lqd_sas_port_get_reg(element *port, reg_request *r);
int hd_lqd_sas_port_set_reg(element *port, reg_request *r);

// ---- tables and records -------------------------------------------------------------------

extern const PortOps hd_lqd_t1e1_port_ops;
extern const ElementOps hd_lqd_t1e1_port_elem_ops;
extern const port_driver hd_lqd_t1e1_port_driver;
extern const port_override hd_lqd_t1e1_port_override[];

extern const PortOps hd_lqd_ds3_port_ops;
extern const ElementOps hd_lqd_ds3_port_elem_ops;
extern const port_driver hd_lqd_ds3_port_driver;
extern const port_override hd_lqd_ds3_port_override[];

extern const PortOps hd_lqd_36t1e1_port_ops;
extern const ElementOps hd_lqd_36t1e1_port_elem_ops;
extern const port_driver hd_lqd_36t1e1_port_driver;
extern const port_override hd_lqd_36t1e1_port_override[];

extern const PortOps hd_lqd_sas_port_ops;
extern const ElementOps hd_lqd_sas_port_elem_ops;
extern const port_driver hd_lqd_sas_port_driver;
extern const port_override hd_lqd_sas_port_override[];
