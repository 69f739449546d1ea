// The XFP carrier cards of the cross-connect chassis: the 9-port card
// (board 451) and the 8-port multi-rate card (555) with its own connection
// switch (hd_lqd_8xfp_mr_slot_set_xp and hd_lqd_8xfp_mr_get_hw_mapping,
// declared with the generic card that dispatches to them).
//
// Threads: the poller thread, except the LED getters and the switch's set
// operations below SET_OP_COMMIT (image only), which may run on the
// read-only copy.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/slot_ops.h"

#include <cstdint>

int hd_lqd_9xfp_slot_plugin(element *card);
int hd_lqd_8xfp_mr_slot_plugin(element *card);
int hd_lqd_9xfp_slot_hardware_setup(element *card);
int hd_lqd_8xfp_mr_slot_hardware_setup(element *card);
// One protocol bit serves the whole 9-port card: for tag 337 every two
// ports are one group (1); other tags as default_slot_kid_same_group.
int hd_lqd_9xfp_slot_kid_same_group(element *card, uint32_t tag, element *a, element *b);

// LED n: register 19 + (n + 1) / 2, odd "SP" bits 0-1, even "DD" bits 2-3;
// 1 amber, 2 green, anything else off.
void hd_lqd_xfp_slot_get_led_color(element *card, int led, int32_t *colour);
int hd_lqd_xfp_slot_get_led_description(element *card, int led, char *buf, int size);

extern const BitEntry *const hd_lqd_9xfp_slot_bits;
extern const BitEntry *const hd_lqd_8xfp_mr_slot_bits;
extern const SlotOps hd_lqd_9xfp_slot_ops;
extern const SlotOps hd_lqd_8xfp_mr_slot_ops;
extern const ElementOps hd_lqd_9xfp_slot_elem_ops;
extern const ElementOps hd_lqd_8xfp_mr_slot_elem_ops;
// Port code 197 on both cards: the lists of the port drivers (sbtd/ports/).
extern const port_override hd_lqd_xfp_port_override[];
extern const port_override hd_lqd_xfp_mr_port_override[];
