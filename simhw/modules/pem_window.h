// The paged memory window of a module FPGA: 256 pages of 256 bytes, shown
// one at a time while module register 0 holds 1, the page chosen by module
// register 5.  Device 0x58 shows pages 0x00-0x7F, 0x59 pages 0x80-0xFF; a
// device whose half does not hold the chosen page does not answer.  Models
// keep the window beside their register block and answer the masters that
// move data into its pages themselves.
#pragma once

#include "simhw/modules/asbt.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

constexpr uint32_t SIM_PEM_LOW_DEV = 0x58;
constexpr uint32_t SIM_PEM_HIGH_DEV = 0x59;
constexpr uint32_t SIM_PEM_REG_ENABLE = 0;
constexpr uint32_t SIM_PEM_REG_PAGE = 5;
constexpr uint32_t SIM_PEM_PAGES = 256;
constexpr uint32_t SIM_PEM_PAGE_SIZE = 256;

struct sim_pem_window {
    std::vector<uint8_t> ram = std::vector<uint8_t>(SIM_PEM_PAGES * SIM_PEM_PAGE_SIZE, 0);

    // Faults: reads of these pages move one byte less than asked.
    std::set<uint8_t> short_pages;

    uint8_t *page(uint8_t p) { return ram.data() + p * SIM_PEM_PAGE_SIZE; }
    // Word `index` (0-63) of a page, stored big-endian as the FPGA keeps it.
    void set_word(uint8_t p, uint32_t index, uint32_t value);
    // A window transfer at `dev` on the chosen page: bytes moved, or -1.
    int io(uint32_t dev, uint8_t chosen, int32_t offset, uint32_t len, uint8_t *buf, bool write);
};

// Places the window's two devices for the module in `slot`, open while the
// block's register 0 holds 1.  The block keeps register 5 in its regs.
void sim_pem_window_place(uint32_t slot, std::shared_ptr<sim_asbt_block> block,
                          std::shared_ptr<sim_pem_window> window);
