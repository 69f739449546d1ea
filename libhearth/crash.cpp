// Assertion stop (placeholder until the crash trace lands).
#include "libhearth/hearth.h"

#include <cstdlib>

void failure(const char *kind, const char *file, int line, const char *text)
{
    fprintf(stderr, "%s at <%s:%d>: %s\n", kind, file, line, text);
    abort();
}
