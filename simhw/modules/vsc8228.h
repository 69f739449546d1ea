// Model of the VSC8228 clock-and-data-recovery chip of the SFP carrier cards
// with CDRs (boards 448 and 544): 36 channels of 128 eight-bit registers,
// reached through five registers of the card FPGA.  100 holds the CDR
// register, 101 the data to write; writing 102 starts an access of channel
// (102 & 0x7F): with bit 7 set a read, whose byte is in 103 at once;
// without it a write of 101, during which bit 0 of 104 reads busy for
// `busy_reads` reads.  Once idle after an access, 104 shows bit 3 (result
// valid).  Faults: `stuck_busy`, bit 0 of 104 never clears; `fail_bits`
// (bits 1 and 2) reported with every result.  100 and 101 may be written
// in one transfer.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t SIM_VSC8228_CHANNELS = 36;
constexpr uint32_t SIM_VSC8228_REGS = 128;

struct sim_vsc8228 {
    struct write_rec {
        uint8_t channel, reg, value;
    };

    uint8_t regs[SIM_VSC8228_CHANNELS][SIM_VSC8228_REGS] = {};
    uint32_t busy_reads = 2;
    uint32_t busy_left = 0;          // reads of 104 still showing busy
    bool stuck_busy = false;
    uint8_t fail_bits = 0;
    bool done = false;               // an access has been made: the result is valid
    std::vector<write_rec> writes;   // every write the chip took, in order

    // The card FPGA's registers 0-127: a write of register `reg` has just
    // been stored there.
    void written(uint8_t *fpga, uint32_t reg);
    // A read of register 104: the master's state.
    uint8_t status(void);
};
