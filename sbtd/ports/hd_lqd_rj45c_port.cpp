// The copper ports of the RJ-45C carrier card (board 583): the VSC8664 PHY
// access with its register pages and the reset that keeps the settings,
// the PHY operations of this card, the back-end PHY's fiber mode and its
// meta-MIB variables, the mapping hooks, plug-in, set-up, poll and the
// debug register access.  Port operations, private bytes and link match
// are the RJ-45 card's.
//
// Safe forms: a fiber setting outside 0-255 is stored as 0 (it would alias
// another value in the one-byte store); the reset's save list lives on the
// stack of each call, not in one static list.
#include "sbtd/ports/hd_lqd_rj45c_port.h"

#include "sbtd/chassis/hd_lqd_rj45_slot.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

#include <cstdlib>
#include <utility>

namespace {

// Port numbers run from 1 to this value. It sizes phy_addresses and is the upper bound tested in
// rj45c_phy_address, so a change here needs matching table entries.
constexpr int32_t CARD_PORTS = 36;

// ---- the card's PHY address byte ----
constexpr uint8_t ADDR_BACK_END = 0x40;
// Flags and PHY number share one byte. The table's numbers are 0 to 35, below 0x40, so they cannot
// run into either flag. A write to port 1's back-end PHY uses 32 | 0x40 | 0x80 = 0xE0, a read of
// its FE PHY plain 0x20.
constexpr uint8_t ADDR_WRITE = 0x80;

// PHY address of port p at index p - 1: groups of four, falling.
constexpr uint8_t phy_addresses[CARD_PORTS] = {32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27,
                                               20, 21, 22, 23, 16, 17, 18, 19, 12, 13, 14, 15,
                                               8,  9,  10, 11, 4,  5,  6,  7,  0,  1,  2,  3};

// ---- VSC8664 registers ----
constexpr uint8_t R_CONTROL = 0;
constexpr uint16_t CTRL_SPEED_1000 = 0x0040, CTRL_DUPLEX = 0x0100, CTRL_RESTART_AN = 0x0200;
constexpr uint16_t CTRL_AN_ENABLE = 0x1000, CTRL_SPEED_100 = 0x2000;
constexpr uint16_t CTRL_RESET = 0x8000;
constexpr uint16_t CTRL_LOOPBACK_OFF_SETUP = 0x0140;  // 1000 full, negotiation off
constexpr uint16_t CTRL_FIBER_LOW = 0x0020;           // bit 5, cleared once mapped
constexpr uint8_t R_ADVERT = 4;
constexpr uint16_t ADV_ABILITY_MASK = 0x01E0;
constexpr uint8_t R_NEXT_PAGE = 7;
constexpr uint8_t R_1000T_CONTROL = 9;
constexpr uint16_t GIG_ABILITY_MASK = 0x0300;
constexpr uint8_t R_BYPASS = 18;
constexpr uint16_t BYPASS_TX_OFF = 0x8000, BYPASS_MDIX_OFF = 0x0080;
constexpr uint8_t R_EXT_CONTROL1 = 19;                // page 1
constexpr uint16_t EXT1_MDI_SWAP = 0x0008, EXT1_MDI_FORCE = 0x0004;
constexpr uint8_t R_MODE = 23;
constexpr uint16_t MODE_MASK = 0x0700;
constexpr uint32_t MODE_SHIFT = 8;
constexpr uint8_t MODE_FE_COPPER = 5, MODE_BE_SERDES = 1;
constexpr uint8_t R_CONTROL24 = 24;
constexpr uint16_t CONTROL24_BIT5 = 0x0020;
constexpr uint8_t R_MAC_CONTROL = 29;                 // page 1 for the mapping, page 0 at set-up
constexpr uint8_t R_LED = 30;
constexpr uint16_t SETUP_LED = 0x841F, SETUP_R29 = 0x00DD;
constexpr uint8_t R_PAGE = 31;
constexpr uint8_t R_LAST = 31;

// The mapping's writes.
constexpr uint16_t MAP_P1_R29 = 0x0040, MAP_P1_R29_UNMAPPED = 0x8040;
// Both values carry 5 in bits 10-8, the same mode as MODE_FE_COPPER, so a mapping write leaves the
// FE PHY's mode as set-up chose it. The two differ in bit 3 alone.
constexpr uint16_t MAP_R23 = 0x0504, MAP_R23_UNMAPPED = 0x050C;
constexpr uint8_t MAP_BE_LOW = 0x40, MAP_BE_LOW_UNMAPPED = 0x60;
// High byte of the BE control register: 0x01 is CTRL_DUPLEX and 0x11 adds CTRL_AN_ENABLE. Joined
// with MAP_BE_LOW they make 0x0140 and 0x1140. The unmapped low byte adds CTRL_FIBER_LOW, which
// gives 0x0160 and 0x1160.
constexpr uint8_t MAP_BE_HIGH = 0x01, MAP_BE_HIGH_AN = 0x11;

// ---- card images ----
constexpr uint32_t STATUS_PAUSE_SHIFT = 6, STATUS_PAUSE_MASK = 0x3;
constexpr uint32_t STATUS_CODE_SHIFT = 1, STATUS_CODE_MASK = 0x7;

// ---- settings and their values ----
constexpr int32_t SPD_OTHER = 1, SPD_10 = 2, SPD_100 = 3, SPD_1000 = 4;
constexpr int32_t DUPLEX_OTHER = 1, DUPLEX_HALF = 2, DUPLEX_FULL = 3;
constexpr int32_t MDI_MDI = 2, MDI_AUTO_SENSE = 4;
constexpr int32_t FIBER_DISABLED = 1, FIBER_ENABLED = 2;
constexpr int32_t FIBER_100 = 1, FIBER_1000 = 2;

// ---- meta-MIB ----
constexpr uint32_t VAR_FIBER_MODE = 22;
constexpr uint32_t VAR_FIBER_SPEED = 23;
constexpr uint32_t VAR_FIBER_AUTONEG = 24;
constexpr uint32_t VAR_PATH_TRANSMITTERS = 25;
constexpr uint32_t METAMIB_TAG_BASE = 0x40000000;  // + id * 4 + 1: the stored setting
// For id 22 this is 0x40000000 + 22 * 4 + 1 = 0x40000059. The next two ids follow in steps of
// four, 0x4000005D and 0x40000061.
constexpr uint32_t TAG_FIBER_MODE = METAMIB_TAG_BASE + VAR_FIBER_MODE * 4 + 1;
constexpr uint32_t TAG_FIBER_SPEED = METAMIB_TAG_BASE + VAR_FIBER_SPEED * 4 + 1;
constexpr uint32_t TAG_FIBER_AUTONEG = METAMIB_TAG_BASE + VAR_FIBER_AUTONEG * 4 + 1;

// ---- debug register requests ----
constexpr uint32_t REQ_PHY = 0;
constexpr uint32_t REQ_XP_REGISTER = 3;

constexpr uint8_t lo8(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
constexpr uint8_t hi8(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

const char *rj45c_loc(element *e)
{
    return e->loc.text;
}

// One raw access at whatever page the PHY shows: 0 or -1.
int rj45c_raw_read(element *e, int phy, uint8_t reg, uint8_t *low, uint8_t *high)
{
    const int address = rj45c_phy_address(e->id);
    // A port number outside the table ends here, before the bus is touched, and both output bytes
    // are cleared so that the caller does not read stale data.
    if (address < 0) {
        sbmlog(LOG_ERR, nullptr, "port %s has no PHY\n", element_name(e));
        *low = *high = 0;
        return -1;
    }
    const uint8_t a = static_cast<uint8_t>(address | (phy == RJ45C_PHY_BE ? ADDR_BACK_END : 0));
    return rj45_read_phy_reg(e, a, reg, low, high);
}

// Counterpart of rj45c_raw_read with the write flag added. It does not select a page: the value
// lands in whatever page register 31 shows, so callers that care must select the page first and
// put it back afterwards.
int rj45c_raw_write(element *e, int phy, uint8_t reg, uint8_t low, uint8_t high)
{
    const int address = rj45c_phy_address(e->id);
    if (address < 0) {
        sbmlog(LOG_ERR, nullptr, "port %s has no PHY\n", element_name(e));
        return -1;
    }
    const uint8_t a = static_cast<uint8_t>(address | ADDR_WRITE | (phy == RJ45C_PHY_BE ? ADDR_BACK_END : 0));
    return rj45_write_phy_reg(e, a, reg, low, high);
}

// ---- 16-bit helpers (page selected by the access functions) ----

int rj45c_read16(element *e, int phy, uint8_t page, uint8_t reg, uint16_t *value)
{
    uint8_t low = 0, high = 0;
    // On failure the caller's value stays as it was, which is why callers test the result before
    // they use it.
    if (rj45c_get_phy_reg(e, phy, page, reg, &low, &high) != 0)
        return -1;
    *value = static_cast<uint16_t>(high << 8 | low);
    return 0;
}

// Splits the value into the low and high bytes the bus takes. A nonzero reset makes
// rj45c_set_phy_reg follow the write with the reset that keeps the settings.
int rj45c_write16(element *e, int phy, uint8_t page, uint8_t reg, uint16_t value, int reset = 0)
{
    return rj45c_set_phy_reg(e, phy, page, reg, lo8(value), hi8(value), reset);
}

// Read, change, write back on the FE PHY: 0, or -1.
template <typename Fn>
int rj45c_modify(element *e, uint8_t page, uint8_t reg, Fn change)
{
    uint16_t v = 0;
    // Without this exit a failed read would go on to write a register built from zero and wipe the
    // bits that change() means to keep.
    if (rj45c_read16(e, RJ45C_PHY_FE, page, reg, &v) != 0)
        return -1;
    return rj45c_write16(e, RJ45C_PHY_FE, page, reg, change(v));
}

// The cast is needed because the bit operators widen to int. Example: with_bit(0x1140, 0x1000,
// false) gives 0x0140, and a bit that is already in the wanted state changes nothing.
uint16_t with_bit(uint16_t v, uint16_t bit, bool on)
{
    return static_cast<uint16_t>(on ? v | bit : v & ~bit);
}

// Bits 10-8 of register 23 := mode with the reset that keeps the settings;
// nothing when the read fails.  0 or -1.
int rj45c_set_mode(element *e, int phy, uint8_t mode, bool only_when_different)
{
    uint16_t v = 0;
    if (rj45c_read16(e, phy, RJ45C_PAGE_MAIN, R_MODE, &v) != 0)
        return -1;
    // With only_when_different false, as set-up calls it, the write and its reset happen even if
    // the PHY is already in the wanted mode.
    if (only_when_different && ((v & MODE_MASK) >> MODE_SHIFT) == mode)
        return 0;
    // Example: 0x0104 with mode 5 becomes 0x0004 | 0x0500 = 0x0504. Bits outside 10-8 go back as
    // they were read.
    v = static_cast<uint16_t>((v & ~MODE_MASK) | (mode << MODE_SHIFT));
    return rj45c_write16(e, phy, RJ45C_PAGE_MAIN, R_MODE, v, 1);
}

// ---- the reset that keeps the settings ----

struct rj45c_saved_reg {
    uint8_t page, reg;
};

// These are the registers put back after a PHY reset, in the order of the list. A register whose
// value has to be restored after the reset needs an entry here with its page. Register 23 is not
// listed: rj45c_set_mode writes it directly before the reset.
constexpr rj45c_saved_reg save_list[] = {{RJ45C_PAGE_MAIN, R_CONTROL},      {RJ45C_PAGE_MAIN, R_ADVERT},
                                         {RJ45C_PAGE_MAIN, R_NEXT_PAGE},    {RJ45C_PAGE_MAIN, R_1000T_CONTROL},
                                         {RJ45C_PAGE_MAIN, R_BYPASS},       {RJ45C_PAGE_EXTENDED, R_EXT_CONTROL1}};
constexpr size_t SAVE_COUNT = sizeof save_list / sizeof save_list[0];

// Takes one PHY, not RJ45C_PHY_BOTH. The whole list is read before the reset is issued, so a
// failed read returns -1 with the PHY not reset and its settings still in place.
int rj45c_reset_keeping_settings(element *e, int phy)
{
    uint8_t low[SAVE_COUNT] = {}, high[SAVE_COUNT] = {};
    for (size_t i = 0; i < SAVE_COUNT; i++)
        if (rj45c_get_phy_reg(e, phy, save_list[i].page, save_list[i].reg, &low[i], &high[i]) != 0)
            return -1;
    int rc = vsc8664_set_reg(e, phy, RJ45C_PAGE_MAIN, R_CONTROL, lo8(CTRL_RESET), hi8(CTRL_RESET));
    // Once the reset has been issued, a failed write does not stop the loop. The remaining
    // registers are still restored, and the failure shows up as -1 at the end. Entry i of both
    // byte arrays belongs to entry i of save_list.
    for (size_t i = 0; i < SAVE_COUNT; i++)
        if (vsc8664_set_reg(e, phy, save_list[i].page, save_list[i].reg, low[i], high[i]) != 0)
            rc = -1;
    return rc;
}

// ---- the PHY operations of this card ----

uint8_t vsc8664_status_code(element *e)
{
    // Takes bits 3-1 of the port's status. Example: 0x0A shifted right by one is 5, which the
    // getters below read as 100 full duplex.
    return static_cast<uint8_t>((rj45_phy_status(rj45_card_of(e), e->id) >> STATUS_CODE_SHIFT) & STATUS_CODE_MASK);
}

// A nonzero argument turns the transmitter off by setting bit 15 of the bypass register, and zero
// clears it. The other bypass bits, among them the one vsc8664_set_mdi_mode uses, are kept.
int vsc8664_set_tx_disable(element *e, uint32_t off)
{
    return rj45c_modify(e, RJ45C_PAGE_MAIN, R_BYPASS, [off](uint16_t v) { return with_bit(v, BYPASS_TX_OFF, off); });
}

// Auto sense clears the MDIX-off bit, and other modes set it. In both cases the swap and force
// bits on page 1 are cleared, so a pair order chosen with vsc8664_set_mdi_swap is lost unless that
// call comes after this one.
int vsc8664_set_mdi_mode(element *e, int32_t mdi)
{
    // The guard lives until the function returns, so one polling stop covers both register
    // changes.
    rj45_polling_stop stop(rj45_card_of(e));
    const bool auto_sense = mdi == MDI_AUTO_SENSE;
    if (rj45c_modify(e, RJ45C_PAGE_MAIN, R_BYPASS,
                     [auto_sense](uint16_t v) { return with_bit(v, BYPASS_MDIX_OFF, !auto_sense); }) != 0)
        return -1;
    return rj45c_modify(e, RJ45C_PAGE_EXTENDED, R_EXT_CONTROL1, [](uint16_t v) {
        return static_cast<uint16_t>(v & ~(EXT1_MDI_SWAP | EXT1_MDI_FORCE));
    });
}

// The swap bit is set in either case, and the force bit tells the two apart. MDI_MDI leaves 0x0008
// in bits 3-2, other values leave 0x000C. The MDIX-off bit belongs to vsc8664_set_mdi_mode and is
// not touched.
int vsc8664_set_mdi_swap(element *e, int32_t mdi)
{
    rj45_polling_stop stop(rj45_card_of(e));
    const bool plain = mdi == MDI_MDI;
    return rj45c_modify(e, RJ45C_PAGE_EXTENDED, R_EXT_CONTROL1, [plain](uint16_t v) {
        return static_cast<uint16_t>((v & ~EXT1_MDI_FORCE) | EXT1_MDI_SWAP | (plain ? 0 : EXT1_MDI_FORCE));
    });
}

// The partner's pause bits are bits 7-6 of the same status the speed code comes from, so the
// result is 0 to 3. A status of 0x80 gives 2.
int vsc8664_get_lp_pause(element *e, uint8_t *pause)
{
    *pause = static_cast<uint8_t>((rj45_phy_status(rj45_card_of(e), e->id) >> STATUS_PAUSE_SHIFT) & STATUS_PAUSE_MASK);
    return 0;
}

// This card's code: bits 1-0 the speed (0 10, 1 100, 2 1000, 3 unknown),
// bit 2 full duplex.
int vsc8664_get_speed(element *e, int32_t *value)
{
    // Four entries cover each value of the masked index, so no range check is needed. Code 6 has
    // index 2 and gives 1000, and the full-duplex bit is masked off first.
    static constexpr int32_t by_speed[] = {SPD_10, SPD_100, SPD_1000, SPD_OTHER};
    *value = by_speed[vsc8664_status_code(e) & 0x3];
    return 0;
}

int vsc8664_get_duplex(element *e, int32_t *value)
{
    // An unknown speed wins over the duplex bit: codes 3 and 7 both report DUPLEX_OTHER. Code 5
    // has speed 1 and bit 2 set, so it reports full.
    const uint8_t code = vsc8664_status_code(e);
    *value = (code & 0x3) == 0x3 ? DUPLEX_OTHER : (code & 0x4) ? DUPLEX_FULL : DUPLEX_HALF;
    return 0;
}

// The two flags are separate bits of the control register. 1000 alone selects gigabit, 100 alone
// selects 100, and with both zero the port is set to 10. Duplex and the negotiation enable bit are
// kept.
int vsc8664_set_speed(element *e, uint32_t speed_1000, uint32_t speed_100)
{
    return rj45c_modify(e, RJ45C_PAGE_MAIN, R_CONTROL, [=](uint16_t v) {
        return with_bit(with_bit(v, CTRL_SPEED_1000, speed_1000), CTRL_SPEED_100, speed_100);
    });
}

int vsc8664_set_duplex(element *e, uint32_t full)
{
    return rj45c_modify(e, RJ45C_PAGE_MAIN, R_CONTROL, [full](uint16_t v) { return with_bit(v, CTRL_DUPLEX, full); });
}

// Changes the enable bit alone. A new negotiation is requested separately through
// vsc8664_restart_autoneg.
int vsc8664_set_autoneg(element *e, uint32_t on)
{
    return rj45c_modify(e, RJ45C_PAGE_MAIN, R_CONTROL, [on](uint16_t v) { return with_bit(v, CTRL_AN_ENABLE, on); });
}

int vsc8664_restart_autoneg(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    uint16_t v = 0;
    if (rj45c_read16(e, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_CONTROL, &v) != 0)
        return -1;
    // The bit is added to the value just read, so speed, duplex and the enable bit stay. By the
    // IEEE 802.3 register definition the PHY clears it itself, so nothing here has to.
    v |= CTRL_RESTART_AN;
    sbmlog(LOG_DEBUG, nullptr, "RJ-C: port %s - Restarted Auto Negotiation (%x,%x)", element_name(e), hi8(v), lo8(v));
    return rj45c_write16(e, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_CONTROL, v);
}

// Splits one ability byte over two registers: bits 3-0 go to bits 8-5 of register 4, bits 5-4 to
// bits 9-8 of register 9. Example: 0x2C gives 0x0180 and 0x0200. Register 4's pause bits lie
// outside the mask and are kept.
int vsc8664_set_autoneg_ad(element *e, uint8_t mib)
{
    const uint16_t abilities = static_cast<uint16_t>((mib & 0x0F) << 5);
    if (rj45c_modify(e, RJ45C_PAGE_MAIN, R_ADVERT, [abilities](uint16_t v) {
            return static_cast<uint16_t>((v & ~ADV_ABILITY_MASK) | abilities);
        }) != 0)
        return -1;
    const uint16_t gig = static_cast<uint16_t>(((mib >> 4) & 0x3) << 8);
    if (rj45c_modify(e, RJ45C_PAGE_MAIN, R_1000T_CONTROL, [gig](uint16_t v) {
            return static_cast<uint16_t>((v & ~GIG_ABILITY_MASK) | gig);
        }) != 0)
        return -1;
    // The restart comes after both registers hold the new set, because the PHY should not
    // negotiate with half of it. It goes through the port's operation table, and a failed register
    // change above skips it.
    return rj45_phy_ops_of(e)->phy_restart_autoneg(e);
}

// Registers 4 and 9 from an ability set (internal layout), register 4's
// pause bits from `pause` unless it is negative.
int vsc8664_write_abilities(element *e, uint8_t abilities, int pause)
{
    uint16_t r4 = 0, r9 = 0;
    // Both registers are read before either is written, so a failed read leaves the advertisement
    // as it was.
    if (rj45c_read16(e, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_ADVERT, &r4) != 0 ||
        rj45c_read16(e, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_1000T_CONTROL, &r9) != 0)
        return -1;
    uint8_t r4_low = lo8(r4), r4_high = hi8(r4), r9_high = hi8(r9);
    // The helper starts from the current bytes. Register 9's low byte is not passed to it and goes
    // back exactly as read.
    hd_lqd_rj45_port_prepare_data_bytes(abilities, &r4_low, &r4_high, &r9_high);
    // The pause bits are bits 3-2 of the high byte, bits 11-10 of the register. Example: pause 3
    // gives 0x0C, which is 0x0C00 in register 4. A negative pause keeps what the helper left
    // there.
    if (pause >= 0)
        r4_high = static_cast<uint8_t>((r4_high & ~0x0C) | ((pause & 0x3) << 2));
    // Register 9 is written even when register 4 failed, and either failure gives -1. Negotiation
    // is not restarted here.
    int rc = rj45c_set_phy_reg(e, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_ADVERT, r4_low, r4_high, 0);
    if (rj45c_set_phy_reg(e, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_1000T_CONTROL, lo8(r9), r9_high, 0) != 0)
        rc = -1;
    return rc;
}

// Brings the PHY in line with the wanted ability set. The registers are written just when the
// card's page 2 advertisement differs, and -1 leaves the pause bits out of the change.
void vsc8664_update_autoneg_ad(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    const uint8_t wanted = rj45_pmem(e, RJ45_PMEM_WANTED_ADV);
    if (rj45_page2_advert(rj45_card_of(e), e->id) != wanted)
        vsc8664_write_abilities(e, wanted, -1);
    // Recorded even when no write was needed, so that a later vsc8664_write_autoneg_ad, which
    // starts from this byte, writes the same set.
    rj45_set_pmem(e, RJ45_PMEM_AUTO_NEG_ADV, wanted);
}

// Writes the advertisement from the port's private bytes without comparing first. Unlike the
// update above it also replaces the pause bits.
void vsc8664_write_autoneg_ad(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    vsc8664_write_abilities(e, rj45_pmem(e, RJ45_PMEM_AUTO_NEG_ADV), rj45_pmem(e, RJ45_PMEM_PAUSE_ADV));
}

// Converts in place from the card's status code to the HCD_ values, so it must not be run twice on
// one byte. Codes 3 and 7, whose speed is unknown, and values above 7 end as HCD_EMPTY.
void vsc8664_convert_hcd(element *, uint8_t *code)
{
    switch (*code) {
    case 0: *code = HCD_10H; break;
    case 1: *code = HCD_100H; break;
    case 2: *code = HCD_1000H; break;
    case 4: *code = HCD_10F; break;
    case 5: *code = HCD_100F; break;
    case 6: *code = HCD_1000F; break;
    default: *code = HCD_EMPTY;
    }
}

// ---- fiber settings ----

// Mode m of BE register 23 and whether the BE PHY negotiates.
struct fiber_mode {
    uint8_t mode;
    bool autoneg;
};

// The tests run from the widest setting to the narrowest. Without fiber enabled, speed and
// negotiation do not matter and the mode is 1, the same as MODE_BE_SERDES; at 100 the negotiation
// setting is ignored. Enabled, 1000 and negotiation on give mode 6 with autoneg true. Speed or
// negotiation values that match no case, such as a stored 0, give mode 0.
fiber_mode rj45c_fiber_mode(uint8_t mode, uint8_t speed, uint8_t autoneg)
{
    if (mode != FIBER_ENABLED)
        return {1, false};
    if (speed == FIBER_100)
        return {7, false};
    if (speed != FIBER_1000)
        return {0, false};
    if (autoneg == FIBER_DISABLED)
        return {2, false};
    if (autoneg == FIBER_ENABLED)
        return {6, true};
    return {0, false};
}

// A stored value: the byte holds 0-255, anything else counts as 0.
uint32_t rj45c_fiber_byte(int64_t value)
{
    return value >= 0 && value <= 0xFF ? static_cast<uint32_t>(value) : 0;
}

// Shared body of the three fiber setters; byte is the private byte to store into. A commit stores
// and programs the PHY, a restore of the default just stores, and other operations return 0 with
// nothing changed.
int rj45c_set_fiber(element *e, int32_t byte, metamib_arg value, int set_op)
{
    if (set_op != SET_OP_COMMIT && set_op != SET_OP_RESTORE_DEFAULT)
        return 0;
    rj45_set_pmem(e, byte, rj45c_fiber_byte(static_cast<int32_t>(value.word)));
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The byte has to be stored before this call, because the configuration is built from the
    // private bytes and not from the argument.
    return hd_lqd_rj45c_apply_fiber_config(e);
}

// Sends one operational integer for this port to the meta-MIB. The row starts zeroed, so members
// not set here go out as zero.
void rj45c_publish(element *e, uint32_t id, int32_t value)
{
    metamib_row row = {};
    row.ifIndex = element_ifindex(e);
    row.id = id;
    row.oper.ops = &oid_int32_ops;
    row.oper.d.i32 = value;
    metamib_push_row(&row);
}

// ---- plug-in ----

// The fiber settings from the store's own entries: the integer getter does
// not answer for meta-MIB tags at plug-in.
struct rj45c_fiber_stored {
    // These values stand when the store has no entry for a tag. Together they select BE mode 1
    // without negotiation.
    int32_t mode = FIBER_DISABLED, speed = FIBER_1000, autoneg = FIBER_DISABLED;
};

rj45c_fiber_stored rj45c_read_fiber_stored(element *e)
{
    rj45c_fiber_stored s;
    // The pointers lead into s, so the loop fills the result directly by tag.
    const std::pair<uint32_t, int32_t *> fiber[] = {
        {TAG_FIBER_MODE, &s.mode}, {TAG_FIBER_SPEED, &s.speed}, {TAG_FIBER_AUTONEG, &s.autoneg}};
    // Held until the function returns, because the loop reads through pointers to entries that
    // belong to the store. An entry without ops counts as absent and leaves the default in place.
    ro_tree_read_locked lock;
    for (const auto &[tag, value] : fiber)
        if (const csl_entry *ent = csl_get_entry(&e->loc, tag); ent && ent->v.ops)
            *value = ent->v.d.i32;
    return s;
}

// ---- debug register access ----

const char *rj45c_phy_name(uint32_t phy)
{
    return phy == RJ45C_PHY_FE ? "FE PHY" : "BE PHY";
}

// Logs which register page the PHY shows at the moment. It reads register 31 raw, since
// rj45c_get_phy_reg would first select a page itself and so destroy the answer. A failed read is
// reported as unknown space.
void rj45c_report_page(element *e, int phy)
{
    uint8_t low = 0, high = 0;
    int rc;
    {
        // The inner block ends the polling stop before the logging below.
        rj45_polling_stop stop(rj45_card_of(e));
        rc = rj45c_raw_read(e, phy, R_PAGE, &low, &high);
    }
    const uint16_t page = static_cast<uint16_t>(high << 8 | low);
    if (rc == 0 && page == RJ45C_PAGE_MAIN)
        sbmlog(LOG_DEBUG, nullptr, "***** Main register space\n");
    else if (rc == 0 && page == RJ45C_PAGE_EXTENDED)
        sbmlog(LOG_DEBUG, nullptr, "***** Extended register space\n");
    else if (rc == 0 && page == RJ45C_PAGE_GPIO)
        sbmlog(LOG_DEBUG, nullptr, "***** GPIO register space\n");
    else
        sbmlog(LOG_DEBUG, nullptr, "***** Unknown register space - check configuration!!!\n");
}

}  // namespace

// ---- PHY register access ------------------------------------------------------------------

int rj45c_phy_address(int32_t port)
{
    // Port 1 maps to 32 and port 36 to 3. Ports 0 and 37 give -1, which the raw access functions
    // turn into an error.
    return port >= 1 && port <= CARD_PORTS ? phy_addresses[port - 1] : -1;
}

int rj45c_get_phy_reg(element *e, int phy, uint8_t page, uint8_t reg, uint8_t *low, uint8_t *high)
{
    *low = *high = 0;
    if (phy < RJ45C_PHY_FE || phy > RJ45C_PHY_BOTH) {
        sbmlog(LOG_DEBUG, nullptr, "Get RJ45C Reg Error, LOC %s: Can't find any PHY in this position\n", rj45c_loc(e));
        return -1;
    }
    // There is one pair of output bytes, so a read has to name a single PHY.
    if (phy == RJ45C_PHY_BOTH) {
        sbmlog(LOG_DEBUG, nullptr, "Can't read from more then one PHY at the time\n");
        return -1;
    }
    // Each read is three steps: select the page, read, go back to the main page. The last step
    // keeps the main page showing between accesses.
    if (rj45c_raw_write(e, phy, R_PAGE, page, 0) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "rj45c_get_phy_reg - LOC %s: Can't set phy to desired space:%x\n", rj45c_loc(e),
               page);
        return -1;
    }
    const int rc = rj45c_raw_read(e, phy, reg, low, high);
    // A failed return to the main page is logged but does not change the result of the read.
    // Register 31 itself is the exception: after reading it, the selected page is left in place.
    if (reg != R_PAGE && rj45c_raw_write(e, phy, R_PAGE, RJ45C_PAGE_MAIN, 0) != 0)
        sbmlog(LOG_DEBUG, nullptr, "rj45c_get_phy_reg - LOC %s: Can't set phy back to main space\n", rj45c_loc(e));
    return rc;
}

// Writes one register of one PHY and goes back to the main page, with no range check on phy and no
// reset. rj45c_reset_keeping_settings relies on that: going through rj45c_set_phy_reg with a reset
// would call it again. A write to register 31 skips the way back, so the page written there stays.
int vsc8664_set_reg(element *e, int phy, uint8_t page, uint8_t reg, uint8_t low, uint8_t high)
{
    int rc;
    if (rj45c_raw_write(e, phy, R_PAGE, page, 0) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "vsc8664_set_reg - LOC %s: Can't set phy to desired space:%x\n", rj45c_loc(e), page);
        rc = -1;
    } else {
        rc = rj45c_raw_write(e, phy, reg, low, high);
    }
    // Back to the main page even when the selection failed: the PHY may
    // have taken it.
    if (reg != R_PAGE && rj45c_raw_write(e, phy, R_PAGE, RJ45C_PAGE_MAIN, 0) != 0)
        sbmlog(LOG_DEBUG, nullptr, "vsc8664_set_reg - LOC %s: Can't set phy back to main space\n", rj45c_loc(e));
    return rc;
}

int rj45c_set_phy_reg(element *e, int phy, uint8_t page, uint8_t reg, uint8_t low, uint8_t high, int reset)
{
    if (phy < RJ45C_PHY_FE || phy > RJ45C_PHY_BOTH) {
        sbmlog(LOG_DEBUG, nullptr, "Set RJ45C Reg Error, LOC %s: Can't find any PHY in this position\n", rj45c_loc(e));
        return -1;
    }
    // RJ45C_PHY_BOTH takes the FE PHY first, then the BE PHY, each with its own write and reset.
    // An error on the first returns before the second is touched.
    for (int p = RJ45C_PHY_FE; p <= RJ45C_PHY_BE; p++) {
        if (phy != RJ45C_PHY_BOTH && p != phy)
            continue;
        if (vsc8664_set_reg(e, p, page, reg, low, high) != 0)
            return -1;
        // The reset reads its save list after the write above, so a new value in a listed register
        // is saved and restored too.
        if (reset && rj45c_reset_keeping_settings(e, p) != 0)
            return -1;
    }
    return 0;
}

// ---- fiber configuration and the meta-MIB setters -----------------------------------------

int hd_lqd_rj45c_apply_fiber_config(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    // The PHY setting is worked out from the three stored bytes together, so it does not matter
    // which of them has just changed.
    const fiber_mode f = rj45c_fiber_mode(rj45_pmem(e, RJ45C_PMEM_FIBER_MODE), rj45_pmem(e, RJ45C_PMEM_FIBER_SPEED),
                                          rj45_pmem(e, RJ45C_PMEM_FIBER_AUTONEG));
    uint16_t mode = 0;
    if (rj45c_read16(e, RJ45C_PHY_BE, RJ45C_PAGE_MAIN, R_MODE, &mode) != 0)
        return -1;
    // The mode write brings a PHY reset with it, so it is left out when bits 10-8 already match. A
    // register value of 0x0604 holds mode 6 and needs no write for {6, true}.
    if (((mode & MODE_MASK) >> MODE_SHIFT) != f.mode) {
        mode = static_cast<uint16_t>((mode & ~MODE_MASK) | (f.mode << MODE_SHIFT));
        if (rj45c_write16(e, RJ45C_PHY_BE, RJ45C_PAGE_MAIN, R_MODE, mode, 1) != 0)
            return -1;
    }
    // Read after the mode step, so the value includes what a reset there has restored.
    uint16_t control = 0;
    if (rj45c_read16(e, RJ45C_PHY_BE, RJ45C_PAGE_MAIN, R_CONTROL, &control) != 0)
        return -1;
    if (f.autoneg)
        return rj45c_write16(e, RJ45C_PHY_BE, RJ45C_PAGE_MAIN, R_CONTROL, control | CTRL_AN_ENABLE);
    // With negotiation off, the register is written just when the enable bit is still set. The
    // other control bits go back as read.
    if (control & CTRL_AN_ENABLE)
        return rj45c_write16(e, RJ45C_PHY_BE, RJ45C_PAGE_MAIN, R_CONTROL,
                             static_cast<uint16_t>(control & ~CTRL_AN_ENABLE));
    return 0;
}

// This setter and the two after it differ in the private byte they store; rj45c_metamib_vars hands
// them out by id. A commit of one applies the combination of the three: with fiber disabled, a new
// speed is stored but the BE PHY stays in mode 1 until fiber is enabled.
int hd_lqd_rj45c_set_fiber_mode(element *e, metamib_arg value, int set_op)
{
    return rj45c_set_fiber(e, RJ45C_PMEM_FIBER_MODE, value, set_op);
}

int hd_lqd_rj45c_set_fiber_speed(element *e, metamib_arg value, int set_op)
{
    return rj45c_set_fiber(e, RJ45C_PMEM_FIBER_SPEED, value, set_op);
}

int hd_lqd_rj45c_set_fiber_autoneg(element *e, metamib_arg value, int set_op)
{
    return rj45c_set_fiber(e, RJ45C_PMEM_FIBER_AUTONEG, value, set_op);
}

// ---- mapping hooks ---------------------------------------------------------------------------

int hd_lqd_rj45c_mapping_config(element *e, int set_op)
{
    if (set_op != SET_OP_COMMIT)
        return 0;
    rj45_polling_stop stop(rj45_card_of(e));
    // A failure of this write or the next is logged and the sequence goes on. The return value
    // comes from the BE control register step at the end.
    int rc = rj45c_write16(e, RJ45C_PHY_FE, RJ45C_PAGE_EXTENDED, R_MAC_CONTROL, MAP_P1_R29);
    if (rc != 0)
        sbmlog(LOG_DEBUG, nullptr, "Writing to Reg:2E in Loc:%s Failed\n", rj45c_loc(e));
    rc = rj45c_write16(e, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_MODE, MAP_R23);
    if (rc != 0)
        sbmlog(LOG_DEBUG, nullptr, "Writing to Reg:23 in Loc:%s Failed\n", rj45c_loc(e));
    // Read first so that clearing bit 5 keeps the negotiation and speed bits that the fiber
    // configuration has set. If the read fails, nothing is written.
    uint16_t control = 0;
    rc = rj45c_read16(e, RJ45C_PHY_BE, RJ45C_PAGE_MAIN, R_CONTROL, &control);
    if (rc != 0) {
        sbmlog(LOG_DEBUG, nullptr, "Reading from Reg:0 in Loc:%s Failed\n", rj45c_loc(e));
        return rc;
    }
    return rj45c_write16(e, RJ45C_PHY_BE, RJ45C_PAGE_MAIN, R_CONTROL, static_cast<uint16_t>(control & ~CTRL_FIBER_LOW));
}

// Programs the port found at source; e supplies the tree for the lookup. Whether that port has a
// zone decides between the mapped and unmapped register values.
int hd_lqd_rj45c_zone_mapping_config(element *e, const location *source, int set_op)
{
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *src_slot = GetSlotAt(e->tree, source);
    element *src = src_slot ? GetPortAt(e->tree, source) : nullptr;
    if (!src_slot || !src)
        return -1;
    // Zone 0 stands for unmapped. A port without a zone getter, or one whose getter fails, is
    // treated the same way.
    int32_t zone = 0;
    const PortOps *ops = to_port(src)->port_ops;
    if (!ops || !ops->getZoneIfIndex || ops->getZoneIfIndex(src, &zone, GET_OP_ADMIN) != 0)
        zone = 0;
    const bool unmapped = zone == 0;
    // Negotiation is switched on when the source port has both fiber and fiber negotiation
    // enabled. A mapped port then gets 0x1140 in the BE control register, otherwise 0x0140.
    const uint8_t high = rj45_pmem(src, RJ45C_PMEM_FIBER_MODE) == FIBER_ENABLED &&
                                 rj45_pmem(src, RJ45C_PMEM_FIBER_AUTONEG) == FIBER_ENABLED
                             ? MAP_BE_HIGH_AN
                             : MAP_BE_HIGH;
    // Polling is stopped on the source port's card, because that is the card whose PHYs are
    // written and it may differ from the card of e.
    rj45_polling_stop stop(rj45_card_of(src));
    int rc = rj45c_write16(src, RJ45C_PHY_FE, RJ45C_PAGE_EXTENDED, R_MAC_CONTROL,
                           unmapped ? MAP_P1_R29_UNMAPPED : MAP_P1_R29);
    if (rc != 0)
        sbmlog(LOG_DEBUG, nullptr, "Writing to zone_port Reg:29E in Loc:%s Failed\n", rj45c_loc(src));
    rc = rj45c_write16(src, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_MODE, unmapped ? MAP_R23_UNMAPPED : MAP_R23);
    if (rc != 0)
        sbmlog(LOG_DEBUG, nullptr, "Writing to zone_port Reg:23 in Loc:%s Failed\n", rj45c_loc(src));
    // The register is written whole, without a read, so bits outside these constants end up zero.
    // The result of this write is the function's result.
    rc = rj45c_set_phy_reg(src, RJ45C_PHY_BE, RJ45C_PAGE_MAIN, R_CONTROL, unmapped ? MAP_BE_LOW_UNMAPPED : MAP_BE_LOW,
                           high, 0);
    if (rc != 0)
        sbmlog(LOG_DEBUG, nullptr, "Writing to zone_port Reg:0 in Loc:%s Failed\n", rj45c_loc(src));
    return rc;
}

// ---- element operations ------------------------------------------------------------------

int hd_lqd_rj45c_port_plugin(element *e)
{
    // The RJ-45 card's part runs first and hands back its stored settings, of which the
    // negotiation setting is used below.
    const rj45_stored s = hd_lqd_rj45_port_plugin_stored(e);
    const rj45c_fiber_stored f = rj45c_read_fiber_stored(e);
    // The three bytes are the working copy that the setters, the poll and
    // hd_lqd_rj45c_apply_fiber_config read. They are filled, and the PHY operations set, before
    // default_port_plugin runs.
    rj45_set_pmem(e, RJ45C_PMEM_FIBER_MODE, rj45c_fiber_byte(f.mode));
    rj45_set_pmem(e, RJ45C_PMEM_FIBER_SPEED, rj45c_fiber_byte(f.speed));
    rj45_set_pmem(e, RJ45C_PMEM_FIBER_AUTONEG, rj45c_fiber_byte(f.autoneg));
    port *p = to_port(e);
    p->autoneg = s.autoneg;
    p->phy_ops = &qcx_port_rj45c_elem_ops;
    return default_port_plugin(e);
}

// Puts both PHYs in their starting state: transmitter on, FE in copper mode, BE in mode 1 at 1000
// full without negotiation. The stored fiber bytes are not consulted. A failed step does not stop
// the ones after it, and the result is 0 either way.
int hd_lqd_rj45c_port_hardware_setup(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    rj45_phy_ops_of(e)->phy_set_tx_disable(e, 0);
    rj45c_set_mode(e, RJ45C_PHY_FE, MODE_FE_COPPER, false);
    rj45c_set_mode(e, RJ45C_PHY_BE, MODE_BE_SERDES, false);
    rj45c_write16(e, RJ45C_PHY_BE, RJ45C_PAGE_MAIN, R_CONTROL, CTRL_LOOPBACK_OFF_SETUP);
    for (int phy : {RJ45C_PHY_FE, RJ45C_PHY_BE}) {
        uint16_t v = 0;
        // The bit is added to the current value and written only after a good read, so a failed
        // read cannot clear the rest of register 24.
        if (rj45c_read16(e, phy, RJ45C_PAGE_MAIN, R_CONTROL24, &v) == 0)
            rj45c_write16(e, phy, RJ45C_PAGE_MAIN, R_CONTROL24, v | CONTROL24_BIT5);
    }
    rj45c_write16(e, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_LED, SETUP_LED);
    rj45c_write16(e, RJ45C_PHY_FE, RJ45C_PAGE_MAIN, R_MAC_CONTROL, SETUP_R29);
    return 0;
}

int hd_lqd_rj45c_port_poll(element *e)
{
    // The published values come from the private bytes, not from the PHY. Speed and negotiation go
    // out as 0 while fiber is not enabled, though their stored bytes keep the configured values.
    const uint8_t mode = rj45_pmem(e, RJ45C_PMEM_FIBER_MODE);
    const bool fiber = mode == FIBER_ENABLED;
    rj45c_publish(e, VAR_FIBER_MODE, mode);
    rj45c_publish(e, VAR_FIBER_SPEED, fiber ? rj45_pmem(e, RJ45C_PMEM_FIBER_SPEED) : 0);
    rj45c_publish(e, VAR_FIBER_AUTONEG, fiber ? rj45_pmem(e, RJ45C_PMEM_FIBER_AUTONEG) : 0);
    hd_lqd_rj45_port_do_link_match(e);
    return default_port_poll(e);
}

// bank chooses the kind of request, dev the PHY, reg the register and value the data. The write
// goes to the page the PHY shows at that moment, so writing register 31 first selects the page for
// a following debug access, as long as no other access has returned the PHY to the main page.
int hd_lqd_rj45c_port_set_reg(element *e, reg_request *r)
{
    // Tested before dev, so a request for the XP registers is not held to the two PHY numbers.
    if (r->bank == REQ_XP_REGISTER) {
        hd_lqd_slot_set_xp_reg_data(e, r);
        return 0;
    }
    if (r->bank != REQ_PHY) {
        sbmlog(LOG_DEBUG, nullptr, "Can't find the requested register in Loc:%s\n", rj45c_loc(e));
        return 0;
    }
    if (r->dev != RJ45C_PHY_FE && r->dev != RJ45C_PHY_BE) {
        sbmlog(LOG_DEBUG, nullptr, "Please select FE_PHY or BE_PHY\n");
        return -1;
    }
    const int phy = static_cast<int>(r->dev);
    // The register number is cut to eight bits, and the low 16 bits of the data are written:
    // 0x1234 goes out as low 0x34, high 0x12.
    const uint32_t reg = r->reg & 0xFF, data = r->value;
    rj45c_report_page(e, phy);
    int rc;
    {
        rj45_polling_stop stop(rj45_card_of(e));
        rc = rj45c_raw_write(e, phy, static_cast<uint8_t>(reg), static_cast<uint8_t>(data & 0xFF),
                             static_cast<uint8_t>((data >> 8) & 0xFF));
    }
    if (rc != 0) {
        sbmlog(LOG_DEBUG, nullptr, "Writing %x to Reg:%x in Loc:%s Failed\n", data, reg, rj45c_loc(e));
        return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s - Writing %x to Reg:%x in Loc:%s OK\n", rj45c_phy_name(r->dev), data, reg,
           rj45c_loc(e));
    return 0;
}

int hd_lqd_rj45c_port_get_reg(element *e, reg_request *r)
{
    // Checked ahead of the request kind, so it applies to XP register requests as well.
    if (r->dev > RJ45C_PHY_BE) {
        sbmlog(LOG_DEBUG, nullptr, "Can't find phy position: %d in Loc:%s\n", static_cast<int>(r->dev), rj45c_loc(e));
        return -1;
    }
    if (r->bank == REQ_XP_REGISTER) {
        hd_lqd_slot_get_xp_reg_data(e, r);
        return 0;
    }
    if (r->bank != REQ_PHY) {
        sbmlog(LOG_DEBUG, nullptr, "Can't find the requested register in Loc:%s\n", rj45c_loc(e));
        return 0;
    }
    const int phy = static_cast<int>(r->dev);
    rj45c_report_page(e, phy);
    // A count of zero reports the current page and reads nothing. Otherwise value is the number of
    // registers to dump, starting at reg.
    if (r->value < 1)
        return 0;
    uint32_t address = r->reg;
    if (address > R_LAST) {
        sbmlog(LOG_DEBUG, nullptr, "Start address:%x is out of VSC8664 range\n", address);
        return -1;
    }
    // The count is unsigned on the wire: a huge one still stops after 31.
    for (uint32_t left = r->value; left > 0; left--, address++) {
        // Tested before each read because the count can run past the end. Start 30 with count 5
        // logs registers 30 and 31, then returns -1 at 32.
        if (address > R_LAST) {
            sbmlog(LOG_DEBUG, nullptr, "Start address:%x is out of VSC8664 range\n", address);
            return -1;
        }
        uint8_t low = 0, high = 0;
        int rc;
        {
            // Polling is stopped for one read at a time, so a long dump does not hold it off
            // throughout, and logging happens outside the stop.
            rj45_polling_stop stop(rj45_card_of(e));
            rc = rj45c_raw_read(e, phy, static_cast<uint8_t>(address), &low, &high);
        }
        // An unreadable register is logged and the dump moves on to the next one.
        if (rc != 0)
            sbmlog(LOG_DEBUG, nullptr, "Failure reading register: %x\n", address);
        else
            sbmlog(LOG_DEBUG, nullptr, "%s - Reg:%x, Data:%x\n", rj45c_phy_name(r->dev), address,
                   static_cast<unsigned>(high) * 256u + low);
    }
    return 0;
}

// ---- tables ------------------------------------------------------------------------------

namespace {

// Connects the variable ids to their setters. The entry with id 0 and no setter closes the table,
// so new variables belong above it.
constexpr metamib_var rj45c_metamib_vars[] = {
    {.id = VAR_FIBER_MODE, .type = TYPE_Enum, .set = hd_lqd_rj45c_set_fiber_mode},
    {.id = VAR_FIBER_SPEED, .type = TYPE_Enum, .set = hd_lqd_rj45c_set_fiber_speed},
    {.id = VAR_FIBER_AUTONEG, .type = TYPE_Enum, .set = hd_lqd_rj45c_set_fiber_autoneg},
    {.id = VAR_PATH_TRANSMITTERS, .type = TYPE_Enum, .set = hd_lqd_port_set_path_transmitters},
    {.id = 0, .type = 0, .set = nullptr},
};

}  // namespace

// hd_lqd_rj45c_port_plugin attaches this table to the port, and callers reach the functions
// through it, as vsc8664_set_autoneg_ad does for the restart.
const rj45_phy_ops qcx_port_rj45c_elem_ops = {
    .phy_set_tx_disable = vsc8664_set_tx_disable,
    .phy_set_mdi_mode = vsc8664_set_mdi_mode,
    .phy_set_mdi_swap = vsc8664_set_mdi_swap,
    .phy_get_lp_pause = vsc8664_get_lp_pause,
    .phy_get_speed = vsc8664_get_speed,
    .phy_get_duplex = vsc8664_get_duplex,
    .phy_set_speed = vsc8664_set_speed,
    .phy_set_duplex = vsc8664_set_duplex,
    .phy_set_autoneg = vsc8664_set_autoneg,
    .phy_set_autoneg_ad = vsc8664_set_autoneg_ad,
    .phy_restart_autoneg = vsc8664_restart_autoneg,
    .phy_update_autoneg_ad = vsc8664_update_autoneg_ad,
    .phy_write_autoneg_ad = vsc8664_write_autoneg_ad,
    .phy_convert_hcd = vsc8664_convert_hcd,
};

// Built once at program start by running the lambda. It takes the RJ-45 card's operations and
// replaces the ones named here; those not named stay as the RJ-45 card has them.
const ElementOps hd_lqd_rj45c_port_elem_ops = [] {
    ElementOps ops = hd_lqd_rj45_port_elem_ops_build();
    ops.plugin = hd_lqd_rj45c_port_plugin;
    ops.poll = hd_lqd_rj45c_port_poll;
    // Cleared on purpose: a hook left over from the RJ-45 table would otherwise stay in this
    // card's operations.
    ops.post_restore = nullptr;
    ops.hardware_setup = hd_lqd_rj45c_port_hardware_setup;
    ops.get_reg = hd_lqd_rj45c_port_get_reg;
    ops.set_reg = hd_lqd_rj45c_port_set_reg;
    ops.metamib_vars = rj45c_metamib_vars;
    return ops;
}();

const port_driver hd_lqd_rj45c_port_driver = {.elem_ops = &hd_lqd_rj45c_port_elem_ops,
                                              .port_ops = &hd_lqd_rj45_port_ops};
