// The copper carrier ports of the cross-connect chassis: what the port
// drivers of the RJ-45 cards (BCM5464 quad PHYs, hd_lqd_rj45_port.cpp), the
// RJ-45c cards and link match (hd_lqd_rj45_link_match.cpp) share.  The
// private-byte layout of a copper port, the ability layouts and their
// conversions, the PHY operation table a port reaches its PHY through, the
// card images the FPGA keeps for each port, and the polling stop that must
// bracket every PHY access.
//
// Threads: PHY access and link match run on the poller thread only; the
// image readers also run on RPC threads against the read-only copy.
#pragma once

#include "sbtd/chassis/hd_lqd_rj45_slot.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"

#include <cstdint>

// ---- private bytes of a copper port (pmem, 8-bit registers) ------------------------------------

enum : int32_t {
    RJ45_PMEM_AUTO_NEG_ADV = 0,      // the advertisement last written to the PHY (internal layout)
    RJ45_PMEM_LINK_PART_CAPAB = 1,   // the link partner's abilities as last accepted
    RJ45_PMEM_OTHER_LP_PAUSE = 2,    // pause bits of the other port's link partner
    RJ45_PMEM_PAUSE_ADV = 3,         // pause bits advertised: bit 0 → reg 4 bit 10, bit 1 → bit 11
    RJ45_PMEM_FIRST_POLL = 4,        // set at plug-in of a card that kept its configuration
    RJ45_PMEM_MULTI_RESTART = 5,     // PORT_MRESTART as last read
    RJ45_PMEM_ADMIN_LIN = 6,         // 1: LIN goes on again once the pair is in step
    RJ45_PMEM_MY_RESTART = 7,        // 1 after link match restarted this port's negotiation
    RJ45_PMEM_WANTED_ADV = 8,        // tqsTorvPortAutoNegAd in internal layout
    RJ45_PMEM_FAKE_LINK_UP = 9,      // 1: evaluate the pair on the next poll
    RJ45_PMEM_LP_CURRENT = 10,       // link-partner ability: this reading
    RJ45_PMEM_LP_PREVIOUS = 11,      // and the one before
    RJ45_PMEM_LIN_COUNTDOWN = 12,    // polls until LIN goes on again
    RJ45_PMEM_PREV_PORT = 13,        // the link-match partner as last seen
    RJ45_PMEM_PREV_SLOT = 14,
    RJ45_PMEM_PREV_CHASSIS = 15,
    RJ45_PMEM_ENABLE = 19,           // tqsTorvPortEnableAdmin (2, 3)
    RJ45_PMEM_MDI = 20,              // tqsTorvPortMDIPinoutAdmin (2 mdi, 3 mdix, 4 autoSense)
    RJ45_PMEM_LINK_MATCH = 21,       // tqsTorvPortLinkMatch (2 disabled, 3 enabled)
    RJ45_PMEM_SERDES_AN = 22,        // 1000BASE-X negotiation of the PHY's SerDes side: 1 on
    RJ45_PMEM_UNMAPPED = 23,         // tqsTorvPortTransmitUnmapped (2, 3)
    RJ45_PMEM_REGS = 27,
};

// ---- abilities -----------------------------------------------------------------------------

// Internal layout (private bytes, the card's page 2): 7 bits.
enum : uint8_t {
    RJ45_AB_10H = 0x01,
    RJ45_AB_10F = 0x02,
    RJ45_AB_100H = 0x04,
    RJ45_AB_100F = 0x08,
    RJ45_AB_100T4 = 0x10,
    RJ45_AB_1000H = 0x20,
    RJ45_AB_1000F = 0x40,
    RJ45_AB_ALL = 0x7F,
    RJ45_MIB_AB_ALL = 0x3F,  // the MIB octet: bits 0-3 as above, 4 1000H, 5 1000F
};

constexpr uint8_t rj45_mib_to_abilities(uint8_t m)
{
    return static_cast<uint8_t>((m & 0x0F) | ((m & 0x30) << 1));
}

constexpr uint8_t rj45_abilities_to_mib(uint8_t i)
{
    return static_cast<uint8_t>((i & 0x0F) | ((i >> 1) & 0x30));
}

// Resolved-mode codes, as the PHY reports the negotiated mode.
enum : uint8_t {
    HCD_NONE = 0,
    HCD_10H = 1,
    HCD_10F = 2,
    HCD_100H = 3,
    HCD_100T4 = 4,
    HCD_100F = 5,
    HCD_1000H = 6,
    HCD_1000F = 7,
    HCD_EMPTY = 255,  // hcd_from_abilities of an empty set
};

// The code of the highest mode of an internal ability set, HCD_EMPTY for none.
uint8_t hcd_from_abilities(uint8_t abilities);

// ---- the card's images of a port --------------------------------------------------------------

// The card a port sits on (asserted).
element *rj45_card_of(element *port);
// Page-2 mirror (card pmem, refreshed by the card's poll): bit 0 of byte 3
// says it is valid; 7 + p the link partner's abilities, 59 + p the
// advertisement the PHY holds (internal layout).  0 when the image lacks it.
bool rj45_page2_valid(element *card);
uint8_t rj45_page2_partner(element *card, int32_t port);
uint8_t rj45_page2_advert(element *card, int32_t port);
// The PHY status byte of the port (card register 59 + p): bits 7-6 the
// partner's pause bits, bits 3-1 the resolved-mode code.  0 when missing.
uint8_t rj45_phy_status(element *card, int32_t port);

// A private byte of a copper port; fallback when the port has none.
uint8_t rj45_pmem(const element *port, int32_t n, uint8_t fallback = 0);
void rj45_set_pmem(element *port, int32_t n, uint32_t value);

// ---- the PHY operations of a port (port.phy_ops) -----------------------------------------------
// The five operations marked "stops polling" bracket their own accesses with
// the card's polling stop; the other writers expect the caller to have
// stopped it.  Results: 0, or -1 when the PHY could not be reached.

struct rj45_phy_ops {
    int (*phy_set_tx_disable)(element *port, uint32_t off);                // 0: register 16 bit 13
    int (*phy_set_mdi_mode)(element *port, int32_t mdi);                   // 1: stops polling
    int (*phy_set_mdi_swap)(element *port, int32_t mdi);                   // 2: stops polling
    int (*phy_get_lp_pause)(element *port, uint8_t *pause);                // 3: partner's pause bits
    int (*phy_get_speed)(element *port, int32_t *value);                   // 4: spd* enumeration
    int (*phy_get_duplex)(element *port, int32_t *value);                  // 5: 1 other, 2 half, 3 full
    int (*phy_set_speed)(element *port, uint32_t speed_1000, uint32_t speed_100);  // 6
    int (*phy_set_duplex)(element *port, uint32_t full);                   // 7
    int (*phy_set_autoneg)(element *port, uint32_t on);                    // 8
    int (*phy_set_autoneg_ad)(element *port, uint8_t mib_abilities);       // 9: then restarts
    int (*phy_restart_autoneg)(element *port);                             // 10: stops polling
    void (*phy_update_autoneg_ad)(element *port);                          // 11: stops polling
    void (*phy_write_autoneg_ad)(element *port);                           // 12: stops polling
    void (*phy_convert_hcd)(element *port, uint8_t *code);                 // 13: to the common code
};

// The table of a port (asserted present).
const rj45_phy_ops *rj45_phy_ops_of(element *port);

extern const rj45_phy_ops qcx_port_rj45_elem_ops;

// The RJ-45 port's element operations as built, for the tables of the
// other copper port drivers (the constant table of another file may not be
// built yet while theirs is).
ElementOps hd_lqd_rj45_port_elem_ops_build(void);

// ---- plug-in ------------------------------------------------------------------------------------

// Stored settings of a copper port read at plug-in, with their fallbacks.
struct rj45_stored {
    int32_t enable = TWO_STATE_ON, unmapped = TWO_STATE_ON, autoneg = TWO_STATE_ON;
    int32_t mdi = 4;  // autoSense
    int32_t link_match = TWO_STATE_ON, source = 0, lin = TWO_STATE_OFF;
    uint8_t advert = RJ45_MIB_AB_ALL;  // MIB layout
};

rj45_stored hd_lqd_rj45_port_read_stored(element *e);
// The plug-in steps every copper port shares: the private bytes sized and
// filled from the stored settings, and the last run's link-match state
// picked up when the card kept its configuration.  Returns the settings.
rj45_stored hd_lqd_rj45_port_plugin_stored(element *e);

// ---- the card's polling stop ------------------------------------------------------------------

// The card FPGA polls the PHYs on its own; a PHY access must stop it.  The
// stop nests (one counter for every RJ-45 card); the guard releases it on
// every path.
class rj45_polling_stop {
public:
    explicit rj45_polling_stop(element *card);
    ~rj45_polling_stop();
    rj45_polling_stop(const rj45_polling_stop &) = delete;
    rj45_polling_stop &operator=(const rj45_polling_stop &) = delete;

private:
    element *card_;
};

// ---- PHY register access through the card's window ---------------------------------------------

constexpr uint8_t RJ45_PHY_WRITE = 0x40;  // with the PHY address: a write

// One PHY register at a PHY address (with RJ45_PHY_WRITE for the write):
// 0, or -1 when a transfer failed (a read that did not bring two bytes).
int rj45_write_phy_reg(element *port, uint8_t address, uint8_t reg, uint8_t low, uint8_t high);
int rj45_read_phy_reg(element *port, uint8_t address, uint8_t reg, uint8_t *low, uint8_t *high);
// The same at the port's own PHY address; -1 for a port outside 1-36.
int rj45_write_port_phy(element *port, uint8_t reg, uint8_t low, uint8_t high);
int rj45_read_port_phy(element *port, uint8_t reg, uint8_t *low, uint8_t *high);
// The PHY address of port 1-36, or -1.
int rj45_phy_address(int32_t port);
// Abilities (internal layout) into the advertisement registers: register 4
// low bits 5-7 from bits 0-2, high bits 0-1 from bits 3-4, register 9 high
// bits 0-1 from bits 5-6; every other bit kept.
void hd_lqd_rj45_port_prepare_data_bytes(uint8_t abilities, uint8_t *reg4_low, uint8_t *reg4_high,
                                         uint8_t *reg9_high);

// ---- link match and its partner record ----------------------------------------------------------

// Bytes 13-15 := the port, slot and chassis parts of a source ifIndex above 0.
void update_pmem_prev_zone(element *port, int32_t ifindex);
// Bytes 13-15 := 0.
void hd_lqd_rj45_port_reset_prev_zone(element *port);
// Compares a mapped pair and corrects it: 1 when it is in step (or a
// capability is 0) and both advertisements are to be renewed, 0 after a
// correction.
int hd_lqd_rj45_port_link_match_config(element *port, element *other);
// One link-match step at the start of a copper port's poll: 0, or -1 when
// the card's page 2 is not valid.
int hd_lqd_rj45_port_do_link_match(element *port);
