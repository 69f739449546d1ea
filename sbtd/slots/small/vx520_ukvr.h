// The optical protection switch (vx520_ukvr.cpp) and the two-port
// converter (vx520_wbj.cpp): the operations their records name.
#pragma once

#include "sbtd/core/element.h"

#include <cstdint>

// PortOps getLink: an input is up with its green LED, signal detect with
// its amber one; the common port follows the better input.
int vx520_ukvr_port_get_link(element *port, int32_t *value);
// PortOps setThreshold of an input, -40 .. -5 dBm.
int vx520_ukvr_port_set_both_thresholds(element *port, int32_t value, int set_op);

// PortOps getLoopback and setLoopback: the DIP switch's loopback overrides.
int vx520_wbj_port_get_loopback(element *port, int32_t *value, int get_op);
int vx520_wbj_port_set_loopback(element *port, int32_t value, int set_op);
