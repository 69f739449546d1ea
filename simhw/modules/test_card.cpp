// A module model for tests of the slot layer and the control channel, not
// a product: a slot controller (a register file at 0x20 | (slot - 1) on the
// backplane; register 0 bit 0 switches the identification EEPROM onto the
// backplane, register 1 reads the revision) and the identification EEPROM
// on the shared address 0x50, which answers only while switched on.
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"

namespace {

constexpr uint32_t CARD_REG_SELECT = 0;
constexpr uint8_t CARD_SELECT_EEPROM = 0x01;
constexpr uint32_t CARD_REG_REVISION = 1;
constexpr uint32_t CARD_EEPROM_ADDR = 0x50;

struct sim_test_card : sim_module {
    sim_module_desc desc;

    explicit sim_test_card(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto controller = sim_regfile(desc.params.at("registers"));
        controller->bytes[CARD_REG_REVISION] = static_cast<uint8_t>(desc.revision);
        sim_place(sim_target(TARGET_BACKPLANE), sim_slot_controller(slot), {controller, "controller", slot, {}});
        auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
        eeprom->bytes = desc.eeprom;
        eeprom->write_cycle_ms = desc.params.at("write_cycle_ms");
        sim_place(sim_target(TARGET_BACKPLANE), CARD_EEPROM_ADDR,
                  {eeprom, "eeprom", slot, [controller] {
                       return (controller->bytes[CARD_REG_SELECT] & CARD_SELECT_EEPROM) != 0;
                   }});
    }
};

}  // namespace

std::unique_ptr<sim_module> sim_test_card_create(const sim_module_desc &d)
{
    return std::make_unique<sim_test_card>(d);
}
