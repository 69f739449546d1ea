// libFuzzer target: whatever bytes ngb-loopback finds in the receive buffer,
// any length byte included, are turned into an echo inside a buffer of
// exactly their size, so that a write past it shows.
#include "libhearth/misc.h"
#include "rigsh/ngb.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > NGB_MAX_PACKET_SIZE)
        size = NGB_MAX_PACKET_SIZE;
    std::unique_ptr<uint8_t[]> pkt(new uint8_t[size ? size : 1]);
    memcpy(pkt.get(), data, size);
    int len = ngb_echo_prepare(pkt.get(), size);
    if (len < 0)
        return 0;
    // An echo is a whole packet of the buffer, source and destination swapped.
    if (len < NGB_MIN_PACKET_SIZE || static_cast<size_t>(len) > size ||
        crc8_update(0, pkt.get(), static_cast<size_t>(len)) != 0 ||
        pkt[1] != static_cast<uint8_t>(data[1] << 4 | data[1] >> 4))
        abort();
    return 0;
}
