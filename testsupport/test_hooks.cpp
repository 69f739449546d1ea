// The program hooks every test program supplies besides its log hook.
#include "libhearth/hearth.h"

const char *get_short_version(void)
{
    return "0.0-test";
}
