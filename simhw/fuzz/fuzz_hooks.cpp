// The program hooks of the fuzz targets built by sim_fuzz: the platform
// library's pieces without its crash handling, so that a failed assertion
// reaches the fuzzer as an abort; log lines are formatted and dropped.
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
    if (collector) {
        vsbprintf(collector, fmt, ap);
        return;
    }
    // Formatted all the same, so that a format that reads past its
    // arguments is caught.
    char line[1024];
    vsnprintf(line, sizeof line, fmt, ap);
}

const char *get_short_version(void)
{
    return "fuzz";
}
