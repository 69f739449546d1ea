// Model of the GbE switch module (board id 568), written from what the
// module does:
//   - its FPGA is the s3an block (new window scheme: the loader's window at
//     0x58 while register 0 holds 0x41); the loader's 149-161 stay the
//     block's;
//   - DIP switches (244-248, the mode in 234) and status (24-27 status
//     bits, 70-72, 140 bit 0, 141, 235-242) keep what the parameters or the
//     control channel put there; the driver's writes leave them alone,
//     but a port's transmitter disabled in 24-27 (bit 5) shows in 72 bit
//     0-3 (ports 2, 3, 1, 4);
//   - register 4 selects a cage: 24 port 2, 25 port 3.  Registers 24/25
//     bit 0 show the cage empty;
//   - the proxy engine: 205 b0 GO, b1 BUSY, b4 FAIL, b5 FAILDEVID, b6
//     request, b7 grant (given while requested); 206 device address << 1 |
//     read, 207 offset, 208 size (0 = 256).  The proxy memory answers at
//     0x58 while register 0 bit 0 is set (and the loader's window is not
//     open); bytes move at GO between it and the selected cage;
//   - the ZBT bus: 210-211 the address (register << 1, then register >> 7 |
//     block << 5 | sub-block << 1), 212-215 data, or 210-233 a 24-byte
//     record, written in one transfer or byte by byte; 209 the command,
//     bits 7 (running) and 1 (busy) set for `zbt_busy_reads` reads after
//     it.  1 stores the data (little-endian) at the address, 5 reads the
//     address into 216-219 (little-endian), 65 takes the record;
//   - the PHYs behind the switch's MII block (block 3, register 1; data bits
//     25-21 the PHY address, 20-16 its register, 26 read): internal PHYs
//     0-1 on sub-block 0, external PHYs 4-5 on sub-block 1, 32 registers
//     each; an address nobody answers on reads 0xFFFF.  17 with the read
//     bit reads the register into 216-217; 1 without it stores the data,
//     and a write of register 0 with its restart bit counts a restart;
//   - the counter engine: 171 selects (switch port & 7) | counter << 3,
//     170 := 0x40 latches it into 172-179 (little-endian) and shows bit 7
//     after `counter_ready_reads` reads; 170 := 1 clears every counter.
//     Writing a value with bit 0 set to (1, port, 82), as {1, 1, 1, 1} or
//     00000001, clears the port's counters, old ones at (1, port, 80-87) and
//     the engine's;
//   - the MAPS registers (vx520_hbnqz_vlan.h).
// Faults: the ZBT bus busy for ever, a counter never ready, switch register
// bits that read back 0, PHY registers that read back a fixed value; the
// kit's NACK and short on the module's device.
#include "simhw/modules/vx520_hbnqz.h"

#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"

#include "libhearth/byteorder.h"

#include <algorithm>

namespace {

constexpr uint32_t REGS = 256;
constexpr uint32_t REG_ACTIVE = 0;
constexpr uint8_t ACTIVE_ENGINE = 0x01, LOADER_WINDOW = 0x41;
constexpr uint32_t REG_CAGE_SELECT = 4;
constexpr uint8_t CAGE_SELECT_PORT2 = 24;       // port p: 22 + p
constexpr uint32_t REG_SFP2 = 24, REG_SFP3 = 25, REG_RJ1 = 26, REG_RJ4 = 27;
constexpr uint8_t PORT_KEPT = 0xA0;             // LIN and enable, as written
constexpr uint8_t PORT_TX_DISABLE = 0x20;
constexpr uint32_t REG_TX_DISABLED = 72;         // bit n: register 24 + n's port
constexpr uint8_t SFP_ABSENT = 0x01;
constexpr uint32_t REG_REDUNDANCY = 140;
constexpr uint8_t REDUNDANCY_STATUS = 0x01;
constexpr uint32_t REG_COUNTER = 170;
constexpr uint8_t COUNTER_READY = 0x80, COUNTER_LATCH = 0x40, COUNTER_CLEAR = 0x01;
constexpr uint32_t REG_COUNTER_SELECT = 171;
constexpr uint32_t REG_COUNTER_DATA = 172, COUNTER_BYTES = 8;
constexpr uint32_t REG_PE = 205;
constexpr uint8_t PE_GO = 0x01, PE_BUSY = 0x02, PE_FAIL = 0x10, PE_FAILDEVID = 0x20, PE_REQ = 0x40, PE_GNT = 0x80;
constexpr uint32_t REG_PE_DEVID = 206, REG_PE_OFFSET = 207, REG_PE_SIZE = 208;
constexpr uint32_t REG_ZBT_CMD = 209;
constexpr uint8_t ZBT_BUSY = 0x02, ZBT_RUNNING = 0x80;
constexpr uint32_t REG_ZBT_ADDR = 210, REG_ZBT_DATA = 212, REG_ZBT_RDATA = 216;
constexpr uint8_t CMD_WRITE = 1, CMD_READ = 5, CMD_PHY_READ = 17, CMD_LONG = 65;
constexpr uint32_t REG_MODE = 234;
constexpr uint32_t REG_DIP1 = 244, REG_DIP2 = 245, REG_DIP3 = 246, REG_DIP4 = 247, REG_DIP5 = 248;
constexpr uint8_t DIP1_LIN = 0x03, DIP1_LOOPBACK_SHIFT = 2, DIP1_UNMANAGED = 0x10, DIP1_MODE_SHIFT = 5;
constexpr uint32_t REG_VERSION = 255;
constexpr uint32_t REG_LOADER_FIRST = 149, REG_LOADER_LAST = 161;
constexpr uint32_t PEM_ADDR = 0x58;
constexpr uint32_t PEM_SIZE = 256;
constexpr uint8_t FLASH_STATUS = 0x24;
constexpr uint32_t LOADER_BUSY_POLLS = 1;
// The switch chip.
constexpr uint32_t PHY_BLOCK = 3, PHY_REG = 1;
constexpr uint32_t PHY_SUB_INTERNAL = 0, PHY_SUB_EXTERNAL = 1;
constexpr uint32_t PHY_INTERNAL_FIRST = 0, PHY_INTERNAL_LAST = 1;  // the RJ-45 ports' PHYs
constexpr uint32_t PHY_EXTERNAL_FIRST = 4, PHY_EXTERNAL_LAST = 5;  // the SFP ports'
constexpr uint32_t PHY_READ_FLAG = 1u << 26;
constexpr int PHY_ADDR_SHIFT = 21, PHY_REG_SHIFT = 16;
constexpr uint32_t PHY_FIELD = 0x1F;
constexpr uint16_t PHY_NOBODY = 0xFFFF;         // what MDIO reads where no PHY answers
constexpr uint32_t PHY_CONTROL = 0;
constexpr uint16_t PHY_RESTART = 0x0200;
constexpr uint16_t PHY_CONTROL_RESET = 0x1140;  // auto-negotiation on, 1000 full
constexpr uint32_t MAC_BLOCK = 1, MAC_COUNTERS_FIRST = 80, MAC_COUNTERS_LAST = 87, MAC_COUNTERS_CLEAR = 82;
constexpr uint32_t MAC_CLEAR = 0x00000001;

// The PHY addresses each MII sub-block reaches.
bool phy_present(uint32_t sub, uint32_t phy)
{
    if (sub == PHY_SUB_INTERNAL)
        return phy >= PHY_INTERNAL_FIRST && phy <= PHY_INTERNAL_LAST;
    return sub == PHY_SUB_EXTERNAL && phy >= PHY_EXTERNAL_FIRST && phy <= PHY_EXTERNAL_LAST;
}

// Registers only the module (or a test) sets.
bool read_only(uint32_t reg)
{
    return (reg >= 70 && reg <= 72) || reg == 141 || (reg >= REG_COUNTER_DATA && reg < REG_COUNTER_DATA + 8) ||
           (reg >= REG_MODE && reg <= REG_DIP5) || reg == REG_VERSION;
}

struct sim_vx520_hbnqz : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_hbnqz_block> block;

    explicit sim_vx520_hbnqz(const sim_module_desc &d)
        : desc(d),
          block(std::make_shared<sim_hbnqz_block>(d.params.at("zbt_busy_reads"), d.params.at("counter_ready_reads")))
    {
        desc.params["pe"] = 1;
        auto param = [&d](const char *name) { return d.params.at(name); };
        std::vector<uint8_t> &r = block->regs;
        uint8_t mode = static_cast<uint8_t>(param("mode") & 7);
        r[REG_MODE] = mode;
        r[REG_DIP1] = static_cast<uint8_t>((param("lin") & DIP1_LIN) | (param("loopback") & 3) << DIP1_LOOPBACK_SHIFT |
                                           (param("managed") ? 0 : DIP1_UNMANAGED) | mode << DIP1_MODE_SHIFT);
        r[REG_DIP2] = static_cast<uint8_t>(param("dip245"));
        r[REG_DIP3] = static_cast<uint8_t>(param("dip246"));
        r[REG_DIP4] = static_cast<uint8_t>(param("dip247"));
        r[REG_DIP5] = static_cast<uint8_t>(param("dip248"));
        r[REG_REDUNDANCY] = param("protection_active") ? REDUNDANCY_STATUS : 0;
        r[REG_VERSION] = static_cast<uint8_t>(param("version"));
        sim_cages_fill(block->cages, d.pluggables);
        // The RJ-45 ports have no cage.
        block->cages[0]->pluggable = nullptr;
        block->cages[3]->pluggable = nullptr;
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        auto b = block;
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        sim_place(bus, PEM_ADDR, {block->pem, "pem", slot, [b] { return b->engine_active(); }});
        sim_cages_place(bus, slot, std::span(block->cages).subspan(1, 2));
        sim_hbnqz_vlan_place(slot, block->vlan, [b] { return b->eeprom_quiet(); });
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (port != 2 && port != 3) {
            *error = "the module has no cage " + std::to_string(port);
            return -1;
        }
        return sim_cage_change_port(block->cages, port, p, error);
    }
};

}  // namespace

sim_hbnqz_block::sim_hbnqz_block(uint32_t busy, uint32_t ready)
    : sim_s3an_block(FLASH_STATUS, true, LOADER_BUSY_POLLS), pem(std::make_shared<sim_memory>(PEM_SIZE, 1, 0, true)),
      zbt_busy_reads(busy), counter_ready_reads(ready)
{
    regs.resize(REGS, 0);
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
    for (auto &phy : phy_regs)
        phy[PHY_CONTROL] = PHY_CONTROL_RESET;
}

// The configuration EEPROM takes 0x59 from the identification EEPROM.
bool sim_hbnqz_block::eeprom_quiet(void) const
{
    return sim_hbnqz_vlan::config_open(regs[REG_ACTIVE], old_chunk);
}

bool sim_hbnqz_block::engine_active(void) const
{
    return (regs[REG_ACTIVE] & ACTIVE_ENGINE) && regs[REG_ACTIVE] != LOADER_WINDOW;
}

// The cage select, the counter engine (its command, select and latched
// count) and the ZBT bus's mailbox (its command, address, data and record
// bytes): they hold the last transfer, not the switch's state.
std::vector<uint32_t> sim_hbnqz_block::handshake_offsets(void) const
{
    std::vector<uint32_t> out = {REG_CAGE_SELECT};
    for (uint32_t at = REG_COUNTER; at < REG_COUNTER_DATA + COUNTER_BYTES; at++)
        out.push_back(at);
    for (uint32_t at = REG_ZBT_CMD; at < REG_ZBT_ADDR + SIM_HBNQZ_LONG_SIZE; at++)
        out.push_back(at);
    return out;
}

int sim_hbnqz_block::selected_cage(void) const
{
    int c = regs[REG_CAGE_SELECT] - CAGE_SELECT_PORT2 + 1;
    return c == 1 || c == 2 ? c : -1;
}

uint32_t sim_hbnqz_block::zbt_get(uint32_t block, uint32_t sub, uint32_t reg) const
{
    auto it = zbt.find(sim_hbnqz_key(block, sub, reg));
    return it == zbt.end() ? 0 : it->second;
}

int sim_hbnqz_block::write(const sim_xfer &x, const uint8_t *in)
{
    // A command starts once the whole write has landed.
    int zbt_at = -1, counter_at = -1;
    if (x.offset >= 0)
        for (uint32_t i = 0; i < x.len; i++) {
            uint32_t reg = static_cast<uint32_t>(x.offset) + i;
            if (reg == REG_ZBT_CMD)
                zbt_at = static_cast<int>(i);
            if (reg == REG_COUNTER)
                counter_at = static_cast<int>(i);
        }
    bool pe = sim_written_bit(x, in, regs.size(), REG_PE, PE_GO);
    int n = sim_s3an_block::write(x, in);
    if (n <= 0)
        return n;
    if (zbt_at >= 0)
        zbt_go(in[zbt_at]);
    if (counter_at >= 0)
        counter_go(in[counter_at]);
    if (pe)
        pe_go();
    return n;
}

uint8_t sim_hbnqz_block::read_reg(uint32_t reg)
{
    switch (reg) {
    case REG_SFP2:
    case REG_SFP3:
        return static_cast<uint8_t>((regs[reg] & ~SFP_ABSENT) |
                                    (cages[reg - REG_SFP2 + 1]->pluggable ? 0 : SFP_ABSENT));
    case REG_PE: {
        uint8_t v = regs[reg] & (PE_REQ | PE_FAIL | PE_FAILDEVID);
        if (v & PE_REQ)
            v |= PE_GNT;
        return v;
    }
    case REG_ZBT_CMD: {
        zbt_busy_polls++;
        uint8_t v = static_cast<uint8_t>(regs[reg] & ~(ZBT_BUSY | ZBT_RUNNING));
        if (zbt_busy_forever || zbt_busy_left > 0) {
            v |= ZBT_BUSY | ZBT_RUNNING;
            if (zbt_busy_left > 0)
                zbt_busy_left--;
        }
        return v;
    }
    case REG_COUNTER: {
        uint8_t v = static_cast<uint8_t>(regs[reg] & ~COUNTER_READY);
        if ((v & COUNTER_LATCH) && !counter_never_ready) {
            if (counter_ready_left == 0)
                v |= COUNTER_READY;
            else
                counter_ready_left--;
        }
        return v;
    }
    default:
        return sim_s3an_block::read_reg(reg);
    }
}

void sim_hbnqz_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg >= REG_LOADER_FIRST && reg <= REG_LOADER_LAST) {
        sim_s3an_block::write_reg(reg, value);
        return;
    }
    if (read_only(reg) || vlan.write_reg(regs, reg, value))
        return;
    auto take = [this, reg, value](uint8_t mask) {
        regs[reg] = static_cast<uint8_t>((regs[reg] & ~mask) | (value & mask));
    };
    switch (reg) {
    case REG_SFP2:
    case REG_SFP3:
    case REG_RJ1:
    case REG_RJ4:
        take(PORT_KEPT);
        sim_show_bit(&regs[REG_TX_DISABLED], static_cast<uint8_t>(1u << (reg - REG_SFP2)), value & PORT_TX_DISABLE);
        return;
    case REG_REDUNDANCY:
        take(static_cast<uint8_t>(~REDUNDANCY_STATUS));
        return;
    case REG_PE:
        take(PE_REQ);
        return;
    default:
        sim_s3an_block::write_reg(reg, value);
        return;
    }
}

void sim_hbnqz_block::zbt_go(uint8_t cmd)
{
    zbt_run(cmd);
    if (zbt_watch)
        zbt_watch();
}

void sim_hbnqz_block::zbt_run(uint8_t cmd)
{
    zbt_busy_left = zbt_busy_reads;
    const uint8_t *a = &regs[REG_ZBT_ADDR];
    uint32_t reg = (a[0] >> 1) | (a[1] & 1u) << 7;
    uint32_t block = a[1] >> 5;
    uint32_t sub = (a[1] >> 1) & 0x0Fu;
    const uint8_t *d = &regs[REG_ZBT_DATA];
    size_t len = cmd == CMD_LONG ? SIM_HBNQZ_LONG_SIZE : cmd == CMD_READ ? 2 : 6;
    zbt_log.push_back({cmd, std::vector<uint8_t>(a, a + len)});
    if (vlan.command(cmd, block, sub, reg, a, &regs[REG_ZBT_RDATA]))
        return;
    if (block == PHY_BLOCK && reg == PHY_REG)
        zbt_phy(cmd, sub, get_le32(d));
    switch (cmd) {
    case CMD_READ: {
        auto stuck = zbt_stuck_low.find(sim_hbnqz_key(block, sub, reg));
        uint32_t low = stuck == zbt_stuck_low.end() ? 0 : stuck->second;
        put_le(&regs[REG_ZBT_RDATA], 4, zbt_get(block, sub, reg) & ~low);
        return;
    }
    case CMD_LONG: {
        std::array<uint8_t, SIM_HBNQZ_LONG_SIZE> rec;
        std::copy(a, a + SIM_HBNQZ_LONG_SIZE, rec.begin());
        long_writes.push_back(rec);
        return;
    }
    case CMD_WRITE:
        break;
    default:
        return;
    }
    uint32_t v = get_le32(d);
    zbt_set(block, sub, reg, v);
    if (block == MAC_BLOCK && reg == MAC_COUNTERS_CLEAR && (v & MAC_CLEAR)) {
        for (uint32_t r = MAC_COUNTERS_FIRST; r <= MAC_COUNTERS_LAST; r++)
            zbt.erase(sim_hbnqz_key(block, sub, r));
        counters[sub & 7].fill(0);
    }
}

// A command of the MII block with the word of the data registers.
void sim_hbnqz_block::zbt_phy(uint8_t cmd, uint32_t sub, uint32_t word)
{
    uint32_t phy = (word >> PHY_ADDR_SHIFT) & PHY_FIELD;
    uint32_t reg = (word >> PHY_REG_SHIFT) & PHY_FIELD;
    bool read = word & PHY_READ_FLAG;
    bool present = phy_present(sub, phy);
    if (cmd == CMD_PHY_READ && read) {
        auto stuck = phy_stuck.find(sim_hbnqz_phy_key(phy, reg));
        uint16_t v = !present ? PHY_NOBODY : stuck != phy_stuck.end() ? stuck->second : phy_regs[phy][reg];
        put_le(&regs[REG_ZBT_RDATA], 4, v);
        return;
    }
    if (cmd != CMD_WRITE || read || !present)
        return;
    uint16_t value = static_cast<uint16_t>(word);
    if (reg == PHY_CONTROL && (value & PHY_RESTART)) {
        phy_restarts[phy]++;
        value = static_cast<uint16_t>(value & ~PHY_RESTART);
    }
    phy_regs[phy][reg] = value;
}

void sim_hbnqz_block::counter_go(uint8_t value)
{
    if (value & COUNTER_LATCH) {
        counter_ready_left = counter_ready_reads;
        uint8_t sel = regs[REG_COUNTER_SELECT];
        uint64_t v = counters[sel & 7][(sel >> 3) & 7];
        put_le(&regs[REG_COUNTER_DATA], 4, static_cast<uint32_t>(v));
        put_le(&regs[REG_COUNTER_DATA + 4], 4, static_cast<uint32_t>(v >> 32));
    }
    if (value == COUNTER_CLEAR) {
        counter_clears++;
        for (auto &c : counters)
            c.fill(0);
    }
}

void sim_hbnqz_block::pe_go(void)
{
    pe_commands++;
    uint8_t &engine = regs[REG_PE];
    engine &= static_cast<uint8_t>(~(PE_FAIL | PE_FAILDEVID | PE_GO | PE_BUSY));
    int c = selected_cage();
    sim_proxy_result r = sim_proxy_transfer(regs[REG_PE_DEVID], regs[REG_PE_OFFSET], regs[REG_PE_SIZE], *pem,
                                            c < 0 ? nullptr : cages[c].get());
    engine |= sim_proxy_status(r, PE_FAIL, PE_FAILDEVID);
}

sim_hbnqz_block *sim_hbnqz_of(uint32_t slot)
{
    return sim_named_device<sim_hbnqz_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_hbnqz_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_hbnqz>(d);
}
