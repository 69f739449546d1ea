// Growable text buffers and the output context.
#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

// Appends formatted text to an sbuf that grows on demand, and lets the same print calls write to
// stdout, stderr or an sbuf. Appending keeps len below size with a terminator at buf[len], and the
// first use allocates the buffer. Growth can move the text, so pointers into buf do not survive an
// append.
static void sb_realloc(sbuf *sb, int size)
{
    char *p = static_cast<char *>(realloc(sb->buf, size));
    if (!p)
        failure("Assertion failed", __FILE__, __LINE__, "buf");
    sb->buf = p;
    sb->size = size;
}

// A message buffer is often optional: with none, nothing is appended.
int vsbprintf(sbuf *sb, const char *fmt, va_list ap)
{
    if (!sb)
        return 0;
    if (!sb->buf) {
        sb->len = 0;
        sb_realloc(sb, 100);
        sb->buf[0] = '\0';
    }
    for (;;) {
        int room = sb->size - sb->len;
        va_list cp;
        // vsnprintf uses up its argument list, and a retry after growing needs it intact.
        va_copy(cp, ap);
        int n = vsnprintf(sb->buf + sb->len, room, fmt, cp);
        va_end(cp);
        if (n < 0) {
            sb_realloc(sb, sb->size * 2);
            continue;
        }
        if (n >= room) {
            // Always enough, since room is at least 1: size 100, len 90 and n 25 grow to 125,
            // leaving 35.
            sb_realloc(sb, sb->size + n);
            continue;
        }
        sb->len += n;
        return n;
    }
}

int sbprintf(sbuf *sb, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsbprintf(sb, fmt, ap);
    va_end(ap);
    return n;
}

// n must include the terminator. With size 100 and len 90, asking for 150 doubles to 400.
void sbensure(sbuf *sb, int n)
{
    int size = sb->size ? sb->size : 100;
    while (size - sb->len < n)
        size *= 2;
    if (size != sb->size || !sb->buf) {
        bool fresh = !sb->buf;
        sb_realloc(sb, size);
        if (fresh) {
            sb->len = 0;
            sb->buf[0] = '\0';
        }
    }
}

char *sbfill(sbuf *sb, char c, int n)
{
    if (n <= 0)
        return sb->buf;
    sbensure(sb, n + 1);
    memset(sb->buf + sb->len, c, n);
    sb->len += n;
    sb->buf[sb->len] = '\0';
    return sb->buf;
}

void sbfree(sbuf *sb)
{
    if (!sb->buf)
        return;
    free(sb->buf);
    sb->buf = nullptr;
    sb->len = 0;
    sb->size = 0;
}

int ctxprintf(void *ctx, const char *fmt, ...)
{
    if (!ctx)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int n;
    // Any pointer other than these two is taken as an sbuf, so no other FILE may be passed.
    if (ctx == stdout || ctx == stderr)
        n = vfprintf(static_cast<FILE *>(ctx), fmt, ap);
    else
        n = vsbprintf(static_cast<sbuf *>(ctx), fmt, ap);
    va_end(ap);
    return n;
}

int ctxhextoa(void *ctx, const char *label, const uint8_t *bytes, int n)
{
    int last = 0;
    if (label)
        last = ctxprintf(ctx, "%s", label);
    for (int i = 0; i < n; i++)
        last = ctxprintf(ctx, i ? "-%02X" : "%02X", bytes[i]);
    return last;
}
