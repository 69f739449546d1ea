// The 100FX carrier ports (board 543): a BCM5464 PHY per port, used as a
// 100BASE-TX media converter or bypassed for transparent traffic.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"

#include <cstdint>

// 2 (transparent, the default) or 33 (100BASE-TX) from the card's PHY
// select; -1 when it cannot be read.
int hd_lqd_100fx_port_get_protocol(element *port, int32_t *value, int get_op);
// CSL_REFUSED outside 2 and 33; at COMMIT the PHY, the card's select and
// a copper source's 1000BASE-X negotiation: 0, or -1 when a PHY write or a
// card flush failed.
int hd_lqd_100fx_port_set_protocol(element *port, int32_t protocol, int set_op);
// One PHY register of the port through the card's window (100 register,
// 102/103 data low/high, 101 (port - 1) | 0x40 starts): 0, or -1.
int hd_lqd_100fx_port_bcm5464_write_regs(element *port, uint32_t reg, uint8_t high, uint8_t low);

extern const PortOps hd_lqd_100fx_port_ops;
extern const ElementOps hd_lqd_100fx_port_elem_ops;
extern const port_driver hd_lqd_100fx_port_driver;
extern const port_override hd_lqd_100fx_port_override[];
