// The daemon's short-version program hook.
#include "sbtd/csl/version.h"

#include "libhearth/hearth.h"

const char *get_short_version(void)
{
    return SBT_SHORT_VERSION;
}
