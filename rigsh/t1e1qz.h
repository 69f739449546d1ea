// The T1/E1 converter commands' register-file decode (apart from the
// commands, so that the fuzz target takes it alone) and their slot.
#pragma once

#include <cstdint>

constexpr int QZ_REGS = 256;
constexpr int QZ_LOC_MAX = 6;

// Prints the fields of location loc (0-6) of a 256-byte register dump;
// any other loc prints nothing.
void t1e1qz_decode(const uint8_t regs[QZ_REGS], int loc);

// The current slot back to none (the commands then refuse to run).
void t1e1qz_forget_slot(void);
