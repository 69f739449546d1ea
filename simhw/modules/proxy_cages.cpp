/*
 * Moves bytes between a module's proxy memory and a pluggable, and fills, empties and places
 * cages. Ports count from 1, so port n is cages[n - 1] throughout.
 */
#include "simhw/modules/proxy_cages.h"

#include <algorithm>

namespace {

constexpr uint32_t PLUG_A0_ALIAS = 0x52, PLUG_A2_ALIAS = 0x53;

}  // namespace

bool sim_written_bit(const sim_xfer &x, const uint8_t *in, size_t size, uint32_t reg, uint8_t bit)
{
    // The sign test precedes the cast, which would turn a negative offset into a huge one. Offset
    // 10 with len 4 covers registers 10 to 13, and register 12 is in[2].
    return x.offset >= 0 && sim_span_inside(x.offset, x.len, size) && static_cast<uint32_t>(x.offset) <= reg &&
           reg - x.offset < x.len && (in[reg - x.offset] & bit);
}

sim_proxy_result sim_proxy_transfer(uint8_t devid, uint8_t offset, uint8_t size, sim_memory &pem, sim_cage *cage)
{
    const uint32_t pem_size = static_cast<uint32_t>(pem.bytes.size());
    uint32_t dev = devid >> 1;
    bool read = devid & 1;
    uint32_t n_wanted = size ? size : pem_size;
    // Clamps to what is left of the memory: with 256 bytes, offset 250 and size 16 give 6. The
    // inner min keeps the subtraction from wrapping.
    n_wanted = std::min(n_wanted, pem_size - std::min<uint32_t>(offset, pem_size));
    if (dev == PLUG_A0_ALIAS || dev == PLUG_A2_ALIAS)
        dev -= PLUG_A0_ALIAS - SIM_PLUG_A0;
    // The null test must come before the call through cage, and the pluggable is dereferenced only
    // after transfer() succeeds.
    if (!cage || (dev != SIM_PLUG_A0 && dev != SIM_PLUG_A2) || !cage->transfer())
        return sim_proxy_result::faildevid;
    uint8_t *at = pem.bytes.data() + offset;
    sim_pluggable &p = *cage->pluggable;
    int n = read ? p.read(dev, static_cast<int32_t>(offset), n_wanted, at)
                 : p.write(dev, static_cast<int32_t>(offset), n_wanted, at);
    if (n < 0)
        return sim_proxy_result::faildevid;
    return static_cast<uint32_t>(n) < n_wanted ? sim_proxy_result::fail : sim_proxy_result::done;
}

int sim_cage_change_port(std::span<const std::shared_ptr<sim_cage>> cages, uint32_t port,
                         const sim_pluggable_desc *p, std::string *error, const char *owner)
{
    if (port < 1 || port > cages.size()) {
        *error = std::string(owner) + " has no cage " + std::to_string(port);
        return -1;
    }
    // Replaces any text change() left in *error.
    if (cages[port - 1]->change(p, false, error) != 0) {
        *error = "cage " + std::to_string(port) + (p ? " is full" : " is empty");
        return -1;
    }
    return 0;
}

void sim_cages_fill(std::span<const std::shared_ptr<sim_cage>> cages,
                    const std::vector<sim_pluggable_desc> &pluggables)
{
    for (const sim_pluggable_desc &p : pluggables) {
        std::string error;
        // The result and error are dropped, so a failed entry does not stop the later ones.
        sim_cage_change_port(cages, p.port, &p, &error);
    }
}

void sim_cages_place(sim_bus *bus, uint32_t slot, std::span<const std::shared_ptr<sim_cage>> cages)
{
    for (size_t i = 0; i < cages.size(); i++)
        sim_cage_place(bus, slot, "cage" + std::to_string(i + 1), cages[i], {}, {}, [] { return false; });
}
