// rigsh's xfl-* commands on a module's slot loader: detection, PEM, erase,
// write protection, reads and writes of the flash, the control area, the
// switch between loader and main FPGA, the reload and the flash test suite.
// What the tests reach besides the commands themselves.
#pragma once

#include "rigsh/xfl-access.h"

// Writes the file from page 0 of start_sector, followed by its 8-bit sum:
// 0, or 1 when the file cannot be read, is empty or does not fit the flash.
// A failed flash write abandons the command.
int write_file(xfl_slot *s, int start_sector, const char *path);

// Makes the code zone not in use (the secondary start after the caller moved
// the primary there) the primary start: that sector, or -1 when the
// geometry names no code sectors.
int other_zone(xfl_slot *s, fc_control_area *area);

// One test of the suite: 0 when it passed, -1 when it failed (the suite
// then starts again); a protocol error abandons the command.
struct xfl_suite_test {
    const char *name;
    int (*run)(xfl_slot *s, int loops);
};
extern const xfl_suite_test xfl_tests[];
extern const int xfl_tests_count;

// Moves a test region's start on by one step.
typedef void (*xfl_step)(const xfl_slot *s, flash_region *start);
void xfl_step_page(const xfl_slot *s, flash_region *start);
void xfl_step_sector(const xfl_slot *s, flash_region *start);

// Erases, writes and reads back total random bytes from start, then moves
// start one step; a pass ends when start is back at 0.0x0000.  loops passes
// (0: until stopped).  Ends early, with 0, once the operator stops it.
int test_flash(xfl_slot *s, flash_region *start, int total, int loops, xfl_step step);
