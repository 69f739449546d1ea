// The VSC8228 behind its card FPGA window.
#include "simhw/modules/vsc8228.h"

namespace {

constexpr uint32_t FPGA_CDR_REG = 100;
constexpr uint32_t FPGA_CDR_DATA = 101;
constexpr uint32_t FPGA_CDR_CMD = 102;
constexpr uint32_t FPGA_CDR_READ_DATA = 103;
constexpr uint8_t CMD_READ = 0x80;
constexpr uint8_t CMD_CHANNEL_MASK = 0x7F;
constexpr uint8_t REG_MASK = 0x7F;
constexpr uint8_t STATUS_BUSY = 0x01;
constexpr uint8_t STATUS_VALID = 0x08;

}  // namespace

void sim_vsc8228::written(uint8_t *fpga, uint32_t reg)
{
    if (reg != FPGA_CDR_CMD)
        return;
    const uint8_t cmd = fpga[FPGA_CDR_CMD];
    const uint32_t channel = cmd & CMD_CHANNEL_MASK;
    const uint8_t r = fpga[FPGA_CDR_REG] & REG_MASK;
    if (channel >= SIM_VSC8228_CHANNELS)
        return;  // no such channel: the master finds no chip
    done = true;
    if (cmd & CMD_READ) {
        fpga[FPGA_CDR_READ_DATA] = regs[channel][r];
        return;
    }
    regs[channel][r] = fpga[FPGA_CDR_DATA];
    writes.push_back({static_cast<uint8_t>(channel), r, fpga[FPGA_CDR_DATA]});
    busy_left = busy_reads;
}

uint8_t sim_vsc8228::status(void)
{
    if (stuck_busy)
        return STATUS_BUSY;
    if (busy_left == 0)
        return static_cast<uint8_t>((done ? STATUS_VALID : 0) | fail_bits);
    busy_left--;
    return STATUS_BUSY;
}
