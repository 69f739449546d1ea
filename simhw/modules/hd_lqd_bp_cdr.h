// The backplane CDRs of the 144-port high-speed cross-connect chassis
// (board id 621): 36 devices of four channels, one channel behind each of
// the chassis's 144 ports.  They sit behind the chassis FPGA's I2C channel
// switch (register 4): groups 8-16 each show the devices 0x16, 0x18, 0x1E
// and 0x20.  Channel c has seven 16-bit registers at device addresses
// 0x80 + 7c ... 0x80 + 7c + 6, read and written as two bytes, high first;
// a write changes only the register's writable bits.  FPGA registers 10
// (0xFF releases) and 11 (bit 0 releases) hold every CDR in reset: reads
// give 0, writes are ignored and the registers return to their power-on
// values.
#pragma once

#include "simhw/simhw.h"

#include <cstdint>
#include <memory>

constexpr int SIM_CDR_CHANNELS = 4;
constexpr int SIM_CDR_REGS = 7;
constexpr int SIM_CDR_GROUPS = 9;         // switch values 8 ... 16
constexpr uint8_t SIM_CDR_FIRST_GROUP = 8;
constexpr int SIM_CDR_DEVICES = 4;        // per group

// One CDR device.
struct sim_hd_lqd_bp_cdr : sim_device {
    uint16_t regs[SIM_CDR_CHANNELS][SIM_CDR_REGS];
    // Faults: bits of stuck_mask read as those of stuck_bits whatever is
    // written; the next `nack` transfers NACK (-1: all).
    uint16_t stuck_mask[SIM_CDR_CHANNELS][SIM_CDR_REGS] = {};
    uint16_t stuck_bits[SIM_CDR_CHANNELS][SIM_CDR_REGS] = {};
    int nack = 0;
    const uint8_t *fpga;  // the chassis FPGA's registers: the reset lines

    explicit sim_hd_lqd_bp_cdr(const uint8_t *fpga_regs);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    // A register as a read shows it.
    uint16_t reg(int channel, int r) const;
    void power_on(void);
    bool in_reset(void) const;
};

// The 36 devices of a chassis.
struct sim_hd_lqd_bp_cdrs {
    std::shared_ptr<sim_hd_lqd_bp_cdr> devices[SIM_CDR_GROUPS][SIM_CDR_DEVICES];
    // The device of a group (8-16) and address, or none.
    sim_hd_lqd_bp_cdr *at(uint8_t group, uint8_t dev) const;
    // The FPGA was written: a CDR held in reset forgets its settings.
    void fpga_written(void);
    // The chassis lost its power.
    void power_on(void);
};

// Places the devices on the channel of the chassis FPGA whose register
// image is fpga_regs (at least 12 registers, alive as long as the devices).
std::shared_ptr<sim_hd_lqd_bp_cdrs> sim_hd_lqd_bp_cdr_place(sim_bus *channel, const uint8_t *fpga_regs);
