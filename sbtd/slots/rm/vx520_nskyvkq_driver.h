// The driver record of the TLV-managed service module and the operations
// it adds to the family's (vx520_nskyvkq_driver.cpp).
#pragma once

#include "sbtd/slots/rm/vx520_nskyvkq.h"

#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"

// ElementOps plugin: the context, then, outside the discovery pass, the
// slot number and status polls, the remote greet, the stage 2 seed of the
// cache, the read-back and the strapped mode; always 0 after the context.
int nskyv_slot_plugin(element *slot);
// Kinds 1 and 3 and kind group 4 of a slot write the module's select byte
// (1 open, 0 closed); others take the default path.
int nskyv_slot_con_open(element *e, uint32_t con_id);
int nskyv_slot_con_close(element *e, uint32_t con_id);
// Port enable (tag 278): ports 3 and 4 of one chassis form a group.
int nskyv_slot_kid_same_group(element *parent, uint32_t tag, element *a, element *b);
// RmHooks PortToInterface: the port's number; 0.
int nskyv_port_to_interface(element *port, uint8_t *out);

extern const ElementOps nskyvkq_elem_ops;
extern const port_driver nskyvkq_sfp_port_driver;
extern const port_driver nskyvkq_cu_port_driver;
extern const port_override nskyvkq_port_override[];
extern const BitEntry nskyvkq_bits[];
extern const dip_row nskyvkq_dip_rows[];
