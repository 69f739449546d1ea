// The nine VSC8664 quad PHYs of the RJ-45C carrier card (board 583): 36
// copper ports, each with a front-end PHY (FE, the copper line) and a
// back-end PHY (BE, towards the cross-point), behind the card's PHY window
// (registers 50-55).  Writing register 51 starts an access; its byte holds
// the PHY address in bits 0-5, bit 6 the BE PHY and bit 7 a write.  A write
// stores registers 53:52 into the PHY register named by register 50; a read
// puts its data into 54 (low) and 55 (high).  An address no PHY answers
// reads 0xFFFF.
//
// Registers: page 0 registers 0-31; pages 1 (extended) and 0x10 (GPIO)
// registers 16-30; register 31 selects the page registers 16-30 show (any
// other page: reads 0, writes go nowhere).  Writing 0x8000 to register 0
// is a software reset: it clears itself and puts the power-on values back
// into the registers a driver saves around it (page 0: 0, 4, 7, 9, 18; page
// 1: 19); every other register (23, 24, 29, 30 among them) keeps what was
// written.
//
// The card's images follow after every access and knob: page-2 byte 3 bit 0
// (valid), 7 + p the link partner's abilities, 59 + p the advertisement
// (internal layout, from FE registers 4 and 9); register 59 + p bits 3-1 a
// per-port status code the test sets (this card's code: bits 1-0 the
// speed, bit 2 full duplex), bits 7-6 the partner's pause; register 7 + p
// bit 7 while FE register 18 bit 15 (transmitter off) is set.
//
// Faults: NACK the window's accesses (after a number let through), a PHY
// that ignores page writes.  The
// kit's NACK and short-read faults of the card reach the window too.
#pragma once

#include "simhw/modules/hd_lqd_sfp_slot.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t SIM_VSC8664_PORTS = 36;

struct sim_vsc8664 : sim_hd_lqd_phy_bus {
    enum : uint8_t { PAGE_MAIN = 0, PAGE_EXTENDED = 1, PAGE_GPIO = 0x10 };
    static constexpr uint32_t REGS = 32;

    struct phy {
        uint16_t main[REGS] = {};
        uint16_t extended[REGS] = {};
        uint16_t gpio[REGS] = {};
        bool ignore_page_writes = false;
    };
    struct port_phys {
        phy fe, be;
        uint8_t code = 3;     // status code (bits 3-1 of register 59 + p)
        uint8_t partner = 0;  // internal ability layout
        uint8_t partner_pause = 0;
    };
    // One access as the PHY saw it.
    struct access_rec {
        uint32_t port;  // 1-36
        bool be, write;
        uint8_t page, reg;
        uint16_t value;  // written, or read back
        bool operator==(const access_rec &) const = default;
    };

    port_phys ports[SIM_VSC8664_PORTS];
    std::vector<access_rec> log;
    int nack = 0;              // accesses to refuse (-1: all)
    uint32_t nack_after = 0;   // accesses let through before the refusals start
    bool page_valid = true;
    uint32_t resets = 0;

    explicit sim_vsc8664(std::weak_ptr<sim_hd_lqd_card_fpga> card);
    int access(sim_hd_lqd_card_fpga &card, uint8_t control) override;

    port_phys &port(uint32_t p) { return ports[p - 1]; }
    phy &side(uint32_t p, bool be) { return be ? port(p).be : port(p).fe; }
    // A register of a port's PHY at a page, as a driver would read it there.
    uint16_t reg(uint32_t p, bool be, uint8_t page, uint8_t reg);
    void set_reg(uint32_t p, bool be, uint8_t page, uint8_t reg, uint16_t value);
    void set_code(uint32_t p, uint8_t code);
    void set_partner(uint32_t p, uint8_t abilities, uint8_t pause);
    // Writes the PHY state into the card's images.
    void mirror(void);

private:
    std::weak_ptr<sim_hd_lqd_card_fpga> card_;
    uint16_t *at(phy &ph, uint8_t reg);
    void power_on(phy &ph);
    void mirror_into(sim_hd_lqd_card_fpga &card);
};

// Puts the PHYs behind the window of an RJ-45C card.
std::shared_ptr<sim_vsc8664> sim_vsc8664_attach(const std::shared_ptr<sim_hd_lqd_card_fpga> &card);
// The PHYs of the card in slot `slot` of the chassis being served, or none.
std::shared_ptr<sim_vsc8664> sim_vsc8664_of_slot(uint32_t slot);
