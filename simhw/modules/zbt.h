// The zbt chassis of the simulated backplane: a hub at 0x71 that selects one
// channel by number, and on channels 1 and 2 a carrier at 0x60 for up to
// 14 modules each; the chassis's slots are the modules of carrier 1.
#pragma once

#include "simhw/chassis.h"

#include "simhw/simhw.h"

#include <cstdint>
#include <functional>
#include <memory>

// Places the hub and the carriers on the backplane (the chassis's own):
// carrier 1 with the description's EEPROM, and the chassis FPGA model of
// the board id where it has one.
void sim_zbt_place_chassis(const sim_chassis_desc &d);

// Makes a register block module `slot` of carrier 1 (the chassis's slot):
// answers carrier 1's hub channel, or null without a zbt chassis.  Detach
// takes the block away again if it is still that slot's.
sim_bus *sim_zbt_attach(uint32_t slot, std::shared_ptr<sim_memory> block);
void sim_zbt_detach(uint32_t slot, const std::shared_ptr<sim_memory> &block);
// A placement gate: true while carrier 1 selects module `slot`, for a
// module's device on the carrier's shared hub channel.
std::function<bool()> sim_zbt_selects(uint32_t slot);
