// libFuzzer target: any description text builds an image inside its 256
// bytes, and any 256 bytes have their checksum checked inside them.
#include "sbtd/firmware/passive-eeprom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> eep(PASSIVE_EEP_SIZE, 0);
    std::vector<char> text(data, data + size);
    FILE *f = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "r");
    if (f) {
        int rc = passive_build_eep(f, eep.data());
        fclose(f);
        if (rc == 0 && passive_get_checksum(eep.data(), nullptr, nullptr) < 0)
            abort();  // a built image always passes its own check
    }

    std::vector<uint8_t> raw(data, data + (size < PASSIVE_EEP_SIZE ? size : PASSIVE_EEP_SIZE));
    raw.resize(PASSIVE_EEP_SIZE, 0);
    uint16_t stored, sum;
    passive_get_checksum(raw.data(), &stored, &sum);
    return 0;
}
