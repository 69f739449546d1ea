// The LQD box FPGA, its sensor and the cages, cross-point and CDR chips of
// its built-in card.
#include "simhw/modules/lqd.h"
#include "simhw/modules/proxy_cages.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t BOX_REGS = 128;
constexpr uint32_t BOX_CHANNEL = 4;
constexpr uint8_t CHANNEL_TEMP = 2;
constexpr uint8_t CHANNEL_FIRST_CAGE = 8;
constexpr int32_t TEMP_OFFSET = 5;
constexpr uint32_t BOX_STATUS = 8;          // + port - 1
constexpr uint8_t STATUS_PRESENT = 0x01;
constexpr uint8_t STATUS_WRITABLE = 0x28;   // bits 3 and 5
constexpr uint32_t TEMP_ADDR = 0x4a;
constexpr uint32_t BOX_NAME_ADDR = 0x78;    // the register file's name; it never answers
constexpr uint32_t CAGE_A0_ALIAS = 0x52, CAGE_A2_ALIAS = 0x53;
constexpr uint8_t DEFAULT_DEGREES = 30;
constexpr uint32_t CARD_SLOT = 2;

// The cross-point chip behind the box FPGA.
constexpr uint32_t BOX_XP_ADDRESS = 94;     // the chip register the next data byte goes to
constexpr uint32_t BOX_XP_DATA = 95;
constexpr uint32_t BOX_XP_CONTROL = 97;
constexpr uint8_t XP_RUN = 0x02;            // low: the chip is held in reset
constexpr uint32_t XP_CONNECTIONS = 128;    // output registers; 128 and up are per input
constexpr uint32_t XP_NAME_ADDR = BOX_NAME_ADDR + 1;
// The CDR chips of the boxes that have them: an address register shared by
// all chips (channel in bits 6-7, chip register in bits 0-5) and one data
// register per chip.
constexpr uint32_t BOX_CDR_ADDRESS = 98;
constexpr uint32_t BOX_CDR_DATA_FIRST = 99;  // + chip
constexpr uint32_t CDR_NAME_ADDR = XP_NAME_ADDR + 1;  // + chip

bool box_has_cdr(uint32_t board_id)
{
    return board_id == 317 || board_id == 351;
}

uint32_t box_ports(uint32_t board_id)
{
    return board_id == 275 || board_id == 317 ? 34 : 32;
}

struct sim_box_sensor : sim_memory {
    sim_box_sensor() : sim_memory(2, 1, 0, true) { bytes = {DEFAULT_DEGREES, 0}; }
};

struct sim_lqd_card : sim_module {
    std::shared_ptr<sim_lqd_box> box;
    sim_bus *channel;
    std::vector<sim_pluggable_desc> pluggables;

    // The box's register file and the chips behind it are named with the
    // card, whose ports they serve; none of them answers a bus transfer.
    void place(void) override
    {
        sim_place(channel, BOX_NAME_ADDR, {box, "box", slot, [] { return false; }});
        sim_place(channel, XP_NAME_ADDR, {box->xp, "xp", slot, [] { return false; }});
        for (size_t k = 0; k < box->cdr.size(); k++)
            sim_place(channel, CDR_NAME_ADDR + static_cast<uint32_t>(k),
                      {box->cdr[k], "cdr" + std::to_string(k), slot, [] { return false; }});
        for (size_t i = 0; i < box->cages.size(); i++) {
            std::string error;
            for (const sim_pluggable_desc &p : pluggables)
                if (p.port == i + 1)
                    box->cages[i]->change(&p, false, &error);
            auto b = box;
            uint8_t select = static_cast<uint8_t>(CHANNEL_FIRST_CAGE + i);
            sim_cage_place(channel, slot, "cage" + std::to_string(i + 1), box->cages[i], {SIM_PLUG_A0, CAGE_A0_ALIAS},
                           {SIM_PLUG_A2, CAGE_A2_ALIAS}, [b, select] { return b->bytes[BOX_CHANNEL] == select; });
        }
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(box->cages, port, p, error, "the box");
    }
};

}  // namespace

sim_lqd_box::sim_lqd_box(uint32_t ports, bool with_cdr) : sim_memory(BOX_REGS, 1, 0, false)
{
    std::fill(bytes.begin(), bytes.end(), 0);
    for (uint32_t n = 0; n < ports; n++)
        cages.push_back(std::make_shared<sim_cage>());
    xp = sim_regfile(SIM_LQD_XP_REGS);
    std::fill(xp->bytes.begin(), xp->bytes.end(), 0);
    for (int k = 0; with_cdr && k < SIM_LQD_CDR_CHIPS; k++) {
        cdr.push_back(sim_regfile(SIM_LQD_CDR_REGS));
        std::fill(cdr.back()->bytes.begin(), cdr.back()->bytes.end(), 0);
    }
}

// The CDR chip whose data register `reg` is, or none.
sim_memory *sim_lqd_box::cdr_chip(uint32_t reg) const
{
    if (reg < BOX_CDR_DATA_FIRST || reg - BOX_CDR_DATA_FIRST >= cdr.size())
        return nullptr;
    return cdr[reg - BOX_CDR_DATA_FIRST].get();
}

int sim_lqd_box::read(const sim_xfer &x, uint8_t *out)
{
    // The sensor answers through the box while the switch selects it, with
    // the faults set on the sensor itself.
    if (x.offset == TEMP_OFFSET && bytes[BOX_CHANNEL] == CHANNEL_TEMP) {
        sim_xfer t = {x.bus, TEMP_ADDR, -1, x.flags, x.len};
        bool pec;
        return sim_i2c_transfer(t, out, &pec);
    }
    uint32_t from = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : pointer;
    int n = sim_memory::read(x, out);
    for (int i = 0; i < n; i++) {
        uint32_t reg = from + static_cast<uint32_t>(i);
        if (reg >= BOX_STATUS && reg - BOX_STATUS < cages.size())
            out[i] = static_cast<uint8_t>((out[i] & ~STATUS_PRESENT) |
                                          (cages[reg - BOX_STATUS]->pluggable ? STATUS_PRESENT : 0));
        else if (sim_memory *chip = cdr_chip(reg))
            out[i] = chip->bytes[bytes[BOX_CDR_ADDRESS]];
    }
    return n;
}

int sim_lqd_box::write(const sim_xfer &x, const uint8_t *in)
{
    std::vector<uint8_t> before = bytes;
    uint32_t from = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : (x.len ? in[0] : 0);
    uint32_t len = x.offset >= 0 || !x.len ? x.len : x.len - 1;
    int n = sim_memory::write(x, in);
    for (uint32_t p = 0; p < cages.size(); p++) {
        uint32_t reg = BOX_STATUS + p;
        bytes[reg] = static_cast<uint8_t>((before[reg] & ~STATUS_WRITABLE) | (bytes[reg] & STATUS_WRITABLE));
    }
    if (n < 0)
        return n;
    // The chips see the bytes in address order, so an address register
    // written in the same transfer is in place before its data register.
    for (uint32_t reg = from; reg < from + len && reg < BOX_REGS; reg++) {
        if (reg == BOX_XP_DATA)
            xp->bytes[bytes[BOX_XP_ADDRESS]] = bytes[reg];
        else if (reg == BOX_XP_CONTROL && (before[reg] & XP_RUN) && !(bytes[reg] & XP_RUN))
            std::fill(xp->bytes.begin(), xp->bytes.begin() + XP_CONNECTIONS, 0);
        else if (sim_memory *chip = cdr_chip(reg))
            chip->bytes[bytes[BOX_CDR_ADDRESS]] = bytes[reg];
    }
    return n;
}

bool sim_lqd_is_box(uint32_t board_id)
{
    return board_id == 275 || board_id == 317 || board_id == 350 || board_id == 351;
}

std::shared_ptr<sim_lqd_box> sim_lqd_place(sim_bus *channel, const sim_chassis_desc &d)
{
    auto box = std::make_shared<sim_lqd_box>(box_ports(d.board_id), box_has_cdr(d.board_id));
    sim_memory *b = box.get();
    sim_place(channel, TEMP_ADDR,
              {std::make_shared<sim_box_sensor>(), "temp", 0, [b] { return b->bytes[BOX_CHANNEL] == CHANNEL_TEMP; }});
    return box;
}

std::unique_ptr<sim_module> sim_lqd_card_create(std::shared_ptr<sim_lqd_box> box, sim_bus *channel,
                                                const sim_chassis_desc &d)
{
    auto card = std::make_unique<sim_lqd_card>();
    card->model = "lqd_card";
    card->board_id = d.board_id;
    card->revision = d.revision;
    card->box = std::move(box);
    card->channel = channel;
    for (const sim_module_desc &m : d.modules)
        if (m.slot == CARD_SLOT)
            card->pluggables = m.pluggables;
    return card;
}
