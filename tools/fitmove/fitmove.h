// fitmove: moves a file into a filesystem only when it fits there beside a
// reservation of free space.
#pragma once

#include <cstdint>
#include <string>

struct fitmove_settings {
    const char *progname;    // prefix of trace lines
    int verbose;             // count of -v
    uint64_t reserve_bytes;  // 0: none given, the percentage counts
    double reserve_percent;  // of the destination filesystem's size
    bool paranoid;           // -p: keep DST until the last move replaces it
};

// The default settings: 5 % reserved.
fitmove_settings fitmove_defaults(const char *progname);

// Takes a reservation: a decimal number (fraction allowed), blanks, and one
// suffix of %, K/k or M/m.  0, or -1 for text that is not one.
int fitmove_parse_reservation(const char *text, fitmove_settings *s);

// Prints the usage on standard error.
void fitmove_usage(const char *progname);

// "%.1f %s" in bytes, K, M, G or T.
std::string human_size(uint64_t bytes);

// Checks the fit and moves SRC to DST: the exit status (0 moved; 1 a failed
// check, not enough space or an interrupt; 255 a failed move).
int fitmove_run(const fitmove_settings *s, const char *src, const char *dst);
