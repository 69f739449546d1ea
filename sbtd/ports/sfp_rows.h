// The pluggable rows of a port (SffMsa, SffWdm, SffDiags) and the port's
// element dump.  Still to be built: the rows stay zero-filled and the dump
// is the default element dump.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/core/port_rows.h"

// Fill freshly allocated, zeroed rows from the port's cache.
void sg_build_msa_row(element *port, SffMsaRow *row);
void sg_build_wdm_row(element *port, SffWdmRow *row);
void sg_build_diags_row(element *port, SffDiagsRow *row);
// ElementOps dump of pluggable ports.
void sg_element_dump(element *port, sbuf *buf, int verbosity);
