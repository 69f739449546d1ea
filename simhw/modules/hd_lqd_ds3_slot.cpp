// The 18-port DS3/E3 carrier card (board 533): the card block with the
// window onto its five LIU chips (simhw/modules/hd_lqd_telecom.h).
#include "simhw/modules/hd_lqd_telecom.h"
#include "simhw/slots.h"

#include <algorithm>
#include <memory>

namespace {

// Models the DS3/E3 card's registers, where writes to the chip and data registers double as
// accesses to the LIU chips. The strobe bits in register 103 choose the direction: writing the
// read strobe fetches a byte into 102 at once, while the write strobe stays set and turns each
// later write of 102 into a store. The slot wiring comes from the block card shared with the T1/E1
// card.
constexpr uint32_t CARD_REGS = 128;
constexpr uint32_t REG_CHANNEL = 100;
constexpr uint32_t REG_ADDR = 101;
constexpr uint32_t REG_DATA = 102;
constexpr uint32_t REG_CHIP = 103;
constexpr uint8_t CHIP_MASK = 0x0F;
constexpr uint8_t WRITE_STROBE = 0x10, READ_STROBE = 0x20;
constexpr uint32_t CHIPS = 5;

}  // namespace

sim_ds3_fpga::sim_ds3_fpga() : sim_memory(CARD_REGS, 1, 0, false)
{
    std::fill(bytes.begin(), bytes.end(), 0);
}

int sim_ds3_fpga::read(const sim_xfer &x, uint8_t *out)
{
    if (x.offset >= 0 && sim_span_inside(x.offset, x.len, bytes.size()) &&
        static_cast<uint32_t>(x.offset) <= REG_DATA && x.offset + x.len > REG_DATA && fail_data_reads > 0) {
        fail_data_reads--;
        return -1;
    }
    return sim_memory::read(x, out);
}

int sim_ds3_fpga::write(const sim_xfer &x, const uint8_t *in)
{
    if (x.offset < 0 || !sim_span_inside(x.offset, x.len, bytes.size()))
        return sim_memory::write(x, in);
    for (uint32_t i = 0; i < x.len; i++) {
        const uint32_t reg = static_cast<uint32_t>(x.offset) + i;
        // The write strobe must stand in 103 before 102 is written, because in one write of
        // 100-103 the data byte comes first.
        const bool load = reg == REG_CHIP && (in[i] & READ_STROBE);
        const bool store = reg == REG_DATA && (bytes[REG_CHIP] & WRITE_STROBE);
        bytes[reg] = in[i];
        if (!load && !store)
            continue;
        const uint32_t chip = bytes[REG_CHIP] & CHIP_MASK;
        const uint32_t liu_reg = bytes[REG_ADDR];
        int channel = -1;
        // Channels are selected by the codes 1, 2, 5 and 6; with 103 = 0x12 and 100 = 5 a byte
        // written to 102 goes to chip 2, channel index 2.
        switch (bytes[REG_CHANNEL]) {
        case 1: channel = 0; break;
        case 2: channel = 1; break;
        case 5: channel = 2; break;
        case 6: channel = 3; break;
        default: break;
        }
        if (channel < 0 || chip >= CHIPS || liu_reg >= SIM_LIU_REGS) {
            errors++;
            continue;
        }
        uint8_t &cell = liu[chip][channel][liu_reg];
        if (store)
            cell = in[i];
        else
            bytes[REG_DATA] = cell;
    }
    return static_cast<int>(x.len);
}

std::unique_ptr<sim_module> sim_hd_lqd_ds3_card_create(const sim_module_desc &d)
{
    return sim_hd_lqd_telecom_block_card(d, std::make_shared<sim_ds3_fpga>());
}
