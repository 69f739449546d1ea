// What the models of the two-slot modules with SFP cages share (the Fast
// Ethernet switch, vx520_sw8fx.h, and the Gigabit Ethernet multiplexer,
// vx520_hlrq4r.h): the page window at 0x59.  Register 5 of the module's
// block chooses what it shows: (n + 64) x 2 the A0h page of SFP number n,
// one more its A2h page, or a page the module keeps itself; the window
// answers while the module's path is open (register 0 bit 0).
#pragma once

#include "simhw/pluggable.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <functional>
#include <memory>

constexpr uint32_t SIM_TWO_SLOT_WINDOW = 0x59;
constexpr uint32_t SIM_TWO_SLOT_SFP_NUMBERS = 8;  // 3 bits of SFP number

// The SFP number a selector names (its A2h page in *a2), or -1.
int sim_two_slot_sfp_of(uint8_t selector, bool *a2);

// A read of a pluggable's page through the window: the bytes moved, -1
// without a pluggable.
int sim_two_slot_page_read(sim_cage *cage, bool a2, const sim_xfer &x, uint8_t *out);

// The window device; `read_fn` answers a read for the module.
struct sim_two_slot_window : sim_device {
    std::function<int(const sim_xfer &x, uint8_t *out)> read_fn;
    int read(const sim_xfer &x, uint8_t *out) override { return read_fn ? read_fn(x, out) : -1; }
    int write(const sim_xfer &, const uint8_t *) override { return -1; }
};

// Places the window of a module in `slot`: it answers while `selected`.
void sim_two_slot_window_place(uint32_t slot, std::function<int(const sim_xfer &x, uint8_t *out)> read_fn,
                               std::function<bool()> selected);
