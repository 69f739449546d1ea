// The daemon's two switches.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "sbtd/csl/events.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Written by main before any thread exists, read-only afterwards; -1 until
// then, which reads as the default.
int spawn_switch = -1;

}  // namespace

int spawned_CLI(void)
{
    return spawn_switch < 0 ? !is_simulation() : spawn_switch;
}

void set_daemon_switches(int spawn, int dump)
{
    spawn_switch = spawn != 0;
    set_dumping_events(dump != 0);
}
