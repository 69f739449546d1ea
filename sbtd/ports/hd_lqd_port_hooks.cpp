// Stand-ins for the entry points of carrier-port drivers not built yet,
// which the carrier-card port driver calls after a mapping was made: each
// driver's own file replaces its stand-in here.
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include "sbtd/core/lldriver.h"
#include "sbtd/core/seams.h"
#include "sbtd/ports/hd_lqd_100fx_port.h"
#include "sbtd/ports/hd_lqd_sfp_cdr_port.h"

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

// The SFP-CDR card driver's FPGA register read, until that driver lands: a
// weak definition, so that the driver's own takes its place at link time.
[[gnu::weak]] int hd_lqd_sfp_cdr_slot_read_fpga_reg(element *card, int32_t reg, uint8_t *value)
{
    SB_ASSERT_TEXT(card, "elem");
    *value = 0;
    if (!con_elem_is_already_open(card, CON_ID_FLUSH) && con_open(card, CON_ID_FLUSH) != 0)
        return -1;
    const int moved = zbt_i2c_msg(card, 0, reg, value, 1);
    con_close();
    return moved == 1 ? 0 : -1;
}

// The copper carrier port's 1000BASE-X match, until the copper-port driver
// lands (weak, as above): nothing to negotiate.
[[gnu::weak]] int hd_lqd_rj45_port_match_1000base_x_autoneg(element *)
{
    return 0;
}
