// Link toggling of the carrier cards: the card FPGA switches the
// transmitters of the member ports off and on by itself; the daemon sets the
// members, times and cycles, starts and stops the group, reports whether it
// runs and raises a trap when that changes.  Generation (pmem byte 0, from
// the FPGA version at plug-in): 0 none, 1 one rate in 1680 µs steps, 2 one
// rate in 1000 µs steps, 3 the link-toggle group.  pmem bytes 4-7 hold the
// down time in µs (big-endian), byte 8 the toggle state last seen.
//
// Also the card's paged FPGA RAM: pages 1-9 are a 128-byte window at I2C
// offsets 128-255 of the card; page 9's registers 110/111 hold the down
// time, page 0's the up time.  Every paged access ends on page 0.
//
// Threads: the getters and setters run on RPC threads for the check and
// cache passes (read-only copy) and on the poller thread for commits; the
// rest on the poller thread.
#pragma once

#include "sbtd/core/ops.h"

#include <cstdint>

// ---- generations -----------------------------------------------------------------------------

enum : uint8_t {
    TOGGLE_GEN_NONE = 0,
    TOGGLE_GEN_1 = 1,
    TOGGLE_GEN_2 = 2,
    TOGGLE_GEN_GROUP = 3,
};

// Generation by FPGA version, per card family.
uint8_t hd_lqd_sfp_slot_generation(uint32_t fpga_version);
uint8_t hd_lqd_9xfp_slot_generation(uint32_t fpga_version);
uint8_t hd_lqd_sfp_cdr_slot_generation(uint32_t fpga_version);
uint8_t hd_lqd_8xfp_slot_generation(uint32_t fpga_version);
uint8_t hd_lqd_8g_fc_generation(uint32_t fpga_version);

// 1 when the card has the link-toggle group (generation 3), else 0.
int link_toggle_phase3(element *e);

// Toggle initialisations at plug-in, after pmem and the generation are set.
int hd_lqd_sfp_slot_toggle_init(element *e);
int hd_lqd_9xfp_slot_toggle_init(element *e);
int hd_lqd_sfp_cdr_slot_toggle_init(element *e);
int hd_lqd_8xfp_slot_toggle_init(element *e);
int hd_lqd_8g_fc_toggle_init(element *e);
int hd_lqd_10g_mr_slot_toggle_init(element *e);
int hd_lqd_9qsfp_slot_toggle_init(element *e);

// ---- pages and FPGA RAM -------------------------------------------------------------------

void toggleRamPage(element *e, int page);
// 1 while the group runs (SLOT_TOGGLE_STATE in the image), else 0.
int toggleBusyCheck(element *e);
// One RAM byte of page 1-9, register 0-127: 0, or -1.
int hd_lqd_slot_ram_write_byte(element *e, int page, uint32_t reg, uint8_t value);
int hd_lqd_slot_read_fpga_ram_byte(element *e, int page, uint32_t reg, uint8_t *value);
int hd_lqd_slot_read_hw_toggle_state(element *e, uint32_t *state);
// The down time from page 9 into pmem: 0, or -1.
int hd_lqd_slot_read_hw_toggle_down_rate(element *e, int32_t offset);
// Up (which 0) or down (1) time in µs: 0, -95, or the answer of the last write.
int hd_lqd_slot_set_phase3_toggle_rate(element *e, int32_t usec, int set_op, int which);
// The down time kept in pmem, in µs.
uint32_t hd_lqd_slot_pmem_down_time(element *e);

// ---- generation 1 and 2 ---------------------------------------------------------------------

int hd_lqd_slot_get_toggle_rate(element *e, int32_t *value, int get_op);
int hd_lqd_slot_set_toggle_rate(element *e, int32_t value, int set_op);

// ---- the link-toggle group -----------------------------------------------------------------

int hd_lqd_slot_get_toggle_cycles(element *e, int32_t *value, int get_op);
int hd_lqd_slot_set_toggle_cycles(element *e, int32_t value, int set_op);
int hd_lqd_slot_get_toggle_up_rate(element *e, int32_t *value, int get_op);
int hd_lqd_slot_set_toggle_up_rate(element *e, int32_t value, int set_op);
int hd_lqd_slot_get_toggle_down_rate(element *e, int32_t *value, int get_op);
int hd_lqd_slot_set_toggle_down_rate(element *e, int32_t value, int set_op);
int hd_lqd_slot_get_toggle_action(element *e, int32_t *value, int get_op);
int hd_lqd_slot_set_toggle_action(element *e, int32_t value, int set_op);
int hd_lqd_slot_get_toggle_status(element *e, int32_t *value, int get_op);
int hd_lqd_slot_get_toggle_members(element *e, const char **text, int32_t *length, int get_op);
int hd_lqd_slot_set_toggle_members(element *e, const char *text, int32_t length, int set_op);
int hd_lqd_slot_get_toggle_cycles_min(element *e, int32_t *value, int get_op);
int hd_lqd_slot_get_toggle_cycles_max(element *e, int32_t *value, int get_op);
int hd_lqd_slot_get_toggle_granularity(element *e, int32_t *value, int get_op);
int hd_lqd_slot_get_toggle_up_rate_min(element *e, int32_t *value, int get_op);
int hd_lqd_slot_get_toggle_up_rate_max(element *e, int32_t *value, int get_op);
int hd_lqd_slot_get_toggle_down_rate_min(element *e, int32_t *value, int get_op);
int hd_lqd_slot_get_toggle_down_rate_max(element *e, int32_t *value, int get_op);

// The XFP cards: state register 18, their own busy text and member lists
// (9 ports in two registers, or 8 in one).
int hd_lqd_9xfp_slot_get_toggle_action(element *e, int32_t *value, int get_op);
int hd_lqd_9xfp_slot_get_toggle_down_rate(element *e, int32_t *value, int get_op);
int hd_lqd_9xfp_slot_get_toggle_cycles(element *e, int32_t *value, int get_op);
int hd_lqd_9xfp_slot_get_toggle_status(element *e, int32_t *value, int get_op);
int hd_lqd_9xfp_slot_get_toggle_up_rate(element *e, int32_t *value, int get_op);
int hd_lqd_9xfp_slot_get_toggle_members(element *e, const char **text, int32_t *length, int get_op);
int hd_lqd_9xfp_slot_set_toggle_cycles(element *e, int32_t value, int set_op);
int hd_lqd_9xfp_slot_set_toggle_action(element *e, int32_t value, int set_op);
int hd_lqd_9xfp_slot_set_toggle_down_rate(element *e, int32_t value, int set_op);
int hd_lqd_9xfp_slot_set_toggle_up_rate(element *e, int32_t value, int set_op);
int hd_lqd_9xfp_slot_set_toggle_members(element *e, const char *text, int32_t length, int set_op);
int hd_lqd_8xfp_slot_get_toggle_members(element *e, const char **text, int32_t *length, int get_op);
int hd_lqd_8xfp_slot_set_toggle_members(element *e, const char *text, int32_t length, int set_op);
int hd_lqd_xfp_slot_set_toggle_members(element *e, const char *text, int32_t length, int set_op, int32_t port_limit,
                                       int member_regs);
int hd_lqd_xfp_slot_get_toggle_members(element *e, const char **text, int32_t *length, int get_op,
                                       int member_regs);

// ---- trap, polls, paged register debugging -----------------------------------------------------

int link_toggle_state_trap(element *e);
int hd_lqd_slot_type2_poll(element *e);
int hd_lqd_9xfp_slot_poll(element *e);
int hd_lqd_slot_multi_pages_fpga_get_reg(element *e, reg_request *r);
int hd_lqd_slot_multi_pages_fpga_set_reg(element *e, reg_request *r);
