// The BCM5464 quad PHYs of the RJ-45 carrier cards behind the card's PHY
// window (simhw/modules/bcm5464.h says what the model does).
#include "simhw/modules/bcm5464.h"

#include <algorithm>

namespace {

// Card window and images.
constexpr uint32_t WIN_REGISTER = 50;
constexpr uint32_t WIN_DATA_LOW = 52, WIN_DATA_HIGH = 53;
constexpr uint32_t WIN_READ_LOW = 54, WIN_READ_HIGH = 55;
constexpr uint8_t WIN_WRITE = 0x40;
constexpr uint8_t WIN_ADDRESS_MASK = 0x3F;
constexpr uint32_t CARD_TX_STATUS = 7;     // + port: bit 7 transmitter off
constexpr uint8_t CARD_TX_OFF = 0x80;
// Ports count from 1, so these bases sit one below the first register used: port 1 has its status
// byte at 60 and port 36 at 95.
constexpr uint32_t CARD_PHY_STATUS = 59;   // + port
constexpr uint8_t ST_COMPLETE = 0x01, ST_RESTARTED = 0x10, ST_MRESTART = 0x20;
constexpr uint32_t ST_CODE_SHIFT = 1, ST_PAUSE_SHIFT = 6;
constexpr uint32_t PAGE_VALID = 3;
constexpr uint32_t CARD_WINDOW = 3;        // bit 0: reads of 0-95 show the status copy
constexpr uint8_t WINDOW_STATUS_COPY = 0x01;
constexpr uint32_t PAGE_PARTNER = 7;       // + port
constexpr uint32_t PAGE_ADVERT = 59;       // + port

// PHY registers.
constexpr uint8_t R_CONTROL = 0, R_ADVERT = 4, R_GIG = 9, R_EXT = 16, R_AUX = 24, R_SHADOW_1C = 28,
                  R_EXPANSION = 29, R_MISC = 30;
constexpr uint16_t CONTROL_RESTART = 0x0200;
constexpr uint16_t EXT_TX_OFF = 0x2000;
constexpr uint16_t SHADOW_WRITE = 0x8000;
// Both are 7 but play different parts: one cuts out the low three bits, the other is the value of
// those bits that turns a write into a read selection.
constexpr uint16_t AUX_SHADOW_MASK = 0x7, AUX_READ_SELECT = 0x7;
constexpr uint32_t AUX_READ_SHIFT = 12, SHADOW_1C_SHIFT = 10;
constexpr uint16_t SHADOW_1C_MASK = 0x1F, SHADOW_1C_DATA = 0x3FF;
constexpr uint16_t SHADOW_MODE = 0x1F;
constexpr uint16_t MODE_SERDES = 0x0001;   // the 1000BASE-X register set
constexpr uint16_t NO_PHY = 0xFFFF;

// The wiring: the PHY address of each front port.
constexpr uint8_t address_of_port[SIM_BCM5464_PORTS] = {35, 34, 33, 32, 15, 14, 13, 12, 19, 18, 17, 16,
                                                        23, 22, 21, 20, 7,  6,  5,  4,  27, 26, 25, 24,
                                                        3,  2,  1,  0,  31, 30, 29, 28, 11, 10, 9,  8};

// The front port (1-36) at a PHY address, 0 for none.
uint32_t port_of_address(uint8_t address)
{
    for (uint32_t i = 0; i < SIM_BCM5464_PORTS; i++)
        if (address_of_port[i] == address)
            return i + 1;
    // Addresses 36 to 63 fit the window's six-bit field but belong to no port. Zero is free to
    // mean none because ports start at 1; address 0 itself is port 28.
    return 0;
}

// The highest mode of an ability set (internal layout), 0 for none.
uint8_t highest_mode(uint8_t abilities)
{
    static constexpr struct {
        uint8_t bit, code;
    } order[] = {{0x40, 7}, {0x20, 6}, {0x10, 4}, {0x08, 5}, {0x04, 3}, {0x02, 2}, {0x01, 1}};
    // The first matching row wins, so 0x6F gives code 7 from bit 0x40 and the lower bits do not
    // matter.
    for (const auto &o : order)
        if (abilities & o.bit)
            return o.code;
    return 0;
}

}  // namespace

sim_bcm5464::sim_bcm5464(std::weak_ptr<sim_hd_lqd_card_fpga> card) : card_(std::move(card))
{
    for (phy_port &pp : ports)
        pp.aux[7] = 0x0200;  // auto-sense on
}

// Packs two registers into one byte so that it can be ANDed with the partner's abilities. The
// power-up values give 0x6F: 0x01E1 >> 5 leaves 0x0F, and bits 8-9 of 0x0300 become 0x60.
uint8_t sim_bcm5464::advert_abilities(uint32_t p)
{
    const phy_port &pp = port(p);
    return static_cast<uint8_t>(((pp.advert >> 5) & 0x1F) | (((pp.gig >> 8) & 0x3) << 5));
}

// Only abilities both ends offer count: 0x6F against a partner of 0x0F leaves 0x0F, whose highest
// mode is code 5. With nothing in common the code is 0 and the negotiation stays incomplete. The
// card's images are not touched here; the callers' paths mirror afterwards.
void sim_bcm5464::resolve(uint32_t p)
{
    phy_port &pp = port(p);
    pp.resolved = highest_mode(static_cast<uint8_t>(advert_abilities(p) & pp.partner));
    pp.complete = pp.resolved != 0;
}

void sim_bcm5464::set_partner(uint32_t p, uint8_t abilities, uint8_t pause)
{
    port(p).partner = abilities;
    port(p).partner_pause = pause & 0x3;
    resolve(p);
    mirror();
}

// Overrides the outcome without looking at the abilities. It lasts until the next resolve, which
// comes from set_partner or, in scripted mode, from a restart. The code is cut to three bits to
// fit its field in the status byte.
void sim_bcm5464::set_resolved(uint32_t p, uint8_t code, bool complete)
{
    port(p).resolved = code & 0x7;
    port(p).complete = complete;
    mirror();
}

uint16_t sim_bcm5464::read(phy_port &pp, uint8_t reg)
{
    // Shadow 0x1F switches register 0 alone; every other register is shared by both register sets.
    const bool serdes = (pp.shadow1c[SHADOW_MODE] & MODE_SERDES) != 0;
    switch (reg) {
    case R_CONTROL:
        return serdes ? pp.serdes_control : pp.control;
    case R_ADVERT:
        return pp.advert;
    case R_GIG:
        return pp.gig;
    case R_EXT:
        return pp.ext;
    case R_AUX:
        // The low three bits report which shadow is shown, in place of the stored ones: with
        // shadow 7 selected, the initial 0x0200 reads as 0x0207.
        return static_cast<uint16_t>((pp.aux[pp.aux_read] & ~AUX_SHADOW_MASK) | pp.aux_read);
    case R_SHADOW_1C:
        // The selector comes back in bits 10-14 above the ten data bits, so shadow 0x1F holding 1
        // reads as 0x7C01. Stored values are masked to ten bits on writing and cannot spill into
        // the selector.
        return static_cast<uint16_t>(pp.shadow1c_read << SHADOW_1C_SHIFT | pp.shadow1c[pp.shadow1c_read]);
    case R_EXPANSION:
        return pp.expansion;
    case R_MISC:
        return pp.misc;
    default:
        return reg < 32 ? pp.other[reg] : NO_PHY;
    }
}

uint16_t sim_bcm5464::reg(uint32_t p, uint8_t r)
{
    return read(port(p), r);
}

void sim_bcm5464::write(phy_port &pp, uint32_t p, uint8_t reg, uint16_t v)
{
    const bool serdes = (pp.shadow1c[SHADOW_MODE] & MODE_SERDES) != 0;
    switch (reg) {
    case R_CONTROL:
        // With the 1000BASE-X set selected, the value is stored whole and bit 9 neither clears nor
        // restarts the copper negotiation.
        if (serdes) {
            pp.serdes_control = v;
            break;
        }
        // The restart bit is never stored, which is what makes it read back as already cleared.
        pp.control = static_cast<uint16_t>(v & ~CONTROL_RESTART);
        if (v & CONTROL_RESTART) {
            // Each restart is counted and latched even outside scripted mode, but there the
            // resolved mode stays as the test set it.
            restarts[p - 1]++;
            pp.restarted = true;
            if (scripted)
                resolve(p);
        }
        break;
    case R_ADVERT:
        pp.advert = v;
        break;
    case R_GIG:
        pp.gig = v;
        break;
    case R_EXT:
        pp.ext = v;
        break;
    case R_AUX:
        // 0x2007 selects shadow 2 for reading and stores nothing, while 0x8207 has bit 15 set and
        // stores 0x0207 in shadow 7. Without the bit 15 test, shadow 7 could not be written.
        if (!(v & SHADOW_WRITE) && (v & AUX_SHADOW_MASK) == AUX_READ_SELECT)
            pp.aux_read = static_cast<uint8_t>((v >> AUX_READ_SHIFT) & AUX_SHADOW_MASK);
        else
            pp.aux[v & AUX_SHADOW_MASK] = static_cast<uint16_t>(v & ~SHADOW_WRITE);
        break;
    case R_SHADOW_1C: {
        // 0xFC01, for example, stores 1 in shadow 0x1F and so switches register 0 to the
        // 1000BASE-X set; 0x7C00 only selects that shadow for reading.
        const uint8_t s = static_cast<uint8_t>((v >> SHADOW_1C_SHIFT) & SHADOW_1C_MASK);
        if (v & SHADOW_WRITE)
            pp.shadow1c[s] = v & SHADOW_1C_DATA;
        else
            pp.shadow1c_read = s;
        break;
    }
    case R_EXPANSION:
        pp.expansion = v;
        break;
    case R_MISC:
        pp.misc = v;
        break;
    default:
        if (reg < 32)
            pp.other[reg] = v;
    }
}

int sim_bcm5464::access(sim_hd_lqd_card_fpga &card, uint8_t control)
{
    // A positive count refuses that many accesses and runs out; a negative one is never
    // decremented and refuses for good. A refused access leaves the card's registers and images as
    // they were.
    if (nack != 0) {
        if (nack > 0)
            nack--;
        return -1;
    }
    const uint32_t p = port_of_address(control & WIN_ADDRESS_MASK);
    const uint8_t reg = card.bytes[WIN_REGISTER];
    if (control & WIN_WRITE) {
        // A write to an absent PHY, or one dropped by the knob, still returns success, so the
        // caller can notice it only by reading back.
        if (p && !ignore_writes)
            write(port(p), p, reg, static_cast<uint16_t>(card.bytes[WIN_DATA_HIGH] << 8 | card.bytes[WIN_DATA_LOW]));
    } else {
        const uint16_t v = p ? read(port(p), reg) : NO_PHY;
        card.bytes[WIN_READ_LOW] = static_cast<uint8_t>(v & 0xFF);
        card.bytes[WIN_READ_HIGH] = static_cast<uint8_t>(v >> 8);
    }
    // Runs after reads and dropped writes too, so changes made directly to the port fields reach
    // the images with the next accepted access.
    mirror_into(card);
    return 0;
}

void sim_bcm5464::read_done(sim_hd_lqd_card_fpga &card, uint32_t offset, uint32_t len)
{
    // A latched restart drops once a read of the card's status showed it
    // (not a read of the status copy, which the window puts in its place).
    if (card.bytes[CARD_WINDOW] & WINDOW_STATUS_COPY)
        return;
    for (uint32_t p = 1; p <= SIM_BCM5464_PORTS; p++) {
        const uint32_t r = CARD_PHY_STATUS + p;
        // The latch drops only if the span covered this port's register and the image really
        // carried the bit. A read of registers 59 and 60 clears port 1 alone; a restart not yet
        // mirrored stays pending.
        if (port(p).restarted && r >= offset && r < offset + len && (card.bytes[r] & ST_RESTARTED)) {
            port(p).restarted = false;
            // The image is cleared along with the latch, otherwise the bit would keep showing
            // until the next mirror.
            card.bytes[r] = static_cast<uint8_t>(card.bytes[r] & ~ST_RESTARTED);
        }
        // The transmitter bit is status: a write of the register does not keep it.
        uint8_t &tx = card.bytes[CARD_TX_STATUS + p];
        tx = static_cast<uint8_t>((port(p).ext & EXT_TX_OFF) ? tx | CARD_TX_OFF : tx & ~CARD_TX_OFF);
    }
}

void sim_bcm5464::mirror(void)
{
    // The card holds its PHYs through a shared pointer, so the way back is weak to avoid a cycle.
    // Once the card is gone this does nothing.
    if (auto card = card_.lock())
        mirror_into(*card);
}

void sim_bcm5464::mirror_into(sim_hd_lqd_card_fpga &card)
{
    // Only bit 0 follows the knob; the other bits of the page byte are kept.
    card.phy_page[PAGE_VALID] = static_cast<uint8_t>(page_valid ? card.phy_page[PAGE_VALID] | 1
                                                               : card.phy_page[PAGE_VALID] & ~1);
    for (uint32_t p = 1; p <= SIM_BCM5464_PORTS; p++) {
        const phy_port &pp = port(p);
        card.phy_page[PAGE_PARTNER + p] = pp.partner;
        card.phy_page[PAGE_ADVERT + p] = advert_abilities(p);
        // The byte is rebuilt whole from the port's state, so anything else stored there is lost.
        // Pause 1 with code 7 and a complete negotiation gives 0x40 | 0x0E | 0x01 = 0x4F.
        card.bytes[CARD_PHY_STATUS + p] =
            static_cast<uint8_t>(pp.partner_pause << ST_PAUSE_SHIFT | pp.resolved << ST_CODE_SHIFT |
                                 (pp.complete ? ST_COMPLETE : 0) | (pp.restarted ? ST_RESTARTED : 0) |
                                 (pp.mrestart ? ST_MRESTART : 0));
        uint8_t &tx = card.bytes[CARD_TX_STATUS + p];
        tx = static_cast<uint8_t>((pp.ext & EXT_TX_OFF) ? tx | CARD_TX_OFF : tx & ~CARD_TX_OFF);
    }
}

std::shared_ptr<sim_bcm5464> sim_bcm5464_attach(const std::shared_ptr<sim_hd_lqd_card_fpga> &card)
{
    auto phy = std::make_shared<sim_bcm5464>(card);
    card->phy = phy;
    // Fills the images at once, so the card shows the power-up state before any window access.
    phy->mirror();
    return phy;
}

std::shared_ptr<sim_bcm5464> sim_bcm5464_of_slot(uint32_t slot)
{
    auto card = sim_hd_lqd_card_of_slot(slot);
    // The cast yields null as well when the card has no PHY bus or one of another kind.
    return card ? std::dynamic_pointer_cast<sim_bcm5464>(card->phy) : nullptr;
}
