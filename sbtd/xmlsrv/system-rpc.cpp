// The system maintenance methods of the daemon.
#include "sbtd/xmlsrv/xmlsrv.h"

void system_add_methods(void)
{
}
