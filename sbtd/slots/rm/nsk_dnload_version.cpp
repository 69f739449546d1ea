// The version line of the TLV-managed service module's packages
// (nsk_dnload.h).  It is the module vendor's data: every text is cut to its
// field, and a line too short for a field leaves it empty.
#include "sbtd/slots/rm/nsk_dnload.h"

namespace {

constexpr int NSK_APP_AT = 9;

}  // namespace

void nsk_parse_versions(const uint8_t *bytes, int n, nsk_versions *out)
{
    *out = nsk_versions{};
    auto at_end = [&](int i) { return i >= n || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\0'; };
    int i = 0;
    for (; i < NSK_FPGA_TEXT_LEN && !at_end(i); i++)
        out->fpga[i] = static_cast<char>(bytes[i]);
    // A line too short for the separator carries no other version.
    if (i < NSK_FPGA_TEXT_LEN || at_end(NSK_FPGA_TEXT_LEN))
        return;
    int k = 0;
    for (i = NSK_APP_AT; !at_end(i) && bytes[i] != '"'; i++)
        if (k < NSK_VERSION_SIZE - 1)
            out->app[k++] = static_cast<char>(bytes[i]);
    if (at_end(i))
        return;
    k = 0;
    for (i++; !at_end(i); i++)
        if (k < NSK_VERSION_SIZE - 1)
            out->boot[k++] = static_cast<char>(bytes[i]);
}
