// Digital diagnostics of pluggable ports (decode and traps): the entry
// points the pluggable port poll calls, without their work yet.
#include "sbtd/ports/sfp_ddiag.h"

#include <cstring>

int sg_decode_ddiag(element *port, ddiag_record *record)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    memset(record, 0, sizeof *record);
    return 0;
}

void port_dd_traps(element *port, ddiag_record *)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
}
