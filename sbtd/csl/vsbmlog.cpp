// The daemon's log hook: every log line becomes an event in the ring, and a
// caller's collector gets the whole text (how refusals reach RPC clients).
#include "sbtd/csl/events.h"

#include "libhearth/hearth.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A log call made before the program names itself.
constexpr const char *IDENT_UNNAMED = "system";

}  // namespace

void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    char *text = nullptr;
    if (vasprintf(&text, fmt, ap) < 0)
        return;
    if (collector)
        sbprintf(collector, "%s", text);
    const char *ident = mlog_get_ident();
    char *save = nullptr;
    for (char *line = strtok_r(text, "\n\r", &save); line; line = strtok_r(nullptr, "\n\r", &save)) {
        event_record ev = {};
        ev.priority = level;
        ev.ident = ident ? ident : IDENT_UNNAMED;
        snprintf(ev.message, sizeof ev.message, "%s\n", line);
        queue_event(&ev);
    }
    free(text);
}
