// One lane's EDC register file with its PRBS checker timer (see edc_lane.h).
#include "simhw/modules/edc_lane.h"

#include <cstddef>

namespace {

constexpr int REG_RX_MODE = 26, REG_LIMIT = 66, REG_COUNTER = 71, REG_CHECK = 84;
constexpr int TIMER_BYTES = 5;
constexpr uint16_t CHECK_ON = 0x10, CHECK_CONTINUOUS = 0x40;
constexpr uint16_t RX_MODE_MASK = 0x06, RX_CHECKING = 0x02;
constexpr uint64_t COUNT_MASK = (uint64_t{1} << 40) - 1;
constexpr uint16_t VENDOR_MEMORY = 0x8000;

bool vendor_memory(uint32_t mmd, uint16_t address)
{
    return mmd == sim_edc_lane::MMD_VENDOR && address >= VENDOR_MEMORY;
}

}  // namespace

// The low byte is the register number and the high byte must match the page that number lives on:
// at MMD 30, 0x1054 is register 84, while 0x0054 gives -1 because page 0 starts at 104.
int sim_edc_lane::reg_of(uint32_t mmd, uint16_t address)
{
    int low = address & 0xFF;
    if (mmd == MMD_PMA) {
        if (address <= 3)
            return low;
        if ((address & 0xFF00) == 0x8000 && low >= 4 && low <= 26)
            return low;
        return -1;
    }
    if (mmd == MMD_VENDOR) {
        if ((address & 0xFF00) == 0x1000 && low >= 27 && low <= 103)
            return low;
        if ((address & 0xFF00) == 0 && low >= 104)
            return low;
    }
    return -1;
}

bool sim_edc_lane::exists(uint32_t mmd, uint16_t address)
{
    return reg_of(mmd, address) >= 0 || vendor_memory(mmd, address);
}

bool sim_edc_lane::write(uint32_t mmd, uint16_t address, uint16_t value)
{
    if (vendor_memory(mmd, address)) {
        vendor[address] = value;
        return true;
    }
    // Numbered registers are stored through set(), so that a bus write to register 84 can start
    // the checker too.
    int r = reg_of(mmd, address);
    if (r < 0)
        return false;
    set(r, value);
    return true;
}

bool sim_edc_lane::read(uint32_t mmd, uint16_t address, uint16_t *value) const
{
    if (vendor_memory(mmd, address)) {
        auto it = vendor.find(address);
        *value = it == vendor.end() ? 0 : it->second;
        return true;
    }
    int r = reg_of(mmd, address);
    if (r < 0)
        return false;
    *value = regs[static_cast<size_t>(r)];
    return true;
}

void sim_edc_lane::set(int reg, uint16_t value)
{
    // Taken before the store, which may overwrite register 84: only a change from off to on loads
    // the counter, and writing the enable bit again leaves a running count alone.
    bool was_on = regs[REG_CHECK] & CHECK_ON;
    regs[static_cast<size_t>(reg & 0xFF)] = value;
    if (reg != REG_CHECK || !(value & CHECK_ON) || was_on)
        return;
    uint64_t limit = 0;
    // Limit bytes 0, 0, 0, 1, 0x2C load a timed run with 300 ticks.
    for (int i = 0; i < TIMER_BYTES; i++)
        limit = (limit << 8) | (regs[static_cast<size_t>(REG_LIMIT + i)] & 0xFF);
    set_counter(value & CHECK_CONTINUOUS ? 0 : limit);
}

uint64_t sim_edc_lane::counter(void) const
{
    uint64_t v = 0;
    for (int i = 0; i < TIMER_BYTES; i++)
        v = (v << 8) | (regs[static_cast<size_t>(REG_COUNTER + i)] & 0xFF);
    return v;
}

void sim_edc_lane::set_counter(uint64_t ticks)
{
    for (int i = 0; i < TIMER_BYTES; i++)
        regs[static_cast<size_t>(REG_COUNTER + i)] =
            static_cast<uint16_t>((ticks >> (8 * (TIMER_BYTES - 1 - i))) & 0xFF);
}

void sim_edc_lane::tick(uint64_t ticks)
{
    // Enabling the checker loads the counter in any receive mode, but it stands still until
    // register 26 has bit 1 set and bit 2 clear.
    if (!(regs[REG_CHECK] & CHECK_ON) || (regs[REG_RX_MODE] & RX_MODE_MASK) != RX_CHECKING)
        return;
    // A timed run stops at 0: 5 left and 8 ticks give 0, where a plain unsigned subtraction would
    // wrap. The enable bit stays set.
    uint64_t c = counter();
    if (regs[REG_CHECK] & CHECK_CONTINUOUS)
        set_counter((c + ticks) & COUNT_MASK);
    else
        set_counter(c > ticks ? c - ticks : 0);
}
