// The configuration store methods of the daemon.
#include "sbtd/xmlsrv/xmlsrv.h"

void csl_add_methods(void)
{
}
