// Stand-ins for the entry points of carrier-port drivers not built yet,
// which the carrier-card port driver calls after a mapping was made: each
// driver's own file replaces its stand-in here.
#include "sbtd/ports/hd_lqd_sfp_port.h"

// The 36-port IC card's ports follow the driver of the SFP carrier ports
// until their protocol setter exists: nothing to match.
int hd_lqd_ic_port_match_protocol(element *, const location *)
{
    return 0;
}

int hd_lqd_rj45c_zone_mapping_config(element *, const location *, int)
{
    return 0;
}

int hd_lqd_rj45c_mapping_config(element *, int)
{
    return 0;
}

// The 100FX card's ports run protocol 2 until their driver exists.
int hd_lqd_100fx_port_get_protocol(element *, int32_t *value, int)
{
    *value = 2;
    return 0;
}
