// The copper carrier cards of the cross-connect chassis: boards 387 and 450
// (RJ-45) and 583 (RJ-45C), 36 RJ-45 ports with a PHY each.  The card FPGA
// polls the PHYs by itself; a port driver that talks to a PHY directly
// first stops that polling (hd_lqd_rj45_slot_set_fpga_polling).  While
// register 3 bit 0 is set, offsets 0-95 of the card show its PHY status
// copy (page 2 of the window); every poll copies it into the card's pmem.
//
// Threads: the poller thread, except the LED getters, which the
// configuration store may also run on the read-only copy.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/slot_ops.h"

#include <cstdint>

// ---- the card's window and PHY status copy ---------------------------------------------

enum : uint32_t {
    HD_LQD_RJ45_REG_WINDOW = 3,        // bit 0: offsets 0-95 show the PHY status copy
    HD_LQD_RJ45_REG_POLLING = 44,      // 3 the FPGA polls the PHYs, 0 it does not
    HD_LQD_RJ45_POLLING_ON = 3,
    HD_LQD_RJ45_POLLING_OFF = 0,
    HD_LQD_RJ45_REG_PHY_CMD = 50,      // PHY window: register, control, data out, data in
    HD_LQD_RJ45_REG_PHY_DATA_IN = 54,  // 54-55
    HD_LQD_RJ45_STATUS_COPY = 96,      // bytes of the PHY status copy (pmem)
};

// Requests of hd_lqd_rj45_slot_set_fpga_polling.
enum : int {
    HD_LQD_RJ45_POLLING_STOP = 0,
    HD_LQD_RJ45_POLLING_RELEASE = 1,
};

// One counter for the whole daemon counts the open stop requests of all
// RJ-45 cards: the first stop writes register 44 := 0, nested ones write
// nothing (answer 0), the last release writes 3, and any stop or release
// while others stay open writes 0 again.  A release without a stop logs,
// resets the counter to 0 and writes 3.  Other requests change nothing.
// The answer is the flush's (0 or -1), or 0 when nothing was written.
int hd_lqd_rj45_slot_set_fpga_polling(element *card, int request);
// The open stop requests, for tests.
int hd_lqd_rj45_slot_fpga_polling_count(void);

// ElementOps members of both cards.
int hd_lqd_rj45_slot_plugin(element *card);
int hd_lqd_rj45_slot_poll(element *card);
int hd_lqd_rj45_slot_hardware_setup(element *card);
int hd_lqd_rj45c_slot_hardware_setup(element *card);

// SlotOps members: LED n belongs to port (n + 1) / 2; odd "LNK", even "SPD".
void hd_lqd_rj45_slot_get_led_color(element *card, int led, int32_t *colour);
int hd_lqd_rj45_slot_get_led_description(element *card, int led, char *buf, int size);

extern const BitEntry hd_lqd_rj45_slot_bits[];
extern const SlotOps hd_lqd_rj45_slot_ops;
extern const ElementOps hd_lqd_rj45_slot_elem_ops;
extern const ElementOps hd_lqd_rj45c_slot_elem_ops;
// The ports of each card (port code 1); the copper port drivers replace
// their rows' driver.
extern const port_override hd_lqd_rj45_port_override[];
extern const port_override hd_lqd_rj45c_port_override[];
