// libFuzzer target: the SFP ID-area dump over any 128-byte image.  The image
// sits in a buffer of exactly its size, so any read past it is a finding.
//
// Input: the image (cut to 128 bytes, padded with 0xFF).
#include "rigsh/sfp-prog.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto image = std::make_unique<uint8_t[]>(SFP_IMAGE_SIZE);
    memset(image.get(), 0xFF, SFP_IMAGE_SIZE);
    memcpy(image.get(), data, size < SFP_IMAGE_SIZE ? size : SFP_IMAGE_SIZE);
    print_sfp_eeprom(image.get(), 1);
    return 0;
}
