// The cross-point card built into the LQD layer-1 box (slot 2): its slot
// and port drivers, the card's cross-point connections and the per-rate
// programming of the CDR stage of boards 317 and 351.
//
// Threads: the poller thread; the port's set operations below
// SET_OP_COMMIT and the getters also run on RPC threads against the
// read-only copy (its lock held by the caller).
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"

#include <cstdint>

struct MIB_OctetString;

// ---- tables of the card ---------------------------------------------------------------

// The cross-point output number of port 1-34; -1 for any other port.
int32_t layer1_output_number(int32_t port);
// The cross-point input number of port p (2p - 1; 0 for no source).
int32_t layer1_input_number(int32_t port);
// The CDR of port 1-34: chip in the high nibble, channel in the low two
// bits; -1 for any other port.
int32_t layer1_port_cdr(int32_t port);
// The CDR rate class (0-31) of a bit rate in Mb/s: 0 for 0, else the
// first class whose range holds it; -1 when none does.
int layer1_rate_class(int32_t rate);

// ---- connections ------------------------------------------------------------------------

// Connects input port i (0: none) to output port o of the card: 0, or 1
// when either port is not on the card (nothing changed) or, at
// SET_OP_COMMIT, when the connection could not be written.  Below
// SET_OP_COMMIT only the card's image changes.
int set_xp(element *card, int32_t i, int32_t o, int set_op);
// Resets the cross-point and connects the default pairs 1<->2, 3<->4, ...:
// 0.
int xp32_init_crosspoint(element *card);

// ---- element operations -------------------------------------------------------------------

int layer1_slot_plugin(element *e);
int layer1_slot_hardware_setup(element *e);
int layer1_plus_cdr_slot_hardware_setup(element *e);
int layer1_port_plugin(element *e);
int layer1_plus_cdr_port_plugin(element *e);

// ---- port operations ------------------------------------------------------------------------

// setZoneIfIndex: the source of the port, a port of the same card (0:
// none).  -95 for a source on another card or box, whatever the
// operation; -1 for a source port the card does not have.
int layer1_port_set_zone_ifindex(element *port, int32_t s, int set_op);
// getNominalBitRate / setNominalBitRate of the plus-CDR ports (Mb/s).
// The setter answers -1 for a rate in no CDR class, or when the CDR could
// not be programmed; nothing is stored then.
int layer1_plus_cdr_get_rate(element *port, int32_t *rate, int get_op);
int layer1_plus_cdr_set(element *port, int32_t rate, int set_op);
// getProto: 1 for GET_OP_ADMIN and GET_OP_OPER, else -94.
int layer1_plus_cdr_get_proto(element *port, int32_t *value, int get_op);
// getProtoCapabilities: protocol 1 only, in at most 7 bytes of the caller's
// string (-1 when it holds none).
int layer1_plus_cdr_get_proto_caps(element *port, MIB_OctetString *caps, int get_op);

extern const ElementOps layer1_slot_elem_ops;
extern const ElementOps layer1_plus_cdr_slot_elem_ops;
extern const port_driver layer1_port_driver;
extern const port_driver layer1_plus_cdr_port_driver;
extern const port_override layer1_port_override[];
extern const port_override layer1_plus_cdr_port_override[];
