// The qcx-10g-mr group: the EDC EEPROMs of the 10G multirate carrier card,
// one per port 1-18, reached through the hub's EEPROM engine of the
// cross-connect chassis.  Locations are chassis.slot.port texts.
#pragma once

#include <cstdint>

// Waits for the hub's EEPROM engine (status bit 4 busy): the status once
// idle, or 0xff after `timeout` whole seconds (said unless the timeout is 0).
int qcx_10g_mr_edc_check_busy(int timeout);
// Reads `length` EEPROM bytes from `address` of the EDC at `location` into
// the buffer, dumping them when `dump` is set: 0, or -1 after the message.
int qcx_10g_mr_edc_read_chunk(uint8_t *buffer, const char *location, uint32_t address, uint32_t length, int dump);
// Writes the S-record image `file` ("/config" or, in simulation, the
// working directory), or 64000 zeros when `clear` is set, to the EEPROM
// from address 0 in blocks of `block_size` bytes (the buffer's size, a
// multiple of 16): 0, or -1 after the message.
int qcx_10g_mr_edc_write_chunk(uint8_t *buffer, const char *location, const char *file, uint32_t block_size,
                               int clear);
