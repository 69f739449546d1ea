// libFuzzer target: the passive plug-in's reading of an identification
// EEPROM.  The first byte is the physical slot, the next 256 the image; the
// checks and the port selection of every position stay inside the image.
#include "sbtd/slots/optical/vx520_passive_layout.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int32_t slot = data[0];
    // A heap copy of exactly the image's size, so that a read past it is found.
    std::vector<uint8_t> eep(data + 1, data + (size - 1 < PASSIVE_EEP_SIZE ? size : PASSIVE_EEP_SIZE + 1));
    eep.resize(PASSIVE_EEP_SIZE, 0);
    eep.shrink_to_fit();
    unsigned n = 0;
    int rc = passive_layout_check(eep.data(), slot, "1.1", &n);
    if (rc == 0 && (n < 1 || n > PASSIVE_MAX_SLOTS || static_cast<int32_t>(n) > slot))
        abort();
    std::vector<uint8_t> out(PASSIVE_ENTRIES_BYTES);
    for (unsigned k = 0; k <= PASSIVE_MAX_SLOTS + 1; k++) {
        int ports = passive_select_ports(eep.data(), k, out.data(), "VX520-GEN-PASV", "<unknown>", "1.1");
        if (ports < 0 || static_cast<size_t>(ports) > PASSIVE_ENTRIES_MAX)
            abort();
        for (int p = 0; p < ports; p++)
            if (passive_entry_position(out.data() + PASSIVE_PORT_ENTRY * static_cast<size_t>(p)) != k)
                abort();
        passive_slot_type(eep.data(), k);
    }
    return 0;
}
