// The copper T1/E1 line settings both T1/E1 boards answer alike (the
// converter, vx520_t1e1qz, and the fibre extender, vx520_zht1e1): cable
// length, termination, MDI pinout and the error selection of the copper
// ports 1 and 4, in T1 or E1 by the slot's SLOT_TDM_IF jumper.
#pragma once

#include "sbtd/core/driver.h"

#include <cstdint>

// Managed-object values of the line settings.
constexpr int32_t T1E1_LEN_133 = 2, T1E1_LEN_655 = 6;    // T1 lengths, field codes 0-4
constexpr int32_t T1E1_LEN_SHORT = 7, T1E1_LEN_LONG = 8;  // E1 receive sensitivity
constexpr uint32_t T1E1_CABLE_LEN_MAX = 4;
constexpr int32_t T1E1_OHM120 = 3, T1E1_OHM100 = 4;

// getCableLen / setCableLen: the default is the DIP switch; E1 answers
// short or long from the sensitivity field, T1 a length from the code.
int t1e1_line_get_cable_len(element *port, int32_t *value, int get_op);
int t1e1_line_set_cable_len(element *port, int32_t value, int set_op);
// getTermination / setTermination: 120 or 100 ohm, the default the jumper.
int t1e1_line_get_termination(element *port, int32_t *value, int get_op);
int t1e1_line_set_termination(element *port, int32_t value, int set_op);
// getMDIPinout: MDI or MDI-X, the default the jumper; a fibre port (2 or
// 3) has none.
int t1e1_line_get_mdi_pinout(element *port, int32_t *value, int get_op);
// setErrorSelect: the PRBS checker, or the line's own errors (BPV on T1,
// CV on E1).
int t1e1_line_set_error_select(element *port, int32_t value, int set_op);
