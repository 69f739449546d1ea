// The XFP carrier ports of the 9-port XFP card (board 451): one card-wide
// rate select between 10G LAN (39) and 10G Fibre Channel (50), pluggables
// reached through the card's proxy.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"

#include <cstdint>

// 39 by default; the card field read back (OPER): 0, or -1 for a field
// value without a protocol.
int hd_lqd_xfp_port_get_protocol(element *port, int32_t *value, int get_op);
// CSL_REFUSED for a protocol other than 39 and 50; else 0 for SUPPORTED and
// CHECK, or bitSet's answer.
int hd_lqd_xfp_port_set_protocol(element *port, int32_t protocol, int set_op);

extern const PortOps hd_lqd_xfp_port_ops;
extern const ElementOps hd_lqd_xfp_port_elem_ops;
extern const port_driver hd_lqd_xfp_port_driver;
extern const port_override hd_lqd_xfp_port_override[];
