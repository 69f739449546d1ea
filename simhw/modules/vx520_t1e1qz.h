// Model of the T1/E1 converter module ("vx520_t1e1qz", board id 559): the
// in-system-flash module block (s3an.h) extended to a 256-register file,
// the route register that puts a cage's pluggable on 0x59, and two SFP
// cages (ports 2 and 3).  Tests reach the model through sim_t1e1qz_of();
// the control channel reaches the register file as "slot N/regs".
#pragma once

#include "simhw/modules/s3an.h"
#include "simhw/pluggable.h"

#include <cstdint>
#include <memory>

constexpr uint32_t SIM_T1E1_REGS = 256;

// A module at the far end of a trunk, reached through the route: its
// register file (route 0x60/0xE0), identification EEPROM (0x58/0xD8), SPI
// area (0x50/0xD0) and two cages (0x40/0x48, 0xC0/0xC8), all at 0x59.  It answers while the
// CO's trunk has signal (24/25 bit 3); with nothing behind the route the
// CO's bridge reads zeros.
struct sim_t1e1qz_far {
    uint32_t kind = 0;                       // 0 none, 1 a CPE, 2 a CO
    std::shared_ptr<sim_memory> regs;        // "slot N/far2-regs", "slot N/far3-regs"
    std::vector<uint8_t> eeprom;
    std::vector<uint8_t> spi;
    std::shared_ptr<sim_cage> cages[2];
};

struct sim_t1e1qz_block : sim_s3an_block {
    std::shared_ptr<sim_memory> file;        // registers 6-255 but the loader's ("slot N/regs")
    std::shared_ptr<sim_cage> cages[2];      // ports 2 and 3
    bool route_open = false;
    uint8_t route = 0;
    uint32_t route_writes = 0;               // route openings, for tests
    sim_t1e1qz_far far[2];                   // behind trunks 2 and 3
    std::vector<uint8_t> eeprom;             // its own identification EEPROM bank (route 0x18)
    std::vector<uint8_t> spi;                // its SPI area (route 0x10)
    // Faults
    int probe_nacks = 0;                     // the next one-byte reads of the far 207 NACK
    int short_closes = 0;                    // the next closing writes move nothing

    sim_t1e1qz_block();
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    // The route of a cage (port 2 or 3) is open.
    bool cage_selected(uint32_t port) const;
    // A route to the far side, or to a bank of the module's own, is open.
    bool far_selected(void) const;
    // The trunk (2 or 3) up or down: its signal, and the RM-OK bit the CO
    // shows for it.
    void trunk(uint32_t port, bool up);
    // A register as the module holds it, and set by hand (a knob).
    uint8_t reg(uint32_t n) const { return file->bytes[n]; }
    void set_reg(uint32_t n, uint8_t value) { file->bytes[n] = value; }
    void set_bit(uint32_t n, int bit, bool on);
};

// The model in a slot, or null.  Valid under the board lock.
sim_t1e1qz_block *sim_t1e1qz_of(uint32_t slot);
