// Tunable pluggables: entry points without their work.
#include "sbtd/ports/sfp_tunable.h"

void tunable_restore_settings(element *) {}
void sfp_tunable_restore_settings(element *) {}
void tunable_poll(element *) {}
void sfp_tunable_poll(element *) {}
