// Digital diagnostics of pluggable ports: the decoding of the diagnostics
// image and the threshold traps.  Still to be built: the decode fills
// nothing and raises nothing yet.
#pragma once

#include "sbtd/core/element.h"

// Decodes the port's diagnostics image into *record (zeroed first): 1 when
// the record was filled (dd_ok 2), else 0.
int sg_decode_ddiag(element *port, ddiag_record *record);
// Raises and clears the diagnostics traps of a decoded record, keeping the
// port's trapScoreboard.
void port_dd_traps(element *port, ddiag_record *record);
