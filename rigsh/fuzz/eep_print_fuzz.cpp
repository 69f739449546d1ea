// libFuzzer target: the identification EEPROM print over any 256-byte image.
// The image sits in a buffer of exactly its size, so any read past it is a
// finding; the print must not stop or crash whatever the counts say.
//
// Input: one byte whose bit 0 forces board id 521 (the passive-module
// layout), then the image (cut to 256 bytes, padded with 0xFF).
#include "rigsh/eep-prog.h"
#include "rigsh/zbt.h"

#include "libbuslink/buslink.h"

#include <cstdint>
#include <cstring>
#include <memory>

// What zbt.cpp, which holds the board-id reading, needs beside it.
uint32_t i2c_target = TARGET_BACKPLANE;
void clock_sleep_us(unsigned) {}
int i2c_access(i2c_cmd *)
{
    return -1;
}
eep_prog_state zbt_eep_prog;
void eep_prog_dialogue(eep_prog_state *) {}
int i2c_direct_access(i2c_cmd *, void *) { return -1; }
int i2c_proxy_access(i2c_cmd *, void *) { return -1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    auto image = std::make_unique<uint8_t[]>(EEP_PROG_IMAGE_SIZE);
    memset(image.get(), 0xFF, EEP_PROG_IMAGE_SIZE);
    size_t n = size - 1 < EEP_PROG_IMAGE_SIZE ? size - 1 : EEP_PROG_IMAGE_SIZE;
    memcpy(image.get(), data + 1, n);
    if (data[0] & 1) {
        image[EEP_BYTE_IDC_LOW] = 521 & 0xFF;
        image[EEP_BYTE_IDC_HIGH] = static_cast<uint8_t>((image[EEP_BYTE_IDC_HIGH] & EEP_COLOR_BIT) | 521 >> 8);
    }
    eep_print_info(data[0] >> 1 & 0x1F, image.get());
    sbt_print_ext_eep(1, image.get());
    return 0;
}
