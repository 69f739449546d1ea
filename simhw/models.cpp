// Device models: byte memories (EEPROM, register file), the multiplexers,
// banked-word devices and the pluggable transceiver.
#include "simhw/simhw.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <algorithm>
#include <syslog.h>

namespace {

std::string label(const sim_placement &p)
{
    // Slot 0 stands for no slot, and the name is then used alone.
    return p.slot ? "slot " + std::to_string(p.slot) + "/" + p.name : p.name;
}

// What answers at an address: how many, the first, and every one in `all`
// when given (a conflict's names only: a lookup allocates nothing).
struct answers {
    size_t count = 0;
    const sim_placement *first = nullptr;
    std::vector<const sim_placement *> *all = nullptr;
};

// Everything that answers at an address, behind enabled channels too.
void answering(sim_bus *bus, uint32_t dev, answers *out)
{
    auto [first, last] = bus->devices.equal_range(dev);
    for (auto it = first; it != last; ++it) {
        // A placement without a selected function answers at all times; one with it only while the
        // function returns true.
        if (it->second.selected && !it->second.selected())
            continue;
        if (out->count++ == 0)
            out->first = &it->second;
        if (out->all)
            out->all->push_back(&it->second);
    }
    // Looks at the whole bus, not just at dev, because a multiplexer sits at an address of its own
    // while the device sought is behind it. Multiplexers behind multiplexers are followed by the
    // recursion.
    for (auto &entry : bus->devices) {
        sim_device *d = entry.second.device.get();
        for (int ch = 0; ch < d->channels(); ch++)
            if (d->channel_enabled(ch))
                answering(d->channel(ch), dev, out);
    }
}

}  // namespace

const sim_placement *sim_bus_lookup(sim_bus *bus, uint32_t dev, std::string *conflict)
{
    answers found;
    answering(bus, dev, &found);
    // Only a single answer counts. None gives null and leaves *conflict untouched; several give
    // null and name the devices there.
    if (found.count == 1)
        return found.first;
    if (found.count > 1) {
        // On a real bus both would drive it; no answer can be trusted.
        std::vector<const sim_placement *> all;
        answers named;
        named.all = &all;
        // Walks the bus a second time to collect the names, which keeps the common case free of
        // the vector.
        answering(bus, dev, &named);
        // Sorted by slot and then name, so the message does not depend on the order of the bus's
        // entries.
        std::sort(all.begin(), all.end(), [](const sim_placement *a, const sim_placement *b) {
            return a->slot != b->slot ? a->slot < b->slot : a->name < b->name;
        });
        std::string names;
        for (const sim_placement *p : all)
            names += (names.empty() ? "" : ", ") + label(*p);
        sbmlog(LOG_WARNING, nullptr, "sim: 0x%02x answers %zu devices at once (%s)\n",
               static_cast<unsigned>(dev), all.size(), names.c_str());
        if (conflict)
            *conflict = "conflict: " + names;
    }
    return nullptr;
}

sim_device *sim_bus_find(sim_bus *bus, uint32_t dev)
{
    // Null means either no device or a conflict; the pointer returned stays owned by its
    // placement.
    const sim_placement *p = sim_bus_lookup(bus, dev);
    return p ? p->device.get() : nullptr;
}

sim_memory::sim_memory(uint32_t size, unsigned ow, uint32_t pg, bool wr)
    : bytes(size, 0xFF), offset_width(ow), page(pg), wrap(wr)
{
}

int sim_memory::read(const sim_xfer &x, uint8_t *out)
{
    // A memory in its internal write cycle does not acknowledge.
    if (sim_clock_ms() < busy_until)
        return -1;
    uint64_t size = bytes.size();
    // Without an offset the read goes on where the last access ended.
    uint64_t start = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : pointer;
    // Refused whole when it would pass the end of a memory that does not wrap. One that wraps goes
    // on at 0: 10 bytes from 250 of 256 read 250 to 255, then 0 to 3, and leave the pointer at 4.
    if (!size || (!wrap && start + x.len > size))
        return -1;
    for (uint32_t i = 0; i < x.len; i++)
        out[i] = bytes[(start + i) % size];
    pointer = static_cast<uint32_t>((start + x.len) % size);
    return static_cast<int>(x.len);
}

int sim_memory::write(const sim_xfer &x, const uint8_t *in)
{
    if (sim_clock_ms() < busy_until)
        return -1;
    uint64_t size = bytes.size();
    uint32_t len = x.len;
    uint64_t start;
    if (x.offset >= 0) {
        start = static_cast<uint32_t>(x.offset);
    } else {
        // Without an offset phase the first bytes are the device's address.
        if (len < offset_width)
            return static_cast<int>(x.len);
        // Two address bytes come high byte first: 0x01 0x20 is 0x120. A write of nothing more just
        // sets the pointer for a following read without an offset.
        start = offset_width == 2 ? (in[0] << 8 | in[1]) : in[0];
        in += offset_width;
        len -= offset_width;
    }
    if (!size || (!wrap && start + len > size))
        return -1;
    start %= size;
    // Write protection only skips the storing; the pointer still moves, the write cycle still
    // starts and the full length is returned.
    for (uint32_t i = 0; i < len && !write_protected; i++) {
        // A write that passes the end of a page wraps to that page's start: with page 8 and start
        // 0x0E, byte 3 lands at 0x09, not 0x11. This needs the page size to be a power of two.
        uint64_t at = page ? (start & ~uint64_t(page - 1)) | ((start + i) & (page - 1)) : start + i;
        bytes[at % size] = in[i];
    }
    pointer = static_cast<uint32_t>((start + len) % size);
    // Until this time reads and writes both fail, so a driver has to retry. A write with address
    // bytes only starts no cycle.
    if (write_cycle_ms && len)
        busy_until = sim_clock_ms() + write_cycle_ms;
    // Counts the address bytes too, since callers compare the result with the length they asked
    // for.
    return static_cast<int>(x.len);
}

std::shared_ptr<sim_memory> sim_eeprom(uint32_t size, bool offset16, uint32_t page)
{
    return std::make_shared<sim_memory>(size, offset16 ? 2 : 1, page, true);
}

std::shared_ptr<sim_memory> sim_regfile(uint32_t size)
{
    // Unlike an EEPROM it starts as zeros, has no pages and refuses an access past its end.
    auto m = std::make_shared<sim_memory>(size, 1, 0, false);
    std::fill(m->bytes.begin(), m->bytes.end(), 0);
    return m;
}

int sim_control_byte::read(const sim_xfer &x, uint8_t *out)
{
    // There is only one register, so the offset is ignored and each byte read is the same.
    for (uint32_t i = 0; i < x.len; i++)
        out[i] = control;
    return static_cast<int>(x.len);
}

int sim_control_byte::write(const sim_xfer &x, const uint8_t *in)
{
    // The first byte after the address is the control byte.
    if (x.offset >= 0)
        control = static_cast<uint8_t>(x.offset);
    else if (x.len)
        control = in[x.len - 1];
    return static_cast<int>(x.len);
}

sim_mux_select::sim_mux_select(int n, uint8_t enable) : enable_bit(enable), buses(static_cast<size_t>(n))
{
}

bool sim_mux_select::channel_enabled(int ch) const
{
    // The channel field is as wide as the enable bit leaves room for.
    uint8_t field = enable_bit ? static_cast<uint8_t>(enable_bit - 1) : 0xFF;
    // With enable bit 4 the field is 3: control 0x06 selects channel 2, and 0x02 none. With no
    // enable bit the whole byte is the channel number. The enable value has to be a single bit for
    // the field to come out right.
    if (enable_bit && !(control & enable_bit))
        return false;
    return (control & field) == ch;
}

sim_banked::sim_banked(unsigned n, unsigned words, unsigned width)
    : bits(width), banks(n, std::vector<uint16_t>(words, 0))
{
}

int sim_banked::read(const sim_xfer &x, uint8_t *out)
{
    if (select >= banks.size())
        return -1;
    const std::vector<uint16_t> &bank = banks[select];
    // Offsets count 16-bit words, not bytes; the bank is the one chosen by the last write without
    // an offset.
    uint32_t word = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : 0;
    if (x.len % 2 || word + x.len / 2 > bank.size())
        return -1;
    for (uint32_t i = 0; i < x.len / 2; i++)
        put_be16(out + 2 * i, bank[word + i]);
    return static_cast<int>(x.len);
}

int sim_banked::write(const sim_xfer &x, const uint8_t *in)
{
    uint32_t len = x.len, word = 0;
    if (x.offset >= 0) {
        word = static_cast<uint32_t>(x.offset);
    } else {
        // Without an offset the first two bytes choose the bank and the rest is stored from word
        // 0: 00 02 01 FF selects bank 2 and writes 0x01FF to its first word. An unknown bank is
        // refused and the old choice stays.
        if (len < 2)
            return -1;
        uint16_t bank = get_be16(in);
        if (bank >= banks.size())
            return -1;
        select = bank;
        in += 2;
        len -= 2;
    }
    // Checked before anything is stored, so a refused write alters no word, though a bank chosen
    // above stays selected.
    if (select >= banks.size() || len % 2 || word + len / 2 > banks[select].size())
        return -1;
    // Words keep only the device's width: 9 bits give mask 0x1FF, so 0xFFFF is stored as 0x01FF.
    uint16_t mask = static_cast<uint16_t>((1u << bits) - 1);
    for (uint32_t i = 0; i < len / 2; i++)
        banks[select][word + i] = get_be16(in + 2 * i) & mask;
    return static_cast<int>(x.len);
}

void sim_plug_sfp(sim_bus *bus, const sim_sfp &sfp)
{
    // These are 7-bit addresses: 0x50 and 0x51 are the bus bytes 0xA0 and 0xA2 without the
    // read/write bit.
    sim_attach(bus, 0x50, sfp.a0);
    sim_attach(bus, 0x51, sfp.a2);
}
