// Model of the link multiplexer modules ("vx520_bondmux", board ids 389
// and 444): the asbt register block grown to 128 registers, the DIP
// switches in register 25, and four SFP cages that the module switches onto
// the backplane one at a time by register 3.  Tests reach the model through
// sim_bondmux_of() to set its status.
#pragma once

#include "simhw/modules/asbt.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <memory>

constexpr uint32_t SIM_BONDMUX_CAGES = 4;

struct sim_bondmux_block : sim_asbt_block {
    std::array<std::shared_ptr<sim_cage>, SIM_BONDMUX_CAGES> cages;

    sim_bondmux_block();
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    // The cage register 3 switches onto the backplane, 0-based, or -1.
    int selected_cage(void) const;
    std::vector<uint32_t> handshake_offsets(void) const override;
};

// The model in a slot, or null.  Valid under the board lock.
sim_bondmux_block *sim_bondmux_of(uint32_t slot);
