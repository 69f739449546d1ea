// Model of the optical amplifier modules ("vx520_edfa", board ids 503, 593,
// 632, 660, 665, 666 and 669): 256 registers of the advanced block at the
// slot's address, the identification EEPROM, and the amplifier's controller
// behind its command mailbox.  Only the physical slot is modelled; the
// slots its driver shows beside it have no hardware.
//
// The mailbox is the amplifiers' shared one (amp_mailbox.h).
//
// Answers: command 6 the amplifier type (parameter "type": 1 booster,
// 2 inline, 3 preamplifier, 4 variable gain, 6 mid-stage), the readings
// 3, 4, 49-54, 68, 71, 105, 112 and 113 from a table tests may change;
// command 72 sets the gain (71 and 52); the factory parameters store their
// data and answer it to their number minus 1.
#include "simhw/modules/vx520_edfa.h"

#include "simhw/modules/catalogue.h"

namespace {

constexpr uint32_t EDFA_REGS = 256;
constexpr uint32_t REG_CONFIG = 199, REG_ALARMS = 203, REG_VERSION = 255;

constexpr uint8_t AMP_TYPE = 6, AMP_SET_GAIN = 72, AMP_GAIN = 71, AMP_VG_GAIN = 52;
constexpr uint16_t ANSWER_FAULT = 0x8000;
constexpr uint8_t amp_parameters[] = {66, 74, 82, 84, 86, 88, 90, 98, 100};

// Readings of a healthy amplifier: serial 12/34567, no alarm, -15.00 dBm in,
// 17.00 dBm out, 25.3 degrees C; a gain of 20 dB (variable 10-20 dB).
struct reading {
    uint8_t command;
    uint16_t value;
};
constexpr reading amp_readings[] = {
    {3, 34567}, {4, 12}, {49, 0}, {50, static_cast<uint16_t>(-1500)}, {51, 1700}, {52, 2000}, {53, 253},
    {54, 50}, {68, 1700}, {71, 2000}, {105, 2000}, {112, 1000}, {113, 10},
};

bool is_parameter(uint8_t command)
{
    for (uint8_t p : amp_parameters)
        if (p == command)
            return true;
    return false;
}

struct sim_vx520_edfa : sim_module {
    sim_module_desc desc;

    explicit sim_vx520_edfa(const sim_module_desc &d) : desc(d) {}

    void place(void) override
    {
        auto block = std::make_shared<sim_vx520_edfa_block>(desc.params.at("type"), desc.params.at("busy_reads"));
        block->regs[REG_CONFIG] = static_cast<uint8_t>(desc.params.at("config"));
        block->regs[REG_ALARMS] = static_cast<uint8_t>(desc.params.at("alarms"));
        block->regs[REG_VERSION] = static_cast<uint8_t>(desc.params.at("version"));
        sim_asbt_place(slot, desc, block);
    }
};

}  // namespace

sim_vx520_edfa_block::sim_vx520_edfa_block(uint32_t type, uint32_t reads) : sim_amp_mailbox_block(EDFA_REGS, reads)
{
    for (const reading &r : amp_readings)
        answers[r.command] = r.value;
    answers[AMP_TYPE] = static_cast<uint16_t>(type);
}

void sim_vx520_edfa_block::write_reg(uint32_t reg, uint8_t value)
{
    if (reg == REG_VERSION)
        return;  // read only
    sim_amp_mailbox_block::write_reg(reg, value);
}

uint16_t sim_vx520_edfa_block::run(uint8_t command, uint16_t data)
{
    uint16_t answer = 0;
    if (command == AMP_SET_GAIN) {
        answers[AMP_GAIN] = data;
        answers[AMP_VG_GAIN] = data;
        answer = data;
    } else if (is_parameter(command)) {
        answers[command] = data;
        answer = data;
    } else if (is_parameter(static_cast<uint8_t>(command + 1)) && data == 1) {
        answer = answers.count(command + 1) ? answers[command + 1] : 0;
        if (wrong_read_back.count(static_cast<uint8_t>(command + 1)))
            answer = static_cast<uint16_t>(answer + 1);
    } else {
        answer = sim_amp_mailbox_block::run(command, data);
    }
    return answer_8000 ? ANSWER_FAULT : answer;
}

sim_vx520_edfa_block *sim_vx520_edfa_of(uint32_t slot)
{
    return sim_named_device<sim_vx520_edfa_block>("slot " + std::to_string(slot) + "/controller");
}

std::unique_ptr<sim_module> sim_vx520_edfa_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_edfa>(d);
}
