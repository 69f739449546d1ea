// Model of the 10G converter module (board id 574), written from what the
// module does:
//   - its FPGA is the s3an block (new window scheme: the loader's window at
//     0x58 while register 0 holds 0x41); the block's registers 0-5 and the
//     loader's 149-161 stay the block's;
//   - DIP switches (1, 196, 197 bits 0-3, 198) and status (24 bits 3 and 0,
//     72, 74, 223, 224 bit 4) keep what the parameters or the control
//     channel put there; the driver's writes leave them alone, but the
//     module applies two controls: port 1's transmitter disabled (24 bit 5)
//     shows in 72 bit 0, and the trunk select (225) makes port 2's channel
//     A active (224 bit 4 set) while its bit 1 is set, port 3's otherwise;
//   - register 4 selects a cage: 26 port 1 (SFP), 25 port 2, 24 port 3
//     (XFP).  Register 24 bit 0 shows port 1's cage empty;
//   - the proxy engine: 209 device address << 1 | read, 210 offset, 212
//     size (0 = 256), 214 b0 request, b1 grant (given while requested), b2
//     ignored, b5 FAIL, b6 FAILDEVID, b7 GO (written) / BUSY (read).  The
//     proxy memory answers at 0x58 while register 0 bit 0 is set (and the
//     loader's window is not open); bytes move at GO between it and the
//     selected cage's pluggable (0x50-0x53);
//   - the MDIO master: 197 b6 request, b7 grant after `grant_reads` reads of
//     a request; 200/201 data, 202 command (op in bits 6-7, device in 0-4);
//     203 b6 GO, read back as BUSY for `busy_reads` reads, b7 error (a
//     written 1 clears it); 204/205 the data of a read frame.
//     203 written without GO (the EEPROM enable 0x2a) is only recorded;
//   - with register 4 = 5 the proxy engine reaches the EDC's EEPROM
//     (0x52): 211 and 213 add the address's and the size's high bytes,
//     the proxy memory offset is the address's low byte;
//   - 195 selects the reference clock (bits 0-6); its frequency counter
//     frame at 109-114 (mark, count in Hz little-endian, mark again) and a
//     timer at 123-126 (little-endian, `timer_ticks` per second of the kit
//     clock) are taken whole when their first byte is read.
// Faults: grant never given, busy for ever, the error bit stuck or set by
// the next frames; the engine's grant never given, its busy for ever, FAIL
// for the next transfers; torn counter frames.
#include "simhw/modules/vx520_10gqz.h"

#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t REGS = 256;
constexpr uint32_t REG_ACTIVE = 0;
constexpr uint8_t ACTIVE_ENGINE = 0x01, LOADER_WINDOW = 0x41;
constexpr uint32_t REG_DIP1 = 1;
constexpr uint8_t DIP1_LIN = 0x01, DIP1_MANAGED = 0x02, DIP1_LOOPBACK = 0x04;
constexpr uint32_t REG_CAGE_SELECT = 4;
constexpr uint8_t CAGE_SELECT_PORT1 = 26;       // port p: 26 - (p - 1)
constexpr uint32_t REG_PORT1 = 24;
constexpr uint8_t PORT1_KEPT = 0xA0;            // LIN and enable, as written
constexpr uint8_t PORT1_ABSENT = 0x01;
constexpr uint32_t REG_MODE = 196;
constexpr uint32_t REG_MDIO_BUS = 197;
constexpr uint8_t MDIO_GNT = 0x80, MDIO_REQ = 0x40, MDIO_DIP = 0x0F;
constexpr uint32_t REG_DIP3 = 198;
constexpr uint32_t REG_DATA_LO = 200, REG_DATA_HI = 201, REG_CMD = 202;
constexpr uint32_t REG_MDIO_CTL = 203;
constexpr uint8_t MDIO_ERROR = 0x80, MDIO_GO = 0x40;
constexpr uint32_t REG_RDATA_LO = 204, REG_RDATA_HI = 205;
constexpr uint32_t REG_PE_DEVID = 209, REG_PE_OFFSET = 210, REG_PE_OFFSET_HI = 211, REG_PE_SIZE = 212;
constexpr uint32_t REG_PE_SIZE_HI = 213, REG_PE = 214;
constexpr uint8_t CAGE_SELECT_EDC = 5;
constexpr uint32_t EDC_EEPROM_DEV = 0x52;
constexpr uint32_t REG_CLOCK_SELECT = 195;
constexpr uint8_t CLOCK_CODE = 0x7F;
constexpr uint32_t REG_FREQ = 109;
constexpr uint32_t REG_TIMER = 123;
constexpr double CLOCK_MHZ[SIM_10GQZ_CLOCKS] = {
    155.52,           156.25,           161.1328125,      164.35,           166.628571428571,
    167.33164556962,  172.642299107143, 173.370747626582, 176.08928571486,  176.832278481013,
    166.628571428571, 181.592075892857, 182.358287183544,
};
constexpr uint8_t PE_REQ = 0x01, PE_GNT = 0x02, PE_FAIL = 0x20, PE_FAILDEVID = 0x40, PE_GO = 0x80;
constexpr uint32_t REG_ACTIVE_CHANNEL = 224;
constexpr uint8_t ACTIVE_CHANNEL_A = 0x10;
constexpr uint32_t REG_TRUNK = 225;
constexpr uint8_t TRUNK_CHANNEL_A = 0x02;
constexpr uint32_t REG_TX_DISABLED = 72;
constexpr uint8_t PORT1_TX_DISABLE = 0x20, TX_DISABLED_PORT1 = 0x01;
constexpr uint32_t REG_VERSION = 255;
constexpr uint32_t REG_LOADER_FIRST = 149, REG_LOADER_LAST = 161;
constexpr uint32_t PEM_ADDR = 0x58;
constexpr uint32_t PEM_SIZE = 256;
constexpr uint8_t FLASH_STATUS = 0x24;
constexpr uint32_t LOADER_BUSY_POLLS = 1;

// The counter and timer frames hold their words least significant first.
void put_le(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Registers only the module (or a test) sets.
bool read_only(uint32_t reg)
{
    return reg == REG_DIP1 || reg == REG_MODE || reg == REG_DIP3 || reg == REG_TX_DISABLED || reg == 74 || reg == 223 ||
           reg == REG_RDATA_LO || reg == REG_RDATA_HI || reg == REG_VERSION;
}

struct sim_vx520_10gqz : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_10gqz_block> block;

    explicit sim_vx520_10gqz(const sim_module_desc &d)
        : desc(d), block(std::make_shared<sim_10gqz_block>(d.params.at("grant_reads"), d.params.at("busy_reads")))
    {
        desc.params["pe"] = 1;
        auto param = [&d](const char *name) { return d.params.at(name); };
        std::vector<uint8_t> &r = block->regs;
        r[REG_DIP1] = static_cast<uint8_t>((param("managed") ? DIP1_MANAGED : 0) | (param("lin") ? DIP1_LIN : 0) |
                                           (param("loopback") ? DIP1_LOOPBACK : 0));
        r[REG_MODE] = static_cast<uint8_t>(param("mode") & 0x03);
        r[REG_MDIO_BUS] = static_cast<uint8_t>(param("protocol") & MDIO_DIP);
        r[REG_VERSION] = static_cast<uint8_t>(param("version"));
        block->edc.ticks_per_poll = param("ticks_per_poll");
        sim_cages_fill(block->cages, d.pluggables);
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        auto b = block;
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        sim_place(bus, PEM_ADDR, {block->pem, "pem", slot, [b] { return b->engine_active(); }});
        sim_cages_place(bus, slot, block->cages);
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(block->cages, port, p, error);
    }
};

}  // namespace

sim_10gqz_block::sim_10gqz_block(uint32_t grants, uint32_t busy)
    : sim_s3an_block(FLASH_STATUS, true, LOADER_BUSY_POLLS), pem(std::make_shared<sim_memory>(PEM_SIZE, 1, 0, true)),
      grant_reads(grants), busy_reads(busy), pe_busy_reads(0)
{
    regs.resize(REGS, 0);
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
    edc_eeprom.assign(SIM_10GQZ_EDC_EEPROM, 0xFF);
}

int64_t sim_10gqz_block::freq_count(void) const
{
    uint32_t code = regs[REG_CLOCK_SELECT] & CLOCK_CODE;
    if (code >= SIM_10GQZ_CLOCKS)
        return 0;
    return std::llround(CLOCK_MHZ[code] * 1e6) + freq_offset_hz;
}

bool sim_10gqz_block::engine_active(void) const
{
    return (regs[REG_ACTIVE] & ACTIVE_ENGINE) && regs[REG_ACTIVE] != LOADER_WINDOW;
}

std::vector<uint32_t> sim_10gqz_block::handshake_offsets(void) const
{
    return {REG_CAGE_SELECT};
}

int sim_10gqz_block::selected_cage(void) const
{
    int c = CAGE_SELECT_PORT1 - regs[REG_CAGE_SELECT];
    return c >= 0 && c < static_cast<int>(SIM_10GQZ_CAGES) ? c : -1;
}

int sim_10gqz_block::write(const sim_xfer &x, const uint8_t *in)
{
    // A command starts once the whole write has landed.
    bool mdio = sim_written_bit(x, in, regs.size(), REG_MDIO_CTL, MDIO_GO);
    bool pe = sim_written_bit(x, in, regs.size(), REG_PE, PE_GO);
    int n = sim_s3an_block::write(x, in);
    if (n > 0 && mdio)
        mdio_go();
    if (n > 0 && pe)
        pe_go();
    return n;
}

uint8_t sim_10gqz_block::read_reg(uint32_t reg)
{
    switch (reg) {
    case REG_PORT1:
        return static_cast<uint8_t>((regs[reg] & ~PORT1_ABSENT) | (cages[0]->pluggable ? 0 : PORT1_ABSENT));
    case REG_MDIO_BUS: {
        uint8_t v = regs[reg];
        if ((v & MDIO_REQ) && !grant_never && !(v & MDIO_GNT)) {
            if (grant_left == 0)
                v |= MDIO_GNT;
            else
                grant_left--;
        }
        if (!(v & MDIO_REQ))
            v &= static_cast<uint8_t>(~MDIO_GNT);
        regs[reg] = v;
        return v;
    }
    case REG_MDIO_CTL: {
        uint8_t v = regs[reg] & MDIO_ERROR;
        if (error_stuck)
            v |= MDIO_ERROR;
        if (busy_forever || busy_left > 0) {
            v |= MDIO_GO;
            if (busy_left > 0)
                busy_left--;
        }
        return v;
    }
    case REG_FREQ: {
        freq_reads++;
        if (on_frame_read)
            on_frame_read(reg);
        freq_mark++;
        freq_frame[0] = freq_mark;
        put_le(&freq_frame[1], static_cast<uint32_t>(freq_count()));
        freq_frame[5] = freq_mark;
        if (torn_frames > 0) {
            torn_frames--;
            freq_frame[5] ^= 0x01;
        }
        return freq_frame[0];
    }
    case REG_FREQ + 1:
    case REG_FREQ + 2:
    case REG_FREQ + 3:
    case REG_FREQ + 4:
    case REG_FREQ + 5:
        return freq_frame[reg - REG_FREQ];
    case REG_TIMER:
        if (on_frame_read)
            on_frame_read(reg);
        put_le(timer_frame, static_cast<uint32_t>(sim_clock_ms() * timer_ticks / 1000));
        return timer_frame[0];
    case REG_TIMER + 1:
    case REG_TIMER + 2:
    case REG_TIMER + 3:
        return timer_frame[reg - REG_TIMER];
    case REG_PE: {
        uint8_t v = regs[reg] & (PE_REQ | PE_FAIL | PE_FAILDEVID);
        if ((v & PE_REQ) && !pe_grant_never)
            v |= PE_GNT;
        if (pe_busy_forever || pe_busy_left > 0) {
            v |= PE_GO;
            pe_busy_left--;
        }
        return v;
    }
    default:
        return sim_s3an_block::read_reg(reg);
    }
}

void sim_10gqz_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg >= REG_LOADER_FIRST && reg <= REG_LOADER_LAST) {
        sim_s3an_block::write_reg(reg, value);
        return;
    }
    if (read_only(reg))
        return;
    auto take = [this, reg, value](uint8_t mask) {
        regs[reg] = static_cast<uint8_t>((regs[reg] & ~mask) | (value & mask));
    };
    switch (reg) {
    case REG_PORT1:
        take(PORT1_KEPT);
        sim_show_bit(&regs[REG_TX_DISABLED], TX_DISABLED_PORT1, value & PORT1_TX_DISABLE);
        return;
    case REG_MDIO_BUS:
        if ((value & MDIO_REQ) && !(regs[reg] & MDIO_REQ))
            grant_left = grant_reads;
        take(MDIO_REQ);
        if (!(value & MDIO_REQ))
            regs[reg] &= static_cast<uint8_t>(~MDIO_GNT);
        return;
    case REG_MDIO_CTL:
        if (value & MDIO_ERROR)
            regs[reg] &= static_cast<uint8_t>(~MDIO_ERROR);
        if (!(value & MDIO_GO))
            ee_enable = value;
        return;
    case REG_PE:
        take(PE_REQ);
        return;
    case REG_ACTIVE_CHANNEL:
        take(static_cast<uint8_t>(~ACTIVE_CHANNEL_A));
        return;
    case REG_TRUNK:
        regs[reg] = value;
        sim_show_bit(&regs[REG_ACTIVE_CHANNEL], ACTIVE_CHANNEL_A, value & TRUNK_CHANNEL_A);
        return;
    default:
        sim_s3an_block::write_reg(reg, value);
        return;
    }
}

void sim_10gqz_block::mdio_go(void)
{
    mdio_frames++;
    busy_left = busy_reads;
    uint8_t cmd = regs[REG_CMD];
    uint16_t data = static_cast<uint16_t>(regs[REG_DATA_HI] << 8 | regs[REG_DATA_LO]);
    uint16_t read = 0;
    bool ok = edc.frame(cmd >> 6, cmd & 0x1Fu, data, &read);
    if (!ok || error_next > 0) {
        if (error_next > 0)
            error_next--;
        regs[REG_MDIO_CTL] |= MDIO_ERROR;
        return;
    }
    regs[REG_RDATA_LO] = static_cast<uint8_t>(read & 0xFF);
    regs[REG_RDATA_HI] = static_cast<uint8_t>(read >> 8);
}

void sim_10gqz_block::pe_go(void)
{
    uint8_t &engine = regs[REG_PE];
    engine &= static_cast<uint8_t>(~(PE_FAIL | PE_FAILDEVID | PE_GO));
    pe_busy_left = pe_busy_reads;
    if (regs[REG_CAGE_SELECT] == CAGE_SELECT_EDC) {
        engine |= edc_eeprom_go();
        return;
    }
    int c = selected_cage();
    sim_proxy_result r = sim_proxy_transfer(regs[REG_PE_DEVID], regs[REG_PE_OFFSET], regs[REG_PE_SIZE], *pem,
                                            c < 0 ? nullptr : cages[c].get());
    engine |= sim_proxy_status(r, PE_FAIL, PE_FAILDEVID);
}

uint8_t sim_10gqz_block::edc_eeprom_go(void)
{
    const uint8_t devid = regs[REG_PE_DEVID];
    if (devid >> 1 != EDC_EEPROM_DEV)
        return PE_FAILDEVID;
    if (pe_fail_next > 0) {
        pe_fail_next--;
        return PE_FAIL;
    }
    ee_transfers++;
    const uint32_t offset = regs[REG_PE_OFFSET];
    const uint32_t address = static_cast<uint32_t>(regs[REG_PE_OFFSET_HI]) << 8 | offset;
    uint32_t size = static_cast<uint32_t>(regs[REG_PE_SIZE_HI]) << 8 | regs[REG_PE_SIZE];
    if (size == 0)
        size = PEM_SIZE;
    const uint32_t n = std::min(size, PEM_SIZE - offset);
    uint8_t *window = pem->bytes.data() + offset;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t &cell = edc_eeprom[(address + i) % SIM_10GQZ_EDC_EEPROM];
        if (devid & 1)
            window[i] = cell;
        else
            cell = window[i];
    }
    return n < size ? PE_FAIL : 0;
}

sim_10gqz_block *sim_10gqz_of(uint32_t slot)
{
    return sim_named_device<sim_10gqz_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_10gqz_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_10gqz>(d);
}
