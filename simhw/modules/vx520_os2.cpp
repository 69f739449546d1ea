// The two-port optical switch module: the advanced register block with
//   200   bit 0: port 2 preferred (control)
//   201   bit 0 management enabled and bit 1 port 2 preferred (DIP), bits
//         2 and 3: the switch uses port 1 or port 2
//   255   the FPGA version
// The switch follows the control bit while the module is managed and its
// DIP switch otherwise; the DIP bits are plain bytes that tests and the
// control channel set.
#include "simhw/modules/vx520_os2.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"

namespace {

constexpr uint32_t OS2_REGS = 256;
constexpr uint32_t OS2_PREFERRED = 200;
constexpr uint8_t OS2_PREFERRED_PORT2 = 0x01;
constexpr uint8_t OS2_DIP_BITS = SIM_OS2_DIP_PORT2 | SIM_OS2_DIP_MANAGED;
constexpr uint32_t OS2_VERSION = 255;

struct os2_block : sim_asbt_block {
    os2_block() : sim_asbt_block(OS2_REGS) {}

    uint8_t read_reg(uint32_t reg) override
    {
        if (reg != SIM_OS2_STATUS)
            return regs[reg];
        uint8_t dip = regs[reg] & OS2_DIP_BITS;
        bool port2 = (dip & SIM_OS2_DIP_MANAGED) ? (regs[OS2_PREFERRED] & OS2_PREFERRED_PORT2) != 0
                                                 : (dip & SIM_OS2_DIP_PORT2) != 0;
        return static_cast<uint8_t>(dip | (port2 ? SIM_OS2_USES_PORT2 : SIM_OS2_USES_PORT1));
    }

    void write_reg(uint32_t reg, uint8_t value) override
    {
        if (reg == SIM_OS2_STATUS || reg == OS2_VERSION)
            return;  // switches and state: read only
        sim_asbt_block::write_reg(reg, value);
    }
};

struct sim_vx520_os2 : sim_module {
    sim_module_desc desc;

    explicit sim_vx520_os2(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto block = std::make_shared<os2_block>();
        block->regs[SIM_OS2_STATUS] = static_cast<uint8_t>((desc.params.at("managed") ? SIM_OS2_DIP_MANAGED : 0) |
                                                           (desc.params.at("dip_port2") ? SIM_OS2_DIP_PORT2 : 0));
        block->regs[OS2_VERSION] = static_cast<uint8_t>(desc.params.at("version"));
        sim_asbt_place(slot, desc, block);
    }
};

}  // namespace

sim_asbt_block *sim_vx520_os2_of(uint32_t slot)
{
    return sim_named_device<sim_asbt_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_os2_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_os2>(d);
}
