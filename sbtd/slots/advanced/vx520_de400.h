// The Fibre Channel module (board id 541, vx520_de400_driver): two SFP
// ports joined through a CDR chip that carries the line rate, a loopback
// and a PRBS generator and checker.  The slot's private memory layout,
// which the tests read.
#pragma once

#include "sbtd/core/driver.h"

#include <cstdint>

// pmem (8-bit registers): the CDR copy, then the driver's own values.
constexpr int32_t DE400_PMEM_CDR_SIZE = 128;
constexpr int32_t DE400_PMEM_GEN_CODE = 129;
constexpr int32_t DE400_PMEM_CHECK_CODE = 130;
constexpr int32_t DE400_PMEM_DURATION = 131;  // + 4 (port - 1), seconds, big-endian
constexpr int32_t DE400_PMEM_SIZE = 139;

// The connection that opens the CDR proxy bus's window.
constexpr uint32_t DE400_CON_CDR = 0x4002;

extern const port_driver vx520_de400_port_driver;
