// The copper ports of the RJ-45 carrier cards (boards 387 and 450, port code
// 1): 36 ports behind nine BCM5464 quad PHYs.  The card FPGA polls the PHYs
// itself and mirrors their state into its images; software reaches a PHY
// register only through the card's window (registers 50-55), with the
// FPGA's polling stopped.  Here: the window, the PHY operations of these
// cards, the port settings (enable, speed, duplex, auto-negotiation and its
// advertisement, MDI pinout, LIN, link match, transmit unmapped), the
// 1000BASE-X negotiation of the PHY's SerDes side towards the cross-point,
// plug-in, set-up, poll and the debug register access with the PHY's
// shadow registers.  Link match lives in hd_lqd_rj45_link_match.cpp.
//
// Safe forms: a PHY write answers -1 when any of its card flushes failed
// (the PHY cannot be read back, but a failed flush is a known failure); a
// PHY read whose window set-up failed answers -1 rather than stale data; an
// access the card refused is dropped, not left for a later flush to start.
#include "sbtd/ports/rj45_phy.h"

#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

#include <cstdlib>

namespace {

// ---- card registers (output image) ----
constexpr int32_t REG_PORT_STATUS = 7;       // + port: bit 7 set while the transmitter is off
constexpr uint32_t PORT_TX_OFF = 0x80;
constexpr int32_t REG_PHY_REGISTER = 50;     // the PHY register of the access
constexpr int32_t REG_PHY_ADDRESS = 51;      // the PHY address; writing it starts the access
constexpr int32_t REG_PHY_DATA_LOW = 52;
constexpr int32_t REG_PHY_DATA_HIGH = 53;
constexpr int32_t OFFSET_PHY_READ = 54;      // two bytes, low first
constexpr int32_t REG_PHY_STATUS = 59;       // + port
// Fields of one port's status byte: 0xCE gives pause (0xCE >> 6) & 3 = 3 and resolved code (0xCE
// >> 1) & 7 = 7. Bit 0 belongs to neither field.
constexpr uint32_t STATUS_PAUSE_SHIFT = 6, STATUS_PAUSE_MASK = 0x3;
constexpr uint32_t STATUS_HCD_SHIFT = 1, STATUS_HCD_MASK = 0x7;
// page-2 mirror (card pmem)
constexpr int32_t PAGE2_VALID_BYTE = 3;
constexpr uint32_t PAGE2_VALID = 0x01;
// Ports count from 1, so the base is one below the first port's byte: partner abilities lie in
// bytes 8 to 43 and advertisements in bytes 60 to 95.
constexpr int32_t PAGE2_PARTNER = 7;         // + port
constexpr int32_t PAGE2_ADVERT = 59;         // + port
constexpr int32_t CARD_PORTS = 36;

// ---- PHY registers ----
constexpr uint8_t PHY_CONTROL = 0;
constexpr uint16_t CTRL_SPEED_1000 = 0x0040, CTRL_DUPLEX = 0x0100, CTRL_RESTART_AN = 0x0200;
constexpr uint16_t CTRL_AN_ENABLE = 0x1000, CTRL_SPEED_100 = 0x2000;
// The mask is 0x3140. Control-register writes that use it carry over speed, duplex and the
// negotiation enable and clear everything else.
constexpr uint16_t CTRL_KEPT = CTRL_SPEED_1000 | CTRL_DUPLEX | CTRL_AN_ENABLE | CTRL_SPEED_100;
constexpr uint8_t CTRL_HIGH_KEPT = (CTRL_DUPLEX | CTRL_AN_ENABLE) >> 8;  // speed write: bit 13 is set anew
constexpr uint8_t PHY_ADVERT = 4;
constexpr uint16_t ADV_ABILITY_MASK = 0x01E0;  // bits 5-8: 10H, 10F, 100H, 100F
constexpr uint8_t ADV_PAUSE_SHIFT = 2;         // pause bits 10-11 in the high byte
constexpr uint8_t ADV_PAUSE_HIGH = 0x0C;
constexpr uint8_t PHY_1000T_CONTROL = 9;
constexpr uint16_t GIG_ABILITY_MASK = 0x0300;  // bits 8-9: 1000H, 1000F
constexpr uint8_t PHY_CONTROL_EXT = 16;
constexpr uint16_t EXT_TX_OFF = 0x2000, EXT_AUTO_MDIX_OFF = 0x4000;
constexpr uint8_t PHY_AUX_CONTROL = 24;
constexpr uint16_t AUX_READ_SHADOW7 = 0x7007;  // selects shadow 7 for reading
constexpr uint16_t AUX_WRITE = 0x8000, AUX_AUTO_SENSE = 0x0200;
constexpr uint16_t AUX_SETUP = 0x4400;
// A read select is shadow * 0x1000 + 7, so shadow 7 gives 0x7007, the same value as
// AUX_READ_SHADOW7.
constexpr uint16_t AUX_SHADOW_STEP = 0x1000, AUX_READ_SELECT = 0x0007;
constexpr uint8_t PHY_SHADOW_1C = 28;
// The shadow number sits from bit 10 up: shadow 31 becomes 31 * 0x0400 = 0x7C00, which leaves bit
// 15 clear.
constexpr uint16_t SHADOW_1C_STEP = 0x0400;
// The two values differ only in bit 0. While the SerDes side is selected, PHY register 0 means its
// control register and not the copper one, so a select has to be paired with a deselect.
constexpr uint16_t SERDES_SELECT = 0xFC0D, SERDES_DESELECT = 0xFC0C;
// The two values differ only in CTRL_AN_ENABLE (0x1000). Both keep 0x0140, which is the 1000 speed
// bit plus full duplex.
constexpr uint16_t SERDES_AN_ON = 0x1140, SERDES_AN_OFF = 0x0140;
constexpr uint8_t PHY_EXPANSION = 29;
constexpr uint16_t EXPANSION_SELECT = 0x0100;
constexpr uint8_t PHY_MISC = 30;
constexpr uint8_t MISC_MDIX = 0x80, MISC_HIGH_KEPT = 0xF0;
constexpr uint32_t PHY_LAST_REGISTER = 30;

// ---- settings and their values ----
constexpr uint32_t TAG_AUTONEG = 271;           // tqsTorvPortAutoNegotiation
constexpr uint32_t TAG_ENABLE_ADMIN = 278;
constexpr uint32_t TAG_LIN = 280;
constexpr uint32_t TAG_AUTONEG_AD = 314;        // tqsTorvPortAutoNegAd
constexpr uint32_t TAG_LINK_MATCH = 320;
constexpr uint32_t TAG_MDI_PINOUT = 321;
constexpr uint32_t TAG_TRANSMIT_UNMAPPED = 345;
constexpr uint32_t TAG_ZONE_IFINDEX = 348;
constexpr int32_t OFF = TWO_STATE_OFF, ON = TWO_STATE_ON;  // 2, 3
constexpr int32_t SPD_OTHER = 1, SPD_10 = 2, SPD_100 = 3, SPD_1000 = 4;
constexpr int32_t DUPLEX_OTHER = 1, DUPLEX_HALF = 2, DUPLEX_FULL = 3;
constexpr int32_t MDI_MDI = 2, MDI_MDIX = 3, MDI_AUTO_SENSE = 4;
constexpr int32_t ENABLE_ADMIN_ANSWER = 1;

// ---- 1000BASE-X towards a 100FX source ----
constexpr int32_t BOARD_100FX = 543;
constexpr int32_t PROTO_100BASE_TX = 33;

// ---- debug register requests ----
constexpr uint32_t REQ_PHY = 0;
constexpr uint32_t REQ_XP_REGISTER = 3;

// PHY address of port p at index p - 1.
constexpr uint8_t phy_addresses[CARD_PORTS] = {35, 34, 33, 32, 15, 14, 13, 12, 19, 18, 17, 16,
                                               23, 22, 21, 20, 7,  6,  5,  4,  27, 26, 25, 24,
                                               3,  2,  1,  0,  31, 30, 29, 28, 11, 10, 9,  8};

// Shadows the debug dump shows, by register.
constexpr uint16_t aux_shadows[] = {0, 1, 2, 4, 7};
constexpr uint16_t shadow_1c_shadows[] = {2, 3, 4, 5, 8, 9, 10, 13, 14, 15, 24, 26, 27, 28, 29, 30, 31};
constexpr uint16_t EXPANSION_SHADOW = 1;

constexpr uint8_t lo8(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
constexpr uint8_t hi8(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

// ---- the PHY as 16-bit registers ----

int rj45_phy_read16(element *e, uint8_t reg, uint16_t *value)
{
    // The caller's value is assigned only after a good read, so on -1 it still holds what it held
    // before.
    uint8_t low = 0, high = 0;
    if (rj45_read_port_phy(e, reg, &low, &high) != 0)
        return -1;
    *value = static_cast<uint16_t>(high << 8 | low);
    return 0;
}

int rj45_phy_write16(element *e, uint8_t reg, uint16_t value)
{
    return rj45_write_port_phy(e, reg, lo8(value), hi8(value));
}

// Read, change, write back: 0, or -1.
template <typename Fn>
int rj45_phy_modify(element *e, uint8_t reg, Fn change)
{
    // A failed read ends the operation without a write, so the register is never rebuilt from
    // zeros. Polling is not stopped here: whoever calls this must already hold a
    // rj45_polling_stop, or the FPGA may use the PHYs between the read and the write.
    uint16_t v = 0;
    if (rj45_phy_read16(e, reg, &v) != 0)
        return -1;
    return rj45_phy_write16(e, reg, change(v));
}

// Registers 4 and 9 from an ability set (internal layout), register 4's
// pause bits from `pause` unless it is negative: 0, or -1.
int rj45_phy_write_abilities(element *e, uint8_t abilities, int pause)
{
    // Both registers are read before either is written, so a failed read leaves the whole
    // advertisement as it was.
    uint16_t r4 = 0, r9 = 0;
    if (rj45_phy_read16(e, PHY_ADVERT, &r4) != 0 || rj45_phy_read16(e, PHY_1000T_CONTROL, &r9) != 0)
        return -1;
    uint8_t r4_low = lo8(r4), r4_high = hi8(r4), r9_high = hi8(r9);
    hd_lqd_rj45_port_prepare_data_bytes(abilities, &r4_low, &r4_high, &r9_high);
    // The pause value lands in bits 10-11 of register 4, which are bits 2-3 of its high byte:
    // pause 2 gives (2 & 3) << 2 = 0x08, that is bit 11. A negative pause keeps the bits just
    // read.
    if (pause >= 0)
        r4_high = static_cast<uint8_t>((r4_high & ~ADV_PAUSE_HIGH) | ((pause & 0x3) << ADV_PAUSE_SHIFT));
    // The writes are independent: register 9 is still written when register 4 failed, and one
    // failure is enough to make the answer -1.
    int rc = rj45_write_port_phy(e, PHY_ADVERT, r4_low, r4_high);
    if (rj45_write_port_phy(e, PHY_1000T_CONTROL, lo8(r9), r9_high) != 0)
        rc = -1;
    return rc;
}

// ---- the PHY operations of these cards ----

int bcm5464_set_tx_disable(element *e, uint32_t off)
{
    // Register 16 also holds the automatic MDIX bit that bcm5464_set_mdi_mode manages, hence the
    // read-modify-write. This operation takes no polling stop of its own, and neither do the
    // speed, duplex, auto-negotiation and advertisement setters; their callers hold one.
    return rj45_phy_modify(e, PHY_CONTROL_EXT, [off](uint16_t v) {
        return static_cast<uint16_t>(off ? v | EXT_TX_OFF : v & ~EXT_TX_OFF);
    });
}

// Switches the automatic pinout on or off in the two places that control it: the disable bit in
// register 16 and the auto-sense bit in shadow 7 of register 24. The two have opposite senses, so
// auto-sense clears the first and sets the second. Which fixed pinout applies is left to
// bcm5464_set_mdi_swap.
int bcm5464_set_mdi_mode(element *e, int32_t mdi)
{
    rj45_polling_stop stop(rj45_card_of(e));
    const bool auto_sense = mdi == MDI_AUTO_SENSE;
    if (rj45_phy_modify(e, PHY_CONTROL_EXT, [auto_sense](uint16_t v) {
            return static_cast<uint16_t>(auto_sense ? v & ~EXT_AUTO_MDIX_OFF : v | EXT_AUTO_MDIX_OFF);
        }) != 0)
        return -1;
    // Register 24 shows one shadow at a time. This select has to come directly before the read
    // inside rj45_phy_modify; another access to register 24 in between could make the change start
    // from a different shadow's bits.
    if (rj45_phy_write16(e, PHY_AUX_CONTROL, AUX_READ_SHADOW7) != 0)
        return -1;
    return rj45_phy_modify(e, PHY_AUX_CONTROL, [auto_sense](uint16_t v) {
        // AUX_WRITE is added to the value going back, as the read select alone would not store it.
        // The other bits of the shadow are carried over from the read.
        return static_cast<uint16_t>(AUX_WRITE | (v & ~AUX_AUTO_SENSE) | (auto_sense ? AUX_AUTO_SENSE : 0));
    });
}

// Fixes the pinout by writing the low byte anew, 0x00 for MDI and 0x80 otherwise, and keeping only
// the top four bits of the high byte: an old high byte of 0xA5 goes back as 0xA0. Auto-sense would
// be taken for MDIX here, so hd_lqd_rj45_port_set_mdi_pinout does not call it for that value.
int bcm5464_set_mdi_swap(element *e, int32_t mdi)
{
    rj45_polling_stop stop(rj45_card_of(e));
    const uint8_t low = mdi == MDI_MDI ? 0 : MISC_MDIX;
    uint8_t old_low = 0, old_high = 0;
    if (rj45_read_port_phy(e, PHY_MISC, &old_low, &old_high) != 0)
        return -1;
    return rj45_write_port_phy(e, PHY_MISC, low, static_cast<uint8_t>(old_high & MISC_HIGH_KEPT));
}

// The partner's pause bits come from the card's mirrored status byte and not from the PHY, so no
// window access or polling stop is needed. A port out of range or a card without an image gives 0,
// still with a good return code.
int bcm5464_get_lp_pause(element *e, uint8_t *pause)
{
    *pause = static_cast<uint8_t>((rj45_phy_status(rj45_card_of(e), e->id) >> STATUS_PAUSE_SHIFT) & STATUS_PAUSE_MASK);
    return 0;
}

// Takes the negotiated mode from the card's mirror. The speed and duplex getters both decode this
// one code, each reading it afresh.
uint8_t bcm5464_resolved_code(element *e)
{
    return static_cast<uint8_t>((rj45_phy_status(rj45_card_of(e), e->id) >> STATUS_HCD_SHIFT) & STATUS_HCD_MASK);
}

// Reduces the resolved code to a speed. A code outside the listed ones answers SPD_OTHER and is
// not an error.
int bcm5464_get_speed(element *e, int32_t *value)
{
    switch (bcm5464_resolved_code(e)) {
    case HCD_1000H:
    case HCD_1000F:
        *value = SPD_1000;
        break;
    case HCD_100H:
    case HCD_100T4:
    case HCD_100F:
        *value = SPD_100;
        break;
    case HCD_10H:
    case HCD_10F:
        *value = SPD_10;
        break;
    default:
        *value = SPD_OTHER;
    }
    return 0;
}

// Reduces the same code to a duplex. 100T4 has a speed but no duplex case, so it answers
// DUPLEX_OTHER like an unknown code.
int bcm5464_get_duplex(element *e, int32_t *value)
{
    switch (bcm5464_resolved_code(e)) {
    case HCD_10F:
    case HCD_100F:
    case HCD_1000F:
        *value = DUPLEX_FULL;
        break;
    case HCD_10H:
    case HCD_100H:
    case HCD_1000H:
        *value = DUPLEX_HALF;
        break;
    default:
        *value = DUPLEX_OTHER;
    }
    return 0;
}

// The speed is a pair of bits, bit 6 for 1000 and bit 13 for 100, with 10 as neither. The low byte
// is written anew and the high byte keeps only duplex and the negotiation enable. With a high byte
// of 0x11, a request for 100 writes 0x31 and 0x00, that is 0x3100.
int bcm5464_set_speed(element *e, uint32_t speed_1000, uint32_t speed_100)
{
    uint8_t low = 0, high = 0;
    if (rj45_read_port_phy(e, PHY_CONTROL, &low, &high) != 0)
        return -1;
    low = speed_1000 ? lo8(CTRL_SPEED_1000) : 0;
    high = static_cast<uint8_t>((high & CTRL_HIGH_KEPT) | (speed_100 ? hi8(CTRL_SPEED_100) : 0));
    return rj45_write_port_phy(e, PHY_CONTROL, low, high);
}

// Duplex and auto-negotiation writes keep the mode bits and drop the rest
// (restart, loopback, power-down, isolate).
int bcm5464_set_control_bit(element *e, uint16_t bit, uint32_t on)
{
    // Example: 0x1340 has restart set. Masking with CTRL_KEPT leaves 0x1140, and switching duplex
    // off then gives 0x1040, so a restart bit seen in the read is not written back.
    return rj45_phy_modify(e, PHY_CONTROL, [bit, on](uint16_t v) {
        v &= CTRL_KEPT;
        return static_cast<uint16_t>(on ? v | bit : v & ~bit);
    });
}

int bcm5464_set_duplex(element *e, uint32_t full)
{
    return bcm5464_set_control_bit(e, CTRL_DUPLEX, full);
}

int bcm5464_set_autoneg(element *e, uint32_t on)
{
    return bcm5464_set_control_bit(e, CTRL_AN_ENABLE, on);
}

// Sets the restart bit on top of the register exactly as read, without the CTRL_KEPT mask: 0x1140
// goes back as 0x1340. It takes its own polling stop, so it also runs nested inside the one held
// around bcm5464_set_autoneg_ad.
int bcm5464_restart_autoneg(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    uint16_t v = 0;
    if (rj45_phy_read16(e, PHY_CONTROL, &v) != 0)
        return -1;
    v |= CTRL_RESTART_AN;
    // Logged before the write, so the message shows what was about to be sent and does not prove
    // that the write went through.
    sbmlog(LOG_DEBUG, nullptr, "port %s - Restarted Auto Negotiation (%x,%x)", element_name(e), hi8(v), lo8(v));
    return rj45_phy_write16(e, PHY_CONTROL, v);
}

// Splits the MIB byte over two registers: bits 0-3 go to bits 5-8 of register 4 and bits 4-5 to
// bits 8-9 of register 9. For 0x2C, register 4 gets 0x0180 (100 half and full) and register 9 gets
// 0x0200 (1000 full). This is the MIB layout; rj45_phy_write_abilities takes the internal one.
int bcm5464_set_autoneg_ad(element *e, uint8_t mib)
{
    const uint16_t abilities = static_cast<uint16_t>((mib & 0x0F) << 5);
    if (rj45_phy_modify(e, PHY_ADVERT, [abilities](uint16_t v) {
            return static_cast<uint16_t>((v & ~ADV_ABILITY_MASK) | abilities);
        }) != 0)
        return -1;
    const uint16_t gig = static_cast<uint16_t>(((mib >> 4) & 0x3) << 8);
    if (rj45_phy_modify(e, PHY_1000T_CONTROL, [gig](uint16_t v) {
            return static_cast<uint16_t>((v & ~GIG_ABILITY_MASK) | gig);
        }) != 0)
        return -1;
    // The partner learns a new advertisement only through a new negotiation. The restart goes
    // through the port's table, so a port with another table uses its own restart.
    return rj45_phy_ops_of(e)->phy_restart_autoneg(e);
}

// Brings the PHY in line with the wanted advertisement, writing only when the card's mirror shows
// a different one. The -1 leaves the pause bits alone, and negotiation is not restarted here.
void bcm5464_update_autoneg_ad(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    const uint8_t wanted = rj45_pmem(e, RJ45_PMEM_WANTED_ADV);
    if (rj45_page2_advert(rj45_card_of(e), e->id) != wanted)
        rj45_phy_write_abilities(e, wanted, -1);
    rj45_set_pmem(e, RJ45_PMEM_AUTO_NEG_ADV, wanted);
}

// Writes the current advertisement unconditionally, without asking the mirror first. The pause
// value is an unsigned byte and so never negative, which means the pause bits are always rewritten
// too.
void bcm5464_write_autoneg_ad(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    rj45_phy_write_abilities(e, rj45_pmem(e, RJ45_PMEM_AUTO_NEG_ADV), rj45_pmem(e, RJ45_PMEM_PAUSE_ADV));
}

// These PHYs report the common codes.
void bcm5464_convert_hcd(element *, uint8_t *) {}

// ---- settings ----

// Enable value to the PHY's transmit-disable bit: 2 → 1, 3 → 0, else -98.
int hd_lqd_rj45_tx_disable_bit(int32_t value, uint32_t *bit)
{
    if (value == OFF || value == ON) {
        *bit = value == OFF ? 1 : 0;
        return 0;
    }
    return CSL_BAD_ARGUMENT;
}

// The speed the card's own bits report (auto-negotiation off or not done).
int hd_lqd_rj45_card_speed(element *e, int32_t *value, int get_op)
{
    // The index is the PHY speed bit times two plus the port speed bit: 0 and 1 give 1, hence 100,
    // while 1 and 0 give 2, hence 1000.
    static constexpr int32_t by_code[] = {SPD_10, SPD_100, SPD_1000, SPD_OTHER};
    element *card = rj45_card_of(e);
    uint32_t speed = 0, phy_speed = 0;
    // When either bit cannot be read, the answer is still 0 and the value stays as the caller
    // preset it; hd_lqd_rj45_port_get_speed presets SPD_100.
    if (bitGet(card, PORT_SPEED, e->id, &speed, get_op) != 0 ||
        bitGet(card, PORT_PHY_SPEED, e->id, &phy_speed, get_op) != 0)
        return 0;
    *value = by_code[((phy_speed & 1) << 1 | (speed & 1))];
    return 0;
}

// Whether the copper link negotiated: 1 yes, 0 no (or negotiation off), or
// CSL_BAD_ARGUMENT when it cannot be told.
int hd_lqd_rj45_negotiated(element *e, int get_op)
{
    // The setting is asked through the port table rather than read from the field, so the get
    // operation passed in is honoured. Completion is looked at only when negotiation is on.
    int32_t an = 0;
    if (to_port(e)->port_ops->getAutoNegotiation(e, &an, get_op) != 0)
        return CSL_BAD_ARGUMENT;
    if (an != ON)
        return 0;
    uint32_t complete = 0;
    if (bitGet(rj45_card_of(e), PORT_PHY_ANEG, e->id, &complete, get_op) != 0)
        return CSL_BAD_ARGUMENT;
    return complete ? 1 : 0;
}

// The SerDes side's negotiation as the PHY holds it: 1 on, 0 off or unreadable.
uint8_t hd_lqd_rj45_read_serdes_autoneg(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    uint16_t control = 0;
    // Register 0 is read only if the select went out, otherwise the copper side's negotiation bit
    // would be taken for the SerDes one. The deselect is sent in either case, so that later
    // accesses to register 0 reach the copper side again.
    int rc = rj45_phy_write16(e, PHY_SHADOW_1C, SERDES_SELECT);
    if (rc == 0)
        rc = rj45_phy_read16(e, PHY_CONTROL, &control);
    rj45_phy_write16(e, PHY_SHADOW_1C, SERDES_DESELECT);
    return rc == 0 && (control & CTRL_AN_ENABLE) ? 1 : 0;
}

// ---- debug dump ----

void rj45_phy_reg_line(uint8_t reg, int shadow, uint8_t low, uint8_t high)
{
    // Joins the two bytes for the log: high 0x11 and low 0x40 print as 1140.
    const unsigned data = static_cast<unsigned>(high) * 256u + low;
    if (shadow >= 0)
        sbmlog(LOG_DEBUG, nullptr, "Reg:%x, Shadow:%x, Data:%x\n", reg, static_cast<unsigned>(shadow), data);
    else
        sbmlog(LOG_DEBUG, nullptr, "Reg:%x, Data:%x\n", reg, data);
}

// Selects (when select is not negative), reads and logs one register.
void rj45_phy_reg_read_show(element *e, uint8_t reg, int select, int shadow)
{
    uint8_t low = 0, high = 0;
    // The select must go out before the read, and the short circuit skips the read if it failed,
    // so another shadow's data is not logged under this number. A failure costs one log line and
    // the dump goes on.
    if ((select >= 0 && rj45_phy_write16(e, reg, static_cast<uint16_t>(select)) != 0) ||
        rj45_read_port_phy(e, reg, &low, &high) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "Failure reading register: %x\n", reg);
        return;
    }
    rj45_phy_reg_line(reg, shadow, low, high);
}

// One register of the dump; the shadowed ones with each of their shadows.
void rj45_phy_reg_show(element *e, uint8_t reg)
{
    // One polling stop covers the register with its whole list of shadows, so that each select and
    // its read stay together.
    rj45_polling_stop stop(rj45_card_of(e));
    switch (reg) {
    case PHY_AUX_CONTROL:
        // Shadow 4 is selected with 4 * 0x1000 + 7 = 0x4007. The shadow number itself is passed
        // along only for the log line.
        for (uint16_t s : aux_shadows)
            rj45_phy_reg_read_show(e, reg, s * AUX_SHADOW_STEP + AUX_READ_SELECT, s);
        break;
    case PHY_SHADOW_1C:
        for (uint16_t s : shadow_1c_shadows)
            rj45_phy_reg_read_show(e, reg, s * SHADOW_1C_STEP, s);
        break;
    case PHY_EXPANSION:
        rj45_phy_reg_read_show(e, reg, EXPANSION_SELECT, EXPANSION_SHADOW);
        break;
    default:
        rj45_phy_reg_read_show(e, reg, -1, -1);
    }
}

}  // namespace

// ---- shared helpers ---------------------------------------------------------------------------

uint8_t hcd_from_abilities(uint8_t abilities)
{
    // The table is ordered by preference and the first ability found wins, so the order of the
    // rows is the rule: a set of 100F, 10F and 10H gives HCD_100F. An empty set gives HCD_EMPTY.
    static constexpr struct {
        uint8_t bit, code;
    } order[] = {{RJ45_AB_1000F, HCD_1000F}, {RJ45_AB_1000H, HCD_1000H}, {RJ45_AB_100T4, HCD_100T4},
                 {RJ45_AB_100F, HCD_100F},   {RJ45_AB_100H, HCD_100H},   {RJ45_AB_10F, HCD_10F},
                 {RJ45_AB_10H, HCD_10H}};
    for (const auto &o : order)
        if (abilities & o.bit)
            return o.code;
    return HCD_EMPTY;
}

// The card is the port's parent element. The pointer is borrowed from the tree, and both the
// element type and the parent are asserted, so calling this on anything but a plugged port is a
// programming error.
element *rj45_card_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    SB_ASSERT_TEXT(e->parent, "slot_elem");
    return e->parent;
}

namespace {

// A missing image or an index outside it reads as 0. The mirror readers below depend on this and
// need no check of their own for a card whose images are not there yet.
uint8_t rj45_image_byte(const Regs *image, int32_t n)
{
    return image && n >= 0 && n < image->nregs ? static_cast<uint8_t>(getReg(image, n)) : 0;
}

// Guards both the address table, which is indexed by port - 1, and the base-plus-port offsets,
// where a wrong port would read a byte of another field.
bool rj45_port_in_range(int32_t port)
{
    return port >= 1 && port <= CARD_PORTS;
}

}  // namespace

// Tells whether the page-2 mirror holds data. The partner and advertisement readers do not test
// this bit themselves.
bool rj45_page2_valid(element *card)
{
    return (rj45_image_byte(card->pmem, PAGE2_VALID_BYTE) & PAGE2_VALID) != 0;
}

// A 0 can mean that the partner showed no ability, that the port is out of range or that there is
// no image; the caller cannot tell these apart.
uint8_t rj45_page2_partner(element *card, int32_t port)
{
    return rj45_port_in_range(port) ? rj45_image_byte(card->pmem, PAGE2_PARTNER + port) : 0;
}

uint8_t rj45_page2_advert(element *card, int32_t port)
{
    return rj45_port_in_range(port) ? rj45_image_byte(card->pmem, PAGE2_ADVERT + port) : 0;
}

uint8_t rj45_phy_status(element *card, int32_t port)
{
    return rj45_port_in_range(port) ? rj45_image_byte(card->pout, REG_PHY_STATUS + port) : 0;
}

// The fallback stands in only for a byte that does not exist. A stored 0 is returned as 0, so a
// setting that was never written does not read as its fallback.
uint8_t rj45_pmem(const element *e, int32_t n, uint8_t fallback)
{
    return e->pmem && n >= 0 && n < e->pmem->nregs ? static_cast<uint8_t>(getReg(e->pmem, n)) : fallback;
}

// Values are cut to eight bits, and a write without a register block or outside it is dropped
// silently. The block therefore has to be allocated before the first setting is stored.
void rj45_set_pmem(element *e, int32_t n, uint32_t value)
{
    if (e->pmem && n >= 0 && n < e->pmem->nregs)
        setReg(e->pmem, n, value & 0xFF);
}

// The table is set at plug-in and asserted here. Code that may run for a port without one tests
// the field first, as hd_lqd_rj45_hw_only_set_enable does.
const rj45_phy_ops *rj45_phy_ops_of(element *e)
{
    const rj45_phy_ops *ops = to_port(e)->phy_ops;
    SB_ASSERT_TEXT(ops, "phy_ops");
    return ops;
}

// Scope guard for PHY access: the constructor stops the card's polling and the destructor releases
// it, so every early return releases it too. Guards can nest, for example when a setter that holds
// one calls an operation that takes its own.
rj45_polling_stop::rj45_polling_stop(element *card) : card_(card)
{
    hd_lqd_rj45_slot_set_fpga_polling(card_, HD_LQD_RJ45_POLLING_STOP);
}

rj45_polling_stop::~rj45_polling_stop()
{
    hd_lqd_rj45_slot_set_fpga_polling(card_, HD_LQD_RJ45_POLLING_RELEASE);
}

// Splits an interface index of the form chassis, two-digit slot, three-digit port: 101002 is
// stored as port 2, slot 1, chassis 1. Each part goes into one byte. An index of 0 or below leaves
// the previous source as it was.
void update_pmem_prev_zone(element *e, int32_t ifindex)
{
    if (ifindex <= 0)
        return;
    rj45_set_pmem(e, RJ45_PMEM_PREV_PORT, static_cast<uint32_t>(ifindex % 1000));
    rj45_set_pmem(e, RJ45_PMEM_PREV_SLOT, static_cast<uint32_t>((ifindex / 1000) % 100));
    rj45_set_pmem(e, RJ45_PMEM_PREV_CHASSIS, static_cast<uint32_t>(ifindex / 100000));
}

void hd_lqd_rj45_port_reset_prev_zone(element *e)
{
    for (int32_t n : {RJ45_PMEM_PREV_PORT, RJ45_PMEM_PREV_SLOT, RJ45_PMEM_PREV_CHASSIS})
        rj45_set_pmem(e, n, 0);
}

// ---- the window ------------------------------------------------------------------------------

namespace {

element *rj45_window_card(element *e)
{
    element *card = rj45_card_of(e);
    SB_ASSERT_TEXT(card->pout, "slot_elem->pout");
    return card;
}

// Writing the address register starts an access.  One that failed must not
// stay pending: a later flush of the window would start it again, against
// whatever register and data the window then holds.
int rj45_start_access(element *card, uint8_t address)
{
    // The address goes last and in its own flush, because this is the write that makes the card
    // act on the register and data already in the window.
    setReg(card->pout, REG_PHY_ADDRESS, address);
    if (generic_reg_flush(card) >= 0)
        return 0;
    // Only the write mark is cleared; other marks on the register stay, and so does the value in
    // the image.
    if (card->pout->dirty)
        card->pout->dirty[REG_PHY_ADDRESS] = static_cast<uint8_t>(card->pout->dirty[REG_PHY_ADDRESS] & ~REG_DIRTY_WRITE);
    return -1;
}

}  // namespace

// Example: port 5 uses index 4 and gets address 15. The addresses do not follow the port order, so
// they cannot be computed. The int return leaves room for -1, which no table entry uses.
int rj45_phy_address(int32_t port)
{
    return rj45_port_in_range(port) ? phy_addresses[port - 1] : -1;
}

// Loads the window in three flushed steps: register number, data, then address. The address
// register (51) is numbered below the data registers (52 and 53), so separate flushes keep the
// data ahead of the write that starts the access, whatever order a single flush would use.
int rj45_write_phy_reg(element *e, uint8_t address, uint8_t reg, uint8_t low, uint8_t high)
{
    element *card = rj45_window_card(e);
    int rc = 0;
    setReg(card->pout, REG_PHY_REGISTER, reg);
    if (generic_reg_flush(card) < 0)
        rc = -1;
    setReg(card->pout, REG_PHY_DATA_LOW, low);
    setReg(card->pout, REG_PHY_DATA_HIGH, high);
    if (generic_reg_flush(card) < 0)
        rc = -1;
    if (rj45_start_access(card, address) != 0)
        rc = -1;
    return rc;
}

// Sets up the register number, starts the access through the address register and then fetches the
// result. Both outputs are cleared first, so a caller that ignores the return code sees zeros and
// not uninitialised bytes.
int rj45_read_phy_reg(element *e, uint8_t address, uint8_t reg, uint8_t *low, uint8_t *high)
{
    element *card = rj45_window_card(e);
    *low = *high = 0;
    setReg(card->pout, REG_PHY_REGISTER, reg);
    if (generic_reg_flush(card) < 0)
        return -1;
    if (rj45_start_access(card, address) != 0)
        return -1;
    uint8_t b[2] = {0, 0};
    // The result is read straight from the card and not from its image, which would hold an older
    // copy. A short transfer counts as a failure, since half a register is of no use.
    i2c_cmd c = {0, card->main_devid, OFFSET_PHY_READ, sizeof b, TARGET_BACKPLANE, b};
    if (generic_i2c(card, &c) != static_cast<int>(sizeof b))
        return -1;
    *low = b[0];
    *high = b[1];
    return 0;
}

// Addresses the PHY that belongs to the port. RJ45_PHY_WRITE, joined to the address, is what makes
// the access a write; rj45_read_port_phy passes the bare address.
int rj45_write_port_phy(element *e, uint8_t reg, uint8_t low, uint8_t high)
{
    const int address = rj45_phy_address(e->id);
    if (address < 0) {
        sbmlog(LOG_ERR, nullptr, "port %s has no PHY\n", element_name(e));
        return -1;
    }
    return rj45_write_phy_reg(e, static_cast<uint8_t>(address | RJ45_PHY_WRITE), reg, low, high);
}

int rj45_read_port_phy(element *e, uint8_t reg, uint8_t *low, uint8_t *high)
{
    const int address = rj45_phy_address(e->id);
    if (address < 0) {
        sbmlog(LOG_ERR, nullptr, "port %s has no PHY\n", element_name(e));
        *low = *high = 0;
        return -1;
    }
    return rj45_read_phy_reg(e, static_cast<uint8_t>(address), reg, low, high);
}

// Spreads the internal ability set over the register bytes: bits 0-2 go to bits 5-7 of register
// 4's low byte, bits 3-4 to bits 0-1 of its high byte, and bits 5-6 to bits 0-1 of register 9's
// high byte. For 0x58 the low byte loses bits 5-7, the high byte gains 0x03 and register 9's high
// byte has bit 1 set and bit 0 cleared. Other bits stay, so callers pass bytes just read from the
// PHY.
void hd_lqd_rj45_port_prepare_data_bytes(uint8_t abilities, uint8_t *reg4_low, uint8_t *reg4_high,
                                         uint8_t *reg9_high)
{
    auto put = [](uint8_t *byte, int bit, bool on) {
        *byte = static_cast<uint8_t>(on ? *byte | (1u << bit) : *byte & ~(1u << bit));
    };
    for (int i = 0; i < 3; i++)
        put(reg4_low, 5 + i, abilities & (1u << i));
    for (int i = 0; i < 2; i++) {
        put(reg4_high, i, abilities & (1u << (3 + i)));
        put(reg9_high, i, abilities & (1u << (5 + i)));
    }
}

// ---- transmitter ---------------------------------------------------------------------------

int hd_lqd_rj45_hw_only_set_enable(element *e, int32_t value, int set_op)
{
    // Drives the transmitter without changing the stored enable setting, which is what sets it
    // apart from hd_lqd_rj45_port_set_enable.
    uint32_t bit = 0;
    // Copper ports of cards whose driver is not built yet have no PHY table.
    if (hd_lqd_rj45_tx_disable_bit(value, &bit) != 0 || !to_port(e)->phy_ops)
        return CSL_REFUSED;
    // A port the user disabled is never switched on by mapping.
    if (value == ON && rj45_pmem(e, RJ45_PMEM_ENABLE, ON) != ON)
        return 0;
    if (set_op != SET_OP_COMMIT)
        return 0;
    rj45_polling_stop stop(rj45_card_of(e));
    return rj45_phy_ops_of(e)->phy_set_tx_disable(e, bit);
}

namespace {

int hd_lqd_rj45_port_get_enable(element *e, int32_t *value, int get_op)
{
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    // The administrative answer is a constant and does not reflect the stored byte; the restored
    // setting reaches the port through hd_lqd_rj45_port_read_stored.
    case GET_OP_ADMIN:
        *value = ENABLE_ADMIN_ANSWER;
        return 0;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    // The real state of the transmitter: a status byte of 0x80 answers OFF (2) and 0x00 answers ON
    // (3). Without an output image the byte reads 0, and so the answer is ON.
    case GET_OP_OPER: {
        element *card = rj45_card_of(e);
        *value = rj45_image_byte(card->pout, REG_PORT_STATUS + e->id) & PORT_TX_OFF ? OFF : ON;
        return 0;
    }
    default:
        return -1;
    }
}

// Stores the user's wish first and then decides whether the transmitter may follow. Switching off
// always reaches the PHY on commit, while switching on is held back for an unmapped port that must
// stay dark.
int hd_lqd_rj45_port_set_enable(element *e, int32_t value, int set_op)
{
    uint32_t bit = 0;
    if (hd_lqd_rj45_tx_disable_bit(value, &bit) != 0)
        return CSL_REFUSED;
    // These two only ask whether the value would be accepted, so they must leave before the
    // setting is stored.
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return 0;
    // Stored before the unmapped test on purpose: hd_lqd_rj45_hw_only_set_enable consults this
    // byte when a source is mapped later and lights the port only if it says ON.
    rj45_set_pmem(e, RJ45_PMEM_ENABLE, static_cast<uint32_t>(value));
    if (set_op == SET_OP_CACHE)
        return 0;
    // Dark when unmapped: the setting is kept for the day a source comes.
    if (value == ON && hd_lqd_port_stored_source(e) == 0 && hd_lqd_port_transmit_unmapped_admin(e) == OFF)
        return 0;
    if (set_op != SET_OP_COMMIT)
        return 0;
    rj45_polling_stop stop(rj45_card_of(e));
    return rj45_phy_ops_of(e)->phy_set_tx_disable(e, bit);
}

int hd_lqd_rj45_port_get_unmapped_enable(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        *value = OFF;
    else
        *value = rj45_pmem(e, RJ45_PMEM_UNMAPPED, ON);
    return 0;
}

int hd_lqd_rj45_port_set_unmapped_enable(element *e, int32_t value, int set_op)
{
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return 0;
    rj45_set_pmem(e, RJ45_PMEM_UNMAPPED, static_cast<uint32_t>(value));
    if (set_op == SET_OP_CACHE)
        return 0;
    // With a source mapped, the setting has no effect on the transmitter now and is only
    // remembered.
    if (hd_lqd_port_stored_source(e) != 0)
        return 0;
    if (value != OFF && value != ON)
        return -1;
    // Going through the mapping path means that a port the user disabled stays dark even when
    // transmitting while unmapped is switched on.
    return hd_lqd_rj45_hw_only_set_enable(e, value, set_op);
}

// ---- speed, duplex, auto-negotiation ----

int hd_lqd_rj45_port_get_speed(element *e, int32_t *value, int get_op)
{
    *value = SPD_100;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    // Three outcomes: an error is passed on, a finished negotiation is answered from the PHY's
    // resolved code, and otherwise the card's own speed bits answer, as no negotiated result
    // exists to decode.
    const int negotiated = hd_lqd_rj45_negotiated(e, get_op);
    if (negotiated < 0)
        return negotiated;
    if (!negotiated)
        return hd_lqd_rj45_card_speed(e, value, get_op);
    return rj45_phy_ops_of(e)->phy_get_speed(e, value);
}

int hd_lqd_rj45_port_get_duplex(element *e, int32_t *value, int get_op)
{
    *value = DUPLEX_FULL;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    const int negotiated = hd_lqd_rj45_negotiated(e, get_op);
    if (negotiated < 0)
        return negotiated;
    // Without a finished negotiation the common duplex getter answers, in place of the card speed
    // bits used for speed.
    if (!negotiated)
        return default_port_get_duplex(e, value, get_op);
    return rj45_phy_ops_of(e)->phy_get_duplex(e, value);
}

int hd_lqd_rj45_port_set_speed(element *e, int32_t value, int set_op)
{
    // 1000 is refused as a fixed speed because 1000BASE-T needs auto-negotiation; it is reached
    // through the advertisement. The value is checked for every operation, even the one that only
    // asks whether the setting is supported.
    if (value != SPD_10 && value != SPD_100)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    rj45_polling_stop stop(rj45_card_of(e));
    // The first flag, for 1000, is always 0 here. The second is 1 for SPD_100 and 0 for SPD_10.
    const int rc = rj45_phy_ops_of(e)->phy_set_speed(e, 0, value != SPD_10);
    if (rc != 0)
        sbmlog(LOG_ERR, nullptr, "Failed setting Speed at port=%s to enumeration value=%d\n", element_name(e),
               static_cast<int>(value));
    return rc;
}

int hd_lqd_rj45_port_set_duplex(element *e, int32_t value, int set_op)
{
    // This asks about the setting and not about a value, so it is answered before the value is
    // looked at.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value != DUPLEX_HALF && value != DUPLEX_FULL)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    rj45_polling_stop stop(rj45_card_of(e));
    const int rc = rj45_phy_ops_of(e)->phy_set_duplex(e, value != DUPLEX_HALF);
    if (rc != 0)
        sbmlog(LOG_ERR, nullptr, "Failed setting Duplex at port=%s to enumeration value=%d", element_name(e),
               static_cast<int>(value));
    return rc;
}

int hd_lqd_rj45_port_set_autoneg(element *e, int32_t value, int set_op)
{
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value != OFF && value != ON)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    int rc;
    {
        // The inner block ends the polling stop as soon as the PHY write is done, before the cache
        // update and the logging.
        rj45_polling_stop stop(rj45_card_of(e));
        rc = rj45_phy_ops_of(e)->phy_set_autoneg(e, value != OFF);
    }
    // The cache follows the request even when the PHY refused it.
    to_port(e)->autoneg = value;
    if (rc != 0)
        sbmlog(LOG_ERR, nullptr, "Failed setting Auto-negotiaion at port=%s to enumeration value=%d",
               element_name(e), static_cast<int>(value));
    return rc;
}

// Answers from the cached field that plug-in and the setter fill, so reading the setting costs no
// card access.
int hd_lqd_rj45_port_get_autoneg(element *e, int32_t *value, int get_op)
{
    *value = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER ? ON : to_port(e)->autoneg;
    return 0;
}

int hd_lqd_rj45_port_get_auto_neg_ad(element *e, MIB_OctetString *value, int get_op)
{
    element *card = rj45_card_of(e);
    SB_ASSERT_TEXT(value, "value");
    // The caller supplies the string and its room; the answer is one byte, so an empty buffer is
    // refused before anything is written.
    if (value->max_len < 1)
        return -1;
    value->cur_len = 1;
    // Apart from the default and jumper values, the answer comes from the card's page-2 mirror and
    // not from the stored wish, so a new advertisement shows only once the card has mirrored it.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        value->data[0] = RJ45_MIB_AB_ALL;
    else
        value->data[0] = rj45_abilities_to_mib(rj45_page2_advert(card, e->id));
    return 0;
}

int hd_lqd_rj45_port_set_auto_neg_ad(element *e, const MIB_OctetString *value, int set_op)
{
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (!value || value->cur_len != 1)
        return -1;
    // Bits outside the known abilities are dropped silently instead of refusing the request.
    const uint8_t mib = value->data[0] & RJ45_MIB_AB_ALL;
    // The stored bytes use the internal layout: bcm5464_update_autoneg_ad works from the first and
    // bcm5464_write_autoneg_ad from the second. The PHY operation at the end takes the MIB layout,
    // so it gets the unconverted byte.
    rj45_set_pmem(e, RJ45_PMEM_WANTED_ADV, rj45_mib_to_abilities(mib));
    rj45_set_pmem(e, RJ45_PMEM_AUTO_NEG_ADV, rj45_mib_to_abilities(mib));
    if (set_op != SET_OP_COMMIT)
        return 0;
    rj45_polling_stop stop(rj45_card_of(e));
    return rj45_phy_ops_of(e)->phy_set_autoneg_ad(e, mib);
}

int hd_lqd_rj45_port_get_auto_neg_editable(element *, MIB_OctetString *value, int)
{
    if (value->max_len < 1)
        return -1;
    value->cur_len = 1;
    value->data[0] = RJ45_MIB_AB_ALL;
    return 0;
}

// ---- MDI, link match, LIN, protocol ----

int hd_lqd_rj45_port_get_mdi_pinout(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        *value = MDI_AUTO_SENSE;
    else if (get_op == GET_OP_OPER)
        *value = 1;  // the PHY does not report the pinout it chose
    else
        *value = rj45_pmem(e, RJ45_PMEM_MDI, MDI_AUTO_SENSE);
    return 0;
}

int hd_lqd_rj45_port_set_mdi_pinout(element *e, int32_t value, int set_op)
{
    // The range test relies on the three pinout values being consecutive, 2 to 4.
    if (value < MDI_MDI || value > MDI_AUTO_SENSE)
        return CSL_REFUSED;
    rj45_set_pmem(e, RJ45_PMEM_MDI, static_cast<uint32_t>(value));
    if (set_op != SET_OP_COMMIT)
        return 0;
    rj45_polling_stop stop(rj45_card_of(e));
    // The mode goes first: for a fixed pinout it switches automatic selection off, and the swap
    // written next then decides. For auto-sense the swap is skipped, because the PHY chooses the
    // pinout itself.
    rj45_phy_ops_of(e)->phy_set_mdi_mode(e, value);
    if (value != MDI_AUTO_SENSE)
        rj45_phy_ops_of(e)->phy_set_mdi_swap(e, value);
    return 0;
}

int hd_lqd_rj45_port_get_link_match(element *e, int32_t *value, int get_op)
{
    *value = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER ? ON : rj45_pmem(e, RJ45_PMEM_LINK_MATCH, ON);
    return 0;
}

int hd_lqd_rj45_port_set_link_match(element *e, int32_t value, int)
{
    if (value != OFF && value != ON)
        return CSL_REFUSED;
    // Only the byte is stored; setting link match causes no card or PHY access at this point.
    rj45_set_pmem(e, RJ45_PMEM_LINK_MATCH, static_cast<uint32_t>(value));
    return 0;
}

// Keeps the user's request as 0 or 1, not as the 2 and 3 of the setting, before the common setter
// acts on it. Another value leaves the byte alone and is left to the common setter to judge.
int hd_lqd_rj45_port_port_set_lin(element *e, int32_t value, int set_op)
{
    if (value == OFF)
        rj45_set_pmem(e, RJ45_PMEM_ADMIN_LIN, 0);
    else if (value == ON)
        rj45_set_pmem(e, RJ45_PMEM_ADMIN_LIN, 1);
    return default_port_set_lin(e, value, set_op);
}

// These ports have no protocol setting: the getter leaves the value untouched and reports that
// there is none, and the setter refuses every value.
int hd_lqd_rj45_port_get_protocol(element *, int32_t *, int get_op)
{
    return get_op == GET_OP_DEFAULT ? CSL_NO_DEFAULT : CSL_NO_VALUE;
}

int hd_lqd_rj45_port_set_protocol(element *, int32_t, int)
{
    return CSL_REFUSED;
}

}  // namespace

// ---- 1000BASE-X towards the cross-point ----------------------------------------------------------

int bcm5464_match_1000base_x_autoneg(element *e, const location *source, int set_op)
{
    // Without a source slot and port there is nothing to match, so the answer is -1 and the SerDes
    // side stays as it is.
    element *src_slot = GetSlotAt(e->tree, source);
    element *src_port = src_slot ? GetPortAt(e->tree, source) : nullptr;
    if (!src_slot || !src_port)
        return -1;
    int32_t proto = 0;
    // Negotiation is wanted only for a port of board 543 whose operating protocol is 33. The board
    // is tested first, so the 100FX getter is never called on a port of another card type.
    const uint8_t want = element_idc(src_slot) == BOARD_100FX &&
                                 hd_lqd_100fx_port_get_protocol(src_port, &proto, GET_OP_OPER) == 0 &&
                                 proto == PROTO_100BASE_TX
                             ? 1
                             : 0;
    // The byte mirrors what the SerDes side was last known to hold. If it already matches, the PHY
    // is left alone, so repeated mappings cause no traffic.
    if (rj45_pmem(e, RJ45_PMEM_SERDES_AN) == want || set_op != SET_OP_COMMIT)
        return 0;
    rj45_polling_stop stop(rj45_card_of(e));
    // The control write is skipped when the select failed, as it would then overwrite the copper
    // control register. The deselect follows regardless of the outcome.
    int rc = rj45_phy_write16(e, PHY_SHADOW_1C, SERDES_SELECT);
    if (rc == 0)
        rc = rj45_phy_write16(e, PHY_CONTROL, want ? SERDES_AN_ON : SERDES_AN_OFF);
    if (rj45_phy_write16(e, PHY_SHADOW_1C, SERDES_DESELECT) != 0)
        rc = -1;
    // A write that failed leaves the byte, so that the next mapping tries again.
    if (rc != 0)
        return -1;
    rj45_set_pmem(e, RJ45_PMEM_SERDES_AN, want);
    return 0;
}

// ---- element operations ---------------------------------------------------------------------

rj45_stored hd_lqd_rj45_port_read_stored(element *e)
{
    rj45_stored s;
    const struct {
        uint32_t tag;
        int32_t *value;
    } tags[] = {{TAG_ENABLE_ADMIN, &s.enable}, {TAG_TRANSMIT_UNMAPPED, &s.unmapped}, {TAG_AUTONEG, &s.autoneg},
                {TAG_MDI_PINOUT, &s.mdi},       {TAG_LINK_MATCH, &s.link_match},     {TAG_ZONE_IFINDEX, &s.source},
                {TAG_LIN, &s.lin}};
    // One lock spans the integer settings and the advertisement, so they are read from the same
    // state of the tree.
    ro_tree_read_locked lock;
    for (const auto &t : tags) {
        // The default is put back after a failed read in case the getter changed the value before
        // failing, so a missing setting always yields the default.
        const int32_t fallback = *t.value;
        if (csl_integer_get(&e->loc, t.tag, t.value, GET_OP_ADMIN) != 0)
            *t.value = fallback;
    }
    if (csl_get_entry(&e->loc, TAG_AUTONEG_AD)) {
        // A one-byte string is enough for the advertisement. It is owned here and freed on both
        // outcomes; if the allocation fails, the default advertisement stands.
        if (MIB_OctetString *os = MIB_Array_malloc(1)) {
            if (csl_octet_string_get(&e->loc, TAG_AUTONEG_AD, os, GET_OP_ADMIN) == 0 && os->cur_len >= 1)
                s.advert = os->data[0];
            free(os);
        }
    }
    return s;
}

rj45_stored hd_lqd_rj45_port_plugin_stored(element *e)
{
    element *card = rj45_card_of(e);
    const uint8_t lp = rj45_page2_partner(card, e->id);
    e->flags |= ELEM_XP_MAPPING;
    // Has to come before the first stored setting, since rj45_set_pmem drops writes while there is
    // no block of the right size.
    e->pmem = reallocRegs(e->pmem, RJ45_PMEM_REGS, 8);
    const rj45_stored s = hd_lqd_rj45_port_read_stored(e);

    // Stays 0 when the card has no way to report a mark, and the port is then treated as freshly
    // started.
    int mark = 0;
    if (card->ops && card->ops->get_mark)
        card->ops->get_mark(card, &mark);
    if (mark != 0) {
        // The card kept its configuration: pick up where the last run left.
        rj45_set_pmem(e, RJ45_PMEM_FIRST_POLL, 1);
        update_pmem_prev_zone(e, s.source);
        // A partner byte of 0 carries no ability, so the link partner bytes are filled only from a
        // real mirror value.
        if (lp != 0) {
            rj45_set_pmem(e, RJ45_PMEM_LP_CURRENT, lp);
            rj45_set_pmem(e, RJ45_PMEM_LP_PREVIOUS, lp);
            rj45_set_pmem(e, RJ45_PMEM_LINK_PART_CAPAB, lp);
        }
        rj45_set_pmem(e, RJ45_PMEM_ADMIN_LIN, 0);
        if (s.lin == ON)
            bitSet(card, PORT_LIN, e->id, 1, SET_OP_COMMIT);
    }
    // The stored advertisement is in MIB layout and is converted once here. Both bytes start out
    // equal, just as the setter leaves them.
    const uint8_t advert = rj45_mib_to_abilities(s.advert & RJ45_MIB_AB_ALL);
    rj45_set_pmem(e, RJ45_PMEM_WANTED_ADV, advert);
    rj45_set_pmem(e, RJ45_PMEM_AUTO_NEG_ADV, advert);
    rj45_set_pmem(e, RJ45_PMEM_ENABLE, static_cast<uint32_t>(s.enable));
    rj45_set_pmem(e, RJ45_PMEM_UNMAPPED, static_cast<uint32_t>(s.unmapped));
    rj45_set_pmem(e, RJ45_PMEM_MDI, static_cast<uint32_t>(s.mdi));
    rj45_set_pmem(e, RJ45_PMEM_LINK_MATCH, static_cast<uint32_t>(s.link_match));
    return s;
}

namespace {

int hd_lqd_rj45_port_plugin(element *e)
{
    const rj45_stored s = hd_lqd_rj45_port_plugin_stored(e);
    // Follows the step above because the register block has to exist. Recording what the PHY
    // really holds lets the later source match write only on a difference. This read uses the
    // window directly and so works before the PHY table is set.
    rj45_set_pmem(e, RJ45_PMEM_SERDES_AN, hd_lqd_rj45_read_serdes_autoneg(e));
    port *p = to_port(e);
    p->autoneg = s.autoneg;
    // From here on rj45_phy_ops_of works for this port; the settings that reach the PHY depend on
    // it.
    p->phy_ops = &qcx_port_rj45_elem_ops;
    return default_port_plugin(e);
}

int hd_lqd_rj45_port_hardware_setup(element *e)
{
    rj45_polling_stop stop(rj45_card_of(e));
    // The port starts dark. The transmitter comes on later through the enable setter or the
    // mapping path, which apply the rules for disabled and unmapped ports.
    rj45_phy_ops_of(e)->phy_set_tx_disable(e, 1);
    rj45_phy_write16(e, PHY_AUX_CONTROL, AUX_SETUP);
    return 0;
}

}  // namespace

// The SerDes negotiation follows the restored source.
int hd_lqd_rj45_port_match_1000base_x_autoneg(element *e)
{
    int32_t source = 0;
    {
        ro_tree_read_locked lock;
        // An unreadable source is treated as 0. The inner block releases the tree lock before the
        // matching starts, so the slow window accesses do not run under it.
        if (csl_integer_get(&e->loc, TAG_ZONE_IFINDEX, &source, GET_OP_ADMIN) != 0)
            source = 0;
    }
    location loc;
    loc_from_ifindex(&loc, static_cast<uint32_t>(source));
    return bcm5464_match_1000base_x_autoneg(e, &loc, SET_OP_COMMIT);
}

namespace {

void hd_lqd_rj45_port_post_restore(element *e, void *)
{
    hd_lqd_rj45_port_match_1000base_x_autoneg(e);
}

int hd_lqd_rj45_port_poll(element *e)
{
    hd_lqd_rj45_port_do_link_match(e);
    return default_port_poll(e);
}

int hd_lqd_rj45_port_set_reg(element *e, reg_request *r)
{
    if (r->bank == REQ_PHY) {
        // Only the low byte of the register number and the low 16 bits of the data are used:
        // 0x1140 goes out as low 0x40 and high 0x11. Shadows are not selected here, so the
        // requester writes the select value himself.
        const uint32_t reg = r->reg & 0xFF, data = r->value;
        int rc;
        {
            rj45_polling_stop stop(rj45_card_of(e));
            rc = rj45_write_port_phy(e, static_cast<uint8_t>(reg), static_cast<uint8_t>(data & 0xFF),
                                     static_cast<uint8_t>((data >> 8) & 0xFF));
        }
        if (rc != 0) {
            sbmlog(LOG_DEBUG, nullptr, "Writing %x to Reg:%x in Loc:%s Failed\n", data, reg, e->loc.text);
            return -1;
        }
        sbmlog(LOG_DEBUG, nullptr, "Writing %x to Reg:%x in Loc:%s OK\n", data, reg, e->loc.text);
        return 0;
    }
    if (r->bank == REQ_XP_REGISTER) {
        hd_lqd_slot_set_xp_reg_data(e, r);
        return 0;
    }
    // An unknown bank is logged but still answered with 0, here and in the read counterpart.
    sbmlog(LOG_DEBUG, nullptr, "Can't find the requested register in Loc:%s\n", e->loc.text);
    return 0;
}

int hd_lqd_rj45_port_get_reg(element *e, reg_request *r)
{
    if (r->bank == REQ_XP_REGISTER) {
        hd_lqd_slot_get_xp_reg_data(e, r);
        return 0;
    }
    if (r->bank != REQ_PHY) {
        sbmlog(LOG_DEBUG, nullptr, "Can't find the requested register in Loc:%s\n", e->loc.text);
        return 0;
    }
    // For a PHY request the register field is the start and the value field is the number of
    // registers. The contents go to the debug log only and are not put into the request.
    uint32_t address = r->reg;
    if (address > PHY_LAST_REGISTER) {
        sbmlog(LOG_DEBUG, nullptr, "Start address:%x is out of bcm5464 range\n", address);
        return -1;
    }
    // The count is unsigned on the wire: a huge one still stops at register 30.
    for (uint32_t left = r->value; left > 0; left--, address++) {
        // Start 29 with a count of 5 dumps registers 29 and 30 and then answers -1 at 31, with
        // those two already logged. A count of 0 dumps nothing and answers 0.
        if (address > PHY_LAST_REGISTER) {
            sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of bcm5464 range\n", address);
            return -1;
        }
        rj45_phy_reg_show(e, static_cast<uint8_t>(address));
    }
    return 0;
}

// ---- tables ----

PortOps hd_lqd_rj45_port_ops_build(void)
{
    // Starts from a copy of the common table, so an operation not replaced below keeps its common
    // behaviour.
    PortOps ops = default_port_ops;
    ops.getDuplex = hd_lqd_rj45_port_get_duplex;
    ops.setDuplex = hd_lqd_rj45_port_set_duplex;
    ops.getEnable = hd_lqd_rj45_port_get_enable;
    ops.setEnable = hd_lqd_rj45_port_set_enable;
    ops.getSpeed = hd_lqd_rj45_port_get_speed;
    ops.setSpeed = hd_lqd_rj45_port_set_speed;
    ops.getAutoNegotiation = hd_lqd_rj45_port_get_autoneg;
    ops.setAutoNegotiation = hd_lqd_rj45_port_set_autoneg;
    ops.setLIN = hd_lqd_rj45_port_port_set_lin;
    ops.getLinkMatch = hd_lqd_rj45_port_get_link_match;
    ops.setLinkMatch = hd_lqd_rj45_port_set_link_match;
    ops.getMDIPinout = hd_lqd_rj45_port_get_mdi_pinout;
    ops.setMDIPinout = hd_lqd_rj45_port_set_mdi_pinout;
    ops.getTransmitUnmapped = hd_lqd_rj45_port_get_unmapped_enable;
    ops.setTransmitUnmapped = hd_lqd_rj45_port_set_unmapped_enable;
    ops.getProto = hd_lqd_rj45_port_get_protocol;
    ops.setProto = hd_lqd_rj45_port_set_protocol;
    ops.getAutoNegAd = hd_lqd_rj45_port_get_auto_neg_ad;
    ops.setAutoNegAd = hd_lqd_rj45_port_set_auto_neg_ad;
    ops.getAutoNegEditable = hd_lqd_rj45_port_get_auto_neg_editable;
    ops.getZoneIfIndex = hd_lqd_port_get_zone_ifindex;
    ops.setZoneIfIndex = hd_lqd_port_set_zone_ifindex;
    ops.getMappingType = hd_lqd_port_get_mapping_type;
    ops.setMappingType = hd_lqd_port_set_mapping_type;
    ops.getProtoCapabilities = hd_lqd_port_get_proto_capabilities;
    // The chassis, slot and port triple set here is not supported on these ports, so its getters
    // and setters are replaced by ones that say so.
    ops.getRMChassis = port_get_not_supported_RMChassis;
    ops.setRMChassis = port_set_not_supported;
    ops.getRMSlot = port_get_not_supported_RMSlot;
    ops.setRMSlot = port_set_not_supported;
    ops.getRMPort = port_get_not_supported_RMPort;
    ops.setRMPort = port_set_not_supported;
    return ops;
}

}  // namespace

ElementOps hd_lqd_rj45_port_elem_ops_build(void)
{
    ElementOps ops = default_port_elem_ops;
    ops.plugin = hd_lqd_rj45_port_plugin;
    ops.poll = hd_lqd_rj45_port_poll;
    ops.post_restore = hd_lqd_rj45_port_post_restore;
    ops.hardware_setup = hd_lqd_rj45_port_hardware_setup;
    ops.get_reg = hd_lqd_rj45_port_get_reg;
    ops.set_reg = hd_lqd_rj45_port_set_reg;
    ops.metamib_vars = hd_lqd_port_metamib_vars;
    return ops;
}

// The table that plug-in attaches to the port. The settings code calls its entries without testing
// them for null, so a table used in its place must fill the entries that can be reached.
const rj45_phy_ops qcx_port_rj45_elem_ops = {
    .phy_set_tx_disable = bcm5464_set_tx_disable,
    .phy_set_mdi_mode = bcm5464_set_mdi_mode,
    .phy_set_mdi_swap = bcm5464_set_mdi_swap,
    .phy_get_lp_pause = bcm5464_get_lp_pause,
    .phy_get_speed = bcm5464_get_speed,
    .phy_get_duplex = bcm5464_get_duplex,
    .phy_set_speed = bcm5464_set_speed,
    .phy_set_duplex = bcm5464_set_duplex,
    .phy_set_autoneg = bcm5464_set_autoneg,
    .phy_set_autoneg_ad = bcm5464_set_autoneg_ad,
    .phy_restart_autoneg = bcm5464_restart_autoneg,
    .phy_update_autoneg_ad = bcm5464_update_autoneg_ad,
    .phy_write_autoneg_ad = bcm5464_write_autoneg_ad,
    .phy_convert_hcd = bcm5464_convert_hcd,
};

// Both tables are built by function calls that copy the common ones, so those must already hold
// their contents at that time. The driver record below takes only addresses and does not depend on
// when the tables are filled.
const PortOps hd_lqd_rj45_port_ops = hd_lqd_rj45_port_ops_build();
const ElementOps hd_lqd_rj45_port_elem_ops = hd_lqd_rj45_port_elem_ops_build();
const port_driver hd_lqd_rj45_port_driver = {.elem_ops = &hd_lqd_rj45_port_elem_ops,
                                             .port_ops = &hd_lqd_rj45_port_ops};
