// The 144-port Vitesse cross-connect chassis (board id 447): one VSC3x40
// chip joins four io slots.  Its set-up, poll, supplies and tables are
// shared with the 8X, high-speed and 36-port Vitesse families.
#pragma once

#include "sbtd/core/ops.h"

#include <cstdint>

// FPGA 3 := 1 and 97 := 1, then chip 0 page 2: 0x8B := 8, 0x83 := 6.  0.
int hd_lqd_144_vts_chas_hardware_setup(element *chassis);
// The voltage monitors, then the core's chassis poll, whose answer it is.
int hd_lqd_144_vts_chas_poll(element *chassis);
// Supplies 1 and 2 from FPGA register 88: acGood 4, acBad 2, dcGood 5,
// dcBad 3; other supplies notSupported 6.  0.
int hd_lqd_144_vts_chassis_get_power_supply_status(element *chassis, int n, int32_t *status);

// Puts in the ChassisOps members of the Vitesse 144-port tables: zbt
// fans, the supplies above, the core's hardware revision.  A family in
// another file that changes a member builds its table from
// default_sbt_chassis_ops with this rather than copying the table below,
// whose initialisation may come after its own.
void hd_lqd_144_vts_chassis_fill_ops(ChassisOps *ops);

extern const ElementOps hd_lqd_144_vts_chassis_elem_ops;
extern const ChassisOps hd_lqd_144_vts_chassis_ops;
