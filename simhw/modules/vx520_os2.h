// Model of the two-port optical switch module ("vx520_os2", board id 585):
// the advanced register block of 256 registers with the preferred-port bit
// (200 bit 0), the DIP switches and the switch's state in 201.  See
// vx520_os2.cpp.
#pragma once

#include "simhw/modules/asbt.h"

#include <cstdint>

constexpr uint32_t SIM_OS2_STATUS = 201;
constexpr uint8_t SIM_OS2_USES_PORT2 = 0x08, SIM_OS2_USES_PORT1 = 0x04;
constexpr uint8_t SIM_OS2_DIP_PORT2 = 0x02, SIM_OS2_DIP_MANAGED = 0x01;

// The block of the module in a slot, or null.
sim_asbt_block *sim_vx520_os2_of(uint32_t slot);
