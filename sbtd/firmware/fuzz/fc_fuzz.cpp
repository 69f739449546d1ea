// libFuzzer target for what the Fibre Channel flash programming reads from
// the card: its id and straps, its status, busy and error registers, and the
// two control areas, with transfers that fail.  Input: a count n, n bytes
// whose bits fail the bus transfers in order (a set bit fails that one),
// then the bytes that the register reads and window reads answer, in order.
// Once those run out the stand-in card is idle and sound, so every wait
// ends.  The member is a fixed stand-in of 300 bytes; the clock is the
// manual one, so no wait sleeps.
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
constexpr int MEMBER_SIZE = 300;

const uint8_t *faults;
size_t fault_bits;
size_t transfer;
const uint8_t *answers;
size_t answers_left;
int member_at;
bool reloaded;

// Whether the next transfer fails.
bool fails(void)
{
    size_t k = transfer++;
    return k < fault_bits && (faults[k / 8] & (1u << (k % 8)));
}

bool next_answer(uint8_t *b)
{
    if (answers_left == 0)
        return false;
    *b = *answers++;
    answers_left--;
    return true;
}

// An idle, sound card in its loader; the main FPGA after a reload.
uint8_t idle_value(int32_t offset)
{
    switch (offset) {
    case 64:
        return reloaded ? 0xFE : 0xFD;
    case 195:
        return 0x40;  // read ready, no write busy
    default:
        return 0;
    }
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
    if (dev == WINDOW ? (len < 1 || len > 256 || offset != 0) : (dev != CARD || len != 1))
        __builtin_trap();
    if (fails())
        return -1;
    for (uint32_t i = 0; i < len; i++)
        if (!next_answer(&data[i]))
            data[i] = dev == WINDOW ? 0xFF : idle_value(offset);
    return static_cast<int>(len);
}

int i2c_write(uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    if (dev == WINDOW ? (len < 1 || len > 256 || offset != 0) : (dev != CARD || len != 1))
        __builtin_trap();
    if (fails())
        return -1;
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
    size_t n = size ? std::min<size_t>(data[0], size - 1) : 0;
    faults = data + 1;
    fault_bits = n * 8;
    transfer = 0;
    answers = size ? data + 1 + n : data;
    answers_left = size ? size - 1 - n : 0;
    member_at = 0;
    reloaded = false;
    static element e;
    e.id = 3;
    snprintf(e.loc.text, sizeof e.loc.text, "%s", "1.3");
    rev_file *member = reinterpret_cast<rev_file *>(&e);  // never looked into
    fc_prog(&e, member);
    return 0;
}
