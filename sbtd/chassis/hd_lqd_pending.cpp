// Entry points of the cross-connect families and the carrier-card slot
// driver that are not built yet, as the core calls them: each family's own
// file replaces its lines here.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/poller.h"

#include <syslog.h>

namespace {

int hd_lqd_pending(const char *what)
{
    sbmlog(LOG_ERR, nullptr, "%s: not available on this chassis yet\n", what);
    return -1;
}

}  // namespace

// The 288-port families: nothing is set (0) and nothing read back (-1).
int hd_lqd_288chassis_set_xp(element *, port_pair *, int)
{
    hd_lqd_pending(__func__);
    return 0;
}

int hd_lqd_288chassis_get_hw_mapping(element *, port_pair *, int32_t)
{
    return hd_lqd_pending(__func__);
}

int hd_lqd_288_vts_chas_set_xp(element *, port_pair *, int)
{
    hd_lqd_pending(__func__);
    return 0;
}

int hd_lqd_288_vts_chas_get_hw_mapping(element *, port_pair *, int32_t)
{
    return hd_lqd_pending(__func__);
}

int vts_vsc3x40_write_reg(element *, uint8_t, uint8_t, uint8_t, uint8_t)
{
    return hd_lqd_pending(__func__);
}

int vts_vsc3x40_read_reg(element *, int32_t, uint8_t, uint8_t, int32_t, uint8_t *, uint8_t *)
{
    return hd_lqd_pending(__func__);
}
