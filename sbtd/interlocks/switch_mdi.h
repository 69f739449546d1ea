// The MDI pinout rule of the locally managed switch modules (4sw-r, sw22):
// mdix or autoSense on a port with autonegotiation on switches it off.
#pragma once

#include "sbtd/interlocks/rules.h"

namespace interlock::switches {

constexpr rule mdi_rule(selector sel)
{
    return adjust(TAG_MDI, sel, in(V_ON, MDI_AUTOSENSE), if_(admin_is(this_elem, TAG_AUTONEG, V_ON)),
                  {set(this_elem, TAG_AUTONEG, V_OFF), pin_oper(this_elem, TAG_DUPLEX),
                   pin_oper(this_elem, TAG_SPEED)});
}

}  // namespace interlock::switches
