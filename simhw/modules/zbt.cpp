// Models of the zbt chassis's hub and carriers, and of a module on a
// carrier ("zbt_module").
//
// A carrier answers at 0x60 on its hub channel.  Register 2 selects a
// module by number (15: none); a one-byte transfer at offset 2 always
// reaches that register, whichever block is selected.  Every other access
// reaches the selected module's 8-bit register block, or with none selected
// the carrier's own (128 registers, enough for the chassis status register
// 88; the chassis FPGA on the cross-connect chassis).  Register 4 of a
// module's block puts its identification EEPROM onto 0x56 of the same
// channel, register 4 = 1 of the carrier's own block the chassis's EEPROM.
// Register 0 is the presence ping while a module number is selected: 0x6N
// with a module in that slot, 0 without; writing 1 to it releases the
// selected block's EEPROM (its register 4 := 0).
// The core selects hub channel = chassis number and module = slot number,
// so every slot of chassis 1 is a module of carrier 1.
#include "simhw/modules/zbt.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/lqd.h"
#include "simhw/simhw.h"

#include <memory>

namespace {

constexpr uint32_t ZBT_HUB = 0x71;
constexpr int ZBT_HUB_CHANNELS = 8;
constexpr uint32_t ZBT_CARRIER = 0x60;
constexpr uint32_t ZBT_EEPROM = 0x56;
constexpr int ZBT_CARRIERS = 2;            // on hub channels 1 and 2
constexpr uint32_t ZBT_MODULES = 14;       // per carrier: module numbers below "none"
constexpr uint32_t ZBT_CARRIER_REGS = 128;
constexpr uint32_t ZBT_MODULE_REGS = 16;
constexpr int32_t ZBT_REG_MODULE = 2;
constexpr uint32_t ZBT_REG_EEPROM = 4;
constexpr uint8_t ZBT_MODULE_NONE = 15;
constexpr int32_t ZBT_REG_PING = 0;
constexpr uint8_t ZBT_PING_PRESENT = 0x60;  // | the module number's low nibble
constexpr uint8_t ZBT_PING_RELEASE = 1;

struct sim_zbt_carrier : sim_device {
    std::shared_ptr<sim_memory> own = sim_regfile(ZBT_CARRIER_REGS);
    std::shared_ptr<sim_memory> modules[ZBT_MODULES + 1];  // by module number
    uint8_t select = ZBT_MODULE_NONE;
    bool one_block = false;  // the LQD box: its own block whatever is selected

    sim_memory *block(void)
    {
        if (!one_block && select >= 1 && select <= ZBT_MODULES)
            return modules[select].get();
        return own.get();
    }

    bool module_selected(void) const { return !one_block && select >= 1 && select <= ZBT_MODULES; }

    int read(const sim_xfer &x, uint8_t *out) override
    {
        if (x.offset == ZBT_REG_MODULE && x.len == 1) {
            out[0] = select;
            return 1;
        }
        sim_memory *b = block();
        int rc = b ? b->read(x, out) : -1;
        // The block still sees the read: a card may latch something on it.
        if (x.offset == ZBT_REG_PING && x.len == 1 && module_selected()) {
            out[0] = modules[select] ? static_cast<uint8_t>(ZBT_PING_PRESENT | (select & 0x0F)) : 0;
            return 1;
        }
        return rc;
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        if (x.offset == ZBT_REG_MODULE && x.len == 1) {
            select = in[0];
            return 1;
        }
        sim_memory *b = block();
        if (b && x.offset == ZBT_REG_PING && x.len == 1 && in[0] == ZBT_PING_RELEASE) {
            const uint8_t off = 0;
            sim_xfer release = x;
            release.offset = ZBT_REG_EEPROM;
            return b->write(release, &off) < 0 ? -1 : 1;
        }
        return b ? b->write(x, in) : -1;
    }
};

// The carriers of the chassis being served; they go with the board.
std::weak_ptr<sim_zbt_carrier> carriers[ZBT_CARRIERS + 1];
std::weak_ptr<sim_mux_select> hub;

std::shared_ptr<sim_memory> eeprom_of(const std::vector<uint8_t> &image)
{
    auto e = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
    e->bytes = image;
    e->bytes.resize(SIM_EEPROM_SIZE, 0xFF);
    return e;
}

struct sim_zbt_module : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_memory> regs = sim_regfile(ZBT_MODULE_REGS);
    std::weak_ptr<sim_zbt_carrier> carrier;
    uint32_t number = 0;

    explicit sim_zbt_module(const sim_module_desc &d) : desc(d) {}

    ~sim_zbt_module() override
    {
        auto c = carrier.lock();
        if (c && c->modules[number] == regs)
            c->modules[number] = nullptr;
    }

    void place(void) override
    {
        const uint32_t group = 1;
        auto h = hub.lock();
        auto c = carriers[group].lock();
        if (!h || !c || slot > ZBT_MODULES)
            return;  // not a zbt chassis, or a slot without a module number
        number = slot;
        carrier = c;
        c->modules[number] = regs;
        auto r = regs;
        sim_place(h->channel(static_cast<int>(group)), ZBT_EEPROM,
                  {eeprom_of(desc.eeprom), "eeprom", slot, [r] { return r->bytes[ZBT_REG_EEPROM] != 0; }});
    }
};

}  // namespace

void sim_zbt_place_chassis(const sim_chassis_desc &d)
{
    auto h = std::make_shared<sim_mux_select>(ZBT_HUB_CHANNELS, 0);
    sim_place(sim_target(TARGET_BACKPLANE), ZBT_HUB, {h, "hub", 0, {}});
    hub = h;
    for (int g = 1; g <= ZBT_CARRIERS; g++) {
        auto c = std::make_shared<sim_zbt_carrier>();
        std::string name = "carrier" + std::to_string(g);
        bool first = g == 1;
        if (first && sim_hd_lqd_is_chassis(d.board_id))
            c->own = sim_hd_lqd_place(h->channel(g), d);
        if (first && sim_lqd_is_box(d.board_id)) {
            auto box = sim_lqd_place(h->channel(g), d);
            c->own = box;
            c->one_block = true;
            std::string error;
            sim_slot_fill(2, sim_lqd_card_create(box, h->channel(g), d), &error);
        }
        sim_place(h->channel(g), ZBT_CARRIER, {c, name, 0, {}});
        auto own = c->own;
        // The chassis's identification is carrier 1's EEPROM.
        std::vector<uint8_t> image = first && d.board_id ? d.eeprom : std::vector<uint8_t>(SIM_EEPROM_SIZE, 0xFF);
        sim_place(h->channel(g), ZBT_EEPROM,
                  {eeprom_of(image), name + "-eeprom", 0, [own] { return own->bytes[ZBT_REG_EEPROM] == 1; }});
        carriers[g] = c;
    }
}

sim_bus *sim_zbt_attach(uint32_t slot, std::shared_ptr<sim_memory> block)
{
    auto h = hub.lock();
    auto c = carriers[1].lock();
    if (!h || !c || slot > ZBT_MODULES)
        return nullptr;
    c->modules[slot] = std::move(block);
    return h->channel(1);
}

void sim_zbt_detach(uint32_t slot, const std::shared_ptr<sim_memory> &block)
{
    auto c = carriers[1].lock();
    if (c && slot <= ZBT_MODULES && c->modules[slot] == block)
        c->modules[slot] = nullptr;
}

std::function<bool()> sim_zbt_selects(uint32_t slot)
{
    std::weak_ptr<sim_zbt_carrier> w = carriers[1];
    return [w, slot] {
        auto c = w.lock();
        return c && c->select == slot;
    };
}

std::unique_ptr<sim_module> sim_zbt_module_create(const sim_module_desc &d)
{
    return std::make_unique<sim_zbt_module>(d);
}
