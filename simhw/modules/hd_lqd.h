// The cross-connect chassis of the zbt family: the chassis FPGA that is
// carrier 1's own register block, and behind it six cross-point chips of
// 4096 eight-bit registers, the temperature sensor, the voltage-monitor ADC
// and, when asked for, the xfl loader of the chassis FPGA.
//
// FPGA registers (128): 1 the version; 4 the I2C channel switch of hub
// channel 1 (1 the EEPROM at 0x56, 2 the sensor at 0x4a, 3-7 the ADC at
// 0x14 on its channels 1-5); 88 and 89 status bits as set; 93-95 the chip
// window: a write reaching 95 stores into chip (94 >> 4) register ((94 &
// 0x0F) << 8 | 93), bytes of one write taking effect in address order, and
// a read at 95 answers {that register, 0}; 98 the configured mark; 101-104
// the link-integrity positions of the 288-port chassis, kept as written.
// The chips are the register files "xp0" ... "xp5", which answer no bus
// transfer; on a connection output pin o holds the input connected, and
// register 0xBA the chip's mode (0xFF or 0x2E set there stand for a chip
// without power or one that lost its set-up).  On the Vitesse chassis,
// VSC3x40 chips (simhw/modules/vsc3x40.h) take registers 91-95 instead.
#pragma once

#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <memory>

struct sim_xfl_loader;
struct sim_hd_lqd_bp_cdrs;
struct sim_vsc3x40;

constexpr int SIM_HD_LQD_CHIPS = 6;
constexpr uint32_t SIM_HD_LQD_CHIP_REGS = 4096;

struct sim_hd_lqd_fpga : sim_memory {
    std::shared_ptr<sim_memory> chips[SIM_HD_LQD_CHIPS];
    int nack_window_writes = 0;  // writes touching the chip window (93-95, Vitesse 91-94) that NACK (-1: all)
    int nack_chip_stores = 0;    // writes storing into a chip (reaching 95, Vitesse 94) that NACK (-1: all)
    int chip_stores_before_nack = 0;  // stores that go through before those NACKs begin
    std::shared_ptr<sim_xfl_loader> loader;  // the xfl loader, when the description asks for one
    std::shared_ptr<sim_hd_lqd_bp_cdrs> cdrs;  // the backplane CDRs of the high-speed chassis
    std::shared_ptr<sim_vsc3x40> vts;        // the Vitesse chips, on the Vitesse chassis

    sim_hd_lqd_fpga();
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    // Chip register through the window's addressing.
    uint8_t chip_reg(int chip, uint32_t reg) const;
    // The power goes and comes back: the mark and the connections are lost.
    void power_cycle(void);
    // A write of the Vitesse window: 0, or -1 when the chip NACKs.
    int vts_write(uint32_t start, const uint8_t *data, uint32_t len);
};

// True for the board ids of the cross-connect chassis.
bool sim_hd_lqd_is_chassis(uint32_t board_id);
// Builds the chassis FPGA and its devices on hub channel 1 (`channel`);
// answers the FPGA, which becomes carrier 1's own block.  Parameters of the
// description: "fpga_version" (register 1), "loader" (1: the xfl loader at
// 0x21).  The high-speed chassis (621) gets its backplane CDRs.
std::shared_ptr<sim_hd_lqd_fpga> sim_hd_lqd_place(sim_bus *channel, const sim_chassis_desc &d);
// The FPGA of the chassis being served, or none.
std::shared_ptr<sim_hd_lqd_fpga> sim_hd_lqd_fpga_of_chassis(void);
