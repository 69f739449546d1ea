// libFuzzer target: a configuration EEPROM image read back into the port
// records.  The first two bytes are the VID 0 entry, the rest the image.
// Nothing is written outside pmem, each list stays inside its record's
// field with a terminated text, and a saved record reads back as it was.
#include "sbtd/slots/switches/vx520_hbnqz.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint16_t vid0 = static_cast<uint16_t>(data[0] | data[1] << 8);
    uint8_t image[HBNQZ_EEP_IMAGE] = {};
    memcpy(image, data + 2, size - 2 < sizeof image ? size - 2 : sizeof image);

    constexpr size_t GUARD = 64;
    std::vector<uint8_t> mem(HBNQZ_PMEM_SIZE + GUARD, 0xA5);
    size_t rec = hbnqz_restore_access_image(mem.data(), image, vid0, "fuzz");
    for (size_t i = HBNQZ_PMEM_SIZE; i < mem.size(); i++)
        if (mem[i] != 0xA5)
            abort();
    if (rec == 0)
        return 0;
    if (rec != HBNQZ_EEP_REC && rec != HBNQZ_EEP_REC_OLD)
        abort();
    for (int32_t p = HBNQZ_PORT1; p <= HBNQZ_PORTS; p++) {
        const uint8_t *r = mem.data() + HBNQZ_REC_SIZE * (p - 1);
        size_t n = r[HBNQZ_REC_VID_LIST_LEN];
        if (n > rec - HBNQZ_EREC_LIST || memchr(r + HBNQZ_REC_VID_TEXT, 0, HBNQZ_REC_VID_TEXT_SIZE) == nullptr)
            abort();
        if (r[HBNQZ_REC_ACC_UNTAGGED] != HBNQZ_ACC_DENY_ALL && r[HBNQZ_REC_ACC_UNTAGGED] != HBNQZ_ACC_DENY_VLAN)
            abort();
        // What the driver would save again is what it read.
        uint8_t out[HBNQZ_EEP_REC];
        hbnqz_access_record(r, p, out);
        const uint8_t *in = image + rec * static_cast<size_t>(p - 1);
        if (out[HBNQZ_EREC_TAGGED] != in[HBNQZ_EREC_TAGGED] || out[HBNQZ_EREC_LEN] != n ||
            memcmp(out + HBNQZ_EREC_LIST, in + HBNQZ_EREC_LIST, n) != 0)
            abort();
    }
    return 0;
}
