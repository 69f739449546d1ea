// The optical switches, as this model reads them:
//   1    bit 1: management disabled (1x8, from "managed")
//   200  the DIP switch's position: 1x8 bits 1-3, 1x128 bits 0-6
//   1x8: 203 bits 1-3 the position written; 204 = 2 makes the switch follow
//        it, anything else the DIP switch; 208 bits 1-3 the position in use
//        (read only)
//   1x128: 204 bits 0-6 the position written; writing 205 with bit 0 set
//        applies it (the bit clears itself)
#include "simhw/modules/vx520_osw.h"

#include "simhw/modules/catalogue.h"

namespace {

constexpr uint32_t OSW_REGS = 256;
constexpr uint8_t OSW_FLASH_STATUS = 0x24;
constexpr uint32_t OSW_LOADER_BUSY_POLLS = 1;
constexpr uint32_t BOARD_1X128 = 644;

constexpr uint32_t REG_MNG = 1;
constexpr uint8_t MNG_DISABLED = 0x02;
constexpr uint8_t OSW8_FIELD = 0x0E;
constexpr uint32_t OSW8_SHIFT = 1;
constexpr uint8_t OSW8_FOLLOW_SET = 2;
constexpr uint8_t OSW128_FIELD = 0x7F;
constexpr uint8_t STROBE = 0x01;
constexpr uint32_t REG_VERSION = 255;

struct sim_vx520_osw : sim_module {
    sim_module_desc desc;

    explicit sim_vx520_osw(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        bool wide = desc.board_id == BOARD_1X128;
        auto block = std::make_shared<sim_osw_block>(wide);
        uint32_t dip = desc.params.at("dip");
        block->regs[SIM_OSW_DIP] = static_cast<uint8_t>(wide ? dip & OSW128_FIELD : (dip << OSW8_SHIFT) & OSW8_FIELD);
        if (!wide && !desc.params.at("managed"))
            block->regs[REG_MNG] |= MNG_DISABLED;
        block->regs[REG_VERSION] = static_cast<uint8_t>(desc.params.at("version"));
        block->latched = block->regs[SIM_OSW_DIP];
        sim_s3an_place(slot, desc, block);
    }
};

}  // namespace

sim_osw_block::sim_osw_block(bool w) : sim_s3an_block(OSW_FLASH_STATUS, false, OSW_LOADER_BUSY_POLLS), wide(w)
{
    regs.resize(OSW_REGS, 0);
}

uint8_t sim_osw_block::output(void)
{
    if (wide)
        return latched;
    uint8_t from = regs[SIM_OSW8_MODE] == OSW8_FOLLOW_SET ? regs[SIM_OSW8_SET] : regs[SIM_OSW_DIP];
    return static_cast<uint8_t>((from & OSW8_FIELD) >> OSW8_SHIFT);
}

uint8_t sim_osw_block::read_reg(uint32_t reg)
{
    if (!wide && reg == SIM_OSW8_STATE)
        return static_cast<uint8_t>((regs[reg] & ~OSW8_FIELD) | (output() << OSW8_SHIFT));
    return sim_s3an_block::read_reg(reg);
}

void sim_osw_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg == SIM_OSW_DIP || reg == REG_VERSION || (!wide && (reg == SIM_OSW8_STATE || reg == REG_MNG)))
        return;  // switches, version and state: read only
    if (wide && reg == SIM_OSW128_STROBE) {
        if (value & STROBE) {
            latched = regs[SIM_OSW128_SET] & OSW128_FIELD;
            strobes++;
        }
        regs[reg] = static_cast<uint8_t>(value & ~STROBE);
        return;
    }
    sim_s3an_block::write_reg(reg, value);
}

sim_osw_block *sim_vx520_osw_of(uint32_t slot)
{
    return sim_named_device<sim_osw_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_osw_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_osw>(d);
}
