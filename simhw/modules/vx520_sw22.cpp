// Model of the four-port switch module (board id 461), written from what the
// module does:
//   - the asbt block with 256 registers; the DIP bytes 1, 197, 202 and 203,
//     the mode (201 bits 6-7) and the status 206 bit 5 and 212-215 keep what
//     the parameters or the control channel put there; 201 bits 0-1 show
//     the LIN settings of 198 bits 0-1 in force;
//   - register 4 selects a cage: 25 port 2, 24 port 3, whose pluggable then
//     answers at 0x50/0x51 (and 0x52/0x53) on the backplane.  24 (port 3) and 25 (port 2):
//     bit 0 the cage empty, bit 3 signal detect (kept), bit 4 TX fault,
//     bit 5 as written.  8: bit 0 port 3's cage changed, bit 1 port 2's
//     (a written 1 clears);
//   - the SFP bus: 194 bit 2 request, bit 3 grant after `sfp_grant_reads`
//     reads of a request;
//   - the SPI proxy: 194 bit 6 request, bit 7 grant while requested; the
//     proxy memory (256 bytes) answers at 0x58 while register 0 bit 0 is
//     set; 208 size (0 = 256), 209 offset; 210 bit 1 read (else write),
//     bit 2 FAIL (a written 1 clears), bit 3 GO, read back as bit 7 BUSY for
//     `busy_reads` reads.  GO moves the bytes at the offset between the
//     proxy memory and the switch chip's registers;
//   - 206 bits 0-2: each redundancy command written is recorded.
// Faults: either grant never given, busy for ever, FAIL on the next
// transfers.
#include "simhw/modules/vx520_sw22.h"

#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"

#include <algorithm>

namespace {

constexpr uint32_t REG_PROXY = 0;
constexpr uint8_t PROXY_ENABLE = 0x01;
constexpr uint32_t REG_DIP1 = 1;
constexpr uint32_t REG_CAGE_SELECT = 4;
constexpr uint8_t CAGE_SELECT_PORT2 = 25;       // port p: 27 - p
constexpr uint32_t CAGE_A0_ALIAS = 0x52, CAGE_A2_ALIAS = 0x53;  // where the driver reads them
constexpr uint32_t REG_CHANGED = 8;
constexpr uint32_t REG_CAGE3 = 24, REG_CAGE2 = 25;
constexpr uint8_t CAGE_EMPTY = 0x01, CAGE_SD = 0x08, CAGE_TX_FAIL = 0x10, CAGE_KEPT = 0x20;
constexpr uint32_t REG_BUS = 194;
constexpr uint8_t SFP_REQ = 0x04, SFP_GNT = 0x08, SPI_REQ = 0x40, SPI_GNT = 0x80;
constexpr uint32_t REG_DIP_ANEG = 197;
constexpr uint32_t REG_LIN = 198;
constexpr uint32_t REG_MODE = 201;
constexpr uint8_t LIN_BITS = 0x03;
constexpr uint32_t REG_DIP_PORTS = 202, REG_DIP_SFP = 203;
constexpr uint32_t REG_TRUNK = 206;
constexpr uint8_t TRUNK_CMD = 0x07;
constexpr uint32_t REG_SPI_SIZE = 208, REG_SPI_OFFSET = 209, REG_SPI_CTL = 210;
constexpr uint8_t SPI_RWN = 0x02, SPI_FAIL = 0x04, SPI_GO = 0x08, SPI_BUSY = 0x80;
constexpr uint32_t REG_STATUS_FIRST = 212, REG_STATUS_LAST = 215;
constexpr uint32_t REG_VERSION = 255;
constexpr uint32_t PEM_ADDR = 0x58;
constexpr uint32_t PEM_SIZE = 256;

// Registers only the module (or a test) sets.
bool read_only(uint32_t reg)
{
    return reg == REG_DIP1 || reg == REG_DIP_ANEG || reg == REG_MODE || reg == REG_DIP_PORTS ||
           reg == REG_DIP_SFP || (reg >= REG_STATUS_FIRST && reg <= REG_STATUS_LAST) || reg == REG_VERSION;
}

struct sim_vx520_sw22 : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_sw22_block> block;

    explicit sim_vx520_sw22(const sim_module_desc &d)
        : desc(d),
          block(std::make_shared<sim_sw22_block>(d.params.at("sfp_grant_reads"), d.params.at("busy_reads")))
    {
        auto param = [&d](const char *name) { return static_cast<uint8_t>(d.params.at(name)); };
        std::vector<uint8_t> &r = block->regs;
        r[REG_DIP1] = param("dip1");
        r[REG_DIP_ANEG] = param("dip197");
        r[REG_DIP_PORTS] = param("dip202");
        r[REG_DIP_SFP] = param("dip203");
        r[REG_MODE] = static_cast<uint8_t>(param("mode") << 6);
        r[REG_VERSION] = param("version");
        for (const sim_pluggable_desc &p : d.pluggables)
            if (p.port == 2 || p.port == 3) {
                std::string error;
                block->cages[p.port - 2]->change(&p, false, &error);
            }
    }

    void place(void) override
    {
        sim_asbt_place(slot, desc, block);
        auto b = block;
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        sim_place(bus, PEM_ADDR, {block->pem, "pem", slot, [b] { return b->proxy_enabled(); }});
        // The chip answers only through the proxy: named for the control channel alone.
        sim_place(bus, PEM_ADDR, {block->chip, "switch", slot, [] { return false; }});
        for (uint32_t port : {2u, 3u})
            sim_cage_place(bus, slot, "cage" + std::to_string(port), block->cages[port - 2], {SIM_PLUG_A0, CAGE_A0_ALIAS},
                           {SIM_PLUG_A2, CAGE_A2_ALIAS}, [b, port] { return b->cage_selected(port); });
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (port != 2 && port != 3) {
            *error = "the switch module has cages in ports 2 and 3 only";
            return -1;
        }
        return block->cages[port - 2]->change(p, false, error);
    }
};

}  // namespace

std::vector<uint32_t> sim_sw22_block::handshake_offsets(void) const
{
    return {REG_CAGE_SELECT};
}

sim_sw22_block::sim_sw22_block(uint32_t grants, uint32_t busy)
    : sim_asbt_block(SIM_SW22_REGS), pem(std::make_shared<sim_memory>(PEM_SIZE, 1, 0, true)),
      chip(sim_kendin_new()), sfp_grant_reads(grants), busy_reads(busy)
{
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

bool sim_sw22_block::proxy_enabled(void) const
{
    return regs[REG_PROXY] & PROXY_ENABLE;
}

bool sim_sw22_block::cage_selected(uint32_t port) const
{
    return regs[REG_CAGE_SELECT] == CAGE_SELECT_PORT2 + 2 - port;
}

int sim_sw22_block::write(const sim_xfer &x, const uint8_t *in)
{
    // A transfer starts once the whole write has landed.
    bool go = sim_written_bit(x, in, regs.size(), REG_SPI_CTL, SPI_GO);
    int n = sim_asbt_block::write(x, in);
    if (n > 0 && go)
        spi_go();
    return n;
}

uint8_t sim_sw22_block::read_reg(uint32_t reg)
{
    switch (reg) {
    case REG_CAGE2:
    case REG_CAGE3: {
        const sim_cage &c = *cages[reg == REG_CAGE2 ? 0 : 1];
        uint8_t v = regs[reg] & (CAGE_SD | CAGE_KEPT);
        if (!c.pluggable)
            v |= CAGE_EMPTY;
        else if (c.tx_fail)
            v |= CAGE_TX_FAIL;
        return v;
    }
    case REG_CHANGED:
        return static_cast<uint8_t>((regs[reg] & ~0x03u) | (cages[1]->changed ? 0x01 : 0) |
                                    (cages[0]->changed ? 0x02 : 0));
    case REG_BUS: {
        uint8_t v = regs[reg] & (SFP_REQ | SPI_REQ);
        if ((v & SFP_REQ) && !sfp_grant_never) {
            if (sfp_grant_left == 0)
                v |= SFP_GNT;
            else
                sfp_grant_left--;
        }
        if ((v & SPI_REQ) && !spi_grant_never)
            v |= SPI_GNT;
        return v;
    }
    case REG_MODE:
        return static_cast<uint8_t>((regs[reg] & ~LIN_BITS) | (regs[REG_LIN] & LIN_BITS));
    case REG_SPI_CTL: {
        uint8_t v = regs[reg] & (SPI_RWN | SPI_FAIL);
        if (busy_forever || busy_left > 0) {
            v |= SPI_BUSY;
            if (busy_left > 0)
                busy_left--;
        }
        return v;
    }
    default:
        return sim_asbt_block::read_reg(reg);
    }
}

void sim_sw22_block::write_reg(uint32_t reg, uint8_t value)
{
    if (read_only(reg))
        return;
    auto take = [this, reg, value](uint8_t mask) {
        regs[reg] = static_cast<uint8_t>((regs[reg] & ~mask) | (value & mask));
    };
    switch (reg) {
    case REG_CAGE2:
    case REG_CAGE3:
        take(CAGE_KEPT);
        return;
    case REG_CHANGED:
        if (value & 0x01)
            cages[1]->changed = false;
        if (value & 0x02)
            cages[0]->changed = false;
        return;
    case REG_BUS:
        if ((value & SFP_REQ) && !(regs[reg] & SFP_REQ))
            sfp_grant_left = sfp_grant_reads;
        take(SFP_REQ | SPI_REQ);
        return;
    case REG_TRUNK:
        if ((value & TRUNK_CMD) != (regs[reg] & TRUNK_CMD))
            trunk_commands.push_back(value & TRUNK_CMD);
        take(TRUNK_CMD);
        return;
    case REG_SPI_CTL:
        take(SPI_RWN);
        if (value & SPI_FAIL)
            regs[reg] &= static_cast<uint8_t>(~SPI_FAIL);
        return;
    default:
        sim_asbt_block::write_reg(reg, value);
        return;
    }
}

void sim_sw22_block::spi_go(void)
{
    spi_transfers++;
    busy_left = busy_reads;
    uint32_t offset = regs[REG_SPI_OFFSET];
    uint32_t size = regs[REG_SPI_SIZE] ? regs[REG_SPI_SIZE] : PEM_SIZE;
    bool ok = fail_next == 0 && sim_span_inside(offset, size, PEM_SIZE);
    if (ok) {
        sim_xfer x = {TARGET_FPGA, 0, static_cast<int32_t>(offset), 0, size};
        uint8_t *at = pem->bytes.data() + offset;
        int n = (regs[REG_SPI_CTL] & SPI_RWN) ? chip->read(x, at) : chip->write(x, at);
        ok = n == static_cast<int>(size);
    }
    if (fail_next > 0)
        fail_next--;
    if (!ok)
        regs[REG_SPI_CTL] |= SPI_FAIL;
}

sim_sw22_block *sim_sw22_of(uint32_t slot)
{
    return sim_named_device<sim_sw22_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_sw22_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_sw22>(d);
}
