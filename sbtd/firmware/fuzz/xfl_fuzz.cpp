// libFuzzer target for what the xfl loaders read from outside: the flash's
// control byte and bank metadata record (served through a stand-in of the
// serial loader's register window) and an image member of a package
// (served by a stand-in of the package reader), through both loaders.
// Input: the control byte, the 64-byte metadata record, then the image.
#include "sbtd/firmware/xfl.h"

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"
#include "sbtd/firmware/rev-api.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t WINDOW = 128;
constexpr int32_t REG_ID = 11;
constexpr int32_t REG_ID2 = 64;
constexpr int32_t REG_ID3 = 65;

uint8_t loader_id;                  // what register 11 answers
const uint8_t *flash;               // bytes the window serves, in order
size_t flash_left;
const uint8_t *image;
size_t image_left;
rev_file member;

uint8_t reversed(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if (b & (1 << i))
            r = static_cast<uint8_t>(r | 0x80 >> i);
    return r;
}

}  // namespace

int i2c_read(uint32_t, int32_t offset, uint8_t *data, uint32_t len)
{
    if (offset < 0 || len == 0 || len > 256)
        abort();
    for (uint32_t i = 0; i < len; i++) {
        int32_t reg = offset + static_cast<int32_t>(i);
        if (reg >= WINDOW) {
            data[i] = flash_left ? *flash++ : 0xFF;
            flash_left -= flash_left ? 1 : 0;
        } else {
            data[i] = reg == REG_ID ? loader_id : reg == REG_ID2 || reg == REG_ID3 ? 0xFD : 0;
        }
    }
    return static_cast<int>(len);
}

int i2c_write(uint32_t, int32_t offset, uint8_t *, uint32_t len)
{
    if (offset < 0 || len == 0 || len > 256)
        abort();
    return static_cast<int>(len);
}

rev_file *rev_open(const char *, const char *)
{
    return &member;
}

int rev_read(rev_file *, void *buffer, int length)
{
    size_t n = static_cast<size_t>(length) < image_left ? static_cast<size_t>(length) : image_left;
    memcpy(buffer, image, n);
    image += n;
    image_left -= n;
    return static_cast<int>(n);
}

int rev_close(rev_file *)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + XFL_META_SIZE)
        return 0;
    uint8_t selector = data[0];
    // An exact-size heap copy, so that a read past the record is caught.
    std::vector<uint8_t> record(data + 1, data + 1 + XFL_META_SIZE);

    xfl_loc serial = {};
    serial.reg_addr = XFL_SLOT_ADDR;
    loader_id = 0x02;
    if (xf_l_detect_loader(&serial) != 0)
        abort();
    flash = record.data();
    flash_left = record.size();
    nv_bank_info row;
    if (read_metadata(&serial, &row, 2) == 0) {
        if (!memchr(row.Descr, 0, sizeof row.Descr) || !memchr(row.Version, 0, sizeof row.Version))
            abort();
        uint8_t again[XFL_META_SIZE];
        row.Bank = 2;
        if (xf_l_build_metadata(&row, again) < 0)
            abort();
    }
    xf_l_get_primary_loc(&serial, selector);
    if (sl_banks_from_selector(&serial, selector) &&
        (serial.bank1_sector < 2 || serial.bank2_sector <= serial.bank1_sector ||
         serial.bank2_sector + serial.image_sectors > serial.sectors))
        abort();

    xfl_loc parallel = {};
    parallel.reg_addr = XFL_CHASSIS_ADDR;
    loader_id = 0xFD;
    if (xf_l_detect_loader(&parallel) != 0)
        abort();
    for (xfl_loc *x : {&parallel, &serial}) {
        image = data + 1 + XFL_META_SIZE;
        image_left = size - 1 - XFL_META_SIZE;
        xfl_region r = {};
        if (alloc_data_fill_region_file(x, &r, "package") != 0) {
            if (r.data)
                abort();
            continue;
        }
        size_t n = size - 1 - XFL_META_SIZE;
        if (n < 1 || n > x->image_bytes - 2 || static_cast<size_t>(r.in - r.data) != n + 1)
            abort();
        const uint8_t *src = data + 1 + XFL_META_SIZE;
        bool same = memcmp(r.data, src, n) == 0;
        bool swapped = true;
        for (size_t i = 0; i < n && swapped; i++)
            swapped = r.data[i] == reversed(src[i]);
        if (!same && !swapped)
            abort();
        xf_l_free_data(&r);
    }
    return 0;
}
