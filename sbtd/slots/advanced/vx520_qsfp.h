// The two-cage 40G QSFP module (board id 676, vx520_qsfp_driver): what its
// tests and the fuzz-free callers outside the driver file reach.
#pragma once

#include "sbtd/core/driver.h"

#include <cstdint>

// The private memory (pmem) and its fixed places.
constexpr int32_t QSFP_PMEM_SIZE = 2891;
constexpr int32_t QSFP_PMEM_CAGE = 0;          // + 256 (cage - 1): upper page 0, then lower page
constexpr int32_t QSFP_PMEM_THRESH = 512;      // + 96 (cage - 1): upper page 3 bytes 128-223
constexpr int32_t QSFP_PMEM_LANE = 704;        // + 134 (port - 1): the lane block
constexpr int32_t QSFP_LANE_SIZE = 134;
constexpr int32_t QSFP_PMEM_I2C_SPEED = 1776;
constexpr int32_t QSFP_PMEM_MODE_LOGGED = 1777; // the switches' unsupported mode is logged
constexpr int32_t QSFP_PMEM_TABLE = 1793;      // the protocol table's mode (37 or 38)
constexpr int32_t QSFP_PMEM_TABLE_SIZE = 1797; // its entry count (u32)
constexpr int32_t QSFP_PMEM_SCRIPT = 1801;     // the monitor script both cages run, 448 bytes
constexpr int32_t QSFP_PMEM_RESULTS = 2249;    // the last results read of a cage, 448 bytes
constexpr int32_t QSFP_PMEM_CAGE_FLAGS = 2697;
constexpr int32_t QSFP_PMEM_CHANGED = 2698;
constexpr int32_t QSFP_PMEM_TRAPS = 2699;      // + 20 (port - 1)
constexpr int32_t QSFP_PMEM_PROGRESS = 2859;   // + 4 (port - 1)

// The paged window's connection ids (kind 4, the page's sub-address).
constexpr uint32_t QSFP_CON_PAGE = 0x4000;
constexpr uint32_t QSFP_CON_NO_PAGE = 0x1000;  // kind 1: the path without a page

extern const port_driver vx520_qsfp_port_driver;

// One EDC register of a lane (port 1-8) written through the cage's MDIO
// master, whose page the caller has opened: 0, or -1 (logged).
int vx520_qsfp_edc_access_write(element *sl, int32_t lane, int32_t reg, uint16_t value);
// One transfer through the paged window (page of sub-address `sub`, device
// 0x58 or 0x59): the bytes moved, 0 when it failed (logged).
int vx520_qsfp_slot_access_proxy_data(element *sl, uint32_t sub, uint32_t dev, int32_t offset, uint8_t *buf,
                                      uint32_t len, bool write);
