// Model of the two-port XFP repeater modules ("vx520_2xfp", board ids 417
// and 551): the proxy-engine module (vx520_pe.h) with two XFP cages behind
// the engine, DIP switches in registers 1 and 198 and the transmitter
// status in 72.  Tests reach the model through sim_2xfp_of() to set its
// status and faults.
#pragma once

#include "simhw/modules/vx520_pe.h"

#include <cstdint>

constexpr uint32_t SIM_2XFP_CAGES = 2;

struct sim_2xfp_block : sim_vx520_pe_block {
    // Fault: the next writes of an XFP's control byte (byte 1) are not
    // answered (FAILDEVID).
    int nack_scc_writes = 0;

    sim_2xfp_block(bool arbitration, uint32_t busy_polls);
    int write(const sim_xfer &x, const uint8_t *in) override;
    void write_reg(uint32_t reg, uint8_t value) override;
};

// The model in a slot, or null.  Valid under the board lock.
sim_2xfp_block *sim_2xfp_of(uint32_t slot);
