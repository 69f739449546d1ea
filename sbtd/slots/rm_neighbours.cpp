// What the frame transport calls of the remote-management parts built
// after it, in their simplest correct form until those parts replace them:
// the frame tracer, the reply lengths of the TLV-module download and the
// download list release.
#include "sbtd/slots/rm.h"

// The tracer proper prints dumps per the slot's trace mask; until then no
// frame is printed.
void rm_trace_msg(element *, const uint8_t *, int, uint32_t, int) {}

int nsk_resp_len(uint8_t cmd)
{
    switch (cmd) {
    case 0x40:
        return 9;
    case 0x41:
    case 0x43:
        return 7;
    case 0x42:
        return 13;
    case 0x60:
        return 10;
    default:
        return 5;
    }
}

// No download list is built yet: there is nothing to release but the mark.
void rm_rel_slot_list(element *slot)
{
    if (uint8_t *rm = get_rm(slot))
        rm_set_state(rm, RM_STATE_FILE_LIST, false);
}
