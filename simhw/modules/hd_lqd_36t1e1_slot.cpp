// The 36-port T1/E1 carrier card (board 564): the card block with its LIU
// window (simhw/modules/hd_lqd_telecom.h).
#include "simhw/modules/hd_lqd_telecom.h"
#include "simhw/modules/zbt.h"
#include "simhw/slots.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Emulates the register block of the T1/E1 card, whose LIU registers are reached through a small
// window in the FPGA registers. The master loads the LIU register number and data byte first, then
// writes the channel register, and that last write performs the access at once. A read leaves its
// result in register 103, to be fetched by a later transfer. The module wrapper below serves the
// FPGA model passed to it, puts the EEPROM behind register 4 and attaches the block to the slot.
constexpr uint32_t CARD_REGS = 128;
constexpr uint32_t REG_VERSION = 1;
constexpr uint32_t REG_EEPROM = 4;
constexpr uint32_t REG_LIU_ADDR = 100;
constexpr uint32_t REG_LIU_DATA_OUT = 101;
constexpr uint32_t REG_LIU_CHANNEL = 102;
constexpr uint8_t CHANNEL_READ = 0x80;
constexpr uint32_t REG_LIU_DATA_IN = 103;
constexpr uint32_t CHANNELS = 36;
constexpr uint32_t EEPROM_ADDR = 0x56;
constexpr uint32_t NAME_ADDR = 0x7A;  // the register file's name; it never answers

}  // namespace

sim_36t1e1_fpga::sim_36t1e1_fpga() : sim_memory(CARD_REGS, 1, 0, false)
{
    std::fill(bytes.begin(), bytes.end(), 0);
}

std::vector<uint32_t> sim_36t1e1_fpga::handshake_offsets(void) const
{
    return {REG_LIU_DATA_IN};
}

int sim_36t1e1_fpga::read(const sim_xfer &x, uint8_t *out)
{
    // The fault hits an in-range read that covers 103, even one of the whole register image, and a
    // failed read uses up one count.
    if (x.offset >= 0 && sim_span_inside(x.offset, x.len, bytes.size()) &&
        static_cast<uint32_t>(x.offset) <= REG_LIU_DATA_IN && x.offset + x.len > REG_LIU_DATA_IN &&
        fail_data_reads > 0) {
        fail_data_reads--;
        return -1;
    }
    return sim_memory::read(x, out);
}

int sim_36t1e1_fpga::write(const sim_xfer &x, const uint8_t *in)
{
    if (x.offset < 0 || !sim_span_inside(x.offset, x.len, bytes.size()))
        return sim_memory::write(x, in);
    // Bytes land in address order, so one write of 100-102 sets number and data before the access
    // runs. With 102 = 0x83 the channel is 3 and the LIU byte goes to 103; with 0x03 register 101
    // goes into the LIU.
    for (uint32_t i = 0; i < x.len; i++) {
        const uint32_t reg = static_cast<uint32_t>(x.offset) + i;
        bytes[reg] = in[i];
        if (reg != REG_LIU_CHANNEL)
            continue;
        const uint32_t channel = in[i] & ~CHANNEL_READ;
        const uint32_t liu_reg = bytes[REG_LIU_ADDR];
        // A refused access counts as an error, yet the register keeps the byte and the master sees
        // no NACK; 0xA4 asks for channel 36, one past the last.
        if (channel >= CHANNELS || liu_reg >= SIM_LIU_REGS) {
            errors++;
            continue;
        }
        if (in[i] & CHANNEL_READ)
            bytes[REG_LIU_DATA_IN] = liu[channel][liu_reg];
        else
            liu[channel][liu_reg] = bytes[REG_LIU_DATA_OUT];
    }
    return static_cast<int>(x.len);
}

namespace {

// The card block of the 36-port T1/E1 and the DS3/E3 cards on the carrier:
// the FPGA register file, with the EEPROM behind its register 4.
struct sim_telecom_block_card : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_memory> fpga;

    sim_telecom_block_card(const sim_module_desc &d, std::shared_ptr<sim_memory> f) : desc(d), fpga(std::move(f))
    {
        fpga->bytes[REG_VERSION] = static_cast<uint8_t>(d.params.at("fpga_version"));
    }

    ~sim_telecom_block_card() override { sim_zbt_detach(slot, fpga); }

    void place(void) override
    {
        sim_bus *channel = sim_zbt_attach(slot, fpga);
        if (!channel)
            return;
        auto f = fpga;
        auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
        eeprom->bytes = desc.eeprom;
        // A shorter image is padded with 0xFF and a longer one is cut.
        eeprom->bytes.resize(SIM_EEPROM_SIZE, 0xFF);
        sim_place(channel, EEPROM_ADDR, {eeprom, "eeprom", slot, [f] { return f->bytes[REG_EEPROM] == 1; }});
        sim_place(channel, NAME_ADDR, {fpga, "fpga", slot, [] { return false; }});
    }
};

}  // namespace

std::unique_ptr<sim_module> sim_hd_lqd_telecom_block_card(const sim_module_desc &d, std::shared_ptr<sim_memory> fpga)
{
    return std::make_unique<sim_telecom_block_card>(d, std::move(fpga));
}

std::unique_ptr<sim_module> sim_hd_lqd_36t1e1_card_create(const sim_module_desc &d)
{
    return sim_hd_lqd_telecom_block_card(d, std::make_shared<sim_36t1e1_fpga>());
}
