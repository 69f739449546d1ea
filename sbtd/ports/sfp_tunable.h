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
