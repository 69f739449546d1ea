// Whether events are also printed on standard error: on in simulation until
// the program's options decide otherwise.
#include "sbtd/csl/events.h"

#include "libhearth/env.h"

namespace {

std::atomic<int> dumping{-1};  // -1: the default

}  // namespace

int dumping_events(void)
{
    int on = dumping.load();
    return on < 0 ? is_simulation() : on;
}

void set_dumping_events(int on)
{
    dumping.store(on < 0 ? -1 : on != 0);
}
