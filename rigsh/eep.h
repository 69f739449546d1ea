// The generic serial I2C EEPROM driver: one constant record per EEPROM kind
// (page size, device id, five operations), the read, the page-wise write and
// the write-completion wait.  An access function with its context takes the
// place of the bus, so the same code reaches EEPROMs behind a proxy.
#pragma once

#include "libbuslink/buslink.h"

#include <cstdint>

// Same contract as a toaster's access (bytes moved), plus the caller's context.
typedef int (*eep_access_fn)(i2c_cmd *cmd, void *ctx);

struct eep_driver;
// Every operation: 0, or -1 after a message.  A null access means i2c_access.
typedef int (*eep_op)(const eep_driver *eep, eep_access_fn access, void *ctx);
typedef int (*eep_xfer_op)(const eep_driver *eep, eep_access_fn access, void *ctx, int offset, uint8_t *buffer,
                           int length);

struct eep_driver {
    uint32_t page_size;  // the largest write of one transaction
    uint32_t devid;      // never 0
    eep_op open;         // the pluggables' lock routine, else eep_nop
    eep_op close;        // the pluggables' unlock routine, else eep_nop
    eep_xfer_op write;
    eep_op wait;         // after every page write
    eep_xfer_op read;
};

int eep_read(const eep_driver *eep, eep_access_fn access, void *ctx, int offset, uint8_t *buffer, int length);
// Cuts the data into page-size chunks counted from offset (not aligned to the
// EEPROM's pages); the first failing chunk ends the write.
int eep_write(const eep_driver *eep, eep_access_fn access, void *ctx, int offset, uint8_t *buffer, int length);
// One write transaction, then the record's wait.
int eep_write_page(const eep_driver *eep, eep_access_fn access, void *ctx, int offset, uint8_t *buffer, int length);
// Polls a one-byte read at offset 0 until the EEPROM acknowledges again.
int eep_wait(const eep_driver *eep, eep_access_fn access, void *ctx);
int eep_nop(const eep_driver *eep, eep_access_fn access, void *ctx);

// Flags of the generic requests: 100 kHz, read or write.
constexpr uint32_t EEP_READ_FLAGS = I2C_F_100;
constexpr uint32_t EEP_WRITE_FLAGS = I2C_F_100 | I2C_F_WRITE;

// One request through access (i2c_access when null): the bytes moved, or -1.
int eep_transfer(eep_access_fn access, void *ctx, i2c_cmd *cmd);

constexpr int EEP_WAIT_TRIES = 1000;
constexpr unsigned EEP_WAIT_PAUSE_US = 10;

// "<file:line>: " before a failure message, as the EEPROM and hub routines print it.
#define RIGSH_WHERE() printf("<%s:%d>: ", __FILE_NAME__, __LINE__)
