// rtcset [-systohc|-hctosys|-test [secs]|-tz|-set <time> [<tz in hours>]]
#include "tools/rtcset/rtcset.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

int main(int argc, char **argv)
{
    mlog_set_ident("rtcset");
    i2c_probe(rtcset_drivers);  // ends the program when no driver answers
    rtcset_ctx ctx = {.checked = false, .simulation = is_simulation() != 0};
    int status = rtcset_run(&ctx, argc, argv);
    i2c_fini();
    return status;
}
