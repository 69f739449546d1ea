// Model of the hjx module ("hjx", chosen by name): the in-system-flash
// module block (s3an.h) with the bus masters of its FPGA behind one-byte
// registers:
//   - three ICMs (asbt.h): 0xC2 (page 0) in front of an SFP at 0x50, 0xC7
//     (page 1) in front of the 256-byte SL device at 0x70, 0xCB (page 2)
//     in front of the EDC EEPROM, two 64 KiB halves at 0x56 and 0x57, with
//     its data at the low byte of the EEPROM address and a 16-bit size of
//     0 moving 256 bytes.  Their data show at 0x58 while register 0 holds
//     1, the page chosen by register 5;
//   - register 5 is also the clock enable: the SL device answers only while
//     it holds 1, the EEPROM only while it holds 2;
//   - the EDC mailbox at 0xED-0xF4 on the Clause-45 EDC of four ports:
//     0xF1 bit 6 request, bit 7 grant, bit 0 GO (op in bits 3-4: 0 address,
//     1 write, 2 read with increment), bit 2 error (written back to clear);
//     0xED/0xEE address or data, 0xEF the MMD, 0xF0 the port, 0xF3/0xF4
//     the data read;
//   - the PHY master at 0xE5-0xEC, 32 registers per port, with the same
//     control life at 0xE9: 0xE5/0xE6 the data, 0xE7 the register, 0xE8
//     the port, 0xEB/0xEC the data read.
// Tests reach the model through sim_hjx_of(); the control channel reaches
// the registers as "slot N/controller".
#pragma once

#include "simhw/modules/asbt.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/edc_c45.h"
#include "simhw/modules/s3an.h"

#include <array>
#include <cstdint>
#include <memory>

constexpr uint32_t SIM_HJX_PORTS = 4;
constexpr uint32_t SIM_HJX_PHY_REGS = 32;
constexpr uint32_t SIM_HJX_EEPROM_HALF = 0x10000;

// A master of the EDC or PHY: the control register's life.
struct sim_hjx_mdio : sim_bus_engine {
    uint8_t written = 0;
    bool error = false;
    uint32_t frames = 0;
    // The control register as read.
    uint8_t read(void);
    // A write: the op to run (0-3) on a GO, else -1.
    int write(uint8_t value);
};

struct sim_hjx_block : sim_s3an_block {
    std::shared_ptr<sim_icm_engine> sfp, sl, master;
    std::shared_ptr<sim_memory> sfp_id, sl_device;
    std::array<std::shared_ptr<sim_memory>, 2> eeprom;  // the halves
    std::array<sim_edc_c45, SIM_HJX_PORTS> edc;
    std::array<std::array<uint16_t, SIM_HJX_PHY_REGS>, SIM_HJX_PORTS> phy{};
    sim_hjx_mdio edc_bus, phy_bus;

    // Fault: the module answers nothing.
    bool nack = false;

    sim_hjx_block(uint32_t grant_reads, uint32_t busy_reads);
    bool answers(void) const override { return !nack && sim_s3an_block::answers(); }
    uint8_t read_reg(uint32_t reg) override;
    void write_reg(uint32_t reg, uint8_t value) override;
    // The ICM whose registers hold reg, or null.
    sim_icm_engine *icm_at(uint32_t reg) const;
    void edc_go(int op);
    void phy_go(int op);
};

extern const sim_model_param sim_hjx_params[];
std::unique_ptr<sim_module> sim_hjx_create(const sim_module_desc &d);
// The model in a slot, or null.  Valid under the board lock.
sim_hjx_block *sim_hjx_of(uint32_t slot);
