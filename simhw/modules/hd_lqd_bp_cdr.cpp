// The backplane CDRs of the high-speed cross-connect chassis.
#include "simhw/modules/hd_lqd_bp_cdr.h"

#include <cstdio>
#include <string>

namespace {

// Answers two-byte register transfers for CDR devices that share four bus addresses and are told
// apart by the group number in FPGA register 4. The devices look at the FPGA's register image
// live, both for that choice and for their reset lines. After construction the power-on values are
// loaded only when fpga_written or power_on runs, so fpga_written has to follow a register write
// that may touch the reset lines. A transfer passes the NACK fault and the address check before
// the reset state decides whether it reaches a register.
constexpr uint32_t FPGA_CHANNEL = 4;
constexpr uint32_t FPGA_RESET_LINES = 10;
constexpr uint32_t FPGA_RESET = 11;
constexpr uint8_t RESET_LINES_RELEASED = 0xFF;
constexpr uint8_t RESET_RELEASED_BIT = 0x01;

constexpr uint32_t ADDR_FIRST = 0x80;
constexpr uint32_t ADDR_COUNT = SIM_CDR_CHANNELS * SIM_CDR_REGS;
constexpr uint8_t device_addrs[SIM_CDR_DEVICES] = {0x16, 0x18, 0x1E, 0x20};

constexpr uint16_t power_on_values[SIM_CDR_REGS] = {0x0000, 0xE03A, 0x0D00, 0x0000, 0x0000, 0x0000, 0xA915};
constexpr uint16_t writable[SIM_CDR_REGS] = {0xFF03, 0x1FFC, 0x1F7F, 0x00CF, 0xFC00, 0xFFFF, 0x03FF};

}  // namespace

sim_hd_lqd_bp_cdr::sim_hd_lqd_bp_cdr(const uint8_t *fpga_regs) : fpga(fpga_regs)
{
    power_on();
}

void sim_hd_lqd_bp_cdr::power_on(void)
{
    for (auto &channel : regs)
        for (int r = 0; r < SIM_CDR_REGS; r++)
            channel[r] = power_on_values[r];
}

bool sim_hd_lqd_bp_cdr::in_reset(void) const
{
    // Either line alone is enough to hold the device: 0xFE in register 10 resets it even when bit
    // 0 of register 11 is set.
    return fpga[FPGA_RESET_LINES] != RESET_LINES_RELEASED || !(fpga[FPGA_RESET] & RESET_RELEASED_BIT);
}

uint16_t sim_hd_lqd_bp_cdr::reg(int channel, int r) const
{
    if (channel < 0 || channel >= SIM_CDR_CHANNELS || r < 0 || r >= SIM_CDR_REGS)
        return 0;
    // Stored 0x1234 with mask 0x00FF and stuck bits 0x0055 reads as 0x1255; the stored value is
    // untouched, so clearing the mask brings it back.
    return static_cast<uint16_t>((regs[channel][r] & ~stuck_mask[channel][r]) |
                                 (stuck_bits[channel][r] & stuck_mask[channel][r]));
}

int sim_hd_lqd_bp_cdr::read(const sim_xfer &x, uint8_t *out)
{
    if (nack) {
        if (nack > 0)
            nack--;
        return -1;
    }
    // A read without an offset starts at the first register, since no address is kept from an
    // earlier write.
    uint32_t addr = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : ADDR_FIRST;
    if (addr < ADDR_FIRST || addr >= ADDR_FIRST + ADDR_COUNT)
        return -1;
    // Byte i of the read is the high (even) or low (odd) byte of the
    // registers from the address on.
    uint32_t index = addr - ADDR_FIRST;
    for (uint32_t i = 0; i < x.len; i++) {
        // Address 0x89 gives index 9, which is channel 1 register 2; a long read runs on into the
        // next channel and gets zeros past the last register.
        uint32_t n = index + i / 2;
        uint16_t v = n < ADDR_COUNT && !in_reset() ? reg(static_cast<int>(n / SIM_CDR_REGS), static_cast<int>(n % SIM_CDR_REGS)) : 0;
        out[i] = static_cast<uint8_t>(i % 2 ? v & 0xFF : v >> 8);
    }
    return static_cast<int>(x.len);
}

int sim_hd_lqd_bp_cdr::write(const sim_xfer &x, const uint8_t *in)
{
    if (nack) {
        if (nack > 0)
            nack--;
        return -1;
    }
    const uint8_t *data = in;
    uint32_t len = x.len;
    uint32_t addr;
    if (x.offset >= 0) {
        addr = static_cast<uint32_t>(x.offset);
    } else {
        if (len < 1)
            return static_cast<int>(x.len);
        addr = in[0];
        data++;
        len--;
    }
    if (addr < ADDR_FIRST || addr >= ADDR_FIRST + ADDR_COUNT)
        return -1;
    if (in_reset())
        return static_cast<int>(x.len);
    uint32_t index = addr - ADDR_FIRST;
    // Only whole byte pairs are stored, so an odd last byte is dropped.
    for (uint32_t i = 0; i + 1 < len && index + i / 2 < ADDR_COUNT; i += 2) {
        uint32_t n = index + i / 2;
        int c = static_cast<int>(n / SIM_CDR_REGS), r = static_cast<int>(n % SIM_CDR_REGS);
        uint16_t v = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
        // Read-only bits keep their value: writing 0 to register 6 at its power-on 0xA915 leaves
        // 0xA800.
        regs[c][r] = static_cast<uint16_t>((regs[c][r] & ~writable[r]) | (v & writable[r]));
    }
    return static_cast<int>(x.len);
}

sim_hd_lqd_bp_cdr *sim_hd_lqd_bp_cdrs::at(uint8_t group, uint8_t dev) const
{
    if (group < SIM_CDR_FIRST_GROUP || group >= SIM_CDR_FIRST_GROUP + SIM_CDR_GROUPS)
        return nullptr;
    for (int d = 0; d < SIM_CDR_DEVICES; d++)
        if (device_addrs[d] == dev)
            return devices[group - SIM_CDR_FIRST_GROUP][d].get();
    return nullptr;
}

// The lines are sampled only at this call, so a reset set and released between two calls leaves
// the registers as they were.
void sim_hd_lqd_bp_cdrs::fpga_written(void)
{
    for (auto &group : devices)
        for (auto &d : group)
            if (d && d->in_reset())
                d->power_on();
}

void sim_hd_lqd_bp_cdrs::power_on(void)
{
    for (auto &group : devices)
        for (auto &d : group)
            if (d)
                d->power_on();
}

std::shared_ptr<sim_hd_lqd_bp_cdrs> sim_hd_lqd_bp_cdr_place(sim_bus *channel, const uint8_t *fpga_regs)
{
    auto bank = std::make_shared<sim_hd_lqd_bp_cdrs>();
    for (int g = 0; g < SIM_CDR_GROUPS; g++) {
        const uint8_t group = static_cast<uint8_t>(SIM_CDR_FIRST_GROUP + g);
        for (int d = 0; d < SIM_CDR_DEVICES; d++) {
            auto dev = std::make_shared<sim_hd_lqd_bp_cdr>(fpga_regs);
            bank->devices[g][d] = dev;
            char name[16];
            snprintf(name, sizeof name, "cdr%u-%02x", static_cast<unsigned>(group), device_addrs[d]);
            sim_place(channel, device_addrs[d],
                      {dev, name, 0, [fpga_regs, group] { return fpga_regs[FPGA_CHANNEL] == group; }});
        }
    }
    return bank;
}
