// A libFuzzer target for the member list of a link-toggle group: the first
// byte picks the card's port limit, the rest is the user's text.
#include "sbtd/chassis/toggle_members.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void rejected(int32_t port, void *arg)
{
    if (port <= *static_cast<int32_t *>(arg) || port > 999)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int32_t limit = data[0] % 41;
    uint8_t mask[TOGGLE_MEMBER_REGS];
    toggle_members_parse(reinterpret_cast<const char *>(data + 1), static_cast<int32_t>(size - 1), limit, mask,
                         rejected, &limit);
    for (int32_t p = limit + 1; p <= TOGGLE_MEMBER_REGS * 8; p++)
        if (mask[(p - 1) / 8] & (1u << ((p - 1) % 8)))
            abort();
    return 0;
}
