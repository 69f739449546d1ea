// The sbt group: two-byte register frames of the backplane modules
// (identification, bank select, pin and pout words), the EEPROM switch of
// the module EEPROM programming, and the device-id range test.
#pragma once

#include <cstdint>

// Frame operations: 0, or -1 after the failing transfer's message.
int sbt_dev_bank_sel(uint32_t devid, uint32_t bank, int mode);
// rev_out and pout_out may be null; bank -1 reads without a select.
int sbt_pout_read(uint32_t devid, uint8_t *rev_out, uint16_t *pout_out, int bank);
int sbt_pin_read(uint32_t devid, uint16_t *pin_out, int bank);
int sbt_idc_read(uint32_t devid, uint8_t *idc_out);
// bank must be 0-4: the callers check it.
int sbt_pout_write(uint32_t devid, uint16_t value, int bank);

// 1 for an advanced module (idc 0xFD or 0xFE), 0 for any other, -1 when
// the idc read fails.
int is_asbt(uint32_t devid);
// Switches the module between its EEPROM (on) and its registers: 0 or -1.
int i2c_eeprom_select(uint32_t devid, int on);
// Reads every id of from..to: 1 when any answered, else 0.
int i2c_devid_range_test(uint32_t from, uint32_t to);

// The xfp-test handler of the main table: reads the A0 page at 0x50 until
// two reads differ or the operator stops it; answers 0 either way.
int i2c_xfp_test(int argc, char **argv);
