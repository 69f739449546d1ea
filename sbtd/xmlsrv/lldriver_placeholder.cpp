// Stand-in for the low-level drivers' hub selection until they are linked
// into the daemon: the channel byte to the backplane hub, sent again once
// when the first write did not go through.
#include "sbtd/xmlsrv/debug-rpc.h"

namespace {

constexpr uint32_t HUB_ADDR = 0x71;

}  // namespace

int hub_select_child(element *, int channel)
{
    uint8_t b = static_cast<uint8_t>(channel);
    i2c_cmd cmd = {.flags = I2C_F_WRITE, .dev = HUB_ADDR, .offset = -1, .len = 1, .target = TARGET_BACKPLANE,
                   .data = &b};
    if (i2c_access(&cmd) != 1)
        i2c_access(&cmd);
    return 0;
}
