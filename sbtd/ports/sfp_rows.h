// The pluggable rows of a port (SffMsa, SffWdm, SffDiags), the transceiver
// codes that name a pluggable's standards and the port's element dump.
// Every row is filled from the port's sg_eeprom_cache by column name.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/core/port_rows.h"

// Media of the transceiver codes (tqsTorvPortMedium).
enum : int32_t {
    SG_MEDIUM_NONE = 1,
    SG_MEDIUM_COAX = 2,
    SG_MEDIUM_TWISTED_PAIR = 3,
    SG_MEDIUM_SINGLE_MODE = 4,
    SG_MEDIUM_MULTIMODE = 5,
};

// Fill freshly allocated rows from the port's cache (every column is first
// set to its schema default).
void sg_build_msa_row(element *port, SffMsaRow *row);
void sg_build_wdm_row(element *port, SffWdmRow *row);
// Decodes the diagnostics and fills the row from the record.
void sg_build_diags_row(element *port, SffDiagsRow *row);
// The row from a decoded record, or from none (then its measurements read
// -1 and "N/A").
void sg_fill_diags_row(element *port, SffDiagsRow *row, const ddiag_record *record);

// Walks the port's transceiver-code table.  text (or null): the text of
// every code the pluggable sets is appended, ", " between them.  medium (or
// null): set to the one medium the codes propose; two different proposals
// give SG_MEDIUM_NONE, none leaves it.
void sg_transceiver_list(element *port, int32_t *medium, sbuf *text);

// ElementOps dump of pluggable ports.
void sg_element_dump(element *port, sbuf *buf, int verbosity);
// The diagnostics table of the dump for a decoded record.
void sg_dump_ddiag(element *port, const ddiag_record *record, sbuf *buf);

// A float times 1000 (single precision), truncated, as a table integer:
// 0x80000001 for minus infinity, 0x80000000 for NaN and results beyond 32
// bits.
int32_t float_to_milli_int(float value);
// The same without the scale (the truncated temperatures).
int32_t sg_float_to_int(float value);
