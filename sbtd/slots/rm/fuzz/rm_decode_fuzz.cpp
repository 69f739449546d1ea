// libFuzzer target: arbitrary traced frames of every trace category through
// rm_decode.  The frame is a heap block of exactly the traced length, so
// that a read past it is an ASan finding.  What the decoders take from
// elsewhere (the context lookup, the slot kind, the bit table) is stood in
// for here.
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/rm/rm_decode.h"

#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

bool dz_t1e1;

// Every category the dispatcher knows, and one it does not.
constexpr uint32_t dz_categories[] = {0x400,    0x1000,    0x2000,    0x4000,    0x8000,     0x10000,
                                      0x20000,  0x40000,   0x80000,   0x100000,  0x180000,   0x200000,
                                      0x400000, 0x800000,  0x1000000, 0x2000000, 0x4000000,  0x10000000,
                                      0x20000000, 0x40000000, 0x1};

}  // namespace

uint8_t *get_rm(const element *e)
{
    if (!e || !e->pmem || e->pmem->nregs < RM_CONTEXT_SIZE)
        return nullptr;
    return e->pmem->bank + RM_BLOCK;
}

bool RmIsT1E1(element *) { return dz_t1e1; }
int bitGet(element *, uint32_t, int32_t, uint32_t *value, int)
{
    *value = 0;
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t how = data[0];
    dz_t1e1 = how & 0x80;
    std::vector<uint8_t> frame(data + 1, data + size);
    slot rec{};
    element *e = &rec.me;
    snprintf(e->loc.text, sizeof e->loc.text, "1.3");
    // An empty vector's data() may be null: the dispatcher ignores it.
    rm_decode(e, dz_categories[how % std::size(dz_categories)], frame.data(), static_cast<int>(frame.size()));
    return 0;
}
