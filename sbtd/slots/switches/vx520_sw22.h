// The four-port switch module VX520SW-QZ (board id 461, vx520_sw22_driver):
// RJ-45 ports 1 and 4, SFP cages 2 and 3, joined by a five-port switch
// chip whose registers the management module reaches through the module's
// SPI proxy (the SW-QZ SPI proxy).  The proxy's calls, which the tests and
// the chip's device record use.
#pragma once

#include "libbuslink/buslink.h"
#include "sbtd/core/element.h"

#include <cstdint>

// Bus request, grant and the proxy switched on: 1, or 0 with a log line.
int swqz_spi_proxy_open(element *slot);
// Proxy off and the request dropped, flushed: 1, or 0.
int swqz_spi_proxy_close(element *slot);
// One transfer between request->data and the chip's registers from
// request->offset (the proxy must be open): the length, or 0.  A request
// outside the 256-byte proxy memory answers 0.
int swqz_spi_proxy_access(element *slot, i2c_cmd *request);
// Open, access, close: the access's answer, 0 when open or close fails.
int swqz_spi_proxy(element *slot, i2c_cmd *request);
// Adds the counters of chip port `chip_port` (1-5) into the port's
// statistics record through the proxy: 0, or -1.
int swqz_acc_port_stats(element *port, int chip_port);

// The switch-chip port of module port 1-4; -1 for any other.
int sw22_user_to_kendin(int32_t port);
