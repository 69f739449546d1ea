// callcmd's log hook: every line goes to sbtd as an event, as for every
// tool, and the thread's last error line is kept so that a refused read
// can show sbtd's reason on the terminal.
#include "libtoolrpc/toolrpc.h"
#include "tools/callcmd/callcmd.h"

#include <syslog.h>

#include <string>

namespace {

thread_local std::string last_error;

}  // namespace

void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    if (level > LOG_ERR) {
        tool_log_post(level, collector, fmt, ap);
        return;
    }
    sbuf text;
    va_list copy;
    va_copy(copy, ap);
    vsbprintf(&text, fmt, copy);
    va_end(copy);
    last_error.assign(text.buf ? text.buf : "");
    while (!last_error.empty() && (last_error.back() == '\n' || last_error.back() == '\r'))
        last_error.pop_back();
    sbfree(&text);
    tool_log_post(level, collector, fmt, ap);
}

const char *callcmd_last_error(void)
{
    return last_error.c_str();
}
