// The nine BCM5464 quad PHYs of an RJ-45 carrier card (boards 387, 450): 36
// copper ports behind the card's PHY window (registers 50-55).  Writing
// register 51 starts an access: with bit 6 a write of registers 53:52 into
// PHY register 50 at the address in bits 0-5, without it a read whose data
// lands in 54 (low) and 55 (high).  An address no PHY answers reads 0xFFFF.
//
// Registers: 0 control (bit 9 restart self-clears and restarts the
// negotiation), 4 advertisement, 9 1000BASE-T control, 16 (bit 13 the
// transmitter off), 30, and the shadowed ones: 24 (a write with bit 15 set
// or low bits other than 7 stores shadow value & 7; low bits 7 without bit
// 15 select shadow value >> 12 for the next read), 28 (bit 15 stores
// shadow (value >> 10) & 0x1F, else selects it for reading; shadow 0x1F
// bit 0 selects the 1000BASE-X register set, whose register 0 is separate)
// and 29 (the value written reads back).
//
// The card's images follow the PHYs after every access and knob: page-2
// byte 3 bit 0 (valid), 7 + p the link partner's abilities, 59 + p the
// advertisement (internal layout: bits 0-3 from register 4 bits 5-8, bit 4
// from bit 9, bits 5-6 from register 9 bits 8-9); register 59 + p the
// status byte (bits 7-6 partner pause, 3-1 resolved code, bit 0
// negotiation complete, bit 4 restarted, bit 5 multiple restarts);
// register 7 + p bit 7 (status: writes do not keep it) while the
// transmitter is off.  The restarted bit is raised by a restart (or at
// will) and drops once a read of the card's registers has shown it.
//
// Knobs: NACK the window's accesses, ignore writes, a partner per port
// (abilities and pause; resolves the highest common mode at once), a
// resolved mode and completion per port, and a scripted mode in which
// every restart resolves the highest common mode again.
#pragma once

#include "simhw/modules/hd_lqd_sfp_slot.h"

#include <cstdint>
#include <memory>

constexpr uint32_t SIM_BCM5464_PORTS = 36;

struct sim_bcm5464 : sim_hd_lqd_phy_bus {
    struct phy_port {
        uint16_t control = 0x1140;    // negotiation on, full duplex, 1000
        uint16_t advert = 0x01E1;     // 10/100 both duplexes, selector 1
        uint16_t gig = 0x0300;        // 1000 both duplexes
        uint16_t ext = 0;             // register 16
        uint16_t misc = 0;            // register 30
        uint16_t aux[8] = {};         // shadows of register 24
        uint8_t aux_read = 0;
        uint16_t shadow1c[32] = {};   // shadows of register 28
        uint8_t shadow1c_read = 0;
        uint16_t expansion = 0;       // register 29
        uint16_t serdes_control = 0x0140;
        uint16_t other[32] = {};      // every other register as written
        uint8_t partner = 0;          // internal layout
        uint8_t partner_pause = 0;
        uint8_t resolved = 0;
        bool complete = false;
        bool restarted = false;
        bool mrestart = false;
    };

    phy_port ports[SIM_BCM5464_PORTS];
    int nack = 0;                     // accesses to refuse (-1: all)
    bool ignore_writes = false;
    bool scripted = false;
    bool page_valid = true;
    uint32_t restarts[SIM_BCM5464_PORTS] = {};

    explicit sim_bcm5464(std::weak_ptr<sim_hd_lqd_card_fpga> card);
    int access(sim_hd_lqd_card_fpga &card, uint8_t control) override;
    void read_done(sim_hd_lqd_card_fpga &card, uint32_t offset, uint32_t len) override;

    // Port p (1-36); its register as the driver would read it.
    phy_port &port(uint32_t p) { return ports[p - 1]; }
    uint16_t reg(uint32_t p, uint8_t reg);
    // The advertisement of port p in the internal ability layout.
    uint8_t advert_abilities(uint32_t p);
    void set_partner(uint32_t p, uint8_t abilities, uint8_t pause);
    void set_resolved(uint32_t p, uint8_t code, bool complete);
    // Writes the PHY state into the card's images.
    void mirror(void);

private:
    std::weak_ptr<sim_hd_lqd_card_fpga> card_;
    void write(phy_port &pp, uint32_t p, uint8_t reg, uint16_t value);
    uint16_t read(phy_port &pp, uint8_t reg);
    void resolve(uint32_t p);
    void mirror_into(sim_hd_lqd_card_fpga &card);
};

// Puts the PHYs behind the window of an RJ-45 card.
std::shared_ptr<sim_bcm5464> sim_bcm5464_attach(const std::shared_ptr<sim_hd_lqd_card_fpga> &card);
// The PHYs of the card in slot `slot` of the chassis being served, or none.
std::shared_ptr<sim_bcm5464> sim_bcm5464_of_slot(uint32_t slot);
