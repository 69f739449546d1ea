// Model of the T1/E1 converter module (board id 559), written from what the
// module does:
//   - its FPGA is the s3an block (idc 254, EEPROM at 0x54, loader window at
//     0x58) with a 256-register file; the registers of the block itself
//     (0-5) and of the loader (149-161) stay the block's;
//   - DIP switches (199-201), status and LED registers are read only from
//     the bus; the control channel sets them ("slot N/regs");
//   - the module applies its controls: the line settings 208/209 (210/211)
//     show in 212/213 (214/215), the pattern type when the load strobe of
//     207 rises (a stop at once); 197's blink and LIN in 198, and the active
//     trunk when the trunk state machine rises while the trunk enable was
//     held; a trunk's loopback (202/204 bit 0) in its bit 7; a copper port's
//     transmitter disable (26/27 bit 5) in 72 bits 2/3;
//   - a write without offset {0x01, route} opens a route, {0x00} closes
//     it; so do the two bytes {0x01, route} and {0x00, 0x00} at offset 0
//     (registers 0 and 1 keep them).  Route 0x00 puts cage 2's pluggable
//     (page A0h) on 0x59, 0x08 cage 3's, 0x10 the module's SPI area and
//     0x18 its identification EEPROM bank (256 bytes each).  The cages'
//     presence and TX fault show in 24/25 bits 0 and 4.
//   - a route with bit 6 (trunk 2) or bit 7 (trunk 3) set reaches the far
//     module behind that trunk at 0x59: its register file (0x60/0xE0), its
//     identification EEPROM (0x58/0xD8), its SPI area (0x50/0xD0), its
//     cages (0x40/0x48, 0xC0/0xC8).  It answers while the CO's trunk has
//     signal (24/25 bit 3); otherwise the CO's bridge reads zeros.  With no
//     far module only the register-file route reads zeros (the trunk probe
//     relies on it); its other banks NACK, as does any route code no bank
//     answers to.  The CO passes its registers 226-237 on to the far
//     modules.
// Parameters: "mode" (201 bits 0-1), "cpe" (199 bit 6, the switch reads
// inverted), "e1" (199.1), "ami" (199.2), "managed" (199.0), "dual"
// (199.7); "far2"/"far3" (0 none, 1 a CPE, 2 a CO) with "farN_mode" and
// "farN_dual".  Knobs are the registers themselves ("slot N/regs",
// "slot N/farN-regs"): signal, link, RM OK, remote CO, power fail, AIS,
// topology, the PRBS error bit 213.7.  Faults: the trunk probe's far read
// NACKs, a closing route write moves nothing.
#include "simhw/modules/vx520_t1e1qz.h"

#include "simhw/modules/catalogue.h"

#include <algorithm>

namespace {

constexpr uint32_t REG_BLOCK_END = 6;          // 0-5: the asbt block's own
constexpr uint32_t REG_LOADER_FIRST = 149, REG_LOADER_LAST = 161;
constexpr uint32_t REG_TRUNK2 = 24, REG_TRUNK3 = 25;
constexpr uint8_t TRUNK_CONTROL = 0xE0;        // transmitter disable, 3 bits
constexpr uint8_t TRUNK_PRESENT = 0x01, TRUNK_TX_FAIL = 0x10;
constexpr uint32_t REG_LINE1 = 26, REG_LINE4 = 27;
constexpr uint8_t LINE_TXDIS = 0x20;
constexpr uint32_t REG_TXDIS = 72;
constexpr int TXDIS_LINE1_BIT = 2, TXDIS_LINE4_BIT = 3;
constexpr uint32_t REG_RESET1 = 62, REG_RESET2 = 63;
constexpr uint32_t REG_TRUNK_CTL = 197, REG_TRUNK_ST = 198;
constexpr uint8_t TRUNK_ENABLE = 0x80, TRUNK_ACTIVE = 0x40, TRUNK_SM = 0x20;
constexpr uint8_t TRUNK_ST_FOLLOWS = 0x12;     // blink and LIN show at once
constexpr uint32_t REG_DIP1 = 199, REG_DIP3 = 201;
constexpr uint8_t DIP1_MANAGED = 0x01, DIP1_E1 = 0x02, DIP1_AMI = 0x04, DIP1_CO = 0x40, DIP1_DUAL = 0x80;
constexpr uint8_t DIP3_MODE = 0x03;
constexpr uint32_t REG_TRUNK2_CTL = 202, REG_TRUNK3_CTL = 204;
constexpr uint8_t TRUNK_CTL_CONTROL = 0x03, TRUNK_CTL_LOOPBACK = 0x01, TRUNK_CTL_LOOPED = 0x80;
constexpr uint32_t REG_REMOTE = 207;
constexpr uint8_t REMOTE_LOAD1 = 0x10, REMOTE_LOAD4 = 0x20;
constexpr uint32_t REG_LINE1_A = 208, REG_LINE1_B = 209, REG_LINE4_A = 210, REG_LINE4_B = 211;
constexpr uint32_t LINE_STATUS = 4;            // 212-215 show 208-211
constexpr uint8_t LINE_PATTERN = 0x03;
constexpr uint8_t LINE_B_SHOWN = 0x3F, LINE_PRBS_ERROR = 0x80;
constexpr uint32_t REG_FAR_FIRST = 226, REG_FAR_LAST = 237;  // controls the CO passes on
constexpr uint32_t REG_MARK = 251;
constexpr uint8_t MARK_BIT = 0x80;

constexpr uint8_t ROUTE_OPEN = 0x01, ROUTE_CLOSE = 0x00;
constexpr uint8_t ROUTE_CAGE2 = 0x00, ROUTE_CAGE3 = 0x08;
constexpr uint32_t ROUTE_DEV = 0x59;
// Far routes: bit 6 the trunk-2 side, bit 7 the trunk-3 side; the rest
// picks the far device.
constexpr uint8_t ROUTE_FAR = 0x40, ROUTE_FAR_B = 0x80;
constexpr uint8_t FAR_DEV_MASK = 0x3F;
// With bit 6 or 7:
constexpr uint8_t FAR_CAGE2 = 0x00, FAR_CAGE3 = 0x08, FAR_SPI = 0x10, FAR_EEPROM = 0x18, FAR_REGS = 0x20;
constexpr uint8_t ROUTE_SPI = 0x10, ROUTE_EEPROM = 0x18;  // the module's own banks
constexpr uint8_t TRUNK_SD = 0x08;
constexpr uint8_t REMOTE_RM_OK2 = 0x01, REMOTE_RM_OK3 = 0x02;
constexpr uint32_t FAR_CO = 2;  // the far unit's kind; 1 is a CPE

constexpr uint8_t FLASH_STATUS = 0x24;         // 264-byte pages
constexpr uint32_t LOADER_BUSY_POLLS = 1;

bool rising(uint8_t was, uint8_t now, uint8_t bit)
{
    return !(was & bit) && (now & bit);
}

// What answers at 0x59 while a far route is open: the far module's device
// when its trunk has signal, else the CO's bridge with zeros.
struct sim_t1e1qz_bridge : sim_device {
    std::weak_ptr<sim_t1e1qz_block> block;

    int transfer(const sim_xfer &x, uint8_t *data, bool write)
    {
        auto b = block.lock();
        if (!b || !b->answers())
            return -1;
        uint32_t at = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : 0;
        if (!(b->route & (ROUTE_FAR | ROUTE_FAR_B)))
            return own_bank(*b, at, x.len, data, write);
        uint32_t trunk = (b->route & ROUTE_FAR_B) ? 3 : 2;
        sim_t1e1qz_far &f = b->far[trunk - 2];
        bool up = f.kind && (b->reg(trunk == 2 ? REG_TRUNK2 : REG_TRUNK3) & TRUNK_SD);
        uint8_t dev = b->route & FAR_DEV_MASK;
        bool known = dev == FAR_CAGE2 || dev == FAR_CAGE3 || dev == FAR_SPI || dev == FAR_EEPROM || dev == FAR_REGS;
        if (!known || (!f.kind && dev != FAR_REGS))
            return -1;
        if (!write && dev == FAR_REGS && x.offset == static_cast<int32_t>(REG_REMOTE) && x.len == 1 &&
            b->probe_nacks > 0) {
            b->probe_nacks--;
            return -1;
        }
        if (up && (dev == FAR_CAGE2 || dev == FAR_CAGE3)) {
            const auto &cage = f.cages[dev == FAR_CAGE2 ? 0 : 1];
            if (!cage->pluggable)
                return -1;
            return write ? cage->pluggable->write(SIM_PLUG_A0, x.offset, x.len, data)
                         : cage->pluggable->read(SIM_PLUG_A0, x.offset, x.len, data);
        }
        std::vector<uint8_t> *bytes = nullptr;
        if (up && dev == FAR_REGS)
            bytes = &f.regs->bytes;
        else if (up && dev == FAR_EEPROM)
            bytes = &f.eeprom;
        else if (up && dev == FAR_SPI)
            bytes = &f.spi;
        if (!sim_span_inside(at, x.len, SIM_T1E1_REGS))
            return -1;
        for (uint32_t i = 0; i < x.len; i++) {
            if (write && bytes)
                (*bytes)[at + i] = data[i];
            else if (!write)
                data[i] = bytes && at + i < bytes->size() ? (*bytes)[at + i] : 0;
        }
        return static_cast<int>(x.len);
    }

    // The SPI area and EEPROM bank of the module itself.
    static int own_bank(sim_t1e1qz_block &b, uint32_t at, uint32_t len, uint8_t *data, bool write)
    {
        std::vector<uint8_t> &bytes = b.route == ROUTE_EEPROM ? b.eeprom : b.spi;
        if (!sim_span_inside(at, len, bytes.size()))
            return -1;
        if (write)
            std::copy_n(data, len, bytes.begin() + at);
        else
            std::copy_n(bytes.begin() + at, len, data);
        return static_cast<int>(len);
    }

    int read(const sim_xfer &x, uint8_t *out) override { return transfer(x, out, false); }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        return transfer(x, const_cast<uint8_t *>(in), true);
    }
};

struct sim_vx520_t1e1qz : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_t1e1qz_block> block = std::make_shared<sim_t1e1qz_block>();

    explicit sim_vx520_t1e1qz(const sim_module_desc &d) : desc(d)
    {
        auto param = [&d](const char *name) { return d.params.at(name); };
        uint8_t dip1 = static_cast<uint8_t>((param("managed") ? DIP1_MANAGED : 0) | (param("e1") ? DIP1_E1 : 0) |
                                            (param("ami") ? DIP1_AMI : 0) | (param("cpe") ? 0 : DIP1_CO) |
                                            (param("dual") ? DIP1_DUAL : 0));
        block->set_reg(REG_DIP1, dip1);
        block->set_reg(REG_DIP3, static_cast<uint8_t>(param("mode") & DIP3_MODE));
        block->eeprom = sim_chassis_eeprom(d.board_id, d.revision);
        block->eeprom.resize(SIM_T1E1_REGS, 0xFF);
        for (const sim_pluggable_desc &p : d.pluggables) {
            std::string error;
            if (p.port == 2 || p.port == 3)
                block->cages[p.port - 2]->change(&p, false, &error);
        }
        for (uint32_t port : {2u, 3u}) {
            std::string name = "far" + std::to_string(port);
            sim_t1e1qz_far &f = block->far[port - 2];
            f.kind = param(name.c_str());
            if (!f.kind)
                continue;
            uint8_t far_dip1 = static_cast<uint8_t>(DIP1_MANAGED | (f.kind == FAR_CO ? DIP1_CO : 0) |
                                                    (param((name + "_dual").c_str()) ? DIP1_DUAL : 0));
            f.regs->bytes[REG_DIP1] = far_dip1;
            f.regs->bytes[REG_DIP3] = static_cast<uint8_t>(param((name + "_mode").c_str()) & DIP3_MODE);
            // Its own trunk of the same number sees this CO.
            f.regs->bytes[REG_REMOTE] = port == 2 ? REMOTE_RM_OK2 : REMOTE_RM_OK3;
            f.eeprom = sim_chassis_eeprom(d.board_id, d.revision);
            f.eeprom.resize(SIM_T1E1_REGS, 0xFF);
            block->trunk(port, true);
            if (f.kind == FAR_CO)
                block->set_bit(REG_REMOTE, port == 2 ? 6 : 7, true);
        }
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        // The register file answers through the block; placed under its
        // name for the control channel only.
        sim_place(bus, sim_slot_controller(slot), {block->file, "regs", slot, [] { return false; }});
        for (uint32_t port : {2u, 3u}) {
            auto b = block;
            sim_cage_place(bus, slot, "cage" + std::to_string(port), block->cages[port - 2], {ROUTE_DEV}, {},
                           [b, port] { return b->cage_selected(port); });
            std::string far_name = "far" + std::to_string(port) + "-regs";
            sim_place(bus, sim_slot_controller(slot),
                      {block->far[port - 2].regs, far_name, slot, [] { return false; }});
        }
        auto bridge = std::make_shared<sim_t1e1qz_bridge>();
        bridge->block = block;
        auto b = block;
        sim_place(bus, ROUTE_DEV, {bridge, "far", slot, [b] { return b->far_selected(); }});
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (port != 2 && port != 3) {
            *error = "the T1/E1 converter has cages in ports 2 and 3 only";
            return -1;
        }
        if (block->cages[port - 2]->change(p, false, error) != 0) {
            *error = "cage " + std::to_string(port) + (p ? " is full" : " is empty");
            return -1;
        }
        return 0;
    }
};

}  // namespace

sim_t1e1qz_block::sim_t1e1qz_block()
    : sim_s3an_block(FLASH_STATUS, true, LOADER_BUSY_POLLS), file(sim_regfile(SIM_T1E1_REGS))
{
    regs.resize(SIM_T1E1_REGS, 0);
    std::fill(file->bytes.begin(), file->bytes.end(), 0);
    eeprom.assign(SIM_T1E1_REGS, 0xFF);
    spi.assign(SIM_T1E1_REGS, 0xFF);
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
    for (sim_t1e1qz_far &f : far) {
        f.regs = sim_regfile(SIM_T1E1_REGS);
        std::fill(f.regs->bytes.begin(), f.regs->bytes.end(), 0);
        f.spi.assign(SIM_T1E1_REGS, 0xFF);
        for (auto &c : f.cages)
            c = std::make_shared<sim_cage>();
    }
}

bool sim_t1e1qz_block::far_selected(void) const
{
    return route_open && ((route & (ROUTE_FAR | ROUTE_FAR_B)) || route == ROUTE_SPI || route == ROUTE_EEPROM);
}

void sim_t1e1qz_block::trunk(uint32_t port, bool up)
{
    uint32_t status = port == 2 ? REG_TRUNK2 : REG_TRUNK3;
    set_bit(status, 3, up);
    set_bit(status, 1, up);
    set_bit(REG_REMOTE, port == 2 ? 0 : 1, up);
}

bool sim_t1e1qz_block::cage_selected(uint32_t port) const
{
    return route_open && route == (port == 2 ? ROUTE_CAGE2 : ROUTE_CAGE3);
}

void sim_t1e1qz_block::set_bit(uint32_t n, int bit, bool on)
{
    uint8_t mask = static_cast<uint8_t>(1u << bit);
    file->bytes[n] = static_cast<uint8_t>(on ? file->bytes[n] | mask : file->bytes[n] & ~mask);
}

int sim_t1e1qz_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (answers() && x.offset == -1 && x.len == 2 && in[0] == ROUTE_OPEN) {
        route_open = true;
        route = in[1];
        route_writes++;
        return 2;
    }
    if (answers() && x.offset == -1 && x.len == 1 && in[0] == ROUTE_CLOSE) {
        route_open = false;
        if (short_closes > 0) {
            short_closes--;
            return 0;
        }
        return 1;
    }
    // The same route as registers 0 and 1, which keep the two bytes.
    if (answers() && x.offset == 0 && x.len == 2 && (in[0] == ROUTE_OPEN || (in[0] == ROUTE_CLOSE && in[1] == 0))) {
        if (short_closes > 0 && in[0] == ROUTE_CLOSE) {
            short_closes--;
            route_open = false;
            return 0;
        }
        route_open = in[0] == ROUTE_OPEN;
        if (route_open) {
            route = in[1];
            route_writes++;
        }
    }
    return sim_s3an_block::write(x, in);
}

namespace {

bool t1e1_owns(uint32_t reg)
{
    return reg >= REG_BLOCK_END && reg < SIM_T1E1_REGS && !(reg >= REG_LOADER_FIRST && reg <= REG_LOADER_LAST);
}

}  // namespace

uint8_t sim_t1e1qz_block::read_reg(uint32_t reg)
{
    if (!t1e1_owns(reg))
        return sim_s3an_block::read_reg(reg);
    uint8_t v = file->bytes[reg];
    if (reg == REG_TRUNK2 || reg == REG_TRUNK3) {
        const sim_cage &c = *cages[reg - REG_TRUNK2];
        v = static_cast<uint8_t>(v & ~TRUNK_PRESENT);
        if (c.pluggable)
            v |= TRUNK_PRESENT;
        if (c.tx_fail)
            v |= TRUNK_TX_FAIL;
    }
    return v;
}

void sim_t1e1qz_block::write_reg(uint32_t reg, uint8_t value)
{
    if (!t1e1_owns(reg)) {
        sim_s3an_block::write_reg(reg, value);
        return;
    }
    std::vector<uint8_t> &f = file->bytes;
    auto take = [&f, reg, value](uint8_t mask) {
        f[reg] = static_cast<uint8_t>((f[reg] & ~mask) | (value & mask));
    };
    switch (reg) {
    case REG_TRUNK2:
    case REG_TRUNK3:
        take(TRUNK_CONTROL);
        return;
    case REG_LINE1:
    case REG_LINE4:
        take(LINE_TXDIS);
        set_bit(REG_TXDIS, reg == REG_LINE1 ? TXDIS_LINE1_BIT : TXDIS_LINE4_BIT, value & LINE_TXDIS);
        return;
    case REG_RESET1:
    case REG_RESET2:
        f[reg] = value;
        return;
    case REG_TRUNK_CTL: {
        uint8_t was = f[reg];
        f[reg] = value;
        uint8_t st = static_cast<uint8_t>((f[REG_TRUNK_ST] & ~TRUNK_ST_FOLLOWS) | (value & TRUNK_ST_FOLLOWS));
        if (rising(was, value, TRUNK_SM) && (was & TRUNK_ENABLE))
            st = static_cast<uint8_t>((st & ~TRUNK_ACTIVE) | (value & TRUNK_ACTIVE));
        f[REG_TRUNK_ST] = st;
        return;
    }
    case REG_TRUNK2_CTL:
    case REG_TRUNK3_CTL:
        take(TRUNK_CTL_CONTROL);
        f[reg] = static_cast<uint8_t>((f[reg] & ~TRUNK_CTL_LOOPED) |
                                      ((value & TRUNK_CTL_LOOPBACK) ? TRUNK_CTL_LOOPED : 0));
        return;
    case REG_REMOTE: {
        uint8_t was = f[reg];
        take(REMOTE_LOAD1 | REMOTE_LOAD4);
        for (auto [load, a] : {std::pair{REMOTE_LOAD1, REG_LINE1_A}, std::pair{REMOTE_LOAD4, REG_LINE4_A}})
            if (rising(was, value, load))
                f[a + LINE_STATUS] = static_cast<uint8_t>((f[a + LINE_STATUS] & ~LINE_PATTERN) | (f[a] & LINE_PATTERN));
        return;
    }
    case REG_LINE1_A:
    case REG_LINE4_A: {
        f[reg] = value;
        uint8_t shown = f[reg + LINE_STATUS];
        // A new pattern waits for the load strobe; stopping takes at once.
        uint8_t pattern = (value & LINE_PATTERN) ? shown & LINE_PATTERN : 0;
        f[reg + LINE_STATUS] = static_cast<uint8_t>((value & ~LINE_PATTERN) | pattern);
        return;
    }
    case REG_LINE1_B:
    case REG_LINE4_B:
        f[reg] = value;
        f[reg + LINE_STATUS] =
            static_cast<uint8_t>((value & LINE_B_SHOWN) | (f[reg + LINE_STATUS] & LINE_PRBS_ERROR));
        return;
    case REG_MARK:
        take(MARK_BIT);
        return;
    default:
        // The far modules' controls, passed on to them.
        if (reg >= REG_FAR_FIRST && reg <= REG_FAR_LAST) {
            f[reg] = value;
            for (sim_t1e1qz_far &m : far)
                if (m.kind)
                    m.regs->bytes[reg] = value;
        }
        return;
    }
}

sim_t1e1qz_block *sim_t1e1qz_of(uint32_t slot)
{
    return sim_named_device<sim_t1e1qz_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_t1e1qz_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_t1e1qz>(d);
}
