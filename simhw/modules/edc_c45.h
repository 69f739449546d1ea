// Model of the EDC chip behind the 10G converter's MDIO master: a Clause-45
// MDIO device (device 30 by default) of 16-bit registers with an address
// frame, a write and a read that advances the address.  Its PRBS checker
// runs while register 0x8354 bit 3 (checker enabled) is set: each read of
// 0x8342 (the daemon's poll of the PRBS block) advances the elapsed count
// in 0x8347-0x834B (one byte a register, most significant first) by
// `ticks_per_poll`.  Tests set the checker's status and error count in the
// registers themselves.
#pragma once

#include <cstdint>
#include <map>

struct sim_edc_c45 {
    static constexpr uint32_t DEVICE = 30;
    std::map<uint16_t, uint16_t> regs;  // absent registers read 0
    uint16_t address = 0;
    uint64_t ticks_per_poll = 0;
    uint32_t polls = 0;                 // reads of 0x8342

    // One frame: op 0 address, 1 write, 2 read with increment (3 plain
    // read).  false for another device (the frame goes unanswered).
    bool frame(uint32_t op, uint32_t device, uint16_t data, uint16_t *read);
    uint16_t reg(uint16_t at) const;
    // The 40-bit elapsed count.
    uint64_t elapsed(void) const;
    void set_elapsed(uint64_t ticks);
};
