// Model of the 8-port Fast Ethernet switch module ("vx520_sw8fx", board id
// 663): the in-system-flash module block (s3an.h) grown to 256 registers,
// eight SFP cages and the page window at 0x59 (two_slot_sfp.h).  Cages are
// numbered as the front panel: ports 1-4 belong to the virtual slot to the
// module's left, ports 5-8 to its own slot.  Tests reach the model through
// sim_sw8fx_of(); the control channel reaches the registers as
// "slot N/controller".
#pragma once

#include "simhw/modules/s3an.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <memory>

constexpr uint32_t SIM_SW8FX_PORTS = 8;

struct sim_sw8fx_block : sim_s3an_block {
    std::array<std::shared_ptr<sim_cage>, SIM_SW8FX_PORTS> cages;  // by front-panel port
    int aging_strobes = 0;                                          // 239 bit 0 written

    sim_sw8fx_block();
    // The cage of SFP number n, or null.
    sim_cage *cage_of_sfp(int n);
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool eeprom_quiet(void) const override;
    bool window_selected(void) const;
    int window_read(const sim_xfer &x, uint8_t *out);
};

// The model in a slot, or null.  Valid under the board lock.
sim_sw8fx_block *sim_sw8fx_of(uint32_t slot);
