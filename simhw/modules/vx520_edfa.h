// Model of the optical amplifier modules ("vx520_edfa", see vx520_edfa.cpp):
// the advanced register block with the amplifier's command mailbox behind
// registers 205-211.  Tests reach the model through sim_vx520_edfa_of() to
// set readings and faults and to read what the amplifier was sent.
#pragma once

#include "simhw/modules/asbt.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

struct sim_vx520_edfa_block : sim_asbt_block {
    // The amplifier's answers by command (readings and stored parameters).
    std::map<uint8_t, uint16_t> answers;
    uint32_t busy_reads;            // status reads that show busy after a start
    uint32_t busy_left = 0;
    bool answer_ready = false;
    std::vector<uint8_t> commands;  // every command started, in order
    bool answer_unread = false;     // since the last start, until 206-207 are read
    int overlapped = 0;             // commands written over an unread answer

    // Faults
    bool busy_forever = false;      // bit 0 never clears
    bool busy_until_reset = false;  // bit 0 set until register 251 is pulsed
    bool never_ready = false;       // bit 7 never set
    bool short_answer = false;      // a read of the answer moves one byte
    bool answer_8000 = false;       // every answer reads 0x8000
    std::set<uint8_t> wrong_read_back;  // parameters whose read-back differs

    sim_vx520_edfa_block(uint32_t type, uint32_t busy_reads);
    int read(const sim_xfer &x, uint8_t *out) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    void run(uint8_t command, uint16_t data);
};

// The model in a slot, or null.
sim_vx520_edfa_block *sim_vx520_edfa_of(uint32_t slot);
