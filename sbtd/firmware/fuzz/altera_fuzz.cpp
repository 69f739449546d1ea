// libFuzzer target for what the serial-configuration-flash loader reads
// from a module: the control page offset, the FAT and control pages and
// the image areas' ends.  A stand-in bus answers the loader's registers
// (flash type 8, never busy, every page sum good) and every window read
// from the input, so the cache check, the active image, a swap and the
// bank rows all run on it.
#include "sbtd/firmware/altera-flash.h"

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t REG_FLASH_TYPE = 129, REG_CONTROL = 139, REG_PAGE_SUM = 140, REG_PAGE_OK = 141,
                  REG_CONTROL_OFFSET = 188;
constexpr size_t HEAD = 4;  // the control page offset

const uint8_t *input;
size_t input_size;
size_t at;
uint8_t page_sum;

uint8_t next_byte(void)
{
    if (input_size <= HEAD)
        return 0xFF;
    return input[HEAD + at++ % (input_size - HEAD)];
}

}  // namespace

void init_row(uint32_t, void *row, int)
{
    memset(row, 0, sizeof(nv_bank_info));
}

int i2c_read(uint32_t, int32_t offset, uint8_t *data, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++) {
        int32_t reg = offset + static_cast<int32_t>(i);
        if (reg == REG_FLASH_TYPE)
            data[i] = 8;
        else if (reg == REG_CONTROL)
            data[i] = 0;
        else if (reg == REG_PAGE_OK)
            data[i] = 1;
        else if (reg == REG_PAGE_SUM)
            data[i] = page_sum;
        else if (reg >= REG_CONTROL_OFFSET && reg < REG_CONTROL_OFFSET + 4)
            data[i] = input_size > static_cast<size_t>(reg - REG_CONTROL_OFFSET) ? input[reg - REG_CONTROL_OFFSET] : 0;
        else
            data[i] = 0;
    }
    return static_cast<int>(len);
}

int i2c_write(uint32_t, int32_t offset, uint8_t *data, uint32_t len)
{
    if (offset == REG_PAGE_SUM && len == 1)
        page_sum = data[0];
    return static_cast<int>(len);
}

int i2c_access(i2c_cmd *cmd)
{
    if (cmd->len < 1 || cmd->len > 256)
        __builtin_trap();
    if (!(cmd->flags & I2C_F_WRITE))
        for (uint32_t i = 0; i < cmd->len; i++)
            cmd->data[i] = next_byte();
    return static_cast<int>(cmd->len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input = data;
    input_size = size;
    at = 0;
    altera_loader s = {};
    if (altera_get_flash_info(&s, &s.flash_info) != 0)
        return 0;
    s.active = altera_get_active(&s);
    if (s.active < -1 || s.active >= ALTERA_IMAGES)
        __builtin_trap();
    for (int i = 1; i < ALTERA_IMAGES; i++) {
        int32_t offset = altera_image_offset(&s, i);
        int32_t n = altera_image_size(&s, i);
        if (n >= 0 && (n >= s.flash_info.max_image_size || offset >= s.flash_info.fat_sector * s.flash_info.sector_size))
            __builtin_trap();
        nv_bank_info row;
        init_row(0, &row, 0);  // as the kind reads its banks
        uint8_t sum;
        altera_read_image_info(&s, i, &row, &sum);
        if (strnlen(row.Version, sizeof row.Version) == sizeof row.Version)
            __builtin_trap();
    }
    altera_swap(&s);
    free(s.flash_info.cache);
    return 0;
}
