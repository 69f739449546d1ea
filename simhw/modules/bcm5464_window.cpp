// The 100FX card's PHY window.
#include "simhw/modules/bcm5464_window.h"

namespace {

constexpr uint32_t FPGA_PHY_REG = 100;
constexpr uint32_t FPGA_PHY_START = 101;
constexpr uint32_t FPGA_PHY_LOW = 102;
constexpr uint32_t FPGA_PHY_HIGH = 103;
constexpr uint8_t START_WRITE = 0x40;
constexpr uint8_t START_PHY_MASK = 0x3F;

}  // namespace

void sim_bcm5464_window::written(const uint8_t *fpga, uint32_t reg)
{
    // Only the start register triggers a transfer, so the register number and both data bytes must
    // be in place before it is written.
    if (reg != FPGA_PHY_START || !(fpga[FPGA_PHY_START] & START_WRITE))
        return;
    const uint32_t phy = fpga[FPGA_PHY_START] & START_PHY_MASK, r = fpga[FPGA_PHY_REG];
    // The mask lets through PHY numbers up to 63 and the register byte goes up to 255, both beyond
    // the array.
    if (phy >= SIM_BCM5464_PHYS || r >= SIM_BCM5464_REGS)
        return;  // no such PHY or register: the write goes nowhere
    const uint16_t value = static_cast<uint16_t>(fpga[FPGA_PHY_HIGH] << 8 | fpga[FPGA_PHY_LOW]);
    regs[phy][r] = value;
    writes.push_back({static_cast<uint8_t>(phy), static_cast<uint8_t>(r), value});
}
