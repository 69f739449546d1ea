// What the lpw group offers other groups: the EDC register reads.
#pragma once

#include <cstdint>

// Reads count consecutive 16-bit registers of an EDC (edc 0 or 1, the
// module's EDC 1 or 2) from address of register block reg, through the EDC
// register master of module devid, for lane port (from 1): their low bytes
// into lsb and high bytes into msb.  0, or -1 when the master did not
// answer (the giving-up line says so; master released, window closed).
int edc_read_regs(uint32_t devid, uint32_t port, int edc, uint32_t reg, uint32_t address, uint32_t count,
                  uint8_t *lsb, uint8_t *msb);
