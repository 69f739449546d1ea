// libFuzzer target for what the s3an loader reads from a module: the flash
// status byte, the loader's registers and the flash pages (metadata pages
// and the control page).  A stand-in bus answers the loader's registers
// from the input's first bytes and every window read from the rest, so the
// geometry, the bank rows and the active slot are all built from it.
#include "sbtd/firmware/s3an-flash.h"

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"

#include <cstring>

namespace {

constexpr int32_t REG_CAPS = 3, REG_STATUS = 149, REG_CONTROL = 155, REG_VALID = 156, REG_FLASH_STATUS = 157;
constexpr size_t REGS_IN = 4;  // caps, loader status, control, flash status

const uint8_t *input;
size_t input_size;
size_t at;  // next window byte

uint8_t next_byte(void)
{
    if (input_size <= REGS_IN)
        return 0xFF;
    uint8_t b = input[REGS_IN + at % (input_size - REGS_IN)];
    at++;
    return b;
}

}  // namespace

void init_row(uint32_t, void *row, int)
{
    memset(row, 0, sizeof(nv_bank_info));
}

int i2c_read(uint32_t, int32_t offset, uint8_t *data, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++) {
        switch (offset + static_cast<int32_t>(i)) {
        case REG_CAPS:
            data[i] = input_size > 0 ? input[0] : 0;
            break;
        case REG_STATUS:
            data[i] = input_size > 1 ? input[1] : 0;
            break;
        case REG_CONTROL:  // never busy, so the wait ends at once
            data[i] = input_size > 2 ? input[2] & 0x06 : 0;
            break;
        case REG_VALID:
            data[i] = 0x03;
            break;
        case REG_FLASH_STATUS:
            data[i] = input_size > 3 ? input[3] : 0x24;
            break;
        default:
            data[i] = 0;
        }
    }
    return static_cast<int>(len);
}

int i2c_write(uint32_t, int32_t, uint8_t *, uint32_t len)
{
    return static_cast<int>(len);
}

int i2c_access(i2c_cmd *cmd)
{
    if (cmd->len > 256)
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
    s3an_loader s = {};
    sbuf text;
    s3an_status(&s, &text);
    sbfree(&text);
    if (s3an_read_status(&s, &s.flash_info) != 0)
        return 0;
    for (int i = 0; i < s.flash_info.num_images; i++) {
        nv_bank_info row;
        memset(&row, 0x5A, sizeof row);
        s3an_read_image_info(&s, i, &row);
        if (strnlen(row.Version, sizeof row.Version) == sizeof row.Version ||
            strnlen(row.Descr, sizeof row.Descr) == sizeof row.Descr)
            __builtin_trap();
    }
    // The offset a control page names is not checked against the flash: no
    // bank matches one outside it.
    if (s3an_read_active(&s) < -1)
        __builtin_trap();
    return 0;
}
