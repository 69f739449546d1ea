// rtcset [-systohc|-hctosys|-test [secs]|-tz|-set <time> [<tz in hours>]]
#include "tools/rtcset/rtcset.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <cstdio>
#include <cstring>

void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    if (collector)
        vsbprintf(collector, fmt, copy);
    va_end(copy);
    // The bus layer's debug lines are not for the operator.
    if (level >= 7)
        return;
    char line[1024];
    vsnprintf(line, sizeof line, fmt, ap);
    size_t n = strlen(line);
    fprintf(stderr, "rtcset: %s%s", line, n && line[n - 1] == '\n' ? "" : "\n");
}

const char *get_short_version(void)
{
    return "rtcset";
}

int main(int argc, char **argv)
{
    i2c_probe(rtcset_drivers);  // ends the program when no driver answers
    rtcset_ctx ctx = {.checked = false, .simulation = is_simulation() != 0};
    int status = rtcset_run(&ctx, argc, argv);
    i2c_fini();
    return status;
}
