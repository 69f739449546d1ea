// Model of the GbE switch module ("vx520_hbnqz", board id 568): the
// in-system-flash module block (s3an.h) grown to 256 registers, the proxy
// engine at 205-208 with its proxy memory at 0x58 in front of the SFP
// cages of ports 2 and 3, the ZBT bus engine at 209-219 in front of the
// switch chip's registers and PHYs, and the counter engine at 170-179.
// Tests reach the model through sim_hbnqz_of(); the control channel
// reaches the registers as "slot N/controller".
#pragma once

#include "simhw/modules/s3an.h"
#include "simhw/modules/vx520_hbnqz_vlan.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

constexpr uint32_t SIM_HBNQZ_PORTS = 4;
constexpr uint32_t SIM_HBNQZ_SUBS = 16;      // switch ports (sub-blocks)
constexpr uint32_t SIM_HBNQZ_COUNTERS = 8;   // counters of the counter engine per switch port
constexpr uint32_t SIM_HBNQZ_PHYS = 32;
constexpr uint32_t SIM_HBNQZ_PHY_REGS = 32;
constexpr uint32_t SIM_HBNQZ_LONG_SIZE = 24;

// A switch register's key in the store.
constexpr uint32_t sim_hbnqz_key(uint32_t block, uint32_t sub, uint32_t reg)
{
    return (block & 7u) << 12 | (sub & 15u) << 8 | (reg & 0xFFu);
}

// A PHY register's key in the faults.
constexpr uint32_t sim_hbnqz_phy_key(uint32_t phy, uint32_t reg)
{
    return (phy & 31u) << 5 | (reg & 31u);
}

struct sim_hbnqz_block : sim_s3an_block {
    // Cages of ports 1-4; only those of ports 2 and 3 exist on the module.
    std::array<std::shared_ptr<sim_cage>, SIM_HBNQZ_PORTS> cages;
    std::shared_ptr<sim_memory> pem;

    // The switch chip: 32-bit registers by sim_hbnqz_key, the register
    // files of the PHYs by address (only the internal PHYs 0-1 behind MII
    // sub-block 0 and the external PHYs 4-5 behind sub-block 1 answer), and
    // the auto-negotiation restarts each one saw.
    std::map<uint32_t, uint32_t> zbt;
    std::array<std::array<uint16_t, SIM_HBNQZ_PHY_REGS>, SIM_HBNQZ_PHYS> phy_regs{};
    std::array<int, SIM_HBNQZ_PHYS> phy_restarts{};
    // Every command the bus took, with the bytes at 210 it saw (2, 6 or 24).
    struct zbt_command {
        uint8_t cmd;
        std::vector<uint8_t> bytes;
    };
    std::vector<zbt_command> zbt_log;
    std::vector<std::array<uint8_t, SIM_HBNQZ_LONG_SIZE>> long_writes;
    uint32_t zbt_busy_reads;             // reads of 209 that show running and busy after a command
    uint32_t zbt_busy_left = 0;
    uint32_t zbt_busy_polls = 0;         // reads of 209 seen (tests count the bound)

    // The counter engine of FPGA versions from 113.
    std::array<std::array<uint64_t, SIM_HBNQZ_COUNTERS>, SIM_HBNQZ_SUBS> counters{};
    uint32_t counter_ready_reads;        // reads of 170 before a latch shows ready
    uint32_t counter_ready_left = 0;
    int counter_clears = 0;

    uint32_t pe_commands = 0;

    // The VLAN engine, MAPS and the configuration EEPROM.
    sim_hbnqz_vlan vlan;

    // Called after each command of the bus (tests stop a loop there).
    std::function<void()> zbt_watch;

    // Faults
    bool zbt_busy_forever = false;
    bool counter_never_ready = false;
    // Bits a switch register (by sim_hbnqz_key) reads back as 0.
    std::map<uint32_t, uint32_t> zbt_stuck_low;
    // What a PHY register (by sim_hbnqz_phy_key) reads back, whatever it holds.
    std::map<uint32_t, uint16_t> phy_stuck;

    sim_hbnqz_block(uint32_t zbt_busy_reads, uint32_t counter_ready_reads);
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool eeprom_quiet(void) const override;
    bool engine_active(void) const;
    int selected_cage(void) const;
    std::vector<uint32_t> handshake_offsets(void) const override;
    uint32_t zbt_get(uint32_t block, uint32_t sub, uint32_t reg) const;
    void zbt_set(uint32_t block, uint32_t sub, uint32_t reg, uint32_t v) { zbt[sim_hbnqz_key(block, sub, reg)] = v; }
    void zbt_go(uint8_t cmd);
    void zbt_run(uint8_t cmd);
    void zbt_phy(uint8_t cmd, uint32_t sub, uint32_t word);
    void counter_go(uint8_t value);
    void pe_go(void);
};

// The model in a slot, or null.  Valid under the board lock.
sim_hbnqz_block *sim_hbnqz_of(uint32_t slot);
