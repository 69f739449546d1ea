// rigsh's program hooks: log lines of the libraries go to the terminal,
// one by one and unprefixed; debug lines are dropped.
#include "libhearth/hearth.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int RIGSH_LOG_LINE_MAX = 255;  // characters of one line shown

}  // namespace

void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    char *text = nullptr;
    if (vasprintf(&text, fmt, ap) < 0)
        return;
    if (collector)
        sbprintf(collector, "%s", text);
    if ((level & LOG_PRIMASK) < LOG_DEBUG) {
        char *save = nullptr;
        for (char *line = strtok_r(text, "\n\r", &save); line; line = strtok_r(nullptr, "\n\r", &save))
            printf("%.*s\n", RIGSH_LOG_LINE_MAX, line);
    }
    free(text);
}
