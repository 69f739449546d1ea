// The origin of a user session: the daemon that started it, found by walking
// up the process tree through /proc.  Any local user names its own processes,
// so the walk trusts no command name: it reads at most one block per
// process, takes the name up to the last ")" and stops at a fixed depth.
#include "sbtd/csl/sys_helpers.h"

#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr size_t STAT_READ = 256;   // bytes of /proc/<pid>/stat read
constexpr int MAX_ANCESTORS = 64;   // walk depth; deeper gives "unknown"

struct session_daemon {
    const char *name;
    int via;
};

constexpr session_daemon session_daemons[] = {
    {"apid", SESSION_VIA_API},         {"sshd", SESSION_VIA_SSH},
    {"in.telnetd", SESSION_VIA_TELNET}, {"snmpd", SESSION_VIA_SNMP},
    {"guid", SESSION_VIA_GUI},
};

// The first bytes of the process's stat file, terminated; false when unreadable.
bool session_read_stat(pid_t pid, char (&buf)[STAT_READ + 1])
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, buf, STAT_READ);
    close(fd);
    if (n < 0)
        return false;
    buf[n] = '\0';
    return true;
}

// One step of the walk: the origin when this process tells it, else -1 with
// the parent's id in *ppid.
int session_step(pid_t pid, pid_t *ppid)
{
    static const char *const fn = "ui_session_via";
    char buf[STAT_READ + 1];
    if (!session_read_stat(pid, buf))
        return SESSION_VIA_UNKNOWN;

    size_t pid_len = strcspn(buf, " ");
    if (pid_len == 0 || strspn(buf, "0123456789") != pid_len) {
        sbmlog(LOG_ERR, nullptr, "%s: pid strtok failed", fn);
        return SESSION_VIA_UNKNOWN;
    }
    // The name may hold blanks and ")": it ends at the last ")".
    char *open_paren = strchr(buf + pid_len, '(');
    char *close_paren = strrchr(buf + pid_len, ')');
    if (!open_paren || !close_paren || close_paren < open_paren) {
        sbmlog(LOG_ERR, nullptr, "%s: exe strtok failed", fn);
        return SESSION_VIA_UNKNOWN;
    }
    *close_paren = '\0';
    const char *exe = open_paren + 1;
    for (const session_daemon &d : session_daemons)
        if (strcmp(exe, d.name) == 0)
            return d.via;

    // The state field, then the parent's id.
    long parent;
    if (sscanf(close_paren + 1, " %*s %ld", &parent) != 1) {
        sbmlog(LOG_ERR, nullptr, "%s: ppid strtok failed", fn);
        return SESSION_VIA_UNKNOWN;
    }
    if (parent < 2)
        return SESSION_VIA_CONSOLE;
    *ppid = static_cast<pid_t>(parent);
    return -1;
}

}  // namespace

int ui_session_via(pid_t pid)
{
    for (int depth = 0; depth < MAX_ANCESTORS; depth++) {
        pid_t parent = 0;
        int via = session_step(pid, &parent);
        if (via >= 0)
            return via;
        pid = parent;
    }
    return SESSION_VIA_UNKNOWN;
}

const char *ui_session_via_str(pid_t pid)
{
    int via = ui_session_via(pid);
    if (via == SESSION_VIA_UNKNOWN)
        return nullptr;
    return convert_enum(TAG_SESSION_VIA, static_cast<uint32_t>(via), ENUM_TEXT_ALIAS);
}
