// The generic I2C EEPROM driver of rigsh: one constant record per kind of
// serial EEPROM (device id, page size, the open, close and wait steps) and the
// generic read, page-wise write and write-completion wait.  Every operation
// can go through an access function of the caller's, so that the same code
// reaches EEPROMs behind a proxy.
#pragma once

#include "libbuslink/buslink.h"

#include <cstdint>

// An access function: moves one request and answers the bytes moved (-1 on
// a failure); ctx is the caller's value, passed through untouched.  A null
// access function means the bus itself (i2c_access).
typedef int (*eep_access)(i2c_cmd *cmd, void *ctx);

struct eep_driver;

// A step without data (open, close, wait): 0, or -1 after printing why.
typedef int (*eep_step)(const eep_driver *eep, eep_access access, void *ctx);
typedef int (*eep_read_op)(const eep_driver *eep, eep_access access, void *ctx, int offset, uint8_t *buffer,
                           int length);
typedef int (*eep_write_op)(const eep_driver *eep, eep_access access, void *ctx, int offset,
                            const uint8_t *buffer, int length);

// A kind of EEPROM.  Pluggables put their lock routine in the open slot and
// their unlock routine in the close slot: a programmer calls close before
// writing and open after.
struct eep_driver {
    uint32_t page_size;  // largest write of one transaction
    uint32_t devid;      // 7-bit address, never 0
    eep_step open;
    eep_step close;
    eep_write_op write;
    eep_step wait;  // after every page write
    eep_read_op read;
};

// Flags of the generic requests: 100 kHz, read or write.
constexpr uint32_t EEP_READ_FLAGS = I2C_F_100;
constexpr uint32_t EEP_WRITE_FLAGS = I2C_F_100 | I2C_F_WRITE;

// One request through access (i2c_access when null): the bytes moved, or -1.
int eep_transfer(eep_access access, void *ctx, i2c_cmd *cmd);

// Prints "<file:line>: ", the start of every failure line of the EEPROM code.
void eep_where(const char *file, int line);
#define EEP_WHERE() eep_where(__FILE__, __LINE__)

// One read of length bytes at offset on the shell's I2C target: 0 when all
// arrived, else -1 after printing the failed request.
int eep_read(const eep_driver *eep, eep_access access, void *ctx, int offset, uint8_t *buffer, int length);
// Writes length bytes from offset on in chunks of at most the page size,
// cut from the start offset on: 0, or -1 at the first failing chunk.  A
// length of 0 or less writes nothing and answers 0.
int eep_write(const eep_driver *eep, eep_access access, void *ctx, int offset, const uint8_t *buffer, int length);
// One write request, then the record's wait: the wait's answer, or -1 after
// printing the failed request.
int eep_write_page(const eep_driver *eep, eep_access access, void *ctx, int offset, const uint8_t *buffer,
                   int length);
// Polls the device with one-byte reads until it answers (it stays silent
// while its internal write runs): 0, or -1 after EEP_WAIT_TRIES tries.
int eep_wait(const eep_driver *eep, eep_access access, void *ctx);
// Does nothing: 0.
int eep_nop(const eep_driver *eep, eep_access access, void *ctx);

constexpr int EEP_WAIT_TRIES = 1000;
constexpr unsigned EEP_WAIT_PAUSE_US = 10;  // before each try
