// Model of the four-port 3G repeater module ("vx520_fjw3g_3r", board id
// 436): the asbt block of 256 registers with its DIP switches and status,
// the proxy engine at 214-217 with its proxy memory at 0x58, four SFP cages
// and the cross-point's own register device behind the engine.  Tests reach
// the model through sim_fjw3g_of() to set status and faults.
#pragma once

#include "simhw/modules/asbt.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t SIM_FJW3G_CAGES = 4;
constexpr uint32_t SIM_FJW3G_DEVICE_SIZE = 256;

struct sim_fjw3g_block : sim_asbt_block {
    std::array<std::shared_ptr<sim_cage>, SIM_FJW3G_CAGES> cages;
    std::shared_ptr<sim_memory> pem;
    std::vector<uint8_t> device;   // the register device at 0x50 behind the engine
    uint32_t busy_polls;           // reads of 217 that show BUSY after a GO
    uint32_t busy_left = 0;
    uint32_t commands = 0;         // GO writes taken
    uint32_t device_transfers = 0; // of them, those that reached the register device

    // Faults
    int device_nacks = 0;          // the register device refuses this many transfers; -1 for ever
    bool busy_forever = false;
    bool grant_never = false;

    explicit sim_fjw3g_block(uint32_t busy_polls);
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool engine_active(void) const;
    // The cage that register 4 selects, 0-based, or -1.
    int selected_cage(void) const;
    std::vector<uint32_t> handshake_offsets(void) const override;
    void go(void);
};

// The model in a slot, or null.  Valid under the board lock.
sim_fjw3g_block *sim_fjw3g_of(uint32_t slot);
