// Model of the four-port 3G repeater module (board id 436), written from
// what the module does:
//   - the asbt block grown to 256 registers; register 0 bit 0 hands the
//     module's buses to the proxy engine: the proxy memory (256 bytes at
//     0x58) and the identification EEPROM (0x59) answer only then;
//   - register 4 selects cage p with 24 + p - 1; the selected cage's
//     pluggable answers on the backplane at 0x50/0x51 (aliases 0x52/0x53);
//   - register 8 bit p - 1: cage p changed, or set by a test (a written 1
//     clears it); registers 24-27: cage status, bit 0 absent, bit 4 TX
//     fail (the cage's fault, or set by a test), bit 3 signal (set by a
//     test); bits 5 and 7 keep what was written;
//   - register 72 bit p - 1: cage p's transmitter is off, as its status
//     bit 5 was last written;
//   - DIP switches 210 and 211 and the version 255 keep what the
//     parameters or a test put there; 209 bits 5-6 read back bits 1-2;
//     222 bit 7 is the module's (set by a test);
//   - the proxy engine: 214 device address << 1 | read, 215 offset, 216
//     size (0 = 256), 217 b0 GO (written) / b1 BUSY, b3 FAIL, b4 FAILDEVID,
//     b6 grant (given while b7, the request, is set).  A GO moves the bytes
//     at once between the proxy memory and the selected cage's pluggable,
//     or with no cage selected the module's register device at 0x50 (256
//     bytes: the cross-point and CDR settings, status in 48 and 49); BUSY
//     then shows for `busy_polls` reads of 217.
// Faults: the register device refusing transfers, busy for ever, the grant
// never given, and a cage that reports TX fail.
#include "simhw/modules/vx520_fjw3g_3r.h"

#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t REGS = 256;
constexpr uint32_t REG_ACTIVE = 0;
constexpr uint8_t ACTIVE_ENGINE = 0x01;
constexpr uint32_t REG_CAGE_SELECT = 4;
constexpr uint8_t CAGE_SELECT_FIRST = 24;
constexpr uint32_t REG_CHANGED = 8;
constexpr uint32_t REG_CAGE_STATUS = 24;
constexpr uint8_t STATUS_ABSENT = 0x01, STATUS_TX_FAIL = 0x10;
constexpr uint8_t STATUS_KEPT = 0xA0;         // TX disable and LIN, as written
constexpr uint8_t STATUS_TX_DISABLE = 0x20;
constexpr uint32_t REG_TX_STATE = 72;
constexpr uint32_t REG_CONTROL = 209;
constexpr uint8_t CONTROL_SELECT = 0x06, CONTROL_SELECT_IN_FORCE = 0x60;
constexpr int CONTROL_IN_FORCE_SHIFT = 4;
constexpr uint32_t REG_DIP1 = 210, REG_DIP2 = 211;
constexpr uint32_t REG_PE_DEVID = 214, REG_PE_OFFSET = 215, REG_PE_SIZE = 216, REG_PE = 217;
constexpr uint8_t PE_GO = 0x01, PE_BUSY = 0x02, PE_FAIL = 0x08, PE_FAILDEVID = 0x10, PE_GNT = 0x40, PE_REQ = 0x80;
constexpr uint32_t REG_SELECT = 222;
constexpr uint8_t SELECT_MODULE = 0x80;
constexpr uint32_t REG_VERSION = 255;
constexpr uint32_t PEM_ADDR = 0x58;
constexpr uint32_t DEVICE_ADDR = 0x50;
constexpr uint32_t PLUG_A0_ALIAS = 0x52, PLUG_A2_ALIAS = 0x53;

bool read_only(uint32_t reg)
{
    return reg == REG_DIP1 || reg == REG_DIP2 || reg == REG_TX_STATE || reg == REG_VERSION;
}

struct sim_vx520_fjw3g : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_fjw3g_block> block;

    explicit sim_vx520_fjw3g(const sim_module_desc &d)
        : desc(d), block(std::make_shared<sim_fjw3g_block>(d.params.at("busy_polls")))
    {
        desc.params["pe"] = 1;
        auto param = [&d](const char *name) { return static_cast<uint8_t>(d.params.at(name)); };
        block->regs[REG_DIP1] = param("dip1");
        block->regs[REG_DIP2] = param("dip2");
        block->regs[REG_VERSION] = param("version");
        sim_cages_fill(block->cages, d.pluggables);
    }

    void place(void) override
    {
        sim_asbt_place(slot, desc, block);
        auto b = block;
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        sim_place(bus, PEM_ADDR, {block->pem, "pem", slot, [b] { return b->engine_active(); }});
        std::weak_ptr<sim_fjw3g_block> w = block;
        sim_place_view(bus, PEM_ADDR, slot, "crosspoint", [w] {
            auto m = w.lock();
            return m ? &m->device : nullptr;
        });
        for (uint32_t i = 0; i < SIM_FJW3G_CAGES; i++)
            sim_cage_place(bus, slot, "cage" + std::to_string(i + 1), block->cages[i], {SIM_PLUG_A0, PLUG_A0_ALIAS},
                           {SIM_PLUG_A2, PLUG_A2_ALIAS}, [b, i] { return b->selected_cage() == static_cast<int>(i); });
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(block->cages, port, p, error);
    }
};

}  // namespace

sim_fjw3g_block::sim_fjw3g_block(uint32_t polls)
    : sim_asbt_block(REGS), pem(std::make_shared<sim_memory>(SIM_FJW3G_DEVICE_SIZE, 1, 0, true)),
      device(SIM_FJW3G_DEVICE_SIZE, 0), busy_polls(polls)
{
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

bool sim_fjw3g_block::engine_active(void) const
{
    return (regs[REG_ACTIVE] & ACTIVE_ENGINE) != 0;
}

std::vector<uint32_t> sim_fjw3g_block::handshake_offsets(void) const
{
    return {REG_CAGE_SELECT};
}

int sim_fjw3g_block::selected_cage(void) const
{
    int c = regs[REG_CAGE_SELECT] - CAGE_SELECT_FIRST;
    return c >= 0 && c < static_cast<int>(SIM_FJW3G_CAGES) ? c : -1;
}

int sim_fjw3g_block::write(const sim_xfer &x, const uint8_t *in)
{
    // The command starts once the whole write has landed.
    bool start = sim_written_bit(x, in, regs.size(), REG_PE, PE_GO);
    int n = sim_asbt_block::write(x, in);
    if (n > 0 && start)
        go();
    return n;
}

uint8_t sim_fjw3g_block::read_reg(uint32_t reg)
{
    if (reg == REG_CHANGED) {
        uint8_t v = regs[reg];
        for (uint32_t i = 0; i < SIM_FJW3G_CAGES; i++)
            v |= cages[i]->changed ? static_cast<uint8_t>(1u << i) : 0;
        return v;
    }
    if (reg >= REG_CAGE_STATUS && reg < REG_CAGE_STATUS + SIM_FJW3G_CAGES) {
        const sim_cage &c = *cages[reg - REG_CAGE_STATUS];
        uint8_t v = static_cast<uint8_t>(regs[reg] & ~STATUS_ABSENT);
        if (!c.pluggable)
            v |= STATUS_ABSENT;
        if (c.tx_fail)
            v |= STATUS_TX_FAIL;
        return v;
    }
    if (reg == REG_TX_STATE) {
        uint8_t v = 0;
        for (uint32_t i = 0; i < SIM_FJW3G_CAGES; i++)
            v |= (regs[REG_CAGE_STATUS + i] & STATUS_TX_DISABLE) ? static_cast<uint8_t>(1u << i) : 0;
        return v;
    }
    if (reg == REG_CONTROL)
        return static_cast<uint8_t>((regs[reg] & ~CONTROL_SELECT_IN_FORCE) |
                                    ((regs[reg] & CONTROL_SELECT) << CONTROL_IN_FORCE_SHIFT));
    if (reg == REG_PE) {
        uint8_t v = regs[reg] & (PE_REQ | PE_FAIL | PE_FAILDEVID);
        if ((v & PE_REQ) && !grant_never)
            v |= PE_GNT;
        if (busy_forever && commands > 0)
            v |= PE_BUSY;
        if (busy_left > 0) {
            v |= PE_BUSY;
            busy_left--;
        }
        return v;
    }
    return regs[reg];
}

void sim_fjw3g_block::write_reg(uint32_t reg, uint8_t value)
{
    if (read_only(reg))
        return;
    auto take = [this, reg, value](uint8_t mask) {
        regs[reg] = static_cast<uint8_t>((regs[reg] & ~mask) | (value & mask));
    };
    if (reg == REG_CHANGED) {
        for (uint32_t i = 0; i < SIM_FJW3G_CAGES; i++)
            if (value & (1u << i))
                cages[i]->changed = false;
        regs[reg] &= static_cast<uint8_t>(~value);
        return;
    }
    if (reg >= REG_CAGE_STATUS && reg < REG_CAGE_STATUS + SIM_FJW3G_CAGES) {
        take(STATUS_KEPT);
        return;
    }
    if (reg == REG_CONTROL) {
        take(static_cast<uint8_t>(~CONTROL_SELECT_IN_FORCE));
        return;
    }
    if (reg == REG_PE) {
        take(PE_REQ);  // FAIL, FAILDEVID, BUSY and grant are the engine's
        return;
    }
    if (reg == REG_SELECT) {
        take(static_cast<uint8_t>(~SELECT_MODULE));
        return;
    }
    sim_asbt_block::write_reg(reg, value);
}

void sim_fjw3g_block::go(void)
{
    commands++;
    uint8_t &engine = regs[REG_PE];
    engine &= static_cast<uint8_t>(~(PE_FAIL | PE_FAILDEVID | PE_GO));
    busy_left = busy_polls;
    const uint8_t devid = regs[REG_PE_DEVID];
    const uint8_t offset = regs[REG_PE_OFFSET];
    int c = selected_cage();
    if (c >= 0) {
        sim_proxy_result r = sim_proxy_transfer(devid, offset, regs[REG_PE_SIZE], *pem, cages[c].get());
        engine |= sim_proxy_status(r, PE_FAIL, PE_FAILDEVID);
        return;
    }
    if (static_cast<uint32_t>(devid >> 1) != DEVICE_ADDR || device_nacks != 0) {
        if (device_nacks > 0)
            device_nacks--;
        engine |= PE_FAILDEVID;
        return;
    }
    device_transfers++;
    uint32_t size = regs[REG_PE_SIZE] ? regs[REG_PE_SIZE] : SIM_FJW3G_DEVICE_SIZE;
    size = std::min(size, SIM_FJW3G_DEVICE_SIZE - offset);
    uint8_t *at_pem = pem->bytes.data() + offset;
    uint8_t *at_device = device.data() + offset;
    if (devid & 1)
        memcpy(at_pem, at_device, size);
    else
        memcpy(at_device, at_pem, size);
}

sim_fjw3g_block *sim_fjw3g_of(uint32_t slot)
{
    return sim_named_device<sim_fjw3g_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_fjw3g_3r_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_fjw3g>(d);
}
