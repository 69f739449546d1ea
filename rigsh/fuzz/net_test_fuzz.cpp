// libFuzzer target: whatever frame reaches a test port's socket, tagged or
// not, with any length field, is examined inside the receive buffer.
#include "rigsh/net-test.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 1)
        return 0;
    // The first byte picks the receive port, as the receive buffer holds
    // at most its size of the rest.
    net_test_rx rx;
    rx.sw_port = 1 + data[0] % 4;
    uint8_t buf[NET_TEST_RX_BUFFER];
    memset(buf, 0xA5, sizeof buf);
    size_t length = size - 1 < sizeof buf ? size - 1 : sizeof buf;
    memcpy(buf, data + 1, length);
    net_test_examine(&rx, buf, length);
    return 0;
}
