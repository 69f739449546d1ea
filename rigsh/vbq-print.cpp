// Printers of the vbq group, apart from the bus so that the fuzz target
// can feed them alone.
#include "rigsh/vbq.h"

#include "libhearth/byteorder.h"

namespace {

constexpr uint8_t VBQ_FLAG_PROG = 0x01, VBQ_FLAG_ERR = 0x02;
constexpr uint32_t VBQ_DEBUG_CRC = 1u << 13;

}  // namespace

void vbq_print_records(FILE *out, const uint8_t *records, int count)
{
    for (int i = 0; i < count; i++) {
        const uint8_t *r = records + i * VBQ_RECORD_SIZE;
        // The mask drops the read flag in bit 7 of byte 1, leaving the 12-bit address. A record
        // for 0x04d holding 0x0019 prints as "[004d] 0x00 19   (25)".
        fprintf(out, "[%04x] 0x%02x %02x  ", (r[1] & 0x0F) << 8 | r[0], r[5], r[4]);
        fprintf(out, " (%u)\n", get_le(r + 4, 2));
    }
}

void vbq_print_format(FILE *out, const char *name, const uint8_t *block, int select, uint32_t debug)
{
    // The block stores the pairs interleaved: r by p prints left of the bar, s by q right of it.
    int p = get_be16(block), q = get_be16(block + 2), r = get_be16(block + 4), s = get_be16(block + 6);
    uint8_t flags = block[8];
    fprintf(out, "%s: ", name);
    // A pair of zeros becomes ten blanks, the width of a printed pair, which keeps the bar in its
    // column.
    if (r || p)
        fprintf(out, "%4dx%4d ", r, p);
    else
        fprintf(out, "          ");
    fprintf(out, "|");
    if (s || q)
        fprintf(out, " %4dx%4d", s, q);
    else
        fprintf(out, "          ");
    // prog and err come from the block's flag byte, crc from bit 13 of the debug word.
    fprintf(out, " prog[%d] err[%d] crc[%d] dbg[%d]=0x%08x\n", (flags & VBQ_FLAG_PROG) ? 1 : 0,
            (flags & VBQ_FLAG_ERR) ? 1 : 0, (debug & VBQ_DEBUG_CRC) ? 1 : 0, select, debug);
}
