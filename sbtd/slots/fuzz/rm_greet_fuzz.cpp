// libFuzzer target: arbitrary greet replies through rm_process_greet_msg,
// the way rm_xchg_message hands them over (len, then the options).
//
// Input: byte 0 picks a remote element (bit 0) and a room shorter than the
// reply (bit 1: the room is byte 1, capped at the reply); the rest is the
// reply, copied into a heap block of exactly the room, so any read past it
// is an ASan finding.  The boot text must always end by the byte after its field.
#include "sbtd/slots/rm.h"

#include "libhearth/clock.h"
#include "sbtd/core/seams.h"

#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

// The transport links in; no frame is ever sent here.
int generic_i2c(element *, i2c_cmd *) { return -1; }
int con_open(element *, uint32_t) { return 0; }
void clock_sleep_ms(unsigned) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint8_t how = data[0];
    const uint8_t *reply = data + 2;
    size_t n = size - 2;
    size_t room = how & 0x02 ? (data[1] < n ? data[1] : n) : n;

    static uint8_t local_mem[RM_CONTEXT_SIZE], remote_mem[RM_CONTEXT_SIZE];
    static Regs local_regs, remote_regs;
    static slot local, remote;
    memset(local_mem, 0, sizeof local_mem);
    memset(remote_mem, 0, sizeof remote_mem);
    for (auto [rec, regs, mem, is_remote] : {std::tuple{&local, &local_regs, local_mem, 0},
                                             std::tuple{&remote, &remote_regs, remote_mem, 1}}) {
        regs->bank = mem;
        regs->nregs = RM_CONTEXT_SIZE;
        regs->width = 8;
        element *x = &rec->me;
        x->type = ELEMENT_SLOT;
        x->parent = x;
        x->id = 5;
        x->loc.remote = is_remote;
        x->remote_parent = is_remote ? &local.me : nullptr;
        x->pmem = regs;
        x->flags = ELEM_STATE_IN_PMEM;
    }
    element *e = how & 0x01 ? &remote.me : &local.me;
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
