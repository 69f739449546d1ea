// leasectl [-Dambnlsp]: options, then the work of leasectl.cpp.
#include "tools/leasectl/leasectl.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

// Chooses defaults for board or simulation, lets the options overwrite them, then applies or
// prints the result. A bad command line exits with 1, a failed apply still with 0.
int main(int argc, char **argv)
{
    mlog_set_ident("leasectl");
    common_startup();
    bool simulation = is_simulation() != 0;
    dhcp_request req;
    unsigned flags = 0;
    leasectl_defaults(&req, simulation);
    if (leasectl_parse(argc, argv, &req, &flags) < 0)
        return 1;
    if (simulation)
        leasectl_print(&req, flags);
    else
        leasectl_apply(&req, flags);
    common_stop();
    return 0;
}
