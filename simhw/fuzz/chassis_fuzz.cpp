// libFuzzer target: chassis description files.  A description that parses
// is held to its limits and built on a fresh board; one that does not names
// its problem.
#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    sim_chassis_desc desc;
    std::string error;
    if (sim_chassis_parse(text, &desc, &error) != 0) {
        if (error.empty())
            abort();
        return 0;
    }
    if (desc.slots > SIM_CHASSIS_MAX_SLOTS || (!desc.eeprom.empty() && desc.eeprom.size() != SIM_EEPROM_SIZE))
        abort();
    for (const sim_module_desc &m : desc.modules) {
        if (m.slot < 1 || m.slot > desc.slots || m.revision > 255 ||
            (!m.eeprom.empty() && m.eeprom.size() != SIM_EEPROM_SIZE))
            abort();
        for (const sim_pluggable_desc &p : m.pluggables)
            if ((!p.a0.empty() && p.a0.size() != SIM_EEPROM_SIZE) || (!p.a2.empty() && p.a2.size() != SIM_EEPROM_SIZE))
                abort();
    }
    sim_begin();
    sim_engine_begin();
    std::vector<std::string> unplaced;
    sim_chassis_build(desc, &unplaced);
    return 0;
}
