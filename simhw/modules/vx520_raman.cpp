// Model of the Raman amplifier module (board id 701): 256 registers of the
// advanced block at the slot's address, the identification EEPROM, and the
// amplifier controller behind the shared mailbox.  Only the module's own
// slot is modelled; the three slots its driver shows to its left have no
// hardware.
//
// Register 203 is the status (bit 3 temperature alarm, bit 6 receive loss
// of signal, bit 7 loss of pump power; parameter "status"), 255 the
// firmware version ("version").  The controller answers command 6 with its
// type ("type", 5 for a Raman amplifier) and the readings below, which
// tests change through the block's answers (signed values as two's
// complement).
#include "simhw/modules/vx520_raman.h"

#include "simhw/modules/catalogue.h"

namespace {

constexpr uint32_t RAMAN_REGS = 256;
constexpr uint32_t RAMAN_REG_STATUS = 203, RAMAN_REG_VERSION = 255;
constexpr uint8_t RAMAN_CMD_TYPE = 6;

// A healthy amplifier: serial 7/12345, no alarm, -12.00 dBm in, 10.00 dBm
// out, 25.3 degrees C, supply 5.00, 123.4 mW of pump, -30.00 dB of
// reflection and 10.00 dB of gain.
struct raman_reading {
    uint8_t command;
    uint16_t value;
};
constexpr raman_reading raman_readings[] = {
    {3, 12345}, {4, 7},    {49, 0},    {50, static_cast<uint16_t>(-1200)}, {51, 1000},
    {53, 253},  {54, 500}, {58, 1234}, {59, static_cast<uint16_t>(-3000)}, {68, 0}, {71, 1000},
};

struct sim_vx520_raman : sim_module {
    sim_module_desc desc;

    explicit sim_vx520_raman(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto block = std::make_shared<sim_vx520_raman_block>(RAMAN_REGS, desc.params.at("busy_reads"));
        for (const raman_reading &r : raman_readings)
            block->answers[r.command] = r.value;
        block->answers[RAMAN_CMD_TYPE] = static_cast<uint16_t>(desc.params.at("type"));
        block->regs[RAMAN_REG_STATUS] = static_cast<uint8_t>(desc.params.at("status"));
        block->regs[RAMAN_REG_VERSION] = static_cast<uint8_t>(desc.params.at("version"));
        sim_asbt_place(slot, desc, block);
    }
};

}  // namespace

sim_vx520_raman_block *sim_vx520_raman_of(uint32_t slot)
{
    return sim_named_device<sim_vx520_raman_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_raman_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_raman>(d);
}
