// The T3/E3 fibre extender (board id 481, vx520_t3e3qz_driver): two T3, E3
// or STS-1 line ports (1 and 4) and two fibre trunk ports with SFP cages (2
// and 3); the same board is the central-office unit (CO) in the chassis and
// the customer-premises unit (CPE) at the far end.  The driver's private bit
// functions, its register maps, its port drivers and the private memory
// layout the tests read.  Everything runs on the poller thread.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"

#include <cstdint>

// Bit functions of this driver (the private range of the bit tables).
constexpr uint32_t T3E3_FN_224 = 224;          // 203/205 bit 4: the module's own
constexpr uint32_t T3E3_FN_PRBS_ERRORS = 226;  // 213/215 bit 7: the checker sees errors
constexpr uint32_t T3E3_FN_CHECK_SYNC = 227;   // 213/215 bit 6: the checker is in sync
constexpr uint32_t T3E3_FN_229 = 229;          // 197 bit 2: the module's own
constexpr uint32_t T3E3_FN_LINE_SETUP = 230;   // 28/29 bit 7: set at hardware set-up
constexpr uint32_t T3E3_FN_FAR_LOOPBACK = 231; // 203/205 bit 1: the far end loops the trunk back
constexpr uint32_t T3E3_FN_SLOT_SETUP = 232;   // 197 bit 7: set at hardware set-up

// Port codes of the module's ports.
constexpr uint32_t T3E3_CODE_LINE = 201;
constexpr uint32_t T3E3_CODE_SFP = 125;

// The private memory of a slot (pmem, 8-bit registers).
constexpr int32_t T3E3_PMEM_IMAGE = 0;      // + 256 (port - 2): the pluggable image of port 2 or 3
constexpr int32_t T3E3_IMAGE_SIZE = 256;
constexpr int32_t T3E3_PMEM_COUNTERS = 512; // + 9 k: {be32 high, be32 low, u8 changed}
constexpr int32_t T3E3_COUNTER_SIZE = 9;
constexpr int32_t T3E3_COUNTER_HIGH = 0, T3E3_COUNTER_LOW = 4, T3E3_COUNTER_CHANGED = 8;  // within a record
constexpr int32_t T3E3_COUNTER_PRBS1 = 0, T3E3_COUNTER_PRBS4 = 1, T3E3_COUNTER_BPV1 = 2, T3E3_COUNTER_BPV4 = 3;
constexpr int32_t T3E3_COUNTERS = 4;
constexpr int32_t T3E3_PMEM_AIS = 548;      // + 0 port 1, + 1 port 4: the last AIS state
constexpr int32_t T3E3_PMEM_SIZE = 550;

// The register maps: the module's own, and those of a far end that shares
// a dual converter with a second one (CPE A behind trunk 2 lacks the admin
// rows of ports 3 and 4, CPE B behind trunk 3 those of ports 1 and 2).
extern const BitEntry vx520_t3e3qz_bits[];
extern const BitEntry vx520_t3e3qz_cpe_a_bits[];
extern const BitEntry vx520_t3e3qz_cpe_b_bits[];
extern const port_driver vx520_t3e3qz_line_port_driver;
extern const port_driver vx520_t3e3qz_fibre_port_driver;

// 1 manageable, 0 not (slot and ports).
int vx520_t3e3qz_get_manageable(element *e);
