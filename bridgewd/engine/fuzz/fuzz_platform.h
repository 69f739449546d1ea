// The few platform pieces the engine uses, for fuzz targets built without
// the platform library (another compiler): an assertion stop and machines
// that never settle are findings.  Included by exactly one source of a target.
#pragma once

#include "libhearth/hearth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void failure(const char *kind, const char *file, int line, const char *text)
{
    fprintf(stderr, "%s at <%s:%d>: %s\n", kind, file, line, text);
    abort();
}

void sbmlog(int, sbuf *, const char *fmt, ...)
{
    if (strstr(fmt, "did not settle"))
        abort();
}
