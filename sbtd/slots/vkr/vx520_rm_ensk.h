// The remote Ethernet service unit (board 100545) behind the demarcation
// module: its setting table, for the unit's tests.
#pragma once

#include <cstdint>

struct element;
struct MIB_OctetString;

// An integer or a one-byte/MAC string for the object `id` of the unit's slot
// or port: -95 refused, -96 refused now, 0 accepted; a commit answers the
// send of its SetCommit (0 sent, 1 not).  0 with nothing done while the
// unit's SLOT_MODE does not read.
int ensk_set_object(element *e, int32_t number, const MIB_OctetString *bytes, int set_op, uint32_t id);
