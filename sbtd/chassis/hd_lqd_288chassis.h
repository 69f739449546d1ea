// The 288-port three-stage cross-connect chassis (board id 460): routing
// through its middle chips, and what the other 288-port families reuse:
// the link-integrity (LIN) registers and the supply and fan status.
//
// Threads: the poller thread.
#pragma once

#include "sbtd/chassis/ch_info.h"
#include "sbtd/core/ops.h"

#include <cstdint>

// The LIN registers 101-104 of the chassis FPGA for one lane of the slot:
// destination position from (slot, out_lane), source position from
// (in_slot, in_lane), or none (511) when either is 0.  Written at once
// only for SET_OP_COMMIT, else the image only.  0, or -1 for a lane
// outside the chassis or a failed write.
int hd_lqd_288chas_set_lin(element *slot, uint32_t out_lane, uint32_t in_slot, uint32_t in_lane, int set_op);
// ChassisOps getPsStatus and getFanStatus of the 288-port families: from
// the image of FPGA registers 88 and 89.  Always 0.
int hd_lqd_288chassis_get_power_supply_status(element *chassis, int n, int32_t *status);
int hd_lqd_288chassis_get_zbt_fan_status(element *chassis, int n, int32_t *status);
