// Model of the management module (board ids 457-459) as its own slot sees
// it: the identification EEPROM at 0x50 on the RTC and EEPROM bus, the
// pluggable cages of ports 3 (first SFP bus) and 2 (second SFP bus), and
// the cage status registers of its FPGA with their presence interrupt, its
// LED registers and its configured mark (lost when the module's power
// goes).
// The FPGA's I2C and SPI engine is the kit's engine model (engine.cpp);
// the slot register follows the slot this module is placed in.  Its switch
// chip sits on SPI chip 0 (absent with the parameter "switch" 0).  The
// registers it keeps as written are named "fpga" (bytes at their register
// numbers) so that what the host sets in them shows.
#include "simhw/modules/catalogue.h"
#include "simhw/modules/ds1338.h"
#include "simhw/modules/kendin.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"

namespace {

// FPGA cage status registers: one byte each.
constexpr uint32_t NM_REG_CAGE_PORT3 = 0x11;
constexpr uint32_t NM_REG_CAGE_PORT2 = 0x12;
constexpr uint8_t NM_CAGE_PRESENT = 0x01;
constexpr uint8_t NM_CAGE_NO_SIGNAL = 0x02;  // low while a signal is detected
constexpr uint8_t NM_CAGE_TX_DISABLE = 0x08; // kept as written
// Registers kept as written: the SFP diagnostics LEDs, the slot LEDs
// (active low) and the mark (bit 0), which a power cycle clears.
constexpr uint32_t NM_REG_DD_LEDS = 0x18;
constexpr uint32_t NM_REG_SLOT_LEDS = 0x19;
constexpr uint32_t NM_REG_MARK = 0x4D;
// Interrupt status: a cage's presence changed.
constexpr uint8_t NM_INT_PRESENCE = 0x40;

constexpr uint32_t NM_EEPROM_ADDR = 0x50;
constexpr uint32_t NM_SWITCH_SPI_CHIP = 0;
constexpr uint32_t NM_SWITCH_NAME_ADDR = 0;  // only a name: answers no transfer
constexpr uint32_t NM_FPGA_NAME_ADDR = 0;    // likewise
constexpr uint32_t NM_FPGA_KEPT = NM_REG_MARK + 1;  // registers 0 up to the mark

struct nm_cage {
    uint32_t port;
    uint32_t bus;
    uint32_t reg;
};
constexpr nm_cage nm_cages[] = {
    {3, TARGET_SFP1, NM_REG_CAGE_PORT3},
    {2, TARGET_SFP2, NM_REG_CAGE_PORT2},
};

struct sim_vx520_nm : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_cage> cages[2] = {std::make_shared<sim_cage>(), std::make_shared<sim_cage>()};
    // The cages' transmitter disables, the LEDs and the mark as written.
    std::shared_ptr<sim_memory> kept = sim_regfile(NM_FPGA_KEPT);

    std::shared_ptr<sim_kendin> chip;

    explicit sim_vx520_nm(const sim_module_desc &d)
        : desc(d), chip(sim_kendin_new(d.params.count("switch") && !d.params.at("switch") ? SIM_KDN_ABSENT
                                                                                            : SIM_KDN_CHIP_ID))
    {
    }

    void place(void) override
    {
        sim_set_slot(static_cast<int>(slot));
        auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
        eeprom->bytes = desc.eeprom;
        sim_place(sim_target(TARGET_RTC), NM_EEPROM_ADDR, {eeprom, "eeprom", slot, {}});
        sim_place(sim_target(TARGET_RTC), SIM_DS1338_ADDR, {sim_ds1338_new(), "rtc", slot, {}});
        sim_spi_chip(NM_SWITCH_SPI_CHIP, chip);
        sim_place(sim_target(TARGET_RTC), NM_SWITCH_NAME_ADDR, {chip, "switch", slot, [] { return false; }});
        sim_place(sim_target(TARGET_RTC), NM_FPGA_NAME_ADDR, {kept, "fpga", slot, [] { return false; }});
        for (size_t i = 0; i < std::size(nm_cages); i++) {
            std::string error;
            for (const sim_pluggable_desc &p : desc.pluggables)
                if (p.port == nm_cages[i].port)
                    cages[i]->change(&p, false, &error);
            sim_cage_place(sim_target(nm_cages[i].bus), slot, "sfp" + std::to_string(nm_cages[i].port), cages[i],
                           {SIM_PLUG_A0}, {SIM_PLUG_A2}, {});
            sim_fpga_hook(
                nm_cages[i].reg, nm_cages[i].reg,
                [this, i](uint32_t, unsigned) -> uint32_t {
                    const uint8_t tx_disable = kept->bytes[nm_cages[i].reg];
                    return cages[i]->pluggable ? (NM_CAGE_PRESENT | tx_disable) : (NM_CAGE_NO_SIGNAL | tx_disable);
                },
                [this, i](uint32_t, unsigned, uint32_t v) {
                    kept->bytes[nm_cages[i].reg] = static_cast<uint8_t>(v & NM_CAGE_TX_DISABLE);
                },
                slot);
        }
        for (uint32_t reg : {NM_REG_DD_LEDS, NM_REG_SLOT_LEDS, NM_REG_MARK})
            sim_fpga_hook(
                reg, reg, [this, reg](uint32_t, unsigned) -> uint32_t { return kept->bytes[reg]; },
                [this, reg](uint32_t, unsigned, uint32_t v) { kept->bytes[reg] = static_cast<uint8_t>(v); }, slot);
    }

    int power_cycle(std::string *) override
    {
        kept->bytes[NM_REG_MARK] = 0;
        return 0;
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        for (size_t i = 0; i < std::size(nm_cages); i++) {
            if (nm_cages[i].port != port)
                continue;
            if (cages[i]->change(p, false, error) != 0) {
                *error = "port " + std::to_string(port) + (p ? " is full" : " is empty");
                return -1;
            }
            sim_engine_event(NM_INT_PRESENCE);
            return 0;
        }
        *error = "the management module has pluggable cages in ports 2 and 3 only";
        return -1;
    }
};

}  // namespace

std::unique_ptr<sim_module> sim_vx520_nm_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_nm>(d);
}
