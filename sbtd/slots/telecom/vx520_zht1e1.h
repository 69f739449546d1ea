// The T1/E1 fibre extender (board id 662, vx520_zht1e1_driver): two T1/E1
// line ports (1 and 4) and two fibre ports with SFP cages (2 and 3), port 2
// the trunk over which a CO unit manages its CPE unit (a remote slot).  The
// driver's private bit functions, its private memory, its port drivers and
// the members the tests reach.  Everything runs on the poller thread,
// except the SET_OP_CACHE setters and the getters on the read-only copy.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"

#include <cstdint>

// Bit functions of this driver (the private range of the bit tables).  The
// meaning of 224 and 228 is the module's; 228 is set on the line ports at
// set-up.
constexpr uint32_t ZHT1E1_FUNC_224 = 224;
constexpr uint32_t ZHT1E1_PRBS_ERROR = 226;    // the line's pattern checker sees errors
constexpr uint32_t ZHT1E1_COUNTER_CLEAR = 227;  // clears the far-end counters
constexpr uint32_t ZHT1E1_FUNC_228 = 228;

// Port codes of the module's ports.
constexpr uint32_t ZHT1E1_CODE_LINE = 58;
constexpr uint32_t ZHT1E1_CODE_LINE_ALT = 47;  // the other line code the protocol objects know
constexpr uint32_t ZHT1E1_CODE_SFP = 125;

// The private memory of a slot (pmem, 8-bit registers).
constexpr int32_t ZHT1E1_PMEM_AIS = 0;        // + 0 port 1, + 1 port 4: the last AIS state
constexpr int32_t ZHT1E1_PMEM_VIEW = 2;       // + 256 (port - 2): the view of port 2 or 3
constexpr int32_t ZHT1E1_PMEM_PATTERN = 513;  // + port: the stored generator pattern code
constexpr int32_t ZHT1E1_PMEM_COUNTERS = 518; // two far-end counters, 32 bits little-endian
constexpr int32_t ZHT1E1_PMEM_SIZE = 526;

extern const BitEntry vx520_zht1e1_bits[];
extern const port_driver vx520_zht1e1_line_port_driver;
extern const port_driver vx520_zht1e1_fibre_port_driver;

// ElementOps of the slot.
int vx520_zht1e1_con_open(element *e, uint32_t con_id);
int vx520_zht1e1_con_close(element *e, uint32_t con_id);
int vx520_zht1e1_i2c(element *e, i2c_cmd *request);
// 1 manageable, 0 not (slot and ports).
int vx520_zht1e1_get_manageable(element *e);
// The detect operation of the ports: the trunk probe on port 2 of a local
// CO unit, then the default detection.
void vx520_zht1e1_port_detect(element *e, int flags, int forced_idc);
