// What the frame transport calls of the remote-management parts built
// after it, in their simplest correct form until those parts replace them:
// the download trace switch and the reply lengths of the TLV-module
// download.
#include "sbtd/slots/rm.h"

// The TLV-module download has no trace of its own yet.
void set_nsk_trace(uint32_t) {}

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
