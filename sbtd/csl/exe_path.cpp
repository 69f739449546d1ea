// Where the programs the daemon and the store run are found: the installed
// program, or in simulation the one in the working directory.
#include "sbtd/csl/exe_path.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t EXE_PATH_SPARE = 64;  // room a simulation path needs beyond the name

}  // namespace

void sbtnix_exe_path(const char *name, char *buf, size_t size, int simulation)
{
    if (!simulation) {
        snprintf(buf, size, "/usr/bin/%s", name);
        return;
    }
    size_t name_len = strlen(name);
    SB_ASSERT_TEXT(size > EXE_PATH_SPARE + name_len, "ps > 64 + strlen(cmd)");
    // Room for the directory, leaving the slash, the name and the NUL.
    if (!getcwd(buf, size - name_len - 2)) {
        sbmlog(LOG_ERR, nullptr, "%s: cannot read the working directory: %s\n", "path_to_sbtnix_exe",
               strerror(errno));
        buf[0] = '\0';
        return;
    }
    size_t dir_len = strlen(buf);
    snprintf(buf + dir_len, size - dir_len, "/%s", name);
}

void path_to_sbtnix_exe(const char *name, char *buf, size_t size)
{
    sbtnix_exe_path(name, buf, size, is_simulation());
}
