// The session-origin walk's reading of one stat line: pid, command name up
// to the last ")" (a name may hold blanks and ")"), state, parent id.
#include "sbtd/csl/session_stat.h"

#include "libhearth/hearth.h"
#include "sbtd/csl/sys_helpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

constexpr const char *FN = "ui_session_via";

struct session_daemon {
    const char *name;
    int via;
};

constexpr session_daemon session_daemons[] = {
    {"apid", SESSION_VIA_API},          {"sshd", SESSION_VIA_SSH},
    {"in.telnetd", SESSION_VIA_TELNET}, {"snmpd", SESSION_VIA_SNMP},
    {"guid", SESSION_VIA_GUI},
};

constexpr long PID_LIMIT = 4194304;  // the kernel's highest pid_max

// The decimal field at *p (after blanks), moving *p behind it.
bool stat_number(const char **p, long *out)
{
    while (**p == ' ')
        (*p)++;
    char *end;
    errno = 0;
    long v = strtol(*p, &end, 10);
    if (end == *p || errno || (*end != ' ' && *end != '\0'))
        return false;
    *p = end;
    *out = v;
    return true;
}

}  // namespace

int session_stat_parse(char *text, pid_t *ppid)
{
    const char *p = text;
    long value;
    if (!stat_number(&p, &value) || value < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: pid strtok failed", FN);
        return SESSION_VIA_UNKNOWN;
    }
    char *open_paren = strchr(text, '(');
    char *close_paren = strrchr(text, ')');
    if (!open_paren || !close_paren || close_paren < open_paren) {
        sbmlog(LOG_ERR, nullptr, "%s: exe strtok failed", FN);
        return SESSION_VIA_UNKNOWN;
    }
    *close_paren = '\0';
    const char *exe = open_paren + 1;
    for (const session_daemon &d : session_daemons)
        if (strcmp(exe, d.name) == 0)
            return d.via;

    // The state field, then the parent's id.
    p = close_paren + 1;
    while (*p == ' ')
        p++;
    size_t state_len = strcspn(p, " ");
    p += state_len;
    if (state_len == 0 || !stat_number(&p, &value) || value < 0 || value > PID_LIMIT) {
        sbmlog(LOG_ERR, nullptr, "%s: ppid strtok failed", FN);
        return SESSION_VIA_UNKNOWN;
    }
    if (value < 2)
        return SESSION_VIA_CONSOLE;
    *ppid = static_cast<pid_t>(value);
    return -1;
}
