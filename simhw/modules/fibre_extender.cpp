// The CO/CPE pairing of the fibre-extender models: the CO module's channel
// selector, what its device 0x59 shows for each selector, the far-end units
// behind the trunks with their registers, EEPROM, counters and pluggables,
// and the reset's guard words.  Written from what the modules do (see the
// header); the family models (vx520_zht1e1.cpp, vx520_t3e3qz.cpp) place it.
#include "simhw/modules/fibre_extender.h"

#include "simhw/slots.h"

#include <algorithm>
#include <utility>

namespace {

// The selector's encoding.
constexpr uint8_t SEL_SELECT = 0x01, SEL_DESELECT = 0x00;
constexpr uint8_t SEL_FAR_A = 0x40, SEL_FAR_B = 0x80;  // behind port 2, behind port 3
// The low six bits name the area and the top two the trunk: 0x68 is 0x40 plus 0x28, the counter
// page of the far end behind port 2.
constexpr uint8_t SEL_WHAT = 0x3F;
constexpr uint8_t SEL_VIEW2 = 0x00, SEL_VIEW3 = 0x08, SEL_EEPROM = 0x18, SEL_PAGE = 0x20, SEL_FAR_COUNTERS = 0x28;

constexpr uint32_t REG_RESET = 62;
constexpr uint32_t REG_FIBRE2 = 24;           // 25 for port 3
constexpr int FIBRE_SD_BIT = 3;
constexpr uint32_t REG_REMOTE = 207;
constexpr int REMOTE_RM_OK_BIT = 0, REMOTE_PWR_FAIL_BIT = 2, REMOTE_CO_BIT = 6;  // + trunk port - 2
constexpr int FAR_PWR_FAIL_BIT = 2;
constexpr uint32_t VIEW_HALF = 128;           // A0h bytes 0-127, then A2h bytes 0-127

// Any port other than 3 counts as trunk 0, so callers must pass 2 or 3.
int trunk_index(uint32_t port)
{
    return port == 3 ? 1 : 0;
}

// Neither reg nor bit is checked: reg must lie inside bytes and bit in 0-7.
void set_mem_bit(std::vector<uint8_t> &bytes, uint32_t reg, int bit, bool on)
{
    uint8_t mask = static_cast<uint8_t>(1u << bit);
    bytes[reg] = static_cast<uint8_t>(on ? bytes[reg] | mask : bytes[reg] & ~mask);
}

// A 256-byte view of a cage's pluggable: A0h below 128, A2h from 128.
int view_transfer(sim_cage &cage, const sim_xfer &x, uint8_t *data, bool write)
{
    uint32_t at = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : 0;
    if (!cage.pluggable || !sim_span_inside(at, x.len, SIM_FX_REGS))
        return -1;
    // Goes byte by byte because one transfer may cross the halves: offset 126 with 4 bytes takes
    // A0h 126 and 127, then A2h 0 and 1.
    for (uint32_t i = 0; i < x.len; i++) {
        uint32_t n = at + i;
        uint32_t dev = n < VIEW_HALF ? SIM_PLUG_A0 : SIM_PLUG_A2;
        int32_t off = static_cast<int32_t>(n % VIEW_HALF);
        int rc = write ? cage.pluggable->write(dev, off, 1, data + i) : cage.pluggable->read(dev, off, 1, data + i);
        // One refused byte fails the whole transfer, but the bytes written before it stay written.
        if (rc != 1)
            return -1;
    }
    return static_cast<int>(x.len);
}

// A plain byte area: registers, a counter page or an EEPROM image.
int bytes_transfer(std::vector<uint8_t> &bytes, const sim_xfer &x, uint8_t *data, bool write)
{
    uint32_t at = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : 0;
    // The span is checked before anything is copied, so a transfer running past the end fails
    // whole instead of moving a part.
    if (!sim_span_inside(at, x.len, bytes.size()))
        return -1;
    if (write)
        std::copy_n(data, x.len, bytes.begin() + at);
    else
        std::copy_n(bytes.begin() + at, x.len, data);
    return static_cast<int>(x.len);
}

// A write into a far end's register window: its status and switch
// registers keep their bytes.
int far_regs_write(sim_fx_far &f, const sim_xfer &x, const uint8_t *data)
{
    uint32_t at = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : 0;
    if (!sim_span_inside(at, x.len, f.regs->bytes.size()))
        return -1;
    std::vector<uint8_t> &r = f.regs->bytes;
    for (uint32_t i = 0; i < x.len; i++) {
        uint32_t reg = at + i;
        // A fixed register is skipped without an error: the write still reports its full length,
        // and no mirror is applied from that register.
        if (reg < f.fixed.size() && f.fixed[reg])
            continue;
        r[reg] = data[i];
        // Mirrors run after the store and do not look at `fixed`, so a control can show in a
        // status register that the bus itself cannot write.
        for (const sim_fx_mirror &m : f.mirrors)
            if (m.from == reg && m.to < r.size()) {
                const uint8_t shown = m.shown ? m.shown : m.mask;
                // With mask 0x03 and shown 0x10, data 0x02 sets 0x10 and data 0x04 clears it. With
                // shown 0 the masked bits are copied as they are: data 0x06 gives 0x02.
                const uint8_t set = m.shown ? ((data[i] & m.mask) ? m.shown : 0) : data[i] & m.mask;
                r[m.to] = static_cast<uint8_t>((r[m.to] & ~shown) | set);
            }
    }
    return static_cast<int>(x.len);
}

// The device on the bus forwards to the pair and holds it weakly; once the pair is gone, its
// transfers NACK.
struct sim_fx_bridge : sim_device {
    std::weak_ptr<sim_fx_pair> pair;

    int read(const sim_xfer &x, uint8_t *out) override
    {
        auto p = pair.lock();
        return p ? p->bridge(x, out, false) : -1;
    }
    int write(const sim_xfer &x, const uint8_t *in) override
    {
        auto p = pair.lock();
        // bridge() has one buffer parameter for both directions, hence the cast; its write paths
        // must only read from the buffer.
        return p ? p->bridge(x, const_cast<uint8_t *>(in), true) : -1;
    }
};

}  // namespace

// Writes at another offset or of another length return before `armed` is touched, so they may come
// between the two words without breaking the sequence.
bool sim_fx_guard::take(int32_t offset, uint32_t len, const uint8_t *in)
{
    if (offset != static_cast<int32_t>(REG_RESET) || len != sizeof SIM_FX_RESET_WORD1)
        return false;
    if (std::equal(in, in + len, SIM_FX_RESET_WORD1)) {
        armed = true;
        return true;
    }
    if (std::equal(in, in + len, SIM_FX_RESET_WORD2)) {
        // Word 2 without word 1 before it is still taken, but not counted: word 1, word 2, word 2
        // makes one reset.
        if (armed)
            resets++;
        armed = false;
        return true;
    }
    // Two other bytes at register 62 break the sequence, and false lets the caller store them as
    // ordinary register data.
    armed = false;
    return false;
}

sim_fx_far::sim_fx_far() : regs(sim_regfile(SIM_FX_REGS)), counters(sim_regfile(SIM_FX_REGS)), fixed(SIM_FX_REGS, false)
{
    std::fill(regs->bytes.begin(), regs->bytes.end(), 0);
    std::fill(counters->bytes.begin(), counters->bytes.end(), 0);
    // The cages exist from the start, though empty, because bridge() dereferences them without a
    // null check.
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

// Goes past `fixed` and the mirrors, so the model can change status bits that a bus write leaves
// alone.
void sim_fx_far::set_bit(uint32_t reg, int bit, bool on)
{
    set_mem_bit(regs->bytes, reg, bit, on);
}

sim_fx_pair::sim_fx_pair(std::shared_ptr<sim_memory> regs)
    : co_regs(std::move(regs)), counters(sim_regfile(SIM_FX_REGS))
{
    std::fill(counters->bytes.begin(), counters->bytes.end(), 0);
    for (auto &c : cages)
        c = std::make_shared<sim_cage>();
}

// False leaves the write to the caller as something other than a selector write, for example {0,
// 5} or an empty one.
bool sim_fx_pair::selector_write(uint32_t len, const uint8_t *in)
{
    if (len == 2 && in[0] == SEL_SELECT) {
        selected = true;
        // Taken unchecked: a value that names nothing is still acknowledged here and NACKs only at
        // 0x59.
        selector = in[1];
        selector_writes++;
        return true;
    }
    if ((len == 1 || len == 2) && std::all_of(in, in + len, [](uint8_t b) { return b == SEL_DESELECT; })) {
        // Only the flag falls; `selector` keeps its last value, so read it together with
        // `selected`.
        selected = false;
        return true;
    }
    return false;
}

bool sim_fx_pair::bridge_selected(void) const
{
    return selected;
}

// Does not test `selected` itself: the condition given to sim_place() in sim_fx_place() ties the
// device to it.
int sim_fx_pair::bridge(const sim_xfer &x, uint8_t *data, bool write)
{
    uint8_t what = selector & SEL_WHAT;
    if (!(selector & (SEL_FAR_A | SEL_FAR_B))) {
        if (what == SEL_VIEW2 || what == SEL_VIEW3)
            return view_transfer(*cages[what == SEL_VIEW2 ? 0 : 1], x, data, write);
        if (what == SEL_PAGE)
            return bytes_transfer(counters->bytes, x, data, write);
        return -1;
    }
    // With both far bits set, the far end behind port 3 wins.
    int t = (selector & SEL_FAR_B) ? 1 : 0;
    const std::shared_ptr<sim_fx_far> &f = far[t];
    if (!f || !up[t])
        return -1;
    // Stands after the trunk check, so a read that fails because the trunk is down does not use up
    // one of the injected NACKs.
    if (!write && what == SEL_PAGE && x.offset == static_cast<int32_t>(REG_REMOTE) && x.len == 1 && probe_nacks > 0) {
        probe_nacks--;
        return -1;
    }
    switch (what) {
    case SEL_VIEW2:
    case SEL_VIEW3:
        return view_transfer(*f->cages[what == SEL_VIEW2 ? 0 : 1], x, data, write);
    case SEL_EEPROM:
        return write ? -1 : bytes_transfer(f->eeprom, x, data, false);
    case SEL_PAGE:
        // The guard looks first, so that its words never land in registers 62 and 63.
        if (write && f->guard.take(x.offset, x.len, data))
            return static_cast<int>(x.len);
        if (write)
            return far_regs_write(*f, x, data);
        return bytes_transfer(f->regs->bytes, x, data, false);
    case SEL_FAR_COUNTERS:
        return bytes_transfer(f->counters->bytes, x, data, write);
    default:
        return -1;
    }
}

void sim_fx_pair::co_bit(uint32_t reg, int bit, bool on)
{
    set_mem_bit(co_regs->bytes, reg, bit, on);
}

void sim_fx_pair::signal(uint32_t port, bool on)
{
    co_bit(REG_FIBRE2 + static_cast<uint32_t>(trunk_index(port)), FIBRE_SD_BIT, on);
}

void sim_fx_pair::rm_ok(uint32_t port, bool on)
{
    co_bit(REG_REMOTE, REMOTE_RM_OK_BIT + trunk_index(port), on);
}

// Without a far end the signal still comes up but RM OK stays clear. The far end's bit is numbered
// by trunk, so a far end shared by both trunks shows each one separately.
void sim_fx_pair::trunk(uint32_t port, bool on)
{
    int t = trunk_index(port);
    up[t] = on;
    signal(port, on);
    rm_ok(port, on && far[t]);
    if (far[t])
        far[t]->set_bit(REG_REMOTE, t, on);
}

// The CO has one bit for each trunk, but the far end has a single bit 2: on a shared far end the
// last call for either port decides it.
void sim_fx_pair::power_fail(uint32_t port, bool on)
{
    int t = trunk_index(port);
    co_bit(REG_REMOTE, REMOTE_PWR_FAIL_BIT + t, on);
    if (far[t])
        far[t]->set_bit(REG_REMOTE, FAR_PWR_FAIL_BIT, on);
}

void sim_fx_pair::far_co(uint32_t port, bool on)
{
    co_bit(REG_REMOTE, REMOTE_CO_BIT + trunk_index(port), on);
}

// Set far[] before calling: only the far ends present now get their registers placed, and a shared
// one is placed once, as farA-regs. The condition's lambda holds the pair by shared pointer.
void sim_fx_place(uint32_t slot, std::shared_ptr<sim_fx_pair> pair)
{
    sim_bus *bus = sim_target(TARGET_BACKPLANE);
    auto bridge = std::make_shared<sim_fx_bridge>();
    bridge->pair = pair;
    sim_place(bus, SIM_FX_DEV, {bridge, "fx-bridge", slot, [pair] { return pair->bridge_selected(); }});
    // The far ends' registers for the control channel only.
    for (int t = 0; t < 2; t++)
        if (pair->far[t] && (t == 0 || pair->far[1] != pair->far[0]))
            sim_place(bus, sim_slot_controller(slot),
                      {pair->far[t]->regs, t == 0 ? "farA-regs" : "farB-regs", slot, [] { return false; }});
}
