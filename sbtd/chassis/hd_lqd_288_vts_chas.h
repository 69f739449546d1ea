// The 288-port Vitesse cross-connect chassis (board ids 535 and 556): the
// wiring of its 2 x 2 array of VSC3x40 chips and the input-setting tables
// of its three families, reached through one table set that tests replace
// with their own.  set_xp and the read-back are declared in hd_lqd.h, where
// the core dispatches them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

struct element;

constexpr uint32_t VTS288_LANES = 36;  // per io slot
constexpr uint32_t VTS288_ROWS = 16;   // two per io slot

// Pins of the lanes of one (io slot, chip) pair, row by row:
// vts288_out_row / vts288_in_row give the row of a pair.
using vts288_pin_rows = std::array<std::array<uint32_t, VTS288_LANES>, VTS288_ROWS>;

// One connection with its own input setting (ChassisOps lookupXpPort).
struct vts288_lookup_row {
    uint32_t in_slot, in_lane, out_slot, out_lane;
    uint32_t value;
};

struct vts288_table_set {
    const vts288_pin_rows *out_pin;  // output pin of a lane
    const vts288_pin_rows *in_pin;   // input pin of a lane
    std::span<const vts288_lookup_row> lookup;         // hd_lqd_288_vts_chassis_driver
    std::span<const vts288_lookup_row> lookup_3140hr;  // hd_lqd_288_vts_3140hr_chassis_driver
    std::span<const vts288_lookup_row> lookup_3040;    // hd_lqd_288_vts_3040_chassis_driver
};

// The board's tables (the rows known, the rest marked stand-ins) and the
// set in use, which a test may point at its own for the length of a test.
extern const vts288_table_set vts288_board_tables;
extern const vts288_table_set *vts288_tables;

// Rows of the pair (io slot 1-8, chip 0-3), or -1 when the array has no
// such pair: outputs of io slots 1-4 on chips 0 and 1, of 5-8 on 3 and 2;
// inputs of io slots 1-4 on chips 0 and 2, of 5-8 on 3 and 1.
int vts288_out_row(uint32_t io_slot, int chip);
int vts288_in_row(uint32_t io_slot, int chip);

// ChassisOps lookupXpPort of the three families: the value of the first row
// equal to (input io slot, input lane, output io slot, output lane), else 64.
int vts288_lookup(int in_slot, int in_lane, int out_slot, int out_lane);
int vts288_lookup_3140hr(int in_slot, int in_lane, int out_slot, int out_lane);
int vts288_lookup_3040(int in_slot, int in_lane, int out_slot, int out_lane);

// FPGA 3 := 1 and 99 := 1, then the page-2 set-up of chips 0-3.  0.
int hd_lqd_288_vts_chas_hw_setup(element *chassis);
// The health of chips 0-3 (page 2, 0x8B), then the core's chassis poll,
// whose answer it is.
int hd_lqd_288_vts_chas_poll(element *chassis);
