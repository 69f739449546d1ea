// libFuzzer target for the reading of a process's stat line, which any
// local user shapes by naming a process.
#include "sbtd/csl/session_stat.h"

#include "libhearth/hearth.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

void sbmlog(int, sbuf *, const char *, ...)
{
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char text[SESSION_STAT_READ + 1];
    size_t n = size < SESSION_STAT_READ ? size : SESSION_STAT_READ;
    memcpy(text, data, n);
    text[n] = '\0';
    pid_t ppid = 0;
    int via = session_stat_parse(text, &ppid);
    if (via < -1 || via > 6 || (via == -1 && ppid < 2))
        __builtin_trap();
    return 0;
}
