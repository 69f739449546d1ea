// The carrier card of the cross-connect chassis (boards 386, 449, 679): its
// FPGA is the 128-register block of its module on carrier 1, also the
// register file "slot N/fpga" that answers no transfer.  Register 1 the
// FPGA version; register 3 bit 6 the mark support (writable, or stuck at 0
// with "mark_support" 0), bit 7 the mark; register 4 the card's channel
// switch: 1 its identification EEPROM at 0x56, 3 its ADC at 0x14 ("slot
// N/adc", two bytes high first), 8 + n the cage of port n + 1 (pluggables
// at 0x50/0x51 and 0x52/0x53).  Status registers 8 + p - 1: bit 0 present,
// bit 1 signal detect (set by tests), bit 2 TX fail, bit 7 changed (cleared
// by a written 1), bits 3-6 as written.  A card power cycle clears
// register 3.
#include "simhw/modules/catalogue.h"
#include "simhw/modules/zbt.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <algorithm>
#include <memory>

namespace {

constexpr uint32_t CARD_REGS = 128;
constexpr uint32_t REG_VERSION = 1;
constexpr uint32_t REG_MARK = 3;
constexpr uint8_t MARK_SUPPORT = 0x40;
constexpr uint32_t REG_CHANNEL = 4;
constexpr uint8_t CHANNEL_EEPROM = 1;
constexpr uint8_t CHANNEL_ADC = 3;
constexpr uint8_t CHANNEL_FIRST_CAGE = 8;
constexpr uint32_t REG_STATUS = 8;        // + port - 1
constexpr uint8_t STATUS_PRESENT = 0x01, STATUS_SD = 0x02, STATUS_TX_FAIL = 0x04, STATUS_CHANGED = 0x80;
constexpr uint8_t STATUS_WRITABLE = 0x78;  // bits 3-6
constexpr uint32_t CARD_PORTS = 36;
constexpr uint32_t EEPROM_ADDR = 0x56;
constexpr uint32_t ADC_ADDR = 0x14;
constexpr uint32_t NAME_ADDR = 0x7A;      // the register file's name; it never answers
constexpr uint32_t CAGE_A0_ALIAS = 0x52, CAGE_A2_ALIAS = 0x53;

struct sim_card_fpga : sim_memory {
    bool mark_support = true;
    std::vector<std::shared_ptr<sim_cage>> cages;
    std::vector<bool> signal;  // signal detect per port, set by tests through the image

    sim_card_fpga() : sim_memory(CARD_REGS, 1, 0, false)
    {
        std::fill(bytes.begin(), bytes.end(), 0);
        for (uint32_t n = 0; n < CARD_PORTS; n++)
            cages.push_back(std::make_shared<sim_cage>());
    }

    int read(const sim_xfer &x, uint8_t *out) override
    {
        refresh_status();
        return sim_memory::read(x, out);
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        refresh_status();
        std::vector<uint8_t> before = bytes;
        int n = sim_memory::write(x, in);
        if (!mark_support)
            bytes[REG_MARK] = static_cast<uint8_t>(bytes[REG_MARK] & ~MARK_SUPPORT);
        for (uint32_t p = 0; p < cages.size(); p++) {
            uint32_t reg = REG_STATUS + p;
            uint8_t written = bytes[reg];
            if (written == before[reg])
                continue;
            if (written & STATUS_CHANGED)
                cages[p]->changed = false;
            bytes[reg] = static_cast<uint8_t>((before[reg] & ~STATUS_WRITABLE) | (written & STATUS_WRITABLE));
        }
        refresh_status();
        return n;
    }

    // The cage bits of the status registers follow the cages; signal detect
    // is what the test set in the image.
    void refresh_status(void)
    {
        for (uint32_t p = 0; p < cages.size(); p++) {
            const sim_cage &c = *cages[p];
            uint8_t &r = bytes[REG_STATUS + p];
            r = static_cast<uint8_t>((r & (STATUS_WRITABLE | STATUS_SD)) | (c.pluggable ? STATUS_PRESENT : 0) |
                                     (c.tx_fail ? STATUS_TX_FAIL : 0) | (c.changed ? STATUS_CHANGED : 0));
        }
    }
};

// The ADC: a two-byte read without offset.
struct sim_card_adc : sim_memory {
    sim_card_adc() : sim_memory(2, 1, 0, true) { bytes = {0, 0}; }
};

struct sim_hd_lqd_card : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_card_fpga> fpga = std::make_shared<sim_card_fpga>();

    explicit sim_hd_lqd_card(const sim_module_desc &d) : desc(d)
    {
        fpga->bytes[REG_VERSION] = static_cast<uint8_t>(d.params.at("fpga_version"));
        fpga->mark_support = d.params.at("mark_support") != 0;
        for (const sim_pluggable_desc &p : d.pluggables) {
            std::string error;
            if (p.port >= 1 && p.port <= CARD_PORTS)
                fpga->cages[p.port - 1]->change(&p, false, &error);
        }
    }

    ~sim_hd_lqd_card() override { sim_zbt_detach(slot, fpga); }

    void place(void) override
    {
        sim_bus *channel = sim_zbt_attach(slot, fpga);
        if (!channel)
            return;  // not in a zbt chassis
        auto f = fpga;
        auto on = [f](uint8_t ch) { return [f, ch] { return f->bytes[REG_CHANNEL] == ch; }; };
        auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
        eeprom->bytes = desc.eeprom;
        eeprom->bytes.resize(SIM_EEPROM_SIZE, 0xFF);
        sim_place(channel, EEPROM_ADDR, {eeprom, "eeprom", slot, on(CHANNEL_EEPROM)});
        sim_place(channel, ADC_ADDR, {std::make_shared<sim_card_adc>(), "adc", slot, on(CHANNEL_ADC)});
        sim_place(channel, NAME_ADDR, {fpga, "fpga", slot, [] { return false; }});
        for (uint32_t i = 0; i < CARD_PORTS; i++)
            sim_cage_place(channel, slot, "cage" + std::to_string(i + 1), fpga->cages[i], {SIM_PLUG_A0, CAGE_A0_ALIAS},
                           {SIM_PLUG_A2, CAGE_A2_ALIAS}, on(static_cast<uint8_t>(CHANNEL_FIRST_CAGE + i)));
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (port < 1 || port > CARD_PORTS) {
            *error = "the card has no cage " + std::to_string(port);
            return -1;
        }
        if (fpga->cages[port - 1]->change(p, false, error) != 0) {
            *error = "cage " + std::to_string(port) + (p ? " is full" : " is empty");
            return -1;
        }
        return 0;
    }
};

}  // namespace

std::unique_ptr<sim_module> sim_hd_lqd_card_create(const sim_module_desc &d)
{
    return std::make_unique<sim_hd_lqd_card>(d);
}
