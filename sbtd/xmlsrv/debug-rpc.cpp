// The debug methods of the daemon.
#include "sbtd/xmlsrv/xmlsrv.h"

void debug_add_methods(void)
{
}
