// Text printers of the remote-managed modules' status image and
// configuration items, for the debug commands and the frame trace.  They
// read only what the element (normally its read-only copy) holds and never
// talk to the module; every read lies at a fixed offset of the image,
// whatever the module reported.
#pragma once

#include <cstdint>

struct element;
struct sbuf;

// ---- blocks of the status image --------------------------------------------------------
// The slot printers answer 0, or -1 (nothing printed) for an element
// without a remote-management context.

// General status with the DIP-switch table of the board.
int rm_print_gen_status(element *slot, sbuf *out);
// Local/remote status, the board-specific lines of the local side.
int rm_print_loc_rem_status(element *slot, sbuf *out);
// One port's interface status (RmIfStatus, 5 bytes).
void rm_print_if_status(const uint8_t *if_status, sbuf *out);
// RmOamStats (124 bytes) and RmOamConfig (36 bytes).
void rm_print_oam_stats(const uint8_t *oam_stats, sbuf *out);
void rm_print_oam_config(const uint8_t *oam_config, sbuf *out);

// ---- configuration items -----------------------------------------------------------------

// The slot item: its bytes, then its field lines.
int rm_print_slot_tlv(element *slot, sbuf *out);
// The item of port index port (0 for port 1); -1 also for a port the
// context has no item for.
int rm_print_port_tlv(element *slot, int port, sbuf *out);

// The field lines alone, from "cmd:" on, of an item's bytes (slot item 16,
// port item 20).  stage2 adds the storm and DSCP lines of the slot item.
void rm_print_slot_item_lines(const uint8_t *item, bool stage2, sbuf *out);
// What follows the common port lines: T1/E1 line settings, VLAN tag
// settings (stage-2 Ethernet modules), or neither.
enum rm_port_item_kind { RM_PORT_ITEM_PLAIN, RM_PORT_ITEM_T1E1, RM_PORT_ITEM_VLAN };
void rm_print_port_item_lines(const uint8_t *item, rm_port_item_kind kind, sbuf *out);
// The kind of the slot's port items.
rm_port_item_kind rm_port_item_kind_of(element *slot);
