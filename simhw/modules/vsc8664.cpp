// The VSC8664 quad PHYs of the RJ-45C carrier card behind the card's PHY
// window (simhw/modules/vsc8664.h says what the model does).
#include "simhw/modules/vsc8664.h"

namespace {

// Card window and images.
constexpr uint32_t WIN_REGISTER = 50;
constexpr uint32_t WIN_DATA_LOW = 52, WIN_DATA_HIGH = 53;
constexpr uint32_t WIN_READ_LOW = 54, WIN_READ_HIGH = 55;
constexpr uint8_t WIN_ADDRESS_MASK = 0x3F;
constexpr uint8_t WIN_BACK_END = 0x40;
constexpr uint8_t WIN_WRITE = 0x80;
// Ports count from 1, so these flags fill registers 8 to 43 and the PHY status 60 to 95, leaving
// the window at 50-55 between them.
constexpr uint32_t CARD_TX_STATUS = 7;     // + port: bit 7 transmitter off
constexpr uint8_t CARD_TX_OFF = 0x80;
constexpr uint32_t CARD_PHY_STATUS = 59;   // + port
constexpr uint32_t ST_CODE_SHIFT = 1, ST_PAUSE_SHIFT = 6;
constexpr uint8_t ST_CODE_MASK = 0x7;
constexpr uint32_t PAGE_VALID = 3;
constexpr uint32_t PAGE_PARTNER = 7;       // + port
constexpr uint32_t PAGE_ADVERT = 59;       // + port

// PHY registers.
constexpr uint8_t R_CONTROL = 0, R_ADVERT = 4, R_NEXT_PAGE = 7, R_GIG = 9, R_BYPASS = 18, R_EXT1 = 19;
constexpr uint8_t R_PAGED_FIRST = 16, R_PAGED_LAST = 30, R_PAGE = 31;
constexpr uint16_t CONTROL_RESET = 0x8000, CONTROL_RESTART = 0x0200;
constexpr uint16_t BYPASS_TX_OFF = 0x8000;
constexpr uint16_t NO_PHY = 0xFFFF;

// Power-on values of the registers the reset restores.
constexpr uint16_t POR_CONTROL = 0x1140, POR_ADVERT = 0x01E1, POR_NEXT_PAGE = 0x2001, POR_GIG = 0x0300,
                   POR_BYPASS = 0x0000, POR_EXT1 = 0x0000;

// The wiring: the PHY address of each front port.
constexpr uint8_t address_of_port[SIM_VSC8664_PORTS] = {32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27,
                                                        20, 21, 22, 23, 16, 17, 18, 19, 12, 13, 14, 15,
                                                        8,  9,  10, 11, 4,  5,  6,  7,  0,  1,  2,  3};

// Turns the wiring table round: address 32 gives port 1 and address 0 port 33. The result 0 means
// no PHY, as for addresses 36 to 63, and must be tested before port() or side() subtracts 1 from
// it.
uint32_t port_of_address(uint8_t address)
{
    for (uint32_t i = 0; i < SIM_VSC8664_PORTS; i++)
        if (address_of_port[i] == address)
            return i + 1;
    return 0;
}

}  // namespace

// The card holds the PHYs through its phy pointer, so the way back is weak; a shared pointer here
// would keep both alive for ever.
sim_vsc8664::sim_vsc8664(std::weak_ptr<sim_hd_lqd_card_fpga> card) : card_(std::move(card))
{
    for (port_phys &pp : ports) {
        power_on(pp.fe);
        power_on(pp.be);
    }
}

// Serves construction and software reset alike. Registers not named here, the page select among
// them, survive a reset.
void sim_vsc8664::power_on(phy &ph)
{
    ph.main[R_CONTROL] = POR_CONTROL;
    ph.main[R_ADVERT] = POR_ADVERT;
    ph.main[R_NEXT_PAGE] = POR_NEXT_PAGE;
    ph.main[R_GIG] = POR_GIG;
    ph.main[R_BYPASS] = POR_BYPASS;
    ph.extended[R_EXT1] = POR_EXT1;
}

// The register a driver reaches at the PHY's current page, or none.
uint16_t *sim_vsc8664::at(phy &ph, uint8_t reg)
{
    // The register number comes from a whole card byte, so values from 32 up must be refused
    // before indexing.
    if (reg >= REGS)
        return nullptr;
    // Register 31 lies outside the paged range, so a driver can still change the page after
    // selecting one that does not exist.
    if (reg < R_PAGED_FIRST || reg > R_PAGED_LAST)
        return &ph.main[reg];
    switch (ph.main[R_PAGE]) {
    case PAGE_MAIN:
        return &ph.main[reg];
    case PAGE_EXTENDED:
        return &ph.extended[reg];
    case PAGE_GPIO:
        return &ph.gpio[reg];
    default:
        return nullptr;
    }
}

// Borrows the page register so that at() does the lookup, then puts it back. Register 31 is
// answered from the saved value, since the lookup would return the borrowed page. p must be 1 to
// 36.
uint16_t sim_vsc8664::reg(uint32_t p, bool be, uint8_t page, uint8_t r)
{
    phy &ph = side(p, be);
    const uint16_t old = ph.main[R_PAGE];
    ph.main[R_PAGE] = page;
    const uint16_t *v = at(ph, r);
    const uint16_t value = v ? *v : 0;
    ph.main[R_PAGE] = old;
    return r == R_PAGE ? old : value;
}

// Stores the value directly: no log entry, no reset on 0x8000 to register 0, and
// ignore_page_writes does not apply. A write of register 31 skips the restore so that the new page
// stays.
void sim_vsc8664::set_reg(uint32_t p, bool be, uint8_t page, uint8_t r, uint16_t value)
{
    phy &ph = side(p, be);
    const uint16_t old = ph.main[R_PAGE];
    ph.main[R_PAGE] = page;
    if (uint16_t *v = at(ph, r))
        *v = value;
    if (r != R_PAGE)
        ph.main[R_PAGE] = old;
    mirror();
}

void sim_vsc8664::set_code(uint32_t p, uint8_t code)
{
    port(p).code = code & ST_CODE_MASK;
    mirror();
}

void sim_vsc8664::set_partner(uint32_t p, uint8_t abilities, uint8_t pause)
{
    port(p).partner = abilities;
    // Two bits are kept because the status image shifts them into bits 6-7 of a byte.
    port(p).partner_pause = pause & 0x3;
    mirror();
}

int sim_vsc8664::access(sim_hd_lqd_card_fpga &card, uint8_t control)
{
    // nack_after counts down only while nack is non-zero. With nack 2 and nack_after 3, three
    // accesses pass, two fail and the rest pass; -1 is never decremented. A refused access is not
    // logged and leaves the card's registers untouched.
    if (nack != 0 && nack_after > 0) {
        nack_after--;
    } else if (nack != 0) {
        if (nack > 0)
            nack--;
        return -1;
    }
    const uint32_t p = port_of_address(control & WIN_ADDRESS_MASK);
    const bool be = (control & WIN_BACK_END) != 0;
    const uint8_t r = card.bytes[WIN_REGISTER];
    if (control & WIN_WRITE) {
        const uint16_t value = static_cast<uint16_t>(card.bytes[WIN_DATA_HIGH] << 8 | card.bytes[WIN_DATA_LOW]);
        if (p) {
            phy &ph = side(p, be);
            // Logged before the write takes effect, so a page change is recorded under the page
            // that was in force, and writes that at() discards are recorded too.
            log.push_back({p, be, true, static_cast<uint8_t>(ph.main[R_PAGE]), r, value});
            if (r == R_PAGE) {
                if (!ph.ignore_page_writes)
                    ph.main[R_PAGE] = value;
            } else if (r == R_CONTROL && (value & CONTROL_RESET)) {
                resets++;
                // Restoring 0x1140 into register 0 is what makes the reset bit clear itself; the
                // other bits of the written value are dropped. An ordinary control write loses its
                // restart bit instead, so 0x1340 is stored as 0x1140.
                power_on(ph);
            } else if (uint16_t *v = at(ph, r)) {
                *v = r == R_CONTROL ? static_cast<uint16_t>(value & ~CONTROL_RESTART) : value;
            }
        }
    } else {
        // Stays 0xFFFF when no PHY has the address, whereas a PHY whose current page lacks the
        // register answers 0.
        uint16_t value = NO_PHY;
        if (p) {
            phy &ph = side(p, be);
            const uint16_t *v = at(ph, r);
            value = v ? *v : 0;
            log.push_back({p, be, false, static_cast<uint8_t>(ph.main[R_PAGE]), r, value});
        }
        card.bytes[WIN_READ_LOW] = static_cast<uint8_t>(value & 0xFF);
        card.bytes[WIN_READ_HIGH] = static_cast<uint8_t>(value >> 8);
    }
    mirror_into(card);
    return 0;
}

void sim_vsc8664::mirror(void)
{
    // Does nothing once the card is gone.
    if (auto card = card_.lock())
        mirror_into(*card);
}

void sim_vsc8664::mirror_into(sim_hd_lqd_card_fpga &card)
{
    // page_valid is a plain field, so a test that changes it sees the effect after the next access
    // or mirror() call.
    card.phy_page[PAGE_VALID] = static_cast<uint8_t>(page_valid ? card.phy_page[PAGE_VALID] | 1
                                                               : card.phy_page[PAGE_VALID] & ~1);
    for (uint32_t p = 1; p <= SIM_VSC8664_PORTS; p++) {
        const port_phys &pp = port(p);
        const uint16_t advert = pp.fe.main[R_ADVERT], gig = pp.fe.main[R_GIG];
        card.phy_page[PAGE_PARTNER + p] = pp.partner;
        // Register 4 bits 5-9 go to bits 0-4 and register 9 bits 8-9 to bits 5-6. The power-on
        // values 0x01E1 and 0x0300 give 0x0F | 0x60 = 0x6F.
        card.phy_page[PAGE_ADVERT + p] = static_cast<uint8_t>(((advert >> 5) & 0x1F) | (((gig >> 8) & 0x3) << 5));
        // The mask 0x31 keeps bits 0, 4 and 5 of the card's own byte. Code 3 with pause 2 adds
        // 0x06 and 0x80.
        card.bytes[CARD_PHY_STATUS + p] =
            static_cast<uint8_t>((card.bytes[CARD_PHY_STATUS + p] & 0x31) | pp.partner_pause << ST_PAUSE_SHIFT |
                                 pp.code << ST_CODE_SHIFT);
        uint8_t &tx = card.bytes[CARD_TX_STATUS + p];
        tx = static_cast<uint8_t>((pp.fe.main[R_BYPASS] & BYPASS_TX_OFF) ? tx | CARD_TX_OFF : tx & ~CARD_TX_OFF);
    }
}

std::shared_ptr<sim_vsc8664> sim_vsc8664_attach(const std::shared_ptr<sim_hd_lqd_card_fpga> &card)
{
    auto phy = std::make_shared<sim_vsc8664>(card);
    card->phy = phy;
    // The constructor fills only the PHY registers, so this call gives the card its images before
    // the first access.
    phy->mirror();
    return phy;
}

std::shared_ptr<sim_vsc8664> sim_vsc8664_of_slot(uint32_t slot)
{
    auto card = sim_hd_lqd_card_of_slot(slot);
    // The cast yields null when the card has no PHYs or a different kind of PHY bus.
    return card ? std::dynamic_pointer_cast<sim_vsc8664>(card->phy) : nullptr;
}
