// The pluggable rows and dump of a port: entry points without their work.
#include "sbtd/ports/sfp_rows.h"

void sg_build_msa_row(element *port, SffMsaRow *)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
}

void sg_build_wdm_row(element *port, SffWdmRow *)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
}

void sg_build_diags_row(element *port, SffDiagsRow *)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
}

void sg_element_dump(element *port, sbuf *buf, int verbosity)
{
    element_dump(port, buf, verbosity);
}
