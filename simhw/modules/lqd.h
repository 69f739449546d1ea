// The LQD layer-1 box (board ids 275, 317, 350, 351), a zbt chassis whose
// carrier on hub channel 1 serves one 128-register box FPGA whatever module
// it selects.  Register 4 is the box's I2C channel switch: 1 the box's
// EEPROM at 0x56, 2 the temperature sensor (its two bytes answer a two-byte
// read at offset 5 of the box; whole degrees, the half in bit 7 of byte 1),
// 8 + n the cage of port n + 1 of the built-in card (pluggable at 0x50/0x51
// and 0x52/0x53).  The card in slot 2 has 34 cages (275, 317) or 32 (350,
// 351): status registers 8 + p - 1 (bit 0 present, bit 1 signal detect,
// bits 3 and 5 as written), LED registers 48 + p - 1, 84-89 as written.
//
// The card's cross-point chip: 256 registers, register 94 of the box
// addressing one and a write of 95 storing into it (registers 0-127 the
// connections, output number -> input number; 128 and up per input);
// register 97 bit 1 written low after high resets the chip, clearing the
// connections.  Boxes 317 and 351 also carry nine CDR chips of four
// channels by 64 registers: register 98 addresses channel (bits 6-7) and
// register (bits 0-5), and data register 99 + k writes and reads chip k.
// Other registers (108 among them) keep what is written.
//
// The box's registers are the register file "slot 2/box", the cross-point
// "slot 2/xp" and the CDR chips "slot 2/cdr0" ... "slot 2/cdr8" (channel *
// 64 + register), named with the card they serve, and the sensor "temp";
// none of them answers a bus transfer.
#pragma once

#include "simhw/chassis.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t SIM_LQD_XP_REGS = 256;
constexpr int SIM_LQD_CDR_CHIPS = 9;
constexpr uint32_t SIM_LQD_CDR_REGS = 256;  // 4 channels * 64

struct sim_lqd_box : sim_memory {
    std::vector<std::shared_ptr<sim_cage>> cages;
    std::shared_ptr<sim_memory> xp;
    std::vector<std::shared_ptr<sim_memory>> cdr;  // none on the boxes without CDR
    sim_lqd_box(uint32_t ports, bool with_cdr);
    sim_memory *cdr_chip(uint32_t reg) const;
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
