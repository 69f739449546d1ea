// libFuzzer target: the register-file decode of any 256 bytes a module
// hands back, at any location, reads inside the dump and its name tables.
#include "rigsh/t1e1qz.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 1)
        return 0;
    // The first byte picks the location, one past the last included.
    int loc = data[0] % (QZ_LOC_MAX + 2);
    uint8_t regs[QZ_REGS] = {};
    memcpy(regs, data + 1, size - 1 < sizeof regs ? size - 1 : sizeof regs);
    t1e1qz_decode(regs, loc);
    return 0;
}
