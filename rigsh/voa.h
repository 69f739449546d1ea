// The attenuator group's mailbox routines, shared by its bench tests.  The
// mailbox sits on the module's slot device (0x20-0x2F): a five-byte command
// at 0xE2, the status byte and the three-byte answer at 0xE6.  Each routine
// answers 0 on success and 1 on failure, after printing its trace.
#pragma once

#include <cstdint>

// Waits for the status's busy bit to clear, 1 ms between reads.
int voa_check_fpga_busy(uint32_t dev);
// The same without pausing; also gives up once the shell's stop flag is up.
int voa_check_busy_spin(uint32_t dev);
// Checks the attenuator of a direction (0x00 receive, 0x80 transmit),
// retrying a refused check every 100 ms.
int voa_check_dir(uint32_t dev, uint8_t dir);
// Checks the receive attenuator and reports how many polls its answer took.
int voa_check_verbose(uint32_t dev);
