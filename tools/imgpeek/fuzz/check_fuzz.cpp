// Fuzz target: the image check on any bytes, quietly.
#include "tools/imgpeek/imgpeek.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] { return freopen("/dev/null", "w", stderr) != nullptr; }();
    (void)quiet;
    // A copy of exactly `size` bytes, so that any read past them is caught.
    auto *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (size)
        memcpy(copy, data, size);
    imgpeek_settings s = {.progname = "imgpeek", .verbose = 1, .image = -1, .test = true, .del = false,
                          .name = false};
    check_image(&s, copy, size);
    free(copy);
    return 0;
}
