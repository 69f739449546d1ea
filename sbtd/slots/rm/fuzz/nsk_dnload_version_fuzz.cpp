// libFuzzer target: arbitrary version lines (at most 75 bytes, in a heap
// block of exactly their size) through the version line's reader; every
// text must end inside its field.
#include "sbtd/slots/rm/nsk_dnload.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> line(data, data + (size < 75 ? size : 75));
    nsk_versions v;
    nsk_parse_versions(line.data(), static_cast<int>(line.size()), &v);
    if (strnlen(v.fpga, NSK_VERSION_SIZE) > NSK_FPGA_TEXT_LEN || strnlen(v.app, NSK_VERSION_SIZE) == NSK_VERSION_SIZE ||
        strnlen(v.boot, NSK_VERSION_SIZE) == NSK_VERSION_SIZE)
        abort();
    return 0;
}
