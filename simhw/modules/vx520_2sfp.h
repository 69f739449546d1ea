// The two-SFP module model (board id 272): an EEPROM-described sbt module
// whose pout bank 1 switches its two cages onto the backplane (bit 0 cage 1;
// bits 1 and 2 together cage 2) and whose pin bank 1 shows presence (bits
// 0-1) and TX fail (bits 2-3) of cages 1 and 2.  A switched cage answers at
// 0x50/0x51 and their aliases 0x52/0x53.  Its DIP switches (pin bank 0:
// bit 8 loopback, inverted; bit 1 LIN) start off.
#pragma once

#include "simhw/pluggable.h"

#include <cstdint>

// The cage of the module in a slot, or null: for tests that set TX fail.
sim_cage *sim_vx520_2sfp_cage(uint32_t slot, uint32_t port);
