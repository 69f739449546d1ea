// The Raman amplifier module (vx520_raman.cpp): the layout of its private
// image and the debug command body, for the daemon's debug method group
// and the tests.
//
// Threads: the poller thread (the debug body runs there as a job).
#pragma once

#include <cstdint>

struct sbuf;
struct AmpMailboxLog;

// The Raman amplifier's words for the mailbox waits' log lines.
extern const AmpMailboxLog raman_mailbox_log;

// The private image (pmem, 8-bit registers) the module slot shares with
// its three virtual slots: reading words 0-15 (16 bits, big-endian), the
// flags word, the diagnostics records of ports 1 and 2.
constexpr int32_t RAMAN_PMEM_SIZE = 228;
constexpr int32_t RAMAN_PMEM_FLAGS = 32;
constexpr int32_t RAMAN_PMEM_DDIAG_PORT1 = 36;
constexpr int32_t RAMAN_PMEM_DDIAG_PORT2 = 132;

// Flags word bits.
constexpr uint32_t RAMAN_FLAG_TEMP_TRAP = 1u << 31;
constexpr uint32_t RAMAN_FLAG_RX_TRAP = 1u << 29;
constexpr uint32_t RAMAN_FLAG_PUMP_TRAP = 1u << 28;
constexpr uint32_t RAMAN_FLAG_REFLECTION_TRAP = 1u << 27;
constexpr uint32_t RAMAN_FLAG_VALID = 1u << 26;

// "raman C.S cmd [dxdy]": one mailbox command to the Raman module of slot
// C.S of the poller's tree; its texts go to out.  0.
int raman_debug_body(int argc, char **argv, sbuf *out);
