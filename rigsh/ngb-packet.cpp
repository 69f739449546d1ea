// The NG backplane's test packets: building one, and turning what arrived
// into its echo.  A received packet is outside input: its length byte is
// checked against the buffer before it is used.
#include "libhearth/misc.h"
#include "rigsh/ngb.h"

#include <cstdlib>

namespace {

constexpr int NGB_OFF_ROUTE = 1;  // source in bits 0-3, destination in bits 4-7
constexpr int NGB_OFF_LENGTH = 2;
constexpr int NGB_OFF_ZERO = 3;
constexpr int NGB_OFF_DATA = 4;

}  // namespace

void ngb_packet_build(uint8_t *pkt, int len, int src, int dest)
{
    pkt[0] = NGB_PACKET_MARK;
    pkt[NGB_OFF_ROUTE] = static_cast<uint8_t>((src & 0x0F) | (dest & 0x0F) << 4);
    pkt[NGB_OFF_LENGTH] = static_cast<uint8_t>(len);
    pkt[NGB_OFF_ZERO] = 0;
    for (int i = NGB_OFF_DATA; i < len - 1; i++)
        pkt[i] = static_cast<uint8_t>(rand());
    pkt[len - 1] = crc8_update(0, pkt, static_cast<size_t>(len - 1));
}

int ngb_echo_prepare(uint8_t *pkt, size_t size)
{
    if (size <= NGB_OFF_LENGTH)
        return -1;
    int len = pkt[NGB_OFF_LENGTH];
    // A length of 0 would put the CRC before the buffer.
    if (len < NGB_MIN_PACKET_SIZE || static_cast<size_t>(len) > size)
        return -1;
    uint8_t route = pkt[NGB_OFF_ROUTE];
    pkt[NGB_OFF_ROUTE] = static_cast<uint8_t>(route << 4 | route >> 4);
    pkt[len - 1] = crc8_update(0, pkt, static_cast<size_t>(len - 1));
    return len;
}
