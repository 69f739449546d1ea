// The LQD layer-1 box (board ids 275, 317, 350, 351), a zbt chassis whose
// carrier on hub channel 1 serves one 128-register box FPGA whatever module
// it selects.  Register 4 is the box's I2C channel switch: 1 the box's
// EEPROM at 0x56, 2 the temperature sensor (its two bytes answer a two-byte
// read at offset 5 of the box; whole degrees, the half in bit 7 of byte 1),
// 8 + n the cage of port n + 1 of the built-in card (pluggable at 0x50/0x51
// and 0x52/0x53).  The card in slot 2 has 34 cages (275, 317) or 32 (350,
// 351): status registers 8 + p - 1 (bit 0 present, bit 1 signal detect,
// bits 3 and 5 as written), LED registers 48 + p - 1, 84-89 as written.
// The box's registers are the register file "box", the sensor "temp".
#pragma once

#include "simhw/chassis.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <cstdint>
#include <memory>
#include <vector>

struct sim_lqd_box : sim_memory {
    std::vector<std::shared_ptr<sim_cage>> cages;
    explicit sim_lqd_box(uint32_t ports);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
};

bool sim_lqd_is_box(uint32_t board_id);
// Builds the box FPGA and its sensor on hub channel 1; answers the FPGA,
// which becomes carrier 1's only block.
std::shared_ptr<sim_lqd_box> sim_lqd_place(sim_bus *channel, const sim_chassis_desc &d);
// The built-in card of slot 2, whose cages sit on the channel.
std::unique_ptr<sim_module> sim_lqd_card_create(std::shared_ptr<sim_lqd_box> box, sim_bus *channel,
                                                const sim_chassis_desc &d);
