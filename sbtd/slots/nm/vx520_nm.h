// The management module's slot driver (board ids 457, 458, 459): its port
// map, the RJ-45 and SFP port drivers over the module's switch chip, and the
// members other files and the tests reach.  Everything runs on the poller
// thread.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"

#include <cstdint>

// One port of one variant: the switch chip port whose registers serve it
// (-1 none) and the override that gives the port its code and driver.
struct vx520_nm_port_map_row {
    int32_t board_id;
    int32_t port;
    int32_t switch_port;
    port_override override;
};

extern const vx520_nm_port_map_row vx520_nm_port_map[];
extern const int vx520_nm_port_map_size;

// The variants' bit tables, chosen at plug-in by board id.
extern const BitEntry vx520_nm_457_bits[];
extern const BitEntry vx520_nm_458_bits[];
extern const BitEntry vx520_nm_459_bits[];

extern const port_driver vx520_nm_rj45_port_driver;
extern const port_driver vx520_nm_sfp_port_driver;

// The row of (board id, port), or none.
const vx520_nm_port_map_row *vx520_nm_find_port(int32_t board_id, int32_t port);

int vx520nm_slot_plugin(element *e);
int vx520nm_slot_poll(element *e);
// Bit 0 of the mark register; -1 when it cannot be read.
int vx520nm_get_mark(element *e, int *mark);

int vx520_nm_rj45_port_get_speed(element *e, int32_t *value, int get_op);
int vx520_nm_rj45_port_get_duplex(element *e, int32_t *value, int get_op);
int vx520_nm_sfp_port_set_enable(element *e, int32_t value, int set_op);
