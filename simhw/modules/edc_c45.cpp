// The EDC chip's Clause-45 register file and its PRBS checker's elapsed
// count (see edc_c45.h).
#include "simhw/modules/edc_c45.h"

namespace {

constexpr uint32_t OP_ADDRESS = 0, OP_WRITE = 1, OP_READ_INC = 2, OP_READ = 3;
constexpr uint16_t REG_POLL = 0x8342;
constexpr uint16_t REG_ELAPSED = 0x8347;
constexpr int ELAPSED_BYTES = 5;
constexpr uint16_t REG_CHECK_CTL = 0x8354;
constexpr uint16_t CHECK_ENABLED = 0x08;
// Five registers of one byte each hold 40 bits, so a count past 2^40 - 1 wraps to 0.
constexpr uint64_t COUNT_MASK = (uint64_t{1} << 40) - 1;

}  // namespace

uint16_t sim_edc_c45::reg(uint16_t at) const
{
    auto it = regs.find(at);
    return it == regs.end() ? 0 : it->second;
}

uint64_t sim_edc_c45::elapsed(void) const
{
    uint64_t v = 0;
    // Only the low byte of each register counts: 0x01 in 0x8347, 0x2C in 0x834B and 0 between give
    // 0x010000002C.
    for (int i = 0; i < ELAPSED_BYTES; i++)
        v = (v << 8) | (reg(static_cast<uint16_t>(REG_ELAPSED + i)) & 0xFF);
    return v;
}

void sim_edc_c45::set_elapsed(uint64_t ticks)
{
    for (int i = 0; i < ELAPSED_BYTES; i++)
        regs[static_cast<uint16_t>(REG_ELAPSED + i)] = static_cast<uint16_t>((ticks >> (8 * (ELAPSED_BYTES - 1 - i))) & 0xFF);
}

bool sim_edc_c45::frame(uint32_t op, uint32_t device, uint16_t data, uint16_t *read)
{
    if (device != DEVICE)
        return false;
    switch (op) {
    case OP_ADDRESS:
        address = data;
        return true;
    case OP_WRITE:
        regs[address] = data;
        return true;
    case OP_READ_INC:
    case OP_READ:
        // The count moves before the value is fetched, for either kind of read. Reading the
        // elapsed registers leaves it still, so the five bytes read after one poll belong to one
        // count.
        if (address == REG_POLL) {
            polls++;
            if (reg(REG_CHECK_CTL) & CHECK_ENABLED)
                set_elapsed((elapsed() + ticks_per_poll) & COUNT_MASK);
        }
        *read = reg(address);
        // The 16-bit address wraps from 0xFFFF to 0.
        if (op == OP_READ_INC)
            address++;
        return true;
    default:
        return false;
    }
}
