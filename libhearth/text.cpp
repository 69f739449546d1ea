// Text helpers (placeholder until the full set lands).
#include "libhearth/hearth.h"

void hexdump(sbuf *sb, const char *label, uint32_t, const void *, int)
{
    if (sb && label)
        sbprintf(sb, "%s:\n", label);
}
