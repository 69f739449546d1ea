// Model of the backplane units (the ZR520ZQ chassis family), placed by
// sim_chassis_build for an "sbt" chassis of their board ids.  Tests reach
// the parts through the accessors below, valid under the board lock.
#pragma once

#include "simhw/chassis.h"
#include "simhw/modules/asbt.h"
#include "simhw/modules/sbt.h"

#include <cstdint>

constexpr uint32_t SIM_ZQ_SENSOR = 0x48;

// Places the chassis when the board id is a backplane unit's: true, else
// false and nothing placed.
bool sim_vx520_zq16_place(const sim_chassis_desc &d);

// The parts of the placed unit, or null: the sbt controller of a passive
// unit (bank-0 pin_data is its status word), the register block of a unit
// with the advanced interface, and the sensor's two bytes (degrees,
// bit 7 of the second a half degree).
sim_sbt_controller *sim_zq_controller(void);
sim_asbt_block *sim_zq_block(void);
sim_memory *sim_zq_sensor(void);
