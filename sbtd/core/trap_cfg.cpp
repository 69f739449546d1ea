// Default trap selections.  The lists of default trap ids per element type
// come with the trap builders; until then they are empty.
#include "sbtd/core/trap_cfg.h"

#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"
#include "sbtd/core/element.h"

#include <span>

namespace {

struct default_traps {
    uint32_t type;
    std::span<const uint16_t> ids;
};

constexpr default_traps DEFAULT_TRAPS[] = {
    {TABLE_SYS, {}},
    {ELEMENT_CHASSIS, {}},
    {ELEMENT_SLOT, {}},
    {ELEMENT_PORT, {}},
};

}  // namespace

void init_trap_ids(MIB_OctetString *os, const uint16_t *ids, int n)
{
    for (int i = 0; i < n; i++) {
        // Id 17 falls in byte 2 and gets the mask 0x80 >> 1 = 0x40. With a max_len of 4, ids 0 to
        // 31 fit and 32 is refused, since its byte index is 4.
        uint32_t byte = ids[i] / 8;
        if (byte >= os->max_len) {
            sbmlog(3, nullptr, "Confused! ID %d > MAX_LEN %d\n", static_cast<int>(ids[i]),
                   static_cast<int>(os->max_len));
            sbmlog(3, nullptr, "Broken trap configuration\n");
            btrace(mlog_btrace_cb, nullptr);
            continue;
        }
        // OR keeps bits that are already set, so repeated ids do no harm and several calls add up.
        os->data[byte] |= static_cast<uint8_t>(0x80u >> (ids[i] % 8));
        // The used length only grows; a low id after a high one must not cut off the higher byte.
        if (os->cur_len < byte + 1)
            os->cur_len = byte + 1;
    }
}

void init_trap_cfg(uint32_t type, MIB_OctetString *os)
{
    // An empty id list passes n = 0, which leaves the string untouched.
    for (const default_traps &d : DEFAULT_TRAPS)
        if (d.type == type)
            init_trap_ids(os, d.ids.data(), static_cast<int>(d.ids.size()));
}
