// The module FPGA's paged memory window (see pem_window.h).
#include "simhw/modules/pem_window.h"

#include "libhearth/byteorder.h"

#include <algorithm>

namespace {

// Puts two bus devices in front of one shared window, each serving half of its pages. A transfer
// takes the page from the block's register at that moment, so a page change counts from the next
// transfer on. Both devices hold the block and window by shared pointer, which keeps them alive
// while placed.
constexpr uint8_t PEM_OPEN = 1;
constexpr uint8_t PEM_HIGH_PAGES = 0x80;

struct sim_pem_dev : sim_device {
    std::shared_ptr<sim_asbt_block> block;
    std::shared_ptr<sim_pem_window> window;
    uint32_t dev;

    sim_pem_dev(std::shared_ptr<sim_asbt_block> b, std::shared_ptr<sim_pem_window> w, uint32_t d)
        : block(std::move(b)), window(std::move(w)), dev(d)
    {
    }
    int read(const sim_xfer &x, uint8_t *out) override
    {
        return window->io(dev, block->regs[SIM_PEM_REG_PAGE], x.offset, x.len, out, false);
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        // The cast only fits the buffer to io's shared signature; with write set, io just reads
        // from it.
        return window->io(dev, block->regs[SIM_PEM_REG_PAGE], x.offset, x.len, const_cast<uint8_t *>(in), true);
    }
};

}  // namespace

void sim_pem_window::set_word(uint8_t p, uint32_t index, uint32_t value)
{
    // Index 63 lands at byte 252, the last word; higher ones are ignored.
    if (index < SIM_PEM_PAGE_SIZE / 4)
        put_be32(page(p) + 4 * index, value);
}

int sim_pem_window::io(uint32_t dev, uint8_t chosen, int32_t offset, uint32_t len, uint8_t *buf, bool write)
{
    bool high = chosen >= PEM_HIGH_PAGES;
    // Page 0x80 asked at 0x58 is refused here, as is a span leaving the page.
    if (high != (dev == SIM_PEM_HIGH_DEV) || !sim_span_inside(offset, len, SIM_PEM_PAGE_SIZE))
        return -1;
    uint8_t *at = page(chosen) + offset;
    if (write) {
        std::copy_n(buf, len, at);
        return static_cast<int>(len);
    }
    // Testing len first keeps a zero-length read from wrapping below zero.
    uint32_t n = len && short_pages.count(chosen) ? len - 1 : len;
    std::copy_n(at, n, buf);
    return static_cast<int>(n);
}

void sim_pem_window_place(uint32_t slot, std::shared_ptr<sim_asbt_block> block, std::shared_ptr<sim_pem_window> window)
{
    sim_bus *bus = sim_target(TARGET_BACKPLANE);
    auto open = [block] { return block->answers() && block->regs[SIM_PEM_REG_ENABLE] == PEM_OPEN; };
    sim_place(bus, SIM_PEM_LOW_DEV, {std::make_shared<sim_pem_dev>(block, window, SIM_PEM_LOW_DEV), "pem", slot, open});
    sim_place(bus, SIM_PEM_HIGH_DEV,
              {std::make_shared<sim_pem_dev>(block, window, SIM_PEM_HIGH_DEV), "pem-59", slot, open});
}
