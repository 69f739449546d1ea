// Fuzz target: the reservation text on any bytes.
#include "tools/fitmove/fitmove.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    fitmove_settings s = fitmove_defaults("fitmove");
    if (fitmove_parse_reservation(text.c_str(), &s) == 0 && s.reserve_bytes == 0 && s.reserve_percent < 0)
        __builtin_trap();  // no text gives a negative share
    return 0;
}
