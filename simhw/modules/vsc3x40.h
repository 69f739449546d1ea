// The VSC3x40 cross-point chips of the Vitesse cross-connect chassis
// (board ids 447, 535, 556, 584, 621, 670, 674), behind the chip window of
// the chassis FPGA (simhw/modules/hd_lqd.h): four chips of 16 pages of 256
// sixteen-bit registers.
//
// Window: FPGA register 91 selects chip (bits 4-7) and page (bits 0-3), 92
// the register.  A write that reaches register 94 stores 93 (high) and 94
// (low) into the selected register; a read at offset 95 answers it, low
// byte first.  Page 0 register o holds the input driving output o (low
// byte), 0x7FF being none; the others read back what was written.
//
// Faults: a chip whose every read answers FF FF, a chip that lost its
// set-up (its page-2 registers back to 0) and a dead chip, which NACKs
// every transfer that reaches it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

constexpr int SIM_VSC3X40_CHIPS = 4;
constexpr int SIM_VSC3X40_PAGES = 16;
constexpr int SIM_VSC3X40_REGS = 256;
constexpr uint16_t SIM_VSC3X40_UNCONNECTED = 0x7FF;

struct sim_vsc3x40 {
    std::vector<uint16_t> regs;  // [chip][page][register]
    std::array<bool, SIM_VSC3X40_CHIPS> answers_ff{};
    std::array<bool, SIM_VSC3X40_CHIPS> dead{};

    sim_vsc3x40();
    // Power-on state: every output unconnected, the rest 0.
    void power_on(void);
    // 0 for a register outside the chips.
    uint16_t reg(int chip, int page, int addr) const;
    void set_reg(int chip, int page, int addr, uint16_t value);
    // The chip's page-2 registers go back to their power-on 0.
    void lose_setup(int chip);

    // The FPGA's part, with the page byte (register 91) and the address
    // (92) of its window.  True when the chip NACKs (dead).
    bool nacks(uint8_t page_byte) const;
    // A write reaching register 94: stores high << 8 | low.
    void store(uint8_t page_byte, uint8_t addr, uint8_t high, uint8_t low);
    // A read at offset 95: the register, low byte first.
    void load(uint8_t page_byte, uint8_t addr, uint8_t *low, uint8_t *high) const;
};

// True for the board ids whose chassis FPGA has these chips behind it.
bool sim_vsc3x40_is_chassis(uint32_t board_id);
