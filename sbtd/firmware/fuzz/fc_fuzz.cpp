// libFuzzer target for what the Fibre Channel flash programming reads from
// the card: its id and straps, its status and error registers, and the two
// control areas.  A stand-in card answers the registers from the input's
// first bytes and every window read from the rest; the member is a fixed
// stand-in of 300 bytes; the clock is the manual one, so no wait sleeps.
#include "sbtd/firmware/loader-fc.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/firmware/rev-api.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t CARD = 0x22, WINDOW = 0x58;
constexpr size_t HEAD = 6;  // id, 195, 205, 206, 207, 210
constexpr int MEMBER_SIZE = 300;

const uint8_t *input;
size_t input_size;
size_t at;
int member_at;
bool reloaded;

uint8_t head(size_t i, uint8_t fallback)
{
    return i < input_size ? input[i] : fallback;
}

uint8_t next_byte(void)
{
    if (input_size <= HEAD)
        return 0xFF;
    return input[HEAD + at++ % (input_size - HEAD)];
}

}  // namespace

// Linked with the flash progress helper's file, which the card never reaches.
void init_row(uint32_t, void *, int) {}
int i2c_access(i2c_cmd *)
{
    __builtin_trap();
}

int i2c_read(uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    if (dev == WINDOW) {
        if (len < 1 || len > 256 || offset != 0)
            __builtin_trap();
        for (uint32_t i = 0; i < len; i++)
            data[i] = next_byte();
        return static_cast<int>(len);
    }
    if (dev != CARD || len != 1)
        __builtin_trap();
    switch (offset) {
    case 64:
        data[0] = reloaded ? 0xFE : head(0, 0xFD);
        break;
    case 195:
        data[0] = head(1, 0x40);
        break;
    case 205:
        data[0] = head(2, 0);
        break;
    case 206:
        data[0] = head(3, 0);
        break;
    case 207:
        data[0] = head(4, 0);
        break;
    case 210:
        data[0] = head(5, 0);
        break;
    default:
        data[0] = 0;
    }
    return 1;
}

int i2c_write(uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    if (dev == WINDOW ? (len < 1 || len > 256 || offset != 0) : (dev != CARD || len != 1))
        __builtin_trap();
    if (dev == CARD && offset == 207 && (data[0] & 0x20))
        reloaded = true;
    return static_cast<int>(len);
}

int rev_read(rev_file *, void *buffer, int length)
{
    int n = std::min(length, MEMBER_SIZE - member_at);
    memset(buffer, 0x3C, static_cast<size_t>(n));
    member_at += n;
    return n;
}

int rev_seek(rev_file *, int32_t offset, int)
{
    member_at = offset;
    return offset;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool clock_set = [] {
        struct timespec tod = {1700000000, 0}, mono = {1000, 0};
        clock_manual_start(&tod, &mono);
        return true;
    }();
    (void)clock_set;
    input = data;
    input_size = size;
    at = 0;
    member_at = 0;
    reloaded = false;
    static element e;
    e.id = 3;
    snprintf(e.loc.text, sizeof e.loc.text, "%s", "1.3");
    rev_file *member = reinterpret_cast<rev_file *>(&e);  // never looked into
    fc_prog(&e, member);
    return 0;
}
