// Digital diagnostics of pluggable ports: the decoded record of a port's
// diagnostics image, the port table's diagnostics columns (PortOps
// getDDiag), the alarm texts (sfp_ddiag.cpp) and the threshold traps kept
// per flag in the port's trapScoreboard (sfp_ddiag_traps.cpp).  Poller thread, or
// an element of the read-only copy.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/ports/sfp_ddiag_image.h"

// Decodes the port's diagnostics image into *record (zeroed first): 1 when
// the record was filled (dd_ok 2), else 0.  Inconsistent temperature
// thresholds are logged once per insertion.
int sg_decode_ddiag(element *port, ddiag_record *record);
// Whether a diagnostics image just read (128 bytes) may replace the port's:
// not a page of 0xFF bytes, and no number of its decode is NaN.
bool sg_diag_image_usable(element *port, const uint8_t *diag);
// PortOps getDDiag: the diagnostics columns from a fresh decode; without
// one the unknown sentinels and status 1, the levels left as they were.
// QSFP ports leave the Tx columns alone.
void sg_port_get_ddiag(element *port, ddiag_result *result);
// The name of the highest-priority flag raised in two flag bytes into text
// (DD_ALARM_TEXT_SIZE bytes); "Unknown", logged, when none is named.
void get_alarm_string(element *port, char *text, const uint8_t flags[2]);

// ---- threshold traps (sfp_ddiag_traps.cpp) -----------------------------------------------------------

// One flag of the record and the trap quantity it reports.
struct dd_trap_row {
    uint32_t quantity;           // DD_TEMPERATURE ... DD_RX_POWER; DD_TRAP_END ends the table
    const char *name;            // for the transient lines
    uint8_t byte;                // of the two alarm and warning bytes
    uint8_t bit;                 // odd: a high condition, even: a low one
    bool (*muted)(element *port);  // or null: never muted
};
constexpr uint32_t DD_TRAP_END = 5;
extern const dd_trap_row dd_trap_table[];

// Raises and clears the threshold traps of a decoded record, once per
// raised flag, keeping the port's trapScoreboard.
void port_dd_traps(element *port, ddiag_record *record);
// Low Tx power and bias are expected while the port beacons or toggles its
// link, low Rx power while it beacons towards the far end or toggles.
bool dd_tx_muted(element *port);
bool dd_rx_muted(element *port);
