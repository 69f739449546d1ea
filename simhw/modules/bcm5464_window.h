// The PHY registers of the 100FX card (board 543): a BCM5464 behind every
// port, reached through card FPGA registers 100-103.  Writing 101 with bit
// 6 set stores 103:102 (high, low) into register (100) of the PHY of port
// (101 & 0x3F) + 1.  Only the register file: the PHYs' behaviour is the
// copper-port model's.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t SIM_BCM5464_PHYS = 36;
constexpr uint32_t SIM_BCM5464_REGS = 32;

struct sim_bcm5464_window {
    struct write_rec {
        uint8_t phy, reg;
        uint16_t value;
    };

    uint16_t regs[SIM_BCM5464_PHYS][SIM_BCM5464_REGS] = {};
    std::vector<write_rec> writes;  // every write taken, in order

    // The card FPGA's registers: a write of `reg` has just been stored.
    void written(const uint8_t *fpga, uint32_t reg);
};
