// What the frame transport calls of the remote-management parts built
// after it, in their simplest correct form until those parts replace them:
// the frame tracer and the reply lengths of the TLV-module download.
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
