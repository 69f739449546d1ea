// The zyk group's building blocks that other module groups share: the EDC's
// MDIO master and the EDC EEPROM master of the module FPGA, and the
// module's frequency counter.  All go through one-byte accesses of the
// module device devid on the backplane.
#pragma once

#include <cstdint>

// Waits for the MDIO master to finish (0xcb bit 6 clear), 200 us before
// every read, a GO error (bit 7) cleared by writing the status back: the
// last status, or -1 after giving up (10 s of the clock seam, or a stop).
int zyk_edc_wait(uint32_t devid);

// Reads count consecutive EDC registers (device 30) from address into lsb
// and msb (count bytes each): 0, or -1 after giving up (bus released, PEM
// closed).
int zyk_edc_reg_read(uint32_t devid, uint32_t address, uint32_t count, uint8_t *lsb, uint8_t *msb);

// Waits for the EEPROM master to finish (0xd6 bit 7 clear); an error of the
// mask 0x64 is cleared with 0x64 and control issued again.  The last
// status, or -1 after giving up (10,000 reads, 10 s, or a stop).
int zyk_i2c_wait(uint32_t devid, uint8_t control);

// The frequency counter's count in Hz, read until the frame's two marks
// agree: the count, or -1 after "i2c error!" or giving up.
int64_t zyk_freq_count(uint32_t devid);
