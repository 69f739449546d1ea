// The two-SFP module model: the sbt controller with the cages' status in
// pin bank 1, and the cages it switches (vx520_2sfp.h).
#include "simhw/modules/proxy_cages.h"
#include "simhw/modules/vx520_2sfp.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/sbt.h"
#include "simhw/slots.h"

#include <array>

namespace {

constexpr int SFP2_BANK_CAGES = 1;
constexpr uint16_t SFP2_ENABLE_1 = 0x001, SFP2_ENABLE_2 = 0x002, SFP2_ENABLE_2B = 0x004;
constexpr uint16_t SFP2_PRESENT_1 = 0x001, SFP2_TX_FAIL_1 = 0x004;  // cage 2: one bit up
// Covers both flags of both cages: presence shifts into bits 0-1 and TX fail into bits 2-3. A
// third cage's presence bit (0x001 << 2) would land on cage 1's TX fail, so the layout holds two
// cages at most.
constexpr uint16_t SFP2_STATUS_MASK = 0x00F;
constexpr uint32_t SFP2_CAGES = 2;
// The DIP switches as delivered: loopback (bit 8, inverted) and LIN (bit 1)
// off, read apart from the control bits beside them.
constexpr uint16_t SFP2_DIP_MASK = 0x102, SFP2_DIP_DELIVERED = 0x100;
constexpr uint32_t SFP2_A0_ALIAS = 0x52, SFP2_A2_ALIAS = 0x53;

// The cage objects hold the state; the pin word is derived from them at each read and the
// selection from pout at each call, so neither needs updating when a cage changes.
struct sfp2_controller : sim_sbt_controller {
    std::array<std::shared_ptr<sim_cage>, SFP2_CAGES> cages{std::make_shared<sim_cage>(),
                                                             std::make_shared<sim_cage>()};

    using sim_sbt_controller::sim_sbt_controller;

    // The cages' status as the pin word shows it at every read.
    int read(const sim_xfer &x, uint8_t *out) override
    {
        // Built from zero so that a removed pluggable or a cleared fault drops its bit. With only
        // cage 2 filled and failing, status is 0x002 | 0x008 = 0x00A.
        uint16_t status = 0;
        for (uint32_t i = 0; i < SFP2_CAGES; i++) {
            if (cages[i]->pluggable)
                status |= static_cast<uint16_t>(SFP2_PRESENT_1 << i);
            if (cages[i]->tx_fail)
                status |= static_cast<uint16_t>(SFP2_TX_FAIL_1 << i);
        }
        // Must come before the base class read, which is handed the transfer afterwards; bank bits
        // outside the mask keep their value.
        pin_data[SFP2_BANK_CAGES] = static_cast<uint16_t>((pin_data[SFP2_BANK_CAGES] & ~SFP2_STATUS_MASK) | status);
        pin_mask[SFP2_BANK_CAGES] |= SFP2_STATUS_MASK;
        return sim_sbt_controller::read(x, out);
    }

    // Takes a 0-based index. The cages are tested independently: pout 0x006 selects cage 2, 0x002
    // alone selects neither, and 0x007 selects both.
    bool cage_selected(uint32_t i) const
    {
        uint16_t p = pout[SFP2_BANK_CAGES];
        if (i == 0)
            return p & SFP2_ENABLE_1;
        return (p & SFP2_ENABLE_2) && (p & SFP2_ENABLE_2B);
    }
};

struct sim_vx520_2sfp : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sfp2_controller> controller;

    explicit sim_vx520_2sfp(const sim_module_desc &d)
        : desc(d), controller(std::make_shared<sfp2_controller>(static_cast<uint8_t>(d.params.at("idc")),
                                                                 static_cast<uint8_t>(d.revision)))
    {
        controller->pin_mask[SFP2_BANK_CAGES] = SFP2_STATUS_MASK;
        controller->set_pin(0, SFP2_DIP_DELIVERED, SFP2_DIP_MASK);
        std::string error;
        // The range check keeps port - 1 inside the array; descriptions for other ports are
        // skipped.
        for (const sim_pluggable_desc &p : desc.pluggables)
            if (p.port >= 1 && p.port <= SFP2_CAGES)
                controller->cages[p.port - 1]->change(&p, false, &error);
    }

    void place(void) override
    {
        sim_sbt_place_controller(slot, sim_slot_controller(slot), controller, desc.eeprom);
        for (uint32_t i = 0; i < SFP2_CAGES; i++) {
            // The lambda holds its own shared pointer, keeping the controller alive as long as the
            // lambda exists, and it looks at pout when called, not at placement. Both cages are
            // placed at the same addresses, so this predicate tells them apart.
            auto ctl = controller;
            sim_cage_place(sim_target(TARGET_BACKPLANE), slot, "cage" + std::to_string(i + 1), controller->cages[i],
                           {SIM_PLUG_A0, SFP2_A0_ALIAS}, {SIM_PLUG_A2, SFP2_A2_ALIAS},
                           [ctl, i] { return ctl->cage_selected(i); });
        }
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        return sim_cage_change_port(controller->cages, port, p, error, "the two-SFP module");
    }
};

}  // namespace

std::unique_ptr<sim_module> sim_vx520_2sfp_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_2sfp>(d);
}

sim_cage *sim_vx520_2sfp_cage(uint32_t slot, uint32_t port)
{
    // The cast yields null for another module type too. The pointer returned below is not owning,
    // and ports count from 1.
    auto *m = dynamic_cast<sim_vx520_2sfp *>(sim_slot_module(slot));
    if (!m || port < 1 || port > SFP2_CAGES)
        return nullptr;
    return m->controller->cages[port - 1].get();
}
