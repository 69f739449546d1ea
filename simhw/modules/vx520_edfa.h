// Model of the optical amplifier modules ("vx520_edfa", see vx520_edfa.cpp):
// the advanced register block with the amplifier's command mailbox behind
// registers 205-211 (amp_mailbox.h).  Tests reach the model through
// sim_vx520_edfa_of() to set readings and faults and to read what the
// amplifier was sent.
#pragma once

#include "simhw/modules/amp_mailbox.h"

#include <cstdint>
#include <set>

struct sim_vx520_edfa_block : sim_amp_mailbox_block {
    // Faults
    bool answer_8000 = false;           // every answer reads 0x8000
    std::set<uint8_t> wrong_read_back;  // parameters whose read-back differs

    sim_vx520_edfa_block(uint32_t type, uint32_t busy_reads);
    void write_reg(uint32_t reg, uint8_t value) override;
    uint16_t run(uint8_t command, uint16_t data) override;
};

// The model in a slot, or null.
sim_vx520_edfa_block *sim_vx520_edfa_of(uint32_t slot);
