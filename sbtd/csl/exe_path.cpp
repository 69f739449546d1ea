// Where the programs the store runs are found, for programs without the
// management server, whose own answer takes the place of this one: the
// installed program, or in simulation the one in the working directory.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/env.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

void path_to_sbtnix_exe(const char *name, char *buf, size_t size)
{
    char dir[PATH_MAX] = "/usr/bin";
    if (is_simulation() && !getcwd(dir, sizeof dir))
        dir[0] = '\0';
    snprintf(buf, size, "%s/%s", dir, name);
}
