// Model of the four-port 10G regenerator module (board id 661), written
// from what the module does:
//   - the s3an block grown to 256 registers: the loader keeps 149-161, 62
//     and its window while register 0 holds 0x41; the identification
//     EEPROM answers at 0x54;
//   - DIP switches 1, 48, 49 and 125 from the parameters (a switch that is
//     on reads 0); 24-27 port status: bit 0 cage empty, bit 3 no signal,
//     bit 4 TX fail, bits 5 and 7 as written; 8 cage changed and 9 link
//     changed, bit p - 1, written 1 to clear; 41 shows the loopback
//     requests of 211, 72 the disable bits of 24-27; 217/218 bit 4 and
//     the firmware version 254 (high) / 255 (low) as a test sets them;
//     a select command in 221 (1 or 2 the pair, + 8 its even port) moves
//     the pair's active port in 217/218 bit 4; 23, 28-38 (vectors, zones,
//     uni mask, sniffers and cross pairs), 211 and 222 hold what is written;
//   - writing a protocol register 121-124 shows 212 bit 7 (busy) for
//     `proto_busy_reads` reads of 212;
//   - the EDC mailbox: 237 data high, 238 data low, 239 device, 240
//     channel, 241 b0 GO (written) / BUSY (read), b2 error (written 1 to
//     clear), b3-4 op (0 address, 1 write, 2 read with increment), b6 bus
//     request, b7 grant after `grant_reads` reads; a cycle shows busy for
//     `busy_reads` reads; 243/244 the word read;
//   - the proxy engine: 194 bits 1-2 the cage, 195 device << 1 | read, 196
//     offset, 197 size (0 = 256), 198 b0 GO, b3 FAIL, b4 FAILDEVID, b6
//     request, b7 grant (given while requested).  A GO moves the bytes at
//     once between page 0 of the window and the cage's A2h memory (0x51);
//   - while register 0 bit 0 is set (and it is not the loader's 0x41) the
//     page of register 5 answers at 0x58 (pages 0-127) or 0x59 (128-255).
//     Pages 128-135 show the cages' A0h and A2h, pages 32-33 answer the
//     poll list written to pages 16-17 from the EDC register files (8
//     bytes per address/read pair, the word at bytes 6-7).
//   - the PRBS checker's tick counter 71-75 loaded from the limit 66-70
//     at a start with a duration and counting down on the kit clock at a
//     rate the test sets (sim_fjw10g_edc).
// Faults: the EDC grant never given, EDC busy for ever, cycles ending in
// error, the protocol engine busy for ever, NACKed or short window
// transfers.
#include "simhw/modules/vx520_fjw10g.h"

#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"
#include "simhw/simhw.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t REGS = 256;
constexpr uint32_t REG_ENABLE = 0;
constexpr uint8_t WINDOW_OPEN = 0x01, LOADER_OPEN = 0x41;
constexpr uint32_t REG_DIP1 = 1;
constexpr uint32_t REG_PAGE = SIM_FJW10G_REG_PAGE;
constexpr uint32_t REG_SFP_CHANGED = 8, REG_LINK_CHANGED = 9;
constexpr uint32_t REG_STATUS = 24;
constexpr uint8_t STATUS_ABSENT = 0x01, STATUS_NO_SIGNAL = 0x08, STATUS_TX_FAIL = 0x10, STATUS_DISABLED = 0x20;
constexpr uint8_t STATUS_KEPT = 0xA0;
constexpr uint32_t REG_LOOPBACK_STATE = 41;
constexpr uint32_t REG_DIP48 = 48, REG_DIP49 = 49;
constexpr uint32_t REG_ENABLED = 72;
constexpr uint32_t REG_PROTOCOL = 121;
constexpr uint32_t REG_DIP125 = 125;
constexpr uint32_t REG_PE_SELECT = 194;
constexpr int PE_SELECT_SHIFT = 1;
constexpr uint32_t REG_PE_DEVID = 195, REG_PE_OFFSET = 196, REG_PE_SIZE = 197, REG_PE = 198;
constexpr uint8_t PE_GO = 0x01, PE_FAIL = 0x08, PE_FAILDEVID = 0x10, PE_REQ = 0x40, PE_GNT = 0x80;
constexpr uint32_t REG_LOOPBACK = 211;
constexpr uint32_t REG_PROTO = 212;
constexpr uint8_t PROTO_BUSY = 0x80;
constexpr uint32_t REG_ACTIVE_A = 217, REG_ACTIVE_B = 218, REG_ACTIVE_SET = 221;
constexpr uint8_t ACTIVE_EVEN = 0x10;                      // 217/218: the pair's even port carries traffic
constexpr uint8_t SELECT_PAIR = 0x03, SELECT_EVEN = 0x08;  // 221: 1 or 2 the pair, + 8 its even port
constexpr uint32_t REG_EDC_HI = 237, REG_EDC_LO = 238, REG_EDC_MMD = 239, REG_EDC_CHANNEL = 240, REG_EDC = 241;
constexpr uint32_t REG_EDC_READ_HI = 243, REG_EDC_READ_LO = 244;
constexpr uint8_t EDC_GO = 0x01, EDC_ERROR = 0x04, EDC_OP = 0x18, EDC_REQ = 0x40, EDC_GNT = 0x80;
constexpr int EDC_OP_SHIFT = 3;
constexpr uint8_t EDC_MMD_MASK = 0x1F;
constexpr uint32_t REG_VERSION_HI = 254, REG_VERSION_LO = 255;

// The PRBS checker's EDC registers.
constexpr uint32_t EDC_PMA = 1, EDC_VENDOR = 30;
constexpr uint16_t PRBS_RX_PATH = 0x801A, PRBS_LIMIT = 0x1042, PRBS_COUNTER = 0x1047, PRBS_CHECK_CTL = 0x1054;
constexpr uint16_t PRBS_COUNT_BYTES = 5;
constexpr uint16_t PRBS_ENABLE = 0x10, PRBS_CONTINUOUS = 0x40, PRBS_RX_MASK = 0x06, PRBS_RX_RUNNING = 0x02;

constexpr uint32_t PEM_LOW_DEV = 0x58, PEM_HIGH_DEV = 0x59;
constexpr uint32_t HIGH_PAGES = 128;
constexpr uint32_t PAGE_POLL_LIST = 16, PAGE_POLL_ANSWER = 32;
constexpr uint32_t PAGE_SFP = 128;
constexpr uint32_t POLL_LIST_BYTES = 448;
constexpr uint32_t POLL_PAIR = 8, POLL_CMD = 4;
constexpr uint8_t CMD_MORE = 0x80;
constexpr int CMD_PORT_SHIFT = 5;

bool read_only(uint32_t reg)
{
    switch (reg) {
    case REG_DIP1:
    case REG_DIP48:
    case REG_DIP49:
    case REG_DIP125:
    case REG_LOOPBACK_STATE:
    case REG_ENABLED:
    case REG_ACTIVE_A:
    case REG_ACTIVE_B:
    case REG_EDC_READ_HI:
    case REG_EDC_READ_LO:
    case REG_VERSION_HI:
    case REG_VERSION_LO:
        return true;
    default:
        return false;
    }
}

// The window's two device addresses.
struct sim_fjw10g_window : sim_device {
    std::weak_ptr<sim_fjw10g_block> block;
    uint32_t dev;

    sim_fjw10g_window(std::weak_ptr<sim_fjw10g_block> b, uint32_t d) : block(std::move(b)), dev(d) {}
    int read(const sim_xfer &x, uint8_t *out) override
    {
        auto b = block.lock();
        return b ? b->window_io(dev, x.offset, x.len, out, false) : -1;
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        auto b = block.lock();
        return b ? b->window_io(dev, x.offset, x.len, const_cast<uint8_t *>(in), true) : -1;
    }
};

struct sim_vx520_fjw10g : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_fjw10g_block> block;

    explicit sim_vx520_fjw10g(const sim_module_desc &d)
        : desc(d), block(std::make_shared<sim_fjw10g_block>(d.params.at("grant_reads"), d.params.at("busy_reads"),
                                                            d.params.at("proto_busy_reads")))
    {
        auto param = [&d](const char *name) { return static_cast<uint8_t>(d.params.at(name)); };
        block->regs[REG_DIP1] = param("dip1");
        block->regs[REG_DIP48] = param("dip48");
        block->regs[REG_DIP49] = param("dip49");
        block->regs[REG_DIP125] = param("dip125");
        block->set_firmware(d.params.at("firmware"));
        sim_cages_fill(block->cages, d.pluggables);
        for (uint32_t i = 0; i < SIM_FJW10G_PORTS; i++)
            block->link[i] = block->cages[i]->pluggable != nullptr;
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        auto b = block;
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        for (uint32_t dev : {PEM_LOW_DEV, PEM_HIGH_DEV})
            sim_place(bus, dev,
                      {std::make_shared<sim_fjw10g_window>(block, dev), dev == PEM_LOW_DEV ? "pem" : "pem-59", slot,
                       [b] { return b->window_open(); }});
        // Every page at once (the module keeps its saved state on 255).
        std::weak_ptr<sim_fjw10g_block> w = block;
        sim_place_view(bus, PEM_LOW_DEV, slot, "ram", [w] {
            auto m = w.lock();
            return m ? &m->ram : nullptr;
        });
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(block->cages, port, p, error);
    }
};

}  // namespace

uint16_t sim_fjw10g_edc::reg(uint32_t mmd, uint16_t at) const
{
    auto it = regs.find(key(mmd, at));
    return it == regs.end() ? 0 : it->second;
}

uint64_t sim_fjw10g_edc::reg40(uint16_t first) const
{
    uint64_t v = 0;
    for (uint16_t i = 0; i < PRBS_COUNT_BYTES; i++)
        v = v << 8 | (reg(EDC_VENDOR, static_cast<uint16_t>(first + i)) & 0xFF);
    return v;
}

void sim_fjw10g_edc::set40(uint16_t first, uint64_t v)
{
    for (uint16_t i = 0; i < PRBS_COUNT_BYTES; i++)
        set(EDC_VENDOR, static_cast<uint16_t>(first + i), static_cast<uint8_t>(v >> 8 * (PRBS_COUNT_BYTES - 1 - i)));
}

void sim_fjw10g_edc::count(uint64_t now_ms)
{
    const uint16_t ctl = reg(EDC_VENDOR, PRBS_CHECK_CTL);
    const bool running = (ctl & PRBS_ENABLE) && !(ctl & PRBS_CONTINUOUS) &&
                         (reg(EDC_PMA, PRBS_RX_PATH) & PRBS_RX_MASK) == PRBS_RX_RUNNING;
    if (running && now_ms > counted_ms) {
        const uint64_t left = reg40(PRBS_COUNTER), gone = ticks_per_ms * (now_ms - counted_ms);
        set40(PRBS_COUNTER, gone >= left ? 0 : left - gone);
    }
    counted_ms = now_ms;
}

void sim_fjw10g_edc::written(uint32_t mmd, uint16_t at, uint16_t v, uint64_t now_ms)
{
    if (mmd != EDC_VENDOR || at != PRBS_CHECK_CTL)
        return;
    if ((v & PRBS_ENABLE) && !(v & PRBS_CONTINUOUS))
        set40(PRBS_COUNTER, reg40(PRBS_LIMIT));
    counted_ms = now_ms;
}

sim_fjw10g_block::sim_fjw10g_block(uint32_t grants, uint32_t busy, uint32_t proto_busy)
    : sim_s3an_block(0x24, false, 1, REGS), grant_reads(grants), busy_reads(busy), proto_busy_reads(proto_busy)
{
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

void sim_fjw10g_block::set_firmware(uint32_t version)
{
    regs[REG_VERSION_HI] = static_cast<uint8_t>(version >> 8);
    regs[REG_VERSION_LO] = static_cast<uint8_t>(version);
}

bool sim_fjw10g_block::window_open(void) const
{
    return powered && (regs[REG_ENABLE] & WINDOW_OPEN) && regs[REG_ENABLE] != LOADER_OPEN;
}

int sim_fjw10g_block::window_io(uint32_t dev, int32_t offset, uint32_t len, uint8_t *buf, bool write)
{
    const uint32_t chosen = regs[REG_PAGE];
    if ((chosen >= HIGH_PAGES) != (dev == PEM_HIGH_DEV) || !sim_span_inside(offset, len, SIM_FJW10G_PAGE_SIZE))
        return -1;
    if (window_nacks > 0) {
        window_nacks--;
        return -1;
    }
    uint8_t *at = page(chosen) + offset;
    if (write) {
        std::copy_n(buf, len, at);
        return static_cast<int>(len);
    }
    page_reads++;
    if (chosen == PAGE_POLL_ANSWER || chosen == PAGE_POLL_ANSWER + 1)
        answer_poll_list();
    if (chosen >= PAGE_SFP && chosen < PAGE_SFP + 2 * SIM_FJW10G_PORTS)
        show_pluggables();
    uint32_t n = len;
    if (window_short > 0 && n > 0) {
        window_short--;
        n--;
    }
    std::copy_n(at, n, buf);
    return static_cast<int>(n);
}

void sim_fjw10g_block::answer_poll_list(void)
{
    uint8_t list[POLL_LIST_BYTES], answer[POLL_LIST_BYTES] = {};
    for (sim_fjw10g_edc &chip : edc)
        chip.count(sim_clock_ms());
    std::copy_n(page(PAGE_POLL_LIST), SIM_FJW10G_PAGE_SIZE, list);
    std::copy_n(page(PAGE_POLL_LIST + 1), POLL_LIST_BYTES - SIM_FJW10G_PAGE_SIZE, list + SIM_FJW10G_PAGE_SIZE);
    for (uint32_t at = 0; at + POLL_PAIR <= POLL_LIST_BYTES; at += POLL_PAIR) {
        const uint8_t *address = list + at, *read = list + at + POLL_CMD;
        const uint32_t port = (address[1] >> CMD_PORT_SHIFT) % SIM_FJW10G_PORTS;
        const uint16_t value =
            edc[port].reg(address[1] & EDC_MMD_MASK, static_cast<uint16_t>(address[2] << 8 | address[3]));
        std::copy_n(address, POLL_CMD, answer + at);
        std::copy_n(read, 2, answer + at + POLL_CMD);
        answer[at + 6] = static_cast<uint8_t>(value >> 8);
        answer[at + 7] = static_cast<uint8_t>(value);
        if (!(read[0] & CMD_MORE))
            break;
    }
    std::copy_n(answer, SIM_FJW10G_PAGE_SIZE, page(PAGE_POLL_ANSWER));
    std::copy_n(answer + SIM_FJW10G_PAGE_SIZE, POLL_LIST_BYTES - SIM_FJW10G_PAGE_SIZE, page(PAGE_POLL_ANSWER + 1));
}

void sim_fjw10g_block::show_pluggables(void)
{
    for (uint32_t i = 0; i < SIM_FJW10G_PORTS; i++) {
        uint8_t *a0 = page(PAGE_SFP + 2 * i), *a2 = page(PAGE_SFP + 2 * i + 1);
        std::fill_n(a0, SIM_FJW10G_PAGE_SIZE, 0);
        std::fill_n(a2, SIM_FJW10G_PAGE_SIZE, 0);
        const sim_pluggable *p = cages[i]->pluggable.get();
        if (!p)
            continue;
        std::copy_n(p->a0.begin(), std::min<size_t>(p->a0.size(), SIM_FJW10G_PAGE_SIZE), a0);
        std::copy_n(p->a2.begin(), std::min<size_t>(p->a2.size(), SIM_FJW10G_PAGE_SIZE), a2);
    }
}

uint8_t sim_fjw10g_block::read_reg(uint32_t reg)
{
    if (reg >= REG_STATUS && reg < REG_STATUS + SIM_FJW10G_PORTS) {
        const uint32_t i = reg - REG_STATUS;
        const sim_cage &c = *cages[i];
        uint8_t v = regs[reg] & STATUS_KEPT;
        if (!c.pluggable)
            v |= STATUS_ABSENT;
        if (!link[i])
            v |= STATUS_NO_SIGNAL;
        if (c.tx_fail)
            v |= STATUS_TX_FAIL;
        return v;
    }
    switch (reg) {
    case REG_SFP_CHANGED: {
        uint8_t v = regs[reg];
        for (uint32_t i = 0; i < SIM_FJW10G_PORTS; i++)
            v |= cages[i]->changed ? static_cast<uint8_t>(1u << i) : 0;
        return v;
    }
    case REG_LOOPBACK_STATE:
        return regs[REG_LOOPBACK] & 0x0F;
    case REG_ENABLED: {
        uint8_t v = 0;
        for (uint32_t i = 0; i < SIM_FJW10G_PORTS; i++)
            if (regs[REG_STATUS + i] & STATUS_DISABLED)
                v |= static_cast<uint8_t>(1u << i);
        return v;
    }
    case REG_PROTO: {
        uint8_t v = regs[reg] & static_cast<uint8_t>(~PROTO_BUSY);
        if (proto_busy_stuck)
            v |= PROTO_BUSY;
        if (proto_busy_left > 0) {
            proto_busy_left--;
            v |= PROTO_BUSY;
        }
        return v;
    }
    case REG_PE: {
        uint8_t v = regs[reg] & (PE_REQ | PE_FAIL | PE_FAILDEVID);
        if (v & PE_REQ)
            v |= PE_GNT;
        return v;
    }
    case REG_EDC: {
        uint8_t v = regs[reg] & (EDC_OP | EDC_REQ | EDC_ERROR);
        if ((v & EDC_REQ) && !grant_never) {
            if (grant_left == 0)
                v |= EDC_GNT;
            else
                grant_left--;
        }
        if ((edc_busy_forever && edc_cycles > 0) || busy_left > 0) {
            v |= EDC_GO;
            if (busy_left > 0)
                busy_left--;
        }
        return v;
    }
    default:
        return sim_s3an_block::read_reg(reg);
    }
}

void sim_fjw10g_block::write_reg(uint32_t reg, uint8_t value)
{
    if (read_only(reg))
        return;
    auto take = [this, reg, value](uint8_t mask) {
        regs[reg] = static_cast<uint8_t>((regs[reg] & ~mask) | (value & mask));
    };
    if (reg >= REG_STATUS && reg < REG_STATUS + SIM_FJW10G_PORTS) {
        take(STATUS_KEPT);
        return;
    }
    if (reg >= REG_PROTOCOL && reg < REG_PROTOCOL + SIM_FJW10G_PORTS) {
        regs[reg] = value;
        proto_busy_left = proto_busy_reads;
        return;
    }
    if (reg >= REG_EDC_HI && reg <= REG_EDC)
        edc_writes.emplace_back(static_cast<uint8_t>(reg), value);
    switch (reg) {
    case REG_PAGE:
        regs[reg] = value;  // the loader's new-scheme chunk register is this model's page
        return;
    case REG_SFP_CHANGED:
        for (uint32_t i = 0; i < SIM_FJW10G_PORTS; i++)
            if (value & (1u << i))
                cages[i]->changed = false;
        regs[reg] &= static_cast<uint8_t>(~value);
        return;
    case REG_LINK_CHANGED:
        regs[reg] &= static_cast<uint8_t>(~value);
        return;
    case REG_ACTIVE_SET: {
        regs[reg] = value;
        const uint32_t pair = value & SELECT_PAIR;
        if (pair == 1 || pair == 2) {
            uint8_t &active = regs[pair == 1 ? REG_ACTIVE_A : REG_ACTIVE_B];
            active = (value & SELECT_EVEN) ? static_cast<uint8_t>(active | ACTIVE_EVEN)
                                           : static_cast<uint8_t>(active & ~ACTIVE_EVEN);
        }
        return;
    }
    case REG_PROTO:
        take(static_cast<uint8_t>(~PROTO_BUSY));
        return;
    case REG_PE:
        take(PE_REQ);
        if (value & PE_GO)
            pe_go();
        return;
    case REG_EDC:
        if ((value & EDC_REQ) && !(regs[reg] & EDC_REQ))
            grant_left = grant_reads;
        if (value & EDC_ERROR)
            regs[reg] &= static_cast<uint8_t>(~EDC_ERROR);
        take(EDC_OP | EDC_REQ);
        if (value & EDC_GO)
            edc_go();
        return;
    default:
        sim_s3an_block::write_reg(reg, value);
    }
}

void sim_fjw10g_block::edc_go(void)
{
    edc_cycles++;
    busy_left = busy_reads;
    if (edc_errors > 0) {
        edc_errors--;
        regs[REG_EDC] |= EDC_ERROR;
        return;
    }
    sim_fjw10g_edc &chip = edc[regs[REG_EDC_CHANNEL] % SIM_FJW10G_PORTS];
    const uint32_t mmd = regs[REG_EDC_MMD] & EDC_MMD_MASK;
    const uint16_t data = static_cast<uint16_t>(regs[REG_EDC_HI] << 8 | regs[REG_EDC_LO]);
    switch ((regs[REG_EDC] & EDC_OP) >> EDC_OP_SHIFT) {
    case 0:
        chip.address = data;
        break;
    case 1:
        chip.count(sim_clock_ms());
        chip.set(mmd, chip.address, data);
        chip.written(mmd, chip.address, data, sim_clock_ms());
        break;
    case 2: {
        chip.count(sim_clock_ms());
        const uint16_t v = chip.reg(mmd, chip.address++);
        regs[REG_EDC_READ_HI] = static_cast<uint8_t>(v >> 8);
        regs[REG_EDC_READ_LO] = static_cast<uint8_t>(v);
        break;
    }
    default:
        regs[REG_EDC] |= EDC_ERROR;
        break;
    }
}

void sim_fjw10g_block::pe_go(void)
{
    pe_commands++;
    uint8_t &engine = regs[REG_PE];
    engine &= static_cast<uint8_t>(~(PE_FAIL | PE_FAILDEVID | PE_GO));
    const uint8_t devid = regs[REG_PE_DEVID];
    const uint32_t offset = regs[REG_PE_OFFSET];
    uint32_t size = regs[REG_PE_SIZE] ? regs[REG_PE_SIZE] : SIM_FJW10G_PAGE_SIZE;
    size = std::min(size, SIM_FJW10G_PAGE_SIZE - offset);
    sim_cage &cage = *cages[(regs[REG_PE_SELECT] >> PE_SELECT_SHIFT) & 3u];
    if ((devid >> 1) != SIM_PLUG_A2 || !cage.pluggable || !cage.transfer()) {
        engine |= PE_FAILDEVID;
        return;
    }
    uint8_t *at = page(0) + offset;
    const int n = (devid & 1) ? cage.pluggable->read(SIM_PLUG_A2, static_cast<int32_t>(offset), size, at)
                              : cage.pluggable->write(SIM_PLUG_A2, static_cast<int32_t>(offset), size, at);
    if (n < 0)
        engine |= PE_FAILDEVID;
    else if (static_cast<uint32_t>(n) < size)
        engine |= PE_FAIL;
}

sim_fjw10g_block *sim_fjw10g_of(uint32_t slot)
{
    return sim_named_device<sim_fjw10g_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_fjw10g_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_fjw10g>(d);
}
