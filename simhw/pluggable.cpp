// Pluggable transceiver models (SFP, GBIC, XFP, QSFP) and the cage host.
#include "simhw/pluggable.h"

namespace {

constexpr uint32_t PLUG_MEMORY_SIZE = 256;
constexpr uint32_t PAGE_SELECT = 127;          // byte of the lower memory
constexpr uint32_t SFP_USER_FIRST = 128;       // A2h bytes the host may write
constexpr uint32_t SFP_USER_LAST = 247;

std::vector<uint8_t> page_of(const std::vector<uint8_t> &image, size_t from)
{
    std::vector<uint8_t> out(SIM_PLUG_PAGE_SIZE, 0xFF);
    for (size_t i = 0; i < SIM_PLUG_PAGE_SIZE && from + i < image.size(); i++)
        out[i] = image[from + i];
    return out;
}

// A cage's device at one address: forwards to the pluggable while one sits
// in the cage, NACKs while it is empty.
struct sim_cage_device : sim_device {
    std::shared_ptr<sim_cage> cage;
    uint32_t page_dev;

    sim_cage_device(std::shared_ptr<sim_cage> c, uint32_t dev) : cage(std::move(c)), page_dev(dev) {}

    int read(const sim_xfer &x, uint8_t *out) override
    {
        if (!cage->transfer())
            return -1;
        return cage->pluggable->read(page_dev, x.offset, x.len, out);
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        if (!cage->transfer())
            return -1;
        return cage->pluggable->write(page_dev, x.offset, x.len, in);
    }
};

}  // namespace

uint8_t *sim_pluggable::byte_at(uint32_t dev, uint32_t index, bool for_write)
{
    auto upper = [&](std::map<uint32_t, std::vector<uint8_t>> &map, uint32_t page) -> uint8_t * {
        auto it = map.find(page);
        return it == map.end() || for_write ? nullptr : &it->second[index - SIM_PLUG_PAGE_SIZE];
    };
    switch (kind) {
    case sim_plug_kind::sfp:
    case sim_plug_kind::gbic:
        if (dev == SIM_PLUG_A0)
            return for_write ? nullptr : &a0[index];
        if (index < SIM_PLUG_PAGE_SIZE)
            return !for_write || index == PAGE_SELECT ? &a2[index] : nullptr;
        if (a2[PAGE_SELECT] == 0)
            return !for_write || (index >= SFP_USER_FIRST && index <= SFP_USER_LAST) ? &a2[index] : nullptr;
        return upper(a2_pages, a2[PAGE_SELECT]);
    case sim_plug_kind::xfp:
    case sim_plug_kind::qsfp:
        if (index < SIM_PLUG_PAGE_SIZE)
            return !for_write || index == PAGE_SELECT ? &lower[index] : nullptr;
        return upper(pages, lower[PAGE_SELECT]);
    }
    return nullptr;
}

int sim_pluggable::read(uint32_t dev, int32_t offset, uint32_t len, uint8_t *out)
{
    bool answers = dev == SIM_PLUG_A0 || (dev == SIM_PLUG_A2 && kind == sim_plug_kind::sfp && diagnostics);
    if (!answers)
        return -1;
    uint32_t &ptr = pointer[dev == SIM_PLUG_A2];
    if (offset >= 0)
        ptr = static_cast<uint32_t>(offset) % PLUG_MEMORY_SIZE;
    for (uint32_t i = 0; i < len; i++) {
        const uint8_t *b = byte_at(dev, ptr, false);
        out[i] = b ? *b : 0xFF;
        ptr = (ptr + 1) % PLUG_MEMORY_SIZE;
    }
    return static_cast<int>(len);
}

int sim_pluggable::write(uint32_t dev, int32_t offset, uint32_t len, const uint8_t *in)
{
    bool answers = dev == SIM_PLUG_A0 || (dev == SIM_PLUG_A2 && kind == sim_plug_kind::sfp && diagnostics);
    if (!answers)
        return -1;
    uint32_t &ptr = pointer[dev == SIM_PLUG_A2];
    uint32_t i = 0;
    if (offset >= 0) {
        ptr = static_cast<uint32_t>(offset) % PLUG_MEMORY_SIZE;
    } else if (len > 0) {
        ptr = in[0];  // a write without offset starts with the address byte
        i = 1;
    }
    for (; i < len; i++) {
        if (uint8_t *b = byte_at(dev, ptr, true))
            *b = in[i];
        ptr = (ptr + 1) % PLUG_MEMORY_SIZE;
    }
    return static_cast<int>(len);
}

std::shared_ptr<sim_pluggable> sim_pluggable_new(const sim_pluggable_desc &d)
{
    auto p = std::make_shared<sim_pluggable>();
    p->kind = d.model == "gbic"   ? sim_plug_kind::gbic
              : d.model == "xfp"  ? sim_plug_kind::xfp
              : d.model == "qsfp" ? sim_plug_kind::qsfp
                                  : sim_plug_kind::sfp;
    auto it = d.params.find("diagnostics");
    p->diagnostics = it == d.params.end() || it->second != 0;
    p->a0 = d.a0;
    p->a0.resize(PLUG_MEMORY_SIZE, 0xFF);
    p->a2 = d.a2;
    p->a2.resize(PLUG_MEMORY_SIZE, 0xFF);
    p->a2[PAGE_SELECT] = 0;
    p->lower = page_of(d.lower, 0);
    p->lower[PAGE_SELECT] = 0;
    for (const auto &[n, image] : d.pages)
        p->pages[n] = page_of(image, 0);
    for (const auto &[n, image] : d.a2_pages)
        if (n != 0)
            p->a2_pages[n] = page_of(image, 0);
    return p;
}

uint8_t sim_cage::status(void) const
{
    uint8_t v = static_cast<uint8_t>((mod_def << SIM_CAGE_MOD_DEF_SHIFT) & SIM_CAGE_MOD_DEF_MASK);
    if (pluggable)
        v |= SIM_CAGE_PRESENT;
    if (pluggable && tx_fail)
        v |= SIM_CAGE_TX_FAIL;
    if (changed)
        v |= SIM_CAGE_CHANGED;
    return v;
}

void sim_cage::status_write(uint8_t value)
{
    if (value & SIM_CAGE_CHANGED)
        changed = false;
}

int sim_cage::change(const sim_pluggable_desc *p, bool swap, std::string *error)
{
    if (swap ? !pluggable : (p != nullptr) == (pluggable != nullptr)) {
        *error = pluggable ? "the cage is full" : "the cage is empty";
        return -1;
    }
    pluggable = p ? sim_pluggable_new(*p) : nullptr;
    changed = true;
    empty_after = -1;
    return 0;
}

bool sim_cage::transfer(void)
{
    if (!pluggable)
        return false;
    if (empty_after == 0) {
        pluggable = nullptr;
        changed = true;
        empty_after = -1;
        return false;
    }
    if (empty_after > 0)
        empty_after--;
    return true;
}

void sim_cage_place(sim_bus *bus, uint32_t slot, const std::string &name, std::shared_ptr<sim_cage> cage,
                    std::vector<uint32_t> a0, std::vector<uint32_t> a2, std::function<bool()> selected)
{
    for (uint32_t dev : a0)
        sim_place(bus, dev, {std::make_shared<sim_cage_device>(cage, SIM_PLUG_A0), name + "-a0", slot, selected});
    for (uint32_t dev : a2)
        sim_place(bus, dev, {std::make_shared<sim_cage_device>(cage, SIM_PLUG_A2), name + "-a2", slot, selected});
}

sim_cage *sim_cage_of(const sim_placement &p)
{
    auto *d = dynamic_cast<sim_cage_device *>(p.device.get());
    return d ? d->cage.get() : nullptr;
}

namespace {

// The cage device's stored bytes at offset .. offset + len - 1, or -1.
int cage_bytes(const sim_placement &p, uint32_t offset, uint32_t len, std::vector<uint8_t *> *at, std::string *error)
{
    auto *d = dynamic_cast<sim_cage_device *>(p.device.get());
    if (!d || !d->cage->pluggable) {
        *error = d ? "the cage is empty" : "the device is not a pluggable cage's";
        return -1;
    }
    if (len == 0 || offset >= PLUG_MEMORY_SIZE || len > PLUG_MEMORY_SIZE - offset) {
        *error = "the bytes run past byte " + std::to_string(PLUG_MEMORY_SIZE - 1);
        return -1;
    }
    for (uint32_t i = 0; i < len; i++) {
        uint8_t *b = d->cage->pluggable->byte_at(d->page_dev, offset + i, false);
        if (!b) {
            *error = "the pluggable has no byte " + std::to_string(offset + i) + " in its selected page";
            return -1;
        }
        at->push_back(b);
    }
    return 0;
}

}  // namespace

int sim_cage_peek(const sim_placement &p, uint32_t offset, uint32_t len, std::vector<uint8_t> *out, std::string *error)
{
    std::vector<uint8_t *> at;
    if (cage_bytes(p, offset, len, &at, error) != 0)
        return -1;
    for (uint8_t *b : at)
        out->push_back(*b);
    return 0;
}

int sim_cage_poke(const sim_placement &p, uint32_t offset, const std::vector<uint8_t> &bytes, std::string *error)
{
    std::vector<uint8_t *> at;
    if (cage_bytes(p, offset, static_cast<uint32_t>(bytes.size()), &at, error) != 0)
        return -1;
    for (size_t i = 0; i < bytes.size(); i++)
        *at[i] = bytes[i];
    return 0;
}
