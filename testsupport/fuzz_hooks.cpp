// The program hooks of a fuzz target.  Log lines are formatted and then
// dropped, so that a format reading past its argument is still caught; an
// assertion stop is a finding.
#include "libhearth/hearth.h"

#include <cstdio>
#include <cstdlib>

void failure(const char *kind, const char *file, int line, const char *text)
{
    fprintf(stderr, "%s at <%s:%d>: %s\n", kind, file, line, text);
    abort();
}

void vsbmlog(int, sbuf *collector, const char *fmt, va_list ap)
{
    char line[4096];
    va_list again;
    va_copy(again, ap);
    vsnprintf(line, sizeof line, fmt, ap);
    if (collector)
        vsbprintf(collector, fmt, again);
    va_end(again);
}

const char *get_short_version(void)
{
    return "fuzz";
}
