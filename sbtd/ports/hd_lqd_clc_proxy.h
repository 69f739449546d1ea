// Pluggable access through a carrier card's proxy: on the carrier cards
// whose FPGA owns the cages' two-wire buses, the element I2C operation of
// their ports moves each request through the card's proxy registers and
// buffer window (device 0x60 of the card) instead of the bus.
//
// Threads: the poller thread only; one access runs to its end before the
// next starts (the proxy has no queue).
#pragma once

#include "sbtd/core/driver.h"

// ElementOps i2c of the proxied ports: the bytes moved (the request's
// length), or 0 on any failure, never a negative code.  A write answers as
// soon as the proxy was started; an error of that transfer shows at the
// next access.  Requests of length 0, or reaching past the window (window
// byte offset + length above 255), are refused with 0 before any transfer.
int hd_lqd_clc_stretc_port_i2c(element *port, i2c_cmd *request);
