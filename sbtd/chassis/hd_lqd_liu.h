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

// ---- shared by the three cards ------------------------------------------------------------

// Flush of the card's register image: 0, or -1.
int hd_lqd_telecom_flush(element *card);
// One byte read from the card FPGA at `reg`, inside the card's connection: 0, or -1.
int hd_lqd_telecom_read_fpga(element *card, int32_t reg, uint8_t *value);
// The port behind RX_LOS LED `led` (1-based), or nullptr.
element *hd_lqd_telecom_led_port(element *card, int led);
// The RX_LOS LED colour of a port's link state.
int32_t hd_lqd_telecom_led_colour(int32_t link);

// The default slot operations with the RX_LOS LEDs of get_led_color.
SlotOps hd_lqd_telecom_slot_ops(void (*get_led_color)(element *card, int led, int32_t *colour));

// The driver record of a telecom card: only the register file, the operations,
// the bits and the port overrides differ between them.
constexpr slot_driver hd_lqd_telecom_slot_driver(uint32_t pout_count, const SlotOps *slot_ops,
                                                 const ElementOps *elem_ops, const BitEntry *bits,
                                                 const port_override *overrides)
{
    return {
        .reset = SLOT_RESET_NOT_SUPPORTED,
        .operation_type = 27,
        .portmap_variant = 0,
        .led_count = 0,
        .port_data_rows = 0,
        .model_suffix = 0,
        .pout_count = pout_count,
        .pin_count = 0,
        .slot_ops = slot_ops,
        .elem_ops = elem_ops,
        .bits = bits,
        .overrides = overrides,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = nullptr,
        .dip_count = 0,
    };
}

// ---- tables ----------------------------------------------------------------------------------

extern const BitEntry hd_lqd_t1e1_slot_bits[];
extern const BitEntry hd_lqd_36t1e1_slot_bits[];
extern const BitEntry hd_lqd_ds3_slot_bits[];
extern const SlotOps hd_lqd_t1e1_slot_ops;
extern const SlotOps hd_lqd_36t1e1_slot_ops;
extern const SlotOps hd_lqd_ds3_slot_ops;
