// libFuzzer target: any file handed to the image readers (.mcs, .bit and
// the boot image header) gives an image or an error, never a crash.
//
// Input: reader selector, then the file.
#include "libhearth/fpgaimg.h"
#include "libhearth/hearth.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

enum Reader : uint8_t {
    READ_MCS,
    READ_BIT,
    READ_BOOT_HEADER,
    READERS,
};

void read_mcs(const char *path)
{
    uint32_t length = 0;
    uint8_t *bytes = nullptr;
    char *err = mcs_read(path, &length, &bytes);
    if (err) {
        free(err);
        return;
    }
    if (!bytes)
        abort();  // an image is always handed over, empty or not
    for (uint32_t i = 0; i < length; i++)
        (void)bit_swap(bytes[i]);
    free(bytes);
}

void read_bit(const char *path)
{
    bit_file *bf = bit_open(path);
    if (!bf)
        return;
    for (const char *field : {bit_get_file(bf), bit_get_part(bf), bit_get_date(bf), bit_get_time(bf)})
        (void)strlen(field);
    uint8_t buf[512];
    uint32_t left = bit_get_length(bf);
    while (left > 0) {
        ssize_t n = bit_read(bf, buf, left < sizeof buf ? left : sizeof buf);
        if (n <= 0)
            abort();  // the opener checked that the data is all there
        left -= static_cast<uint32_t>(n);
    }
    if (bit_reset(bf) != 0)
        abort();
    bit_close(bf);
}

void read_boot_header(const char *path)
{
    uimage_header h;
    if (uimage_get_header(path, &h) == 0 && h.magic != UIMAGE_MAGIC)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int fd = memfd_create("image", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        abort();
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    switch (data[0] % READERS) {
    case READ_MCS:
        read_mcs(path);
        break;
    case READ_BIT:
        read_bit(path);
        break;
    case READ_BOOT_HEADER:
        read_boot_header(path);
        break;
    }
    close(fd);
    return 0;
}
