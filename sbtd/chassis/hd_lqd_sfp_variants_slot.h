// The carrier cards with SFP (and QSFP) cages beside the generic one: the
// SFP cards with a clock-and-data-recovery chip per port (boards 448 and
// 544), the 100BASE-FX card (543), the 8G Fibre Channel card (565), the 10G
// multi-rate card (592) and the 9-QSFP card (673, 36 ports).  They differ
// only in their table rows.
//
// Threads: the poller thread.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/slot_ops.h"

#include <cstdint>

// One byte at an I2C offset (0-255) of the card's own device into *out (0
// first): 0, or -1 when the byte did not come.
int hd_lqd_sfp_cdr_slot_read_fpga_reg(element *card, int32_t offset, uint8_t *out);

int hd_lqd_100fx_slot_hardware_setup(element *card);
int hd_lqd_9qsfp_slot_hardware_setup(element *card);

extern const SlotOps hd_lqd_8g_fc_sfp_slot_ops;
extern const SlotOps hd_lqd_10g_mr_sfp_slot_ops;
extern const SlotOps hd_lqd_9qsfp_slot_ops;
extern const ElementOps hd_lqd_sfp_cdr_slot_elem_ops;
extern const ElementOps hd_lqd_100fx_slot_elem_ops;
extern const ElementOps hd_lqd_8g_fc_sfp_slot_elem_ops;
extern const ElementOps hd_lqd_10g_mr_sfp_slot_elem_ops;
extern const ElementOps hd_lqd_9qsfp_slot_elem_ops;
// Port code 125 on the SFP cards, 219 on the 9-QSFP card: the lists of the
// port drivers (sbtd/ports/).
extern const port_override hd_lqd_sfp_cdr_port_override[];
extern const port_override hd_lqd_sfp_mr_cdr_port_override[];
extern const port_override hd_lqd_100fx_port_override[];
extern const port_override hd_lqd_8g_fc_port_override[];
extern const port_override hd_lqd_10g_mr_port_override[];
extern const port_override hd_lqd_qsfp_port_override[];
