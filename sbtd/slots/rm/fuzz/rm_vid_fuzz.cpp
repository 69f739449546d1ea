// libFuzzer target: the VLAN list converters in both directions.  The first
// byte picks the direction; the rest is a text or a list.  Both stay in
// their buffers, and what one converter accepts the other reads back.
#include "sbtd/slots/rm/vlan_list.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t list[RM_VID_LIST_MAX];
    char text[RM_VID_TEXT_MAX];
    if (data[0] & 1) {
        std::string in(reinterpret_cast<const char *>(data + 1), size - 1);
        int n = RmAccVidStringToList(list, sizeof list, in.c_str());
        if (n < 0 || static_cast<size_t>(n) > sizeof list)
            abort();
        if (n > 0) {
            if (RmAccVidListtoString(list, text, static_cast<size_t>(n), sizeof text) != 0)
                abort();
            uint8_t again[RM_VID_LIST_MAX];
            if (RmAccVidStringToList(again, sizeof again, text) != n || memcmp(again, list, n) != 0)
                abort();
        }
    } else {
        size_t n = size - 1 < sizeof list ? size - 1 : sizeof list;
        memcpy(list, data + 1, n);
        text[0] = '\0';
        if (RmAccVidListtoString(list, text, n, sizeof text) == 0 && text[0] != '\0') {
            if (strlen(text) >= sizeof text)
                abort();
            if (RmAccVidStringToList(list, sizeof list, text) == 0)
                abort();
        }
        (void)rm_vid_list_has(list, n, data[0] << 4);
    }
    return 0;
}
