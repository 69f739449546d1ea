// The slot layer of the simulated chassis: each slot holds at most one
// module model, which places its devices at addresses derived from its slot
// and on shared addresses that answer only while it selects them.  Slots
// are filled, emptied or given another module while the chassis runs,
// between two transfers (under the board lock).
#pragma once

#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <memory>
#include <string>

// Backplane addresses of slot n (1-based).
constexpr uint32_t sim_slot_controller(uint32_t slot) { return 0x20 | (slot - 1); }
constexpr uint32_t sim_slot_handshake(uint32_t slot) { return 31 + slot; }

// A module model.  Models live in simhw/modules/<family>.cpp and are made
// by the catalogue (simhw/modules/catalogue.h).
struct sim_module {
    std::string model;  // its catalogue name
    uint32_t slot = 0, board_id = 0, revision = 0;
    virtual ~sim_module() = default;
    // Puts the module's devices on the board for its slot, each placed with
    // that slot (sim_place, sim_fpga_hook) so that emptying removes them.
    virtual void place(void) = 0;
    // Fills (p set) or empties pluggable cage `port`: 0, or -1 with *error.
    virtual int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error);
    // The module loses its power for a moment: 0, or -1 with *error.
    virtual int power_cycle(std::string *error);
    // A request of the control channel's "module" operation for this model
    // (a JSON object): 0 with *reply (a JSON object), or -1 with *error.
    virtual int request(const std::string &req, std::string *reply, std::string *error);
};

// Slots 1-n exist (SIM_CHASSIS_MAX_SLOTS after sim_begin()).
void sim_slot_count(uint32_t n);
uint32_t sim_slot_count(void);
// 0, or -1 with *error: no such slot; fill on a full slot; empty or swap
// on an empty one.  The module's slot is set here.
int sim_slot_fill(uint32_t slot, std::unique_ptr<sim_module> m, std::string *error);
int sim_slot_empty(uint32_t slot, std::string *error);
int sim_slot_swap(uint32_t slot, std::unique_ptr<sim_module> m, std::string *error);
// The module in a slot, or null.  Valid under the board lock.
sim_module *sim_slot_module(uint32_t slot);

// A device by the name the log and the control channel give it: "NAME" for
// the board's own, "slot N/NAME" for a module's.
struct sim_named {
    const sim_placement *placement;
    uint32_t bus;   // the bus number of sim_xfer
    uint32_t addr;
};
bool sim_find_named(const std::string &name, sim_named *out);

// The device placed under name, when it is a T; else null.
template <class T>
T *sim_named_device(const std::string &name)
{
    sim_named n;
    if (!sim_find_named(name, &n))
        return nullptr;
    return dynamic_cast<T *>(n.placement->device.get());
}
