// The few platform hooks the firmware readers need, for the fuzz targets
// (built with another compiler than the rest of the platform).
#include "libhearth/hearth.h"

#include <cstdio>
#include <cstdlib>

void failure(const char *kind, const char *file, int line, const char *text)
{
    fprintf(stderr, "%s at <%s:%d>: %s\n", kind, file, line, text);
    abort();
}

// Formats every line, so that a format and its arguments that disagree show.
void vsbmlog(int, sbuf *collector, const char *fmt, va_list ap)
{
    char line[1024];
    va_list copy;
    va_copy(copy, ap);
    vsnprintf(line, sizeof line, fmt, ap);
    if (collector)
        vsbprintf(collector, fmt, copy);
    va_end(copy);
}

const char *get_short_version(void)
{
    return "fuzz";
}
