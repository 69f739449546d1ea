// The LQD layer-1 box (board ids 275, 317, 350, 351): its chassis driver,
// the detection of its two slots, the bit table of its built-in
// cross-point card, and the slot connections through which the management
// module reaches the pluggables of a card behind a chassis FPGA.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/ops.h"

#include <cstdint>

// ElementOps con_open / con_close of cards whose pluggables the box or
// chassis FPGA selects: a slot's connection of kind 4 (a pluggable port,
// port index in the low bits) sets the FPGA's channel switch; anything
// else is the zbt connection.  0, or zbt_con_open's / zbt_con_close's answer.
int lqd_slot_con_open(element *e, uint32_t con_id);
int lqd_slot_con_close(element *e, uint32_t con_id);
// The same for cards whose own FPGA selects the pluggable: kind 4 on a
// slot opens nothing.
int lqd_clc_strec_slot_con_open(element *e, uint32_t con_id);
int lqd_clc_strec_slot_con_close(element *e, uint32_t con_id);

// Detection of the box's slots and ports.
void lqd_slot_detect(element *e, int flags, int forced_idc);
void lqd_chassis_detect(element *e, int flags, int forced_idc);
int lqd_chassis_plugin(element *e);
int lqd_chassis_poll(element *e);
// Reads the box's sensor into the chassis temperature (0 when it cannot be
// read); the answer of the channel switch's last write.
int lqd_scan_temps(element *e);

// The built-in card's bits: ports 1-34 on registers 8-41 and 48-81.
extern const BitEntry lqd_slot_bits[];
