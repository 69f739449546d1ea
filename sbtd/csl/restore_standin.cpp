// Restoring defaults as the store sees it until the management server
// provides it (sbt_xmlsrv, linked ahead of the store, takes its place):
// nothing is restored.  In a file of its own so that only a program without
// the server takes it.
#include "sbtd/csl/csl_paths.h"

int csl_restore_defaults(const location *, element *, sbuf *, int)
{
    return 0;
}
