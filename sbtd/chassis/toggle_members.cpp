/*
 * Walks the text once, building a port from the fourth to sixth digits of an item; at the ":" the
 * port sets its mask bit or goes to reject.
 */
#include "sbtd/chassis/toggle_members.h"

namespace {

constexpr int32_t MAX_LIMIT = TOGGLE_MEMBER_REGS * 8;

}  // namespace

void toggle_members_parse(const char *text, int32_t length, int32_t port_limit, uint8_t mask[TOGGLE_MEMBER_REGS],
                          void (*reject)(int32_t port, void *arg), void *arg)
{
    for (int i = 0; i < TOGGLE_MEMBER_REGS; i++)
        mask[i] = 0;
    // Keeps the mask index below within its five bytes.
    if (port_limit > MAX_LIMIT)
        port_limit = MAX_LIMIT;
    int k = 0;        // digits of the item so far
    int32_t port = 0;
    // Goes one step past the text, where a made-up ":" closes the last item.
    for (int32_t i = 0; i <= length; i++) {
        char ch = i < length && text ? text[i] : ':';
        if (ch >= '0' && ch <= '9') {
            int d = ch - '0';
            if (k == 3)
                port += 100 * d;
            else if (k == 4)
                port += 10 * d;
            else if (k == 5)
                port += d;
            if (k < 6)
                k++;
            continue;
        }
        if (ch != ':')
            continue;
        if (port > port_limit) {
            if (reject)
                reject(port, arg);
        } else if (port >= 1) {
            // 101017 gives port 17: byte 2, bit 0.
            mask[(port - 1) / 8] = static_cast<uint8_t>(mask[(port - 1) / 8] | (1u << ((port - 1) % 8)));
        }
        k = 0;
        port = 0;
    }
}
