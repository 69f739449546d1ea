// The loopback rules the erm, efrm and frm remote-managed modules share:
// ports 1 and 2 of one end are not looped while the other end is.
#pragma once

#include "sbtd/interlocks/common_rules.h"

namespace interlock::frm {

constexpr uint32_t PORTS_1_2 = ports(1, 2);

inline constexpr rule loopback_rules[] = {
    refuse(TAG_LOOPBACK, on_remote(PORTS_1_2), is(V_ON), TEXT_REMOTE_WHILE_LOCAL,
           any_of({looped(local_port(1)), looped(local_port(2))})),
    refuse(TAG_LOOPBACK, on_local(PORTS_1_2), is(V_ON), TEXT_LOCAL_WHILE_REMOTE,
           any_of({looped(remote_port(1)), looped(remote_port(2))})),
};

}  // namespace interlock::frm
