// The event queue methods of the daemon.
#include "sbtd/xmlsrv/xmlsrv.h"

void eventq_add_methods(void)
{
}
