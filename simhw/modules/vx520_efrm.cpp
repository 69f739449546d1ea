// The register-managed remote modules' model (vx520_efrm.h).
#include "simhw/modules/vx520_efrm.h"
#include "simhw/modules/catalogue.h"
#include "simhw/slots.h"

#include <span>

namespace {

// Pin words, as the module's FPGA lays them out.
constexpr int EFRM_BANK_STATUS = 0;       // straps, detection, loopback indication
constexpr int EFRM_BANK_PORTS = 1;        // link and activity, reflection, fibre 1
constexpr int EFRM_BANK_REMOTE_A = 2;     // remote A: kind, power
constexpr int EFRM_BANK_REMOTE_B = 3;     // remote B (F2RM)
constexpr int EFRM_BANK_FIBRES = 4;       // F2RM: fibre 1 of remotes A and B

constexpr int EFRM_MANAGED = 0;           // bank 0, low: management switched off
constexpr int EFRM_CO = 3;                // bank 0, low: the CPE setting
constexpr int EFRM_LOOP_IND = 7;          // bank 0
constexpr int EFRM_REMOTE_MANAGED_A = 6;  // bank 0, low: the far unit unmanaged
constexpr int EFRM_REMOTE_MANAGED_B = 5;  // bank 1
constexpr int EFRM_REMOTE_CO = 9;         // bank 0
constexpr int EFRM_DETECT = 10;           // bank 0
constexpr int F2RM_DETECT_A = 8;          // bank 0
constexpr int F2RM_DETECT_B = 11;         // bank 1
constexpr int EFRM_REFLECTION = 6;        // bank 1
constexpr int EFRM_FL1 = 11;              // bank 1
constexpr int F2RM_FL1_A = 0, F2RM_FL1_B = 2;  // bank 4
constexpr int EFRM_POWER_FAIL = 5;        // banks 2 and 3
constexpr int EFRM_KIND_SHIFT = 9;        // banks 2 and 3, bits 9-11
constexpr uint16_t EFRM_KIND_MASK = 0x7;
constexpr uint16_t EFRM_EXT_ENABLE = 1u << 9;  // pout bank 0

// What the module shows in force follows what it is told: pout bit
// `from` of bank `from_bank` read back at pin bit `to` of bank `to_bank`.
struct efrm_follow {
    int from_bank, from, to_bank, to;
};
// The single-remote modules: port 1's loopback (pout 0 bit 2) and LIN
// (pout 0 bit 3).
constexpr efrm_follow efrm_follows[] = {{0, 2, EFRM_BANK_STATUS, 1}, {0, 3, EFRM_BANK_STATUS, 4}};
// The F2RM: the channel selected (pout 1 bit 1) is the one active; its
// pin bits 1 and 4 of bank 0 are DIP switches.
constexpr efrm_follow f2rm_follows[] = {{1, 1, EFRM_BANK_STATUS, 10}};

constexpr uint16_t EFRM_ALL_PINS = 0xFFF;
constexpr uint8_t EFRM_MAC_FIRST = 0x02;  // a locally administered address

int remote_bank(int remote)
{
    return remote == SIM_EFRM_REMOTE_B ? EFRM_BANK_REMOTE_B : EFRM_BANK_REMOTE_A;
}

struct sim_vx520_efrm : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_efrm_controller> controller;

    explicit sim_vx520_efrm(const sim_module_desc &d)
        : desc(d),
          controller(std::make_shared<sim_efrm_controller>(
              static_cast<uint8_t>(d.params.count("idc") ? d.params.at("idc") : d.board_id),
              static_cast<uint8_t>(d.revision), d.board_id == 229 || d.board_id == 230))
    {
    }

    void place(void) override
    {
        sim_sbt_place_controller(slot, sim_slot_controller(slot), controller, desc.eeprom);
        for (uint32_t i = 0; i < SIM_EFRM_EXT_SIZE; i++)
            controller->ext->bytes[i] = static_cast<uint8_t>(i);
        controller->ext->bytes[SIM_EFRM_EXT_MAC] = EFRM_MAC_FIRST;
        controller->ext->bytes[SIM_EFRM_EXT_MAC + 5] = static_cast<uint8_t>(slot);
        auto c = controller;
        sim_place(sim_target(TARGET_BACKPLANE), SIM_EFRM_EXT_DEV,
                  {controller->ext, "extended", slot, [c] { return c->ext_answers && c->ext_enabled(); }});
    }
};

}  // namespace

sim_efrm_controller::sim_efrm_controller(uint8_t idc, uint8_t revision, bool f2rm)
    : sim_sbt_controller(idc, revision), f2rm(f2rm), ext(sim_regfile(SIM_EFRM_EXT_SIZE))
{
    for (int b = 0; b < SIM_SBT_BANKS; b++)
        set_pin(b, 0, EFRM_ALL_PINS);
    set_managed(true);
    set_cpe(false);
    set_remote_managed(SIM_EFRM_REMOTE_A, true);
    set_remote_managed(SIM_EFRM_REMOTE_B, true);
}

int sim_efrm_controller::read(const sim_xfer &x, uint8_t *out)
{
    using follows_of = std::span<const efrm_follow>;
    for (const efrm_follow &f : f2rm ? follows_of(f2rm_follows) : follows_of(efrm_follows))
        set_bit(f.to_bank, f.to, (pout[f.from_bank] >> f.from) & 1u);
    return sim_sbt_controller::read(x, out);
}

void sim_efrm_controller::set_bit(int bank, int bit, bool on)
{
    uint16_t v = on ? static_cast<uint16_t>(pin_data[bank] | 1u << bit)
                    : static_cast<uint16_t>(pin_data[bank] & ~(1u << bit));
    set_pin(bank, v, EFRM_ALL_PINS);
}

void sim_efrm_controller::set_remote_present(int remote, bool on)
{
    if (!f2rm)
        set_bit(EFRM_BANK_STATUS, EFRM_DETECT, on);
    else if (remote == SIM_EFRM_REMOTE_B)
        set_bit(EFRM_BANK_PORTS, F2RM_DETECT_B, on);
    else
        set_bit(EFRM_BANK_STATUS, F2RM_DETECT_A, on);
}

void sim_efrm_controller::set_remote_kind(int remote, uint32_t kind)
{
    int b = remote_bank(remote);
    uint16_t v = static_cast<uint16_t>(pin_data[b] & ~(EFRM_KIND_MASK << EFRM_KIND_SHIFT));
    v = static_cast<uint16_t>(v | (kind & EFRM_KIND_MASK) << EFRM_KIND_SHIFT);
    set_pin(b, v, EFRM_ALL_PINS);
}

void sim_efrm_controller::set_reflection(bool on)
{
    set_bit(EFRM_BANK_PORTS, EFRM_REFLECTION, on);
}

void sim_efrm_controller::set_remote_co(bool on)
{
    set_bit(EFRM_BANK_STATUS, EFRM_REMOTE_CO, on);
}

void sim_efrm_controller::set_remote_managed(int remote, bool on)
{
    if (remote == SIM_EFRM_REMOTE_B)
        set_bit(EFRM_BANK_PORTS, EFRM_REMOTE_MANAGED_B, on);
    else
        set_bit(EFRM_BANK_STATUS, EFRM_REMOTE_MANAGED_A, on);
}

void sim_efrm_controller::set_loopback_indication(bool on)
{
    set_bit(EFRM_BANK_STATUS, EFRM_LOOP_IND, on);
}

void sim_efrm_controller::set_remote_power_fail(int remote, bool on)
{
    set_bit(remote_bank(remote), EFRM_POWER_FAIL, on);
}

void sim_efrm_controller::set_fl1(int remote, bool on)
{
    if (!f2rm)
        set_bit(EFRM_BANK_PORTS, EFRM_FL1, on);
    else
        set_bit(EFRM_BANK_FIBRES, remote == SIM_EFRM_REMOTE_B ? F2RM_FL1_B : F2RM_FL1_A, on);
}

void sim_efrm_controller::set_cpe(bool on)
{
    set_bit(EFRM_BANK_STATUS, EFRM_CO, !on);
}

void sim_efrm_controller::set_managed(bool on)
{
    set_bit(EFRM_BANK_STATUS, EFRM_MANAGED, on);
}

bool sim_efrm_controller::ext_enabled() const
{
    return (pout[EFRM_BANK_STATUS] & EFRM_EXT_ENABLE) != 0;
}

std::unique_ptr<sim_module> sim_vx520_efrm_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_efrm>(d);
}

sim_efrm_controller *sim_vx520_efrm_controller(uint32_t slot)
{
    auto *m = dynamic_cast<sim_vx520_efrm *>(sim_slot_module(slot));
    return m ? m->controller.get() : nullptr;
}
