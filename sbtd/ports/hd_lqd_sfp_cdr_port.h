// The SFP carrier ports with clock and data recovery (board 448): a VSC8228
// channel behind every port, programmed per protocol through the card
// FPGA's CDR window, and the debug register access of the CDR.  The
// multi-rate CDR card's ports use the same CDR functions.
//
// Threads: the poller thread (commit and debug register jobs), except the
// setters' SET_OP_CHECK/SET_OP_CACHE, which touch no hardware.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"

#include <cstdint>

// Programs the port's CDR channel for a protocol (2, 19, 44, 53, 55): 0, or
// -1 for another protocol (nothing written) or at the first failed write.
int vsc8228_set_cdr_protocol(element *port, int32_t protocol);
// One CDR register of the port's channel: the FPGA read's answer (0 or -1).
int read_cdr_reg(element *port, uint32_t reg, uint8_t *value);
// 0, or -1 when the card's CDR master stays busy (the write not started)
// or the card cannot be written.
int write_cdr_reg(element *port, uint32_t reg, uint8_t value);

// ElementOps members.
// 0, or -1 when a set-up write fails.
int hd_lqd_sfp_cdr_port_hardware_setup(element *port);
// Type 3: the port's cross-point register (0); type 4: CDR registers below
// 128 (0, or -1 out of range or a failed write); other types 0.
int hd_lqd_cdr_port_get_reg(element *port, reg_request *r);
int hd_lqd_cdr_port_set_reg(element *port, reg_request *r);

// PortOps members: the protocol of the CDR ports (2, 53, 55).
int hd_lqd_cdr_port_get_protocol(element *port, int32_t *value, int get_op);
int hd_lqd_cdr_port_set_protocol(element *port, int32_t protocol, int set_op);

// The card driver's FPGA register read (one byte at the offset): 0, or -1.
int hd_lqd_sfp_cdr_slot_read_fpga_reg(element *card, int32_t reg, uint8_t *value);

extern const PortOps hd_lqd_sfp_cdr_port_ops;
extern const ElementOps hd_lqd_sfp_cdr_port_elem_ops;
extern const port_driver hd_lqd_sfp_cdr_port_driver;
extern const port_override hd_lqd_sfp_cdr_port_override[];
