// Model of the link multiplexer modules (board ids 389 and 444), as the
// module behaves (q = 4 - p for port p):
//   - the asbt block of 128 registers; register 0 bits 0-2 start with the
//     "index" parameter;
//   - register 3 = 12 - p switches port p's SFP onto the backplane at
//     0x50/0x51 (and their aliases 0x52/0x53); 0 switches none;
//   - register 8 + q: bit 0 the cage holds an SFP, bit 1 signal (set by a
//     test), bit 3 as written (transmitter off);
//   - register 26 bit q: cage changed, a written 1 clears it;
//   - registers 1 (the version, parameter "version"), 24 (the active
//     channel) and 25 (the DIP switches, parameter "dip") keep what the
//     parameters or a test put there.
#include "simhw/modules/vx520_bondmux.h"

#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"

namespace {

constexpr uint32_t REGS = 128;
constexpr uint32_t REG_SETUP = 0;
constexpr uint8_t SETUP_INDEX = 0x07;
constexpr uint32_t REG_VERSION = 1;
constexpr uint32_t REG_SELECT = 3;
constexpr uint32_t SELECT_BASE = 12;          // port p: 12 - p
constexpr uint32_t REG_STATUS = 8;            // + q
constexpr uint8_t STATUS_PRESENT = 0x01;
constexpr uint8_t STATUS_KEPT = 0xFE;         // signal as a test set it, enable as written
constexpr uint32_t REG_ACTIVE = 24;
constexpr uint32_t REG_DIP = 25;
constexpr uint32_t REG_CHANGED = 26;          // bit q
constexpr uint32_t PLUG_A0_ALIAS = 0x52, PLUG_A2_ALIAS = 0x53;

uint32_t cage_of_q(uint32_t q)
{
    return SIM_BONDMUX_CAGES - 1 - q;          // q = 4 - p, cage index p - 1
}

struct sim_vx520_bondmux : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_bondmux_block> block;

    explicit sim_vx520_bondmux(const sim_module_desc &d) : desc(d), block(std::make_shared<sim_bondmux_block>())
    {
        std::vector<uint8_t> &r = block->regs;
        r[REG_SETUP] = static_cast<uint8_t>(d.params.at("index") & SETUP_INDEX);
        r[REG_VERSION] = static_cast<uint8_t>(d.params.at("version"));
        r[REG_DIP] = static_cast<uint8_t>(d.params.at("dip"));
        sim_cages_fill(block->cages, d.pluggables);
    }

    void place(void) override
    {
        sim_asbt_place(slot, desc, block);
        auto b = block;
        for (uint32_t i = 0; i < SIM_BONDMUX_CAGES; i++)
            sim_cage_place(sim_target(TARGET_BACKPLANE), slot, "cage" + std::to_string(i + 1), block->cages[i],
                           {SIM_PLUG_A0, PLUG_A0_ALIAS}, {SIM_PLUG_A2, PLUG_A2_ALIAS},
                           [b, i] { return b->selected_cage() == static_cast<int>(i); });
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(block->cages, port, p, error);
    }
};

}  // namespace

sim_bondmux_block::sim_bondmux_block() : sim_asbt_block(REGS)
{
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

std::vector<uint32_t> sim_bondmux_block::handshake_offsets(void) const
{
    return {REG_SELECT};
}

int sim_bondmux_block::selected_cage(void) const
{
    uint32_t v = regs[REG_SELECT];
    if (v == 0 || v > SELECT_BASE - 1 || v < SELECT_BASE - SIM_BONDMUX_CAGES)
        return -1;
    return static_cast<int>(SELECT_BASE - v - 1);
}

uint8_t sim_bondmux_block::read_reg(uint32_t reg)
{
    if (reg >= REG_STATUS && reg < REG_STATUS + SIM_BONDMUX_CAGES) {
        const sim_cage &c = *cages[cage_of_q(reg - REG_STATUS)];
        return static_cast<uint8_t>((regs[reg] & STATUS_KEPT) | (c.pluggable ? STATUS_PRESENT : 0));
    }
    if (reg == REG_CHANGED) {
        uint8_t v = 0;
        for (uint32_t q = 0; q < SIM_BONDMUX_CAGES; q++)
            v |= cages[cage_of_q(q)]->changed ? static_cast<uint8_t>(1u << q) : 0;
        return v;
    }
    return sim_asbt_block::read_reg(reg);
}

void sim_bondmux_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg == REG_VERSION || reg == REG_ACTIVE || reg == REG_DIP)
        return;
    if (reg == REG_CHANGED) {
        for (uint32_t q = 0; q < SIM_BONDMUX_CAGES; q++)
            if (value & (1u << q))
                cages[cage_of_q(q)]->changed = false;
        return;
    }
    if (reg >= REG_STATUS && reg < REG_STATUS + SIM_BONDMUX_CAGES) {
        // Signal is the module's; the enable is the driver's.
        constexpr uint8_t written = 0x08;
        regs[reg] = static_cast<uint8_t>((regs[reg] & ~written) | (value & written));
        return;
    }
    sim_asbt_block::write_reg(reg, value);
}

sim_bondmux_block *sim_bondmux_of(uint32_t slot)
{
    auto *m = dynamic_cast<sim_vx520_bondmux *>(sim_slot_module(slot));
    return m ? m->block.get() : nullptr;
}

std::unique_ptr<sim_module> sim_vx520_bondmux_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_bondmux>(d);
}
