// rigsh's cross-connect loader commands: the chassis flash and the carrier
// cards' flashes through sbtd's xfl loader code, located as "C" or "C.S".
#pragma once

#include "sbtd/firmware/xfl.h"

// The next number of a location text (a leading 0 reads octal) and one
// point after it: the number, 0 when there are no digits.
int parse_loc_number(const char **text);

// Opens the loader of a location into a zeroed record: 0, or -1 after
// printing why.
int qcx_xfl_open(const char *loc, xfl_loc *xfl);

// Downloads the "fpga.bin" of a package into bank 1 or 2 and records the
// bank as primary: 0, or -1.
int qcx_xfl_download(xfl_loc *xfl, int bank, const char *path);

// Records the package's description, version and sum for the bank and makes
// it primary: update-control's result, or -1.
int qcx_xfl_write_bank_info(xfl_loc *xfl, int bank, const char *path);
