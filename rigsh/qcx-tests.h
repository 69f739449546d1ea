// The cross-connect production tests ("qcx"): every marked port's CDR
// sends its test pattern along a path the test chooses (inside the CDR,
// out through the SFP and its loopback cable, through the crosspoints,
// across the backplane to a second card, or along every pairing of marked
// ports) and its checker counts errors for the test time.  The marks,
// active flags and partners live in the hardware model (rigsh/zbt.h).
#pragma once

#include "rigsh/zbt.h"

// Which ports and slots a runner visits.
constexpr int ALL_PORTS = 1;    // every port of every present slot, marked or not
constexpr int NO_PROGRESS = 2;  // no progress bar
constexpr int ACTIVE_ONLY = 4;  // only the ports whose checker the test reads

typedef int (*qcx_record_fn)(hw_record *r, void *arg);
typedef int (*qcx_setup_fn)(hw_system *system, void *arg);

// fn(port, arg) for every matching port of every present slot, in slot and
// port order; without ALL_PORTS a port must be present and marked.  The OR
// of the answers.
int for_each_test_port(const char *label, hw_system *system, int flags, qcx_record_fn fn, void *arg);
// fn(slot, arg) for every present slot; ACTIVE_ONLY is a broken invariant.
int for_each_test_slot(const char *label, hw_system *system, int flags, qcx_record_fn fn, void *arg);
// One test run over the marked ports with the test's own set-up, its
// report printed and released at the end: 1 when it failed, else 0.
int run_port_test(const char *label, hw_system *system, qcx_setup_fn setup, void *arg);
// Marks the ports whose name ("1.slot.port") the extended regular
// expression matches, and their slots; clears every other mark.  -1 after
// a message when the expression does not compile (nothing changes).
int mark_for_test(hw_system *system, const char *pattern);
// The CDR state of every marked port.
int show_cdr_state(hw_system *system);

// The five tests: 0 when passed.
int cdr_only_port_test(hw_system *system);
int line_side_test(hw_system *system);
int host_side_test(hw_system *system);
int backplane_test(hw_system *system);
int route_test(hw_system *system);

// The main table's "qcx": the tests' menu.
int test_qcx(int argc, char **argv);
