// libFuzzer target for what the xfl loaders read from outside: the flash's
// control byte and bank metadata record (served through a stand-in of the
// serial loader's register window), an image member of a package (served
// by a stand-in of the package reader), and the status, error and flash
// read-back registers, with bus transfers that fail, through both loaders.
// Input: the control byte, the 64-byte metadata record, a count n and n
// bytes whose bits fail the scripted transfers in order, a 2-byte count m
// and m bytes the scripted register and window reads answer in order, the
// read-back length byte, then the image.  Once the answers run out the
// loader is idle and sound, so every wait ends; the clock is the manual one.
#include "sbtd/firmware/xfl.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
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

constexpr int32_t REG_CTRL = 195;
constexpr uint8_t CTRL_DATA_READY = 0x10;

uint8_t loader_id;                  // what register 11 answers
const uint8_t *flash;               // bytes the window serves, in order
size_t flash_left;
const uint8_t *image;
size_t image_left;
rev_file member;

// The scripted part: transfers fail by the fault bits and reads answer from
// the answer bytes.
bool scripted;
const uint8_t *faults;
size_t fault_bits;
size_t transfer;
const uint8_t *answers;
size_t answers_left;

bool fails(void)
{
    size_t k = transfer++;
    return scripted && k < fault_bits && (faults[k / 8] & (1u << (k % 8)));
}

bool next_answer(uint8_t *b)
{
    if (!scripted || answers_left == 0)
        return false;
    *b = *answers++;
    answers_left--;
    return true;
}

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
    if (fails())
        return -1;
    for (uint32_t i = 0; i < len; i++) {
        int32_t reg = offset + static_cast<int32_t>(i);
        if (next_answer(&data[i]))
            continue;
        if (scripted && reg == REG_CTRL) {
            data[i] = CTRL_DATA_READY;
        } else if (reg >= WINDOW) {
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
    if (fails())
        return -1;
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

namespace {

// The scripted part of the input: fault bits, answers, the read-back
// length; false when the input ends inside it.
bool take_script(const uint8_t *&p, const uint8_t *end, uint32_t *readback)
{
    if (end - p < 1 || end - p < 1 + p[0])
        return false;
    faults = p + 1;
    fault_bits = size_t{p[0]} * 8;
    p += 1 + p[0];
    if (end - p < 2)
        return false;
    size_t m = size_t{p[0]} << 8 | p[1];
    p += 2;
    if (static_cast<size_t>(end - p) < m + 1)
        return false;
    answers = p;
    answers_left = m;
    p += m;
    *readback = 1 + 3u * *p++;  // up to three pages, so that reads cross them
    return true;
}

// The status, error and busy readers and the flash read-back of one loader.
void scripted_reads(xfl_loc *x, uint32_t readback)
{
    x->ops.check_status(x, 1, 1);
    xf_l_wait_for_flash(x, 1, "fuzz");
    xfl_region r = {};
    xfl_region_at(&r, 1, 0, 0);
    alloc_data_fill_region_one(&r, readback);
    if (x->ops.read_region(x, &r) == 0 && r.in != r.data + r.size)
        abort();
    if (r.in < r.data || r.in > r.data + r.size)
        abort();
    xf_l_free_data(&r);
    x->ops.check_status(x, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool clock_set = [] {
        struct timespec tod = {1700000000, 0}, mono = {1000, 0};
        clock_manual_start(&tod, &mono);
        return true;
    }();
    (void)clock_set;
    if (size < 1 + XFL_META_SIZE)
        return 0;
    uint8_t selector = data[0];
    // An exact-size heap copy, so that a read past the record is caught.
    std::vector<uint8_t> record(data + 1, data + 1 + XFL_META_SIZE);
    const uint8_t *p = data + 1 + XFL_META_SIZE, *end = data + size;
    uint32_t readback = 0;
    if (!take_script(p, end, &readback))
        return 0;
    scripted = false;
    transfer = 0;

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
    size_t image_size = static_cast<size_t>(end - p);
    for (xfl_loc *x : {&parallel, &serial}) {
        image = p;
        image_left = image_size;
        xfl_region r = {};
        if (alloc_data_fill_region_file(x, &r, "package") != 0) {
            if (r.data)
                abort();
            continue;
        }
        size_t n = image_size;
        if (n < 1 || n > x->image_bytes - 2 || static_cast<size_t>(r.in - r.data) != n + 1)
            abort();
        bool same = memcmp(r.data, p, n) == 0;
        bool swapped = true;
        for (size_t i = 0; i < n && swapped; i++)
            swapped = r.data[i] == reversed(p[i]);
        if (!same && !swapped)
            abort();
        xf_l_free_data(&r);
    }

    scripted = true;
    flash_left = 0;
    scripted_reads(&parallel, readback);
    scripted_reads(&serial, readback);
    scripted = false;
    return 0;
}
