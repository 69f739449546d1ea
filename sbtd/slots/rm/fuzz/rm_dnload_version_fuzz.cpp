// libFuzzer target: arbitrary version members (at most 48 bytes, in a heap
// block of exactly their size) through the version reader and the skip
// rules of every listed file kind, against a fixed general status.
#include "sbtd/slots/rm/rm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char *const files[] = {"puxapp.bin", "oizfpga.bin", "nskapp.bin", "vupfpga.bin", "other.bin"};

std::vector<uint8_t> general_status(void)
{
    std::vector<uint8_t> gen(RM_GEN_STATUS_SIZE, 0);
    memcpy(gen.data() + RM_GEN_APP_TEXT, "2.00.01", 7);
    put_be32(gen.data() + RM_GEN_FPGA_WORD, 0x01020304);
    return gen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<uint8_t> gen = general_status();
    size_t n = size < RM_DL_VERSION_MAX ? size : RM_DL_VERSION_MAX;
    std::vector<uint8_t> member(data, data + n);
    rm_dl_version v;
    rm_dl_parse_version(member.data(), static_cast<int>(member.size()), &v);
    if (strlen(v.text) > static_cast<size_t>(RM_DL_VERSION_MAX))
        abort();
    for (const char *f : files)
        if (!rm_dl_file_wanted(f, &v, gen.data(), true))
            abort();
        else
            rm_dl_file_wanted(f, &v, gen.data(), false);
    return 0;
}
