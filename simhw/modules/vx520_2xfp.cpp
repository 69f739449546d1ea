// Model of the two-port XFP repeater modules (board ids 417 and 551), as
// the module behaves:
//   - the proxy-engine module's block and engine (vx520_pe.cpp): register 4
//     selects cage p with 24 + p - 1, the engine at 227-230 moves bytes
//     between the proxy memory and the selected XFP.  The 551 arbitrates
//     the XFP bus (227 b0 request, b1 grant); the 417 does not;
//   - the XFPs answer only through the engine;
//   - register 1 (b0 LIN, b1 management disabled, both low), 198 (bit p - 1
//     port p's loopback switch, low), 72 (transmitter status) and 255 (the
//     version) keep what the parameters or a test put there.
// Faults: those of the engine, and the XFP refusing writes of its
// signal-conditioner control byte (byte 1).
#include "simhw/modules/vx520_2xfp.h"

#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"

#include <span>

namespace {

constexpr uint32_t REG_DIP = 1;
constexpr uint32_t REG_TX_STATUS = 72;       // bit p - 1: port p's transmitter off
constexpr uint32_t REG_PORT = 24;            // + p - 1: bit 5 disables port p
constexpr uint8_t PORT_DISABLE = 0x20;
constexpr uint32_t REG_LOOPBACK_DIP = 198;
constexpr uint32_t REG_VERSION = 255;
constexpr uint32_t REG_ENGINE = 227;
constexpr uint8_t ENGINE_GO = 0x80, ENGINE_FAIL = 0x10, ENGINE_FAILDEVID = 0x20;
constexpr uint32_t REG_DEVID = 228, REG_OFFSET = 229;
constexpr uint8_t DEVID_READ = 0x01;
constexpr uint8_t XFP_SCC = 1;               // the XFP's signal-conditioner control byte
constexpr uint32_t PEM_ADDR = 0x58;
constexpr uint32_t BOARD_ET = 551;

bool read_only(uint32_t reg)
{
    return reg == REG_DIP || reg == REG_TX_STATUS || reg == REG_LOOPBACK_DIP || reg == REG_VERSION;
}

struct sim_vx520_2xfp : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_2xfp_block> block;

    explicit sim_vx520_2xfp(const sim_module_desc &d)
        : desc(d), block(std::make_shared<sim_2xfp_block>(d.board_id == BOARD_ET, d.params.at("busy_polls")))
    {
        desc.params["pe"] = 1;
        std::vector<uint8_t> &r = block->regs;
        r[REG_DIP] = static_cast<uint8_t>(d.params.at("dip1"));
        r[REG_LOOPBACK_DIP] = static_cast<uint8_t>(d.params.at("dip198"));
        r[REG_TX_STATUS] = static_cast<uint8_t>(d.params.at("status72"));
        r[REG_VERSION] = static_cast<uint8_t>(d.params.at("version"));
        sim_cages_fill(cages(), d.pluggables);
    }

    std::span<const std::shared_ptr<sim_cage>> cages(void) const
    {
        return std::span<const std::shared_ptr<sim_cage>>(block->cages.data(), SIM_2XFP_CAGES);
    }

    void place(void) override
    {
        sim_asbt_place(slot, desc, block);
        auto b = block;
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        sim_place(bus, PEM_ADDR, {block->pem, "pem", slot, [b] { return b->engine_active(); }});
        sim_cages_place(bus, slot, cages());
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(cages(), port, p, error);
    }
};

}  // namespace

sim_2xfp_block::sim_2xfp_block(bool arbitration, uint32_t busy_polls) : sim_vx520_pe_block(arbitration, busy_polls) {}

int sim_2xfp_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (nack_scc_writes <= 0 || !sim_written_bit(x, in, regs.size(), REG_ENGINE, ENGINE_GO))
        return sim_vx520_pe_block::write(x, in);
    // The registers land first; then the command runs, or runs into an
    // XFP that does not take its control byte.
    int n = sim_asbt_block::write(x, in);
    if (n <= 0)
        return n;
    if ((regs[REG_DEVID] & DEVID_READ) || regs[REG_OFFSET] != XFP_SCC) {
        command();
        return n;
    }
    nack_scc_writes--;
    commands++;
    regs[REG_ENGINE] = static_cast<uint8_t>((regs[REG_ENGINE] & ~ENGINE_FAIL) | ENGINE_FAILDEVID);
    return n;
}

// A port's transmitter goes off while the port is disabled.
void sim_2xfp_block::write_reg(uint32_t reg, uint8_t value)
{
    if (read_only(reg))
        return;
    sim_vx520_pe_block::write_reg(reg, value);
    if (reg >= REG_PORT && reg < REG_PORT + SIM_2XFP_CAGES) {
        const uint8_t bit = static_cast<uint8_t>(1u << (reg - REG_PORT));
        uint8_t &status = regs[REG_TX_STATUS];
        status = static_cast<uint8_t>((regs[reg] & PORT_DISABLE) ? status | bit : status & ~bit);
    }
}

sim_2xfp_block *sim_2xfp_of(uint32_t slot)
{
    auto *m = dynamic_cast<sim_vx520_2xfp *>(sim_slot_module(slot));
    return m ? m->block.get() : nullptr;
}

std::unique_ptr<sim_module> sim_vx520_2xfp_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_2xfp>(d);
}
