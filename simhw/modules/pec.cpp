// The pin exerciser (PEC): a test card between a slot and its module, with
// a 256-byte register file at 0x30 + slot - 1 on the backplane.  Its inner
// working is this model's own: a write that reaches the trigger register
// (242) records the programme, and when the vcc controller is enabled the
// card then powers the connected module by vcc's end state: disconnected
// takes the module's devices off the bus, connected puts them back.  The
// module's FPGA register hooks are not switched.
#include "simhw/modules/catalogue.h"
#include "simhw/simhw_int.h"

#include <set>

namespace {

constexpr uint32_t PEC_ADDR_BASE = 0x30;
constexpr uint32_t PEC_REGS = 256;
constexpr uint32_t PEC_TRIGGER = 242;
constexpr uint32_t PEC_VCC_ENABLE_REG = 241;
constexpr uint8_t PEC_VCC_ENABLE_BIT = 0x02;
constexpr uint32_t PEC_VCC_END_REG = 179;  // vcc block 177, period register
constexpr uint8_t PEC_END_CONNECTED = 0x40;
constexpr const char *PEC_NAME = "pec";

struct sim_pec : sim_module {
    std::unique_ptr<sim_module> card;  // the connected module, or none
    std::shared_ptr<sim_pec_regs> regs = std::make_shared<sim_pec_regs>();
    std::set<const sim_device *> gated;  // the card's devices switched by the power

    explicit sim_pec(std::unique_ptr<sim_module> m) : card(std::move(m)) {}
    ~sim_pec() override { regs->restored = nullptr; }

    void place(void) override
    {
        sim_place(sim_target(TARGET_BACKPLANE), PEC_ADDR_BASE + slot - 1, {regs, PEC_NAME, slot, {}});
        gated.clear();
        if (!card)
            return;
        // A model that cannot be power-cycled just gets its devices back.
        regs->restored = [this] {
            std::string error;
            card->power_cycle(&error);
        };
        card->slot = slot;
        card->place();
        gate();
    }

    int pluggable(uint32_t port, const sim_pluggable_desc *p, std::string *error) override
    {
        if (!card)
            return sim_module::pluggable(port, p, error);
        int rc = card->pluggable(port, p, error);
        gate();
        return rc;
    }

    // Every device of the card answers only while the card has power.
    void gate(void)
    {
        std::shared_ptr<sim_pec_regs> r = regs;
        sim_for_each_bus([&](sim_bus *bus, uint32_t) {
            for (auto &[addr, p] : bus->devices) {
                if (p.slot != slot || p.device == regs || !gated.insert(p.device.get()).second)
                    continue;
                std::function<bool()> own = p.selected;
                p.selected = [r, own] { return r->powered && (!own || own()); };
            }
        });
    }
};

}  // namespace

sim_pec_regs::sim_pec_regs() : sim_memory(PEC_REGS, 1, 0, false)
{
    std::fill(bytes.begin(), bytes.end(), 0);
}

int sim_pec_regs::write(const sim_xfer &x, const uint8_t *in)
{
    int rc = sim_memory::write(x, in);
    if (rc <= 0)
        return rc;
    uint32_t len = x.offset >= 0 ? x.len : x.len - 1;
    uint32_t first = x.offset >= 0 ? static_cast<uint32_t>(x.offset) : in[0];
    if (first <= PEC_TRIGGER && PEC_TRIGGER < first + len) {
        programmes.push_back(bytes);
        if (bytes[PEC_VCC_ENABLE_REG] & PEC_VCC_ENABLE_BIT) {
            bool was = powered;
            powered = (bytes[PEC_VCC_END_REG] & PEC_END_CONNECTED) != 0;
            if (powered && !was && restored)
                restored();
        }
    }
    return rc;
}

std::unique_ptr<sim_module> sim_pec_create(const sim_module_desc &)
{
    return std::make_unique<sim_pec>(nullptr);
}

std::unique_ptr<sim_module> sim_pec_front(std::unique_ptr<sim_module> card)
{
    auto pec = std::make_unique<sim_pec>(nullptr);
    pec->model = card->model;
    pec->board_id = card->board_id;
    pec->revision = card->revision;
    pec->card = std::move(card);
    return pec;
}
