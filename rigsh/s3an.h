// The s3an group: modules whose FPGA boots from its own in-system flash,
// reached through the module's loader registers and its PEM window.  The
// commands share one loader record for the life of the shell; the image
// programming commands build on it and on the routines below.
#pragma once

#include "sbtd/firmware/s3an-flash.h"

#include <cstdint>

// The shell's loader record: device 0x21 until s3an-detect or s3an-set picks
// another, verbose, and the geometry of the last status read (page size 264
// and nothing else before one).
extern s3an_loader rigsh_s3an;

// Opens (on) or closes the PEM window of the current device: 0, or -1 when
// the one-byte write to register 0 did not go through.
int pem_select(int on);

// The geometry of the record's last status read, its image slots and the
// PEM select scheme.
void print_s3an_status(const s3an_loader *s);

// ICAP port of the current device: runs op and reads n result bytes (at
// most 16) into out: 0, or -1 when the port reported a failure, stayed busy,
// the operator stopped the wait, or a transfer failed.
int icap_cmd(int op, uint8_t *out, uint32_t n);
// Prints which device id the 16 result bytes of an id read hold: 1 when
// one was found, else 0.
int icap_match_id(const uint8_t *buf);
// Reads the id and general register 2 again and again, comparing each read
// with the first: 0 when they all matched or the id is no known one, -1
// after a failed or differing read.
int icap_test(void);

// Whole images (s3an-prog.cpp): s3an-prog, s3an-test, s3an-prepare-mcs.
int s3an_prog_cmd(int argc, char **argv);
int s3an_test_cmd(int argc, char **argv);
int s3an_prepare_mcs_cmd(int argc, char **argv);
