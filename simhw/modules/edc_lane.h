// Model of one lane's EDC as the 40G and 10G regenerator modules reach it:
// a clause-45 register file (MMD 1 and 30) whose registers the drivers
// number 0-255, with the PRBS generator and checker behaviour the drivers
// rely on.  Register r sits at MMD 1 address r (r <= 3) or 0x8000 + r
// (4-26), at MMD 30 address 0x1000 + r (27-103) or r (104-255).
//
// PRBS: 84 the checker (bits 0-2 pattern, 4 enable, 6 continuous), 26
// bits 1-2 the receive mode (2: checking), 66-70 the timer limit, 71-75
// the timer counter (71 bits 32-39, 72-75 bits 0-31), 80-83 the error
// count, 86 the status, 100 the generator.  Enabling the checker loads the
// counter: 0 for a continuous run, else the limit.  tick() runs the
// counter while the checker checks: up for a continuous run, down to 0 for
// a timed one.  Tests set 80-83 and 86 themselves.
//
// MMD 30 from 0x8000 on (identification, checksum, watchdog, firmware) is
// plain memory the drivers do not number: absent registers read 0.
#pragma once

#include <array>
#include <cstdint>
#include <map>

struct sim_edc_lane {
    static constexpr uint32_t MMD_PMA = 1, MMD_VENDOR = 30;
    std::array<uint16_t, 256> regs{};
    std::map<uint16_t, uint16_t> vendor;  // MMD 30 from 0x8000 on

    // The register of an MMD and address, or -1 when the lane has none.
    static int reg_of(uint32_t mmd, uint16_t address);
    // Whether the lane answers at an MMD and address.
    static bool exists(uint32_t mmd, uint16_t address);
    // One clause-45 write or read: false for an address without a register.
    bool write(uint32_t mmd, uint16_t address, uint16_t value);
    bool read(uint32_t mmd, uint16_t address, uint16_t *value) const;
    // A write by register number, with the checker's start behaviour.
    void set(int reg, uint16_t value);
    uint64_t counter(void) const;
    void set_counter(uint64_t ticks);
    void tick(uint64_t ticks);
};
