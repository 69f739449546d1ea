// Least forms of the services the poller calls whose own files come later:
// the system shims and table writers and the software-update lock.  Each
// later file takes its lines from here.
#include "sbtd/core/element.h"
#include "sbtd/core/seams.h"

void init_sys_shims(void)
{
}

void write_tables(element_tree *)
{
}

void tqs_source_fini(void)
{
}

void updateSwInit(void)
{
}

int updateSwIsLocked(void)
{
    return 0;
}
