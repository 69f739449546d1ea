// The connection layer.  Until the bus paths are built every connection
// opens and closes at once.
#include "sbtd/core/seams.h"

int con_open(element *, uint32_t)
{
    return 0;
}

int con_close(void)
{
    return 0;
}

int generic_con_open(element *, uint32_t)
{
    return 0;
}

int generic_con_close(element *, uint32_t)
{
    return 0;
}

void con_fini(void)
{
}
