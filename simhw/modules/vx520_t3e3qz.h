// Model of the T3/E3 fibre extender ("vx520_t3e3qz", board id 481): the
// in-system-flash module block (s3an.h) extended to a 256-register file,
// on the fibre extenders' CO/CPE pairing (fibre_extender.h) with its far
// ends: none, one CPE unit on both fibres, or two (CPE A behind port 2,
// CPE B behind port 3).  Tests reach the model through sim_t3e3qz_of();
// the control channel reaches the register file as "slot N/regs".
#pragma once

#include "simhw/modules/fibre_extender.h"
#include "simhw/modules/s3an.h"

#include <cstdint>
#include <memory>

// The error-counter page: four 40-bit little-endian counters from offset
// 30 (PRBS port 1, PRBS port 4, BPV port 1, BPV port 4).
constexpr uint32_t SIM_T3E3_COUNTERS_AT = 30;
constexpr uint32_t SIM_T3E3_COUNTER_BYTES = 5;

struct sim_t3e3qz_block : sim_s3an_block {
    std::shared_ptr<sim_memory> file;   // registers 6-255 but the loader's ("slot N/regs")
    std::shared_ptr<sim_fx_pair> pair;  // the selector, 0x59 and the far ends
    sim_fx_guard guard;                 // resets of the module itself

    sim_t3e3qz_block();
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    // A register as the module holds it, and set by hand (a knob).
    uint8_t reg(uint32_t n) const { return file->bytes[n]; }
    void set_reg(uint32_t n, uint8_t value) { file->bytes[n] = value; }
    void set_bit(uint32_t n, int bit, bool on);
    // The far units' transmitter disables applied to their 72.
    void far_apply(void);
    // A counter of the page (0-3) on the CO, or on the far end behind a
    // trunk port (2 or 3).
    void set_counter(uint32_t k, uint64_t value, uint32_t trunk = 0);
    // The far end behind trunk port 2 or 3, or null.
    sim_fx_far *far(uint32_t port) const { return pair->far[port - 2].get(); }
};

// The model in a slot, or null.  Valid under the board lock.
sim_t3e3qz_block *sim_t3e3qz_of(uint32_t slot);
