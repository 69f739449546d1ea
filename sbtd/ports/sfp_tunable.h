// Tunable pluggables (XFP and SFP tuners): the steps the pluggable port
// driver calls.  Still to be built: each does nothing yet.
#pragma once

#include "sbtd/core/element.h"

// Once after the insertion of a pluggable.
void tunable_restore_settings(element *port);
void sfp_tunable_restore_settings(element *port);
// One step of every poll of a present pluggable.
void tunable_poll(element *port);
void sfp_tunable_poll(element *port);
// PortOps setTunableChannelFreq of XFP and SFP tuners.
int xfp_setTunableChannelFreq(element *port, int32_t value, int set_op);
int sfp_setTunableChannelFreq(element *port, int32_t value, int set_op);
