// Model of the four-port copper switch module ("vx520_4sw_r", board id
// 463): the advanced register block of 256 registers, its DIP switches and
// the ports' status as plain bytes that tests and the control channel set
// (through "slot N/controller").  See vx520_4sw_r.cpp for the layout.
#pragma once

#include "simhw/modules/asbt.h"

#include <cstdint>

// Status byte of a port: bit 4 MDI (straight), 3 activity, 2 link, 1 full
// duplex, 0 low at 100 Mb/s.
constexpr uint32_t SIM_SW4_STATUS = 212;  // 212-215: ports 1-4
constexpr uint8_t SIM_SW4_ST_MDI = 0x10, SIM_SW4_ST_LINK = 0x04, SIM_SW4_ST_FULL = 0x02, SIM_SW4_ST_10M = 0x01;

// The block of the module in a slot, or null.
sim_asbt_block *sim_vx520_4sw_r_of(uint32_t slot);
