// The VSC3x40 cross-point chips behind the chassis FPGA of the Vitesse
// cross-connect chassis.
#include "simhw/modules/vsc3x40.h"

#include <algorithm>
#include <iterator>

namespace {

// The window's page byte packs two numbers: the chip in the high nibble and the page in the low
// one, so 0x12 means chip 1, page 2.
constexpr uint8_t WINDOW_CHIP_SHIFT = 4;
constexpr uint8_t WINDOW_PAGE_MASK = 0x0F;
constexpr int PAGE_CONNECTIONS = 0;
constexpr int PAGE_SETUP = 2;
constexpr uint8_t FF = 0xFF;

constexpr uint32_t vitesse_ids[] = {447, 535, 556, 584, 621, 670, 674};

size_t vsc_index(int chip, int page, int addr)
{
    return (static_cast<size_t>(chip) * SIM_VSC3X40_PAGES + static_cast<size_t>(page)) * SIM_VSC3X40_REGS +
           static_cast<size_t>(addr);
}

// vsc_index does no checking of its own, and an address past its page would land in the next
// page's registers, so reg and set_reg ask here first.
bool vsc_inside(int chip, int page, int addr)
{
    return chip >= 0 && chip < SIM_VSC3X40_CHIPS && page >= 0 && page < SIM_VSC3X40_PAGES && addr >= 0 &&
           addr < SIM_VSC3X40_REGS;
}

int vsc_chip_of(uint8_t page_byte)
{
    return page_byte >> WINDOW_CHIP_SHIFT;
}

}  // namespace

sim_vsc3x40::sim_vsc3x40()
{
    power_on();
}

void sim_vsc3x40::power_on(void)
{
    // This sizes the array as well as zeroing it, so it has to precede the loop that marks the
    // connections. The dead and answers_ff settings are left as they were.
    regs.assign(static_cast<size_t>(SIM_VSC3X40_CHIPS) * SIM_VSC3X40_PAGES * SIM_VSC3X40_REGS, 0);
    for (int chip = 0; chip < SIM_VSC3X40_CHIPS; chip++)
        for (int out = 0; out < SIM_VSC3X40_REGS; out++)
            regs[vsc_index(chip, PAGE_CONNECTIONS, out)] = SIM_VSC3X40_UNCONNECTED;
}

uint16_t sim_vsc3x40::reg(int chip, int page, int addr) const
{
    // A register outside the ranges reads as 0, and set_reg drops writes to one.
    return vsc_inside(chip, page, addr) ? regs[vsc_index(chip, page, addr)] : 0;
}

void sim_vsc3x40::set_reg(int chip, int page, int addr, uint16_t value)
{
    if (vsc_inside(chip, page, addr))
        regs[vsc_index(chip, page, addr)] = value;
}

// Clears the setup page alone; the chip's connections stay.
void sim_vsc3x40::lose_setup(int chip)
{
    for (int addr = 0; addr < SIM_VSC3X40_REGS; addr++)
        set_reg(chip, PAGE_SETUP, addr, 0);
}

bool sim_vsc3x40::nacks(uint8_t page_byte) const
{
    // The nibble can give up to 15, so the range test must come before dead is indexed.
    int chip = vsc_chip_of(page_byte);
    // Chip numbers past the four have no chip behind them.
    return chip >= SIM_VSC3X40_CHIPS || dead[static_cast<size_t>(chip)];
}

void sim_vsc3x40::store(uint8_t page_byte, uint8_t addr, uint8_t high, uint8_t low)
{
    set_reg(vsc_chip_of(page_byte), page_byte & WINDOW_PAGE_MASK, addr, static_cast<uint16_t>(high << 8 | low));
}

void sim_vsc3x40::load(uint8_t page_byte, uint8_t addr, uint8_t *low, uint8_t *high) const
{
    int chip = vsc_chip_of(page_byte);
    // The override touches only what load returns: the stored registers keep their values, and reg
    // still shows them.
    if (chip < SIM_VSC3X40_CHIPS && answers_ff[static_cast<size_t>(chip)]) {
        *low = FF;
        *high = FF;
        return;
    }
    uint16_t v = reg(chip, page_byte & WINDOW_PAGE_MASK, addr);
    *low = static_cast<uint8_t>(v);
    *high = static_cast<uint8_t>(v >> 8);
}

bool sim_vsc3x40_is_chassis(uint32_t board_id)
{
    return std::find(std::begin(vitesse_ids), std::end(vitesse_ids), board_id) != std::end(vitesse_ids);
}
