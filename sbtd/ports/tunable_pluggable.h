// Wavelength-tunable pluggables: XFP modules with the tunable extension and
// SFP+ modules with tunable page 02h.  Each port with such a module gets a
// TunableChannel row (range, grid, current frequency); a committed
// frequency is written to the module as a channel number, and the poll
// follows the module's tuning until it reports it done.
//
// Frequencies are in units of 10^8 Hz: 1 THz is 10000.
//
// Threads: refresh, poll and commit on the poller; SET_OP_SUPPORTED, CHECK
// and CACHE also on connection threads against the read-only copy.
#pragma once

#include "sbtd/core/element.h"

#include <cstdint>

// 1 when the port holds a module tunable by channel or wavelength with a
// sound range and grid.  verbose decides whether most refusals are logged.
int xfp_is_tunable(element *port, int verbose);
int sfp_is_tunable(element *port, int verbose);

// When tunable: the port's row, created if missing, filled from the module.
void xfp_tunable_refresh_row(element *port, int verbose);
void sfp_tunable_refresh_row(element *port, int verbose);

// The refresh, verbose; once after the insertion of a pluggable.
void tunable_restore_settings(element *port);
void sfp_tunable_restore_settings(element *port);

// 0, -95 (CSL_REFUSED) or -1 when the module did not take the write.
int xfp_setTunableChannelFreq(element *port, int32_t freq, int set_op);
int sfp_setTunableChannelFreq(element *port, int32_t freq, int set_op);

// One step of every poll of a pluggable port.
void tunable_poll(element *port);
void sfp_tunable_poll(element *port);

// The four bytes written before every XFP channel number: the setting
// SBTD_XFP_TUNE_PASSWORD (8 hex digits), read at first use.
constexpr const char *XFP_TUNE_PASSWORD_ENV = "SBTD_XFP_TUNE_PASSWORD";
constexpr int XFP_TUNE_PASSWORD_SIZE = 4;
const uint8_t *xfp_tune_password(void);
// Sets it from 8 hex digits (null: the setting again); -1 for other text,
// which leaves the default.
int xfp_tune_set_password(const char *hex);
