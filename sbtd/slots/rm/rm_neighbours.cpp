// What the frame transport calls of the remote-management parts built
// after it: the TLV-module download's trace switch and reply lengths.
#include "sbtd/slots/rm/rm.h"

#include <atomic>

namespace {
std::atomic<bool> nsk_trace_on{false};
}  // namespace

// The TLV-module download's trace flag lives here so that the transport
// links without the download (its fuzz targets).
void set_nsk_trace(uint32_t low_word) { nsk_trace_on = (low_word & 0x200) != 0; }
bool nsk_trace_enabled(void) { return nsk_trace_on; }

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
