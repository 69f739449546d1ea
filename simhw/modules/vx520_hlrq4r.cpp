// Model of the Gigabit Ethernet multiplexer module (board id 671), written
// from what the module does:
//   - its FPGA is the altera block (loader window at 0x58 while register 0
//     holds 1 and register 5 holds 0x70);
//   - SFP numbers 4, 5, 0, 1, 2, 3 sit in ports 1-6; status registers 28,
//     29 (ports 1, 2) and 24-27 (ports 3-6): bit 0 present, 2 loopback and
//     7 LIN as written, 3 signal detect (a pluggable is in), 4 transmitter
//     fault, 5 enabled (72 as written: bits 4-5 ports 1-2, 0-3 ports 3-6);
//     8 the changed bits (same layout, a written 1 clears); 80 the counter
//     reset (same layout): a written 1 zeroes the access port's counters,
//     the bit reads 0;
//   - 94 bits 0-2 the trunk select (5 trunk 2, else trunk 1), 95 bit 5 set
//     while trunk 2 carries; DIP switches in 1 (bit 0 LIN, 1 unmanaged, 2
//     loopback); 255 the FPGA version: the "version" given, until a reboot
//     runs an image of the flash, then that image's (altera.h);
//   - register 5 chooses the window's page at 0x59 (two_slot_sfp.h): an
//     SFP page, or 208-211 the counter page of access port 3-6;
//   - the proxy engine: 195 device address << 1 | read, 196 offset, 197
//     size (0 = 256), 198 b0 GO, b3 FAIL, b4 FAILDEVID, b6 request, b7
//     grant (given while requested); it reaches the SFP register 194 bits
//     1-3 name; the proxy memory answers at 0x58 while register 0 bit 0 is
//     set and the loader's window is not chosen.
// Faults: the proxy engine failing; the kit's NACK and short on the window
// (0x59) and on the module.
#include "simhw/modules/vx520_hlrq4r.h"

#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"
#include "simhw/modules/two_slot_sfp.h"

#include "libhearth/byteorder.h"
#include "simhw/model_json.h"
#include "simhw/slots.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr uint32_t REGS = 256;
constexpr uint32_t REG_ACTIVE = 0;
constexpr uint8_t PATH_OPEN = 0x01;
constexpr uint32_t REG_DIP = 1;
constexpr uint8_t DIP_LIN = 0x01, DIP_UNMANAGED = 0x02, DIP_LOOPBACK = 0x04;
constexpr uint32_t REG_SELECT = 5;
constexpr uint8_t LOADER_WINDOW = 0x70;
constexpr uint8_t COUNTER_PAGE_FIRST = 208;
constexpr uint32_t REG_CHANGED = 8;
constexpr uint8_t ST_PRESENT = 0x01, ST_SD = 0x08, ST_TX_FAIL = 0x10, ST_ENABLED = 0x20;
constexpr uint8_t ST_KEPT = 0x84;           // loopback and LIN, as written
constexpr uint32_t REG_ENABLE = 72;
constexpr uint32_t REG_COUNTER_RESET = 80;
constexpr uint32_t REG_TRUNK_SELECT = 94;
constexpr uint8_t SELECT_MASK = 0x07, SELECT_TRUNK2 = 5;
constexpr uint32_t REG_TRUNK_ACTIVE = 95;
constexpr uint8_t ACTIVE_TRUNK2 = 0x20;
constexpr uint32_t REG_PE_SFP = 194;
constexpr uint8_t PE_SFP_MASK = 0x0E;
constexpr int PE_SFP_SHIFT = 1;
constexpr uint32_t REG_PE_DEVID = 195, REG_PE_OFFSET = 196, REG_PE_SIZE = 197, REG_PE = 198;
constexpr uint8_t PE_GO = 0x01, PE_BUSY = 0x02, PE_FAIL = 0x08, PE_FAILDEVID = 0x10, PE_REQ = 0x40, PE_GNT = 0x80;
constexpr uint32_t REG_VERSION = 255;
constexpr uint32_t PEM_ADDR = 0x58, PEM_SIZE = 256;
constexpr uint32_t LOADER_BUSY_POLLS = 1;

constexpr uint32_t status_reg[SIM_HLRQ4R_PORTS] = {28, 29, 24, 25, 26, 27};
constexpr uint32_t port_bit[SIM_HLRQ4R_PORTS] = {4, 5, 0, 1, 2, 3};
constexpr int sfp_of_port[SIM_HLRQ4R_PORTS] = {4, 5, 0, 1, 2, 3};
constexpr uint32_t FIRST_ACCESS = 3;
constexpr int WORDS_B = 128, WORD_B_FIRST = 32;

// The port (from 1) whose status register this is, or 0.
uint32_t port_of_status(uint32_t reg)
{
    for (uint32_t p = 0; p < SIM_HLRQ4R_PORTS; p++)
        if (status_reg[p] == reg)
            return p + 1;
    return 0;
}

// The access port's counter page a selector names (0-3), or -1.
int counter_page(uint8_t selector)
{
    int k = selector - COUNTER_PAGE_FIRST;
    return k >= 0 && k < static_cast<int>(SIM_HLRQ4R_ACCESS) ? k : -1;
}

bool read_only(uint32_t reg)
{
    return reg == REG_DIP || reg == REG_TRUNK_ACTIVE || reg == REG_VERSION;
}

struct sim_vx520_hlrq4r : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_hlrq4r_block> block = std::make_shared<sim_hlrq4r_block>();

    explicit sim_vx520_hlrq4r(const sim_module_desc &d) : desc(d)
    {
        desc.params["pe"] = 1;
        auto param = [&d](const char *name) { return d.params.at(name); };
        std::vector<uint8_t> &r = block->regs;
        r[REG_DIP] = static_cast<uint8_t>((param("lin") ? DIP_LIN : 0) | (param("managed") ? 0 : DIP_UNMANAGED) |
                                          (param("loopback") ? DIP_LOOPBACK : 0));
        r[REG_VERSION] = static_cast<uint8_t>(param("version"));
        sim_cages_fill(block->cages, d.pluggables);
    }

    void place(void) override
    {
        sim_altera_place(slot, desc, block);
        auto b = block;
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        sim_place(bus, PEM_ADDR, {block->pem, "pem", slot, [b] { return b->engine_active(); }});
        sim_two_slot_window_place(
            slot, [b](const sim_xfer &x, uint8_t *out) { return b->window_read(x, out); },
            [b] { return b->window_selected(); });
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(block->cages, port, p, error);
    }

    // {"action": "flash"}: the digests of the images the flash holds (0-3,
    // empty for none), the image the last reboot ran (-1 none) and the
    // version the module shows.
    int request(const std::string &text, std::string *reply, std::string *error) override
    {
        if (sim_json_read(text).text("action") != "flash") {
            *error = "module: unknown action (flash)";
            return -1;
        }
        std::vector<std::string> images;
        for (int i = 0; i < 4; i++) {
            std::vector<uint8_t> bytes = block->image(i);
            images.push_back(sim_json_text(bytes.empty() ? "" : sim_md5_text(bytes.data(), bytes.size())));
        }
        *reply = sim_json_object({{"images", sim_json_array(images)},
                                  {"loaded", sim_json_number(block->loaded)},
                                  {"version", sim_json_number(block->regs[REG_VERSION])}});
        return 0;
    }
};

}  // namespace

sim_hlrq4r_block::sim_hlrq4r_block()
    : sim_altera_block(LOADER_BUSY_POLLS), pem(std::make_shared<sim_memory>(PEM_SIZE, 1, 0, true))
{
    regs.resize(REGS, 0);
    std::fill(std::begin(image_version), std::end(image_version), -1);
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

void sim_hlrq4r_block::set_word(uint32_t port, int n, uint32_t v)
{
    if (port < FIRST_ACCESS || port > SIM_HLRQ4R_PORTS)
        return;
    uint8_t *page = counters[port - FIRST_ACCESS].data();
    int at = n < WORD_B_FIRST ? 4 * n : WORDS_B + 4 * (n - WORD_B_FIRST);
    if (at >= 0 && at + 4 <= static_cast<int>(SIM_HLRQ4R_PAGE_SIZE))
        put_be32(page + at, v);
}

void sim_hlrq4r_block::set_byte(uint32_t port, int at, uint8_t v)
{
    if (port >= FIRST_ACCESS && port <= SIM_HLRQ4R_PORTS && at >= 0 && at < static_cast<int>(SIM_HLRQ4R_PAGE_SIZE))
        counters[port - FIRST_ACCESS][at] = v;
}

sim_cage *sim_hlrq4r_block::cage_of_sfp(int n)
{
    for (uint32_t p = 0; p < SIM_HLRQ4R_PORTS; p++)
        if (sfp_of_port[p] == n)
            return cages[p].get();
    return nullptr;
}

bool sim_hlrq4r_block::engine_active(void) const
{
    return powered && (regs[REG_ACTIVE] & PATH_OPEN) && regs[REG_SELECT] != LOADER_WINDOW;
}

bool sim_hlrq4r_block::eeprom_quiet(void) const
{
    bool a2 = false;
    return sim_two_slot_sfp_of(regs[REG_SELECT], &a2) >= 0 || counter_page(regs[REG_SELECT]) >= 0;
}

bool sim_hlrq4r_block::window_selected(void) const
{
    return powered && (regs[REG_ACTIVE] & PATH_OPEN) && eeprom_quiet();
}

int sim_hlrq4r_block::window_read(const sim_xfer &x, uint8_t *out)
{
    int k = counter_page(regs[REG_SELECT]);
    if (k >= 0) {
        uint32_t at = x.offset < 0 ? 0 : static_cast<uint32_t>(x.offset);
        if (!sim_span_inside(at, x.len, SIM_HLRQ4R_PAGE_SIZE))
            return -1;
        for (uint32_t i = 0; i < x.len; i++)
            out[i] = counters[k][at + i];
        return static_cast<int>(x.len);
    }
    bool a2 = false;
    int n = sim_two_slot_sfp_of(regs[REG_SELECT], &a2);
    return sim_two_slot_page_read(cage_of_sfp(n), a2, x, out);
}

int sim_hlrq4r_block::write(const sim_xfer &x, const uint8_t *in)
{
    bool go = sim_written_bit(x, in, regs.size(), REG_PE, PE_GO);
    int n = sim_altera_block::write(x, in);
    if (n > 0 && go)
        pe_go();
    return n;
}

uint8_t sim_hlrq4r_block::read_reg(uint32_t reg)
{
    if (uint32_t p = port_of_status(reg)) {
        const sim_cage &c = *cages[p - 1];
        uint8_t v = static_cast<uint8_t>(regs[reg] & ST_KEPT);
        if ((regs[REG_ENABLE] >> port_bit[p - 1]) & 1)
            v |= ST_ENABLED;
        if (c.pluggable)
            v |= ST_PRESENT | ST_SD | (c.tx_fail ? ST_TX_FAIL : 0);
        return v;
    }
    switch (reg) {
    case REG_CHANGED: {
        uint8_t v = 0;
        for (uint32_t p = 0; p < SIM_HLRQ4R_PORTS; p++)
            if (cages[p]->changed)
                v |= static_cast<uint8_t>(1u << port_bit[p]);
        return v;
    }
    case REG_COUNTER_RESET:
        return 0;
    case REG_TRUNK_ACTIVE:
        return (regs[REG_TRUNK_SELECT] & SELECT_MASK) == SELECT_TRUNK2 ? ACTIVE_TRUNK2 : 0;
    case REG_PE: {
        uint8_t v = regs[reg] & (PE_REQ | PE_FAIL | PE_FAILDEVID);
        return v & PE_REQ ? static_cast<uint8_t>(v | PE_GNT) : v;
    }
    default:
        return sim_altera_block::read_reg(reg);
    }
}

void sim_hlrq4r_block::write_reg(uint32_t reg, uint8_t value)
{
    if (read_only(reg))
        return;
    if (port_of_status(reg) != 0) {
        regs[reg] = static_cast<uint8_t>(value & ST_KEPT);
        return;
    }
    switch (reg) {
    case REG_CHANGED:
        for (uint32_t p = 0; p < SIM_HLRQ4R_PORTS; p++)
            if (value & (1u << port_bit[p]))
                cages[p]->changed = false;
        return;
    case REG_COUNTER_RESET:
        for (uint32_t p = FIRST_ACCESS; p <= SIM_HLRQ4R_PORTS; p++)
            if (value & (1u << port_bit[p - 1])) {
                counters[p - FIRST_ACCESS].fill(0);
                counter_resets[p - 1]++;
            }
        return;
    case REG_PE:
        regs[reg] = static_cast<uint8_t>((regs[reg] & ~PE_REQ) | (value & PE_REQ));
        return;
    default:
        sim_altera_block::write_reg(reg, value);
        return;
    }
}

void sim_hlrq4r_block::pe_go(void)
{
    pe_commands++;
    uint8_t &engine = regs[REG_PE];
    engine &= static_cast<uint8_t>(~(PE_FAIL | PE_FAILDEVID | PE_GO | PE_BUSY));
    if (pe_fail) {
        engine |= PE_FAIL;
        return;
    }
    int n = (regs[REG_PE_SFP] & PE_SFP_MASK) >> PE_SFP_SHIFT;
    sim_proxy_result r = sim_proxy_transfer(regs[REG_PE_DEVID], regs[REG_PE_OFFSET], regs[REG_PE_SIZE], *pem,
                                            cage_of_sfp(n));
    engine |= sim_proxy_status(r, PE_FAIL, PE_FAILDEVID);
}

void sim_hlrq4r_block::show_version(uint8_t version)
{
    regs[REG_VERSION] = version;
}

sim_hlrq4r_block *sim_hlrq4r_of(uint32_t slot)
{
    return sim_named_device<sim_hlrq4r_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_hlrq4r_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_hlrq4r>(d);
}
