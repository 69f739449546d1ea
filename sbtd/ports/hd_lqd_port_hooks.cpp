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

// The 100FX card's ports run the carrier-port driver until theirs exists:
// their protocol is the one stored (2 when none was).
int hd_lqd_100fx_port_get_protocol(element *port, int32_t *value, int)
{
    const Regs *pmem = port->pmem;
    *value = pmem && pmem->nregs == HD_LQD_PMEM_REGS ? static_cast<int32_t>(getReg(pmem, HD_LQD_PMEM_PROTOCOL)) : 2;
    return 0;
}
