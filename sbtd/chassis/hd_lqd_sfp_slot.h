// The carrier cards of the cross-connect chassis: the generic card driver
// (records for boards 386, 679 and 449) and the building blocks the other
// carrier-card drivers are made of.  A card's FPGA is a 128-register image
// (pout); each front port is wired to one or more lanes of the chassis's
// cross-point, the lane position of a port given by the card's wiring.
//
// Threads: the poller thread, except hd_lqd_slot_set_xp for set operations
// other than SET_OP_COMMIT, which runs on RPC threads against the
// read-only copy (its lock held by the caller).
#pragma once

#include "sbtd/chassis/ch_info.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/slot_ops.h"

#include <cstdint>

// ---- lane positions ------------------------------------------------------------------------

enum : int {
    XP_SIDE_OUTPUT = 0,  // the card as the destination
    XP_SIDE_INPUT = 1,   // the card as the source
};

// The 1-based lane position of a port on a card of module code `code` and
// board id `board_id` with `ports` front ports.  Input port 0 is 0 (no
// source).  -1: the port has no lane on this card.
int32_t hd_lqd_port_position(int32_t code, int32_t board_id, int32_t ports, uint32_t port, int side);
// The front port wired to a lane 1-36 read back from the cross-point; 0 for
// a lane outside 1-36.
uint32_t hd_lqd_lane_port(int32_t code, int32_t board_id, uint32_t lane, int side);

// ---- connections -------------------------------------------------------------------------------

// Sets the cross-point connection of destination port pp->out_port of this
// card: 1 applied, 0 refused or failed.  A commit that fails sets the port
// back to its previous source (pp->prev_in_slot, pp->prev_in_port), which
// its lanes carried before the call.
int hd_lqd_slot_set_xp(element *slot, port_pair *pp, int set_op);
// One cross-point register of a port's input (r->sel 0) or output (1): 0, or -1.
int hd_lqd_slot_set_xp_reg_data(element *port, reg_request *r);
int hd_lqd_slot_get_xp_reg_data(element *port, reg_request *r);
// Reads every connection of the card back into its ports' src_ifindex.
int hd_lqd_slot_get_hw_mapping(element *slot);

// ---- element operations --------------------------------------------------------------------

void hd_lqd_slot_detect(element *e, int flags, int forced_idc);
int hd_lqd_slot_plugin(element *e);
int hd_lqd_sfp_slot_plugin(element *e);
// The plug-in of a card with link toggling: the 12-register pmem, the
// toggle generation by FPGA version, the toggle initialisation on
// generation 3, then hd_lqd_slot_plugin.  Without generation_of the toggle
// initialisation runs always (it sets the generation itself).
int hd_lqd_toggle_card_plugin(element *e, uint8_t (*generation_of)(uint32_t fpga_version),
                              int (*toggle_init)(element *e));
int hd_lqd_slot_hardware_setup(element *e);
int hd_lqd_slot_poll(element *e);
int hd_lqd_sfp_slot_poll(element *e);
// Volts of the card's ADC as meta-MIB variable 26 of the slot: the answer
// of the flush that sets the channel switch back.
int hd_lqd_sfp_slot_scan_voltage_monitor(element *e, float full_scale);
int hd_lqd_slot_get_mark(element *e, int *mark);
void hd_lqd_slot_set_mark(element *e);
void hd_lqd_slot_clear_mark(element *e);
int hd_lqd_slot_get_reg(element *e, reg_request *r);
int hd_lqd_slot_set_reg(element *e, reg_request *r);
void hd_lqd_slot_get_led_color(element *e, int led, int32_t *colour);
int hd_lqd_slot_get_led_description(element *e, int led, char *buf, int size);

// ---- the 8-port multi-rate XFP card's own switch ------------------------------------------------

// The switch's connection of pp->out_port from pp->in_port: written only at
// SET_OP_COMMIT.  1, or 0 for a port outside 1-8 or a failed write.
int hd_lqd_8xfp_mr_slot_set_xp(element *slot, port_pair *pp, int set_op);
int hd_lqd_8xfp_mr_get_hw_mapping(element *slot, port_pair *pp, int32_t slot_number);

// The generic tables, built afresh: other carrier-card files start their
// own tables from these, since a table of another file may not be
// initialised yet when theirs are.
SlotOps hd_lqd_carrier_slot_ops(void);
SlotOps hd_lqd_carrier_sfp_slot_ops(void);
ElementOps hd_lqd_carrier_slot_elem_ops(void);

extern const BitEntry hd_lqd_slot_bits[];
extern const SlotOps hd_lqd_slot_ops;
extern const SlotOps hd_lqd_sfp_slot_ops;
extern const ElementOps hd_lqd_slot_elem_ops;
extern const ElementOps hd_lqd_sfp_slot_elem_ops;
extern const ElementOps hd_lqd_clc_stretc_slot_elem_ops;
