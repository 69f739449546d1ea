// The T1/E1 converter module (board id 559, vx520_t1e1qz_driver): two
// copper T1/E1 ports (1 and 4) and two fibre trunk ports with SFP cages (2
// and 3).  The driver's private bit functions, its port drivers and the
// members the tests reach.  Everything runs on the poller thread, except
// the SET_OP_CACHE setters and the getters on the read-only copy.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"

#include <cstdint>

struct csldb;
struct csl_entry;

// Bit functions of this driver (the private range of the bit tables).
constexpr uint32_t T1E1_TRUNK_LPBK = 224;    // a trunk is looped back on the far side
constexpr uint32_t T1E1_REMOTE_TXDIS = 225;  // transmitter disable of a remote module's copper port
constexpr uint32_t T1E1_PATTERN_LOAD = 226;  // strobe that loads the test-pattern selection
constexpr uint32_t T1E1_PRBS_ERROR = 227;    // the test-pattern checker sees errors

// Port codes of the module's ports.
constexpr uint32_t T1E1_CODE_RJ48 = 58;
constexpr uint32_t T1E1_CODE_SFP = 125;

// The private memory of a slot (pmem, 8-bit registers).
constexpr int32_t T1E1_PMEM_AIS = 0;        // + 0 port 1, + 1 port 4: the last AIS state
constexpr int32_t T1E1_PMEM_PAGE = 2;       // + 256 (port - 2): the pluggable page copy of port 2 or 3
constexpr int32_t T1E1_PAGE_SIZE = 256;
constexpr int32_t T1E1_PMEM_PATTERN = 514;  // + port - 1: the stored test-pattern selection
constexpr int32_t T1E1_PMEM_SIZE = 518;

// Connection kinds of the module's route register (bits 12-15 of an id).
constexpr uint32_t T1E1_CON_IMAGE = 0x1000;  // the register file, read whole at plug-in
constexpr uint32_t T1E1_CON_FLASH = 0x4020;  // the loader's flash window

extern const BitEntry vx520_t1e1qz_bits[];
// The tables of a remote module: alone behind the CO, or one of two (CPE A
// behind trunk 2, CPE B behind trunk 3).
extern const BitEntry vx520_t1e1qz_single_bits[];
extern const BitEntry vx520_t1e1qz_cpe_a_bits[];
extern const BitEntry vx520_t1e1qz_cpe_b_bits[];
extern const port_driver vx520_t1e1qz_copper_port_driver;
extern const port_driver vx520_t1e1qz_fibre_port_driver;

// ElementOps of the slot.
int vx520_t1e1qz_con_open(element *e, uint32_t con_id);
int vx520_t1e1qz_con_close(element *e, uint32_t con_id);
int vx520_t1e1qz_i2c(element *e, i2c_cmd *request);
// 1 manageable, 0 not.
int vx520_t1e1qz_get_manageable(element *e);

// The settings interlock across an installation: with dual remotes the
// rule runs first for the other side (a port of CPE B: the CO's first
// port; any other: the first port of the remote behind the CO's trunk 3),
// and its non-zero answer stands; then the rule's answer for the port
// itself.  -1 when the CO's jumpers do not read.
using t1e1_csl_rule = int (*)(element *e, csldb *db, csl_entry *entry, int set_op);
int vx520_t1e1qz_chain_csl_adjust(element *e, csldb *db, csl_entry *entry, int set_op, t1e1_csl_rule rule);
