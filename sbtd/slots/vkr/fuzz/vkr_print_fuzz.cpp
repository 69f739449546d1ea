// libFuzzer target: arbitrary state records of the 10G service modules
// through their status printers.  The record is a heap block of exactly its
// size, so that a read past it is an ASan finding; the input is repeated
// over it.  What the printers take from elsewhere (the board id, the LED
// getters) is stood in for here, answering from the input.
#include "sbtd/slots/vkr/vkr_print.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include "libhearth/hearth.h"
#include "sbtd/core/slot_ops.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int32_t fz_idc;

}  // namespace

int32_t element_idc(const element *) { return fz_idc; }

int default_slot_get_led_description(element *, int led, char *buf, int size)
{
    snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
    return 0;
}
void default_slot_get_led_color(element *, int, int32_t *colour) { *colour = 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    constexpr int32_t idcs[] = {595, 626, 100626, 200626, 545};
    fz_idc = idcs[data[0] % 5];
    int port = static_cast<int8_t>(data[1]);
    const uint8_t *fill = data + 2;
    size_t fill_size = size - 2;

    slot rec{};
    element *e = &rec.me;
    std::vector<uint8_t> record(VKR_STATE_SIZE);
    for (size_t i = 0; i < record.size(); i++)
        record[i] = fill_size ? fill[i % fill_size] : 0;
    Regs regs{record.data(), static_cast<int32_t>(record.size()), 8, nullptr, 1};
    e->pmem = &regs;
    e->flags = ELEM_STATE_IN_PMEM;

    sbuf out;
    vkr_print_slot(e, &out);
    vkr_print_port(e, port, &out);
    sbfree(&out);
    e->pmem = nullptr;
    return 0;
}
