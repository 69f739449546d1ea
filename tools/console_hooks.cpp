// The program hooks of the small tools: log lines go to the terminal
// (standard error) behind the tool's name, debug lines are dropped.  Each
// tool names itself with mlog_set_ident first.
#include "libhearth/hearth.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    if (collector)
        vsbprintf(collector, fmt, copy);
    va_end(copy);
    // The bus and interface layers' debug lines are not for the operator.
    if (level >= LOG_DEBUG)
        return;
    char line[1024];
    vsnprintf(line, sizeof line, fmt, ap);
    size_t n = strlen(line);
    fprintf(stderr, "%s: %s%s", mlog_get_ident(), line, n && line[n - 1] == '\n' ? "" : "\n");
}

const char *get_short_version(void)
{
    return mlog_get_ident();
}
