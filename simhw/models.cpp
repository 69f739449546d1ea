// Device models: byte memories (EEPROM, register file), the channel
// multiplexer and the pluggable transceiver.
#include "simhw/simhw.h"

sim_device *sim_bus_find(sim_bus *bus, uint32_t dev)
{
    auto it = bus->devices.find(dev);
    if (it != bus->devices.end())
        return it->second.get();
    for (auto &entry : bus->devices) {
        sim_device *d = entry.second.get();
        for (int ch = 0; ch < d->channels(); ch++)
            if (d->channel_enabled(ch))
                if (sim_device *found = sim_bus_find(d->channel(ch), dev))
                    return found;
    }
    return nullptr;
}

sim_memory::sim_memory(uint32_t size, unsigned ow, uint32_t pg, bool wr)
    : bytes(size, 0xFF), offset_width(ow), page(pg), wrap(wr)
{
}

int sim_memory::read(const sim_xfer &x, uint8_t *out)
{
    uint64_t size = bytes.size();
    uint64_t start = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : pointer;
    if (!size || (!wrap && start + x.len > size))
        return -1;
    for (uint32_t i = 0; i < x.len; i++)
        out[i] = bytes[(start + i) % size];
    pointer = static_cast<uint32_t>((start + x.len) % size);
    return static_cast<int>(x.len);
}

int sim_memory::write(const sim_xfer &x, const uint8_t *in)
{
    uint64_t size = bytes.size();
    uint32_t len = x.len;
    uint64_t start;
    if (x.offset >= 0) {
        start = static_cast<uint32_t>(x.offset);
    } else {
        // Without an offset phase the first bytes are the device's address.
        if (len < offset_width)
            return static_cast<int>(x.len);
        start = offset_width == 2 ? (in[0] << 8 | in[1]) : in[0];
        in += offset_width;
        len -= offset_width;
    }
    if (!size || (!wrap && start + len > size))
        return -1;
    start %= size;
    for (uint32_t i = 0; i < len; i++) {
        uint64_t at = page ? (start & ~uint64_t(page - 1)) | ((start + i) & (page - 1)) : start + i;
        bytes[at % size] = in[i];
    }
    pointer = static_cast<uint32_t>((start + len) % size);
    return static_cast<int>(x.len);
}

std::shared_ptr<sim_memory> sim_eeprom(uint32_t size, bool offset16, uint32_t page)
{
    return std::make_shared<sim_memory>(size, offset16 ? 2 : 1, page, true);
}

std::shared_ptr<sim_memory> sim_regfile(uint32_t size)
{
    auto m = std::make_shared<sim_memory>(size, 1, 0, false);
    std::fill(m->bytes.begin(), m->bytes.end(), 0);
    return m;
}

int sim_mux::read(const sim_xfer &x, uint8_t *out)
{
    for (uint32_t i = 0; i < x.len; i++)
        out[i] = control;
    return static_cast<int>(x.len);
}

int sim_mux::write(const sim_xfer &x, const uint8_t *in)
{
    // The first byte after the address is the control byte.
    if (x.offset >= 0)
        control = static_cast<uint8_t>(x.offset);
    else if (x.len)
        control = in[x.len - 1];
    return static_cast<int>(x.len);
}

void sim_plug_sfp(sim_bus *bus, const sim_sfp &sfp)
{
    bus->devices[0x50] = sfp.a0;
    bus->devices[0x51] = sfp.a2;
}
