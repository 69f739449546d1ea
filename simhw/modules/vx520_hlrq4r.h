// Model of the Gigabit Ethernet multiplexer module ("vx520_hlrq4r", board
// id 671): the serial-configuration-flash module block (altera.h) grown to
// 256 registers, six SFP cages (trunk ports 1-2, access ports 3-6), the page
// window at 0x59 (two_slot_sfp.h) with the access ports' counter pages, and
// the proxy engine at 195-198 with its proxy memory at 0x58.  Tests reach
// the model through sim_hlrq4r_of(); the control channel reaches the
// registers as "slot N/controller".
#pragma once

#include "simhw/modules/altera.h"
#include "simhw/pluggable.h"

#include <array>
#include <cstdint>
#include <memory>

constexpr uint32_t SIM_HLRQ4R_PORTS = 6;
constexpr uint32_t SIM_HLRQ4R_ACCESS = 4;          // ports 3-6
constexpr uint32_t SIM_HLRQ4R_PAGE_SIZE = 149;     // one access port's counter page

struct sim_hlrq4r_block : sim_altera_block {
    std::array<std::shared_ptr<sim_cage>, SIM_HLRQ4R_PORTS> cages;  // by port
    std::shared_ptr<sim_memory> pem;
    // The counter pages of access ports 3-6 as the module keeps them:
    // 32-bit words big-endian at 0-19 (words 0-4) and 128-147 (32-36),
    // bytes 20 and 148 the upper bytes of two 40-bit counters.
    std::array<std::array<uint8_t, SIM_HLRQ4R_PAGE_SIZE>, SIM_HLRQ4R_ACCESS> counters{};
    uint32_t pe_commands = 0;
    uint32_t counter_resets[SIM_HLRQ4R_PORTS] = {};

    // Faults
    bool pe_fail = false;     // every proxy-engine transfer reports FAIL

    sim_hlrq4r_block();
    // Counter word n (0-4, 32-36) and the upper bytes of an access port.
    void set_word(uint32_t port, int n, uint32_t v);
    void set_byte(uint32_t port, int at, uint8_t v);
    sim_cage *cage_of_sfp(int n);
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    bool eeprom_quiet(void) const override;
    bool engine_active(void) const;
    bool window_selected(void) const;
    int window_read(const sim_xfer &x, uint8_t *out);
    void pe_go(void);
    void show_version(uint8_t version) override;
};

// The model in a slot, or null.  Valid under the board lock.
sim_hlrq4r_block *sim_hlrq4r_of(uint32_t slot);
