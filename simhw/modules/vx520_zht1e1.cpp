// Model of the T1/E1 fibre extender (board id 662), written from what the
// module does:
//   - its FPGA is the s3an block (EEPROM at 0x54, loader window at 0x58)
//     with a 256-register file; the registers of the block itself (0-5)
//     and of the loader (149-161) stay the block's;
//   - DIP switches (199-201) and status registers are read only from the
//     bus; the control channel sets them ("slot N/regs");
//   - the module applies its controls: a line port's 28/29 bit 5 shows in
//     26/27 bit 5 and 72 bits 2/3, the line settings 208-211 in 212-215
//     (the pattern checker's error bit 213/215.7 kept), a fibre port's
//     202/204 bits 0 and 2 in 203/205, LIN (197.1) in 198.1, the mark
//     251.7 in 250.7; a rising counter clear (197.2) zeroes the counter
//     page; the cages' presence and TX fault show in 24/25 bits 0 and 4;
//   - the CO/CPE pairing (fibre_extender.h): the selector on its own
//     device, device 0x59, the far end behind port 2, the guard words.
// Parameters: "cpe" (199.6, the switch reads inverted), "e1" (199.1),
// "ami" (199.2), "lin" (199.3), "managed" (199.0); "far" (0 none, 1 a CPE,
// 2 a CO) behind port 2, with its trunk up.  Knobs are the registers and
// the pairing's verbs (trunk, signal, RM OK, power fail).
#include "simhw/modules/vx520_zht1e1.h"

#include "simhw/model_json.h"
#include "simhw/modules/catalogue.h"
#include "simhw/slots.h"

#include <iterator>

namespace {

constexpr uint32_t REG_BLOCK_END = 6;          // 0-5: the asbt block's own
constexpr uint32_t REG_LOADER_FIRST = 149, REG_LOADER_LAST = 161;
constexpr uint32_t REG_FIBRE2 = 24, REG_FIBRE3 = 25;
constexpr uint8_t FIBRE_PRESENT = 0x01, FIBRE_TX_FAIL = 0x10;
constexpr uint32_t REG_LINE1 = 26, REG_LINE4 = 27;
constexpr uint32_t REG_LINE1_CTL = 28, REG_LINE4_CTL = 29;
constexpr uint8_t LINE_TXDIS = 0x20;
constexpr uint32_t REG_TXDIS = 72;
constexpr int TXDIS_LINE1_BIT = 2, TXDIS_LINE4_BIT = 3;
constexpr uint32_t REG_SLOT_CTL = 197, REG_SLOT_ST = 198;
constexpr uint8_t SLOT_LIN = 0x02, SLOT_COUNTER_CLEAR = 0x04;
constexpr uint32_t REG_DIP1 = 199, REG_DIP2 = 200, REG_DIP3 = 201;
constexpr uint32_t REG_VERSION = 255;  // the running FPGA image's
constexpr uint8_t DIP1_MANAGED = 0x01, DIP1_E1 = 0x02, DIP1_AMI = 0x04, DIP1_LIN = 0x08, DIP1_CO = 0x40;
constexpr uint32_t REG_FIBRE2_CTL = 202, REG_FIBRE3_CTL = 204;
constexpr uint8_t FIBRE_CTL_SHOWN = 0x05;      // tx disable and loopback
constexpr uint32_t REG_REMOTE = 207;
constexpr uint32_t REG_LINE1_A = 208, REG_LINE1_B = 209, REG_LINE4_A = 210, REG_LINE4_B = 211;
constexpr uint32_t LINE_STATUS = 4;            // 212-215 show 208-211
constexpr uint8_t LINE_B_SHOWN = 0x3F, LINE_PRBS_ERROR = 0x80;
constexpr uint32_t REG_MARK_ST = 250, REG_MARK = 251;
constexpr uint8_t MARK_BIT = 0x80;
constexpr uint32_t COUNTERS_AT = 24, COUNTERS_SIZE = 8;  // the counter page's two counters
constexpr uint32_t FAR_CO = 2;                 // the far unit's kind; 1 is a CPE
// The far unit's registers the bus cannot write: status and switches.
constexpr uint32_t FAR_FIXED[] = {24, 25, 26, 27, 72, 136, 137, 198, 199, 200, 201, 203, 205, 207,
                                  212, 213, 214, 215, 250, 255};
// The far unit applies its controls as this module does (below).
constexpr sim_fx_mirror FAR_MIRRORS[] = {
    {28, 26, 0x20}, {29, 27, 0x20}, {28, REG_TXDIS, LINE_TXDIS, 1u << TXDIS_LINE1_BIT},
    {29, REG_TXDIS, LINE_TXDIS, 1u << TXDIS_LINE4_BIT}, {197, 198, 0x02}, {202, 203, 0x05}, {204, 205, 0x05},
    {208, 212, 0xFF}, {209, 213, 0x3F}, {210, 214, 0xFF}, {211, 215, 0x3F}, {251, 250, 0x80},
};

constexpr uint8_t FLASH_STATUS = 0x24;         // 264-byte pages
constexpr uint32_t LOADER_BUSY_POLLS = 1;

bool rising(uint8_t was, uint8_t now, uint8_t bit)
{
    return !(was & bit) && (now & bit);
}

struct sim_vx520_zht1e1 : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_zht1e1_block> block = std::make_shared<sim_zht1e1_block>();

    explicit sim_vx520_zht1e1(const sim_module_desc &d) : desc(d)
    {
        auto param = [&d](const char *name) { return d.params.at(name); };
        uint8_t line = static_cast<uint8_t>((param("e1") ? DIP1_E1 : 0) | (param("ami") ? DIP1_AMI : 0) |
                                            (param("lin") ? DIP1_LIN : 0));
        block->set_reg(REG_DIP1, static_cast<uint8_t>(line | (param("managed") ? DIP1_MANAGED : 0) |
                                                      (param("cpe") ? 0 : DIP1_CO)));
        for (const sim_pluggable_desc &p : d.pluggables) {
            std::string error;
            if (p.port == 2 || p.port == 3)
                block->pair->cages[p.port - 2]->change(&p, false, &error);
        }
        uint32_t far = param("far");
        if (far) {
            auto f = std::make_shared<sim_fx_far>();
            for (uint32_t r : FAR_FIXED)
                f->fixed[r] = true;
            f->mirrors.assign(std::begin(FAR_MIRRORS), std::end(FAR_MIRRORS));
            f->regs->bytes[REG_DIP1] = static_cast<uint8_t>(line | DIP1_MANAGED | (far == FAR_CO ? DIP1_CO : 0));
            f->eeprom = sim_chassis_eeprom(d.board_id, d.revision);
            f->eeprom.resize(SIM_FX_REGS, 0xFF);
            block->pair->far[0] = f;
            block->pair->trunk(2, true);
            block->pair->far_co(2, far == FAR_CO);
        }
    }

    void place(void) override
    {
        sim_s3an_place(slot, desc, block);
        sim_bus *bus = sim_target(TARGET_BACKPLANE);
        // The register file answers through the block; placed under its
        // name for the control channel only.
        sim_place(bus, sim_slot_controller(slot), {block->file, "regs", slot, [] { return false; }});
        sim_fx_place(slot, block->pair);
    }

    // {"action": "flash"}: the digests of the images in the FPGA's flash
    // slots and the slot it booted last (-1 none).
    int request(const std::string &text, std::string *reply, std::string *error) override
    {
        if (sim_json_read(text).text("action") != "flash") {
            *error = "module: unknown action (flash)";
            return -1;
        }
        *reply = sim_json_object(
            {{"images", sim_json_array({sim_json_text(block->image_digest(0)), sim_json_text(block->image_digest(1))})},
             {"loaded", sim_json_number(block->loaded)}});
        return 0;
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (port != 2 && port != 3) {
            *error = "the T1/E1 fibre extender has cages in ports 2 and 3 only";
            return -1;
        }
        if (block->pair->cages[port - 2]->change(p, false, error) != 0) {
            *error = "cage " + std::to_string(port) + (p ? " is full" : " is empty");
            return -1;
        }
        return 0;
    }
};

bool zht1e1_owns(uint32_t reg)
{
    return reg >= REG_BLOCK_END && reg < SIM_FX_REGS && !(reg >= REG_LOADER_FIRST && reg <= REG_LOADER_LAST);
}

}  // namespace

sim_zht1e1_block::sim_zht1e1_block()
    : sim_s3an_block(FLASH_STATUS, true, LOADER_BUSY_POLLS), file(sim_regfile(SIM_FX_REGS)),
      pair(std::make_shared<sim_fx_pair>(file))
{
    regs.resize(SIM_FX_REGS, 0);
    std::fill(file->bytes.begin(), file->bytes.end(), 0);
}

void sim_zht1e1_block::set_bit(uint32_t n, int bit, bool on)
{
    uint8_t mask = static_cast<uint8_t>(1u << bit);
    file->bytes[n] = static_cast<uint8_t>(on ? file->bytes[n] | mask : file->bytes[n] & ~mask);
}

int sim_zht1e1_block::write(const sim_xfer &x, const uint8_t *in)
{
    if (answers() && x.offset == -1 && pair->selector_write(x.len, in))
        return static_cast<int>(x.len);
    if (answers() && guard.take(x.offset, x.len, in))
        return static_cast<int>(x.len);
    return sim_s3an_block::write(x, in);
}

uint8_t sim_zht1e1_block::read_reg(uint32_t reg)
{
    if (!zht1e1_owns(reg))
        return sim_s3an_block::read_reg(reg);
    uint8_t v = file->bytes[reg];
    if (reg == REG_FIBRE2 || reg == REG_FIBRE3) {
        const sim_cage &c = *pair->cages[reg - REG_FIBRE2];
        v = static_cast<uint8_t>(v & ~(FIBRE_PRESENT | FIBRE_TX_FAIL));
        if (c.pluggable)
            v |= FIBRE_PRESENT;
        if (c.tx_fail)
            v |= FIBRE_TX_FAIL;
    }
    return v;
}

void sim_zht1e1_block::write_reg(uint32_t reg, uint8_t value)
{
    if (!zht1e1_owns(reg)) {
        sim_s3an_block::write_reg(reg, value);
        return;
    }
    std::vector<uint8_t> &f = file->bytes;
    switch (reg) {
    case REG_FIBRE2:
    case REG_FIBRE3:
    case REG_LINE1:
    case REG_LINE4:
    case REG_TXDIS:
    case REG_SLOT_ST:
    case REG_DIP1:
    case REG_DIP2:
    case REG_DIP3:
    case REG_REMOTE:
    case REG_MARK_ST:
    case REG_VERSION:
        return;  // status and switches: the module's own
    case REG_LINE1_CTL:
    case REG_LINE4_CTL: {
        f[reg] = value;
        uint32_t status = reg == REG_LINE1_CTL ? REG_LINE1 : REG_LINE4;
        f[status] = static_cast<uint8_t>((f[status] & ~LINE_TXDIS) | (value & LINE_TXDIS));
        set_bit(REG_TXDIS, reg == REG_LINE1_CTL ? TXDIS_LINE1_BIT : TXDIS_LINE4_BIT, value & LINE_TXDIS);
        return;
    }
    case REG_SLOT_CTL:
        if (rising(f[reg], value, SLOT_COUNTER_CLEAR))
            std::fill_n(pair->counters->bytes.begin() + COUNTERS_AT, COUNTERS_SIZE, 0);
        f[reg] = value;
        f[REG_SLOT_ST] = static_cast<uint8_t>((f[REG_SLOT_ST] & ~SLOT_LIN) | (value & SLOT_LIN));
        return;
    case REG_FIBRE2_CTL:
    case REG_FIBRE3_CTL:
        f[reg] = value;
        f[reg + 1] = static_cast<uint8_t>((f[reg + 1] & ~FIBRE_CTL_SHOWN) | (value & FIBRE_CTL_SHOWN));
        return;
    case REG_LINE1_A:
    case REG_LINE4_A:
        f[reg] = value;
        f[reg + LINE_STATUS] = value;
        return;
    case REG_LINE1_B:
    case REG_LINE4_B:
        f[reg] = value;
        f[reg + LINE_STATUS] =
            static_cast<uint8_t>((value & LINE_B_SHOWN) | (f[reg + LINE_STATUS] & LINE_PRBS_ERROR));
        return;
    case REG_MARK:
        f[reg] = value;
        f[REG_MARK_ST] = static_cast<uint8_t>((f[REG_MARK_ST] & ~MARK_BIT) | (value & MARK_BIT));
        return;
    default:
        f[reg] = value;
        return;
    }
}

void sim_zht1e1_block::show_version(uint8_t version)
{
    file->bytes[REG_VERSION] = version;
}

sim_zht1e1_block *sim_zht1e1_of(uint32_t slot)
{
    return sim_named_device<sim_zht1e1_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_zht1e1_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_zht1e1>(d);
}
