// What the small 16-bit backplane modules share (vx520_small.cpp,
// vx520_2sfp.cpp, vx520_ds3.cpp): the paired-port grouping, the power LED
// that blinks while a loopback is on, LIN from the DIP switch, and the
// operations the two-SFP and DS3 files name.
#pragma once

#include "sbtd/core/element.h"

#include <cstdint>
#include <initializer_list>

// Configuration-store tags the paired ports share.
constexpr uint32_t SMALL_TAG_LOOPBACK = 277;  // tqsTorvPortLoopback
constexpr uint32_t SMALL_TAG_LIN = 280;       // tqsTorvPortLIN

// ElementOps kid_same_group for the tags given: ports 1 and 2, or a port
// with itself, are one group; other tags go to the slot default.
int small_kid_same_group(element *parent, uint32_t tag, element *a, element *b,
                         std::initializer_list<uint32_t> tags);
// Hardware set-up: SLOT_LIN (admin) := SLOT_LIN (DIP); 0.
int small_lin_from_dip(element *sl);
// PortOps getLIN: the DIP's SLOT_LIN, or with a selector other than
// DEFAULT on a manageable port the reading with that selector; 0.
int small_port_get_lin(element *port, int32_t *value, int get_op);

int vx520_2sfp_port_get_loopback(element *port, int32_t *value, int get_op);
int vx520_2sfp_port_set_loopback(element *port, int32_t value, int set_op);
int vx520_ds3_port_get_cable_len(element *port, int32_t *value, int get_op);
int vx520_ds3_slot_set_reset(element *sl, int32_t value, int set_op);
