// Stand-ins for the entry points of carrier-port drivers not built yet,
// which the carrier-card port driver calls after a mapping was made: each
// driver's own file replaces its stand-in here.
#include "sbtd/ports/hd_lqd_sfp_port.h"

int hd_lqd_rj45c_zone_mapping_config(element *, const location *, int)
{
    return 0;
}

int hd_lqd_rj45c_mapping_config(element *, int)
{
    return 0;
}
