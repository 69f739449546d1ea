// The four-port copper switch module: the advanced register block with
//   1     bit 1 high: management enabled (DIP)
//   192, 193, 204, 205  control of ports 3, 2, 1, 4: bit 7 low auto-
//         negotiation, 6 100 Mb/s, 5 full duplex, 3-0 advertisement
//   195   bits 0-3 low: ports 1-4 enabled
//   197   bit 6 low: auto-negotiation (DIP)
//   202   bits 2-0 low: MDI-X, full duplex, 100 Mb/s (DIP)
//   212-215 the ports' status; 216-219 bit 2 MDI-X of ports 1-4
//   255   the FPGA version
// The status bytes are what the PHYs report; the model leaves them to the
// description ("link": ports up at 100 Mb/s full duplex) and the tests.
#include "simhw/modules/vx520_4sw_r.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"

namespace {

constexpr uint32_t SW4_REGS = 256;
constexpr uint32_t SW4_MNG = 1;
constexpr uint8_t SW4_MNG_ENABLED = 0x02;
constexpr uint32_t SW4_CONTROL[] = {204, 193, 192, 205};
constexpr uint8_t SW4_CONTROL_RESET = 0x6F;  // auto-negotiation, 100 Mb/s full, all advertised
constexpr uint32_t SW4_DIP_ANEG = 197;
constexpr uint8_t SW4_DIP_ANEG_OFF = 0x40;
constexpr uint32_t SW4_DIP = 202;
constexpr uint8_t SW4_DIP_STRAIGHT = 0x04;   // MDI-X off, full duplex, 100 Mb/s
constexpr uint32_t SW4_VERSION = 255;
constexpr uint32_t SW4_PORTS = 4;

struct sim_vx520_4sw_r : sim_module {
    sim_module_desc desc;

    explicit sim_vx520_4sw_r(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto block = std::make_shared<sim_asbt_block>(SW4_REGS);
        auto &r = block->regs;
        r[SW4_MNG] = desc.params.at("managed") ? SW4_MNG_ENABLED : 0;
        r[SW4_DIP_ANEG] = desc.params.at("aneg") ? 0 : SW4_DIP_ANEG_OFF;
        r[SW4_DIP] = SW4_DIP_STRAIGHT;
        for (uint32_t p = 0; p < SW4_PORTS; p++) {
            r[SW4_CONTROL[p]] = SW4_CONTROL_RESET;
            if (desc.params.at("link") & (1u << p))
                r[SIM_SW4_STATUS + p] = SIM_SW4_ST_LINK | SIM_SW4_ST_FULL;
        }
        r[SW4_VERSION] = static_cast<uint8_t>(desc.params.at("version"));
        sim_asbt_place(slot, desc, block);
    }
};

}  // namespace

sim_asbt_block *sim_vx520_4sw_r_of(uint32_t slot)
{
    return sim_named_device<sim_asbt_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_4sw_r_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_4sw_r>(d);
}
