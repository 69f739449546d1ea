// The four-port 3G repeater module (board id 436, vx520_fjw3g_3r_driver):
// its named slot operations and the layout of its private image, which the
// tests read.
#pragma once

#include "sbtd/core/driver.h"

#include <cstdint>

// pmem: 0-255 the register device behind the proxy engine, 256-261 the
// administrative state kept only here.
constexpr int32_t FJW3G_PMEM_ZONES = 1;          // two bits per port: the zone register
constexpr int32_t FJW3G_PMEM_RATE = 64;          // + 16 (port - 1): the port's CDR settings
constexpr int32_t FJW3G_PMEM_REDUNDANCY = 256;   // 0-3 the cached redundancy, 4 select changed
constexpr int32_t FJW3G_PMEM_LOOPBACK = 257;     // 0-3 loopbacks, 4-7 cached enables
constexpr int32_t FJW3G_PMEM_CACHED_ZONE = 258;  // four bits per port
constexpr int32_t FJW3G_PMEM_CACHED_SELECT = 260;
constexpr int32_t FJW3G_PMEM_SIZE = 262;

// Connection kind 1 with sub-code 1 (0x1001) is the private device: the
// proxy engine prepared (released) and the registers flushed, retried.
int vx520_fjw3g_3r_slot_con_open(element *e, uint32_t code);
int vx520_fjw3g_3r_slot_con_close(element *e, uint32_t code);
int vx520_fjw3g_3r_slot_plugin(element *e);
int vx520_fjw3g_3r_slot_poll(element *e);
// Derives port p's hardware enable and zone from the cached state, with
// the caller's set operation: 0, or -1 for a port the module lacks.
int vx520_fjw3g_3r_port_fixup_zone_reg(element *sl, int32_t p, int set_op);
