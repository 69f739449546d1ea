// What the converter module models with a proxy engine in front of their
// pluggable cages share: the engine's transfer between the proxy memory
// and the selected cage, and filling or emptying a cage by port number.
#pragma once

#include "simhw/chassis.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A write of `x` (bytes `in`, into a register file of `size`) sets `bit` of
// register `reg`.
bool sim_written_bit(const sim_xfer &x, const uint8_t *in, size_t size, uint32_t reg, uint8_t bit);

enum class sim_proxy_result { done, fail, faildevid };

// One proxy-engine transfer: `devid` (device address << 1 | read),
// `offset` and `size` (0 = the whole memory) as the engine's registers
// hold them, between `pem` and the pluggable of `cage` (null: none
// selected).  The A0h/A2h aliases 0x52/0x53 stand for 0x50/0x51.
sim_proxy_result sim_proxy_transfer(uint8_t devid, uint8_t offset, uint8_t size, sim_memory &pem, sim_cage *cage);

// The engine's status bits for a transfer's result, given the module's
// fail and fail-devid bits.
constexpr uint8_t sim_proxy_status(sim_proxy_result r, uint8_t fail, uint8_t faildevid)
{
    switch (r) {
    case sim_proxy_result::faildevid:
        return faildevid;
    case sim_proxy_result::fail:
        return fail;
    case sim_proxy_result::done:
        break;
    }
    return 0;
}

// Fills (p set) or empties (null) the cage of `port` (from 1): 0, or -1
// with *error, which names the cages' `owner` for a port it lacks.
int sim_cage_change_port(std::span<const std::shared_ptr<sim_cage>> cages, uint32_t port,
                         const sim_pluggable_desc *p, std::string *error, const char *owner = "the module");

// The pluggables a module's description puts in its cages; those of ports
// the module lacks are passed over.
void sim_cages_fill(std::span<const std::shared_ptr<sim_cage>> cages,
                    const std::vector<sim_pluggable_desc> &pluggables);

// The cages on the bus as "cage1" ..., which only the proxy engine reaches.
void sim_cages_place(sim_bus *bus, uint32_t slot, std::span<const std::shared_ptr<sim_cage>> cages);
