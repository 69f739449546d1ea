// Model of the optical switch modules ("vx520_osw"): the 1x8 switch (board
// id 623) and the physical slot of the 1x128 switch (board id 644), each
// the in-system-flash module block (s3an.h) grown to 256 registers with the
// switch position.  Tests reach the model through sim_vx520_osw_of(); the
// control channel reaches the registers as "slot N/controller".
#pragma once

#include "simhw/modules/s3an.h"

#include <cstdint>

constexpr uint32_t SIM_OSW_DIP = 200;          // the DIP switch's position
constexpr uint32_t SIM_OSW8_SET = 203;         // 1x8: the position written, bits 1-3
constexpr uint32_t SIM_OSW8_MODE = 204;        // 1x8: 2 follows 203, else the DIP switch
constexpr uint32_t SIM_OSW8_STATE = 208;       // 1x8: the position in use, bits 1-3
constexpr uint32_t SIM_OSW128_SET = 204;       // 1x128: the position, bits 0-6
constexpr uint32_t SIM_OSW128_STROBE = 205;    // 1x128: writing bit 0 applies 204

struct sim_osw_block : sim_s3an_block {
    bool wide;                 // the 1x128 switch
    uint8_t latched = 0;       // 1x128: the output applied by the last strobe
    int strobes = 0;

    explicit sim_osw_block(bool wide);
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    // The output the common port is connected to now.
    uint8_t output(void);
};

// The block of the module in a slot, or null.
sim_osw_block *sim_vx520_osw_of(uint32_t slot);
