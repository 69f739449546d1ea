// The daemon's log hook: every log line becomes an event in the ring, and a
// caller's collector gets the whole text (how refusals reach RPC clients).
// The plain lines a restricted RPC caller's calls make go into the ring at
// most once a minute per user: such a caller could repeat them at will
// and so push the audit lines out of the ring.
#include "sbtd/csl/events.h"

#include "libhearth/hearth.h"
#include "libwirecall/server.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A log call made before the program names itself.
constexpr const char *IDENT_UNNAMED = "system";
// Priorities of plain log lines: no facility of the ring's own (audit,
// configuration event, trap) above the severity.
constexpr int PLAIN_PRIORITY_END = 8;

// Whether the call's lines go into the ring.  Audit lines, configuration
// events and traps of a caller's permitted calls always do; its plain
// lines only as the RPC server's limit of lines of calls allows.
bool kept_in_ring(int level)
{
    if (level < 0 || level >= PLAIN_PRIORITY_END || !event_kept(level))
        return true;
    return xmlrpc_caller_line_due() != 0;
}

}  // namespace

void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    char *text = nullptr;
    if (vasprintf(&text, fmt, ap) < 0)
        return;
    if (collector)
        sbprintf(collector, "%s", text);
    if (!kept_in_ring(level)) {
        free(text);
        return;
    }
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
