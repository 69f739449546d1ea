// The origin of a user session: the daemon that started it, found by walking
// up the process tree through /proc.  Any local user names its own processes,
// so the walk reads at most one block per process and stops at a fixed depth.
#include "sbtd/csl/sys_helpers.h"

#include "sbtd/csl/session_stat.h"

#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int MAX_ANCESTORS = 64;  // walk depth; deeper gives "unknown"

// The first bytes of the process's stat file, terminated; false when unreadable.
bool session_read_stat(pid_t pid, char (&buf)[SESSION_STAT_READ + 1])
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, buf, SESSION_STAT_READ);
    close(fd);
    if (n < 0)
        return false;
    buf[n] = '\0';
    return true;
}

}  // namespace

int ui_session_via(pid_t pid)
{
    for (int depth = 0; depth < MAX_ANCESTORS; depth++) {
        char buf[SESSION_STAT_READ + 1];
        if (!session_read_stat(pid, buf))
            return SESSION_VIA_UNKNOWN;
        pid_t parent = 0;
        int via = session_stat_parse(buf, &parent);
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
