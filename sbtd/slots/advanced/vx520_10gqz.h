// The 10G converter module (board id 574, vx520_10gqz_driver): port 1 an
// SFP cage, ports 2 and 3 XFP cages, repeater or redundant mode by DIP
// switch, and an EDC chip with a PRBS generator and checker reached over
// the module's MDIO master.  The slot's private memory layout, which the
// tests read.
#pragma once

#include "sbtd/core/driver.h"

#include <cstdint>

// pmem (8-bit registers): the EDC copy at the EDC's own indices, then the
// PRBS timers.
constexpr int32_t QZ10G_PMEM_DURATION_TICKS = 66;  // 5 bytes, big-endian
constexpr int32_t QZ10G_PMEM_ELAPSED_TICKS = 71;   // 5 bytes, big-endian
constexpr int32_t QZ10G_PMEM_ERRORS = 80;          // 4 bytes, big-endian
constexpr int32_t QZ10G_PMEM_CHECK_CTL = 84;
constexpr int32_t QZ10G_PMEM_CHECK_STATUS = 85;
constexpr int32_t QZ10G_PMEM_GEN_CTL = 100;
constexpr int32_t QZ10G_PMEM_GEN_CODE = 102;
constexpr int32_t QZ10G_PMEM_CHECK_CODE = 103;
constexpr int32_t QZ10G_PMEM_DURATION = 104;       // + 4 (port - 1), seconds, big-endian
constexpr int32_t QZ10G_PMEM_PROGRESS = 116;       // + 4 (port - 1), big-endian
constexpr int32_t QZ10G_PMEM_START = 128;          // + 8 (port - 1), monotonic seconds, big-endian
constexpr int32_t QZ10G_PMEM_SIZE = 152;

extern const port_driver vx520_10gqz_port_driver;
