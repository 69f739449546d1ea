// Levelled logging: every line goes to the program's vsbmlog hook.
#include "libhearth/hearth.h"

// Forwards log lines to vsbmlog, packing variadic arguments into a va_list on the way, and holds
// the program's log name. That name is kept as a pointer, not copied, so it must outlive its use
// here.
static const char *log_ident = "unknown";

void mlog_set_ident(const char *name)
{
    log_ident = name;
}

const char *mlog_get_ident(void)
{
    return log_ident;
}

void sbmlog(int level, sbuf *collector, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsbmlog(level, collector, fmt, ap);
    va_end(ap);
}

void vmlog(int level, const char *fmt, va_list ap)
{
    vsbmlog(level, nullptr, fmt, ap);
}

void mlog_hexdump(const char *label, const void *bytes, int n)
{
    sbuf sb;
    hexdump(&sb, label, 0, bytes, n);
    // A null buffer is printed as an empty line.
    sbmlog(7, nullptr, "%s\n", sb.buf ? sb.buf : "");
    sbfree(&sb);
}

int mlog_btrace_cb(void *, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vmlog(7, fmt, ap);
    va_end(ap);
    return 0;
}
