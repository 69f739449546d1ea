// A module model for tests of the slot layer, the control channel and the
// pluggable port driver, not a product: a slot controller (a register file
// at 0x20 | (slot - 1) on the backplane; register 0 bit 0 switches the
// identification EEPROM onto the backplane, register 1 reads the revision)
// and the identification EEPROM on the shared address 0x50, which answers
// only while switched on.  With "cages" it carries pluggable cages laid out
// as on the carrier cards: register 4 selects cage n (8 + n - 1, 0 none),
// whose pluggable then answers at 0x50/0x51 and their aliases 0x52/0x53;
// register 8 + n - 1 is cage n's status, 48 + n - 1 its diagnostics LED.
#include "simhw/modules/catalogue.h"
#include "simhw/modules/proxy_cages.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"

#include <algorithm>

namespace {

constexpr uint32_t CARD_REG_SELECT = 0;
constexpr uint8_t CARD_SELECT_EEPROM = 0x01;
constexpr uint32_t CARD_REG_REVISION = 1;
constexpr uint32_t CARD_REG_CAGE_SELECT = 4;
constexpr uint8_t CARD_CAGE_SELECT_FIRST = 8;  // cage n is selected by 8 + n - 1
constexpr uint32_t CARD_REG_CAGE_STATUS = 8;   // + n - 1
constexpr uint32_t CARD_REG_CAGE_LED = 48;     // + n - 1
constexpr uint32_t CARD_EEPROM_ADDR = 0x50;
constexpr uint32_t CAGE_A0_ALIAS = 0x52, CAGE_A2_ALIAS = 0x53;

// The controller's register file with the cages' status and LED registers.
struct test_card_controller : sim_memory {
    std::vector<std::shared_ptr<sim_cage>> cages;

    explicit test_card_controller(uint32_t size) : sim_memory(size, 1, 0, false)
    {
        std::fill(bytes.begin(), bytes.end(), 0);
    }

    // The cage a status or LED register belongs to, or null.
    sim_cage *cage_of(uint32_t reg, uint32_t first) const
    {
        return reg >= first && reg - first < cages.size() ? cages[reg - first].get() : nullptr;
    }

    int read(const sim_xfer &x, uint8_t *out) override
    {
        int n = sim_memory::read(x, out);
        uint32_t from = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : 0;
        for (int i = 0; x.offset >= 0 && i < n; i++)
            if (const sim_cage *c = cage_of(from + static_cast<uint32_t>(i), CARD_REG_CAGE_STATUS))
                out[i] = c->status();
        return n;
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        int n = sim_memory::write(x, in);
        uint32_t from = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : 0;
        for (int i = 0; x.offset >= 0 && i < n; i++) {
            uint32_t reg = from + static_cast<uint32_t>(i);
            if (sim_cage *c = cage_of(reg, CARD_REG_CAGE_STATUS))
                c->status_write(in[i]);
            if (sim_cage *c = cage_of(reg, CARD_REG_CAGE_LED))
                c->leds = in[i];
        }
        return n;
    }
};

struct sim_test_card : sim_module {
    sim_module_desc desc;
    std::shared_ptr<test_card_controller> controller;

    explicit sim_test_card(const sim_module_desc &d) : desc(d)
    {
        uint32_t cages = desc.params.at("cages");
        uint32_t size = desc.params.at("registers");
        if (cages)
            size = std::max(size, CARD_REG_CAGE_LED + cages);
        controller = std::make_shared<test_card_controller>(size);
        for (uint32_t n = 0; n < cages; n++)
            controller->cages.push_back(std::make_shared<sim_cage>());
    }

    void place(void) override
    {
        controller->bytes[CARD_REG_REVISION] = static_cast<uint8_t>(desc.revision);
        sim_place(sim_target(TARGET_BACKPLANE), sim_slot_controller(slot), {controller, "controller", slot, {}});
        auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
        eeprom->bytes = desc.eeprom;
        eeprom->write_cycle_ms = desc.params.at("write_cycle_ms");
        auto ctl = controller;
        sim_place(sim_target(TARGET_BACKPLANE), CARD_EEPROM_ADDR,
                  {eeprom, "eeprom", slot, [ctl] {
                       return (ctl->bytes[CARD_REG_SELECT] & CARD_SELECT_EEPROM) != 0;
                   }});
        for (size_t i = 0; i < controller->cages.size(); i++) {
            std::string error;
            for (const sim_pluggable_desc &p : desc.pluggables)
                if (p.port == i + 1)
                    controller->cages[i]->change(&p, false, &error);
            uint8_t select = static_cast<uint8_t>(CARD_CAGE_SELECT_FIRST + i);
            sim_cage_place(sim_target(TARGET_BACKPLANE), slot, "cage" + std::to_string(i + 1), controller->cages[i],
                           {SIM_PLUG_A0, CAGE_A0_ALIAS}, {SIM_PLUG_A2, CAGE_A2_ALIAS},
                           [ctl, select] { return ctl->bytes[CARD_REG_CAGE_SELECT] == select; });
        }
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (controller->cages.empty())
            return sim_module::pluggable(port, p, error);
        return sim_cage_change_port(controller->cages, port, p, error, "the test card");
    }
};

}  // namespace

std::unique_ptr<sim_module> sim_test_card_create(const sim_module_desc &d)
{
    return std::make_unique<sim_test_card>(d);
}

// The cage of a test card in a slot, or null: for tests that set a cage's
// TX fail, module definition or emptying fault.
sim_cage *sim_test_card_cage(uint32_t slot, uint32_t port)
{
    auto *card = dynamic_cast<sim_test_card *>(sim_slot_module(slot));
    if (!card || port < 1 || port > card->controller->cages.size())
        return nullptr;
    return card->controller->cages[port - 1].get();
}
