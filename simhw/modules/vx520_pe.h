// Model of an advanced module with a proxy engine ("vx520_pe", board ids
// 0xFEFF, 0xFDFF and 482): the asbt register block of 256 registers, the
// proxy memory (PEM) at 0x58 and four pluggable cages behind the engine.
// Tests reach the model through sim_vx520_pe_of() to set its faults.
#pragma once

#include "simhw/modules/asbt.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t SIM_PE_CAGES = 4;
constexpr uint32_t SIM_PE_PEM_SIZE = 256;

// The engine's life (sim_bus_engine): register 227's BUSREQ, BUSGNT (with
// "arbitration"; the grant comes at once) and BUSY after a command for
// `busy_polls` reads; `commands` counts the GO writes taken.
struct sim_vx520_pe_block : sim_asbt_block, sim_bus_engine {
    std::array<std::shared_ptr<sim_cage>, SIM_PE_CAGES> cages;
    std::shared_ptr<sim_memory> pem;
    bool arbitration;           // 227 b0 BUSREQ, b1 BUSGNT answer

    // Faults, beside the engine's
    bool ignore = false;        // every command is refused (227 b2, IGNORED)
    bool short_transfer = false;  // the far device stops a byte early

    sim_vx520_pe_block(bool arbitration, uint32_t busy_polls);
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool engine_active(void) const;
    // The cage that sfp_en selects, 0-based, or -1.
    int selected_cage(void) const;
    std::vector<uint32_t> handshake_offsets(void) const override;
    void command(void);
};

// The model in a slot, or null.  Valid under the board lock.
sim_vx520_pe_block *sim_vx520_pe_of(uint32_t slot);
