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

int bcm5464_match_1000base_x_autoneg(element *, const location *, int)
{
    return 0;
}

// No RJ-45 carrier-port driver yet: its transmitter cannot be switched.
int hd_lqd_rj45_hw_only_set_enable(element *, int32_t, int)
{
    return CSL_REFUSED;
}
