// Refusal texts and loopback rule forms the T1/E1 converters and
// multiplexers share.
#pragma once

#include "sbtd/interlocks/common_rules.h"

namespace interlock::t1e1 {

constexpr const char *TEXT_TRUNK_WHILE_USER =
    "Can not turn remote trunk loopback on when a user port loopback is on.\n";
constexpr const char *TEXT_USER_WHILE_TRUNK =
    "Can not turn any user port loopback on when remote trunk loopback is on.\n";

// A refusal of loopback on (3): the multiplexers refuse nothing else.
constexpr rule refuse_on(selector sel, const char *text, conditions c = no_conditions)
{
    return refuse(TAG_LOOPBACK, sel, is(V_ON), text, c);
}

}  // namespace interlock::t1e1
