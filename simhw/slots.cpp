// The slot layer: which module model sits in which slot, and the names of
// the devices they placed.
#include "simhw/slots.h"
#include "simhw/simhw_int.h"

#include <map>

namespace {

// Keyed by the 1-based slot number; a missing key is an empty slot. The map owns the models.
struct slot_state {
    uint32_t count = SIM_CHASSIS_MAX_SLOTS;
    std::map<uint32_t, std::unique_ptr<sim_module>> modules;
};
slot_state slots;

bool in_range(uint32_t slot, std::string *error)
{
    if (slot >= 1 && slot <= slots.count)
        return true;
    *error = "no slot " + std::to_string(slot) + " (slots 1-" + std::to_string(slots.count) + ")";
    return false;
}

// The slot number is stored before place() runs, because a model derives its device addresses from
// it. The raw pointer is taken first, since the move leaves m null.
void put(uint32_t slot, std::unique_ptr<sim_module> m)
{
    m->slot = slot;
    sim_module *placed = m.get();
    slots.modules[slot] = std::move(m);
    placed->place();
}

}  // namespace

int sim_module::pluggable(uint32_t, const sim_pluggable_desc *, std::string *error)
{
    *error = "the \"" + model + "\" model has no pluggable cages";
    return -1;
}

int sim_module::request(const std::string &, std::string *, std::string *error)
{
    *error = "the \"" + model + "\" model takes no module requests";
    return -1;
}

int sim_module::power_cycle(std::string *error)
{
    *error = "the \"" + model + "\" model cannot be power-cycled";
    return -1;
}

// 0 restores the full chassis. Only the limit changes: modules already in the map stay there.
void sim_slot_count(uint32_t n)
{
    slots.count = n ? n : SIM_CHASSIS_MAX_SLOTS;
}

uint32_t sim_slot_count(void)
{
    return slots.count;
}

int sim_slot_fill(uint32_t slot, std::unique_ptr<sim_module> m, std::string *error)
{
    // The mutex has to be recursive: sim_slot_swap holds it while it calls sim_slot_empty, which
    // locks it again.
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    if (!in_range(slot, error))
        return -1;
    // A refused module is not handed back: m is destroyed on return.
    if (slots.modules.count(slot)) {
        *error = "slot " + std::to_string(slot) + " is full";
        return -1;
    }
    put(slot, std::move(m));
    return 0;
}

int sim_slot_empty(uint32_t slot, std::string *error)
{
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    if (!in_range(slot, error))
        return -1;
    auto it = slots.modules.find(slot);
    if (it == slots.modules.end()) {
        *error = "slot " + std::to_string(slot) + " is empty";
        return -1;
    }
    // The devices leave the board before their model is destroyed.
    sim_unplace_slot(slot);
    slots.modules.erase(it);
    return 0;
}

int sim_slot_swap(uint32_t slot, std::unique_ptr<sim_module> m, std::string *error)
{
    // Held over both steps, so that no other holder of the lock finds the slot empty in between.
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    if (sim_slot_empty(slot, error) != 0)
        return -1;
    put(slot, std::move(m));
    return 0;
}

sim_module *sim_slot_module(uint32_t slot)
{
    auto it = slots.modules.find(slot);
    return it == slots.modules.end() ? nullptr : it->second.get();
}

void sim_slots_reset(void)
{
    slots.modules.clear();
    slots.count = SIM_CHASSIS_MAX_SLOTS;
}

// Slot 0 stands for the board's own devices. "slot 3/NAME" looks for NAME in slot 3, while "slot
// 3" without a slash is refused. *out is written only on success, and its placement points into
// the bus's own table.
bool sim_find_named(const std::string &name, sim_named *out)
{
    uint32_t slot = 0;
    std::string device = name;
    if (name.rfind("slot ", 0) == 0) {
        size_t slash = name.find('/');
        if (slash == std::string::npos)
            return false;
        try {
            size_t used = 0;
            // stoul stops at the first character that is no digit, so the length it used is
            // compared too: "slot 3x/NAME" uses 1 of 2 characters and is refused. An empty number
            // throws and ends in the catch.
            unsigned long n = std::stoul(name.substr(5, slash - 5), &used);
            if (used != slash - 5 || n == 0 || n > SIM_CHASSIS_MAX_SLOTS)
                return false;
            slot = static_cast<uint32_t>(n);
        } catch (const std::exception &) {
            return false;
        }
        device = name.substr(slash + 1);
    }
    if (device.empty())
        return false;
    bool found = false;
    sim_for_each_bus([&](sim_bus *bus, uint32_t id) {
        for (auto &entry : bus->devices)
            if (!found && entry.second.slot == slot && entry.second.name == device) {
                *out = {&entry.second, id, entry.first};
                found = true;
            }
    });
    return found;
}
