// libFuzzer target: arbitrary greet replies through rm_process_greet_msg,
// the way rm_xchg_message hands them over (len, then the options).
//
// Input: byte 0 picks a remote element (bit 0) and a room shorter than the
// reply (bit 1: the room is byte 1, capped at the reply); the rest is the
// reply, copied into a heap block of exactly the room, so any read past it
// is an ASan finding.  The boot text must always end by the byte after its field.
#include "sbtd/slots/rm/rm.h"

#include "libhearth/clock.h"
#include "sbtd/core/seams.h"
#include "sbtd/slots/rm/fuzz/rm_fuzz_pair.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// The transport links in; no frame is ever sent here.
int generic_i2c(element *, i2c_cmd *) { return -1; }
int con_open(element *, uint32_t) { return 0; }
void clock_sleep_ms(unsigned) {}
// The frame decoders have a fuzz target of their own.
void rm_decode(element *, uint32_t, const uint8_t *, int) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint8_t how = data[0];
    const uint8_t *reply = data + 2;
    size_t n = size - 2;
    size_t room = how & 0x02 ? (data[1] < n ? data[1] : n) : n;

    static rm_fuzz_pair pair;
    rm_fuzz_pair_reset(pair, nullptr, 0);
    element *e = how & 0x01 ? &pair.remote.me : &pair.local.me;
    // A boot text without a terminator of its own: only the zero after the
    // field, as the plug-in leaves it, may end it.
    uint8_t *rm = get_rm(e);
    memset(rm + RM_BOOT_TEXT, 'B', RM_BOOT_TEXT_SIZE);

    std::vector<uint8_t> copy(reply, reply + room);
    uint8_t *exact = room ? static_cast<uint8_t *>(malloc(room)) : nullptr;
    if (room)
        memcpy(exact, copy.data(), room);
    rm_process_greet_msg(e, exact, static_cast<int>(room));
    free(exact);
    if (strnlen(reinterpret_cast<const char *>(rm + RM_BOOT_TEXT), RM_BOOT_TEXT_SIZE + 1) > RM_BOOT_TEXT_SIZE)
        abort();
    return 0;
}
