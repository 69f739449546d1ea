// The cross-connect operations as the store sees them until the management
// server provides them (sbt_sarbit, linked ahead of the store, takes their
// place): nothing is mapped, and every request is refused.
#include "sbtd/csl/csl_paths.h"

int map(const char *, const char *, const char *, int, int, sbuf *)
{
    return CSL_REFUSED;
}

int bulk_map(const zone_map_pair *, int, int, int, sbuf *)
{
    return CSL_REFUSED;
}
