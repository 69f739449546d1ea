// The backplane units: ZR520ZQ-1, -2, -3, -4 and -16 chassis, passive or
// with the advanced register block (ZR520ZQ-16/15, -2/15, -3V).  The
// members other files and the tests reach; the records are in
// driver_records.h.  Everything runs on the poller thread.
#pragma once

#include "sbtd/core/element.h"

#include <cstdint>

// The sensor at 0x48 into the chassis record (0 degrees when it fails).
void vx520_zq_read_temperature(element *e);
// The temperature, then default_chassis_poll.
int vx520_zq_poll(element *e);
int zq16_plugin(element *e);
int vx520_zq16_15_plugin(element *e);
int vx520_zq16_15_hardware_setup(element *e);
void vx520_zq1_detect(element *e, int flags, int forced_idc);
int vx520_zq1_plugin(element *e);
// ZR520ZQ-2/15 supplies: notSupported without PS_INSTALLED, else good or
// bad by PS_POWER_GOOD; a failed read's code.
int vx520_zq2_15_get_power_supply_status(element *e, int supply, int32_t *status);
