// Model of an advanced module with a proxy engine ("vx520_pe").  The asbt
// block (simhw/modules/asbt.h) grows to 256 registers; the model's reading
// of the module:
//   - register 0 bit 0 hands the module's buses to the engine: the proxy
//     memory (256 bytes at 0x58) and the identification EEPROM (0x59) answer
//     only then, so that every module shares the two addresses;
//   - register 4 selects cage p with 24 + p - 1.  While the engine is idle
//     (register 0 bit 0 clear) the selected cage's pluggable is switched
//     through to the backplane at 0x50/0x51 and their aliases 0x52/0x53,
//     as on modules without an engine; otherwise only the engine reaches it;
//   - register 8 bit p - 1: cage p changed (a written 1 clears it);
//     registers 24-27: cage status, bit 0 present (low), bit 1 interrupt
//     (low), bit 3 signal (low); bits 5 and 7 keep what was written;
//   - register 227: b0 bus request, b1 bus grant (with "arbitration": given
//     while requested), b2 command ignored, b4 FAIL, b5 FAILDEVID, b6 BUSY,
//     b7 GO.  A write with GO runs the command of registers 228 (device
//     address << 1, bit 0 read), 229 (offset) and 230 (size, 0 = 256): the
//     bytes move at once between the proxy memory and the pluggable of the
//     selected cage, at the same offset; BUSY then shows for `busy_polls`
//     reads of 227.  A device that does not answer (no cage selected, an
//     empty cage, an address other than 0x50-0x53) sets FAILDEVID, a
//     transfer that moves fewer bytes FAIL.
// The request, grant and busy life is the module engines' shared one
// (simhw/modules/asbt.h).  Faults: busy for ever, the grant never given,
// the request dropped, every command ignored, the far device stopping a
// byte early.
#include "simhw/modules/proxy_cages.h"
#include "simhw/modules/vx520_pe.h"

#include "simhw/modules/catalogue.h"

#include <algorithm>

namespace {

constexpr uint32_t PE_REGS = 256;
constexpr uint32_t REG_ACTIVE = 0;
constexpr uint8_t ACTIVE_ENGINE = 0x01;
constexpr uint32_t REG_CAGE_SELECT = 4;
constexpr uint8_t CAGE_SELECT_FIRST = 24;     // cage p: 24 + p - 1
constexpr uint32_t REG_CHANGED = 8;           // bit p - 1
constexpr uint32_t REG_CAGE_STATUS = 24;      // + p - 1
constexpr uint8_t STATUS_ABSENT = 0x01;
constexpr uint8_t STATUS_NO_INTERRUPT = 0x02;
constexpr uint8_t STATUS_NO_SIGNAL = 0x08;
constexpr uint8_t STATUS_KEPT = 0xA0;         // TX disable and LIN, as written
constexpr uint32_t REG_ENGINE = 227;
constexpr uint8_t ENGINE_REQ = 0x01;
constexpr uint8_t ENGINE_GNT = 0x02;
constexpr uint8_t ENGINE_IGNORED = 0x04;
constexpr uint8_t ENGINE_FAIL = 0x10;
constexpr uint8_t ENGINE_FAILDEVID = 0x20;
constexpr uint8_t ENGINE_BUSY = 0x40;
constexpr uint8_t ENGINE_GO = 0x80;
constexpr uint32_t REG_DEVID = 228;
constexpr uint32_t REG_OFFSET = 229;
constexpr uint32_t REG_SIZE = 230;
constexpr uint32_t PEM_ADDR = 0x58;
constexpr uint32_t PE_DERIVED_IDS = 0xFD00;
constexpr uint32_t PLUG_A0_ALIAS = 0x52, PLUG_A2_ALIAS = 0x53;  // as the cage hosts map a pluggable
constexpr size_t EEPROM_BOARD_LOW = 0, EEPROM_BOARD_HIGH = 4;

struct sim_vx520_pe : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_vx520_pe_block> block;

    explicit sim_vx520_pe(const sim_module_desc &d)
        : desc(d), block(std::make_shared<sim_vx520_pe_block>(d.params.at("arbitration") != 0,
                                                              d.params.at("busy_polls")))
    {
        desc.params["pe"] = 1;
        // 0xFEFF and 0xFDFF are what the daemon calls an advanced module
        // whose EEPROM holds board id 255.
        if (d.board_id >= PE_DERIVED_IDS && desc.eeprom.size() > EEPROM_BOARD_HIGH) {
            desc.eeprom[EEPROM_BOARD_LOW] = 0xFF;
            desc.eeprom[EEPROM_BOARD_HIGH] = 0x7F;
        }
        for (const sim_pluggable_desc &p : d.pluggables) {
            std::string error;
            if (p.port >= 1 && p.port <= SIM_PE_CAGES)
                block->cages[p.port - 1]->change(&p, false, &error);
        }
    }

    void place(void) override
    {
        sim_asbt_place(slot, desc, block);
        auto b = block;
        sim_place(sim_target(TARGET_BACKPLANE), PEM_ADDR,
                  {block->pem, "pem", slot, [b] { return b->engine_active(); }});
        for (uint32_t i = 0; i < SIM_PE_CAGES; i++)
            sim_cage_place(sim_target(TARGET_BACKPLANE), slot, "cage" + std::to_string(i + 1), block->cages[i],
                           {SIM_PLUG_A0, PLUG_A0_ALIAS}, {SIM_PLUG_A2, PLUG_A2_ALIAS},
                           [b, i] { return !b->engine_active() && b->selected_cage() == static_cast<int>(i); });
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(block->cages, port, p, error);
    }
};

}  // namespace

sim_vx520_pe_block::sim_vx520_pe_block(bool arb, uint32_t polls)
    : sim_asbt_block(PE_REGS), pem(std::make_shared<sim_memory>(SIM_PE_PEM_SIZE, 1, 0, true)), arbitration(arb)
{
    busy_polls = polls;
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

bool sim_vx520_pe_block::engine_active(void) const
{
    return (regs[REG_ACTIVE] & ACTIVE_ENGINE) != 0;
}

std::vector<uint32_t> sim_vx520_pe_block::handshake_offsets(void) const
{
    return {REG_CAGE_SELECT};
}

int sim_vx520_pe_block::selected_cage(void) const
{
    int c = regs[REG_CAGE_SELECT] - CAGE_SELECT_FIRST;
    return c >= 0 && c < static_cast<int>(SIM_PE_CAGES) ? c : -1;
}

int sim_vx520_pe_block::write(const sim_xfer &x, const uint8_t *in)
{
    // The command starts once the whole write has landed, whatever order
    // the registers came in.
    bool go = x.offset >= 0 && sim_span_inside(x.offset, x.len, regs.size()) &&
              static_cast<uint32_t>(x.offset) <= REG_ENGINE && REG_ENGINE - x.offset < x.len &&
              (in[REG_ENGINE - x.offset] & ENGINE_GO);
    int n = sim_asbt_block::write(x, in);
    if (n > 0 && go)
        command();
    return n;
}

uint8_t sim_vx520_pe_block::read_reg(uint32_t reg)
{
    if (reg == REG_CHANGED) {
        uint8_t v = 0;
        for (uint32_t i = 0; i < SIM_PE_CAGES; i++)
            v |= cages[i]->changed ? static_cast<uint8_t>(1u << i) : 0;
        return v;
    }
    if (reg >= REG_CAGE_STATUS && reg < REG_CAGE_STATUS + SIM_PE_CAGES) {
        const sim_cage &c = *cages[reg - REG_CAGE_STATUS];
        uint8_t v = static_cast<uint8_t>((regs[reg] & STATUS_KEPT) | STATUS_NO_INTERRUPT);
        return c.pluggable ? v : static_cast<uint8_t>(v | STATUS_ABSENT | STATUS_NO_SIGNAL);
    }
    if (reg != REG_ENGINE)
        return regs[reg];
    uint8_t v = regs[reg] & (ENGINE_IGNORED | ENGINE_FAIL | ENGINE_FAILDEVID);
    request((regs[reg] & ENGINE_REQ) != 0);
    if (requesting())
        v |= ENGINE_REQ;
    if (arbitration)
        v |= poll_grant() ? ENGINE_GNT : 0;
    else
        v |= regs[reg] & ENGINE_GNT;
    if (poll_busy())
        v |= ENGINE_BUSY | ENGINE_GO;
    return v;
}

void sim_vx520_pe_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg == REG_CHANGED) {
        for (uint32_t i = 0; i < SIM_PE_CAGES; i++)
            if (value & (1u << i))
                cages[i]->changed = false;
        return;
    }
    if (reg == REG_ENGINE) {
        // FAIL, FAILDEVID and BUSY are the engine's; GO is a command.
        constexpr uint8_t engine_owned = ENGINE_FAIL | ENGINE_FAILDEVID | ENGINE_BUSY | ENGINE_GO;
        regs[reg] = static_cast<uint8_t>((regs[reg] & engine_owned) | (value & ~engine_owned));
        return;
    }
    sim_asbt_block::write_reg(reg, value);
}

void sim_vx520_pe_block::command(void)
{
    commands++;
    uint8_t &engine = regs[REG_ENGINE];
    engine &= static_cast<uint8_t>(~(ENGINE_FAIL | ENGINE_FAILDEVID));
    if (ignore) {
        engine |= ENGINE_IGNORED;
        return;
    }
    run();
    uint32_t dev = regs[REG_DEVID] >> 1;
    bool read = regs[REG_DEVID] & 1;
    uint32_t offset = regs[REG_OFFSET];
    uint32_t size = regs[REG_SIZE] ? regs[REG_SIZE] : SIM_PE_PEM_SIZE;
    size = std::min(size, SIM_PE_PEM_SIZE - offset);
    if (dev == PLUG_A0_ALIAS || dev == PLUG_A2_ALIAS)
        dev -= PLUG_A0_ALIAS - SIM_PLUG_A0;
    int c = selected_cage();
    if (c < 0 || (dev != SIM_PLUG_A0 && dev != SIM_PLUG_A2) || !cages[c]->transfer()) {
        engine |= ENGINE_FAILDEVID;
        return;
    }
    uint32_t moved = short_transfer ? size - 1 : size;
    uint8_t *at = pem->bytes.data() + offset;
    sim_pluggable &p = *cages[c]->pluggable;
    int n = read ? p.read(dev, static_cast<int32_t>(offset), moved, at)
                 : p.write(dev, static_cast<int32_t>(offset), moved, at);
    if (n < 0)
        engine |= ENGINE_FAILDEVID;
    else if (static_cast<uint32_t>(n) < size)
        engine |= ENGINE_FAIL;
}

sim_vx520_pe_block *sim_vx520_pe_of(uint32_t slot)
{
    auto *m = dynamic_cast<sim_vx520_pe *>(sim_slot_module(slot));
    return m ? m->block.get() : nullptr;
}

std::unique_ptr<sim_module> sim_vx520_pe_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_pe>(d);
}
