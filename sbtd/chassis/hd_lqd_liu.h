// The telecom carrier cards of the cross-connect chassis: the 18-port T1/E1
// card (530), the 36-port T1/E1 card (564) and the 18-port DS3/E3 card
// (533).  Each front port ends in a line interface unit (LIU) whose
// registers the card FPGA relays; these are the access functions the port
// drivers and the cards' set-ups use, and the cards' own operations.
//
// The 18-port T1/E1 card's FPGA answers at its own I2C address (0x30) once
// the slot is selected on the carrier; its LIU bus must be requested and
// released around every LIU access (the card polls the LIUs itself).
//
// Threads: the poller thread, except the LED operations, which read the
// read-only tree under its lock (held by the caller).
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/slot_ops.h"

#include <cstdint>

// ---- the 18-port T1/E1 card -----------------------------------------------------------

// state 1 requests the LIU bus, 0 releases it: 0, or -1 (logged) when the
// card does not grant or release it within its bound.
int hd_lqd_t1e1_slot_set_bus_state(element *card, int state);
// One LIU register of port 1-18 (the caller holds the bus): 0, or -1.
int hd_lqd_t1e1_liu_read_reg(element *card, int32_t port, uint32_t reg, uint8_t *value);
int hd_lqd_t1e1_liu_write_reg(element *card, int32_t port, uint32_t reg, uint8_t value);

int hd_lqd_t1e1_slot_poll(element *card);
int hd_lqd_t1e1_slot_hardware_setup(element *card);
void hd_lqd_t1e1_slot_get_led_color(element *card, int led, int32_t *colour);
// "RX_LOS" for every LED of the three cards.
int hd_lqd_t1e1_slot_get_led_description(element *card, int led, char *buf, int size);

// ---- the 36-port T1/E1 card -----------------------------------------------------------

// One LIU register of channel 0-35 (port - 1): 0, or -1.
int hd_lqd_36t1e1_liu_read_reg(element *card, int32_t channel, uint32_t reg, uint8_t *value);
int hd_lqd_36t1e1_write_liu_reg(element *card, int32_t channel, uint32_t reg, uint8_t value);
int hd_lqd_36t1e1_slot_hardware_setup(element *card);

// ---- the DS3/E3 card ---------------------------------------------------------------------

// One LIU register of port 1-18: 0, or -1.
int hd_lqd_ds3_liu_read_reg(element *card, int32_t port, uint32_t reg, uint8_t *value);
int hd_lqd_ds3_liu_write_reg(element *card, int32_t port, uint32_t reg, uint8_t value);
int hd_lqd_ds3_slot_hardware_setup(element *card);
void hd_lqd_ds3_slot_get_led_color(element *card, int led, int32_t *colour);

// ---- tables ----------------------------------------------------------------------------------

extern const BitEntry hd_lqd_t1e1_slot_bits[];
extern const BitEntry hd_lqd_36t1e1_slot_bits[];
extern const BitEntry hd_lqd_ds3_slot_bits[];
extern const SlotOps hd_lqd_t1e1_slot_ops;
extern const SlotOps hd_lqd_36t1e1_slot_ops;
extern const SlotOps hd_lqd_ds3_slot_ops;
