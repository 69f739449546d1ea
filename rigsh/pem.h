// The module FPGA's paged memory window: the routines that move a transfer
// record's data through the window devices (0x58 for pages below 0x80,
// 0x59 above).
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
