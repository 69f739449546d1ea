// Where the programs the daemon and the store run are found.
#pragma once

#include <cstddef>

// Writes the path of the suite's program `name` into buf.  On the board
// "/usr/bin/<name>" (cut to size); in simulation the working directory, "/"
// and the name.  In simulation size must exceed 64 + strlen(name) (else the
// program stops); when the working directory does not fit, buf is left
// empty and a line is logged.  Callers run nothing from an empty path.
void path_to_sbtnix_exe(const char *name, char *buf, size_t size);
// The same with the board's or the simulation's rule chosen by the caller.
void sbtnix_exe_path(const char *name, char *buf, size_t size, int simulation);
