// Model of the 10G converter module ("vx520_10gqz", board id 574): the
// in-system-flash module block (s3an.h) grown to 256 registers, the proxy
// engine at 209-214 with its proxy memory at 0x58, an SFP cage (port 1) and
// two XFP cages (ports 2 and 3), and the MDIO master at 197-205 in front of
// the EDC chip (edc_c45.h).  Tests reach the model through sim_10gqz_of();
// the control channel reaches the registers as "slot N/controller".
#pragma once

#include "simhw/modules/edc_c45.h"
#include "simhw/modules/s3an.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <memory>

constexpr uint32_t SIM_10GQZ_CAGES = 3;

struct sim_10gqz_block : sim_s3an_block {
    std::array<std::shared_ptr<sim_cage>, SIM_10GQZ_CAGES> cages;
    std::shared_ptr<sim_memory> pem;
    sim_edc_c45 edc;
    uint32_t grant_reads;      // reads of 197 with the request set before the grant shows
    uint32_t busy_reads;       // reads of 203 that show BUSY after a GO
    uint32_t pe_busy_reads;    // reads of 214 that show BUSY after a GO
    uint32_t grant_left = 0, busy_left = 0, pe_busy_left = 0;
    uint32_t mdio_frames = 0;  // GO writes taken

    // Faults
    bool grant_never = false;
    bool busy_forever = false;
    bool error_stuck = false;  // 203 bit 7 stays set whatever is written
    int error_next = 0;        // the next frames set the error bit

    sim_10gqz_block(uint32_t grant_reads, uint32_t busy_reads);
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool engine_active(void) const;
    int selected_cage(void) const;
    void mdio_go(void);
    void pe_go(void);
};

// The model in a slot, or null.  Valid under the board lock.
sim_10gqz_block *sim_10gqz_of(uint32_t slot);
