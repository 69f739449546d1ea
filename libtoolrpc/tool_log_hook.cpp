// The tools' log hook: every log line goes to sbtd as an event.  An object
// of its own, so that test programs keep their recording hook instead.
#include "libtoolrpc/toolrpc.h"

void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    tool_log_post(level, collector, fmt, ap);
}
