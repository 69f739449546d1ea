// The copper ports of the RJ-45C carrier card (board 583, port code 1): 36
// RJ-45 ports built from VSC8664 quad PHYs, each port with a front-end PHY
// (FE, the copper line) and a back-end PHY (BE, towards the cross-point)
// that can also run as a fiber interface.  The port operations and the
// private bytes are the RJ-45 card's (rj45_phy.h); this card has its own
// PHY operations, register pages, a reset that keeps the PHY's settings,
// the fiber settings of the back-end PHY and the two hooks the carrier
// port's setZoneIfIndex calls once a cross-connect is made.
//
// Threads: every PHY access runs on the poller thread, inside the card's
// polling stop (the callers named below stop it themselves).
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/ports/rj45_phy.h"

#include <cstdint>

// Private bytes of this card only: the back-end PHY's fiber settings.
enum : int32_t {
    RJ45C_PMEM_FIBER_MODE = 24,     // 1 disabled, 2 enabled
    RJ45C_PMEM_FIBER_SPEED = 25,    // 1 100 Mb/s, 2 1000 Mb/s
    RJ45C_PMEM_FIBER_AUTONEG = 26,  // 1 disabled, 2 enabled
};

// The two PHYs of a port.
enum : int {
    RJ45C_PHY_FE = 0,
    RJ45C_PHY_BE = 1,
    RJ45C_PHY_BOTH = 2,  // writes only: FE, then BE
};

// Register 31 selects what registers 16-30 show.
enum : uint8_t {
    RJ45C_PAGE_MAIN = 0,
    RJ45C_PAGE_EXTENDED = 1,
    RJ45C_PAGE_GPIO = 0x10,
};

// The PHY address of port 1-36 on this card, or -1.
int rj45c_phy_address(int32_t port);

// One PHY register at a page, data as (low, high).  The page is selected
// first and page 0 written back after (not after an access of register 31
// itself).  0 or -1, each failure logged.  They stop no polling.
int rj45c_get_phy_reg(element *port, int phy, uint8_t page, uint8_t reg, uint8_t *low, uint8_t *high);
int vsc8664_set_reg(element *port, int phy, uint8_t page, uint8_t reg, uint8_t low, uint8_t high);
// A write of one PHY or both (RJ45C_PHY_BOTH, FE first); with `reset`,
// each written PHY then gets the reset that keeps its settings.
int rj45c_set_phy_reg(element *port, int phy, uint8_t page, uint8_t reg, uint8_t low, uint8_t high, int reset);

// The back-end PHY's mode from private bytes 24-26, inside the card's
// polling stop: 0 or -1.
int hd_lqd_rj45c_apply_fiber_config(element *port);

// Meta-MIB setters of Fiber Mode (22), Fiber Speed (23), Fiber Auto-Neg
// (24): COMMIT and RESTORE_DEFAULT store the value (outside 0-255 as 0);
// COMMIT then applies the fiber configuration and answers its result.
int hd_lqd_rj45c_set_fiber_mode(element *port, metamib_arg value, int set_op);
int hd_lqd_rj45c_set_fiber_speed(element *port, metamib_arg value, int set_op);
int hd_lqd_rj45c_set_fiber_autoneg(element *port, metamib_arg value, int set_op);

// ElementOps members.
int hd_lqd_rj45c_port_plugin(element *port);
int hd_lqd_rj45c_port_poll(element *port);
int hd_lqd_rj45c_port_hardware_setup(element *port);
int hd_lqd_rj45c_port_get_reg(element *port, reg_request *r);
int hd_lqd_rj45c_port_set_reg(element *port, reg_request *r);

// The mapping hooks (declared with the carrier port in hd_lqd_sfp_port.h):
// hd_lqd_rj45c_mapping_config(port, set_op) for a port of this card that
// was just mapped; hd_lqd_rj45c_zone_mapping_config(port, source, set_op)
// for the source at `source`, a port of this card.  Both act at COMMIT only
// (else 0) and answer the last PHY access's result; the zone hook answers
// -1 when no slot or port is at the location.

extern const rj45_phy_ops qcx_port_rj45c_elem_ops;
extern const ElementOps hd_lqd_rj45c_port_elem_ops;
extern const port_driver hd_lqd_rj45c_port_driver;
