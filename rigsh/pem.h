// The module FPGA's paged memory window: the routines that move a transfer
// record's data through the window devices (0x58 for pages below 0x80,
// 0x59 above), single window bytes, and the busy waits of the bus masters
// the module FPGA proxies.
#pragma once

#include "libbuslink/buslink.h"

#include <cstdint>

// Reads cmd->len bytes at cmd->address of window device cmd->chip into
// cmd->data: 0, or -1 after the RD FAIL line.  devid is the module's and
// not used for the transfer.
int read_result(uint32_t devid, spi_cmd *cmd);
// Writes cmd->len bytes from cmd->data at cmd->address of cmd->chip: 0, or
// -1 after the WR FAIL line.
int write_data(uint32_t devid, spi_cmd *cmd);

// The window device of pages below 0x80; the upper flag (page >> 7) adds one.
constexpr uint32_t PEM_DEV = 0x58;

// Reads n bytes at offset of the window device (0x59 when upper is 1): 0,
// or -1 after " -- RD FAIL".
int pem_rd(int offset, uint8_t *buf, uint32_t n, int upper);
// One byte of pem_rd.  Always 0: the byte is left as it was after a failed
// read.
int pem_rd_byte(int offset, uint8_t *byte, int upper);
// Writes one byte: 0, or -1 after " -- WR FAIL".  Prints no line end.
int pem_wr_byte(int offset, uint8_t value, int upper);

// The masters' busy waits.  Each answers the last status byte read, or -1
// when it gave up: after PEM_WAIT_MS on the clock seam, after
// PEM_WAIT_READS reads where it does not sleep between them, on the
// operator's stop, or when the status could not be read (the failure line
// says so).
constexpr int PEM_WAIT_MS = 10000;
constexpr int PEM_WAIT_READS = 10000;
// Window register reg of device 0x58 until bit 0 clears, 200 us before every
// read; a GO error (bit 2) is cleared by writing the status back.
int pem_wait_not_busy(int reg);
// Window register 0xD1 until bit 0 clears; an error (bits 2-4) is cleared
// with 0x1C and the command cmd issued again.
int pem_i2c_wait_not_busy(uint8_t cmd);
// Module register 0xD9 of devid while (status & mask); errors (bits 3-4)
// are only shown.
int ms_wait_not_busy(uint32_t devid, uint8_t mask);

// A grant poll with the waits' bounds: reads module register reg of devid
// until (status & grant); 0, or -1 after giving up (who names the poll in
// the giving-up line).
int pem_grant_wait(const char *who, uint32_t devid, int reg, uint8_t grant);
// The same on window register reg of device 0x58 in the selected page.
int pem_window_grant_wait(const char *who, int reg, uint8_t grant);
