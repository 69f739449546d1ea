// Model of the Fibre Channel module ("vx520_de400", board id 541): the asbt
// register block with the proxy engine at 195-198 (proxy memory at 0x58)
// and two SFP cages, the CDR proxy bus at 207-209 with its window at 0x59,
// a 128-register CDR, and the card's loader (the kit's Fibre Channel card
// model, fc.h) that takes over the slot address while the card runs it.
// Tests reach the model through sim_de400_of().
#pragma once

#include "simhw/modules/asbt.h"
#include "simhw/modules/fc.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t SIM_DE400_CAGES = 2;
constexpr uint32_t SIM_DE400_CDR_REGS = 128;
constexpr uint32_t SIM_DE400_PE = 198, SIM_DE400_CDR_BUS = 209;  // the engines' control registers

struct sim_de400_block : sim_asbt_block {
    std::array<std::shared_ptr<sim_cage>, SIM_DE400_CAGES> cages;
    std::shared_ptr<sim_memory> pem;
    std::shared_ptr<sim_fc_card> fc;       // the card's loader
    std::vector<uint8_t> cdr = std::vector<uint8_t>(SIM_DE400_CDR_REGS, 0);
    std::vector<uint8_t> window = std::vector<uint8_t>(256, 0);  // the CDR window at 0x59
    uint32_t grant_reads;                  // reads of 209 with the request set before the grant shows
    uint32_t busy_reads;                   // reads of 209 that show BUSY after a GO
    uint32_t grant_left = 0, busy_left = 0;
    uint64_t ticks_per_read = 0;           // elapsed checker ticks per 128-register read
    uint32_t cdr_reads = 0;                // 128-register reads (polls)

    // Faults
    bool grant_never = false;
    bool busy_forever = false;
    int window_short = 0;                  // the next window transfers move a byte less
    int window_nacks = 0;                  // the next window transfers NACK

    sim_de400_block(uint32_t grant_reads, uint32_t busy_reads);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    bool eeprom_quiet(void) const override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool engine_active(void) const;
    bool window_open(void) const;
    int selected_cage(void) const;
    std::vector<uint32_t> handshake_offsets(void) const override;
    void pe_go(void);
    void cdr_go(void);
    uint64_t elapsed(void) const;
    void set_elapsed(uint64_t ticks);
};

// The model in a slot, or null.  Valid under the board lock.
sim_de400_block *sim_de400_of(uint32_t slot);
