// libFuzzer target: the slot loader access layer against a loader whose every
// answer comes from the input (register reads, page window reads, the ID
// EEPROM), and against typed flash addresses.  Whatever the module answers,
// a command ends (abandoned or not), never indexes past the geometry tables,
// and leaves a geometry it can use.
#include "rigsh/xfl-access.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const uint8_t *xfl_in = nullptr;
size_t xfl_left = 0;
int64_t xfl_now = 0;

}  // namespace

// The bus: reads take the next input bytes (a short read at the end), writes
// succeed while input is left.
int i2c_read(uint32_t, int32_t, uint8_t *data, uint32_t len)
{
    if (xfl_left == 0)
        return -1;
    uint32_t n = len < xfl_left ? len : static_cast<uint32_t>(xfl_left);
    memcpy(data, xfl_in, n);
    xfl_in += n;
    xfl_left -= n;
    return static_cast<int>(n);
}

int i2c_write(uint32_t, int32_t, uint8_t *, uint32_t len)
{
    return xfl_left == 0 ? -1 : static_cast<int>(len);
}

// Every look at the clock moves it on, so that waits end.
int64_t clock_monotonic_ms(void)
{
    return xfl_now += 97;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    xfl_in = data + 1;
    xfl_left = size - 1;
    xfl_slot s;
    if (xfl_slot_init(&s, data[0] % 17) != 0)
        abort();
    switch (data[0] / 17 % 5) {
    case 0:
        xfl_command([&] { return detect_loader(&s); });
        break;
    case 1:
        xfl_command([&] {
            if (detect_flash(&s, 1) != 0)
                return -1;
            fc_control_area a;
            if (read_control_area(&s, &a) == 0)
                print_control_area(&a);
            return 0;
        });
        break;
    case 2:
        xfl_command([&] { return check_status(&s, 1, 1); });
        break;
    case 3: {
        std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        flash_region r;
        parse_flash_address(text.c_str(), &r);
        break;
    }
    default:
        xfl_command([&] {
            detect_flash(&s, 0);
            flash_region r;
            if (alloc_increment_data(&r, 300) != 0)
                return -1;
            r.sector = 1;
            if (write_region(&s, &r) != 0)
                return -1;
            return pem_read(&s, &r);
        });
        break;
    }
    if (s.num_regions > 4 || s.max_sectors > 4 * 255)
        abort();
    return 0;
}
