// The carrier cards of the cross-connect chassis: the generic card (boards
// 386, 449, 679) and the card families beside it (simhw/modules/
// hd_lqd_sfp_slot.h lists the kinds).  A card's FPGA is the register block
// of its module on carrier 1, also the register file "slot N/fpga" that
// answers no transfer.  Register 1 the FPGA version; register 3 bit 6 the
// mark support (writable, or stuck at 0 with "mark_support" 0), bit 7 the
// mark; register 4 the card's channel switch: 1 its identification EEPROM
// at 0x56, 3 its ADC at 0x14 ("slot N/adc", two bytes high first), 8 + n
// the cage of port n + 1 (pluggables at 0x50/0x51 and 0x52/0x53).  Status
// registers 8 + p - 1 of a card with cages: bit 0 present, bit 1 signal
// detect (set by tests), bit 2 TX fail, bit 7 changed (cleared by a written
// 1), bits 3-5 as written, bit 6 the transmitter disabled, which the card
// does while bit 3 disables the port.  The page register (6, XFP 19) selects a page
// 0-9: registers 110/111 are the up time on page 0 and the down time on
// page 9 (time (n + 1) ms); pages 1-9 put 128 bytes of RAM at offsets
// 128-255.  The toggle register (5, XFP 18) bit 0 starts toggling: bit 2
// reads 1 until bit 0 is written 0 or the cycles of register 89 (0:
// endless) have run on the kit's clock.  With "loader" 1 (parallel) or 2
// (serial) the card's xfl loader answers at 0x22 of the hub channel while
// the carrier selects the card's slot.  Faults: "stuck_page" 1, the page
// register ignores writes (page 0 stays); a card power cycle (control
// channel) clears register 3.
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/model_json.h"
#include "simhw/modules/bcm5464.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/hd_lqd_proxy.h"
#include "simhw/modules/proxy_cages.h"
#include "simhw/modules/vsc8228.h"
#include "simhw/modules/vsc8664.h"
#include "simhw/modules/xfl_loader.h"
#include "simhw/modules/zbt.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <algorithm>
#include <memory>

namespace {

constexpr uint32_t CARD_REGS = 128;
constexpr uint32_t XFP_CARD_REGS = 129;
constexpr uint32_t QSFP_CARD_REGS = 127;
constexpr uint32_t REG_VERSION = 1;
constexpr uint32_t REG_MARK = 3;
constexpr uint8_t MARK_SUPPORT = 0x40;
constexpr uint8_t RJ45_WINDOW = 0x01;     // register 3: reads of 0-95 show the PHY status copy
constexpr uint32_t REG_CHANNEL = SIM_HD_LQD_REG_CHANNEL;
constexpr uint8_t CHANNEL_EEPROM = 1;
constexpr uint8_t CHANNEL_ADC = 3;
constexpr uint8_t CHANNEL_FIRST_CAGE = 8;
constexpr uint32_t REG_TOGGLE = 5, XFP_REG_TOGGLE = 18;
constexpr uint8_t TOGGLE_ACTION = 0x01, TOGGLE_STATE = 0x04;
constexpr uint32_t REG_PAGE = 6, XFP_REG_PAGE = 19;
constexpr uint32_t XFP_MR_REG_OUTPUT = 30;  // selects an output of the card's switch
constexpr uint32_t XFP_MR_REG_INPUT = 31;   // connects an input to it
constexpr uint32_t XFP_MR_READ_INPUT = 32;  // reads the input of the selected output
constexpr uint8_t XFP_MR_NO_INPUT = 8;
constexpr uint32_t RJ45_REG_POLLING = 44;
constexpr uint8_t RJ45_POLLING_ON = 3;
constexpr uint32_t RJ45_REG_PHY_CONTROL = 51;
constexpr uint32_t REG_CYCLES = 89;
constexpr uint32_t REG_TIME_LSB = 110, REG_TIME_MSB = 111;
constexpr uint32_t PAGE_DOWN = 9;
constexpr uint32_t REG_STATUS = 8;        // + port - 1
constexpr uint8_t STATUS_PRESENT = 0x01, STATUS_SD = 0x02, STATUS_TX_FAIL = 0x04, STATUS_CHANGED = 0x80;
constexpr uint8_t STATUS_DISABLE = 0x08, STATUS_TX_OFF = 0x40;
constexpr uint8_t STATUS_WRITABLE = 0x38;  // bits 3-5
constexpr uint32_t CARD_PORTS = 36;
constexpr uint32_t XFP_CAGES = 9, XFP_MR_CAGES = 8;
constexpr uint32_t BOARD_RJ45 = 387, BOARD_RJ45_450 = 450;  // BCM5464 PHYs behind the window
constexpr uint32_t BOARD_RJ45C = 583;                       // VSC8664 PHYs behind the window
constexpr uint32_t BOARD_10G_MR = 592;                      // EDC EEPROMs behind the proxy
constexpr uint32_t EEPROM_ADDR = 0x56;
constexpr uint32_t ADC_ADDR = 0x14;
constexpr uint32_t NAME_ADDR = 0x7A;      // the register file's name; it never answers
constexpr uint32_t CAGE_A0_ALIAS = 0x52, CAGE_A2_ALIAS = 0x53;
constexpr uint32_t SAS_REG_CDR_SELECT = 102;   // writing it starts a CDR access
constexpr uint32_t SAS_REG_CDR_DATA_IN = 103;
constexpr uint32_t REG_CDR_STATUS = 104;       // the status of a CDR access (SAS, VSC8228)
constexpr uint32_t PROXY_OF_BOARD = 5;   // "proxy": the board's own
constexpr uint32_t IC_CDR_ADDR = 0x24;
constexpr uint32_t IC_CDR_REGS = 128;
constexpr uint32_t IC_CDR_SELECT_OFFSET = 10;  // register 1 = port + 10

// The proxy of a board: by board id, revision 101-200 of board 449.
sim_proxy_kind card_proxy_kind(uint32_t board_id, uint32_t revision)
{
    switch (board_id) {
    case 449:
        return revision >= 101 && revision <= 200 ? sim_proxy_kind::sfp : sim_proxy_kind::none;
    case 451:
    case 555:
        return sim_proxy_kind::xfp;
    case 565:
    case 592:
        return sim_proxy_kind::sfp;
    case 673:
        return sim_proxy_kind::qsfp;
    case 679:
        return sim_proxy_kind::ic;
    default:
        return sim_proxy_kind::none;
    }
}

// The 449 card has no CDRs but the same access engine.
bool card_has_cdr(uint32_t board_id)
{
    return board_id == 448 || board_id == 544 || board_id == 449;
}

sim_hd_lqd_card_kind kind_of_board(uint32_t board_id)
{
    switch (board_id) {
    case 387: case 450: case 583:
        return sim_hd_lqd_card_kind::rj45;
    case 451:
        return sim_hd_lqd_card_kind::xfp;
    case 555:
        return sim_hd_lqd_card_kind::xfp_mr;
    case 622:
        return sim_hd_lqd_card_kind::sas;
    case 673:
        return sim_hd_lqd_card_kind::qsfp;
    default:
        return sim_hd_lqd_card_kind::sfp;
    }
}

uint32_t regs_of(sim_hd_lqd_card_kind k)
{
    if (k == sim_hd_lqd_card_kind::xfp || k == sim_hd_lqd_card_kind::xfp_mr)
        return XFP_CARD_REGS;
    return k == sim_hd_lqd_card_kind::qsfp ? QSFP_CARD_REGS : CARD_REGS;
}

uint32_t cages_of(sim_hd_lqd_card_kind k)
{
    switch (k) {
    case sim_hd_lqd_card_kind::rj45:
        return 0;
    case sim_hd_lqd_card_kind::xfp:
        return XFP_CAGES;
    case sim_hd_lqd_card_kind::xfp_mr:
        return XFP_MR_CAGES;
    default:
        return CARD_PORTS;
    }
}

bool xfp_kind(sim_hd_lqd_card_kind k)
{
    return k == sim_hd_lqd_card_kind::xfp || k == sim_hd_lqd_card_kind::xfp_mr;
}

}  // namespace

// ---- the card FPGA ----------------------------------------------------------------------------

sim_hd_lqd_card_fpga::sim_hd_lqd_card_fpga(sim_hd_lqd_card_kind k)
    : sim_memory(regs_of(k), 1, 0, false), kind(k), regs(regs_of(k)),
      reg_toggle(xfp_kind(k) ? XFP_REG_TOGGLE : REG_TOGGLE), reg_page(xfp_kind(k) ? XFP_REG_PAGE : REG_PAGE)
{
    std::fill(bytes.begin(), bytes.end(), 0);
    std::fill(std::begin(switch_input), std::end(switch_input), XFP_MR_NO_INPUT);
    for (uint32_t n = 0; n < cages_of(k); n++)
        cages.push_back(std::make_shared<sim_cage>());
    if (k == sim_hd_lqd_card_kind::sas)
        cdrs = std::make_shared<sim_hd_lqd_sas_cdrs>();
}

uint32_t sim_hd_lqd_card_fpga::ram_page(void) const
{
    return bytes[reg_page] < SIM_HD_LQD_RAM_PAGES ? bytes[reg_page] : 0;
}

bool sim_hd_lqd_card_fpga::phy_polling(void) const
{
    return bytes[RJ45_REG_POLLING] == RJ45_POLLING_ON;
}

// The byte behind one offset: a register, a paged time register, RAM or
// the PHY status copy.
uint8_t *sim_hd_lqd_card_fpga::at(uint32_t offset, bool write)
{
    if (kind == sim_hd_lqd_card_kind::rj45 && !write && (bytes[REG_MARK] & RJ45_WINDOW) &&
        offset < SIM_HD_LQD_PHY_PAGE)
        return &phy_page[offset];
    if (offset >= CARD_REGS && ram_page() == 0 && proxy.edc && proxy.edc->short_window)
        return nullptr;
    if (offset >= CARD_REGS && ram_page() == 0 && proxy.kind != sim_proxy_kind::none)
        return offset - CARD_REGS < SIM_PROXY_WINDOW ? &proxy.window[offset - CARD_REGS] : nullptr;
    if (offset < regs && (offset < CARD_REGS || ram_page() == 0)) {
        if (ram_page() == PAGE_DOWN && (offset == REG_TIME_LSB || offset == REG_TIME_MSB))
            return &down_time[offset - REG_TIME_LSB];
        return &bytes[offset];
    }
    if (offset >= CARD_REGS && ram_page() >= 1 && offset - CARD_REGS < SIM_HD_LQD_RAM_BYTES)
        return &ram[ram_page()][offset - CARD_REGS];
    return nullptr;
}

int sim_hd_lqd_card_fpga::read(const sim_xfer &x, uint8_t *out)
{
    refresh_status();
    if (x.offset < 0)
        return sim_memory::read(x, out);
    for (uint32_t i = 0; i < x.len; i++) {
        const uint32_t offset = static_cast<uint32_t>(x.offset) + i;
        if (kind == sim_hd_lqd_card_kind::xfp_mr && offset == XFP_MR_READ_INPUT) {
            const uint8_t o = bytes[XFP_MR_REG_OUTPUT];
            out[i] = o < SIM_HD_LQD_SWITCH_PORTS ? switch_input[o] : XFP_MR_NO_INPUT;
            continue;
        }
        if (cdrs && (offset == SAS_REG_CDR_DATA_IN || offset == REG_CDR_STATUS)) {
            const int v = cdrs->read(offset, bytes.data());
            if (v < 0)
                return -1;
            out[i] = static_cast<uint8_t>(v);
            continue;
        }
        uint8_t *b = at(offset, false);
        if (!b)
            return -1;
        out[i] = *b;
    }
    // Only a read of the register itself is the master's status read,
    // not the driver's read of the whole image.
    const uint32_t first = static_cast<uint32_t>(x.offset);
    if (x.len && proxy.kind != sim_proxy_kind::none) {
        if (first == proxy.status_reg())
            out[0] = proxy.read_status();
        else if (first >= CARD_REGS && ram_page() == 0)
            proxy.window_read();
    }
    if (x.len && cdr && first == REG_CDR_STATUS)
        out[0] = cdr->status();
    if (phy)
        phy->read_done(*this, static_cast<uint32_t>(x.offset), x.len);
    return static_cast<int>(x.len);
}

int sim_hd_lqd_card_fpga::write(const sim_xfer &x, const uint8_t *in)
{
    if (x.offset < 0)
        return sim_memory::write(x, in);
    refresh_status();
    for (uint32_t i = 0; i < x.len; i++) {
        const uint32_t offset = static_cast<uint32_t>(x.offset) + i;
        uint8_t *b = at(offset, true);
        if (!b)
            return -1;
        if (b != &bytes[offset]) {
            *b = in[i];
            continue;
        }
        write_register(offset, in[i]);
        if (cdrs && offset == SAS_REG_CDR_SELECT)
            cdrs->start(bytes.data());
        if (kind == sim_hd_lqd_card_kind::rj45 && offset == RJ45_REG_PHY_CONTROL && phy &&
            phy->access(*this, in[i]) != 0)
            return -1;
    }
    refresh_status();
    return static_cast<int>(x.len);
}

void sim_hd_lqd_card_fpga::write_register(uint32_t reg, uint8_t v)
{
    if (reg == reg_page && stuck_page)
        return;
    if (reg == REG_MARK && !mark_support)
        v = static_cast<uint8_t>(v & ~MARK_SUPPORT);
    if (reg == reg_toggle) {
        bool start = (v & TOGGLE_ACTION) && !(bytes[reg] & TOGGLE_ACTION);
        if (start) {
            toggling = true;
            toggle_start = sim_clock_ms();
        } else if (!(v & TOGGLE_ACTION)) {
            toggling = false;
        }
        v = static_cast<uint8_t>(v & ~TOGGLE_STATE);
    }
    if (reg >= REG_STATUS && reg - REG_STATUS < cages.size()) {
        if (v & STATUS_CHANGED)
            cages[reg - REG_STATUS]->changed = false;
        v = static_cast<uint8_t>((bytes[reg] & ~STATUS_WRITABLE) | (v & STATUS_WRITABLE));
    }
    if (kind == sim_hd_lqd_card_kind::xfp_mr && reg == XFP_MR_REG_INPUT &&
        bytes[XFP_MR_REG_OUTPUT] < SIM_HD_LQD_SWITCH_PORTS)
        switch_input[bytes[XFP_MR_REG_OUTPUT]] = v;
    bytes[reg] = v;
    proxy.written(bytes.data(), reg);
    if (cdr)
        cdr->written(bytes.data(), reg);
    if (phys)
        phys->written(bytes.data(), reg);
}

// The cage bits of the status registers follow the cages (signal detect
// is what the test set in the image), the transmitter the port's disable;
// the toggle state follows the run.
void sim_hd_lqd_card_fpga::refresh_status(void)
{
    for (uint32_t p = 0; p < cages.size(); p++) {
        const sim_cage &c = *cages[p];
        uint8_t &r = bytes[REG_STATUS + p];
        r = static_cast<uint8_t>((r & (STATUS_WRITABLE | STATUS_SD)) | (c.pluggable ? STATUS_PRESENT : 0) |
                                 (c.tx_fail ? STATUS_TX_FAIL : 0) | (c.changed ? STATUS_CHANGED : 0) |
                                 ((r & STATUS_DISABLE) ? STATUS_TX_OFF : 0));
    }
    if (toggling && bytes[REG_CYCLES]) {
        uint64_t up = (bytes[REG_TIME_MSB] * 256u + bytes[REG_TIME_LSB]) + 1u;
        uint64_t down = (down_time[1] * 256u + down_time[0]) + 1u;
        if (sim_clock_ms() - toggle_start >= bytes[REG_CYCLES] * (up + down))
            toggling = false;
    }
    bytes[reg_toggle] = static_cast<uint8_t>((bytes[reg_toggle] & ~TOGGLE_STATE) | (toggling ? TOGGLE_STATE : 0));
}

void sim_hd_lqd_card_fpga::power_cycle(void)
{
    bytes[REG_MARK] = 0;
}

std::shared_ptr<sim_hd_lqd_card_fpga> sim_hd_lqd_card_of_slot(uint32_t slot)
{
    sim_named n{};
    if (!sim_find_named("slot " + std::to_string(slot) + "/fpga", &n) || !n.placement)
        return nullptr;
    return std::dynamic_pointer_cast<sim_hd_lqd_card_fpga>(n.placement->device);
}

namespace {

// The ADC: a two-byte read without offset.
struct sim_card_adc : sim_memory {
    sim_card_adc() : sim_memory(2, 1, 0, true) { bytes = {0, 0}; }
};

struct sim_hd_lqd_card : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_hd_lqd_card_fpga> fpga;
    std::shared_ptr<sim_xfl_loader> loader;

    explicit sim_hd_lqd_card(const sim_module_desc &d)
        : desc(d), fpga(std::make_shared<sim_hd_lqd_card_fpga>(kind_of_board(d.board_id)))
    {
        fpga->bytes[REG_VERSION] = static_cast<uint8_t>(d.params.at("fpga_version"));
        fpga->mark_support = d.params.at("mark_support") != 0;
        fpga->stuck_page = d.params.at("stuck_page") != 0;
        if (uint32_t type = d.params.at("loader"))
            loader = sim_xfl_loader_new(type == 2 ? SIM_XFL_SERIAL : SIM_XFL_PARALLEL, false);
        const uint32_t kind = d.params.at("proxy");
        fpga->proxy.kind =
            kind == PROXY_OF_BOARD ? card_proxy_kind(d.board_id, d.revision) : static_cast<sim_proxy_kind>(kind);
        fpga->proxy.busy_reads = d.params.at("proxy_busy_reads");
        if (d.board_id == BOARD_10G_MR && fpga->proxy.kind != sim_proxy_kind::none && d.params.at("edc")) {
            fpga->proxy.edc = std::make_shared<sim_hd_lqd_edc>();
            fpga->proxy.edc->busy_reads = d.params.at("edc_busy_reads");
        }
        std::weak_ptr<sim_hd_lqd_card_fpga> w = fpga;
        fpga->proxy.cage_of = [w](uint32_t port) -> sim_cage * {
            auto f = w.lock();
            return f && port >= 1 && port <= f->cages.size() ? f->cages[port - 1].get() : nullptr;
        };
        if (card_has_cdr(d.board_id) || d.params.at("cdr")) {
            fpga->cdr = std::make_unique<sim_vsc8228>();
            fpga->cdr->busy_reads = d.params.at("cdr_busy_reads");
        }
        if (d.board_id == 543 || d.params.at("phys"))
            fpga->phys = std::make_unique<sim_bcm5464_window>();
        for (const sim_pluggable_desc &p : d.pluggables) {
            std::string error;
            if (p.port >= 1 && p.port <= fpga->cages.size())
                fpga->cages[p.port - 1]->change(&p, false, &error);
        }
        if (d.board_id == BOARD_RJ45 || d.board_id == BOARD_RJ45_450)
            sim_bcm5464_attach(fpga);
        else if (d.board_id == BOARD_RJ45C)
            sim_vsc8664_attach(fpga);
    }

    ~sim_hd_lqd_card() override { sim_zbt_detach(slot, fpga); }

    void place(void) override
    {
        sim_bus *channel = sim_zbt_attach(slot, fpga);
        if (!channel)
            return;  // not in a zbt chassis
        if (fpga->cdr)
            fpga->cdr->slot = slot;
        auto f = fpga;
        auto on = [f](uint8_t ch) { return [f, ch] { return f->bytes[REG_CHANNEL] == ch; }; };
        auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
        eeprom->bytes = desc.eeprom;
        eeprom->bytes.resize(SIM_EEPROM_SIZE, 0xFF);
        sim_place(channel, EEPROM_ADDR, {eeprom, "eeprom", slot, on(CHANNEL_EEPROM)});
        sim_place(channel, ADC_ADDR, {std::make_shared<sim_card_adc>(), "adc", slot, on(CHANNEL_ADC)});
        sim_place(channel, NAME_ADDR, {fpga, "fpga", slot, [] { return false; }});
        if (loader)
            sim_xfl_place(channel, loader, slot, sim_zbt_selects(slot));
        const bool ic = fpga->proxy.kind == sim_proxy_kind::ic;
        for (uint32_t i = 0; i < fpga->cages.size() && ic; i++) {
            const uint8_t select = static_cast<uint8_t>(i + 1 + IC_CDR_SELECT_OFFSET);
            auto module = sim_zbt_selects(slot);
            sim_place(channel, IC_CDR_ADDR,
                      {sim_regfile(IC_CDR_REGS), "cdr" + std::to_string(i + 1), slot,
                       [f, select, module] { return f->bytes[REG_VERSION] == select && module(); }});
        }
        // Behind a proxy the cages are the card's alone (the IC card's are
        // on its channel switch as well).
        for (uint32_t i = 0; i < fpga->cages.size() && (fpga->proxy.kind == sim_proxy_kind::none || ic); i++)
            sim_cage_place(channel, slot, "cage" + std::to_string(i + 1), fpga->cages[i], {SIM_PLUG_A0, CAGE_A0_ALIAS},
                           {SIM_PLUG_A2, CAGE_A2_ALIAS}, on(static_cast<uint8_t>(CHANNEL_FIRST_CAGE + i)));
    }

    int power_cycle(std::string *) override
    {
        fpga->power_cycle();
        return 0;
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(fpga->cages, port, p, error, "the card");
    }

    // {"action": "flash", "offset": n, "len": n}: the digest of that
    // stretch of the loader's flash.
    int request(const std::string &text, std::string *reply, std::string *error) override
    {
        const sim_json_request req = sim_json_read(text);
        uint64_t offset = 0, len = 0;
        const bool asked = req.text("action") == "flash" && req.unsigned_number("offset", &offset) &&
                           req.unsigned_number("len", &len);
        if (!loader || !asked) {
            *error = "module: unknown action (flash offset= len=, on a card with a loader)";
            return -1;
        }
        if (offset > loader->flash.size() || len > loader->flash.size() - offset) {
            *error = "module: beyond the flash";
            return -1;
        }
        *reply = sim_json_object({{"md5", sim_json_text(sim_md5_text(loader->flash.data() + offset, len))}});
        return 0;
    }
};

}  // namespace

std::unique_ptr<sim_module> sim_hd_lqd_card_create(const sim_module_desc &d)
{
    return std::make_unique<sim_hd_lqd_card>(d);
}

namespace {

sim_hd_lqd_card *hd_lqd_card_in(uint32_t slot)
{
    return dynamic_cast<sim_hd_lqd_card *>(sim_slot_module(slot));
}

}  // namespace

sim_hd_lqd_proxy *sim_hd_lqd_card_proxy(uint32_t slot)
{
    sim_hd_lqd_card *card = hd_lqd_card_in(slot);
    return card && card->fpga->proxy.kind != sim_proxy_kind::none ? &card->fpga->proxy : nullptr;
}

sim_bcm5464_window *sim_hd_lqd_card_phys(uint32_t slot)
{
    sim_hd_lqd_card *card = hd_lqd_card_in(slot);
    return card ? card->fpga->phys.get() : nullptr;
}

sim_vsc8228 *sim_hd_lqd_card_cdr(uint32_t slot)
{
    sim_hd_lqd_card *card = hd_lqd_card_in(slot);
    return card ? card->fpga->cdr.get() : nullptr;
}
