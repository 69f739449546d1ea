// libFuzzer target: arbitrary status images and configuration items
// through every status printer.  The image is a heap block of exactly the
// context's size, so that a read past it is an ASan finding; the input is
// repeated over it.  What the printers take from elsewhere (the context
// lookup, the bit table, the T1/E1 role) is stood in for here, answering
// from the input.
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/rm/rm_print.h"

#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const uint8_t *fz_data;
size_t fz_size;
bool fz_t1e1;

uint8_t fz_byte(size_t i) { return fz_size ? fz_data[i % fz_size] : 0; }

void fz_fill(std::vector<uint8_t> &image)
{
    for (size_t i = 0; i < image.size(); i++)
        image[i] = fz_byte(i);
}

}  // namespace

uint8_t *get_rm(const element *e)
{
    if (!e || !e->pmem || e->pmem->nregs < RM_CONTEXT_SIZE)
        return nullptr;
    return e->pmem->bank + RM_BLOCK;
}

int bitGet(element *, uint32_t func, int32_t, uint32_t *value, int)
{
    uint8_t b = fz_byte(func);
    if (b & 0x80)
        return -1;
    *value = b & 0x0F;
    return 0;
}

bool RmIsT1E1(element *) { return fz_t1e1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    fz_t1e1 = data[0] & 0x08;
    int port = static_cast<int8_t>(data[1]);
    fz_data = data + 2;
    fz_size = size - 2;

    slot rec{};
    element *e = &rec.me;
    std::vector<uint8_t> context(static_cast<size_t>(rm_context_size(RM_IMG_PORTS)));
    fz_fill(context);
    Regs regs{context.data(), static_cast<int32_t>(context.size()), 8, nullptr, 1};
    e->pmem = &regs;
    e->flags = ELEM_STATE_IN_PMEM;

    sbuf out;
    rm_print_gen_status(e, &out);
    rm_print_loc_rem_status(e, &out);
    rm_print_if_status(context.data() + rm_if_status_at(1 + (port & 0xFF) % RM_IMG_PORTS), &out);
    rm_print_oam_stats(context.data() + RM_IMG_OAM_STATS, &out);
    rm_print_oam_config(context.data() + RM_IMG_OAM_CONFIG, &out);
    rm_print_slot_tlv(e, &out);
    rm_print_port_tlv(e, port, &out);
    rm_print_port_tlv(e, port * 1000, &out);
    sbfree(&out);
    e->pmem = nullptr;
    return 0;
}
