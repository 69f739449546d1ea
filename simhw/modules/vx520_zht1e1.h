// Model of the T1/E1 fibre extender ("vx520_zht1e1", board id 662): the
// in-system-flash module block (s3an.h) extended to a 256-register file,
// two SFP cages (ports 2 and 3) and the CO/CPE pairing of the fibre
// extenders (fibre_extender.h), with a far-end unit behind port 2.  Tests
// reach the model through sim_zht1e1_of(); the control channel reaches the
// register files as "slot N/regs" and "slot N/farA-regs".
#pragma once

#include "simhw/modules/fibre_extender.h"
#include "simhw/modules/s3an.h"

#include <cstdint>
#include <memory>

struct sim_zht1e1_block : sim_s3an_block {
    std::shared_ptr<sim_memory> file;   // registers 6-255 but the loader's ("slot N/regs")
    std::shared_ptr<sim_fx_pair> pair;  // the selector, the CO's cages and counter page, the far end
    sim_fx_guard guard;                 // resets of this module

    sim_zht1e1_block();
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    void show_version(uint8_t version) override;
    // A register as the module holds it, and set by hand (a knob).
    uint8_t reg(uint32_t n) const { return file->bytes[n]; }
    void set_reg(uint32_t n, uint8_t value) { file->bytes[n] = value; }
    void set_bit(uint32_t n, int bit, bool on);
};

// The model in a slot, or null.  Valid under the board lock.
sim_zht1e1_block *sim_zht1e1_of(uint32_t slot);
