// Tunable pluggables: entry points without their work.
#include "sbtd/ports/sfp_tunable.h"

#include "sbtd/csl/codes.h"

// The restore and poll hooks return without touching the port, and both frequency setters refuse
// every value at every set_op.
void tunable_restore_settings(element *) {}
void sfp_tunable_restore_settings(element *) {}
void tunable_poll(element *) {}
void sfp_tunable_poll(element *) {}
int xfp_setTunableChannelFreq(element *, int32_t, int) { return CSL_REFUSED; }
int sfp_setTunableChannelFreq(element *, int32_t, int) { return CSL_REFUSED; }
