// The carrier-card FPGA model of the cross-connect chassis, by card kind
// (simhw/modules/hd_lqd_sfp_slot.cpp says what every kind shares).  The
// kinds differ in their register count, their toggle and page registers,
// their cages and a few registers of their own:
// - RJ-45 (boards 387, 450, 583): no cages.  Register 3 bit 0 switches
//   reads of offsets 0-95 to the 96-byte PHY status copy (`phy_page`; byte
//   3 bit 0 valid, 7 + p partner abilities, 59 + p advertisement); writes
//   always reach the registers.  Status registers 8 + p - 1 and the PHY
//   state registers 59 + p are plain registers the tests set.  Register
//   44 is the PHY polling control (3 on).  Registers 50-55 are the PHY
//   window: writing register 51 hands the access to the attached PHY bus.
//   Boards 387 and 450 carry the BCM5464 PHYs (bcm5464.h), board 583 the
//   VSC8664 PHYs (vsc8664.h); both also keep the status copy and the PHY
//   state registers.
// - XFP (451, 9 cages) and XFP-MR (555, 8 cages): 129 registers, toggle
//   register 18, page register 19.  The XFP-MR card's own switch: register
//   30 selects an output 0-7, a write of 31 connects an input to it (8
//   none), offset 32 reads the input of the selected output.
// - SAS (622): LED registers 48-83 as written; registers 100-104 the
//   window onto its CDR chips (`cdrs`, simhw/modules/hd_lqd_sas_cdr.h).
// - SFP (386, 448, 449, 543, 544, 565, 592, 679) and QSFP (673, 127
//   registers): the generic card.
// The cards of the proxy families reach their cages through the proxy
// (hd_lqd_proxy.h), whose window is page 0 of offsets 128-255; "proxy"
// chooses another kind (0 none, 1 SFP, 2 XFP, 3 QSFP, 4 IC).  Boards 448
// and 544 (or "cdr" 1) carry the VSC8228 behind registers 100-104; board
// 449 has the same access engine without CDRs behind it.  IC
// cards (679) keep their cages on the channel switch too, and put the CDR
// of port p ("slot N/cdrP", 128 registers) at 0x24 of the channel while
// register 1 holds p + 10.  The 100FX card (543) has its ports' PHY
// registers behind registers 100-103 (bcm5464_window.h).
#pragma once

#include "simhw/modules/hd_lqd_sas_cdr.h"
#include "simhw/modules/bcm5464_window.h"
#include "simhw/modules/hd_lqd_proxy.h"
#include "simhw/modules/vsc8228.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <memory>
#include <vector>

enum class sim_hd_lqd_card_kind { sfp, rj45, xfp, xfp_mr, sas, qsfp };

struct sim_hd_lqd_card_fpga;

// What sits behind the RJ-45 card's PHY window.  access() runs when register
// 51 is written (`control` the byte written: bit 6 a write, the low bits the
// PHY address), after the register took the byte; it reads registers 50-53
// and puts read data into 54-55 of `card.bytes`, and may update
// `card.phy_page` and the PHY state registers.  0, or -1 to refuse the
// transfer (NACK).
struct sim_hd_lqd_phy_bus {
    virtual ~sim_hd_lqd_phy_bus() = default;
    virtual int access(sim_hd_lqd_card_fpga &card, uint8_t control) = 0;
    // After a read of the card's registers (offset, length) was answered.
    virtual void read_done(sim_hd_lqd_card_fpga &, uint32_t, uint32_t) {}
};

constexpr uint32_t SIM_HD_LQD_RAM_PAGES = 10, SIM_HD_LQD_RAM_BYTES = 128;
constexpr uint32_t SIM_HD_LQD_PHY_PAGE = 96;
constexpr uint32_t SIM_HD_LQD_SWITCH_PORTS = 8;
// The card's I2C channel switch: every read of a cage, the EEPROM or the
// ADC moves it, whatever the host sets.
constexpr uint32_t SIM_HD_LQD_REG_CHANNEL = 4;

struct sim_hd_lqd_card_fpga : sim_memory {
    sim_hd_lqd_card_kind kind;
    uint32_t regs;                // 128, 129 (XFP) or 127 (QSFP)
    uint32_t reg_toggle, reg_page;
    bool mark_support = true;
    bool stuck_page = false;
    std::vector<std::shared_ptr<sim_cage>> cages;
    uint8_t ram[SIM_HD_LQD_RAM_PAGES][SIM_HD_LQD_RAM_BYTES] = {};
    uint8_t down_time[2] = {0, 0};  // registers 110/111 of page 9
    bool toggling = false;
    uint64_t toggle_start = 0;
    // RJ-45: the PHY status copy and the PHY behind the window (none: the
    // window's data registers stay as written).
    uint8_t phy_page[SIM_HD_LQD_PHY_PAGE] = {};
    std::shared_ptr<sim_hd_lqd_phy_bus> phy;
    // XFP-MR: the input of each output, 8 none.
    uint8_t switch_input[SIM_HD_LQD_SWITCH_PORTS];
    // SAS: the CDR chips behind registers 100-104.
    std::shared_ptr<sim_hd_lqd_sas_cdrs> cdrs;
    // The pluggable proxy, the CDR chip and the 100FX card's PHY window.
    sim_hd_lqd_proxy proxy;
    std::unique_ptr<sim_vsc8228> cdr;
    std::unique_ptr<sim_bcm5464_window> phys;

    explicit sim_hd_lqd_card_fpga(sim_hd_lqd_card_kind k);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    std::vector<uint32_t> handshake_offsets(void) const override { return {SIM_HD_LQD_REG_CHANNEL}; }
    // RJ-45: whether the FPGA polls the PHYs (register 44 = 3).
    bool phy_polling(void) const;
    // A power cycle of the card: the mark is lost.
    void power_cycle(void);

private:
    uint32_t ram_page(void) const;
    uint8_t *at(uint32_t offset, bool write);
    void write_register(uint32_t reg, uint8_t v);
    void refresh_status(void);
};

// The card FPGA of the carrier card in slot `slot` of the chassis being
// served, or none.
std::shared_ptr<sim_hd_lqd_card_fpga> sim_hd_lqd_card_of_slot(uint32_t slot);
