// Model of the Fibre Channel module (board id 541), written from what the
// module does:
//   - while the card runs its loader (register 0 bit 1 set, register 64
//     reads 0xFD) the slot address and the window at 0x58 are the kit's
//     Fibre Channel card model's (fc.h), so the card's flash programming
//     runs against it, and the identification EEPROM answers at 0x54
//     while the loader's register 3 is 1; otherwise the main map below
//     answers and register 64 reads 0xFE;
//   - the asbt block with the proxy engine: 195 device address << 1 | read,
//     196 offset, 197 size (0 = 256), 198 b0 GO (written) / BUSY (b1 read),
//     b3 FAIL, b4 FAILDEVID, b6 request, b7 grant (given while requested).
//     The proxy memory answers at 0x58 while register 0 bit 0 is set;
//     register 4 = 24 + p - 1 selects cage p (1 or 2); 24/25 show a cage
//     empty in bit 0, its transmitter fault in bit 4; a transmitter
//     disabled there (bit 5) shows in 72 bit p - 1;
//   - DIP switches in 194 (b5 LIN, b4 unmanaged, b0 loopback), LEDs in 202,
//     203 bits 0-1 loopback controls shown in bits 3-4, 238 the CDR mode
//     (written through to CDR 23), 254 the firmware variant, 255 the FPGA
//     version, all from parameters or the control channel;
//   - the CDR proxy bus: 207 address (register x 2, + 1 for a write), 208
//     length, 209 b6 request, b7 grant after `grant_reads` reads of a
//     request, b0 GO_A (with b3 GO_B) starts the transfer, b1 BUSY for
//     `busy_reads` reads after it.  The window at 0x59 answers while
//     register 4 is 26 (the identification EEPROM then keeps quiet; it
//     answers only with register 5 set); a read GO fills it from
//     CDR[address / 2 ...], a write GO stores it there.  While CDR 82 bit 4
//     (checker enabled) is set, each 128-register read advances the elapsed
//     count of CDR 71-75 by `ticks_per_read`.
// Faults: grant never, busy for ever, a short transfer or NACK on 0x59.
#include "simhw/modules/vx520_de400.h"

#include "simhw/modules/catalogue.h"
#include "simhw/model_json.h"
#include "simhw/modules/proxy_cages.h"
#include "simhw/slots.h"

#include <algorithm>

namespace {

constexpr uint32_t REGS = 256;
constexpr uint32_t REG_ACTIVE = 0;
constexpr uint8_t ACTIVE_ENGINE = 0x01, TO_LOADER = 0x02;
constexpr uint32_t REG_CAGE_SELECT = 4;
constexpr uint8_t CAGE_SELECT_FIRST = 24;
constexpr uint8_t CDR_PATH = 26;                  // 24 + 3 - 1: the connection 0x4002
constexpr uint32_t REG_PEM_SELECT = 5;
constexpr uint32_t REG_ID = 64;
constexpr uint32_t REG_CAGE1 = 24;
constexpr uint8_t CAGE_KEPT = 0xA0, CAGE_ABSENT = 0x01, CAGE_TX_FAIL = 0x10, CAGE_TX_DISABLE = 0x20;
constexpr uint32_t REG_TX_DISABLED = 72;
constexpr uint32_t REG_DIP = 194;
constexpr uint8_t DIP_LIN = 0x20, DIP_UNMANAGED = 0x10, DIP_LOOPBACK = 0x01;
constexpr uint32_t REG_PE_DEVID = 195, REG_PE_OFFSET = 196, REG_PE_SIZE = 197, REG_PE = SIM_DE400_PE;
constexpr uint8_t PE_GO = 0x01, PE_BUSY = 0x02, PE_FAIL = 0x08, PE_FAILDEVID = 0x10, PE_REQ = 0x40, PE_GNT = 0x80;
constexpr uint32_t REG_LEDS = 202;
constexpr uint32_t REG_LOOPBACK = 203;
constexpr uint8_t LOOPBACK_CONTROL = 0x07, LOOPBACK_SHOWN_SHIFT = 3;
constexpr uint32_t REG_CDR_ADDR = 207, REG_CDR_LEN = 208, REG_CDR_BUS = SIM_DE400_CDR_BUS;
constexpr uint8_t CDR_GO_A = 0x01, CDR_BUSY = 0x02, CDR_REQ = 0x40, CDR_GNT = 0x80;
constexpr uint32_t REG_CDR_MODE = 238;
constexpr uint32_t REG_VARIANT = 254, REG_VERSION = 255;
constexpr uint32_t CDR_MODE = 23;
constexpr uint32_t CDR_ELAPSED = 71;
constexpr int ELAPSED_BYTES = 5;
constexpr uint32_t CDR_CHECK_CTL = 82;
constexpr uint8_t CHECK_ENABLED = 0x10;
constexpr uint64_t COUNT_MASK = (uint64_t{1} << 40) - 1;
constexpr uint32_t PEM_ADDR = 0x58, WINDOW_ADDR = 0x59;
constexpr uint32_t PEM_SIZE = 256;
constexpr uint8_t FC_MAIN_ID = 0xFE;

bool read_only(uint32_t reg)
{
    return reg == REG_DIP || reg == REG_LEDS || reg == REG_TX_DISABLED || reg == REG_VARIANT || reg == REG_VERSION;
}

// The CDR window at 0x59.
struct sim_de400_window : sim_device {
    std::weak_ptr<sim_de400_block> block;

    int transfer(const sim_xfer &x, uint8_t *data, bool write)
    {
        auto b = block.lock();
        if (!b || x.len > b->window.size())
            return -1;
        if (b->window_nacks > 0) {
            b->window_nacks--;
            return -1;
        }
        uint32_t n = x.len;
        if (b->window_short > 0 && n > 0) {
            b->window_short--;
            n--;
        }
        for (uint32_t i = 0; i < n; i++) {
            if (write)
                b->window[i] = data[i];
            else
                data[i] = b->window[i];
        }
        return static_cast<int>(n);
    }

    int read(const sim_xfer &x, uint8_t *out) override { return transfer(x, out, false); }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        return transfer(x, const_cast<uint8_t *>(in), true);
    }
};

// The card loader's window at 0x58, open while the card runs its loader.
struct sim_de400_loader_window : sim_device {
    std::weak_ptr<sim_fc_card> card;

    int read(const sim_xfer &x, uint8_t *out) override
    {
        auto c = card.lock();
        if (!c || x.len > PEM_SIZE)
            return -1;
        for (uint32_t i = 0; i < x.len; i++)
            out[i] = i < c->window.size() ? c->window[i] : 0xFF;
        return static_cast<int>(x.len);
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        auto c = card.lock();
        return c && x.len <= PEM_SIZE ? c->write_chunk(in, x.len) : -1;
    }
};

struct sim_vx520_de400 : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_de400_block> block;

    explicit sim_vx520_de400(const sim_module_desc &d)
        : desc(d), block(std::make_shared<sim_de400_block>(d.params.at("grant_reads"), d.params.at("busy_reads")))
    {
        desc.params["pe"] = 1;
        auto param = [&d](const char *name) { return d.params.at(name); };
        std::vector<uint8_t> &r = block->regs;
        r[REG_DIP] = static_cast<uint8_t>((param("managed") ? 0 : DIP_UNMANAGED) | (param("lin") ? DIP_LIN : 0) |
                                          (param("loopback") ? DIP_LOOPBACK : 0));
        r[REG_VARIANT] = static_cast<uint8_t>(param("variant"));
        r[REG_VERSION] = static_cast<uint8_t>(param("version"));
        block->fc->in_loader = param("in_loader") != 0;
        block->fc->flash_busy_reads = static_cast<int>(param("flash_busy_reads"));
        sim_cages_fill(block->cages, d.pluggables);
    }

    void place(void) override
    {
        block->fc->regs[253] = static_cast<uint8_t>(slot - 1);
        sim_asbt_place(slot, desc, block);
        auto b = block;
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        sim_place(bus, PEM_ADDR, {block->pem, "pem", slot, [b] { return b->engine_active(); }});
        auto loader = std::make_shared<sim_de400_loader_window>();
        loader->card = block->fc;
        sim_place(bus, PEM_ADDR, {loader, "loader", slot, [b] { return b->fc->in_loader && b->fc->window_open(); }});
        block->fc->id_eeprom = desc.eeprom;
        sim_fc_place_eeprom(block->fc, slot, [b] { return b->fc->in_loader; });
        auto window = std::make_shared<sim_de400_window>();
        window->block = block;
        sim_place(bus, WINDOW_ADDR, {window, "cdr", slot, [b] { return b->window_open(); }});
        sim_cages_place(bus, slot, block->cages);
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(block->cages, port, p, error);
    }

    // {"action": "flash"}: the digest of the image in use (empty for none),
    // the chunks the card's loader has programmed, and whether it runs.
    int request(const std::string &text, std::string *reply, std::string *error) override
    {
        if (sim_json_read(text).text("action") != "flash") {
            *error = "module: unknown action (flash)";
            return -1;
        }
        const std::vector<uint8_t> image = block->fc->image_in_use();
        *reply = sim_json_object({{"image", sim_json_text(image.empty() ? "" : sim_md5_text(image.data(), image.size()))},
                                  {"chunks", sim_json_number(block->fc->chunk_writes)},
                                  {"in_loader", sim_json_truth(block->fc->in_loader)}});
        return 0;
    }
};

}  // namespace

sim_de400_block::sim_de400_block(uint32_t grants, uint32_t busy)
    : sim_asbt_block(REGS), pem(std::make_shared<sim_memory>(PEM_SIZE, 1, 0, true)),
      fc(std::make_shared<sim_fc_card>(0, 2)), grant_reads(grants), busy_reads(busy)
{
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

bool sim_de400_block::engine_active(void) const
{
    return !fc->in_loader && (regs[REG_ACTIVE] & ACTIVE_ENGINE);
}

bool sim_de400_block::window_open(void) const
{
    return !fc->in_loader && regs[REG_CAGE_SELECT] == CDR_PATH;
}

bool sim_de400_block::eeprom_quiet(void) const
{
    return fc->in_loader || window_open() || regs[REG_PEM_SELECT] == 0;
}

// Every transfer the poller starts moves the engines' request, grant and GO
// bits and the cage chosen.
std::vector<uint32_t> sim_de400_block::handshake_offsets(void) const
{
    return {SIM_DE400_PE, SIM_DE400_CDR_BUS, REG_CAGE_SELECT};
}

int sim_de400_block::selected_cage(void) const
{
    int c = regs[REG_CAGE_SELECT] - CAGE_SELECT_FIRST;
    return c >= 0 && c < static_cast<int>(SIM_DE400_CAGES) ? c : -1;
}

uint64_t sim_de400_block::elapsed(void) const
{
    uint64_t v = 0;
    for (int i = 0; i < ELAPSED_BYTES; i++)
        v = (v << 8) | cdr[CDR_ELAPSED + i];
    return v;
}

void sim_de400_block::set_elapsed(uint64_t ticks)
{
    for (int i = 0; i < ELAPSED_BYTES; i++)
        cdr[CDR_ELAPSED + i] = static_cast<uint8_t>(ticks >> (8 * (ELAPSED_BYTES - 1 - i)));
}

int sim_de400_block::read(const sim_xfer &x, uint8_t *out)
{
    if (fc->in_loader)
        return fc->read(x, out);
    return sim_asbt_block::read(x, out);
}

int sim_de400_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (fc->in_loader) {
        // The identity command: the main FPGA answers the read after it
        // when a reload ends in between.
        if (x.offset == -1)
            sim_asbt_block::write(x, in);
        return fc->write(x, in);
    }
    bool loader = sim_written_bit(x, in, regs.size(), REG_ACTIVE, TO_LOADER);
    bool pe = sim_written_bit(x, in, regs.size(), REG_PE, PE_GO);
    bool cdr_go_now = sim_written_bit(x, in, regs.size(), REG_CDR_BUS, CDR_GO_A);
    int n = sim_asbt_block::write(x, in);
    if (n > 0 && loader)
        fc->write_reg(REG_ACTIVE, regs[REG_ACTIVE]);
    if (n > 0 && pe)
        pe_go();
    if (n > 0 && cdr_go_now)
        cdr_go();
    return n;
}

uint8_t sim_de400_block::read_reg(uint32_t reg)
{
    switch (reg) {
    case REG_ID:
        return fc->in_loader ? fc->read_reg(reg) : FC_MAIN_ID;
    case REG_CAGE1:
    case REG_CAGE1 + 1: {
        const sim_cage &c = *cages[reg - REG_CAGE1];
        uint8_t v = regs[reg] & CAGE_KEPT;
        if (!c.pluggable)
            v |= CAGE_ABSENT;
        if (c.tx_fail)
            v |= CAGE_TX_FAIL;
        return v;
    }
    case REG_PE: {
        uint8_t v = regs[reg] & (PE_REQ | PE_FAIL | PE_FAILDEVID);
        if (v & PE_REQ)
            v |= PE_GNT;
        return v;
    }
    case REG_CDR_BUS: {
        uint8_t v = regs[reg] & CDR_REQ;
        if ((v & CDR_REQ) && !grant_never) {
            if (grant_left == 0)
                v |= CDR_GNT;
            else
                grant_left--;
        }
        if (busy_forever || busy_left > 0) {
            v |= CDR_BUSY;
            if (busy_left > 0)
                busy_left--;
        }
        return v;
    }
    default:
        return sim_asbt_block::read_reg(reg);
    }
}

void sim_de400_block::write_reg(uint32_t reg, uint8_t value)
{
    if (read_only(reg))
        return;
    auto take = [this, reg, value](uint8_t mask) {
        regs[reg] = static_cast<uint8_t>((regs[reg] & ~mask) | (value & mask));
    };
    switch (reg) {
    case REG_CAGE1:
    case REG_CAGE1 + 1:
        take(CAGE_KEPT);
        sim_show_bit(&regs[REG_TX_DISABLED], static_cast<uint8_t>(1u << (reg - REG_CAGE1)), value & CAGE_TX_DISABLE);
        return;
    case REG_PE:
        take(PE_REQ);
        return;
    case REG_LOOPBACK:
        regs[reg] = static_cast<uint8_t>((value & LOOPBACK_CONTROL) | ((value & 0x03) << LOOPBACK_SHOWN_SHIFT));
        return;
    case REG_CDR_BUS:
        if ((value & CDR_REQ) && !(regs[reg] & CDR_REQ))
            grant_left = grant_reads;
        take(CDR_REQ);
        return;
    case REG_CDR_MODE:
        regs[reg] = value;
        cdr[CDR_MODE] = value;
        return;
    default:
        sim_asbt_block::write_reg(reg, value);
        return;
    }
}

void sim_de400_block::pe_go(void)
{
    uint8_t &engine = regs[REG_PE];
    engine &= static_cast<uint8_t>(~(PE_FAIL | PE_FAILDEVID | PE_GO | PE_BUSY));
    int c = selected_cage();
    sim_proxy_result r = sim_proxy_transfer(regs[REG_PE_DEVID], regs[REG_PE_OFFSET], regs[REG_PE_SIZE], *pem,
                                            c < 0 ? nullptr : cages[c].get());
    engine |= sim_proxy_status(r, PE_FAIL, PE_FAILDEVID);
}

void sim_de400_block::cdr_go(void)
{
    busy_left = busy_reads;
    uint32_t from = regs[REG_CDR_ADDR] >> 1;
    bool write = regs[REG_CDR_ADDR] & 1;
    uint32_t len = std::min<uint32_t>(regs[REG_CDR_LEN], SIM_DE400_CDR_REGS - std::min(from, SIM_DE400_CDR_REGS));
    if (write) {
        for (uint32_t i = 0; i < len; i++)
            cdr[from + i] = window[i];
        return;
    }
    if (from == 0 && len == SIM_DE400_CDR_REGS) {
        cdr_reads++;
        if (cdr[CDR_CHECK_CTL] & CHECK_ENABLED)
            set_elapsed((elapsed() + ticks_per_read) & COUNT_MASK);
    }
    for (uint32_t i = 0; i < len; i++)
        window[i] = cdr[from + i];
}

sim_de400_block *sim_de400_of(uint32_t slot)
{
    return sim_named_device<sim_de400_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_de400_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_de400>(d);
}
