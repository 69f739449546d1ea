// The hjx group: the hjx module's EDC and PHY registers through its MDIO
// masters, its SL device through the SL master, the EDC's
// firmware EEPROM (two 64 KiB halves) through the EEPROM master, and the
// `hjx` sub-shell that reaches devices behind the module's ICMs.
#pragma once

#include "libbuslink/buslink.h"
#include "rigsh/i2c.h"

#include <cstdint>

// The sub-shell's target: device 0x50, selector 0, through the SFP ICM at
// start.  It lives as long as the shell.
extern toaster hjx_toaster;

// Reads module register reg of devid, 200 us before each read, until bit 0
// clears; a GO error (bit 2) is cleared by writing the status back.  The
// last status, or -1 once the wait gave up (10 s, the stop flag) or the
// status could not be read.
int hjx_wait_not_busy(uint32_t devid, int reg);
// Waits on the EEPROM master's control register 0xD1 (one 200 us pause,
// then at most 10,000 reads); an error (bits 2-4) is cleared with 0x1C and
// control is issued again.  The last status, or -1.
int hjx_i2c_wait(uint32_t devid, uint8_t control);
// Reads count (1-255) registers of an EDC port (1-256) from address on:
// 0, or -1 after giving up, with the master released and the PEM closed.
int hjx_edc_reg_read(uint32_t devid, uint32_t port, uint32_t mmd, uint32_t address, uint32_t count,
                     uint8_t *lsb, uint8_t *msb);

// Access functions of hjx_toaster, one per ICM: what icm_access or
// icm_access_eep answers.
int hjx_icm_sfp(i2c_cmd *cmd);
int hjx_icm_sl(i2c_cmd *cmd);
int hjx_icm_master(i2c_cmd *cmd);
int hjx_icm_eep(i2c_cmd *cmd);
