// The optical amplifier modules (vx520_edfa.cpp): what the daemon's debug
// method group and the tests reach besides the driver records.
//
// Threads: the poller thread (the debug bodies run there as jobs).
#pragma once

#include "sbtd/core/ddiag_result.h"
#include "sbtd/core/element.h"

#include <cstdint>

struct sbuf;
struct AmpMailboxLog;

// The amplifiers' words for the mailbox waits' log lines.
extern const AmpMailboxLog edfa_mailbox_log;

// Bytes of the amplifier's private image (pmem, 8-bit registers), shared by
// the physical slot and its virtual siblings.
constexpr int32_t EDFA_PMEM_SIZE = 224;
constexpr int32_t EDFA_PMEM_STATE = 28;        // the 32-bit state word
constexpr int32_t EDFA_PMEM_DDIAG_PORT1 = 32;  // the ports' diagnostics records
constexpr int32_t EDFA_PMEM_DDIAG_PORT2 = 128;
constexpr int32_t EDFA_DDIAG_SIZE = 96;

// State word bits.
constexpr uint32_t EDFA_STATE_TEMP_TRAP = 1u << 31;
constexpr uint32_t EDFA_STATE_RX_TRAP = 1u << 29;
constexpr uint32_t EDFA_STATE_TX_TRAP = 1u << 28;
constexpr uint32_t EDFA_STATE_REFLECTION_TRAP = 1u << 27;
constexpr uint32_t EDFA_STATE_VALID = 1u << 26;

// The image word of an amplifier command's answer (3, 4, 6, 49-54, 68, 71,
// 105, 112, 113), or -1 for a command the image does not keep.
int32_t edfa_pmem_offset(uint8_t command);

// The MIB operation type register 199 and the type word give.
int32_t edfa_operation_type(uint8_t config, uint16_t type_word);

// The diagnostics record kept at byte `at` of an image, and its packing.
void edfa_ddiag_pack(uint8_t *at, const ddiag_result *r);
void edfa_ddiag_unpack(const uint8_t *at, ddiag_result *r);

// Port code of port p of a passive DWDM part of the large assembly.
int32_t kzt46_port_code(int32_t board_id, int32_t p);

// The debug command bodies, run on the poller: "C.S cmd [dxdy]" and the
// factory parameter set "C.S" of one amplifier kind.  Texts go to out; 0,
// or 1 when the command failed.
enum edfa_init_kind : int {
    EDFA_INIT_BR = 0,
    EDFA_INIT_LR = 1,
    EDFA_INIT_LPR = 2,
    EDFA_INIT_PR = 3,
    EDFA_INIT_VG = 4,
};
int edfa_debug_body(int argc, char **argv, sbuf *out);
int edfa_init_body(edfa_init_kind kind, int argc, char **argv, sbuf *out);
