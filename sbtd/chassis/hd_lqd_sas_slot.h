// The SAS carrier card of the cross-connect chassis (board 622): 36 ports,
// one LED each.
//
// Threads: the poller thread, except the LED getters, which the
// configuration store may also run on the read-only copy.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/slot_ops.h"

#include <cstdint>

// The voltage scan (3.3 V full scale), then the generic poll's answer.
int hd_lqd_sas_slot_poll(element *card);
// LED n (1-36): register 47 + n; 1 green, 2 amber, anything else off.
void hd_lqd_sas_slot_get_led_color(element *card, int led, int32_t *colour);
// Every LED is "SP".
int hd_lqd_sas_slot_get_led_description(element *card, int led, char *buf, int size);

extern const BitEntry hd_lqd_sas_slot_bits[];
extern const SlotOps hd_lqd_sas_slot_ops;
extern const ElementOps hd_lqd_sas_slot_elem_ops;
// Port code 218; the SAS port driver replaces the row's driver.
extern const port_override hd_lqd_sas_port_override[];
