// Model of the 8-port Fast Ethernet switch module (board id 663), written
// from what the module does:
//   - its FPGA is the s3an block (new window scheme: the loader's window at
//     0x58 while register 0 holds 0x41);
//   - SFP number n (0-7) sits in front-panel port 8 - n: ports 1-4 are SFPs
//     7, 5, 3, 1, ports 5-8 SFPs 6, 4, 2, 0;
//   - register 24 + n is SFP n's status: bit 0 present, 3 signal detect
//     (a pluggable is in), 4 transmitter fault, 5 enabled (72 bit n as
//     written); register 8 bit n shows SFP n changed, a written 1 clears it;
//   - register 5 chooses the page of the window at 0x59 (two_slot_sfp.h);
//     the identification EEPROM keeps off 0x59 while it names an SFP page;
//   - DIP switches in 209 (bit 0 unmanaged, 1 loopback, 3 aging), 238 bit 4
//     the loopback state, 110 bit 0 aging as written, 239 bit 0 the aging
//     strobe, which makes the switch take 110's aging (reads 0; the control
//     channel shows the aging the switch took, the block counts the
//     strobes), 255 the FPGA version.
// Faults: the kit's NACK and short on the window (0x59) and on the module.
#include "simhw/modules/vx520_sw8fx.h"

#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"
#include "simhw/modules/two_slot_sfp.h"

namespace {

constexpr uint32_t REGS = 256;
constexpr uint32_t REG_ACTIVE = 0;
constexpr uint8_t PATH_OPEN = 0x01, LOADER_ENABLED = 0x41;
constexpr uint32_t REG_SELECT = 5;
constexpr uint32_t REG_CHANGED = 8;
constexpr uint32_t REG_STATUS = 24;         // + SFP number
constexpr uint8_t ST_PRESENT = 0x01, ST_SD = 0x08, ST_TX_FAIL = 0x10, ST_ENABLED = 0x20;
constexpr uint32_t REG_ENABLE = 72;
constexpr uint32_t REG_DIP = 209;
constexpr uint8_t DIP_UNMANAGED = 0x01, DIP_LOOPBACK = 0x02, DIP_AGING = 0x08;
constexpr uint32_t REG_CONTROL = 238;
constexpr uint32_t REG_APPLY = 239;
constexpr uint32_t REG_AGING = 110;
constexpr uint8_t AGING_ON = 0x01;
constexpr uint8_t APPLY_STROBE = 0x01;
constexpr uint32_t REG_VERSION = 255;
constexpr uint8_t FLASH_STATUS = 0x24;
constexpr uint32_t LOADER_BUSY_POLLS = 1;

// Front-panel port (from 1) of each SFP number.
constexpr uint32_t port_of_sfp[SIM_TWO_SLOT_SFP_NUMBERS] = {8, 4, 7, 3, 6, 2, 5, 1};

bool read_only(uint32_t reg)
{
    return (reg >= REG_STATUS && reg < REG_STATUS + SIM_TWO_SLOT_SFP_NUMBERS) || reg == REG_DIP ||
           reg == REG_VERSION;
}

struct sim_vx520_sw8fx : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_sw8fx_block> block = std::make_shared<sim_sw8fx_block>();

    explicit sim_vx520_sw8fx(const sim_module_desc &d) : desc(d)
    {
        desc.params["pe"] = 1;
        auto param = [&d](const char *name) { return d.params.at(name); };
        std::vector<uint8_t> &r = block->regs;
        r[REG_DIP] = static_cast<uint8_t>((param("managed") ? 0 : DIP_UNMANAGED) |
                                          (param("loopback") ? DIP_LOOPBACK : 0) | (param("aging") ? DIP_AGING : 0));
        r[REG_VERSION] = static_cast<uint8_t>(param("version"));
        sim_cages_fill(block->cages, d.pluggables);
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        auto b = block;
        sim_two_slot_window_place(
            slot, [b](const sim_xfer &x, uint8_t *out) { return b->window_read(x, out); },
            [b] { return b->window_selected(); });
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(block->cages, port, p, error);
    }
};

}  // namespace

sim_sw8fx_block::sim_sw8fx_block() : sim_s3an_block(FLASH_STATUS, true, LOADER_BUSY_POLLS)
{
    regs.resize(REGS, 0);
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

sim_cage *sim_sw8fx_block::cage_of_sfp(int n)
{
    if (n < 0 || n >= static_cast<int>(SIM_TWO_SLOT_SFP_NUMBERS))
        return nullptr;
    return cages[port_of_sfp[n] - 1].get();
}

bool sim_sw8fx_block::window_selected(void) const
{
    bool a2 = false;
    return powered && regs[REG_ACTIVE] != LOADER_ENABLED && (regs[REG_ACTIVE] & PATH_OPEN) &&
           sim_two_slot_sfp_of(regs[REG_SELECT], &a2) >= 0;
}

bool sim_sw8fx_block::eeprom_quiet(void) const
{
    bool a2 = false;
    return sim_two_slot_sfp_of(regs[REG_SELECT], &a2) >= 0;
}

int sim_sw8fx_block::window_read(const sim_xfer &x, uint8_t *out)
{
    bool a2 = false;
    int n = sim_two_slot_sfp_of(regs[REG_SELECT], &a2);
    return sim_two_slot_page_read(cage_of_sfp(n), a2, x, out);
}

uint8_t sim_sw8fx_block::read_reg(uint32_t reg)
{
    if (reg >= REG_STATUS && reg < REG_STATUS + SIM_TWO_SLOT_SFP_NUMBERS) {
        uint32_t n = reg - REG_STATUS;
        const sim_cage &c = *cage_of_sfp(static_cast<int>(n));
        uint8_t v = (regs[REG_ENABLE] >> n) & 1 ? ST_ENABLED : 0;
        if (c.pluggable)
            v |= ST_PRESENT | ST_SD | (c.tx_fail ? ST_TX_FAIL : 0);
        return v;
    }
    if (reg == REG_CHANGED) {
        uint8_t v = 0;
        for (uint32_t n = 0; n < SIM_TWO_SLOT_SFP_NUMBERS; n++)
            if (cage_of_sfp(static_cast<int>(n))->changed)
                v |= static_cast<uint8_t>(1u << n);
        return v;
    }
    if (reg == REG_APPLY)
        return 0;
    return sim_s3an_block::read_reg(reg);
}

void sim_sw8fx_block::write_reg(uint32_t reg, uint8_t value)
{
    if (read_only(reg))
        return;
    switch (reg) {
    case REG_CHANGED:
        for (uint32_t n = 0; n < SIM_TWO_SLOT_SFP_NUMBERS; n++)
            if (value & (1u << n))
                cage_of_sfp(static_cast<int>(n))->changed = false;
        return;
    case REG_APPLY:
        // The switch takes the aging at the strobe: the control channel
        // sees what it took where the driver reads 0.
        if (value & APPLY_STROBE) {
            aging_strobes++;
            regs[reg] = regs[REG_AGING] & AGING_ON;
        }
        return;
    case REG_SELECT:
        // The s3an block takes 5 as its loader's chunk; here it is also
        // the window's page.
        sim_s3an_block::write_reg(reg, value);
        regs[reg] = value;
        return;
    case REG_CONTROL:
        regs[reg] = value;
        return;
    default:
        sim_s3an_block::write_reg(reg, value);
        return;
    }
}

sim_sw8fx_block *sim_sw8fx_of(uint32_t slot)
{
    return sim_named_device<sim_sw8fx_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_sw8fx_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_sw8fx>(d);
}
