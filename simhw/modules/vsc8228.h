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
//
// Each channel's pattern generator and checker.  A non-zero write of 127
// resets the channel (every register 0, generator and checker off).
// PATGEN_CTRL (98) and PATCHK_CTRL (82) bit 0 run the generator and the
// checker.  What the checker sees follows MODE (23):
// - 0xE8: the channel's own generator;
// - 0x18 with TX_FIFO_CTRL (30) bit 5: its own generator out through the
//   cage and back, with the cage present, signal detect (the card's status
//   register 8 + channel) and a loopback cable in it;
// - 0xC8 with RX_FIFO_CTRL (29) bit 5: what the crosspoint brings to the
//   channel's output: the generator of the port whose input drives it, or,
//   through a port not generating (its data out of its cage and back), what
//   drives that port's output in turn.  The crosspoint is chip 0 of the
//   chassis's Vitesse chips; its wiring comes from sim_vsc8228_wiring.
// While it checks a running generator PATCHK_STATUS (84) reads 0x10 (sync)
// and ERRCNT (78-81) the injected errors; without one the status is 0.
// PATCHK_TIMER_READBACK (71-75) counts down from PATCHK_TIMER_SET (66-70)
// by one each millisecond of the kit's clock while the checker runs.
// Stopping the checker keeps its last figures.  Per-channel faults:
// `errors`, `no_sync` (bit 4 stays clear), `status_flags` (bits 0-3 and 5
// added), `stuck_timer`; the cable is `loopback_cable`.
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
    uint32_t slot = 0;               // the card's slot, set when it is placed

    // The checker of each channel and its faults.
    bool checking[SIM_VSC8228_CHANNELS] = {};
    uint64_t check_start_ms[SIM_VSC8228_CHANNELS] = {};
    uint32_t errors[SIM_VSC8228_CHANNELS] = {};
    bool no_sync[SIM_VSC8228_CHANNELS] = {};
    uint8_t status_flags[SIM_VSC8228_CHANNELS] = {};
    bool stuck_timer[SIM_VSC8228_CHANNELS] = {};
    bool loopback_cable[SIM_VSC8228_CHANNELS] = {};

    // The card FPGA's registers 0-127: a write of register `reg` has just
    // been stored there.
    void written(uint8_t *fpga, uint32_t reg);
    // A read of register 104: the master's state.
    uint8_t status(void);
    // Whether the channel's generator runs.
    bool generating(uint32_t channel) const;

private:
    void cdr_write(uint32_t channel, uint8_t reg, uint8_t value);
    // The checker's figures now, into its registers.
    void check(uint32_t channel);
    bool source_runs(uint32_t channel) const;
};

// The crosspoint wiring of a one-chip chassis, indexed by slot - 1 and
// port - 1: each port's input and output channel of chip 0.  The tables
// belong to the caller; none (the default) leaves the host-side loop open.
struct sim_vsc8228_xp_wiring {
    const uint8_t (*input)[SIM_VSC8228_CHANNELS];
    const uint8_t (*output)[SIM_VSC8228_CHANNELS];
    uint32_t slots;
};
void sim_vsc8228_wiring(const sim_vsc8228_xp_wiring *wiring);
