// The daemon's version texts until the version record is built: the
// program's short-version hook and the text of its start-up line.
#include "libhearth/hearth.h"

const char *get_simple_version(void);

const char *get_short_version(void)
{
    return "sbtd";
}

const char *get_simple_version(void)
{
    return "sbtd";
}
