// Model of the four-port switch module ("vx520_sw22", board id 461): the
// asbt register block of 256 registers, the SFP cages of ports 2 and 3 on
// the backplane while register 4 selects them, the SFP bus arbitration, and
// the SPI proxy in front of the module's switch chip (the management
// module's chip model, kendin.h).  Tests reach the model through
// sim_sw22_of(); the control channel reaches the registers as "slot
// N/controller".
#pragma once

#include "simhw/modules/asbt.h"
#include "simhw/modules/kendin.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t SIM_SW22_REGS = 256;

struct sim_sw22_block : sim_asbt_block {
    std::array<std::shared_ptr<sim_cage>, 2> cages;  // ports 2 and 3
    std::shared_ptr<sim_memory> pem;
    std::shared_ptr<sim_kendin> chip;
    uint32_t sfp_grant_reads;             // reads of 194 with the SFP request set before its grant shows
    uint32_t busy_reads;                  // reads of 210 that show BUSY after a GO
    uint32_t sfp_grant_left = 0, busy_left = 0;
    uint32_t spi_transfers = 0;           // GO writes taken
    std::vector<uint8_t> trunk_commands;  // each write of 206's command bits, in order

    // Faults
    bool sfp_grant_never = false;
    bool spi_grant_never = false;
    bool busy_forever = false;
    int fail_next = 0;                    // the next transfers set FAIL and move nothing

    sim_sw22_block(uint32_t sfp_grant_reads, uint32_t busy_reads);
    std::vector<uint32_t> handshake_offsets(void) const override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool proxy_enabled(void) const;
    bool cage_selected(uint32_t port) const;
    void spi_go(void);
};

// The model in a slot, or null.  Valid under the board lock.
sim_sw22_block *sim_sw22_of(uint32_t slot);
