// The Vitesse cross-connect chassis that tune the backplane path of every
// connection they make: the 144-port high-speed chassis (621, with a CDR
// behind each of its 144 ports, hd_lqd_144_hs_vts_chas.cpp), the 144-port
// 8X chassis (584, hd_lqd_144_8x_vts_chas.cpp) and the 36-port chassis
// (670, 674, hd_lqd_36_vts_chas.cpp).  A connection is tuned by a
// configuration type or a record, taken from the backplane configuration
// file (hd_lqd_bp_config.h) or from fixed tables.
//
// Threads: the poller thread (plug-in, poll, committed connections and the
// write-queue jobs of the debug commands).
#pragma once

#include "sbtd/chassis/ch_info.h"
#include "sbtd/chassis/hd_lqd_bp_config.h"
#include "sbtd/core/ops.h"

#include <cstdint>

// ---- the high-speed chassis's backplane CDRs --------------------------------------------

// System port s = (io slot - 1) * 36 + port, 1 ... 144, has one CDR channel;
// each channel has the 16-bit registers 0 ... 6.
constexpr uint32_t HS_CDR_PORTS = 144;
constexpr uint32_t HS_CDR_REGS = 7;
constexpr uint32_t HS_CDR_REG_CONTROL = 1;        // low byte: bypass and disable bits
constexpr uint8_t HS_CDR_BYPASS_BIT = 0x04;       // of register 1's low byte, 1 bypassed
constexpr uint8_t HS_CDR_DISABLE_BIT = 0x20;      // of register 1's low byte, 1 disabled
constexpr uint32_t HS_CDR_DEBUG_ALL = 1000;       // debug system port: reset, or dump, all
constexpr uint32_t HS_CDR_DEBUG_CONFIGURE = 1001;  // debug system port: initial values
constexpr uint32_t REG_TYPE_CDR = 4;              // register request type of the CDRs

// One CDR register of a port of an io slot: 0, or -1 (refused or failed
// four times, logged).
int read_cdr_reg(element *chassis, int32_t slot, int32_t port, uint32_t reg, uint8_t *low, uint8_t *high);
int write_cdr_reg(element *chassis, int32_t slot, int32_t port, uint32_t reg, uint8_t low, uint8_t high);
// Registers 1, 2 and 6 of every CDR := their initial values.  0.
int hd_lqd_144_hs_vts_init_cdrs(element *chassis);
// Tunes the CDR of a port for a configuration type / from a record (the
// CDR keeps its bypass and disable bits).  0; failures are logged only.
int hd_lqd_144_hs_vts_set_cdr_config_type(element *chassis, int32_t slot, int32_t port, uint32_t type);
int hd_lqd_144_hs_vts_set_cdr_from_record(element *chassis, int32_t slot, int32_t port,
                                          const individual_config *record);
// Logs registers first ... of a port, count of them: the last read's
// answer, 0 for a count below 1, -1 past register 6.
int hd_lqd_144_hs_vts_dump_cdr_regs(element *chassis, int32_t slot, int32_t port, uint32_t first, uint32_t count);

// ---- ch_info operations ------------------------------------------------------------------

// Each answers 0 and does nothing: the tuning sets the levels.
int hd_lqd_144_hs_vts_chassis_set_xp_input_level(element *chassis, uint32_t in, int32_t board_id, int set_op);
int hd_lqd_144_hs_vts_chassis_set_xp_output_level(element *chassis, uint32_t out, int32_t board_id, int set_op);
int hd_lqd_8x_vts_chas_set_xp_input_level(element *chassis, uint32_t in, int32_t board_id, int set_op);
int hd_lqd_8x_vts_chas_set_xp_output_level(element *chassis, uint32_t out, int32_t board_id, int set_op);
// Tune one committed connection.  0.
int hd_lqd_144_hs_vts_set_mapped_backplane(element *chassis, port_pair *pp);
int hd_lqd_8x_vts_set_mapped_backplane(element *chassis, port_pair *pp);
int hd_lqd_36_vts_set_mapped_backplane(element *chassis, port_pair *pp);
int hd_lqd_36_vts_config_mapped_backplane(element *chassis, port_pair *pp);
// The CDR of a port (high-speed): bypassed unless the card is the 10G
// multi-rate card, bypass and enable at SET_OP_COMMIT, the enable read at
// GET_OP_OPER.  Each answers 0.
int hd_lqd_144_hs_vts_set_bp_cdr_state(element *chassis, int32_t slot, int32_t port, int32_t board_id, int set_op);
int hd_lqd_144_hs_vts_bypass_bp_cdr(element *chassis, int32_t slot, int32_t port, int32_t value, int set_op);
int hd_lqd_144_hs_vts_bp_cdr_get_enable(element *chassis, int32_t slot, int32_t port, int32_t *value, int get_op);
int hd_lqd_144_hs_vts_bp_cdr_set_enable(element *chassis, int32_t slot, int32_t port, int32_t value, int set_op);

// ---- chassis operations ------------------------------------------------------------------

int hd_lqd_144_hs_vts_chas_plugin(element *e);
int hd_lqd_144_hs_vts_chas_plugout(element *e);
int hd_lqd_144_hs_vts_chas_poll(element *e);
int hd_lqd_144_hs_vts_chas_hardware_setup(element *e);
int hd_lqd_144_hs_vts_chas_get_reg(element *e, reg_request *r);
int hd_lqd_144_hs_vts_chas_set_reg(element *e, reg_request *r);
int hd_lqd_144_hs_vts_chas_get_bp_config(element *e);
// Shared by the 8X and 36-port chassis.
int hd_lqd_144_8x_chassis_plugin(element *e);
int hd_lqd_144_8x_chassis_plugout(element *e);
int hd_lqd_144_8x_chas_hardware_setup(element *e);
int hd_lqd_144_8x_vts_chas_get_bp_config(element *e);
int hd_lqd_36_vts_chas_poll(element *e);
// Pushes the two voltage monitors as meta-MIB rows: the last flush's answer.
int hd_lqd_36_vts_chas_scan_voltage_monitor(element *e);
// Fan 1 or 2 failed (2) or good (3); others not supported (1).  0.
int hd_lqd_36_vts_chassis_get_fan_status(element *e, int fan, int32_t *status);

// ---- the 8X and 36-port tuning -------------------------------------------------------------

// What sets the two families apart: their special source card (looked up
// by connection) and the texts of their log lines.
struct hd_lqd_8x_family {
    int32_t special_card;
    const char *name;  // in the log lines: "8x" or "36LQD"
};
// Tunes a connection with the shared 8X and 36-port configuration.  0.
int hd_lqd_8x_tune(element *chassis, const port_pair *pp, const hd_lqd_8x_family &family);
