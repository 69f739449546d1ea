// Register access to the VSC3x40 cross-point chips of the Vitesse
// cross-connect chassis (144-port 447, 8X 584, high-speed 621, 36-port 670
// and 674, 288-port 535 and 556), through the chip window of the chassis
// FPGA: 91 page byte (chip * 16 + page within the chip), 92 register
// address, 93 data high byte, 94 data low byte; a read answers two bytes at
// I2C offset 95, low byte first.  Chips are numbered from 0.
//
// vts_vsc3x40_write_reg and vts_vsc3x40_read_reg, which the core's register
// debugging calls too, are declared in hd_lqd.h:
//   write_reg (chassis, address, page byte, low, high): 0, or -1 when the
//     FPGA refused a part of the write (nothing is left owed to it then);
//   read_reg (chassis, I2C offset, address, page within the chip, chip, out
//     low, out high): 0, or -1.  The page byte sent is ((chip * 16) & 0xF0)
//     | page, so a caller may also pass the whole page byte as the page.
// reset_meta_info, the header reset of the backplane configuration, is
// declared in hd_lqd_bp_config.h.
//
// Threads: the poller thread.  Set operations other than SET_OP_COMMIT
// write no chip register and change no image.
#pragma once

#include "sbtd/chassis/hd_lqd.h"

#include <cstdint>

// Chip registers the families name.
constexpr uint8_t VTS_PAGE_CONNECT = 0;  // address = output pin: its input
constexpr uint8_t VTS_PAGE_SETUP = 2;
constexpr uint8_t VTS_PAGE_IN_SETTING = 6;
constexpr uint8_t VTS_PAGE_CHIP_SHIFT = 4;
// Input number that disconnects an output (with the high byte below).
constexpr uint32_t VTS_XP_DISCONNECT = 0xFF;

// The input pin feeding output pin `out` of `chip` into *in: 0, or -1 (*in
// unchanged).
int vts_vsc3x40_get_xp_in_port(element *chassis, int32_t chip, uint8_t *in, uint32_t out);
// At SET_OP_COMMIT connects input pin `in` to output pin `out` of `chip`
// (in 0xFF disconnects); other operations do nothing.  0, or -1 when the
// write failed.
int vts_vsc3x40_set_xp(element *slot, uint32_t in, uint32_t out, int32_t chip, int set_op);

// ch_info operations of the single-chip chassis (144 and 36 ports), both on
// chip 0.  set_xp_map: 1, or 0 when the commit's write failed.
// get_xp_in_port: 0, or -1.
int hd_lqd_vts_chassis_set_xp_map(element *slot, port_pair *pp, int set_op);
int hd_lqd_vts_get_xp_in_port(element *chassis, uint8_t *in, uint32_t out);
